/*
 * Draws the accounts page from a model and collects what the user asked for in an actions value,
 * which the caller carries out after the frame. Sign-ins, installs, key saves and links are only
 * requested here, while text fields, the launch account and the login checks are changed directly
 * through the model's pointers. The page runs top to bottom: login checks and their cards, the new
 * account row, the launch picker, the saved accounts, then the installations and the installer's
 * progress. Along the way it writes a plain text trace of what was shown and reports control names
 * through optional callbacks. The text and selection rules sit in small functions that draw
 * nothing.
 */
#include "inspector/accounts_page.h"

#include <algorithm>

#include "imgui.h"
#include "imgui_stdlib.h"
#include "inspector/account_status_block.h"
#include "providers/accounts.h"
#include "text/case.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "ui/cards.h"
#include "ui/control_trace.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::inspector {

namespace {

using providers::ProviderCli;
using ui::Color;

constexpr Color kText = Color::hex(0xF4F4F5);
constexpr Color kMuted = Color::hex(0xA0A0AA);
constexpr Color kCyan = Color::hex(0x00EDFF);
constexpr Color kCardFill = Color::hex(0x111113);
constexpr Color kCardBorder = Color::hex(0x343438);
constexpr Color kSelectedBorder = Color::hex(0xB653FF);

// Without wrapping, the text stays on one line; the card headers rely on this because they measure
// a single line before placing it.
void text_in(Color colour, std::string_view text, bool wrap = true) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(colour));
  if (wrap)
    ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  else
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void styled(ui::TextStyle style, std::string_view text, std::optional<Color> colour = std::nullopt) {
  const ui::TextStyleSpec spec = ui::text_style(style);
  ui::ScopedFont font(spec.family, spec.size);
  if (colour) {
    text_in(*colour, text);
  } else {
    ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  }
}

void small(std::string_view text) { styled(ui::TextStyle::Small, text); }
void heading(std::string_view text) { styled(ui::TextStyle::Heading, text); }

void separator() {
  ImGui::Dummy(ImVec2(0, 3));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 3));
}

void note(AccountsPageModel& model, std::string_view name) {
  if (model.note_control) model.note_control(name);
}

// A row of controls that goes on below rather than past `right` (a screen position; 0 for
// the window's edge).
ui::WrapLayout control_row(float right = 0.0f) { return ui::WrapLayout(ImGui::GetStyle().ItemSpacing.x, right); }

// What is left of the line up to `right` (a screen position; 0 for the window's edge).
float width_left(float right) {
  const float avail = ImGui::GetContentRegionAvail().x;
  if (right <= 0.0f) return avail;
  // With 300 available, `right` at 700 and the cursor at 450, 250 is left. The result turns
  // negative once the cursor is past `right`, so a caller that needs a usable width must clamp it.
  return std::min(avail, right - ImGui::GetCursorScreenPos().x);
}

// A button that may be offered disabled; true only for a click while enabled. In a row it
// starts a new line when it does not fit beside what came before; one wider than the whole
// line shortens its caption with "…".
bool button(const std::string& label, bool enabled, std::string_view hover = {}, ui::WrapLayout* row = nullptr,
            float right = 0.0f) {
  // The row has to decide about a new line before the button is drawn, from the width of the full
  // caption.
  if (row) row->next(ui::button_width(label));
  ImGui::BeginDisabled(!enabled);
  // A shortened caption and the hover note share one tooltip.
  const bool clicked = row ? ui::fitted_button(label, width_left(right), hover) : ImGui::Button(label.c_str());
  ImGui::EndDisabled();
  // Outside a row the tooltip is drawn here; in a row fitted_button was already given the hover
  // text. The flag is needed because ImGui otherwise reports a disabled item as not hovered, and
  // the note often matters most then.
  if (!row && !hover.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%.*s", static_cast<int>(hover.size()), hover.data());
  return clicked && enabled;
}

void hyperlink(AccountsPageActions& actions, const std::string& label, std::string_view url) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(kCyan));
  ImGui::TextUnformatted(label.c_str());
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%.*s", static_cast<int>(url.size()), url.data());
  }
  // The click is tested on the text item just drawn. The address is copied into the actions, which
  // outlive the view passed in.
  if (ImGui::IsItemClicked()) actions.open_url = std::string(url);
}

