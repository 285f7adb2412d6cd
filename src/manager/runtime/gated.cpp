/*
 * Changes the manager's state for tool calls, views and the frame loop. The gated paths hand
 * save_gated_mutation a callback that edits the snapshot it is given, and a refusal from any step
 * is returned out of that callback. Tool calls add a receipt, and some an outcome under a
 * manager's decision, inside the same callback as their effect. Replacing the snapshot and the two
 * reconciliations work on rt.snapshot directly instead and report through note_live_change.
 * rt.revision links the parts: the agent reconciliation skips its work only while that number
 * stands still.
 */
#include "manager/runtime/gated.h"

#include <algorithm>
#include <limits>

#include "manager/engine/events.h"
#include "manager/engine/receipts.h"
#include "manager/engine/reports.h"
#include "manager/engine/roles.h"
#include "manager/formats/checks.h"
#include "manager/formats/status.h"
#include "manager/runtime/response.h"
#include "plans/plans.h"
#include "plans/plans_index.h"

namespace kestrane::manager {

// --- tool calls --------------------------------------------------------------------

Outcome<void> append_tool_receipt(ManagerSnapshot& s, const ToolCallIdentity& call, ReceiptClass class_,
                                  std::string_view body) {
  // Two digests go into a receipt: canonical_digest covers the call's payload, so equal payloads
  // give equal values, while digest covers the answer body. total_bytes counts the body's bytes,
  // not its characters.
  ToolReceipt r;
  r.namespace_ = call.namespace_;
  r.call_id = call.call_id;
  r.actor_id = call.actor;
  r.canonical_digest = fnv_digest_hex(call.canonical_payload);
  r.class_ = class_;
  r.body = std::string(body);
  r.total_bytes = body.size();
  r.digest = fnv_digest_hex(body);
  // A full namespace becomes a refusal here. Callers return it out of their gate callback, so that
  // a call's effect is not reported as done without its receipt.
  if (!record_tool_receipt(s, std::move(r))) return refuse("Receipt namespace capacity reached");
  return {};
}

// Success is fixed to true, so this is for calls that took effect; the callers here store the
// receipt first. The newest outcome goes to the back and the oldest leave from the front: with the
// list at kMaxOutcomes, one push makes it one too long and the loop drops one. A list that was
// already longer is cut to the bound as well.
void push_tool_outcome(ManagerSnapshot& s, const ToolCallIdentity& call, std::string_view decision_id,
                       std::string_view body) {
  CommandOutcome o;
  o.manager_id = call.actor;
  o.decision_id = std::string(decision_id);
  o.command_id = call.call_id;
  o.canonical_payload = call.canonical_payload;
  o.success = true;
  o.message = std::string(body);
  s.outcomes.push_back(std::move(o));
  // One bound for every push: a smaller one for some calls would drop the outcomes that
  // managers' decisions are replayed from.
  while (s.outcomes.size() > kMaxOutcomes) s.outcomes.pop_front();
}

// Runs a command, then validates the whole snapshot, so a command that succeeded by itself can
// still be refused for what it did to the rest. Nothing is put back here: after a failed
// validation s still holds the command's edits, and the caller must return the refusal from its
// gate callback rather than carry on with s.
Outcome<CommandSuccess> apply_in_gate(ManagerSnapshot& s, ManagerActor actor, const ManagerCommand& command,
                                      std::uint64_t now_ms) {
  auto result = execute_manager_command(s, actor, command, now_ms);
  if (!result) return result;
  if (auto valid = validate_manager_snapshot(s); !valid) return std::unexpected(valid.error());
  return result;
}

namespace {

// Receipt and optional outcome in one gated change. The receipt goes first because it can be
// refused, which leaves before the outcome is pushed. Without a decision_id the call leaves a
// receipt only.
Outcome<void> record_call(ManagerRuntime& rt, const ToolCallIdentity& call, ReceiptClass class_, std::string_view body,
                          std::optional<std::string_view> decision_id) {
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
    if (auto stored = append_tool_receipt(s, call, class_, body); !stored) return stored;
    if (decision_id) push_tool_outcome(s, call, *decision_id, body);
    return {};
  });
}

}  // namespace

