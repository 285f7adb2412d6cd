/*
 * Draws the body of the account switch window and decides when its button may be pressed. Each
 * frame the picker writes the caller's selection and the option boxes write the agent's switch
 * settings, and only then is the button's state worked out, so a choice made this frame already
 * counts. The switch itself is not done here: the click is returned to the caller. Control
 * positions are handed to an optional callback straight after the control is drawn, because they
 * are read from ImGui's last item.
 */
#include "inspector/account_switch_dialog.h"

#include <algorithm>

#include "acp/dispatch.h"
#include "inspector/form_style.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

namespace kestrane::inspector {
namespace {


// Must directly follow the control it names: any item drawn in between would have its rectangle
// reported instead. An empty callback is skipped.
void note_last(const ControlNote& note, std::string_view name) {
  if (note) note(name, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

void wrapped(const char* words, ui::Color colour = form_colours::kText) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(colour));
  // A wrap position of 0 wraps at the edge of the window's content region; unformatted text leaves
  // percent signs literal.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(words);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

}  // namespace

std::string_view switch_provider_name(store::ProviderKind provider) {
  switch (provider) {
    case store::ProviderKind::Codex: return "Codex";
    case store::ProviderKind::Kiro: return "Kiro";
    case store::ProviderKind::Cursor: return "Cursor";
    case store::ProviderKind::OpenCode: return "OpenCode";
  }
  // Reached only by a value outside the listed kinds; it keeps the function from ending without a
  // result.
  return "Codex";
}

std::string switch_target_label(const store::ProviderAccount& account) {
  return account.api_key ? account.name + switch_dialog_text::kApiBilling : account.name;
}

// The pointers lead into `accounts`, so they hold only while that storage is neither moved nor
// freed. An empty `current` differs from every id, so then no account of the provider is left out.
std::vector<const store::ProviderAccount*> switch_targets(std::span<const store::ProviderAccount> accounts,
                                                          store::ProviderKind provider,
                                                          std::optional<store::AccountId> current) {
  std::vector<const store::ProviderAccount*> out;
  for (const auto& a : accounts)
    if (a.provider == provider && a.id != current) out.push_back(&a);
  return out;
}

std::string switch_selection_text(std::span<const store::ProviderAccount> accounts,
                                  std::optional<store::AccountId> selection) {
  // A selection whose account is no longer in the list falls through to the same text as no
  // selection.
  if (selection)
    for (const auto& a : accounts)
      if (a.id == *selection) return a.name;
  return switch_dialog_text::kChooseAccount;
}

void show_switch_target_list(std::span<const store::ProviderAccount> accounts, store::ProviderKind provider,
                             std::optional<store::AccountId> current, std::optional<store::AccountId>& selection,
                             const ControlNote& note) {
  for (const store::ProviderAccount* a : switch_targets(accounts, provider, current)) {
    // Two accounts may share a name, so the id keeps their ImGui identities apart.
    ImGui::PushID(static_cast<int>(a->id));
    const bool selected = selection == a->id;
    if (ImGui::Selectable(switch_target_label(*a).c_str(), selected) && !selected) selection = a->id;
    note_last(note, "switch-target-" + std::to_string(a->id));
    ImGui::PopID();
  }
}

// With `eligible` at 3, 7, ticking 5 gives 3, 7, 5; unticking 3 gives 7, 5, and ticking it again
// puts it last: 7, 5, 3. Ticking does not look for an id already present, so call it only when the
// tick changes.
void set_eligible(store::AccountSwitch& account_switch, store::AccountId id, bool ticked) {
  auto& eligible = account_switch.eligible;
  if (ticked) {
    eligible.push_back(id);
  } else {
    std::erase(eligible, id);
  }
}

bool switch_and_resume_enabled(const console::AgentConversation& c, std::optional<store::AccountId> selection) {
  if (!selection) return false;
  // An agent without a reasoning effort has nothing to acknowledge, so only a set and
  // unacknowledged one blocks the switch.
  if (!c.reasoning_effort.empty() && !c.effort_acknowledged) return false;
  // The Codex and ACP sessions are both optional; each is tested before it is read, and an agent
  // with neither is held back only by the selection and the effort.
  if (c.codex && (c.codex->request_in_flight || c.codex->current_turn_request)) return false;
  if (c.acp && (acp::acp_prompt_in_flight(*c.acp) || !c.acp->pending_settings.empty())) return false;
  if (c.codex && !c.codex->interactive_requests.empty()) return false;
  if (c.acp && !c.acp->pending_permissions.empty()) return false;
  return true;
}

void account_switch_resume_note(bool codex) { wrapped(codex ? switch_dialog_text::kCodexResumeNote : switch_dialog_text::kAcpResumeNote, form_colours::kMutedText); }

bool show_automatic_switch_options(store::AccountSwitch& sw, bool detection_supported,
                                   std::span<const std::pair<store::AccountId, std::string>> accounts,
                                   const ControlNote& note) {
  ImGui::PushID("automatic-switch");
  // Only the automatic box is greyed out when detection is unsupported; the paid and eligible
  // boxes below stay editable.
  ImGui::BeginDisabled(!detection_supported);
  ImGui::Checkbox(switch_dialog_text::kAutomatic, &sw.automatic);
  ImGui::EndDisabled();
  note_last(note, "switch-automatic");
  if (!detection_supported) wrapped(switch_dialog_text::kAcpDetectionNote, form_colours::kMutedText);
  ImGui::Checkbox(switch_dialog_text::kAllowPaid, &sw.allow_paid);
  note_last(note, "switch-allow-paid");
  wrapped(switch_dialog_text::kEligibleNote, form_colours::kMutedText);
  for (const auto& [id, name] : accounts) {
    ImGui::PushID(static_cast<int>(id));
    // A copy for ImGui to flip, rebuilt from the list each frame. The box returns true only when
    // it was toggled, so the list gains no duplicate.
    bool ticked = std::find(sw.eligible.begin(), sw.eligible.end(), id) != sw.eligible.end();
    if (ImGui::Checkbox(name.c_str(), &ticked)) set_eligible(sw, id, ticked);
    note_last(note, "switch-eligible-" + std::to_string(id));
    ImGui::PopID();
  }
  // The click is kept in a variable so that the button's rectangle can be noted before anything
  // else happens.
  const bool reset = ImGui::Button(switch_dialog_text::kResetAttempts);
  note_last(note, "switch-reset-attempts");
  if (reset) sw.attempted.clear();
  ImGui::PopID();
  return reset;
}

bool show_account_switch_dialog(std::optional<store::AccountId>& selection, console::AgentConversation& c,
                                std::span<const store::ProviderAccount> accounts, const ControlNote& note,
                                ui::DialogFrame* dialog) {
  const bool codex = c.provider_kind == store::ProviderKind::Codex;
  {
    // The body's style ends before the body does: Dear ImGui checks its stacks there.
    ScopedFormStyle style;
    {
      ui::ScopedFont strong(ui::FontFamily::Bold, 14.0f);
      const std::string heading = c.display_name + " \xC2\xB7 " + std::string(switch_provider_name(c.provider_kind));
      ImGui::TextUnformatted(heading.c_str());
    }
    account_switch_resume_note(codex);

    const std::string closed = switch_selection_text(accounts, selection);
    ImGui::SetNextItemWidth(-1.0f);
    const bool open = ui::begin_picker("##switch-target", closed.c_str());
    // Once open, the last item is the popup's, not the combo's.
    if (!open) note_last(note, "switch-target");
    if (open) {
      {
        // The popup's style ends before the popup does, for the same reason.
        ScopedFormStyle popup;
        ImGui::PushID("switch-target");
        show_switch_target_list(accounts, c.provider_kind, c.account_id, selection, note);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::Separator();

    // Names are copied into pairs here, so the options need no access to the full account records.
    std::vector<std::pair<store::AccountId, std::string>> own;
    for (const auto& a : accounts)
      if (a.provider == c.provider_kind) own.emplace_back(a.id, a.name);
    show_automatic_switch_options(c.switch_settings, codex, own, note);
  }

  // The first style scope has ended by now, so moving to the action row happens with no form style
  // pushed; a new scope then covers the button and the reminder.
  if (dialog) dialog->actions();
  ScopedFormStyle style;
  ImGui::BeginDisabled(!switch_and_resume_enabled(c, selection));
  const bool clicked = ImGui::Button(switch_dialog_text::kSwitchAndResume);
  ImGui::EndDisabled();
  note_last(note, "switch-and-resume");
  wrapped(switch_dialog_text::kAuthorizedOnly, form_colours::kMutedText);
  return clicked;
}

}  // namespace kestrane::inspector