// Gives one card its ImGui id and the ending of its control names: account 12 gives "12", a
// provider's own login gives the executable name.
std::string control_suffix(const AccountCheckKey& key) {
  if (key.account) return std::to_string(*key.account);
  return std::string(providers::executable_name(key.provider));
}

std::optional<providers::Command> installed_command(const AccountsPageModel& model, ProviderCli cli) {
  if (!model.installations) return std::nullopt;
  for (const auto& [entry, command] : *model.installations)
    if (entry == cli && command) return command;
  return std::nullopt;
}

// Points into the model's own key array, so the field edits the key in place. The slot order 0, 1,
// 2 is a contract with whoever fills that array. Null means the provider takes no key here, and
// the installation card then shows a sign-in sentence instead of a field.
std::string* provider_key(AccountsPageModel& model, ProviderCli cli) {
  if (!model.provider_api_keys) return nullptr;
  switch (cli) {
    case ProviderCli::Codex: return &(*model.provider_api_keys)[0];
    case ProviderCli::ClaudeCode: return &(*model.provider_api_keys)[1];
    case ProviderCli::Cursor: return &(*model.provider_api_keys)[2];
    default: return nullptr;
  }
}

// Must name a variable for each provider that provider_key gives a slot, since the card builds its
// field hint from it.
std::string_view key_variable(ProviderCli cli) {
  switch (cli) {
    case ProviderCli::Codex: return "OPENAI_API_KEY";
    case ProviderCli::ClaudeCode: return "ANTHROPIC_API_KEY";
    case ProviderCli::Cursor: return "CURSOR_API_KEY";
    default: return {};
  }
}

// ---- Connected accounts ------------------------------------------------------------

void show_connected_card(AccountsPageModel& model, AccountsPageActions& actions, AccountCheckFrame& frame,
                         const ConnectedAccountEntry& entry, bool selected) {
  ImGui::PushID(control_suffix(entry.key).c_str());
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The card's height is known only after its contents are laid out. The contents therefore go to
  // channel 1 first and the background to channel 0 afterwards; merging puts channel 0 underneath.
  // Drawn in plain order, the fill would cover the text.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(0.0f, ImGui::GetContentRegionAvail().x - 2.0f);
  constexpr float kMargin = 14.0f;
  ImGui::SetCursorScreenPos(ImVec2(origin.x + kMargin, origin.y + kMargin));
  // The group makes everything drawn inside count as one item, whose rectangle gives the card its
  // size further down.
  ImGui::BeginGroup();
  const float right = origin.x + width - kMargin;
  ui::push_text_wrap_at(right);
  ui::WrapLayout header = control_row(right);
  {
    ui::ScopedFont font(ui::FontFamily::Bold, 16.0f);
    // Measured inside the bold font's scope, since the width must be that of the font the name is
    // drawn in.
    header.next(ImGui::CalcTextSize(entry.name.c_str()).x);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(kText));
    ui::fitted_text(entry.name, width_left(right));
    ImGui::PopStyleColor();
  }
  {
    const ui::TextStyleSpec mono = ui::text_style(ui::TextStyle::Monospace);
    ui::ScopedFont font(mono.family, mono.size);
    const std::string_view provider = providers::display_name(entry.key.provider);
    header.next(ImGui::CalcTextSize(provider.data(), provider.data() + provider.size()).x);
    text_in(kCyan, provider, false);
  }
  const std::string use_label(kUseForNewAgents);
  const ImVec2 use_size = ImGui::CalcTextSize(use_label.c_str());
  header.next(use_size.x);
  // For a provider's own login the key holds no account, so choosing it clears the launch account.
  // The explicit size keeps the selectable from stretching over the rest of the line.
  if (ImGui::Selectable(use_label.c_str(), selected, 0, use_size)) *model.launch_account = entry.key.account;
  note(model, "use-for-new-agents-" + control_suffix(entry.key));
  // Three states follow: no record yet means the check is still to finish, a record without a
  // result holds the error text, and a full one holds the status and its time.
  const RecordedAccountCheck* recorded = account_check_result(*model.checks, entry.key);
  if (!recorded) {
    small(kCheckingLogin);
  } else if (!recorded->result) {
    text_in(ui::palette::kAmber, recorded->result.error());
  } else {
    show_account_status_block(entry.key.provider, *recorded->result);
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(model.now - recorded->recorded_at).count();
    small(checked_ago_text(age));
    // Refers to the age line just drawn, so nothing may be put between them. The flag is read
    // after all cards are drawn, when the next repaint is worked out.
    if (ImGui::IsItemVisible()) frame.age_in_sight = true;
    // A login that reports no account points to what lets it work.
    if (account_not_signed_in(entry.key.provider, *recorded->result) && !entry.key.account) {
      ui::WrapLayout row = control_row(right);
      // The part after ## is not displayed and only sets the ImGui id. A sign-in needs both a
      // terminal to run in and a command found on this computer.
      if (button("Sign in##connected", model.terminals_available && installed_command(model, entry.key.provider).has_value(),
                 {}, &row, right))
        actions.sign_in_provider = std::make_pair(entry.key.provider, false);
    }
  }
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const ImVec2 content_max = ImGui::GetItemRectMax();
  // With origin.x 10, width 300 and a margin of 14, contents reaching 290 give a right edge of
  // 310; contents reaching 320 widen the card to 334.
  const ImVec2 card_max(std::max(origin.x + width, content_max.x + kMargin), content_max.y + kMargin);
  dl->ChannelsSetCurrent(0);
  if (model.note_area) model.note_area("account-card-" + control_suffix(entry.key), ImRect(origin, card_max));
  dl->AddRectFilled(origin, card_max, ui::to_imgui(kCardFill), 12.0f);
  dl->AddRect(origin, card_max, ui::to_imgui(selected ? kSelectedBorder : kCardBorder), 12.0f, 0, 1.0f);
  dl->ChannelsMerge();
  // The cursor was moved by hand, so it is set back to the card's left edge and bottom; the empty
  // items then make the window's layout take in the card and the gap below it.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, card_max.y));
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::PopID();
}

