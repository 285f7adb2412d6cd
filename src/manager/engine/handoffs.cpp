/*
 * Turns task state changes into journal receipts and moves each waiting receipt to delivered,
 * cancelled or escalated. A run has two phases over the same snapshot: the first compares tasks
 * with their cursors and appends receipts, the second asks next_step about the waiting ones and
 * acts on the answer. automatic_handoffs_pending asks the same next_step without changing
 * anything, so it agrees with a run on which receipts can move. A failed dispatch makes
 * run_automatic_handoffs restore the entry snapshot and repeat the pass with that receipt
 * escalated.
 */
#include "manager/engine/handoffs.h"

#include <algorithm>
#include <optional>
#include <map>
#include <set>
#include <unordered_map>
#include <variant>

#include "manager/engine/brief.h"
#include "manager/engine/events.h"
#include "manager/engine/operations.h"
#include "manager/formats/checks.h"
#include "manager/formats/status.h"

namespace kestrane::manager {
namespace {

constexpr std::string_view kWaitingDetail = "Waiting for destination and scoped manager availability";
constexpr std::string_view kRouteChanged = "Task or route changed before dispatch";
// Also serves as a signal: run_automatic_handoffs compares a failure's text with it to tell a full
// journal, which ends the run, from a dispatch that can be escalated.
constexpr std::string_view kHistoryFull = "Automatic handoff history is full; manager intervention required";

// What phase B does with a waiting receipt, decided from the snapshot as it stands.
struct KeepWaiting {};
struct CancelReceipt {
  std::optional<std::string> detail;  // none keeps the receipt's detail
};
struct EscalateReceipt {
  std::string detail;
};
struct DispatchReceipt {
  AgentId manager = 0;
};
using ReceiptStep = std::variant<KeepWaiting, CancelReceipt, EscalateReceipt, DispatchReceipt>;

// Lookups over one state of the snapshot.
class HandoffView {
 public:
  // The maps hold positions in the snapshot's vectors, so a view is good only until tasks, agents
  // or receipts are added or removed. Code that changes the snapshot builds a new view afterwards.
  // When an id occurs twice, the first entry is kept.
  explicit HandoffView(const ManagerSnapshot& s) : s_(s) {
    for (std::size_t i = 0; i < s.tasks.size(); ++i) tasks_.emplace(s.tasks[i].id, i);
    for (std::size_t i = 0; i < s.agents.size(); ++i) agents_.emplace(s.agents[i].id, i);
    for (std::size_t i = 0; i < s.handoffs.receipts.size(); ++i) {
      if (const auto successor = s.handoffs.receipts[i].successor) successors_.try_emplace(*successor, i);
    }
  }
  const ManagedTask* task(TaskId id) const {
    const auto it = tasks_.find(id);
    return it == tasks_.end() ? nullptr : &s_.tasks[it->second];
  }
  const AgentRecord* agent(AgentId id) const {
    const auto it = agents_.find(id);
    return it == agents_.end() ? nullptr : &s_.agents[it->second];
  }
  // The first receipt whose successor is the task.
  const HandoffReceipt* predecessor(TaskId id) const {
    const auto it = successors_.find(id);
    return it == successors_.end() ? nullptr : &s_.handoffs.receipts[it->second];
  }
  // How many next-stage handoffs the task descends from, counted up to the limit.
  std::size_t chain_depth(TaskId id) const {
    // If task 3 is the successor of task 2's receipt and task 2 that of task 1's, task 3 has depth
    // 2. The limit also ends the walk if receipts ever form a ring.
    std::size_t depth = 0;
    for (TaskId at = id; depth < kHandoffChainLimit; ++depth) {
      const HandoffReceipt* before = predecessor(at);
      if (!before) break;
      at = before->task_id;
    }
    return depth;
  }

