/*
 * Draws three Dear ImGui surfaces from a DiscoveryState: the settings view, the main window's list
 * of remote workspaces, and the card with an open button per workspace. Each of the three entry
 * points installs the caller's hooks for its own duration, draws from top to bottom and returns
 * the user's decision by value; the state itself is taken as const. The text and button helpers
 * read the hooks through one file-level pointer, so the same code serves normal drawing and a
 * traced one. When a line trace is attached, rows out of sight are drawn as well, so the trace
 * does not depend on scrolling.
 */
#include "discovery/view/devices_view.h"

#include <imgui.h>

#include <cinttypes>
#include <cstdio>

#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::discovery {
namespace {

constexpr ui::Color kGreen = ui::Color::rgb(90, 190, 135);
constexpr ui::Color kAmber = ui::Color::rgb(220, 170, 70);
constexpr ui::Color kRed = ui::Color::rgb(235, 110, 105);
constexpr float kIndent = 16.0f;

// Non-null only while a HooksScope is alive, that is, during one of the three entry points. It is
// a plain shared pointer with no locking, so drawing has to stay on one thread.
const ViewHooks* g_hooks = nullptr;

// The trace gets a copy of the text, so it stays valid after the state or a temporary label is
// gone.
void note(std::string_view s) {
  if (g_hooks && g_hooks->lines) g_hooks->lines->emplace_back(s);
}
// The std::function is tested before the call because calling an empty one throws
// std::bad_function_call.
void control(std::string_view name) {
  if (g_hooks && g_hooks->control) g_hooks->control(name);
}

// Records the line before drawing it, so heading, strong, plain and small all reach the trace in
// drawing order. Code that draws by ImGui calls directly has to record its own line.
void text(ui::FontFamily family, float size, std::string_view s, std::optional<ui::Color> colour = std::nullopt) {
  note(s);
  ui::face_text(family, size, s, colour);
}
void heading(std::string_view s) { text(ui::FontFamily::Bold, 18.0f, s); }
void strong(std::string_view s) { text(ui::FontFamily::Bold, 14.0f, s); }
void plain(std::string_view s, std::optional<ui::Color> colour = std::nullopt) {
  text(ui::FontFamily::Proportional, 14.0f, s, colour);
}
void small(std::string_view s) { text(ui::FontFamily::Proportional, 12.0f, s); }
void space() { ImGui::Dummy(ImVec2(0, 6)); }
void separator() { ui::section_rule(); }

// A label on one line (no wrapping), for rows.
void label(ui::FontFamily family, std::string_view s) {
  ui::ScopedFont font(family, 14.0f);
  // The end pointer is passed because a string_view need not end in a zero byte. Nothing is
  // recorded here, so callers pair this with note().
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
}

// Offline, and a value outside the enum, leave the switch and take the style's disabled text
// colour. It is read on each call, so it follows a theme change.
ui::Color presence_colour(ShownPresence p) {
  switch (p) {
    case ShownPresence::Online: return kGreen;
    case ShownPresence::LastKnown: return kAmber;
    case ShownPresence::Revoked: return kRed;
    case ShownPresence::Offline: break;
  }
  const ImVec4 weak = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
  // ImGui keeps channels as floats from 0 to 1. The cast drops the fraction, so 0.5 becomes 127,
  // and the style's alpha is not carried over.
  return ui::Color::rgb(static_cast<std::uint8_t>(weak.x * 255), static_cast<std::uint8_t>(weak.y * 255),
                        static_cast<std::uint8_t>(weak.z * 255));
}

// The heights of a row line and of the small line, for skipping rows out of sight.
struct LineHeights {
  float row = 0, small = 0, spacing = 0;
};
// Each font is pushed in a block of its own so that it is popped again before the next is
// measured. The view calls this once per frame and hands the result to its rows, which saves
// pushing fonts for rows that are skipped.
LineHeights line_heights() {
  LineHeights h;
  h.spacing = ImGui::GetStyle().ItemSpacing.y;
  {
    ui::ScopedFont font(ui::FontFamily::Proportional, 14.0f);
    h.row = ImGui::GetFontSize();
  }
  {
    ui::ScopedFont font(ui::FontFamily::Proportional, 12.0f);
    h.small = ImGui::GetFontSize();
  }
  return h;
}

// Tests a rectangle starting at the current cursor position, so it has to be called before the
// item is drawn. The width is kept at 1 or more so that a column with no room left does not make
// the rectangle empty.
bool visible(float height) {
  return ImGui::IsRectVisible(ImVec2(ImGui::GetContentRegionAvail().x > 1 ? ImGui::GetContentRegionAvail().x : 1, height));
}

void device_row(const DeviceRow& device, const LineHeights& h) {
  const std::size_t lines = 1 + (device.workspaces.empty() ? 0 : device.workspaces.size());
  // One line for the device and one per workspace, or one small line when there are none. The last
  // spacing is taken off because ImGui adds it after the item itself. With row 14, small 12 and
  // spacing 4, three workspaces give 4 * 18 - 4 = 68, and none gives 18 + 16 - 4 = 30. This has to
  // match what the full drawing takes up, or the scroll length would shift as rows come into view.
  const float height = static_cast<float>(lines) * (h.row + h.spacing) +
                       (device.workspaces.empty() ? h.small + h.spacing : 0) - h.spacing;
  // A device out of sight takes its place without being drawn (the trace still reads it).
  if (!(g_hooks && g_hooks->lines) && !visible(height)) {
    ImGui::Dummy(ImVec2(0, height));
    return;
  }
  // The early return above comes before this push, which keeps PushID and PopID balanced on both
  // paths.
  ImGui::PushID(device.row_key.data(), device.row_key.data() + device.row_key.size());
  ImGui::BeginGroup();
  note(device.display_name);
  label(ui::FontFamily::Bold, device.display_name);
  ImGui::SameLine();
  show_presence_badge(device.presence);
  ImGui::Indent(kIndent);
  if (device.workspaces.empty()) {
    small("No active workspaces listed.");
  }
  for (const auto& w : device.workspaces) {
    // A second check per workspace, so a long device that is only partly in view formats just its
    // visible rows. The continue also comes before the PushID below.
    if (!(g_hooks && g_hooks->lines) && !visible(h.row)) {
      ImGui::Dummy(ImVec2(0, h.row));
      continue;
    }
    ImGui::PushID(w.row_key.data(), w.row_key.data() + w.row_key.size());
    {
      ui::ScopedFont font(ui::FontFamily::Proportional, 14.0f);
      ImGui::Text("\xE2\x80\xA2 %.*s", static_cast<int>(w.display_name.size()), w.display_name.data());
    }
    // Pushed directly and not through note(), so the joined string is built only when a trace
    // wants it.
    if (g_hooks && g_hooks->lines) g_hooks->lines->push_back("\xE2\x80\xA2 " + w.display_name);
    ImGui::SameLine();
    show_presence_badge(w.presence);
    ImGui::PopID();
  }
  ImGui::Unindent(kIndent);
  ImGui::EndGroup();
  ImGui::PopID();
}

// The order of the tests decides which reason is shown: first a phase that rules the setting out,
// then a running request, then a general refusal. `enabled` has to be the value the checkbox was
// drawn with, or the text would contradict the control.
std::string_view help_line(const DiscoveryState& s, bool enabled) {
  switch (s.phase) {
    case DiscoveryPhase::NotConfigured: return "Workspace discovery must be configured before this setting is available.";
    case DiscoveryPhase::SignedOut: return "Sign in to choose whether this computer publishes active workspaces.";
    case DiscoveryPhase::Revoked: return "This computer must be registered again before availability can change.";
    default: break;
  }
  // A running request is given as the reason only while sharing is off; with sharing on, the box
  // can still be usable during a request.
  if (s.busy && !s.availability_enabled) return "The current availability request is still being prepared.";
  if (!enabled) return "Availability cannot be changed in the current account state.";
  if (s.availability_enabled)
    return "Sharing is enabled for this account. Availability depends on the connection status below. Turning this "
           "off keeps local work running.";
  return "Local work continues normally while sharing is off.";
}

void spinner_line(std::string_view s) {
  ui::spinner(14.0f);
  ImGui::SameLine();
  strong(s);
}

// The phases that are still working towards a directory show a spinner and one line, the others a
// strong line with an explanation. There is no default case, so a new phase draws nothing until it
// gets one here.
void status_block(const DiscoveryState& s) {
  switch (s.phase) {
    case DiscoveryPhase::NotConfigured:
      strong("Workspace discovery is not configured");
      plain("The workspace discovery service has not been set up for this installation.");
      break;
    case DiscoveryPhase::SignedOut:
      strong("Signed out");
      plain("Sign in with your Corvane account to discover its devices and workspaces.");
      break;
    case DiscoveryPhase::Preparing: spinner_line("Preparing secure workspace discovery\xE2\x80\xA6"); break;
    case DiscoveryPhase::Registering: spinner_line("Registering this computer\xE2\x80\xA6"); break;
    case DiscoveryPhase::Loading: spinner_line("Looking for workspaces on your devices\xE2\x80\xA6"); break;
    case DiscoveryPhase::Ready:
      strong("Discovery is live");
      plain(s.availability_enabled ? "Active local workspaces are available for the signed-in account."
                                   : "Workspace sharing is off. Local work continues on this computer.");
      break;
    case DiscoveryPhase::Stale:
      strong("Showing last-known workspaces");
      plain("The directory could not be refreshed. These entries may be offline or out of date.");
      break;
    case DiscoveryPhase::Revoked:
      strong("This computer is no longer registered");
      plain("Saved discovery entries are not treated as currently available.");
      break;
    case DiscoveryPhase::Error:
      strong("Workspace discovery needs attention");
      plain("Local work is unaffected.");
      break;
  }
}

// The ImGui id comes from the label, while `name` goes only to the hook, so callers that repeat a
// label need a PushID around it. The name is reported after EndDisabled, which adds no item, so
// the button is still ImGui's last item at that point.
bool button(const char* text_label, const char* name, bool enabled) {
  ui::ScopedFont font(ui::FontFamily::Proportional, 14.0f);
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(text_label);
  ImGui::EndDisabled();
  control(name);
  return clicked && enabled;
}

// Keeps the address of the caller's hooks, which must outlive the drawing; a defaulted `{}`
// argument does, since it lasts until the calling expression ends. The destructor sets null and
// not the earlier pointer, so these scopes are not to be nested.
struct HooksScope {
  explicit HooksScope(const ViewHooks& h) { g_hooks = &h; }
  ~HooksScope() { g_hooks = nullptr; }
};

}  // namespace

