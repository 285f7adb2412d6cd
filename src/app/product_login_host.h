// The application's share of product sign-in: the setup this process builds the sign-in
// runtime from, the frame step that drains its workers, the account entry's label and
// click, the settings page's product section and the readiness pairs. Everything here
// runs on the UI thread and never waits.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "signin/runtime.h"

namespace kestrane::app {

class App;
struct HostReadiness;

// This process's sign-in setup: the built-in identity-only configuration (the start-up
// adds the workspace scopes when discovery is configured); under an isolated candidate profile, the account
// service its "account-service.json" names (with the CA this client alone trusts for
// it). The credentials live in the profile's secret vault; the browser is xdg-open; the
// wake-up is the window's.
signin::ProductLoginSetup process_product_login_setup();

// Step 6: builds `product_login` from the setup (the context's, with the workspace scopes
// when discovery is configured).
void build_product_login(App& app, signin::ProductLoginSetup setup);

// Step 13: drains the workers' results and, once per run, starts the saved sign-in
// check; step 14's account context is taken here too. The repaint delay asked for.
std::optional<std::chrono::milliseconds> product_login_step(App& app);

// The account entry's label: "Your Corvane account" when signed in, else "Sign in to Corvane".
std::string_view account_entry_label(const App& app);
// The trace's "text signin-entry <label>" when the label changed.
void trace_account_entry(App& app);
// Its click: the settings page opens; when signed out the sign-in starts.
void account_entry_clicked(App& app);

// The settings page's product section: the collapsing "Vantorell product account" with
// the panel, then the note. The repaint delay the panel asks for.
std::optional<std::chrono::milliseconds> show_product_account_section(App& app);

// The four sign-in pairs of the readiness line.
void fill_sign_in_readiness(const App& app, HostReadiness& readiness);

}  // namespace kestrane::app
