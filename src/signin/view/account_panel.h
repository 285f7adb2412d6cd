// The "Your account" panel: the body of the "Vantorell product account" section of
// Application settings. Drawn every frame from the sign-in runtime's status copy alone; it
// keeps no state, never blocks, and each button calls one runtime operation, which returns
// at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signin/runtime.h"

namespace kestrane::signin {

inline constexpr std::string_view kKeyringLockedText = "The system keyring is locked; unlock it and retry";
inline constexpr std::string_view kKeyringSilentText = "The system keyring did not answer; retry";
inline constexpr std::string_view kKeyringFallbackText =
    "No system keyring answered: the sign-in is kept in files protected by your user's permissions only.";
inline constexpr std::string_view kRevocationOwedText =
    "Local sign-out completed, but remote revocation still needs a retry.";
// Why protected storage could not be initialized when it refused its folder for what it is
// (`why`, one that is_folder_refusal holds): a link on its way, another owner, its mode, an
// access-control list, not a folder.
std::string refused_folder_text(const std::filesystem::path& folder, CredentialFailure why);

// What a caller learns of one drawing (for the window tests' trace): each button's name
// right after it was drawn (so the last item's rectangle is the button's), and the panel's
// text lines in order.
struct PanelHooks {
    std::function<void(std::string_view name)> control;
    std::vector<std::string>* lines = nullptr;
};

// Draws the panel into the current window; the repaint delay it asks for (50 ms while an
// operation runs), if any.
std::optional<std::chrono::milliseconds> show_product_login_panel(ProductLoginRuntime& runtime,
                                                                  const PanelHooks& hooks = {});

}  // namespace kestrane::signin