// The views point at string literals and stay valid for the whole run. A value outside the enum
// falls through to the same text as InvalidResponse.
std::string_view issue_text(DiscoveryIssue issue) {
  switch (issue) {
    case DiscoveryIssue::ConfigurationRequired: return "Workspace discovery is not configured for this installation.";
    case DiscoveryIssue::SignInRequired: return "Sign in to your Vantorell account to discover workspaces.";
    case DiscoveryIssue::ProtectedStorageUnavailable: return "Protected device storage is unavailable on this computer.";
    case DiscoveryIssue::StorageConflict: return "Another process owns the protected workspace discovery credentials.";
    case DiscoveryIssue::AuthenticationRequired:
      return "Your sign-in was not accepted by workspace discovery. Sign in again to retry.";
    case DiscoveryIssue::MissingScope:
      return "Your sign-in is missing workspace discovery permissions. Sign in again to request them.";
    case DiscoveryIssue::PermissionDenied: return "This workspace discovery operation was not permitted.";
    case DiscoveryIssue::DeviceRevoked: return "This computer's workspace discovery registration was revoked.";
    case DiscoveryIssue::ServiceUnavailable:
      return "Workspace discovery is temporarily unavailable. Last-known entries may be stale.";
    case DiscoveryIssue::InvalidResponse: return "The workspace discovery service returned an invalid response.";
    case DiscoveryIssue::RegistrationConflict:
      return "This computer's workspace discovery registration conflicts with newer state.";
    case DiscoveryIssue::PresenceConflict:
      return "This computer's presence session expired or was replaced. Its device registration is retained.";
  }
  return "The workspace discovery service returned an invalid response.";
}

