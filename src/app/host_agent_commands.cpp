/*
 * Carries out the host commands that act on a workspace's agents, and answers each with a dispatch
 * result. execute_agent_command picks one handler by the action's type. A handler first compares
 * what the command expects (a digest, a revision, a generation or a name) with the present state,
 * and refuses on a mismatch before it changes anything. Changes to live conversations go through
 * save_host_settings, which copies them into the settings, while changes to saved records edit the
 * settings directly; both end in save_or, which writes at once or queues the save. A refused
 * result therefore means that nothing was kept, and an uncertain one that the change stays in
 * memory though its save failed.
 */
#include "app/host_agent_commands.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/account_switch.h"
#include "app/agent_launch.h"
#include "app/agent_rename.h"
#include "app/app.h"
#include "app/conversations.h"
#include "app/manager_host.h"
#include "app/record_lookups.h"
#include "app/workspace_windows.h"
#include "console/saved.h"
#include "store/settings_file.h"
#include "store/settings_json.h"
#include "store/validation.h"
#include "text/white_space.h"

namespace kestrane::app {
namespace {

// Both the id and the provider must match, so the id of another provider's account counts as
// absent. The pointer leads into settings.accounts and holds only while that list is unchanged;
// the callers here only test it for null.
const store::ProviderAccount* provider_account(const store::Settings& settings, store::AccountId id,
                                               store::ProviderKind provider) {
  for (const store::ProviderAccount& a : settings.accounts)
    if (a.id == id && a.provider == provider) return &a;
  return nullptr;
}

// A change of a live conversation is kept only when it can be written: while the offline
// demo runs it is refused before anything changes, so that a refusal never leaves an
// effect behind.
bool host_settings_persist(const App& app) { return app.saving_enabled && !app.demo; }

// What a change handed over off the frame must pass first, as its save at once would:
// the rules of the records it changed, and what it grows the document's file text by.
struct DeferredCheck {
  // A default check passes: an expected<void> starts out holding success, and the growth is zero.
  // Removing a startup entry relies on this, since it only takes records away.
  std::expected<void, std::string> valid;
  std::size_t grows = 0;
};

// The bytes the saved agents and the recent sessions take in the file: what the writes
// of a live conversation's records change.
std::size_t saved_agent_bytes(const store::Settings& settings) {
  // Only the difference between two of these sums is used, so both have to be taken with the same
  // indentation.
  return store::indented_bytes_at(settings.conversations, 1) + store::indented_bytes_at(settings.session_history, 1);
}

// The changed record saved, or the failed save's text with `failed` as its kind. Off the
// frame the save is handed over with `undo` (none: the change is kept on failure), once
// `check` passes; a change it refuses reads as a save at once that failed the same way,
// and is the command's alone.
DispatchResult save_or(App& app, DispatchKind failed, std::string_view done,
                       std::function<void(store::Settings&)> undo = {}, DeferredCheck check = {}) {
  // The callers test that settings can be saved before they come here, because a storage that
  // neither defers nor saves falls through to the last line and answers applied.
  const Storage storage = app_storage(app);
  if (storage.defers()) {
    if (!check.valid) return {failed, "Could not save settings: " + check.valid.error()};
    // The size is tested now because a queued save has no way left to refuse this command. The
    // validity test comes first, so its text wins when both fail.
    if (!storage.fits(check.grows))
      return {failed, "Could not save settings: " + std::string(store::kSettingsTooLarge)};
    // The undo travels with the queued save because the handler has long returned when the outcome
    // is known. The second value tells whether a later failure counts as uncertain instead of
    // refused.
    DeferredSave save{std::move(undo), failed == DispatchKind::Uncertain, false};
    save.grows = check.grows;
    storage.deferred->push_back(std::move(save));
    return applied(done);
  }
  if (storage.saves())
    if (auto saved = storage.save(app.settings); !saved) return {failed, "Could not save settings: " + saved.error()};
  return applied(done);
}

// Does nothing when there is no queue. Every queued profile of the agent goes, so a restore still
// waiting cannot bring back an agent whose entry was removed or disabled.
void drop_from_restore_queue(App& app, store::AgentId agent) {
  if (app.restore_queue)
    std::erase_if(*app.restore_queue, [&](const store::ConversationProfile& p) { return p.agent_id == agent; });
}

// Puts the id between two fixed texts: agent 7 with the created texts gives "Host created agent 7;
// provider startup and readiness are observed separately".
std::string with_agent(std::string_view head, store::AgentId agent, std::string_view tail) {
  return std::string(head) + std::to_string(agent) + std::string(tail);
}

// The checks run from the workspace inwards: its presence, its fingerprint against the one the
// viewer saw, the room, then the account. Ids are turned into positions here because the start
// takes positions. An omitted account skips the account check and is passed on as none.
DispatchResult start_viewer_agent(App& app, store::WorkspaceId admitted, const actions::StartAgent& a) {
  if (!app_storage(app).saving_enabled) return refused(host_text::kStartGate);
  const auto index = workspace_position(app.settings, admitted);
  if (!index) return refused(host_text::kWorkspaceGone);
  const store::Workspace& w = app.settings.workspaces[*index];
  if (cached_workspace_fingerprint(w) != a.expected_revision) return refused(host_text::kStartStale);
  const auto room = room_id_position(w, a.group);
  if (!room) return refused(host_text::kRoomGone);
  if (a.account && !provider_account(app.settings, *a.account, a.provider))
    return refused(host_text::kAccountUnavailable);
  auto started = start_agent_process(app, a.provider, *index, *room, a.account);
  if (!started) return refused(started.error());
  return applied(with_agent(host_text::kAgentCreated, *started, host_text::kAgentCreatedTail));
}

// The record is found by its revision, not by its position, so a session that changed since the
// viewer read it no longer matches and is refused as stale. The workspace test keeps sessions of
// other workspaces out of reach.
DispatchResult resume_history(App& app, store::WorkspaceId admitted, const actions::ResumeHistory& a) {
  const auto& history = app.settings.session_history;
  const auto found = std::find_if(history.begin(), history.end(), [&](const store::ProviderSessionRecord& s) {
    return s.workspace_id == admitted && provider_session_revision(s) == a.record;
  });
  if (found == history.end()) return refused(host_text::kSessionStale);
  const store::ProviderSessionRecord session = *found;  // the start may change the history
  auto opened = start_recent_session(app, session);
  if (!opened) return refused(opened.error());
  return applied(with_agent(host_text::kSessionOpened, *opened, host_text::kSessionOpenedTail));
}

// Opens or removes a saved agent, depending on the remove flag. Either way the saved profile must
// still match the digest in the command.
DispatchResult saved_agent(App& app, store::WorkspaceId admitted, const actions::SavedAgent& a) {
  if (!app_storage(app).saving_enabled) return refused(host_text::kSettingsGate);
  const auto found = digest_matching_profile(app.settings.conversations, admitted, a.agent, a.expected_profile);
  if (!found) return refused(host_text::kSavedAgentStale);
  if (!a.remove) {
    // A copy, because the resume receives the whole app and a reference into the saved list would
    // dangle if that list were reallocated.
    const store::ConversationProfile profile = app.settings.conversations[*found];
    auto resumed = resume_conversation(app, profile, true);
    if (!resumed) return refused(resumed.error());
    return applied(with_agent(host_text::kSavedAgentOpened, *resumed, host_text::kSavedAgentOpenedTail));
  }
  // This pass only checks, and the next one changes, so a refusal at a later conversation leaves
  // the earlier ones as they were. A live conversation with this id must be structured and
  // retired; when none is live, the loop finds nothing and the removal goes on.
  for (const auto& c : app.conversations) {
    if (c->agent_id() != a.agent) continue;
    const StructuredAgent* agent = as_structured(c.get());
    if (!agent || !agent->conversation().retired) return refused(host_text::kRetireFirst);
  }
  // With kept cleared, save_host_settings no longer copies this conversation's switch options into
  // a saved profile.
  for (auto& c : app.conversations)
    if (StructuredAgent* agent = as_structured(c.get()); agent && c->agent_id() == a.agent)
      agent->conversation().kept = agent->conversation().restore_idle = false;
  console::drop_saved_agent(app.settings, a.agent);
  drop_from_restore_queue(app, a.agent);
  // The entry is gone in memory either way; a save that failed may be repeated by the next.
  return save_or(app, DispatchKind::Uncertain, host_text::kStartupEntryRemoved);
}

// Changes only the saved flag and, when disabling, the waiting restore; a running conversation is
// not touched.
DispatchResult agent_startup(App& app, store::WorkspaceId admitted, const actions::AgentStartup& a) {
  if (!app_storage(app).saving_enabled) return refused(host_text::kSettingsGate);
  const auto found = digest_matching_profile(app.settings.conversations, admitted, a.agent, a.expected_profile);
  if (!found) return refused(host_text::kStartupStale);
  // The new value goes in before the save because save_or writes app.settings as it stands. The
  // old value is held back for both ways of undoing it.
  bool& disabled = app.settings.conversations[*found].runtime.startup_disabled;
  const bool before = disabled;
  disabled = !a.enabled;
  // Used when a queued save fails later. It looks the record up by agent and workspace instead of
  // by position, since the list may have changed by then, and does nothing if the record is gone.
  auto undo = [agent = a.agent, workspace = admitted, before](store::Settings& settings) {
    for (store::ConversationProfile& p : settings.conversations)
      if (p.agent_id == agent && p.workspace_id == workspace) p.runtime.startup_disabled = before;
  };
  // "false" is one byte longer than "true".
  const DeferredCheck check{{}, before && !disabled ? 1u : 0u};
  // The file grows only when the flag goes from true to false: enabling a disabled agent counts 1
  // byte, while disabling it or repeating the present value counts 0.
  DispatchResult saved = save_or(app, DispatchKind::Refused, host_text::kStartupSaved, undo, check);
  if (!saved.applied()) {
    app.settings.conversations[*found].runtime.startup_disabled = before;
    return saved;
  }
  // Done only once the save was written or queued, so a refused command leaves the restore queue
  // whole. Enabling does not put an agent back into the queue.
  if (!a.enabled) drop_from_restore_queue(app, a.agent);
  return saved;
}

// A role tied to a group does not count; only one that spans the whole admitted workspace keeps
// its agent from being moved.
bool holds_admitted_workspace_role(const App& app, store::WorkspaceId admitted, store::AgentId agent) {
  for (const ManagerRole& role : app_manager_facts(app).roles)
    if (role.agent_id == agent && role.workspace_id == admitted && !role.group) return true;
  return false;
}

// Renames an agent and, if the room differs, moves it. Everything that can refuse the move is
// tested before the rename, so that a command is not refused with its name already changed.
DispatchResult agent_presentation(App& app, store::WorkspaceId admitted, const actions::AgentPresentation& a) {
  if (!app_storage(app).saving_enabled) return refused(host_text::kPresentationGate);
  const auto found = find_host_conversation(app, admitted, a.agent, a.generation, false);
  if (!found) return refused(host_text::kIncarnationChanged);
  StructuredAgent& agent = *found->agent;
  const std::size_t ws = agent.workspace();
  const store::Workspace& w = app.settings.workspaces[ws];
  // The room the window seats it in and the one the manager records for it must both be
  // the room the edit started from.
  const std::optional<store::GroupId> seated =
      agent.room() < w.group_ids.size() ? std::optional(w.group_ids[agent.room()]) : std::nullopt;
  // The name, the seat and the manager's record must all agree with what the viewer saw; one
  // difference is enough to refuse. A room index outside the workspace gives no seat, which
  // matches only a command that expected no group.
  if (agent.name() != a.expected_name || seated != a.expected_group ||
      workspace_member_room(app.settings, &manager_runtime(app).snapshot, admitted, a.agent) != a.expected_group)
    return refused(host_text::kPresentationStale);
  const auto destination = room_id_position(w, a.group);
  if (!destination) return refused(host_text::kDestinationGone);
  const bool moves = *destination != agent.room();
  if (moves) {
    // A room without an entry in the seats list has 0 desks and so takes nobody. With 4 desks, 3
    // occupants leave room for the move and 4 refuse it.
    const std::size_t desks = *destination < w.seats.size() ? w.seats[*destination] : 0;
    if (holds_admitted_workspace_role(app, admitted, a.agent) || room_occupancy(app, ws, *destination) >= desks)
      return refused(host_text::kCannotMove);
    // Tested only for a move, because a move is saved here through save_host_settings; a plain
    // rename is saved by rename_agent.
    if (!host_settings_persist(app)) return refused(host_text::kPersistenceUnavailable);
  }
  const std::string name(text::trim_white_space(a.name));
  const std::string before = agent.name();  // a copy: the rename sets the name it reads
  // The kind of failure is read from the start of its text: a failed save may have left the new
  // name in place and is uncertain, while other failures are refusals. Rewording that prefix in
  // rename_agent would turn the first kind into the second.
  if (auto failed = rename_agent(app, AgentKind::Conversation, found->index, ws, before, name))
    return failed->starts_with("Could not save") ? uncertain(*failed) : refused(*failed);
  if (moves) {
    // The place is set before the save so that the save records it. If the save fails, the agent
    // stays in its new room and the answer is uncertain.
    agent.set_place(ws, *destination);
    if (DispatchResult saved = save_host_settings(app); !saved.applied()) return saved;
  }
  return applied(host_text::kPresentationSaved);
}

// Marks a stopped agent as retired, which saved_agent requires before it removes the startup entry
// of a live conversation.
DispatchResult retire_agent(App& app, store::WorkspaceId admitted, const actions::RetireAgent& a) {
  const auto found = find_host_conversation(app, admitted, a.agent, a.generation, false);
  if (!found) return refused(host_text::kIncarnationChanged);
  if (!found->agent->stopped()) return refused(host_text::kStopBeforeRetire);
  // save_host_settings makes the same test, but only after the flag is set; testing here keeps a
  // refusal free of effects.
  if (!host_settings_persist(app)) return refused(host_text::kPersistenceUnavailable);
  found->agent->conversation().retired = true;
  if (DispatchResult saved = save_host_settings(app); !saved.applied()) return saved;
  return applied(host_text::kRetired);
}

// Clears both flags that hold work back. Nothing is saved, so there is no storage gate.
DispatchResult enable_queued_work(App& app, store::WorkspaceId admitted, const actions::EnableQueuedWork& a) {
  const auto found = find_host_conversation(app, admitted, a.agent, a.generation, true);
  if (!found) return refused(host_text::kIncarnationChanged);
  console::AgentConversation& c = found->agent->conversation();
  c.restore_idle = c.paused_after_switch = false;
  return applied(host_text::kQueuedWorkEnabled);
}

// The result reports only that the switch began. Its refusals come from switch_agent_account with
// their own text.
DispatchResult switch_account(App& app, store::WorkspaceId admitted, const actions::SwitchAccount& a) {
  const auto found = find_host_conversation(app, admitted, a.agent, a.generation, true);
  if (!found) return refused(host_text::kIncarnationChanged);
  if (auto failed = switch_agent_account(app, found->index, a.account)) return refused(*failed);
  return applied(host_text::kSwitchStarted);
}

// An empty list passes. The set catches repeats: for 5, 9, 5 the second 5 is not inserted and the
// list is refused. So is a list of 33, and one that names an account of another provider.
bool eligible_accounts_valid(const store::Settings& settings, const std::vector<std::uint64_t>& eligible,
                             store::ProviderKind provider) {
  if (eligible.size() > kMaxEligibleAccounts) return false;
  std::set<std::uint64_t> seen;
  for (std::uint64_t id : eligible)
    if (!seen.insert(id).second || !provider_account(settings, id, provider)) return false;
  return true;
}

// Replaces the agent's account-switch policy as a whole. All refusals come before the first write,
// so a policy is never half changed.
DispatchResult account_policy(App& app, store::WorkspaceId admitted, const actions::AccountPolicy& a) {
  if (!app_storage(app).saving_enabled) return refused(host_text::kSettingsGate);
  // The revision covers the switch settings themselves, so a command built on an older policy is
  // refused instead of overwriting the newer one.
  if (auto stale = check_provider_revision(app, admitted, a.agent, a.expected_revision, host_text::kAccountStale))
    return *stale;
  const auto found = find_host_conversation(app, admitted, a.agent, a.generation, false);
  if (!found) return refused(host_text::kIncarnationChanged);
  console::AgentConversation& c = found->agent->conversation();
  // Only turning automatic on is limited to Codex; other providers may still store an eligible
  // list and the paid choice.
  if (a.automatic && c.provider_kind != store::ProviderKind::Codex) return refused(host_text::kCodexOnlyAutomatic);
  if (!eligible_accounts_valid(app.settings, a.eligible, c.provider_kind)) return refused(host_text::kEligibleRule);
  if (!host_settings_persist(app)) return refused(host_text::kPersistenceUnavailable);
  store::AccountSwitch& policy = c.switch_settings;
  policy.automatic = a.automatic;
  policy.allow_paid = a.allow_paid;
  policy.eligible.assign(a.eligible.begin(), a.eligible.end());
  // Earlier attempts outlive a policy change unless the command asks for the reset.
  if (a.reset_attempts) policy.attempted.clear();
  if (DispatchResult saved = save_host_settings(app); !saved.applied()) return saved;
  return applied(host_text::kPolicySaved);
}

}  // namespace

// Must list the same types as the branches of execute_agent_command. A type added here alone would
// be claimed as an agent command and then answered with kNoDispatcher.
bool is_agent_command(const actions::Action& action) {
  return std::holds_alternative<actions::StartAgent>(action) || std::holds_alternative<actions::ResumeHistory>(action) ||
         std::holds_alternative<actions::SavedAgent>(action) || std::holds_alternative<actions::AgentStartup>(action) ||
         std::holds_alternative<actions::AgentPresentation>(action) ||
         std::holds_alternative<actions::RetireAgent>(action) ||
         std::holds_alternative<actions::EnableQueuedWork>(action) ||
         std::holds_alternative<actions::SwitchAccount>(action) || std::holds_alternative<actions::AccountPolicy>(action);
}

// The branches are chosen at compile time, so each handler receives its own action type without a
// cast. Types with no handler still compile and are refused.
DispatchResult execute_agent_command(App& app, store::WorkspaceId admitted, const actions::Action& action) {
  return std::visit(
      [&](const auto& a) -> DispatchResult {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, actions::StartAgent>) return start_viewer_agent(app, admitted, a);
        else if constexpr (std::is_same_v<A, actions::ResumeHistory>) return resume_history(app, admitted, a);
        else if constexpr (std::is_same_v<A, actions::SavedAgent>) return saved_agent(app, admitted, a);
        else if constexpr (std::is_same_v<A, actions::AgentStartup>) return agent_startup(app, admitted, a);
        else if constexpr (std::is_same_v<A, actions::AgentPresentation>) return agent_presentation(app, admitted, a);
        else if constexpr (std::is_same_v<A, actions::RetireAgent>) return retire_agent(app, admitted, a);
        else if constexpr (std::is_same_v<A, actions::EnableQueuedWork>) return enable_queued_work(app, admitted, a);
        else if constexpr (std::is_same_v<A, actions::SwitchAccount>) return switch_account(app, admitted, a);
        else if constexpr (std::is_same_v<A, actions::AccountPolicy>) return account_policy(app, admitted, a);
        else return refused(host_text::kNoDispatcher);
      },
      action);
}