// Up to five steps share one gated change: observing the plan, linking it to the task, applying
// the report, storing the receipt and pushing the outcome. The report is taken by value because
// the link step rewrites the task revision it expects.
Outcome<json::Value> worker_report_gated(ManagerRuntime& rt, const ToolCallIdentity& call, std::string_view decision_id,
                                         WorkerReport report, const std::optional<PlanObservation>& plan,
                                         const ApplyWorkerReport& apply_worker_report) {
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<json::Value> {
    // This points into report itself, so the revision written through it below is what
    // apply_worker_report sees.
    auto* declare = std::get_if<DeclareStepsReport>(&report);
    // The link is made only when the report declares steps, names an implementation plan and an
    // observation of that plan came along. Otherwise the report is applied as it arrived.
    if (declare && declare->implementation_plan && plan) {
      auto revision = current_report_revision(s, call.actor, declare->task_id, declare->attempt,
                                              declare->expected_task_revision);
      if (!revision) return refuse(revision.error());
      // The observation must come before the lookup: the link names the metadata revision as it
      // stands after this content was recorded, and a plan not yet in the index would have none to
      // name.
      auto observed = plans::observe_plan_metadata(s.plan_index, plan->workspace_id, plan->name, plan->title,
                                                   plan->content_revision);
      if (!observed) return refuse(observed.error());
      const plans::PlanMetadata* metadata = plans::find_plan_metadata(s.plan_index, plan->workspace_id, plan->name);
      if (!metadata) return refuse("Implementation plan metadata disappeared");
      PlanLinkCommand link;
      link.action = PlanLinkAction::Add;
      link.task_id = declare->task_id;
      link.expected_task_revision = *revision;
      link.name = plan->name;
      link.role = plans::PlanLinkRole::ImplementationSpec;
      link.requirement = plans::PlanLinkRequirement::Required;
      link.expected_content_revision = plan->content_revision;
      link.expected_metadata_revision = metadata->metadata_revision;
      link.recorded_at = wall_now_seconds();
      auto linked = apply_in_gate(s, call.actor, link, wall_now_ms());
      if (!linked) return refuse(linked.error());
      // The task is looked up again after the link because the link may have moved its revision.
      // If it went from 7 to 8, a report still expecting 7 would name a revision the task has
      // already left.
      const ManagedTask* task = find_task(s, declare->task_id);
      if (!task) return refuse("Task disappeared after implementation plan link");
      declare->expected_task_revision = task->revision;
    }
    auto answer = apply_worker_report(s, call.actor, report);
    if (!answer) return answer;
    // Serialized once, so that the receipt and the outcome hold the same text.
    const std::string body = answer->dump();
    if (auto stored = append_tool_receipt(s, call, ReceiptClass::Applied, body); !stored)
      return refuse(stored.error());
    push_tool_outcome(s, call, decision_id, body);
    return answer;
  });
}

// Only records the call: the body is the answer text, kept as an applied receipt and as an outcome
// under the decision. agent_control_gated does the same.
Outcome<void> collaboration_request_gated(ManagerRuntime& rt, const ToolCallIdentity& call,
                                          std::string_view decision_id, std::string_view body) {
  return record_call(rt, call, ReceiptClass::Applied, body, decision_id);
}

Outcome<void> agent_control_gated(ManagerRuntime& rt, const ToolCallIdentity& call, std::string_view decision_id,
                                  std::string_view body) {
  return record_call(rt, call, ReceiptClass::Applied, body, decision_id);
}

// Sets the agent's room and stores the receipt together. Unlike the calls made under a decision,
// it pushes no outcome.
Outcome<void> move_agent_gated(ManagerRuntime& rt, AgentId agent, GroupId room, const ToolCallIdentity& call,
                               std::string_view body) {
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
    AgentRecord* record = find_agent(s, agent);
    if (!record) return refuse("Agent disappeared after move");
    record->group_id = room;
    return append_tool_receipt(s, call, ReceiptClass::Applied, body);
  });
}

// Receipt only, for a call that has no decision to record an outcome under.
Outcome<void> store_tool_receipt_gated(ManagerRuntime& rt, const ToolCallIdentity& call, std::string_view body) {
  return record_call(rt, call, ReceiptClass::Applied, body, std::nullopt);
}

// Adds no receipt, outcome or validation of its own around the call; one that needs them has to do
// them on the snapshot it is given.
Outcome<json::Value> run_manager_tool_gated(ManagerRuntime& rt,
                                            const std::function<Outcome<json::Value>(ManagerSnapshot&)>& call) {
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) { return call(s); });
}