// None and values outside the enum give an empty view. The limits 16 and 128 are part of the
// literal text, so they do not follow a constant changed elsewhere.
std::string_view detail_text(IssueDetail detail) {
  switch (detail) {
    case IssueDetail::None: return {};
    case IssueDetail::JournalChangedOutside:
      return "The discovery journal was changed by another program; it is read again on the next attempt.";
    case IssueDetail::JournalUnreadable:
      return "The discovery journal (workspace-discovery.json) cannot be read and is left as it is; repair or "
             "remove it to continue.";
    case IssueDetail::TooManyAccounts: return "This computer's discovery journal already keeps 16 accounts.";
    case IssueDetail::UnreadableKey: return "This computer's saved device key cannot be read.";
    case IssueDetail::UnpublishableList:
      return "At most 128 workspaces, each with an id of its own, can be published from this computer.";
  }
  return {};
}

// Whole units, rounded down: 150 seconds reads as 2 minutes, 3599 as 59 minutes and 7200 as 2
// hours.
std::string directory_age_text(std::optional<std::uint64_t> now, std::uint64_t confirmed_at) {
  // Tested before the subtraction because both values are unsigned: a clock set back to before the
  // confirmation would wrap round to an enormous age.
  if (!now || *now < confirmed_at) return "Directory update time is unavailable.";
  const std::uint64_t age = *now - confirmed_at;
  if (age < 60) return "Directory updated less than a minute ago.";
  if (age < 3600) return "Directory updated " + std::to_string(age / 60) + " minutes ago.";
  if (age < 86400) return "Directory updated " + std::to_string(age / 3600) + " hours ago.";
  return "Directory updated " + std::to_string(age / 86400) + " days ago.";
}

