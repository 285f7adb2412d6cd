// A manager snapshot holding every record kind, with optional values both set and absent,
// an audit queue whose storage has wrapped and peer_hops inserted out of order: the
// fixture of the golden state file and of the round-trip tests.
#pragma once

#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "sync/remote_ledger.h"

namespace kestrane::manager::testing {

// Builds a work reference for task 11, attempt 2, with each optional value filled in. Only the
// kind and the delivery id vary, so a caller that needs absent values resets them on its copy, as
// sample_snapshot does for next_work.
inline AgentWorkRef sample_work(AgentWorkKind kind, std::uint64_t delivery) {
  AgentWorkRef w;
  w.kind = kind;
  w.task_id = 11;
  w.attempt = 2;
  w.delivery_id = delivery;
  // The embedded quotes make a text writer escape this value and a reader restore it.
  w.provider_turn_id = "turn-\"7\"";
  w.label = "task 11, attempt 2";
  w.started_at_ms = 1767225600000;
  return w;
}

// Builds a policy with the objective and the schedule both set. The ids agree with
// sample_snapshot: objective 11 is its main task, and templates 31 and 32 are the two it defines.
// Both managers start from this policy, so a change here shows up in two records.
inline ManagerPolicy sample_policy() {
  ManagerPolicy p;
  // Holds a real newline and a real tab, so both control characters must survive a round trip.
  p.instructions = "Keep the build green.\nReport\tblockers.";
  p.mode = ManagerMode::UntilComplete;
  p.objective_task_id = 11;
  p.allowed_templates = {31, 32};
  p.max_active_workers = 4;
  p.max_turns_per_run = 20;
  p.max_turns_per_minute = 5;
  p.retry_attempts = 2;
  p.daily_turn_allowance = 500;
  p.schedule_minutes = 30;
  p.require_review = true;
  return p;
}

// Assembles the snapshot section by section, with ids that refer across sections: delivery 21 is
// the builder's current work, the assignment for task 11 and the delivery of event 30. When
// changing an id, search for its other uses. Changing a value also changes what the golden file
// has to contain.
inline ManagerSnapshot sample_snapshot() {
  ManagerSnapshot s = fresh_manager_snapshot();
  // Higher than the record ids used below, the largest of which is 99, so the counter does not
  // collide with them.
  s.next_id = 900;
  s.next_audit_sequence = 7;
  s.capacity_defaults_applied = false;

  HandoffReceipt waiting;
  waiting.task_id = 11;
  waiting.revision = 3;
  store::LinkRule rule;
  rule.link = store::Link{4, 5, "review", store::LinkKind::Handoff, store::Specialty::Builder,
                          store::Specialty::Reviewer};
  rule.text = "Send a submitted result to an independent reviewer.";
  rule.trigger = store::RuleTrigger::WorkReady;
  rule.max_attempts = 3;
  waiting.rule = rule;
  waiting.state = HandoffState::Waiting;
  waiting.detail = "Waiting for destination and scoped manager availability";
  // Copied after waiting is complete, so the task id and the detail text carry over. The copy then
  // drops the rule and gains a successor, which gives one receipt with a rule and one without.
  HandoffReceipt delivered = waiting;
  delivered.revision = 4;
  delivered.rule.reset();
  delivered.state = HandoffState::Delivered;
  delivered.successor = 12;
  s.handoffs.initialized = true;
  // Key 12 is inserted before key 11, so the insertion order differs from the numeric order.
  s.handoffs.cursors[12] = {1, ManagedTaskState::Todo, 0};
  s.handoffs.cursors[11] = {4, ManagedTaskState::AwaitingReview, 2};
  s.handoffs.receipts = {waiting, delivered};

  Receipt receipt;
  receipt.principal = "principal-1";
  receipt.device = "device-1";
  receipt.workspace = 1;
  receipt.remote_workspace = "remote-1";
  receipt.id = "1767225660000-0123456789abcdef0123456789abcdef";
  // The command reuses receipt.id, so the id must be assigned first or the command would carry an
  // empty one.
  receipt.command = RemoteCommand{2, receipt.id, "remote-1", "incarnation-1", actions::ArchiveCompleted{}};
  // Computed from the finished command instead of being written as a literal, so it follows edits
  // to the command. It has to stay after the line that sets the command.
  receipt.digest = sync::command_digest(receipt.command).value();
  receipt.outcome = CommandState::Completed;
  receipt.detail = "Host archived completed tasks and deliveries";
  s.remote_commands.push_back(receipt);
  // The second name ends in a character outside ASCII, which takes two bytes in UTF-8, so byte
  // length and character count differ.
  s.groups = {{5, 1, "Backend"}, {6, 1, "Docs \u00e9"}};

  ManagerRecord workspace_manager;
  workspace_manager.agent_id = 4;
  workspace_manager.scope = WorkspaceScope{1};
  workspace_manager.role_revision = 2;
  workspace_manager.state = ManagerRunState::Running;
  workspace_manager.wake_on_report = true;
  workspace_manager.policy = sample_policy();
  workspace_manager.turns_this_run = 3;
  // This is the fixture's base time in whole minutes since the Unix epoch: 1767225600 s / 60 =
  // 29453760.
  workspace_manager.minute_bucket = 29453760;
  workspace_manager.turns_this_minute = 1;
  // A negative day makes a reader or writer that treats this field as unsigned fail the round
  // trip.
  workspace_manager.utc_day = -3;
  workspace_manager.turns_today = 9;
  // The same decision id appears with manager 4 in the outcomes entry below.
  workspace_manager.active_decision_id = "decision-1";
  workspace_manager.no_progress_count = 1;
  workspace_manager.run_task_ids = {11, 12};
  ManagerRecord room_manager;
  room_manager.agent_id = 6;
  room_manager.scope = GroupScope{1, 5};
  room_manager.role_revision = 1;
  room_manager.state = ManagerRunState::NeedsAttention;
  room_manager.policy = sample_policy();
  // Clears the optional values and the template list, so the second manager covers the absent and
  // empty forms of what the first has set. The numeric limits stay as sample_policy gave them.
  room_manager.policy.objective_task_id.reset();
  room_manager.policy.schedule_minutes.reset();
  room_manager.policy.allowed_templates.clear();
  room_manager.policy.mode = ManagerMode::AlwaysAvailable;
  room_manager.repair_used = true;
  s.managers = {workspace_manager, room_manager};

  AgentRecord builder;
  builder.id = 5;
  builder.workspace_id = 1;
  builder.group_id = 5;
  builder.display_name = "Builder";
  builder.provider = store::ProviderKind::OpenCode;
  builder.generation = 3;
  builder.active = true;
  builder.busy = true;
  builder.session_id = "ses_1";
  builder.status.phase = AgentPhase::Busy;
  builder.status.quality = StatusQuality::Canonical;
  builder.status.current_work = sample_work(AgentWorkKind::TaskAttempt, 21);
  // Must be assigned before the lines below reach through it with the arrow operator to fill in
  // its progress.
  builder.status.interrupted_work = sample_work(AgentWorkKind::Message, 20);
  builder.status.interrupted_work->progress.knowledge = ProgressKnowledge::WorkerReported;
  builder.status.interrupted_work->progress.last_reported_step = "Write the reader";
  builder.status.interrupted_work->progress.reported_at_ms = 1767225601000;
  // Agrees with the deliveries below: of those aimed at agent 5, only 22 is still queued, and it
  // is also the next work.
  builder.status.queued_count = 1;
  builder.status.next_work = sample_work(AgentWorkKind::UserTurn, 22);
  // Strips the values sample_work filled in, leaving work tied to no task, attempt or turn and not
  // yet started. The label is kept, so it still reads "task 11, attempt 2".
  builder.status.next_work->task_id.reset();
  builder.status.next_work->attempt.reset();
  builder.status.next_work->provider_turn_id.reset();
  builder.status.next_work->started_at_ms.reset();
  builder.status.dispatch_paused = true;
  builder.status.last_seen_at_ms = 1767225602000;
  builder.status.changed_at_ms = 1767225601500;
  // The largest unsigned 64-bit value, 2^64 - 1. It does not fit a signed 64-bit integer, and a
  // double would round it to 2^64, so it must be read and written as an unsigned integer.
  builder.status.status_revision = 18446744073709551615ull;
  builder.status.reason.reset();
  builder.status.native_tools = false;
  // Sets only a few fields and leaves the session and the whole status at their defaults, in
  // contrast to the fully populated builder.
  AgentRecord legacy;
  legacy.id = 4;
  legacy.workspace_id = 1;
  legacy.group_id = 5;
  legacy.display_name = "Lead";
  legacy.provider = store::ProviderKind::Codex;
  legacy.active = true;
  s.agents = {builder, legacy};

  s.templates = {{31, 1, 5, "Rust worker", store::ProviderKind::Kiro, "claude-sonnet", true},
                 {32, 1, 6, "Writer", store::ProviderKind::Cursor, "", false}};

  ManagedTask task;
  task.id = 11;
  task.workspace_id = 1;
  task.group_id = 5;
  task.title = "Build the reader";
  // The text is empty while description_ref is set, so an empty description has to be kept apart
  // from a missing reference.
  task.description = "";
  task.acceptance_criteria = "Tests pass; golden files match.";
  task.description_ref = plans::PlanFieldReference{"reader-spec", "0123456789abcdef", 2, 180,
                                                    "Read the manager state document"};
  // The same hex digits as in description_ref, but in upper case. Normalising the case on load or
  // save would change the value.
  task.plan_links = {{"reader-spec", plans::PlanLinkRole::ImplementationSpec,
                      plans::PlanLinkRequirement::Required, "0123456789ABCDEF", 2, 1767225600}};
  task.state = ManagedTaskState::AwaitingReview;
  task.assignee_id = 5;
  task.reviewer_id = 6;
  task.dependencies = {12};
  task.attempt = 2;
  task.revision = 4;
  task.result = TaskResult{"Reader done",
                           {{"unit tests", "ctest -L unit", false}, {"golden", "tests/x", true}},
                           false,
                           AssigneeSubmitted{5, 2}};
  task.last_review = ReviewRecord{6, false, "Handle the array form.", 3};
  // The times here are in seconds, unlike the _ms fields elsewhere. The last two values are
  // optional: this record has the first and lacks the second, and the prior cancellation has them
  // the other way round.
  task.cancellation = CancellationRecord{"User", "Scope changed", 1767225600,
                                         ManagedTaskState::Running, 21, std::nullopt};
  task.prior_cancellations = {
      {"Agent(AgentId(4))", "Duplicate", 1767225500, ManagedTaskState::Queued, std::nullopt,
       1767225501}};
  task.amendment_history = {{"User", "Clarify", 1767225400, 1, 2, true, false,
                             "cbf29ce484222325", "af63bd4c8601b7df", "0123456789abcdef",
                             "0123456789abcdef"}};
  ManagedTask dependency;
  dependency.id = 12;
  dependency.workspace_id = 1;
  dependency.group_id = 6;
  dependency.title = "Write the notes";
  dependency.description = "Notes for the reader.";
  dependency.acceptance_criteria = "Reviewed.";
  dependency.state = ManagedTaskState::Done;
  dependency.parent_task_id = 11;
  dependency.attempt = 1;
  dependency.revision = 2;
  dependency.result = TaskResult{"", {}, false, SessionHarvested{5, 1, 19}};
  // Copies the finished dependency, then changes the id, parent, state and result. With it, the
  // three tasks cover three result origins: submitted by the assignee, harvested from a session,
  // and unknown.
  ManagedTask legacy_result = dependency;
  legacy_result.id = 13;
  legacy_result.parent_task_id.reset();
  legacy_result.state = ManagedTaskState::Cancelling;
  legacy_result.result = TaskResult{"old", {}, false, LegacyUnknown{}};
  s.tasks = {task, dependency, legacy_result};

  TaskStepJournal journal;
  journal.task_id = 11;
  journal.attempt = 2;
  journal.reported_by = 5;
  // One behind the task's own revision of 4, so the two numbers must be stored separately.
  journal.declared_task_revision = 3;
  journal.steps = {{"Write the reader", TaskStepState::Done, 1767225601000},
                   {"Test it", TaskStepState::InProgress, std::nullopt}};
  s.task_step_journals = {journal};

  Delivery assignment;
  assignment.id = 21;
  assignment.workspace_id = 1;
  assignment.target_agent_id = 5;
  assignment.process_generation = 3;
  assignment.session_id = "ses_1";
  assignment.request_id = "req-9";
  assignment.provider_turn_id = "turn-7";
  assignment.task_id = 11;
  assignment.task_attempt = 2;
  assignment.kind = DeliveryKind::Assignment;
  assignment.state = DeliveryState::Accepted;
  assignment.payload = "Build the reader.\u001f";
  assignment.context_included_at_ms = 1767225600100;
  Delivery message;
  message.id = 22;
  message.workspace_id = 1;
  message.target_agent_id = 5;
  message.kind = DeliveryKind::Message;
  message.state = DeliveryState::Queued;
  message.payload = "Please look at /src/manager.";
  message.last_error = "Not sent; retrying in 1s: Target became busy before dispatch; "
                       "request was not sent";
  message.sender_agent_id = 4;
  message.correlation_id = "chain-1";
  message.correlation_hop = 1;
  message.unsent_retries = 1;
  message.retry_after = 1767225601;
  // Copied once message is complete, so it keeps the payload, the error, the retry fields and the
  // correlation id. Sender and target are then swapped, and the hop goes from 1 to 2, the count
  // that peer_hops holds for chain-1.
  Delivery reply = message;
  reply.id = 23;
  reply.target_agent_id = 4;
  reply.sender_agent_id = 5;
  reply.reply_to_delivery_id = 22;
  reply.correlation_hop = 2;
  reply.state = DeliveryState::Finished;
  reply.retry_of = 19;
  s.deliveries = {assignment, message, reply};

  // The arguments are JSON text held as a string, so writing them inside another JSON document
  // must escape their quotes and not embed them as an object.
  s.outcomes.push_back({4, "decision-1", "c1",
                        R"({"op":"assign_task","task_id":11,"expected_task_revision":2,"agent_id":5})",
                        true, "Assigned task 11"});
  PendingManagerEvent event;
  event.id = 30;
  event.manager_id = 4;
  event.summary = "Task 11 changed to AwaitingReview";
  event.trigger_kind = ManagerTriggerKind::TaskStateChanged;
  event.subject_id = 11;
  event.subject_revision = 4;
  event.occurrence_count = 2;
  event.first_triggered_at_ms = 1767225600000;
  event.last_triggered_at_ms = 1767225602000;
  event.wake_blocked_reason = "Manager wake blocked by its configured turn budget; trigger retained";
  event.delivery_id = 21;
  event.control_delivery_id = 24;
  // Leaves the trigger, subject, counts and delivery links at their defaults, so the pair covers a
  // full event and a minimal one.
  PendingManagerEvent bare;
  bare.id = 31;
  bare.manager_id = 6;
  bare.summary = "Needs attention: budget";
  bare.acknowledged = true;
  s.pending_events = {event, bare};

  // A queue whose storage has wrapped: the oldest entries were dropped from the front.
  for (int i = 0; i < 5; ++i) append_audit_record(s, "User", "set_manager", "r" + std::to_string(i));
  // The loop appended r0 to r4. Dropping two from the front leaves r2, r3 and r4, and the append
  // below makes four entries. The drops must come between the appends, or the new entry would not
  // land behind a shifted front.
  s.audit.pop_front();
  s.audit.pop_front();
  append_audit_record(s, "Agent(AgentId(4))", "assign_task", "task=11 attempt=2");

  s.quarantined = {{"task", 99, "missing"}};

  LaunchIntent launch;
  launch.initial_prompt = "Start with the tests.";
  launch.id = 40;
  launch.effect = LaunchWorkerEffect{31, 5, "Worker 2", 11};
  launch.state = DeliveryState::Dispatching;
  launch.agent_id = 7;
  launch.room_manager = true;
  launch.requested_by = 4;
  launch.expected_manager_revision = 1;
  launch.reasoning_effort = "high";
  // The three launches each carry a different effect type, and this one also has an absent
  // optional inside its effect.
  LaunchIntent failed;
  failed.id = 41;
  failed.effect = NeedsAttentionEffect{std::nullopt, "No capacity"};
  failed.state = DeliveryState::Failed;
  failed.error = "Launch failed";
  LaunchIntent dispatch;
  dispatch.id = 42;
  dispatch.effect = DispatchEffect{22};
  dispatch.state = DeliveryState::Finished;
  dispatch.assignment_complete = true;
  s.launches = {launch, failed, dispatch};

  // Inserted out of order; written in ascending byte order.
  s.peer_hops[peer_hop_key(1, "chain-b")] = 3;
  // Upper case C is 0x43 and lower case c is 0x63, so this key comes first, then chain-1, then
  // chain-b. In written order the values therefore read 1, 2, 3; a case-insensitive sort would put
  // chain-1 first.
  s.peer_hops[peer_hop_key(1, "Chain-a")] = 1;
  s.peer_hops[peer_hop_key(1, "chain-1")] = 2;

  s.receipt_namespaces = {{"ns-0000000000000384", 5, false, "7b6f0bcb1a0e3c4d"},
                          {"ns-0000000000000385", 4, true, ""}};
  // The 20 is the byte length of the unescaped result text {"status":"applied"}. Keep the two in
  // step when editing either.
  s.receipts.push_back({"ns-0000000000000384", "call-1", 5, "1111111111111111",
                        ReceiptClass::Applied, "{\"status\":\"applied\"}", 20,
                        "2222222222222222"});
  // Has no result text but still records 70000, the figure repeated for call-2 in the payload
  // diagnostics below. An absent result must not be read back as an empty string.
  s.receipts.push_back({"ns-0000000000000384", "call-2", 5, "3333333333333333",
                        ReceiptClass::Uncertain, std::nullopt, 70000, "4444444444444444"});
  // Belongs to the second namespace and to agent 4, matching that namespace's entry above, while
  // both receipts belong to the first namespace and agent 5.
  s.receipt_tombstones.push_back({"ns-0000000000000385", "call-0", 4, "5555555555555555",
                                  ReceiptClass::Failed, "6666666666666666"});
  s.payload_diagnostics.push_back({"manager_control_payload", 65536, 70000, "tasks", 60000,
                                   "call-2", "7777777777777777"});
  return s;
}

}  // namespace kestrane::manager::testing