void show_connected_accounts(AccountsPageModel& model, AccountsPageActions& actions) {
  // The order matters: this update supplies the frame that decides whether the refresh button is
  // enabled, the click is then passed to the refill, and only after that are the cards drawn from
  // the checks.
  AccountCheckFrame frame = update_account_checks(*model.checks, model.check_inputs, model.now);
  {
    const ui::TextStyleSpec mono = ui::text_style(ui::TextStyle::Monospace);
    ui::ScopedFont font(mono.family, mono.size);
    text_in(kCyan, "CONNECTED ACCOUNTS", false);
  }
  ImGui::SameLine();
  const bool refresh = button("Refresh accounts", !frame.checking);
  note(model, "refresh-accounts");
  if (frame.checking) {
    ImGui::SameLine();
    ui::spinner(12.0f);
  }
  small("Reads existing provider logins \xE2\x80\x94 no conversation or model prompt. Account details stay in these "
        "private settings.");
  refill_and_start_account_checks(*model.checks, model.check_inputs, frame, refresh, model.now);
  if (frame.checking) actions.shown += "checking\n";
  for (const auto& entry : frame.entries) {
    // Taken before the card is drawn, so a click on this card shows in its border and in the trace
    // from the next frame on.
    const bool selected = entry_selected(entry, *model.launch_account);
    show_connected_card(model, actions, frame, entry, selected);
    actions.shown += "card " + entry.name + (selected ? " [selected] " : " ") +
                     card_result_text(entry, account_check_result(*model.checks, entry.key)) + "\n";
  }
  // Comes after the loop because the cards set age_in_sight in the frame while drawing.
  actions.repaint = account_checks_repaint(*model.checks, frame, model.now);
}

// ---- Saved accounts ------------------------------------------------------------------

void show_new_account_row(AccountsPageModel& model, AccountsPageActions& actions) {
  ui::WrapLayout row = control_row();
  // At most 260 wide, less in a narrower window; the row is told the same width that the field
  // then takes.
  const float field = std::min(260.0f, ImGui::GetContentRegionAvail().x);
  row.next(field);
  ImGui::SetNextItemWidth(field);
  ImGui::InputTextWithHint("##new-account-name", "Account name, e.g. Personal", model.new_account_name);
  note(model, "new-account-name");
  const bool enabled = can_add_account(*model.new_account_name, model.accounts ? model.accounts->size() : 0);
  for (const NewAccountKind& kind : kNewAccountKinds) {
    if (button(std::string(kind.label), enabled, {}, &row)) actions.add_account = kind;
    // The control's name comes from its label: spaces become hyphens and ASCII letters go to lower
    // case, so "Some Login" gives "add-some-login". Changing a label therefore changes the name
    // that the callback receives.
    std::string control(kind.label);
    std::replace(control.begin(), control.end(), ' ', '-');
    note(model, "add-" + text::to_ascii_lower(control));
  }
}