// Also callable outside the entry points; the hook pointer is null then, and the badge is drawn
// without being recorded.
void show_presence_badge(ShownPresence presence) {
  const std::string_view s = shown_presence_label(presence);
  note(s);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(presence_colour(presence)));
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopStyleColor();
}

DevicesViewResult show_discovered_workspaces(const DiscoveryState& s, std::optional<std::uint64_t> now,
                                             const ViewHooks& hooks) {
  HooksScope scope(hooks);
  DevicesViewResult result;
  // Keeping the first action makes drawing order the priority: availability, discard key, refresh,
  // retry.
  auto set = [&](DiscoveryViewAction a) {
    if (!result.action) result.action = a;
  };
  heading("Workspaces on your devices");
  plain("Find active workspaces from your other computers using the same account.");
  space();
  const bool phase_allows = s.phase != DiscoveryPhase::NotConfigured && s.phase != DiscoveryPhase::SignedOut &&
                            s.phase != DiscoveryPhase::Revoked;
  // A running request blocks turning sharing on but not off. With busy set and sharing off the box
  // is disabled; with busy set and sharing on it stays usable, provided the phase and
  // availability_changeable allow it.
  const bool enabled = phase_allows && s.availability_changeable && (!s.busy || s.availability_enabled);
  {
    ui::ScopedFont font(ui::FontFamily::Proportional, 14.0f);
    // Checkbox writes to this local copy. The state is untouched, so the next frame shows the old
    // value again until the caller supplies a changed state.
    bool value = s.availability_enabled;
    ImGui::BeginDisabled(!enabled);
    const bool changed = ImGui::Checkbox("Make active workspaces available on my devices", &value);
    ImGui::EndDisabled();
    control("discovery-availability");
    note(s.availability_enabled ? "[x] Make active workspaces available on my devices"
                                : "[ ] Make active workspaces available on my devices");
    // The action carries the generation of the state being drawn, which tells the receiver what
    // the user was looking at when deciding.
    if (changed && enabled) set(SetAvailability{value, s.generation});
  }
  small(help_line(s, enabled));
  space();
  status_block(s);
  if (s.directory_shown) {
    // Both branches use the same limits and wording. The second formats through ImGui to avoid
    // building a std::string each frame, so a change to directory_age_text has to be made here as
    // well.
    if (g_hooks && g_hooks->lines) {
      small(directory_age_text(now, s.directory_confirmed_at));
    } else {
      // Drawn without a text of its own every frame.
      ui::ScopedFont font(ui::FontFamily::Proportional, 12.0f);
      if (!now || *now < s.directory_confirmed_at) {
        ImGui::TextUnformatted("Directory update time is unavailable.");
      } else {
        const std::uint64_t age = *now - s.directory_confirmed_at;
        if (age < 60) ImGui::TextUnformatted("Directory updated less than a minute ago.");
        else if (age < 3600) ImGui::Text("Directory updated %" PRIu64 " minutes ago.", age / 60);
        else if (age < 86400) ImGui::Text("Directory updated %" PRIu64 " hours ago.", age / 3600);
        else ImGui::Text("Directory updated %" PRIu64 " days ago.", age / 86400);
      }
    }
  }
  if (s.issue) {
    plain(issue_text(*s.issue), kRed);
    if (s.detail != IssueDetail::None) small(detail_text(s.detail));
    // The button call stands last in the condition, so the button is drawn only for an unreadable
    // key that may be retried. While busy it is drawn but disabled.
    if (s.detail == IssueDetail::UnreadableKey && s.retry_allowed &&
        button("Discard the unreadable device key", "discovery-discard-key", !s.busy))
      set(DiscardKeyAction{s.generation});
  }
  if (s.busy) result.repaint_soon = true;
  // Known devices are shown in whatever phase. Without devices the lists appear only in Ready,
  // Stale or Error, so a first load shows its spinner and not a premature "none found".
  if (!s.devices.empty() || s.phase == DiscoveryPhase::Ready || s.phase == DiscoveryPhase::Stale ||
      s.phase == DiscoveryPhase::Error) {
    const LineHeights h = line_heights();
    separator();
    heading("This computer");
    bool any = false;
    // The list is walked twice so that this computer comes first whatever its place in the
    // directory.
    for (const auto& d : s.devices) {
      if (!d.this_computer) continue;
      any = true;
      device_row(d, h);
    }
    // Without a row for this computer, its name comes from the state itself.
    if (!any) {
      strong(s.computer_name);
      plain("No active workspaces are currently listed from this computer.");
    }
    space();
    heading("Other workspace hosts");
    any = false;
    for (const auto& d : s.devices) {
      // Other devices without workspaces are left out, while this computer keeps its row even when
      // empty. If all the others are empty, `any` stays false and the message below is shown.
      if (d.this_computer || d.workspaces.empty()) continue;
      any = true;
      device_row(d, h);
    }
    if (!any) {
      plain(s.phase == DiscoveryPhase::Ready ? "Discovery is up to date. No other workspace hosts were found for this account."
                                             : "No other devices are available in the current directory view.");
    }
  }
  if (s.refresh_allowed || s.retry_allowed) {
    space();
    bool first = true;
    if (s.refresh_allowed) {
      if (button("Refresh", "discovery-refresh", !s.busy)) set(RefreshAction{s.generation});
      first = false;
    }
    if (s.retry_allowed) {
      // SameLine is called only after a Refresh button; otherwise Retry would be placed beside the
      // spacer above.
      if (!first) ImGui::SameLine();
      if (button("Retry", "discovery-retry", !s.busy)) set(RetryAction{s.generation});
    }
  }
  separator();
  return result;
}

