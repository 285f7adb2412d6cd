// The agent inspector: the panel in which the user looks at and steers one agent's
// conversation (who it is, whether it runs, interrupting and retiring it, creating or
// resuming its provider conversation, what the provider printed on its error stream,
// pending approvals and the composer) above the agent's structured console. The window
// hosts it in a panel on the right while an agent is selected and calls
// `show_agent_inspector` every frame; the panel keeps no state of its own (the flags it
// toggles live on the conversation). A Codex conversation and an ACP conversation (Kiro,
// Cursor, OpenCode) each have a body of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/conversation.h"
#include "inspector/diagnostics.h"
#include "inspector/identity_card.h"
#include "ui/interact.h"

namespace kestrane::inspector {

inline constexpr const char* kStartingProvider = "Starting provider…";

// What the window gathers for the inspector.
struct InspectorInputs {
  std::string account_label;  // the account's name, or "Existing provider login"
  std::vector<std::pair<std::uint64_t, std::string>> accounts;  // the provider's accounts
  std::uint8_t robot_variant = 0;
  // The identity card's collaboration section (see IdentityCardExtras).
  std::function<void()> collaboration_section;
  // Told the name of a control a window test clicks, right after it was drawn.
  std::function<void(std::string_view)> note_control;
  // Told the name and rectangle of an area a window test looks at (what of a part of the
  // panel is in view where a control is drawn).
  std::function<void(std::string_view, const ImRect&)> note_area;
  // What the window draws above the card (its notices and controls); it scrolls with the
  // sections above the console.
  std::function<void()> above_card;
  // What it draws there is a control the card's head keeps in view with it ("Remove
  // stopped agent from campus"): the card gives way down to the end of its head from its
  // top, not down to its head alone, which a tall notice above it may scroll out of view.
  bool above_card_kept = false;
};

// The signals of the identity card; all unset when no card was drawn.
struct RenameSignals {
  bool began = false;
  bool cancelled = false;
  bool committed = false;
  // The usage row's account chooser picked another account: the window opens the account
  // switch for it (the chooser itself changes nothing).
  std::optional<std::uint64_t> account_switch;
};

// The card's description of a Codex conversation (state: error, stopped, running, idle).
IdentityCardInfo codex_identity_info(const console::AgentConversation& conversation,
                                     std::uint8_t robot_variant);

// The card's description of an ACP conversation (running while a prompt is in flight).
IdentityCardInfo acp_identity_info(const console::AgentConversation& conversation, std::uint8_t robot_variant);

// Applies what the footer's pickers chose: a changed model first (the effort waits for
// the next frame, as the model change may reset it), else a changed effort. A refusal
// becomes the conversation's error text.
void apply_codex_setting_buffers(console::AgentConversation& conversation, const std::string& model_buffer,
                                 const std::string& effort_buffer);

RenameSignals show_agent_inspector(console::AgentConversation& conversation, const InspectorInputs& inputs);

// What a panel draws above a console goes in an area of its own (`id`), which scrolls once
// the panel runs short of room, so that `below` (the console's usable lines and what
// follows them) stays in the panel. The area is as tall as what it held in the last frame
// (kept under `key` in the window's storage), or what is left, and never so short that
// nothing of it stays in reach. End it with end_console_sections and the same key.
void begin_console_sections(const char* id, ImGuiID key, float below);
void end_console_sections(ImGuiID key);

// ---- Host panel and close tab ---------------------------------------------------------

inline constexpr float kChatInspectorWidth = 430.0f;
inline constexpr float kChatInspectorMinWidth = 340.0f;
inline constexpr float kTerminalInspectorWidth = 510.0f;
inline constexpr float kTerminalInspectorMinWidth = 330.0f;

// What a panel opening in an area too narrow for its default width beside a page leaves
// the page: the panel opens narrower, down to its minimum, and can still be dragged wider.
inline constexpr float kPageRoomBesidePanel = 400.0f;

// The width a panel opens at in `area`: its default where that leaves a page
// kPageRoomBesidePanel, else what does, never below `min_width` nor wider than the area.
float opening_panel_width(const ImRect& area, float default_width, float min_width);

// A resizable panel along the right edge of `area` (its left edge drags), filled #080809
// with 14 × 12 inner margins. Returns the panel's rectangle; end it with end_inspector_panel.
// The panel scrolls only when asked to: its contents otherwise lay themselves out in it.
enum class PanelScroll { None, WithWheel };
ImRect begin_inspector_panel(const char* id, const ImRect& area, float default_width, float min_width,
                             PanelScroll scroll = PanelScroll::None);
void end_inspector_panel();
// The width the panel `id` takes in this frame, known before it is drawn (so that what
// lies beside it can keep clear of it): the width the user dragged its edge to since it
// opened, else the width it opens at in `area` (which follows the window's size); within
// its limits.
float inspector_panel_width(const char* id, const ImRect& area, float default_width, float min_width);

// The panel's background inside it: the gradient and the 2-point strip along its left edge.
void paint_inspector_background(const ImRect& panel);

// Colours of the close tab at hover amount t.
struct CloseTabColours {
  ui::Color top, bottom, outline, highlight, button_fill, button_outline, chevron;
};
CloseTabColours close_tab_colours(float t);

// How far the close tab hangs over the left of its panel.
inline constexpr float kCloseTabReach = 37.0f;

// The tab hanging over the panel's left edge at (left − 37, top + 18); "Close inspector"
// on hover. Returns its response; a click closes the inspector.
ui::Response show_inspector_window(std::string_view close_label, std::size_t index, const ImRect& panel);
// The same tab for an agent of a workspace hosted elsewhere, keyed by its text key.
ui::Response show_remote_inspector_window(std::string_view agent_key, const ImRect& panel);

}  // namespace kestrane::inspector