void show_launch_account_picker(AccountsPageModel& model, AccountsPageActions& actions) {
  const std::string closed = launch_account_text(*model.accounts, *model.launch_account);
  actions.shown += "picker " + closed + "\n";
  // The picker gives way to its label, which stands on the same line.
  const float label = ImGui::CalcTextSize("Account for new agents##launch-account", nullptr, true).x +
                      ImGui::GetStyle().ItemInnerSpacing.x;
  // With 400 available and a label of 150 the picker gets 250; with 500 it stops at 280; with 100
  // it is held at 1, as a negative width has another meaning to ImGui.
  ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x - label, 1.0f, 280.0f));
  if (ui::begin_picker("Account for new agents##launch-account", closed.c_str())) {
    launch_account_picker_entries(*model.accounts, *model.launch_account);
    ImGui::EndCombo();
  }
  note(model, "launch-account");
  small("Selected account applies to new agents of the matching provider, not already-running agents. Other "
        "providers retain their existing login.");
}

void show_saved_account_row(AccountsPageModel& model, AccountsPageActions& actions,
                            const store::ProviderAccount& account) {
  // Rows repeat the same captions and field names, so the account's id keeps their ImGui
  // identities apart.
  ImGui::PushID(static_cast<int>(account.id));
  ui::WrapLayout row = control_row();
  const std::string label = saved_account_label(account);
  row.next(ImGui::CalcTextSize(label.c_str()).x);
  ImGui::AlignTextToFramePadding();
  ui::fitted_text(label, ImGui::GetContentRegionAvail().x);
  const std::string suffix = std::to_string(account.id);
  if (account.api_key) {
    // Bound by reference so that typing changes the session's key directly; the save action
    // carries only the account's id, not the key.
    std::string& key = (*model.session_api_keys)[account.id];
    row.next(220.0f);
    ImGui::SetNextItemWidth(std::min(220.0f, ImGui::GetContentRegionAvail().x));
    ImGui::InputTextWithHint("##session-key", "Session-only key", &key, ImGuiInputTextFlags_Password);
    ui::note_hidden_field();
    note(model, "account-key-" + suffix);
    const bool saving = model.keys_saving.contains(account.id);
    // Disabled for an empty key and while this account's save is running, so a second save cannot
    // be requested meanwhile. Other accounts' rows are not affected.
    if (button(saving ? "Saving\xE2\x80\xA6" : "Save in OS vault", !key.empty() && !saving,
               model.key_storage, &row))
      actions.save_key = account.id;
    note(model, "save-key-" + suffix);
  } else {
    if (button("Sign in", model.terminals_available, {}, &row))
      actions.sign_in_account = std::make_pair(account.id, false);
    note(model, "sign-in-" + suffix);
    if (account.provider == store::ProviderKind::Codex) {
      if (button("Use device code instead", model.terminals_available,
                 "Alternative if browser-link sign-in is unavailable", &row))
        actions.sign_in_account = std::make_pair(account.id, true);
    }
  }
  ImGui::PopID();
}

// ---- Installations -------------------------------------------------------------------

