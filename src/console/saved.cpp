/*
 * Brings one conversation's session history entry and saved agent in the settings up to date, in
 * memory, and reports whether anything changed. The transcript path is settled first, because it
 * goes into both the history record and the saved agent. Values over their limits are then cut or
 * dropped, the session is recorded, and last the saved agent is removed, updated or appended.
 * Stored values are compared before they are written, so a frame in which nothing moved reports no
 * change.
 */
#include "console/saved.h"

#include <algorithm>

#include "acp/requests.h"
#include "store/operations.h"
#include "store/validation.h"
#include "text/utf8.h"

namespace kestrane::console {

namespace {

// The list of refused values lives in the conversation, so a check repeated every frame adds its
// notice on the first refusal only. The key is the kind of value, not its content: a second,
// different session id that is too long adds no further notice.
void refuse_once(AgentConversation& c, const std::string& what) {
    if (std::find(c.refused_values.begin(), c.refused_values.end(), what) != c.refused_values.end()) return;
    c.refused_values.push_back(what);
    append_console_message(c.console, "notice",
                           "The provider's " + what + " is too long to save; it is kept for this run only.");
}

// The history holds the session as a record of these values would leave it, so that
// record_provider_session would change nothing: the first entry of the same provider,
// account and session has them all. Asked first, every frame, so that an unchanged
// session builds no record.
bool session_recorded(const store::Settings& settings, store::ProviderKind provider,
                      const std::optional<store::AccountId>& account, std::string_view session_id,
                      std::string_view label, store::WorkspaceId workspace, std::string_view model,
                      std::string_view effort, const std::optional<std::string>& rollout_path) {
    for (const store::ProviderSessionRecord& stored : settings.session_history) {
        if (stored.session_id != session_id || stored.provider != provider || stored.account_id != account) continue;
        // The first entry that matches decides, even when a later one would match in full.
        return stored.label == label && stored.workspace_id == workspace && stored.model == model &&
               stored.reasoning_effort == effort && stored.rollout_path == rollout_path;
    }
    return false;
}

}  // namespace

bool drop_saved_agent(store::Settings& settings, store::AgentId agent_id) {
    const auto before = settings.conversations.size();
    std::erase_if(settings.conversations,
                  [&](const store::ConversationProfile& p) { return p.agent_id == agent_id; });
    // An unchanged count means no profile had this id, and the tasks are then left as they are.
    if (settings.conversations.size() == before) return false;
    // A task may only name a saved agent; the name it was sent to stays readable.
    for (auto& task : settings.tasks)
        if (task.assignee_id == agent_id) task.assignee_id.reset();
    return true;
}

// The steps run from the strongest source to the weakest. The first two may replace a path already
// held, while the later ones only fill in a path that is still unknown.
void refresh_transcript_path(AgentConversation& c, const std::optional<std::filesystem::path>& local_data) {
    namespace fs = std::filesystem;
    const bool kiro = c.provider_kind == store::ProviderKind::Kiro;
    // Only a Kiro agent's session file is looked for in these homes.
    acp::KiroSessionHomes homes;
    if (kiro && c.acp) homes = acp::kiro_session_homes(*c.acp);
    if (kiro && local_data) homes.accounts_folder = (*local_data / "accounts").string();
    if (kiro && c.rollout_path) {
        // Only a session file of a Kiro home this profile owns replaces the saved one.
        fs::path json_path(*c.rollout_path);
        json_path.replace_extension("json");
        // Without an owned file the path held so far stays, so a failed lookup never clears it.
        if (auto owned = acp::owned_kiro_session_file(homes, json_path.string())) c.rollout_path = *owned;
    }
    if (c.codex && c.codex->rollout_path) c.rollout_path = c.codex->rollout_path;
    if (!c.rollout_path && c.acp && c.acp->session_id)
        if (auto file = acp::kiro_session_file_path(*c.acp, *c.acp->session_id)) c.rollout_path = file;
    if (c.rollout_path || !kiro || !local_data) return;
    const std::optional<std::string> id = active_session_id(c);
    // The id comes from the provider and is used to find a file, so its characters are checked
    // before the search through the account homes.
    if (!id || !acp::is_file_safe_session_id(*id)) return;
    std::vector<std::string> found;
    for (store::AccountId account : c.switch_settings.attempted) {
        const fs::path home = *local_data / "accounts" / ("kiro-" + std::to_string(account));
        if (auto file = acp::kiro_session_file_in(home.string(), *id, homes);
            file && std::find(found.begin(), found.end(), *file) == found.end())
            found.push_back(*file);
    }
    // One distinct file is accepted, even if several accounts lead to it. With two different files
    // nothing tells which one belongs to this conversation, so the path stays unset and the search
    // runs again on the next call.
    if (found.size() == 1) c.rollout_path = found.front();
}

bool reconcile_saved_sessions(AgentConversation& c, store::Settings& settings, bool& saved,
                              const std::optional<std::filesystem::path>& local_data) {
    const std::size_t workspace = c.group.first;
    // The group's first part is an index into the workspaces. When it is out of range the call
    // ends before anything is touched, `saved` included.
    if (workspace >= settings.workspaces.size()) return false;
    const auto& ws = settings.workspaces[workspace];
    refresh_transcript_path(c, local_data);

    std::optional<std::string> session_id = active_session_id(c);
    if (session_id && session_id->size() > kMaxSavedSessionIdBytes) {
        refuse_once(c, "session id");
        // From here an id that is too long counts as no id: no history record is made, and an
        // existing profile keeps the thread id it has.
        session_id.reset();
    }
    std::string model = current_model_name(c);
    if (model.size() > kMaxSavedModelBytes) {
        refuse_once(c, "model name");
        model.clear();
    }
    // An effort over its limit is saved as empty, without a notice.
    std::string effort = c.reasoning_effort.size() > kMaxSavedEffortBytes ? std::string() : c.reasoning_effort;

    bool changed = false;
    // The label is a view into the display name, cut on a character boundary at 200 bytes, and is
    // copied only if a record is built.
    const std::string_view label = std::string_view(c.display_name).substr(0, text::utf8_floor(c.display_name, 200));
    // The check takes the same limited values the record would hold. Comparing the raw ones would
    // find a difference every frame for a name longer than the label.
    if (session_id && !session_recorded(settings, c.provider_kind, c.account_id, *session_id, label, ws.id, model,
                                        effort, c.rollout_path)) {
        store::ProviderSessionRecord record;
        record.provider = c.provider_kind;
        record.account_id = c.account_id;
        record.session_id = *session_id;
        record.label = label;
        record.workspace_id = ws.id;
        record.model = model;
        record.reasoning_effort = effort;
        record.rollout_path = c.rollout_path;
        changed = store::record_provider_session(settings, std::move(record)) || changed;
    }

    // A temporary agent leaves its session in the history and nothing in the saved agents.
    if (!c.kept) return changed;
    auto& profiles = settings.conversations;
    // This comes after the history step, so a removed agent's last session is still recorded.
    if (c.remove_requested) {
        saved = false;
        return drop_saved_agent(settings, c.agent_id) || changed;
    }
    store::ConversationRuntime runtime;
    // Sets only the fields the conversation determines. The startup choice and the rest of the
    // account switch keep whatever `runtime` already holds.
    const auto set_runtime = [&] {
        runtime.reasoning_effort = effort;
        runtime.model = model;
        runtime.account_id = c.account_id;
        runtime.account_switch.rollout_path = c.rollout_path;
        runtime.restore = true;
    };
    const std::size_t room = c.group.second;
    // A room without an entry in the workspace's group ids is saved with group id 0.
    const store::GroupId group_id = room < ws.group_ids.size() ? ws.group_ids[room] : 0;
    auto it = std::find_if(profiles.begin(), profiles.end(),
                           [&](const store::ConversationProfile& p) { return p.agent_id == c.agent_id; });
    if (it != profiles.end()) {
        // The saved runtime keeps its own startup choice and switch, the rollout path
        // aside: it differs from this frame's only where the conversation sets it, which
        // is compared in place (every frame, for every agent).
        const store::ConversationRuntime& was = it->runtime;
        const bool runtime_differs = was.reasoning_effort != effort || was.model != model ||
                                     was.account_id != c.account_id ||
                                     was.account_switch.rollout_path != c.rollout_path || !was.restore;
        // The thread id counts as a difference only while there is a session id. An agent that has
        // not started its session yet would otherwise differ from its profile every frame.
        const bool differs = it->coordination != c.coordination || it->group != room || it->name != c.display_name ||
                             it->allow_edits != c.allow_edits || runtime_differs ||
                             (session_id && it->thread_id != *session_id);
        if (differs) {
            // The saved switch must be copied before set_runtime, which then puts the current
            // rollout path into it. The other way round, the old path would overwrite the new one.
            runtime.startup_disabled = was.startup_disabled;
            runtime.account_switch = was.account_switch;
            set_runtime();
            // Without a current session the earlier thread id is written back rather than emptied.
            std::string thread = session_id.value_or(it->thread_id);
            it->runtime = runtime;
            it->thread_id = thread;
            it->name = c.display_name;
            it->allow_edits = c.allow_edits;
            it->coordination = c.coordination;
            it->group = room;
            it->group_id = group_id;
            it->workspace_id = ws.id;
            changed = true;
        }
        saved = true;
        return changed;
    }
    // The limit is tested only after the search, so agents already saved are still updated when
    // the list is full. A new one is not added and `saved` keeps its value, but a history change
    // is still reported.
    if (profiles.size() >= store::kMaxSavedAgents) return changed;
    set_runtime();
    store::ConversationProfile profile;
    profile.runtime = runtime;
    profile.agent_id = c.agent_id;
    profile.workspace_id = ws.id;
    profile.group_id = group_id;
    profile.provider = c.provider_kind;
    profile.name = c.display_name;
    profile.workspace = workspace;
    profile.group = room;
    profile.thread_id = session_id.value_or("");
    profile.allow_edits = c.allow_edits;
    profile.coordination = c.coordination;
    profiles.push_back(std::move(profile));
    saved = true;
    return true;
}

}  // namespace kestrane::console
