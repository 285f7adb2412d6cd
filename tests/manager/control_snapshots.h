// Inspection snapshots for the control-center and inspection-view tests: a busy
// workspace with a record of every kind the projection classifies, and a workspace at
// every bound (512 agents with long work references, 1000 tasks, 4096 deliveries, 2000
// events).
#pragma once

#include <string>

#include "json/content.h"

namespace kestrane::manager::testing {

// Builds the two snapshots as plain JSON values, fresh on each call, so a test may change its copy
// without affecting another. The busy one is written by hand, and its records refer to each other
// by id across agents, tasks, journals, deliveries and events, so an id has to be changed
// everywhere at once. The maximal one is generated by loops that spread states, assignees and
// targets with remainders of the id. Neither reads a clock or random source, which keeps the
// results repeatable. The busy snapshot feeds a golden file, so an edit to it can change the
// expected text.
inline json::Value busy_workspace_snapshot() {
  using json::Value;
  // Agents 2 to 4 have no status, so they are classified by their flags and by the tasks and
  // deliveries below. Giving agent 2 a running or queued task, or a sent delivery, would attribute
  // work to it and lose its case. Agent 9 is named by task 19 and delivery 35 but has no record
  // here.
  Value agents = Value::array({
      // Canonical and observed: working on task 10.
      {{"id", 1},
       {"display_name", "Planner"},
       {"provider", "codex"},
       {"group_id", 1},
       {"generation", 2},
       {"active", true},
       {"busy", true},
       {"session_id", "s-1"},
       {"status",
        {{"status_revision", 4},
         {"phase", "working"},
         {"quality", "canonical"},
         {"reason", "Turn in progress."},
         {"current_work", {{"kind", "task"}, {"task_id", 10}, {"label", "Plan the release"}}},
         {"queued_count", 1},
         {"dispatch_paused", false},
         {"last_seen_at_ms", 1767225600000},
         {"changed_at_ms", 1767225500000}}}},
      // Legacy and busy with nothing attributed.
      {{"id", 2}, {"display_name", "Builder"}, {"provider", "opencode"}, {"active", true}, {"busy", true}},
      // Legacy, inactive, yet still assigned a queued task.
      {{"id", 3}, {"display_name", "Reviewer"}, {"provider", "claude"}, {"active", false}},
      // Legacy, ready, with a message waiting.
      {{"id", 4}, {"display_name", "Tester"}, {"provider", "gemini"}, {"active", true}},
  });
  // Tasks 11 and 13 cover different unmet dependencies: 11 waits on running task 10, while 13
  // names cancelled task 14 and id 99, which has no record. Tasks 14 and 15 are both cancelled,
  // but only 14 says why, and it points to delivery 30. Tasks 16 and 17 both await review and
  // differ in the provenance of their result, submitted against harvested.
  Value tasks = Value::array({
      {{"id", 10}, {"title", "Plan the release"}, {"state", "running"}, {"attempt", 1}, {"revision", 3},
       {"assignee_id", 1}},
      {{"id", 11}, {"title", "Build the archive"}, {"state", "todo"}, {"revision", 1}, {"dependencies", {10}}},
      {{"id", 12}, {"title", "Write the notes"}, {"state", "queued"}, {"attempt", 1}, {"revision", 2},
       {"assignee_id", 3}},
      {{"id", 13}, {"title", "Sign the archive"}, {"state", "todo"}, {"revision", 1}, {"dependencies", {14, 99}}},
      {{"id", 14}, {"title", "Old approach"}, {"state", "cancelled"}, {"revision", 5},
       {"cancellation",
        {{"reason", "Superseded by task 10"}, {"recorded_at", 1767225000000}, {"actor", "manager"},
         {"prior_state", "running"}, {"delivery_id", 30}, {"completed_at", nullptr}}}},
      {{"id", 15}, {"title", "Legacy cancel"}, {"state", "cancelled"}, {"revision", 2}},
      {{"id", 16}, {"title", "Check the links"}, {"state", "awaiting_review"}, {"attempt", 2}, {"revision", 7},
       {"assignee_id", 4}, {"reviewer_id", 1},
       {"result", {{"provenance", {{"kind", "assignee_submitted"}}}, {"claims_verified", false}}},
       {"amendment_history", Value::array({{{"revision", 5}}})}},
      {{"id", 17}, {"title", "Harvested"}, {"state", "awaiting_review"}, {"attempt", 1}, {"revision", 3},
       {"assignee_id", 2}, {"result", {{"provenance", {{"kind", "session_harvested"}}}}}},
      {{"id", 18}, {"title", "Fix the typo"}, {"state", "changes_requested"}, {"attempt", 1}, {"revision", 4},
       {"assignee_id", 4}},
      {{"id", 19}, {"title", "Deploy"}, {"state", "uncertain"}, {"attempt", 1}, {"revision", 6}, {"assignee_id", 9}},
      {{"id", 20}, {"title", "Marked blocked"}, {"state", "blocked"}, {"revision", 1}},
      {{"id", 21}, {"title", "Done before"}, {"state", "done"}, {"attempt", 1}, {"revision", 8}},
      {{"id", 22}, {"title", "Failed before"}, {"state", "failed"}, {"attempt", 3}, {"revision", 9}},
  });
  // A journal is tied to a task and to one attempt. The first matches task 10 at attempt 1 and has
  // one step in each of four states; the second is for attempt 1 of task 16, which is already at
  // attempt 2.
  Value journals = Value::array({
      {{"task_id", 10},
       {"attempt", 1},
       {"steps", Value::array({{{"state", "done"}}, {{"state", "in_progress"}}, {{"state", "todo"}},
                               {{"state", "skipped"}}})}},
      {{"task_id", 16}, {"attempt", 1}, {"steps", Value::array({{{"state", "failed"}}})}},
  });
  // Deliveries 32 and 33 form one exchange: agent 1 writes to agent 4, and the answer goes back
  // with the same correlation id and a reply reference to 32. Delivery 31 has both a request id
  // and a turn id, whereas 34 failed without a request id and so counts as not sent.
  Value deliveries = Value::array({
      {{"id", 30}, {"kind", "assignment"}, {"state", "cancelled"}, {"target_agent_id", 1}, {"request_id", "r-30"}},
      {{"id", 31}, {"kind", "assignment"}, {"state", "accepted"}, {"target_agent_id", 1}, {"task_id", 10},
       {"request_id", "r-31"}, {"provider_turn_id", "turn-31"}},
      {{"id", 32}, {"kind", "message"}, {"state", "queued"}, {"target_agent_id", 4}, {"sender_agent_id", 1},
       {"correlation_id", "ask-1"}},
      {{"id", 33}, {"kind", "message"}, {"state", "finished"}, {"target_agent_id", 1}, {"sender_agent_id", 4},
       {"correlation_id", "ask-1"}, {"reply_to_delivery_id", 32}, {"context_included_at_ms", 1767225550000}},
      {{"id", 34}, {"kind", "message"}, {"state", "failed"}, {"target_agent_id", 2}, {"last_error", "Session closed"}},
      {{"id", 35}, {"kind", "assignment"}, {"state", "uncertain"}, {"target_agent_id", 9}, {"task_id", 19}},
  });
  // Event 40 refers to task 18 at its current revision 4, and event 41 to delivery 33, the message
  // sent by agent 4. Event 42 is acknowledged and must not ask for attention; 43 has only an id
  // and a summary, so its other fields take their defaults.
  Value events = Value::array({
      {{"id", 40}, {"summary", "Task 18 needs changes"}, {"trigger_kind", "task_state_changed"}, {"subject_id", 18},
       {"subject_revision", 4}, {"occurrence_count", 2}, {"last_triggered_at_ms", 1767225590000}},
      {{"id", 41}, {"summary", "Message from Tester"}, {"trigger_kind", "message_received"}, {"subject_id", 33},
       {"wake_blocked_reason", "The manager is paused by the user"}, {"delivery_id", 33}, {"occurrence_count", 1}},
      {{"id", 42}, {"summary", "Seen"}, {"acknowledged", true}},
      {{"id", 43}, {"summary", "A legacy event"}},
  });
  // The plans entry holds an error in place of plans, which covers a source that could not be
  // read. Specialties are keyed by agent id written as text, since JSON object keys are strings.
  return Value{{"workspace", "release"},
               {"workspace_configuration_revision", 12},
               {"agents", agents},
               {"tasks", tasks},
               {"task_step_journals", journals},
               {"deliveries", deliveries},
               {"events", events},
               {"plans", {{"error", "The plans folder could not be read"}}},
               {"collaboration",
                {{"specialties", {{"1", "planning"}, {"4", "testing"}}},
                 {"links", Value::array({{{"from", 1}, {"to", 4}}})},
                 {"rules", Value::array({"Ask the tester before release", "Keep notes short"})}}}};
}

// Every bound at once. Each agent carries a canonical status whose work reference is
// about 2 KB, every fourth agent alerts (busy, inactive, nothing attributed).
inline json::Value maximal_workspace_snapshot() {
  using json::Value;
  Value agents = Value::array();
  for (std::uint64_t id = 1; id <= 512; ++id) {
    // True for ids 4, 8 and so on up to 512, which makes 128 agents. Agent 1 is not among them, so
    // an alerting agent in first place must come from sorting, not from input order.
    const bool alerting = id % 4 == 0;
    Value agent{{"id", id},
                {"display_name", "agent-" + std::to_string(id) + std::string(200, 'n')},
                {"provider", "codex"},
                {"group_id", id % 8},
                {"generation", 1},
                {"active", !alerting},
                {"busy", true}};
    // The nonzero revision makes the status count as observed. The labels of these 384 agents
    // alone take 786,432 bytes.
    if (!alerting)
      agent["status"] = Value{{"status_revision", 2},
                              {"phase", "working"},
                              {"quality", "canonical"},
                              {"current_work", {{"kind", "task"}, {"label", std::string(2048, 'w')}}}};
    agents.push_back(std::move(agent));
  }
  Value tasks = Value::array();
  for (std::uint64_t id = 1; id <= 1000; ++id) {
    static const char* const states[] = {"todo",     "queued",   "running",          "blocked", "failed",
                                         "uncertain", "awaiting_review", "changes_requested", "cancelled", "done"};
    // Assignees run from 1 to 600, so those above 512 have no agent record. The first dependency
    // is an existing task and the second never is: task 5 depends on 6 and 2005.
    Value task{{"id", id},
               {"title", std::string(500, 't')},
               {"state", states[id % 10]},
               {"attempt", 1},
               {"revision", id},
               {"assignee_id", id % 600 + 1},
               {"dependencies", Value::array({(id % 997) + 1, id + 2000})}};
    tasks.push_back(std::move(task));
  }
  Value deliveries = Value::array();
  for (std::uint64_t id = 1; id <= 4096; ++id) {
    // Six is even, so the state also fixes the kind chosen from the parity of the id: sent,
    // finished and uncertain deliveries are messages, the other three assignments.
    static const char* const states[] = {"queued", "sent", "accepted", "finished", "failed", "uncertain"};
    // Each agent is the target of 8 deliveries, 4096 over 512. The 700 correlation ids are shared
    // by five or six deliveries each.
    deliveries.push_back(Value{{"id", id},
                               {"kind", id % 2 ? "message" : "assignment"},
                               {"state", states[id % 6]},
                               {"target_agent_id", id % 512 + 1},
                               {"correlation_id", "c-" + std::to_string(id % 700) + std::string(100, 'c')},
                               {"last_error", std::string(400, 'e')}});
  }
  // None of these events is acknowledged, so all 2000 compete for a place among the attention
  // items.
  Value events = Value::array();
  for (std::uint64_t id = 1; id <= 2000; ++id)
    events.push_back(Value{{"id", id}, {"summary", std::string(300, 's')}, {"trigger_kind", "worker_report"},
                           {"subject_id", id}});
  // Journals, plans and collaboration are left out, which the projection accepts, as it does an
  // empty object.
  return Value{{"workspace", "maximal"},
               {"agents", agents},
               {"tasks", tasks},
               {"deliveries", deliveries},
               {"events", events}};
}

}  // namespace kestrane::manager::testing