void show_installation_card(AccountsPageModel& model, AccountsPageActions& actions, ProviderCli cli,
                            const std::optional<providers::Command>& command) {
  const std::string name(providers::display_name(cli));
  const std::string suffix(providers::executable_name(cli));
  // The cards share captions such as "Clear key"; the executable name tells them apart for ImGui.
  ImGui::PushID(suffix.c_str());
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Same two-channel drawing as in show_connected_card: contents first, then the background
  // beneath them once the size is known.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(0.0f, ImGui::GetContentRegionAvail().x - 2.0f);
  constexpr float kMargin = 16.0f;
  ImGui::SetCursorScreenPos(ImVec2(origin.x + kMargin, origin.y + kMargin));
  ImGui::BeginGroup();
  const float right = origin.x + width - kMargin;
  ui::push_text_wrap_at(right);
  heading(name);
  // The key line.
  if (std::string* key = provider_key(model, cli)) {
    const std::string hint = "Optional " + std::string(key_variable(cli));
    ui::WrapLayout row = control_row(right);
    // With 180 left the field is 180 wide, with 600 it is 260; the lower bound of 1 guards against
    // a zero or negative remainder.
    const float field = std::max(1.0f, std::min(260.0f, width_left(right)));
    row.next(field);
    ImGui::SetNextItemWidth(field);
    ImGui::InputTextWithHint("##provider-key", hint.c_str(), key, ImGuiInputTextFlags_Password);
    ui::note_hidden_field();
    note(model, "provider-key-" + suffix);
    // The clear happens before the note below tests the key, so the note already says that no key
    // is set in the same frame.
    if (button("Clear key", !key->empty(), {}, &row, right)) key->clear();
    small(key->empty() ? "No API key set. Provider-owned sign-in remains available."
                       : "API key is held in memory for this Crewstead session only and injected into new provider "
                         "processes.");
  } else {
    small("Uses the " + name + " account on this computer. Sign-in is managed by the provider.");
  }
  // Where it was found, with its actions.
  if (!command) {
    ImGui::TextUnformatted("Not found on this computer");
  } else {
    text_in(kCyan, "Executable found on this computer");
    // Joined with plain spaces for reading only: "node" with the argument "cli.js" shows as "node
    // cli.js". Arguments are not quoted, so the text is not meant to be run.
    std::string where = command->executable;
    for (const auto& argument : command->args) where += " " + argument;
    small(where);
    ui::WrapLayout row = control_row(right);
    if (button("Use this provider", true, {}, &row, right)) actions.use_provider = cli;
    // Kiro gets no sign-in button here; its text sends the user to the account rows instead.
    if (cli == ProviderCli::KiroCli) {
      small("The existing computer login is shown above. To add another Kiro identity, use Kiro login under "
            "Provider accounts; Crewstead will open that named profile directly.");
    } else {
      if (button("Sign in with subscription", model.terminals_available,
                 "Opens the provider-owned browser sign-in flow in a temporary terminal desk", &row, right))
        actions.sign_in_provider = std::make_pair(cli, false);
      note(model, "provider-sign-in-" + suffix);
      if (cli == ProviderCli::Codex) {
        if (button("Use device code instead", model.terminals_available,
                   "Alternative if browser-link sign-in is unavailable", &row, right))
          actions.sign_in_provider = std::make_pair(cli, true);
      }
    }
  }
  // How it installs.
  const auto package = providers::npm_package(cli);
  if (package)
    ImGui::TextWrapped("Crewstead-managed npm package: %.*s", static_cast<int>(package->size()), package->data());
  else
    ImGui::TextWrapped("Runs the provider's official installation command with your user permissions.");
  // Indexed by the enumerator's value, so the model needs a slot for each provider listed in the
  // installations.
  const bool busy = model.provider_busy[static_cast<std::size_t>(cli)];
  if (busy) {
    text_in(kMuted, provider_busy_note(cli));
    actions.shown += "busy " + name + "\n";
  }
  const std::string label = package ? "Install / update managed copy" : "Install / update with official installer";
  ui::WrapLayout install_row = control_row(right);
  // Busy concerns this provider alone, but the other three conditions belong to the whole page:
  // one running install, one download or one installer awaiting its review disables the button on
  // all cards.
  if (button(label, !busy && !model.installing && !model.downloading && !model.review, kInstallHover, &install_row,
             right))
    actions.install = cli;
  note(model, "install-" + suffix);
  if (!package) {
    small(kVendorInstallNote);
    note(model, "install-note-" + suffix);
    // Any provider without a package other than Kiro gets the Cursor guide, so a new one of that
    // sort needs its own case here.
    hyperlink(actions, "Review " + name + " installation guide",
              cli == ProviderCli::KiroCli ? kKiroGuideUrl : kCursorGuideUrl);
  }
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // Must follow EndGroup directly, while the group is still the last item.
  const ImVec2 content_max = ImGui::GetItemRectMax();
  const ImVec2 card_max(std::max(origin.x + width, content_max.x + kMargin), content_max.y + kMargin);
  const ImGuiStyle& style = ImGui::GetStyle();
  dl->ChannelsSetCurrent(0);
  if (model.note_area) model.note_area("provider-card-" + suffix, ImRect(origin, card_max));
  dl->AddRectFilled(origin, card_max, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
  dl->AddRect(origin, card_max, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding, 0, 1.0f);
  dl->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(origin.x, card_max.y));
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::PopID();
}