// Brings the saved records up to date with the live conversations and hands them to save_or
// without an undo, so a failure leaves the records changed in memory.
DispatchResult save_host_settings(App& app) {
  if (!host_settings_persist(app)) return refused(host_text::kPersistenceUnavailable);
  const bool deferred = app_storage(app).defers();
  // Measured before the records are touched, as the growth is the difference to this. A save at
  // once does not use it, so the count is skipped then.
  const std::size_t bytes_before = deferred ? saved_agent_bytes(app.settings) : 0;
  // A name being typed on the host is not written until its rename is committed.
  with_names_before_edit(app, [&] {
    // Comes before the copy below, so that the switch options land in the records as they are
    // after reconciling.
    reconcile_saved_records(app);
    for (const auto& c : app.conversations) {
      const StructuredAgent* agent = as_structured(c.get());
      if (!agent || !agent->conversation().kept) continue;
      for (store::ConversationProfile& profile : app.settings.conversations)
        if (profile.agent_id == agent->agent_id())
          copy_switch_options(agent->conversation().switch_settings, profile.runtime.account_switch);
    }
  });
  DeferredCheck check;
  if (deferred) {
    // A queued save is written after this command has answered, so the rules are tested here,
    // where a failure can still be reported.
    check.valid = store::validate_saved_agent_records(app.settings);
    const std::size_t bytes = saved_agent_bytes(app.settings);
    // Going from 1200 to 1250 bytes gives 50. Shrinking gives 0, since the unsigned subtraction
    // would otherwise wrap to a huge growth and the save would be refused as too large.
    check.grows = bytes > bytes_before ? bytes - bytes_before : 0;
  }
  return save_or(app, DispatchKind::Uncertain, "Host settings saved", {}, std::move(check));
}

}  // namespace kestrane::app
