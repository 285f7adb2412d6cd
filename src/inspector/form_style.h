// The common look of the inspector's forms, dialogs and picker pop-ups, and its small
// widgets: the pill toggle button, the session state badge and the usage-limit row with
// its account chooser. Plain functions of the current Dear ImGui window; none keeps state
// of its own beyond the toolkit's widget memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/interact.h"
#include "ui/theme.h"

namespace kestrane::inspector {

namespace form_colours {
inline constexpr ui::Color kText = ui::Color::hex(0xEFF2F7);
inline constexpr ui::Color kMutedText = ui::Color::hex(0xA9B2C2);
inline constexpr ui::Color kBorder = ui::Color::hex(0x393F4A);
inline constexpr ui::Color kFill = ui::Color::hex(0x191C22);
inline constexpr ui::Color kHoveredFill = ui::Color::hex(0x222831);
inline constexpr ui::Color kHoveredBorder = ui::Color::hex(0x678CAB);
inline constexpr ui::Color kActiveFill = ui::Color::hex(0x27313D);
inline constexpr ui::Color kActiveBorder = ui::Color::hex(0x8DC2EF);
inline constexpr ui::Color kSelection = ui::Color::hex(0x2A3C4D);
inline constexpr ui::Color kWindow = ui::Color::hex(0x15181E);
inline constexpr ui::Color kError = ui::Color::hex(0xFF8080);
}  // namespace form_colours

inline constexpr float kFormTextSize = 13.0f;

// Interactive rows are taller in narrow application windows (below 700 points).
float form_interactive_height(float window_width);

// Applies the form style to everything drawn while it lives: 13-point text, spacing
// 10 × 6, button padding 10 × 7, frames at least the interactive height, the form colours
// and corner radii. Dear ImGui styles are a stack, so the style is a scope.
class ScopedFormStyle {
 public:
  ScopedFormStyle();
  ~ScopedFormStyle();
  ScopedFormStyle(const ScopedFormStyle&) = delete;
  ScopedFormStyle& operator=(const ScopedFormStyle&) = delete;

 private:
  int colours_ = 0;
  int vars_ = 0;
};

// A compact button (at least 76 × 28, 12-point text); red when selected. Disabled
// buttons never report a click.
ui::Response pill_toggle_button(std::string_view text, bool enabled, bool selected);

enum class SessionBadgeState : std::uint8_t { Running = 0, Idle = 1, Stopped = 2, Error = 3, Connecting = 4 };

std::string_view badge_word(SessionBadgeState state);  // "running", "idle", ...
ui::Color badge_colour(SessionBadgeState state);
// Start angle of the spinner arc after `seconds` (0 without animations).
float spinner_start_angle(double seconds, bool animations_on);

// The glyph (spinner, dot, power symbol or warning ring) and the state word in a row.
// A turning spinner asks for a repaint after 33 ms.
void status_badge(SessionBadgeState state);

// A spinner glyph alone, 14 × 14 (the "Starting provider…" rows).
void spinner();

// The usage row's text for an agent on its provider's own login (no account of ours).
inline constexpr const char* kExistingProviderLogin = "Existing provider login";

// The usage-limit row's account chooser.
struct UsageLimitEntry {
  std::optional<std::uint64_t> selected;  // the account the agent uses, none for the login
  std::string login_label;
  std::vector<std::pair<std::uint64_t, std::string>> accounts;  // id, display name
  std::optional<std::uint64_t>* chosen = nullptr;  // receives a newly chosen account
  bool limit_hit = false;
  // Records where the combo ("inspector-account") and its entries ("inspector-account-{id}")
  // were drawn, for the diagnostic trace; may be empty.
  std::function<void(std::string_view)> note_control;
};

// "Limit hit · {label}" when the limit is hit, else the label.
std::string usage_row_text(const UsageLimitEntry& entry);
void write_usage_row_text(std::string& text, const UsageLimitEntry& entry);  // the same, over `text`
// The account a choice reports: the chosen one when it is an account other than the
// selected one, else none.
std::optional<std::uint64_t> reported_account_choice(std::optional<std::uint64_t> before,
                                                     std::optional<std::uint64_t> after);
// One row `width` wide holding the account combo ("inspector-account").
void usage_limit_row(UsageLimitEntry& entry, float width);

}  // namespace kestrane::inspector
