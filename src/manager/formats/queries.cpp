/*
 * Two kinds of helper share this code. A command is visited by its variant and refused with the
 * text of the first bound it breaks, without looking at any snapshot. The snapshot helpers are
 * linear scans in list order, so where several records match, the earlier one wins. Pointers they
 * return refer into the snapshot passed in and hold only until its lists change.
 */
#include "manager/formats/queries.h"

#include <algorithm>

#include "manager/formats/checks.h"
#include "plans/plans.h"
#include "store/text.h"
#include "text/case.h"

namespace kestrane::manager {
namespace {

Outcome<void> field_text() { return std::unexpected(std::string(kCommandFieldRefusal)); }

// One overload per command type: std::visit must be able to call this for every alternative of the
// variant, so even a command with nothing to bound needs one.
struct Bounds {
  Outcome<void> operator()(const CreateTaskCommand& c) const {
    if (!filled_within(c.title, 200) || !filled_within(c.description, 65536) ||
        !filled_within(c.acceptance_criteria, 65536)) {
      return field_text();
    }
    if (c.dependencies.size() > 128) return refuse("Task contains more than 128 dependencies");
    return {};
  }
  Outcome<void> operator()(const AssignTaskCommand&) const { return {}; }
  Outcome<void> operator()(const LaunchWorkerCommand& c) const {
    return filled_within(c.display_name, 100) ? Outcome<void>{} : field_text();
  }
  Outcome<void> operator()(const SendMessageCommand& c) const {
    if (!filled_within(c.text, 16384) || !filled_within(c.causal_chain_id, 128)) return field_text();
    // The limit itself passes: a hop count of 8 is accepted, 9 is refused.
    if (c.hop_count > 8) return refuse("Peer message exceeded the maximum hop count of 8");
    return {};
  }
  Outcome<void> operator()(const SubmitResultCommand& c) const {
    if (!filled_within(c.summary, 65536)) return field_text();
    // Only upper sizes are checked here, so an empty label or reference passes, unlike the
    // summary, which must not be blank.
    const bool bad = c.evidence.size() > 128 ||
                     std::any_of(c.evidence.begin(), c.evidence.end(), [](const EvidenceReference& e) {
                       return e.label.size() > 256 || e.reference.size() > 4096;
                     });
    if (bad) return refuse("Result evidence exceeds bounded limits");
    return {};
  }
  Outcome<void> operator()(const ReviewResultCommand& c) const {
    return filled_within(c.rationale, 16384) ? Outcome<void>{} : field_text();
  }
  Outcome<void> operator()(const RequestHelpCommand& c) const {
    return filled_within(c.reason, 16384) ? Outcome<void>{} : field_text();
  }
  Outcome<void> operator()(const CancelTaskCommand& c) const {
    return filled_within(c.reason, 16384) ? Outcome<void>{} : field_text();
  }
  Outcome<void> operator()(const AmendTaskCommand& c) const {
    if (!filled_within(c.reason, 2000)) return field_text();
    // An absent field means no change, but a present one must be filled: a blank description is
    // refused, not taken as absent.
    if (c.description && !filled_within(*c.description, 65536)) return field_text();
    if (!c.description && !c.acceptance_criteria) {
      return refuse("Task amendment must request at least one field change");
    }
    if (c.acceptance_criteria && !filled_within(*c.acceptance_criteria, 65536)) return field_text();
    return {};
  }
  Outcome<void> operator()(const TaskLifecycleCommand& c) const {
    return filled_within(c.reason, 2000) ? Outcome<void>{} : field_text();
  }
  Outcome<void> operator()(const PlanLinkCommand& c) const {
    if (auto name = plans::validate_plan_name(c.name); !name) return std::unexpected(name.error());
    // The content revision is checked by length alone, exactly 16 bytes; a metadata revision of 0
    // counts as not given.
    if (c.expected_content_revision.size() != 16 || c.expected_metadata_revision == 0) {
      return refuse("Plan link command requires content and metadata revisions");
    }
    return {};
  }
  Outcome<void> operator()(const PlanStatusCommand& c) const {
    if (auto name = plans::validate_plan_name(c.name); !name) return std::unexpected(name.error());
    if (c.expected_content_revision.size() != 16 || c.expected_metadata_revision == 0 ||
        c.note.size() > 4000 || c.reason.size() > 2000 || c.waivers.size() > 1000) {
      return refuse("Plan status command exceeds field or revision bounds");
    }
    return {};
  }
};

bool scope_equal(const ManagerScope& a, const ManagerScope& b) { return a == b; }

}  // namespace

Outcome<void> validate_manager_command_bounds(const ManagerCommand& command) {
  return std::visit(Bounds{}, command);
}

std::optional<AgentId> responsible_manager_agent(const ManagerSnapshot& s, WorkspaceId workspace,
                                                 GroupId room) {
  // Two passes, so that a room manager wins even when a workspace manager stands before it in the
  // list.
  for (const auto& m : s.managers)
    if (scope_equal(m.scope, GroupScope{workspace, room})) return m.agent_id;
  for (const auto& m : s.managers)
    if (scope_equal(m.scope, WorkspaceScope{workspace})) return m.agent_id;
  return std::nullopt;
}

const Delivery* peek_next_dispatch(const ManagerSnapshot& s, AgentId agent) {
  const Delivery* first = nullptr;
  for (const auto& d : s.deliveries) {
    if (d.target_agent_id != agent || d.state != DeliveryState::Queued) continue;
    const bool named = std::any_of(s.pending_events.begin(), s.pending_events.end(),
                                   [&](const PendingManagerEvent& e) { return e.delivery_id == d.id; });
    if (named) continue;
    // A user instruction ends the search at once, while another kind is only remembered. Queued
    // deliveries of kinds other, user, user give the second; without user instructions the first
    // is returned, and null when none qualifies.
    if (d.kind == DeliveryKind::UserInstruction) return &d;
    if (!first) first = &d;
  }
  return first;
}

bool agent_has_native_tools(const ManagerSnapshot& s, AgentId agent) {
  for (const auto& a : s.agents) {
    if (a.id != agent) continue;
    // The first record with the id decides. A status that leaves the flag unset counts as no
    // tools, as does an agent that is not found.
    return a.provider == store::ProviderKind::Codex || a.status.native_tools.value_or(false);
  }
  return false;
}

void pause_managers_in_scope(ManagerSnapshot& s, const ManagerScope& scope) {
  for (auto& m : s.managers) {
    // A workspace scope compares workspaces only, so the room managers inside it are paused too; a
    // room scope leaves the workspace's own manager running.
    const bool matches = std::holds_alternative<WorkspaceScope>(scope)
                             ? scope_workspace(m.scope) == scope_workspace(scope)
                             : scope_equal(m.scope, scope);
    if (!matches) continue;
    m.state = ManagerRunState::Paused;
    m.wake_on_report = false;
    m.active_decision_id.reset();
  }
}

const AgentRecord* find_active_agent_in_room(const ManagerSnapshot& s, WorkspaceId workspace,
                                             GroupId room, std::string_view name) {
  for (const auto& a : s.agents) {
    // Inactive agents are passed over, so one that holds the same name does not hide an active
    // agent later in the list.
    if (a.active && a.workspace_id == workspace && a.group_id == room &&
        text::equals_ignore_ascii_case(a.display_name, name)) {
      return &a;
    }
  }
  return nullptr;
}

bool task_is_in_room(const ManagerSnapshot& s, TaskId task, WorkspaceId workspace, GroupId room) {
  return std::any_of(s.tasks.begin(), s.tasks.end(), [&](const ManagedTask& t) {
    return t.id == task && t.workspace_id == workspace && t.group_id == room;
  });
}

std::vector<const ManagerRecord*> managers_with_scope(const ManagerSnapshot& s, const ManagerScope& scope) {
  std::vector<const ManagerRecord*> out;
  // Exact equality, unlike pausing: asking for a workspace scope does not return the managers of
  // its rooms.
  for (const auto& m : s.managers)
    if (scope_equal(m.scope, scope)) out.push_back(&m);
  return out;
}

}  // namespace kestrane::manager