// Follows an installer through its stages: the download, the review of its command line and hash,
// then status, elapsed time and output. Each part depends on its own model field, so several can
// show at once, for instance a status text above the output.
void show_installer_progress(AccountsPageModel& model, AccountsPageActions& actions) {
  if (model.downloading) {
    ui::spinner(12.0f);
    ImGui::SameLine();
    ImGui::TextUnformatted("Downloading the provider's official installer\xE2\x80\xA6");
  }
  if (model.review) {
    const std::string name(providers::display_name(model.review->provider));
    ImGui::TextWrapped("%s", ("Review the " + name + " installer before it runs:").c_str());
    {
      const ui::TextStyleSpec mono = ui::text_style(ui::TextStyle::Monospace);
      ui::ScopedFont font(mono.family, mono.size);
      ImGui::TextWrapped("%s", model.review->command_line.c_str());
      ImGui::TextWrapped("SHA-256 %s", model.review->sha256.c_str());
    }
    // Running is held back while another install is going on, whereas discarding stays possible.
    if (button("Run installer", !model.installing)) actions.run_vendor_installer = true;
    note(model, "run-installer");
    ImGui::SameLine();
    if (button("Discard", true)) actions.discard_vendor_installer = true;
  }
  if (!model.install_status.empty()) ImGui::TextWrapped("%s", model.install_status.c_str());
  if (model.install_started_at) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(model.now - *model.install_started_at);
    // Clamped at 0 for the case that the frame's time lies before the recorded start. This
    // function only displays the time.
    small("Elapsed: " + std::to_string(std::max<long long>(0, elapsed.count())) +
          "s \xC2\xB7 automatic stop after 10 minutes");
  }
  if (model.installer_present) {
    if (model.installer_running) {
      if (button("Cancel installation", true)) actions.cancel_install = true;
      note(model, "cancel-installation");
    }
    const ui::TextStyleSpec mono = ui::text_style(ui::TextStyle::Monospace);
    ImGui::BeginChild("##installer-output", ImVec2(0, 180), true);
    {
      // The font scope closes before EndChild, because ImGui expects the style and font stacks of
      // a child window to be balanced when it ends.
      ui::ScopedFont font(mono.family, mono.size);
      ImGui::TextUnformatted(model.installer_output.c_str());
    }
    ImGui::EndChild();
  }
}

}  // namespace

std::string checked_ago_text(long long seconds) {
  // A negative age counts as 0: -3 gives "Checked 0 seconds ago", 1 gives "Checked 1 second ago".
  const long long n = std::max<long long>(0, seconds);
  return "Checked " + std::to_string(n) + (n == 1 ? " second ago" : " seconds ago");
}

std::string new_account_display_name(std::string_view typed) {
  // Trimmed before it is cut, so leading white space does not use up the character limit. The
  // result is a copy and does not depend on the typed text.
  return std::string(text::first_characters(text::trim_white_space(typed), kAccountNameChars));
}

// Repeats in words what the connected card draws, for the trace. Both go through the same three
// states and the same account line, so a change to one needs the matching change in the other.
std::string card_result_text(const ConnectedAccountEntry& entry, const RecordedAccountCheck* recorded) {
  if (!recorded) return std::string(kCheckingLogin);
  if (!recorded->result) return recorded->result.error();
  const codex::AccountStatus& status = *recorded->result;
  if (entry.key.provider != ProviderCli::Codex) return status.summary;
  switch (codex_account_line(status.account)) {
    case AccountLine::NotReported: return std::string(kNoAccountReported);
    case AccountLine::Unavailable: return std::string(kAccountUnavailable);
    case AccountLine::Identity: break;
  }
  // `contains` comes first because the const operator[] of nlohmann::json must not be given a
  // missing key. The reference may bind to the temporary string, whose life it extends to the end
  // of the function.
  const auto& type = status.account.contains("type") && status.account["type"].is_string()
                         ? status.account["type"].get<std::string>()
                         : std::string("Provider account");
  return "\xE2\x97\x8F " + type;
}

bool can_add_account(std::string_view typed, std::size_t saved_accounts) {
  // White space alone does not count as a name, and a list already holding kMaxSavedAccounts takes
  // no more.
  return !text::trim_white_space(typed).empty() && saved_accounts < kMaxSavedAccounts;
}

std::string saved_account_label(const store::ProviderAccount& account) {
  return account.name + " \xC2\xB7 " + std::string(providers::display_name(providers::provider_cli(account.provider)));
}