// The caller picks the receipt class here, where the other recording wrappers fix it to Applied.
Outcome<void> bridge_outcome_gated(ManagerRuntime& rt, const ToolCallIdentity& call, ReceiptClass class_,
                                   std::string_view body) {
  return record_call(rt, call, class_, body, std::nullopt);
}

// --- views and the dispatch cycle ----------------------------------------------------

Outcome<std::string> send_user_instruction_gated(ManagerRuntime& rt, AgentId target, std::string_view text) {
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) { return route_user_instruction(s, target, text, wall_now_ms()); });
}

// The same route as send_user_instruction_gated, for callers that need only the refusal and not
// the returned text.
Outcome<void> send_panel_message_gated(ManagerRuntime& rt, AgentId target, std::string_view text) {
  auto routed = send_user_instruction_gated(rt, target, text);
  if (!routed) return refuse(routed.error());
  return {};
}

Outcome<void> workspace_manager_action_gated(ManagerRuntime& rt, WorkspaceId workspace, const actions::Action& action,
                                             std::uint64_t now_seconds) {
  auto applied = save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
    auto outcome = apply_workspace_manager_action(s, workspace, action, now_seconds);
    if (!outcome) return refuse(outcome.error());
    return {};
  });
  // Three cases for the gate message: success clears it, a limit refusal replaces it, and any
  // other refusal leaves the earlier message standing and reaches the caller only as the return
  // value.
  if (applied) {
    rt.gate_message.clear();
  } else if (is_gate_limit_refusal(applied.error())) {
    rt.gate_message = applied.error();
  }
  return applied;
}

// All failures of the batch go in one change: a refused event for one requester ends the loop and
// refuses the whole batch.
Outcome<void> record_launch_setup_failure_gated(ManagerRuntime& rt, std::span<const LaunchSetupFailure> failures) {
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
    for (const auto& f : failures) {
      for (auto& l : s.launches) {
        if (l.id != f.launch_id) continue;
        // Set together with the error, so this flag alone does not tell that the prompt was sent;
        // the error has to be read too.
        l.assignment_complete = true;
        l.error = "Provider setup failed; initial prompt not sent: " + f.detail;
      }
      // Outside the search for the launch: the requester is told even when no launch record has
      // this id any more.
      if (f.requested_by) {
        auto told = queue_manager_event_now(s, *f.requested_by,
                                            "Launch " + std::to_string(f.launch_id) +
                                                ": provider setup failed; initial prompt not sent: " + f.detail);
        if (!told) return refuse(told.error());
      }
    }
    return {};
  });
}

// Compares for a different second, not a later one, so a clock set back still counts as due. Calls
// within one second after a check get false.
bool automatic_handoff_check_due(const ManagerRuntime& rt, std::uint64_t now_seconds) {
  return accepts_changes(rt) && now_seconds != rt.last_handoff_check;
}

void automatic_handoffs_gated(ManagerRuntime& rt, std::uint64_t now_seconds, std::span<const WorkspaceGraph> workspaces) {
  if (!automatic_handoff_check_due(rt, now_seconds)) return;
  // Stored before the two tests below, so that their early returns also use up this second. At 60
  // frames a second, one frame does the check and the other 59 stop at the line above.
  rt.last_handoff_check = now_seconds;
  if (now_seconds < rt.handoff_retry_after) return;
  // Asked of the live snapshot first, so that the gate is not entered when there is nothing to
  // hand off.
  if (!automatic_handoffs_pending(rt.snapshot, workspaces)) return;
  std::vector<std::string> notices;
  auto ran = save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
    auto report = run_automatic_handoffs(s, workspaces, now_seconds * 1000);
    if (!report) return refuse(report.error());
    // Carried out of the callback because the notice is written only once the gate's result is
    // known; a failed run shows its error instead, and a successful one only its last notice.
    notices = std::move(report->notices);
    return {};
  });
  if (!ran) {
    // A run that fails fails the same way until something changes: it waits a minute
    // instead of stopping every other change of the manager.
    rt.notice = "Automatic handoff: " + ran.error();
    // With the wait of a minute, a failure at second 100 gives 160: calls up to 159 return early
    // and the one at 160 tries again.
    rt.handoff_retry_after = now_seconds + kHandoffRetrySeconds;
  } else if (!notices.empty()) {
    rt.notice = "Automatic handoff: " + notices.back();
  }
}