RemoteListResult show_remote_workspace_list(const DiscoveryState& s, bool viewing_available, std::string_view open_key,
                                            const ViewHooks& hooks) {
  HooksScope scope(hooks);
  RemoteListResult result;
  // Draws one selectable row and writes a click into `result`. The device and workspace keys are
  // both pushed as ids, so rows with equal labels remain separate items.
  auto row = [&](const DeviceRow& d, const WorkspaceRow& w, bool enabled) {
    ImGui::PushID(d.row_key.data(), d.row_key.data() + d.row_key.size());
    ImGui::PushID(w.row_key.data(), w.row_key.data() + w.row_key.size());
    // Longer labels are cut to 399 bytes plus the terminator. Only the shown and traced text is
    // affected; a choice carries the full name and key.
    char text_label[400];
    std::snprintf(text_label, sizeof text_label, "%.*s \xC2\xB7 %.*s", static_cast<int>(w.display_name.size()),
                  w.display_name.data(), static_cast<int>(d.display_name.size()), d.display_name.data());
    if (g_hooks && g_hooks->lines) g_hooks->lines->push_back(std::string(text_label) + (enabled ? "" : " (disabled)"));
    ImGui::BeginDisabled(!enabled);
    // An empty open_key means no row is highlighted, even if a row's key were empty too.
    const bool clicked = ImGui::Selectable(text_label, !open_key.empty() && w.row_key == open_key);
    ImGui::EndDisabled();
    if (g_hooks && g_hooks->control) g_hooks->control("remote-row-" + w.row_key);
    // Without AllowWhenDisabled, ImGui reports a disabled item as not hovered, and the offline
    // rows would have no tooltip.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      const std::string_view name = shown_presence_name(w.presence);
      ImGui::SetTooltip("Remote device registration \xC2\xB7 %.*s", static_cast<int>(name.size()), name.data());
      if (g_hooks && g_hooks->lines) g_hooks->lines->push_back("hover Remote device registration \xC2\xB7 " + std::string(name));
    }
    if (clicked && enabled) {
      // With "a" open, clicking "b" sets chosen and opens "b"; clicking "a" sets chosen alone, so
      // the caller can still react to it.
      result.chosen = true;
      if (w.row_key != open_key) result.open = RemoteChoice{w.row_key, w.display_name};
    }
    ImGui::PopID();
    ImGui::PopID();
  };
  const bool online_enabled = viewing_available && s.phase == DiscoveryPhase::Ready;
  bool others = false;
  for (const auto& d : s.devices) {
    if (d.this_computer) continue;
    for (const auto& w : d.workspaces) {
      // This pass draws the online rows and only notes that others exist, so the folding header
      // appears only when it has rows to hold.
      if (w.presence == ShownPresence::Online) row(d, w, online_enabled);
      else others = true;
    }
  }
  if (others) {
    ui::ScopedFont font(ui::FontFamily::Proportional, 13.0f);
    // ImGui does not display the part after "##"; it only takes part in the item's id.
    if (ImGui::CollapsingHeader("Offline device registrations##offline-device-registrations")) {
      small(kOfflineRegistrationsHead);
      for (const auto& d : s.devices) {
        if (d.this_computer) continue;
        for (const auto& w : d.workspaces)
          if (w.presence != ShownPresence::Online) row(d, w, false);
      }
    }
  }
  return result;
}

