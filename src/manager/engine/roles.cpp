/*
 * Keeps the manager roles of a snapshot: who holds which scope, under what policy, and whether the
 * role is running. set_manager_role, update_manager_policy and update_manager_run_state are the
 * basic changes; administer combines them for a workspace manager acting on a room, and
 * administer_room_manager wraps that with a rollback. Role revisions guard against requests based
 * on an outdated view, and scope_covers is the shared test of authority. Replacing a holder erases
 * and appends in the manager list, so pointers into it must not be used afterwards.
 */
#include "manager/engine/roles.h"

#include <algorithm>
#include <limits>

#include "manager/engine/operations.h"
#include "manager/formats/checks.h"
#include "manager/formats/queries.h"
#include "manager/formats/status.h"
#include "store/text.h"
#include "text/case.h"

namespace kestrane::manager {
namespace {


bool same_scope_place(const ManagerScope& a, const ManagerScope& b) { return a == b; }

// Matches the exact scope, not coverage: a workspace's manager is not found when a room in that
// workspace is asked for.
ManagerRecord* find_scope_role(ManagerSnapshot& s, const ManagerScope& scope) {
  for (auto& m : s.managers)
    if (same_scope_place(m.scope, scope)) return &m;
  return nullptr;
}

std::vector<TaskId> live_tasks_in_scope(const ManagerSnapshot& s, const ManagerScope& scope) {
  std::vector<TaskId> out;
  for (const auto& t : s.tasks)
    if (!is_finished_task(t) && scope_covers(scope, t.workspace_id, t.group_id)) out.push_back(t.id);
  return out;
}

}  // namespace

std::string role_audit_actor(std::optional<AgentId> actor) {
  if (!actor) return "user";
  return actor_form(actor);
}

// A workspace scope ignores the group. Scope (workspace 1, group 5) covers group 5 but not group 6
// of workspace 1, while workspace scope 1 covers both.
bool scope_covers(const ManagerScope& scope, WorkspaceId workspace, GroupId group) {
  if (const auto* g = std::get_if<GroupScope>(&scope)) return g->workspace_id == workspace && g->group_id == group;
  return std::get<WorkspaceScope>(scope).workspace_id == workspace;
}

const ManagerRecord* find_manager_role(const ManagerSnapshot& s, AgentId agent) {
  for (const auto& m : s.managers)
    if (m.agent_id == agent) return &m;
  return nullptr;
}
// The pointer goes into the manager list and is lost once a role is added or erased.
ManagerRecord* find_manager_role(ManagerSnapshot& s, AgentId agent) {
  for (auto& m : s.managers)
    if (m.agent_id == agent) return &m;
  return nullptr;
}

// A task without a reviewer has nobody to tell. A reviewer holding any manager role is told
// directly; otherwise the manager responsible for the task's room is looked up.
std::optional<AgentId> manager_to_tell_about(const ManagerSnapshot& s, const ManagedTask& task) {
  if (!task.reviewer_id) return std::nullopt;
  if (find_manager_role(s, *task.reviewer_id)) return task.reviewer_id;
  return responsible_manager_agent(s, task.workspace_id, task.group_id);
}

ManagerPolicy default_manager_policy() {
  ManagerPolicy p;
  // The same 32 that apply_capacity_defaults gives to old roles, so new and upgraded managers
  // start alike; change the two together.
  p.max_active_workers = 32;
  p.max_turns_per_run = 50;
  p.max_turns_per_minute = 10;
  p.retry_attempts = 2;
  p.daily_turn_allowance = 100;
  p.require_review = true;
  p.mode = ManagerMode::OnDemand;
  return p;
}

Outcome<void> set_manager_role(ManagerSnapshot& s, const ManagerScope& scope, std::optional<AgentId> holder,
                               std::optional<AgentId> replacement, std::optional<AgentId> actor) {
  const WorkspaceId workspace = scope_workspace(scope);
  if (holder) {
    const AgentRecord* agent = nullptr;
    for (const auto& a : s.agents) {
      if (a.id == *holder && is_live_agent(a)) {
        agent = &a;
        break;
      }
    }
    if (!agent) return refuse("Manager must be an active structured agent");
    const auto* group = std::get_if<GroupScope>(&scope);
    // The group is compared only for a group scope, so a workspace role may go to an agent from
    // any of its groups.
    if (agent->workspace_id != workspace || (group && agent->group_id != group->group_id)) {
      return refuse("Manager must belong to the selected workspace and group scope");
    }
    // find_manager_role returns the first role of an agent, so a second role would be out of its
    // reach.
    for (const auto& m : s.managers) {
      if (m.agent_id == *holder && !same_scope_place(m.scope, scope)) {
        return refuse("One agent cannot hold more than one manager role");
      }
    }
  }
  ManagerRecord* current = find_scope_role(s, scope);
  // Naming the present holder again keeps its policy, state, counters and revision, and writes no
  // audit record.
  if (current && holder && current->agent_id == *holder) return {};
  if (!current && !holder) return {};

  const std::optional<AgentId> previous = current ? std::make_optional(current->agent_id) : std::optional<AgentId>();
  const std::vector<TaskId> reviews = open_reviews_of(s.tasks, previous);
  // Without a replacement, the old holder's open reviews would be left with an agent that has lost
  // the role, so the change waits until they are reassigned or cancelled.
  if (!replacement && !reviews.empty()) {
    return refuse("Changing this manager would orphan active reviews; choose a replacement reviewer or cancel those tasks");
  }
  if (replacement) {
    const bool eligible = std::any_of(s.agents.begin(), s.agents.end(), [&](const AgentRecord& a) {
      return a.id == *replacement && a.workspace_id == workspace;
    });
    if (!eligible) return refuse("Replacement reviewer is not eligible in this workspace");
    for (TaskId id : reviews) {
      for (auto& t : s.tasks) {
        if (t.id != id) continue;
        if (t.assignee_id == *replacement) return refuse("A replacement reviewer cannot review its own assignment");
        t.reviewer_id = *replacement;
        // A moved review counts as a change of the task: an edit prepared at revision 5 is refused
        // once the task is at 6.
        t.revision = saturating_increment(t.revision);
      }
    }
  }
  // Only tasks have changed since the lookup, so the pointer still holds here; after the erase it
  // does not.
  if (current) {
    const auto at = current - s.managers.data();
    s.managers.erase(s.managers.begin() + at);
  }
  if (holder) {
    ManagerRecord role;
    role.agent_id = *holder;
    role.scope = scope;
    // Drawn from the source that also numbers templates, not started at 0, the value administer
    // reads as no manager.
    role.role_revision = next_manager_id(s);
    role.state = ManagerRunState::Paused;
    role.policy = default_manager_policy();
    s.managers.push_back(std::move(role));
  }
  if (previous) {
    // The old holder's events go whether acknowledged or not; a policy change drops only the
    // unacknowledged ones.
    std::erase_if(s.pending_events, [&](const PendingManagerEvent& e) { return e.manager_id == *previous; });
  }
  append_audit_record(s, role_audit_actor(actor), "set_manager",
                      scope_form(scope) + " -> " + optional_agent_form(holder));
  return {};
}

// Replaces the policy as a whole, so a caller changing one limit must pass the others along.
// Validation comes first, and a refused policy leaves the role, its current decision and its
// events alone.
Outcome<void> update_manager_policy(ManagerSnapshot& s, AgentId manager, const ManagerPolicy& policy) {
  if (auto valid = validate_manager_policy(policy); !valid) return valid;
  ManagerRecord* role = find_manager_role(s, manager);
  if (!role) return refuse("Manager role not found");
  role->policy = policy;
  role->role_revision = saturating_increment(role->role_revision);
  role->active_decision_id.reset();
  std::erase_if(s.pending_events,
                [&](const PendingManagerEvent& e) { return e.manager_id == manager && !e.acknowledged; });
  return {};
}

// Pausing keeps the run's task list and counters. Starting builds the list anew and zeroes both
// counters, even for a role that is already running, so callers must avoid a needless start.
Outcome<void> update_manager_run_state(ManagerSnapshot& s, AgentId manager, bool start) {
  ManagerRecord* role = find_manager_role(s, manager);
  if (!role) return refuse("Manager role not found");
  if (!start) {
    role->state = ManagerRunState::Paused;
    role->wake_on_report = false;
    role->active_decision_id.reset();
    return {};
  }
  std::vector<TaskId> run = live_tasks_in_scope(s, role->scope);
  if (role->policy.mode == ManagerMode::UntilComplete) {
    const auto objective = role->policy.objective_task_id;
    if (!objective) return refuse("Choose an objective task before starting Until complete");
    if (std::find(run.begin(), run.end(), *objective) == run.end()) {
      return refuse("Objective must be a live task inside this manager's scope");
    }
    std::vector<TaskId> set{*objective};
    std::set<TaskId> members{*objective};
    // Repeats until a pass adds nothing, because a child may be stored before its parent. With
    // objective 10, task 30 (parent 20) stored before task 20 (parent 10), the first pass adds 20,
    // the second 30, and the third ends the loop. The member set prevents duplicates and stops a
    // cycle of parents from looping forever.
    for (bool added = true; added;) {
      added = false;
      for (const auto& t : s.tasks) {
        if (t.parent_task_id && members.contains(*t.parent_task_id) && !members.contains(t.id)) {
          set.push_back(t.id);
          members.insert(t.id);
          added = true;
        }
      }
    }
    run = std::move(set);
  }
  role->state = ManagerRunState::Running;
  role->wake_on_report = false;
  role->run_task_ids = std::move(run);
  role->turns_this_run = 0;
  role->no_progress_count = 0;
  return {};
}

Outcome<void> check_manager_scope(const ManagerSnapshot& s, std::optional<AgentId> actor, WorkspaceId workspace,
                                  GroupId group) {
  // No actor means the user, who is not bound to a scope.
  if (!actor) return {};
  for (const auto& m : s.managers)
    if (m.agent_id == *actor && scope_covers(m.scope, workspace, group)) return {};
  return refuse("Actor cannot operate outside its manager scope");
}

namespace {

Outcome<void> administer(ManagerSnapshot& s, AgentId actor, const RoleRequest& request) {
  const ManagerRecord* own = nullptr;
  for (const auto& m : s.managers) {
    if (m.agent_id == actor && std::holds_alternative<WorkspaceScope>(m.scope) &&
        m.state == ManagerRunState::Running) {
      own = &m;
      break;
    }
  }
  if (!own) return refuse("Only the running workspace manager can administer room managers");
  const WorkspaceId workspace = scope_workspace(own->scope);

  std::optional<GroupId> room;
  std::size_t matches = 0;
  for (const auto& g : s.groups) {
    if (g.workspace_id == workspace && text::equals_ignore_ascii_case(g.display_name, request.room)) {
      room = g.id;
      ++matches;
    }
  }
  // The loop keeps the last match, so the room is usable only when the count is 1. Rooms named
  // "Build" and "build" both match either spelling and are refused.
  if (matches != 1) return refuse("Room must resolve uniquely in this workspace; inspect first");
  const GroupScope room_scope{workspace, *room};

  const ManagerRecord* current = nullptr;
  for (const auto& m : s.managers) {
    if (m.scope == ManagerScope{room_scope}) {
      current = &m;
      break;
    }
  }
  // A room without a manager has revision 0, so a first assignment must send 0; a request based on
  // a manager since removed or replaced fails here.
  const std::uint64_t current_revision = current ? current->role_revision : 0;
  if (request.expected_revision != current_revision) {
    return refuse("Room manager changed; inspect and retry with its current revision");
  }
  if (request.agent && request.operation != RoleOperation::Assign) return refuse("agent is only supported for assign");
  if (request.policy && request.operation != RoleOperation::Configure) {
    return refuse("policy is only supported for configure");
  }
  // Stands before the switch, so even Pause waits: pausing or configuring would clear the decision
  // in the middle of its turn.
  if (current && current->active_decision_id) {
    return refuse("Wait for the room manager's current control turn before changing its role or policy");
  }
  // Copied out now because set_manager_role can erase the record that current points to.
  const std::optional<AgentId> previous = current ? std::make_optional(current->agent_id) : std::optional<AgentId>();
  const bool previous_running = current && current->state == ManagerRunState::Running;

  switch (request.operation) {
    case RoleOperation::Assign: {
      if (!request.agent) return refuse("Choose an active agent in the room");
      std::optional<AgentId> chosen;
      std::size_t found = 0;
      for (const auto& a : s.agents) {
        if (a.active && a.workspace_id == workspace && a.group_id == *room &&
            text::equals_ignore_ascii_case(a.display_name, *request.agent)) {
          chosen = a.id;
          ++found;
        }
      }
      if (found != 1) return refuse("Agent must resolve uniquely to an active agent in this room");
      if (*chosen == actor) return refuse("The workspace manager cannot also be a room manager");
      // The new manager is also the replacement reviewer, so it inherits the old one's open
      // reviews. This is refused when one of them is its own assignment.
      if (auto set = set_manager_role(s, room_scope, chosen, chosen, actor); !set) return set;
      // An agent already running this room is left alone, since a start would reset its turn
      // counts.
      if (!(previous == chosen && previous_running)) {
        if (auto started = update_manager_run_state(s, *chosen, true); !started) return started;
      }
      break;
    }
    case RoleOperation::Remove:
      // The workspace manager takes over the open reviews of the removed one.
      if (auto set = set_manager_role(s, room_scope, std::nullopt, actor, actor); !set) return set;
      break;
    case RoleOperation::Pause:
    case RoleOperation::Resume: {
      if (!current) return refuse("Room has no manager");
      const bool resume = request.operation == RoleOperation::Resume;
      // Resuming a running manager or pausing a paused one leaves the state untouched, but still
      // moves the revision below.
      if (resume && !previous_running) {
        if (auto r = update_manager_run_state(s, *previous, true); !r) return r;
      } else if (!resume && previous_running) {
        if (auto r = update_manager_run_state(s, *previous, false); !r) return r;
      }
      break;
    }
    case RoleOperation::Configure: {
      if (!current) return refuse("Room has no manager");
      if (!request.policy) return refuse("Provide the complete policy from inspect, with your changes");
      // Allowed templates and the objective must belong to this very room, although the acting
      // manager's own scope is wider.
      for (std::uint64_t id : request.policy->allowed_templates) {
        const bool inside = std::any_of(s.templates.begin(), s.templates.end(), [&](const WorkerTemplate& t) {
          return t.id == id && t.workspace_id == workspace && t.group_id == *room;
        });
        if (!inside) return refuse("Template is outside this room");
      }
      if (const auto objective = request.policy->objective_task_id;
          objective && !task_is_in_room(s, *objective, workspace, *room)) {
        return refuse("Objective is outside this room");
      }
      if (auto r = update_manager_policy(s, *previous, *request.policy); !r) return r;
      break;
    }
  }
  for (auto& m : s.managers) {
    if (m.scope == ManagerScope{room_scope}) {
      // Makes a successful request use up the revision it named. Pause leaves 7 as it was, so it
      // becomes 8 here; Configure has already made it 8 and is not raised twice. After Remove
      // there is no record to raise.
      if (m.role_revision == request.expected_revision) m.role_revision = saturating_increment(m.role_revision);
      break;
    }
  }
  return {};
}

}  // namespace

Outcome<std::string> administer_room_manager(ManagerSnapshot& s, AgentId actor, const RoleRequest& request) {
  // One request can take several steps, and a new role may already be set when its start is
  // refused. Restoring the copy undoes the steps taken, including audit records.
  ManagerSnapshot entry = s;
  if (auto done = administer(s, actor, request); !done) {
    s = std::move(entry);
    return std::unexpected(done.error());
  }
  return std::string("Room manager updated; inspect for current role, state and revision");
}

Outcome<std::uint64_t> create_worker_template(ManagerSnapshot& s, WorkspaceId workspace, GroupId group,
                                              std::string_view name, store::ProviderKind provider,
                                              std::string_view model, bool allow_edits,
                                              std::optional<AgentId> actor) {
  // Name and model are limited in bytes, to 100 and 200. The model may be empty, the name may not
  // be blank. The capacity test runs before the insertion, so the list stops at exactly
  // kMaxTemplates.
  if (workspace == 0 || group == 0 || store::is_blank(name) || name.size() > 100 || model.size() > 200 ||
      s.templates.size() >= kMaxTemplates) {
    return refuse("Invalid worker template or template capacity reached");
  }
  WorkerTemplate t;
  t.id = next_manager_id(s);
  t.workspace_id = workspace;
  t.group_id = group;
  t.name = std::string(name);
  t.provider = provider;
  t.model = std::string(model);
  t.allow_edits = allow_edits;
  s.templates.push_back(std::move(t));
  // Read back from the list because the local template has been moved from.
  const std::uint64_t id = s.templates.back().id;
  append_audit_record(s, role_audit_actor(actor), "create_template", std::to_string(id));
  return id;
}

}  // namespace kestrane::manager