// --- tasks and plans ---------------------------------------------------------------

Outcome<void> archive_completed_work_gated(ManagerRuntime& rt, WorkspaceId workspace) {
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
    archive_completed_work(s, workspace);
    return {};
  });
}

Outcome<std::string> apply_manager_command_gated(ManagerRuntime& rt, ManagerActor actor, ManagerCommand command) {
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<std::string> {
    auto applied = apply_in_gate(s, actor, command, wall_now_ms());
    if (!applied) return refuse(applied.error());
    return std::move(applied->message);
  });
}

Outcome<void> link_read_plan_to_task_gated(ManagerRuntime& rt, WorkspaceId workspace, TaskId task,
                                           std::uint64_t expected_task_revision,
                                           const Outcome<std::optional<plans::PlanSummary>>& observed,
                                           plans::PlanLinkRole role, plans::PlanLinkRequirement requirement) {
  // Two ways to have no plan: the read failed, or it succeeded and found none. Both, and a plan
  // without a revision, are refused before the gate is entered.
  if (!observed || !*observed) return refuse("Choose an existing plan");
  // One clock reading serves both the link's recorded_at and, times 1000, the command's
  // milliseconds, so the two cannot fall in different seconds.
  const std::uint64_t now = wall_now_seconds();
  const plans::PlanSummary& plan = **observed;
  if (!plan.revision) return refuse("Plan revision is unavailable");
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
    // Observed first, so that the metadata revision the link expects is the one this observation
    // leaves in the index.
    auto recorded = plans::observe_plan_metadata(s.plan_index, workspace, plan.name, plan.title, *plan.revision);
    if (!recorded) return refuse(recorded.error());
    const plans::PlanMetadata* metadata = plans::find_plan_metadata(s.plan_index, workspace, plan.name);
    if (!metadata) return refuse("Plan metadata missing");
    PlanLinkCommand link;
    link.action = PlanLinkAction::Add;
    link.task_id = task;
    link.expected_task_revision = expected_task_revision;
    link.name = plan.name;
    link.role = role;
    link.requirement = requirement;
    link.expected_content_revision = *plan.revision;
    link.expected_metadata_revision = metadata->metadata_revision;
    link.recorded_at = now;
    auto applied = apply_in_gate(s, std::nullopt, link, now * 1000);
    if (!applied) return refuse(applied.error());
    return {};
  });
}

Outcome<std::string> apply_observed_plan_command_gated(ManagerRuntime& rt, WorkspaceId workspace,
                                                       const ManagerCommand& command,
                                                       const std::optional<plans::PlanDocument>& observed) {
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<std::string> {
    // Recording comes first so that the command runs against an index that knows this content. The
    // revisions the command expects are the caller's own and are not filled in here, unlike in
    // link_read_plan_to_task_gated. Without a document the index is used as it stands.
    if (observed) {
      auto recorded =
          plans::observe_plan_metadata(s.plan_index, workspace, observed->name, observed->title, observed->revision);
      if (!recorded) return refuse(recorded.error());
    }
    auto applied = apply_in_gate(s, std::nullopt, command, wall_now_ms());
    if (!applied) return refuse(applied.error());
    return std::move(applied->message);
  });
}

Outcome<void> record_plan_metadata_gated(ManagerRuntime& rt, WorkspaceId workspace, std::string_view name,
                                         std::string_view title, std::string_view content_revision) {
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
    auto observed = plans::observe_plan_metadata(s.plan_index, workspace, name, title, content_revision);
    if (!observed) return refuse(observed.error());
    return {};
  });
}

// The one index change made here is marking the plan orphaned; no task command is run.
Outcome<void> update_plan_index_gated(ManagerRuntime& rt, WorkspaceId workspace, std::string_view name) {
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
    plans::mark_plan_orphaned(s.plan_index, workspace, name);
    return {};
  });
}

// Does nothing while a commit is pending. If the snapshot is not committed, the revision still
// advances, which makes the agent reconciliation's memo stale; at the largest value it stays there
// instead of wrapping to zero.
void replace_manager_snapshot_gated(ManagerRuntime& rt, ManagerSnapshot snapshot) {
  if (rt.pending_commit) return;
  if (!commit_validated_snapshot(rt.snapshot, std::move(snapshot))) {
    rt.revision = saturating_increment(rt.revision);
    return;
  }
  note_live_change(rt);
}

// --- host administration -----------------------------------------------------------