std::optional<RemoteChoice> show_view_remote_workspace_card(const DiscoveryState& s, bool listener,
                                                            const ViewHooks& hooks) {
  HooksScope scope(hooks);
  std::optional<RemoteChoice> chosen;
  strong(card_text::kViewRemoteWorkspace);
  small(card_text::kViewingNote);
  for (const auto& d : s.devices) {
    if (d.this_computer) continue;
    ImGui::PushID(d.row_key.data(), d.row_key.data() + d.row_key.size());
    for (const auto& w : d.workspaces) {
      ImGui::PushID(w.row_key.data(), w.row_key.data() + w.row_key.size());
      const std::string text_label = d.display_name + " \xC2\xB7 " + w.display_name;
      const bool enabled = listener && s.phase == DiscoveryPhase::Ready && w.presence == ShownPresence::Online;
      // Moves the text down to line up with the framed button that follows on the same line, so it
      // has to come before the label.
      ImGui::AlignTextToFramePadding();
      label(ui::FontFamily::Proportional, text_label);
      ImGui::SameLine();
      // label() records nothing, so text and button are traced here together as one line.
      note(text_label + " | " + std::string(card_text::kOpenView) + (enabled ? "" : " (disabled)"));
      // The data() pointer can serve as a C string because kOpenView views a whole literal. The
      // button text is the same in each row, and the two pushed ids keep the buttons apart.
      if (button(card_text::kOpenView.data(), ("open-view-" + w.row_key).c_str(), enabled))
        chosen = RemoteChoice{w.row_key, w.display_name};
      ImGui::PopID();
    }
    ImGui::PopID();
  }
  return chosen;
}

}  // namespace kestrane::discovery