std::string launch_account_text(const std::vector<store::ProviderAccount>& accounts,
                                std::optional<store::AccountId> selection) {
  // An id that matches no saved account shows the existing-login text, just like an empty
  // selection.
  if (selection)
    for (const auto& account : accounts)
      if (account.id == *selection) return account.name;
  return std::string(kExistingLogin);
}

bool entry_selected(const ConnectedAccountEntry& entry, std::optional<store::AccountId> launch_account) {
  // An empty launch account stands for the providers' own logins, so all entries without an
  // account count as selected together. With launch account 4, only the entry whose key holds 4
  // does.
  if (!launch_account) return !entry.key.account;
  return entry.key.account == launch_account;
}

std::string provider_busy_note(ProviderCli cli) {
  return "Stop running " + std::string(providers::display_name(cli)) + " sessions before updating this provider.";
}

bool launch_account_picker_entries(const std::vector<store::ProviderAccount>& accounts,
                                   std::optional<store::AccountId>& selection) {
  bool changed = false;
  if (ImGui::Selectable(std::string(kExistingLogin).c_str(), !selection)) {
    // Compared before the selection is overwritten; a click on the entry already chosen therefore
    // reports no change.
    changed = selection.has_value();
    selection.reset();
  }
  for (const auto& account : accounts) {
    ImGui::PushID(static_cast<int>(account.id));
    if (ImGui::Selectable(account.name.c_str(), selection == account.id)) {
      changed = selection != account.id;
      selection = account.id;
    }
    ImGui::PopID();
  }
  return changed;
}

AccountsPageActions show_account_cards(AccountsPageModel& model) {
  AccountsPageActions actions;
  heading("Provider accounts");
  // Drawn before the launch picker, so a card clicked in this frame already shows in the picker's
  // text.
  show_connected_accounts(model, actions);
  ImGui::Dummy(ImVec2(0, 10));
  ImGui::TextWrapped(
      "Codex and Kiro profiles use separate provider homes. Codex uses provider-managed credential storage; Kiro "
      "uses its supported KIRO_HOME profile override. Cursor profiles use API keys. OpenCode profiles keep "
      "provider-owned login and state in separate XDG directories.");
  show_new_account_row(model, actions);
  show_launch_account_picker(model, actions);
  if (!model.key_storage.empty()) small(model.key_storage);
  // A copy: a click may add an account while the rows are drawn.
  const std::vector<store::ProviderAccount> accounts = *model.accounts;
  for (const auto& account : accounts) {
    show_saved_account_row(model, actions, account);
    actions.shown += "row " + saved_account_label(account) + "\n";
  }

  separator();
  styled(ui::TextStyle::Body, "Providers and installations", kMuted);
  // Reads the rectangle of the heading just drawn; an item added between the two lines would be
  // recorded in its place.
  actions.providers_heading = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::Dummy(ImVec2(0, 6));
  if (model.discovery_running) {
    ui::spinner(12.0f);
    ImGui::SameLine();
    ImGui::TextUnformatted("Searching PATH and standard install locations\xE2\x80\xA6");
  }
  if (button("Rescan this computer", !model.discovery_running)) actions.rescan = true;
  note(model, "rescan-providers");
  ImGui::TextWrapped(
      "Use guided provider-owned subscription sign-in, or enter an optional session-only API key. Keys are masked "
      "and never saved by Crewstead.");
  if (!model.provider_panel_status.empty()) text_in(kMuted, model.provider_panel_status);
  if (model.installations) {
    // Copied for the loop, so that the list being iterated stays the same whatever happens to the
    // model's list meanwhile.
    const providers::InstallationList installations = *model.installations;
    for (const auto& [cli, command] : installations) show_installation_card(model, actions, cli, command);
  }
  small("Installs require internet and run downloaded npm/vendor installer code with your OS user permissions. Kiro "
        "and Cursor use provider-managed locations and may update your user PATH or shell profile. Sign-in remains "
        "provider-owned.");
  hyperlink(actions, "Get Node.js (includes npm)", kNodeDownloadUrl);
  show_installer_progress(model, actions);
  // Added to the trace last, after the same status was drawn with the installer's progress.
  if (!model.install_status.empty()) actions.shown += "install " + model.install_status + "\n";
  return actions;
}

}  // namespace kestrane::inspector