 private:
  const ManagerSnapshot& s_;
  std::unordered_map<TaskId, std::size_t> tasks_;
  std::unordered_map<AgentId, std::size_t> agents_;
  std::unordered_map<TaskId, std::size_t> successors_;  // the first receipt of each successor
};

bool link_present(const store::Graph& graph, const store::Link& link) {
  return std::find(graph.links.begin(), graph.links.end(), link) != graph.links.end();
}

// The route is still the graph's: its link, with its roles held, and the same effective
// rule in every field.
bool graph_has_route(const store::Graph& graph, const store::LinkRule& rule) {
  // Since the whole rule is compared, editing any field of it, such as its attempt limit, makes
  // the recorded route count as gone, and the waiting receipt is cancelled.
  if (!link_present(graph, rule.link) || !store::link_roles_held(graph, rule.link)) return false;
  const auto effective = store::effective_link_rule(graph, rule.link);
  return effective && *effective == rule;
}

bool is_live(const AgentRecord& agent) { return is_live_agent(agent); }

// The first running manager whose scope lies over both the task and the destination, held
// by a live agent.
std::optional<AgentId> scoped_manager(const ManagerSnapshot& s, const HandoffView& view, const ManagedTask& task,
                                      const AgentRecord& destination) {
  for (const auto& m : s.managers) {
    // next_step has already made sure that the task and the destination share a workspace, so
    // comparing the scope with the destination's covers both.
    if (m.state != ManagerRunState::Running || scope_workspace(m.scope) != destination.workspace_id) continue;
    // A group scope needs both ends in its group; a workspace scope passes without a look at
    // groups. A handoff between two groups therefore waits for a workspace manager.
    if (const auto* g = std::get_if<GroupScope>(&m.scope);
        g && (g->group_id != task.group_id || g->group_id != destination.group_id)) {
      continue;
    }
    const AgentRecord* holder = view.agent(m.agent_id);
    if (holder && is_live(*holder)) return m.agent_id;
  }
  return std::nullopt;
}

// The order of the checks decides the outcome. Reasons to cancel come first, then reasons to
// escalate, and only a receipt that passes them all waits for a manager and a free destination. So
// a receipt over its attempt limit is escalated even while its destination is busy.
ReceiptStep next_step(const ManagerSnapshot& s, const HandoffView& view, std::span<const WorkspaceGraph> workspaces,
                      const HandoffReceipt& r) {
  const ManagedTask* task = view.task(r.task_id);
  if (!task) return CancelReceipt{};
  if (is_legacy_launch_prompt_task(*task)) {
    return CancelReceipt{"Legacy launch prompt: define concrete acceptance criteria before automatic handoff"};
  }
  // A receipt has no rule when several routes matched, so there is no single route to carry out.
  if (!r.rule) return KeepWaiting{};
  const store::LinkRule& rule = *r.rule;
  // A receipt speaks for one revision of its task. Any later change to the task cancels it, even
  // one that leaves the state as it was.
  if (task->revision != r.revision) return CancelReceipt{std::string(kRouteChanged)};
  // A workspace that is not open now (the list may be momentarily empty) cancels nothing:
  // only an open workspace whose graph lacks the route does.
  bool open = false;
  bool route = false;
  for (const auto& [workspace, graph] : workspaces) {
    if (workspace != task->workspace_id) continue;
    open = true;
    route = route || graph_has_route(graph, rule);
  }
  if (!open) return KeepWaiting{};
  if (!route) return CancelReceipt{std::string(kRouteChanged)};
  const AgentRecord* destination = view.agent(rule.link.to);
  if (!destination) return KeepWaiting{};
  if (destination->workspace_id != task->workspace_id) {
    return EscalateReceipt{"Handoff destination belongs to another workspace"};
  }
  // A blocked route is never dispatched; it exists to bring the task before a manager, whatever
  // the attempts or chain depth.
  if (rule.trigger == store::RuleTrigger::Blocked) return EscalateReceipt{"Task is blocked; manager intervention required"};
  // Without a limit of its own a rule allows 3 attempts: a task at attempt 3 is still handed on,
  // one at attempt 4 is escalated.
  if (task->attempt > rule.max_attempts.value_or(kDefaultHandoffAttempts)) {
    return EscalateReceipt{"Handoff correction attempt limit reached"};
  }
  if (view.chain_depth(task->id) >= kHandoffChainLimit) {
    return EscalateReceipt{"Handoff chain limit reached; manager must approve further work"};
  }
  const auto manager = scoped_manager(s, view, *task, *destination);
  if (!manager || !destination_available(s.agents, destination->id)) return KeepWaiting{};
  return DispatchReceipt{*manager};
}

bool acts(const ReceiptStep& step) { return !std::holds_alternative<KeepWaiting>(step); }

bool cursor_changed(const ManagerSnapshot& s, const ManagedTask& t) {
  const auto it = s.handoffs.cursors.find(t.id);
  // A changed revision alone counts here, though it yields no receipt: the run still has to bring
  // the cursor up to date.
  return it == s.handoffs.cursors.end() || it->second != HandoffCursor{t.revision, t.state, t.attempt};
}

// Makes room for one receipt at the journal's bound: the oldest final receipt whose task
// is finished or gone and that lies on no live task's chain of next-stage handoffs (the
// chain limit counts those) is dropped. False when none may go.
bool drop_oldest_final_receipt(ManagerSnapshot& s) {
  const HandoffView view(s);
  // Receipts are known by task and revision together, so an older receipt of the same task that is
  // not part of the chain can still go.
  std::set<std::pair<TaskId, std::uint64_t>> on_chains;
  for (const auto& t : s.tasks) {
    if (is_finished_task(t)) continue;
    TaskId at = t.id;
    for (std::size_t depth = 0; depth < kHandoffChainLimit; ++depth) {
      const HandoffReceipt* before = view.predecessor(at);
      if (!before) break;
      on_chains.insert({before->task_id, before->revision});
      at = before->task_id;
    }
  }
  auto& receipts = s.handoffs.receipts;
  // Receipts are appended, so the first match in journal order is the oldest.
  for (auto it = receipts.begin(); it != receipts.end(); ++it) {
    if (it->state == HandoffState::Waiting || on_chains.contains({it->task_id, it->revision})) continue;
    const ManagedTask* task = view.task(it->task_id);
    if (task && !is_finished_task(*task)) continue;
    // The erase makes the view's positions stale, which is why one receipt goes per call and the
    // caller calls again if it needs more room.
    receipts.erase(it);
    return true;
  }
  return false;
}

}  // namespace

// The state alone is not enough. A result awaiting review counts only when its assignee submitted
// it, and a review outcome only when the last review agrees with the state; otherwise the change
// is noted without a trigger.
std::optional<store::RuleTrigger> transition_trigger(const ManagedTask& t) {
  switch (t.state) {
    case ManagedTaskState::AwaitingReview:
      if (t.result && std::holds_alternative<AssigneeSubmitted>(t.result->provenance)) return store::RuleTrigger::WorkReady;
      return std::nullopt;
    case ManagedTaskState::ChangesRequested:
      if (t.last_review && !t.last_review->accepted) return store::RuleTrigger::ChangesRequested;
      return std::nullopt;
    case ManagedTaskState::Done:
      if (t.last_review && t.last_review->accepted) return store::RuleTrigger::Approved;
      return std::nullopt;
    case ManagedTaskState::Blocked: return store::RuleTrigger::Blocked;
    default: return std::nullopt;
  }
}

// For example, a task with assignee 4 and reviewer 9 that is approved follows routes from either
// agent. When changes are requested only routes from 9 match, and when its work is ready or it is
// blocked only those from 4. A custom trigger matches nothing.
std::vector<store::LinkRule> matching_handoff_routes(std::span<const store::LinkRule> routes, const store::Graph& graph,
                                                     store::RuleTrigger trigger, const ManagedTask& task) {
  std::vector<store::LinkRule> out;
  for (const store::LinkRule& rule : routes) {
    const store::Link& link = rule.link;
    if (rule.trigger != trigger || link.kind != store::LinkKind::Handoff || !link_present(graph, link) ||
        !store::link_roles_held(graph, link)) {
      continue;
    }
    bool from_matches = false;
    switch (trigger) {
      case store::RuleTrigger::Approved:
        from_matches = task.reviewer_id == link.from || task.assignee_id == link.from;
        break;
      case store::RuleTrigger::ChangesRequested: from_matches = task.reviewer_id == link.from; break;
      case store::RuleTrigger::WorkReady:
      case store::RuleTrigger::Blocked: from_matches = task.assignee_id == link.from; break;
      case store::RuleTrigger::Custom: break;
    }
    if (from_matches) out.push_back(rule);
  }
  return out;
}

std::vector<ManagedTask> tasks_with_changed_cursor(const ManagerSnapshot& s) {
  std::vector<ManagedTask> out;
  for (const auto& t : s.tasks)
    if (cursor_changed(s, t)) out.push_back(t);
  return out;
}

bool destination_available(std::span<const AgentRecord> agents, AgentId agent) {
  for (const auto& a : agents) {
    if (a.id != agent) continue;
    // An agent whose status revision is still 0 must be active to count, so the default status of
    // a new record is not enough.
    return a.status.phase == AgentPhase::Ready && !a.status.dispatch_paused &&
           (a.status.status_revision != 0 || a.active);
  }
  return false;
}

std::vector<std::size_t> waiting_handoff_receipts(const ManagerSnapshot& s, std::span<const WorkspaceGraph> workspaces) {
  std::vector<std::size_t> out;
  const HandoffView view(s);
  // The limit of 32 counts receipts that can move, not those looked at. Of 40 waiting receipts
  // with 5 stuck, 32 are returned and 3 are left for the next run.
  for (std::size_t i = 0; i < s.handoffs.receipts.size() && out.size() < kHandoffRunBatch; ++i) {
    const HandoffReceipt& r = s.handoffs.receipts[i];
    if (r.state == HandoffState::Waiting && acts(next_step(s, view, workspaces, r))) out.push_back(i);
  }
  return out;
}

bool automatic_handoffs_pending(const ManagerSnapshot& s, std::span<const WorkspaceGraph> workspaces) {
  // The cheap questions come first: a new journal, then the cursors, then the waiting receipts,
  // each of which needs a full next_step.
  if (!s.handoffs.initialized) return true;
  for (const auto& t : s.tasks)
    if (cursor_changed(s, t)) return true;
  // The lookups are built only when a receipt waits: most checks find none.
  std::optional<HandoffView> view;
  for (const auto& r : s.handoffs.receipts) {
    if (r.state != HandoffState::Waiting) continue;
    if (!view) view.emplace(s);
    if (acts(next_step(s, *view, workspaces, r))) return true;
  }
  return false;
}

Outcome<void> escalate_handoff(ManagerSnapshot& s, std::size_t receipt, const ManagedTask& task, std::string_view detail,
                               std::uint64_t now_ms) {
  HandoffReceipt& r = s.handoffs.receipts[receipt];
  // State, detail and audit record are written before the manager is told, so they remain when the
  // event is refused.
  r.state = HandoffState::Escalated;
  r.detail = std::string(detail);
  append_audit_record(s, "automatic_handoff", "escalated", "task=" + std::to_string(task.id) + " " + std::string(detail));
  std::optional<AgentId> manager;
  // Unlike scoped_manager, this takes a manager in any run state: a paused one can still receive
  // the event, and trigger_manager decides whether it wakes. A workspace manager is preferred
  // wherever it stands in the list.
  for (const auto& m : s.managers) {
    if (m.scope == ManagerScope{WorkspaceScope{task.workspace_id}}) {
      manager = m.agent_id;
      break;
    }
  }
  if (!manager) {
    for (const auto& m : s.managers) {
      if (m.scope == ManagerScope{GroupScope{task.workspace_id, task.group_id}}) {
        manager = m.agent_id;
        break;
      }
    }
  }
  // With nobody to tell, the receipt and the audit record are the whole escalation, and that
  // counts as success.
  if (!manager) return {};
  const std::string summary = "Automatic handoff needs attention for task " + std::to_string(task.id) + ": " +
                              std::string(detail) +
                              ". No automatic transfer was performed; inspect the task and route before acting.";
  // The task id is the subject, so a second escalation of the same task merges into the manager's
  // open worker report event and replaces its summary.
  if (auto told = trigger_manager(s, *manager, ManagerTriggerKind::WorkerReport, task.id, task.revision, summary,
                                  std::nullopt, now_ms);
      !told) {
    return std::unexpected(told.error());
  }
  return {};
}

namespace {

// A dispatch that failed in a pass: the receipt's index and the failure's text.
struct FailedDispatch {
  std::size_t receipt = 0;
  std::string text;
};

// One pass of a run over `s`. A receipt named in `failed` is escalated with its text in
// place of its dispatch. A dispatch that fails now ends the pass and is returned: its
// partial changes are still in `s`.
std::optional<FailedDispatch> run_pass(ManagerSnapshot& s, std::span<const WorkspaceGraph> workspaces,
                                       std::uint64_t now_ms, const std::map<std::size_t, std::string>& failed,
                                       HandoffRunReport& report) {
  HandoffJournal& journal = s.handoffs;
  // An untold manager becomes a notice in the report and does not end the pass, because the
  // escalation itself is already recorded.
  auto escalate = [&](std::size_t receipt, const ManagedTask& task, std::string_view detail) {
    if (auto done = escalate_handoff(s, receipt, task, detail, now_ms); !done) {
      report.notices.push_back("Handoff escalation for task " + std::to_string(task.id) +
                               " was recorded, but its manager was not told: " + done.error());
    }
  };

  // Phase A: record the transitions that match a route.
  for (const ManagedTask& task : tasks_with_changed_cursor(s)) {
    const auto found = journal.cursors.find(task.id);
    // Only a new state or attempt is a transition. Going from revision 5 to 6 in the same state
    // and attempt refreshes the cursor and adds no receipt.
    const bool moved = found == journal.cursors.end() || std::get<1>(found->second) != task.state ||
                       std::get<2>(found->second) != task.attempt;
    // The cursor moves on before the checks that may skip the task, so a transition without a
    // matching route, or in a workspace that is not open, is judged once and not again on each
    // run.
    journal.cursors[task.id] = HandoffCursor{task.revision, task.state, task.attempt};
    if (!moved) continue;
    if (is_legacy_launch_prompt_task(task)) continue;
    const auto trigger = transition_trigger(task);
    if (!trigger) continue;
    const auto entry = std::find_if(workspaces.begin(), workspaces.end(),
                                    [&](const WorkspaceGraph& w) { return w.first == task.workspace_id; });
    if (entry == workspaces.end()) continue;
    const auto routes = store::effective_link_rules(entry->second);
    const auto matches = matching_handoff_routes(routes, entry->second, *trigger, task);
    if (matches.empty()) continue;
    // Room is made before the receipt is built, so the journal never goes above its bound here. If
    // nothing may be dropped, the index returned is one past the last receipt and names none.
    while (journal.receipts.size() >= kMaxHandoffReceipts) {
      if (!drop_oldest_final_receipt(s)) return FailedDispatch{journal.receipts.size(), std::string(kHistoryFull)};
    }
    HandoffReceipt receipt;
    receipt.task_id = task.id;
    receipt.revision = task.revision;
    // With several matches the rule stays empty and the receipt is escalated at once, so no route
    // is picked by its place in the list.
    if (matches.size() == 1) receipt.rule = matches.front();
    receipt.state = HandoffState::Waiting;
    receipt.detail = std::string(kWaitingDetail);
    journal.receipts.push_back(std::move(receipt));
    if (matches.size() > 1) {
      escalate(journal.receipts.size() - 1, task, "Multiple handoff routes match this outcome; choose one explicitly");
    }
  }

  // Phase B: act on the waiting receipts that can move now, each decided afresh.
  for (const std::size_t index : waiting_handoff_receipts(s, workspaces)) {
    // An earlier step of this batch may have changed the task or taken the destination, so a
    // receipt that could move when the list was made may now have to wait.
    const ReceiptStep step = [&] {
      const HandoffView view(s);
      return next_step(s, view, workspaces, s.handoffs.receipts[index]);
    }();
    if (const auto* cancel = std::get_if<CancelReceipt>(&step)) {
      HandoffReceipt& r = s.handoffs.receipts[index];
      r.state = HandoffState::Cancelled;
      if (cancel->detail) r.detail = *cancel->detail;
      continue;
    }
    if (std::holds_alternative<KeepWaiting>(step)) continue;
    const TaskId task_id = s.handoffs.receipts[index].task_id;
    // next_step cancels a receipt whose task is gone, so the task exists here. It is copied
    // because the calls below change the snapshot it lives in.
    const ManagedTask task = *find_task(s, task_id);
    if (const auto* up = std::get_if<EscalateReceipt>(&step)) {
      escalate(index, task, up->detail);
      continue;
    }
    // The repeated pass starts from the same snapshot and takes the same steps, so the index still
    // names the receipt whose dispatch failed.
    if (const auto known = failed.find(index); known != failed.end()) {
      escalate(index, task, known->second);
      continue;
    }
    const AgentId manager = std::get<DispatchReceipt>(step).manager;
    // A dispatch step is given only to a receipt that has a rule. The copy keeps the rule valid
    // while the dispatch changes the snapshot.
    const store::LinkRule rule = *s.handoffs.receipts[index].rule;
    auto dispatched = dispatch_handoff(s, manager, task, rule, now_ms);
    if (!dispatched) return FailedDispatch{index, dispatched.error()};
    HandoffReceipt& r = s.handoffs.receipts[index];
    r.state = HandoffState::Delivered;
    r.detail = "Queued through the task system; provider execution is not yet confirmed";
    // Empty unless the dispatch created a next-stage task. When set, it is the link that
    // chain_depth follows back from the new task.
    r.successor = *dispatched;
  }

  // Cursors of tasks that no longer exist are dropped, so the map does not outgrow the task list.
  std::set<TaskId> present;
  for (const auto& t : s.tasks) present.insert(t.id);
  std::erase_if(journal.cursors, [&](const auto& entry) { return !present.contains(entry.first); });
  return std::nullopt;
}

}  // namespace

Outcome<HandoffRunReport> run_automatic_handoffs(ManagerSnapshot& s, std::span<const WorkspaceGraph> workspaces,
                                                 std::uint64_t now_ms) {
  HandoffJournal& journal = s.handoffs;
  if (!journal.initialized) {
    journal.initialized = true;
    // The first run only notes where each task stands, so outcomes reached before the journal
    // existed start no handoffs.
    for (const auto& t : s.tasks) journal.cursors[t.id] = HandoffCursor{t.revision, t.state, t.attempt};
    return HandoffRunReport{};
  }
  // A failed dispatch may leave partial changes. Rather than copying the snapshot before
  // every dispatch, the run starts again from its entry with that receipt escalated: a
  // pass is deterministic over the same snapshot, so the earlier steps come out the same.
  const ManagerSnapshot entry = s;
  // Each repeat adds one receipt, and a receipt that fails again although listed ends the run, so
  // the loop comes to an end. If the dispatch of receipt 2 fails after receipt 0 was delivered,
  // the next pass delivers 0 again from the restored snapshot, escalates 2 and goes on.
  std::map<std::size_t, std::string> failed;
  for (;;) {
    // A new report for each pass keeps notices of an abandoned pass out of the result.
    HandoffRunReport report;
    const auto failure = run_pass(s, workspaces, now_ms, failed, report);
    if (!failure) return report;
    if (failure->text == kHistoryFull || failed.contains(failure->receipt)) {
      // Even a failed run leaves the snapshot as it was on entry.
      s = entry;
      return std::unexpected(failure->text);
    }
    failed.emplace(failure->receipt, failure->text);
    s = entry;
  }
}

}  // namespace kestrane::manager