Outcome<std::uint64_t> create_worker_template_gated(ManagerRuntime& rt, const WorkerTemplateRequest& r) {
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) {
    return create_worker_template(s, r.workspace_id, r.group_id, r.name, r.provider, r.model, r.allow_edits,
                                  std::nullopt);
  });
}

// Keeps the gate message by the same rule as workspace_manager_action_gated: cleared on success,
// set on a limit refusal, otherwise untouched.
Outcome<std::uint64_t> save_template_from_agent_gated(ManagerRuntime& rt, const WorkerTemplateRequest& r) {
  auto created = create_worker_template_gated(rt, r);
  if (created) {
    rt.gate_message.clear();
  } else if (is_gate_limit_refusal(created.error())) {
    rt.gate_message = created.error();
  }
  return created;
}

// --- reconciliations ---------------------------------------------------------------

void reconcile_manager_rooms(ManagerRuntime& rt, std::span<const GroupRecord> rooms) {
  if (!accepts_changes(rt)) return;
  // Order counts in this comparison: the same rooms listed differently are taken as a change. Both
  // ends are passed, so lists of different lengths are unequal rather than read past the end.
  if (std::equal(rooms.begin(), rooms.end(), rt.snapshot.groups.begin(), rt.snapshot.groups.end())) return;
  rt.snapshot.groups.assign(rooms.begin(), rooms.end(), rt.retired_rooms);
  for (auto& m : rt.snapshot.managers) {
    // Managers whose scope is not a room are passed over.
    const auto* room = std::get_if<GroupScope>(&m.scope);
    if (!room) continue;
    // Both ids must match. A manager scoped to room 5 of workspace 1 has lost its room when room 5
    // is now listed under workspace 2.
    const bool exists = std::any_of(rooms.begin(), rooms.end(), [&](const GroupRecord& g) {
      return g.id == room->group_id && g.workspace_id == room->workspace_id;
    });
    if (exists) continue;
    // The active decision is dropped along with the state change. Nothing in this function sets
    // the state back if the room returns later.
    m.state = ManagerRunState::NeedsAttention;
    m.active_decision_id.reset();
  }
  note_live_change(rt);
}

namespace {

// Whether the held agents are those of the observations already (compared, not rebuilt:
// this runs every frame).
bool held_agents_match(const std::set<AgentId>& held, std::span<const AgentObservation> observations) {
  std::size_t count = 0;
  for (const auto& o : observations) {
    if (!o.held) continue;
    if (!held.contains(o.observation.agent_id)) return false;
    ++count;
  }
  if (count == held.size()) return true;
  // Two held observations of one agent count once in the set.
  std::size_t distinct = 0;
  // Counts a held observation only when no earlier held one has its id. With 4 and 7 in the set
  // and held observations 4, 7, 7, the first count is 3 but the distinct one is 2, which matches.
  // The search is quadratic but builds no set, and runs only when the first count differs from the
  // set's size.
  for (std::size_t i = 0; i < observations.size(); ++i) {
    if (!observations[i].held) continue;
    const AgentId id = observations[i].observation.agent_id;
    const bool earlier = std::any_of(observations.begin(), observations.begin() + static_cast<std::ptrdiff_t>(i),
                                     [&](const AgentObservation& o) { return o.held && o.observation.agent_id == id; });
    if (!earlier) ++distinct;
  }
  return distinct == held.size();
}

// True when the last pass changed nothing and this one would see the same input: the same
// revision, known agents and observations, in the same order, with times ignored. A change noted
// elsewhere advances the revision and so ends the memo.
bool memo_holds(const ManagerRuntime& rt, std::span<const AgentObservation> observations,
                const std::set<AgentId>& known_agents) {
  const auto& memo = rt.agent_reconcile_memo;
  if (!memo.valid || memo.revision != rt.revision || memo.known != known_agents) return false;
  return std::equal(observations.begin(), observations.end(), memo.observations.begin(), memo.observations.end(),
                    same_apart_from_time);
}

}  // namespace

void reconcile_manager_agents(ManagerRuntime& rt, std::span<const AgentObservation> observations,
                              const std::set<AgentId>& known_agents) {
  // Done before the check for accepted changes, so that the held agents stay current even while
  // the snapshot may not be touched.
  if (!held_agents_match(rt.held_agents, observations)) {
    rt.held_agents.clear();
    for (const auto& o : observations)
      if (o.held) rt.held_agents.insert(o.observation.agent_id);
  }
  if (!accepts_changes(rt)) return;
  if (memo_holds(rt, observations, known_agents)) return;
  // What tells whether this pass changed anything: the revision its noted changes advance,
  // and the counts its unnoted ones (a new record, a session's receipt namespace) move.
  const std::uint64_t revision_before = rt.revision;
  const std::size_t agents_before = rt.snapshot.agents.size();
  const std::size_t namespaces_before = rt.snapshot.receipt_namespaces.size();
  const std::uint64_t next_id_before = rt.snapshot.next_id;
  const std::size_t events_before = rt.turn_events.size() + rt.lost_turn_events.size();
  bool settled = true;  // nothing refused, no live record without an observation
  std::set<AgentId> observed;
  for (const auto& o : observations) observed.insert(o.observation.agent_id);
  // A live record that is no longer observed gets an event that its work ended. This loop only
  // queues the event; the record itself stays as it is.
  for (const AgentRecord& a : rt.snapshot.agents) {
    if (!is_live_agent(a) || observed.contains(a.id)) continue;
    // Set before the check for a waiting event, so that the memo is not kept while such a record
    // is still live.
    settled = false;
    // Without this test each pass would queue another event for the same agent. The generation is
    // part of the match: an event waiting for generation 1 does not stand in for generation 2.
    const bool waiting = std::any_of(rt.turn_events.begin(), rt.turn_events.end(), [&](const TurnEvent& e) {
      return e.kind == TurnEventKind::EndedWork && e.agent_id == a.id && e.generation == a.generation;
    });
    if (waiting) continue;
    TurnEvent ended;
    ended.kind = TurnEventKind::EndedWork;
    ended.agent_id = a.id;
    ended.generation = a.generation;
    ended.session_id = a.session_id;
    ended.reason = "Agent removed from the kestrane";
    queue_turn_event(rt, std::move(ended));
  }
  // Not the same as rt.held_agents: these are the observed agents joined with the known ones, the
  // ids handed to retain_referenced_agents. An agent that is known but not observed just now is
  // therefore included.
  std::set<AgentId> held = observed;
  held.insert(known_agents.begin(), known_agents.end());
  if (auto dropped = retain_referenced_agents(rt.snapshot, held); dropped && *dropped) note_live_change(rt);
  for (const auto& o : observations) {
    // Each observation is all or nothing in the engine: a refused one leaves its record
    // as it was, and the others are still recorded.
    const AgentRecord* before = find_agent(rt.snapshot, o.observation.agent_id);
    // A copy, not the pointer: recording may change the record in place, and comparing through the
    // old pointer would then compare the record with itself.
    const std::optional<AgentRecord> previous = before ? std::optional<AgentRecord>(*before) : std::nullopt;
    auto recorded = record_structured_agent_observation(rt.snapshot, o.observation);
    if (!recorded) {
      // Each refusal overwrites the one before, so the last one of the pass is shown. Clearing
      // settled makes the next call run the pass again.
      rt.notice = recorded.error();
      settled = false;
      continue;
    }
    // A new name or room alone is no status change, but it is a change to save.
    const AgentRecord* after = find_agent(rt.snapshot, o.observation.agent_id);
    if (*recorded || !previous || !after || *after != *previous) note_live_change(rt);
  }
  // Only a pass that changed nothing is remembered. A pass that records a new agent moves the
  // revision from 12 to 13 and leaves the memo invalid; the next, with the same input, changes
  // nothing and stores 13; the one after that returns early. The largest revision is excluded
  // because a saturated counter no longer shows changes. The two event lists are summed so that a
  // queued event counts whichever list it lands in.
  auto& memo = rt.agent_reconcile_memo;
  memo.valid = settled && rt.revision == revision_before && rt.revision != std::numeric_limits<std::uint64_t>::max() &&
               rt.snapshot.agents.size() == agents_before &&
               rt.snapshot.receipt_namespaces.size() == namespaces_before && rt.snapshot.next_id == next_id_before &&
               rt.turn_events.size() + rt.lost_turn_events.size() == events_before;
  // The old contents may stay behind, since memo_holds tests valid before anything else.
  if (!memo.valid) return;
  memo.revision = rt.revision;
  memo.observations.assign(observations.begin(), observations.end());
  memo.known = known_agents;
}

}  // namespace kestrane::manager
