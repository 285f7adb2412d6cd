/*
 * Advances the live manager snapshot by one step, turning finished launches into work, waiting
 * events into control turns, and queued deliveries and launches into dispatching ones.
 * schedule_manager_work runs the phases in an order that lets later ones pick up what earlier ones
 * queued in the same step. Each phase walks a copy held in rt.scheduler_scratch while its changes
 * go to rt.snapshot, so records are looked up again by id before they are written. A phase that
 * cannot proceed usually leaves its record as it was, and the next step tries again.
 * next_timed_work reads the same state to find the next moment when time alone changes the
 * outcome.
 */
#include "manager/runtime/scheduler.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "manager/engine/deliveries.h"
#include "manager/engine/engine.h"
#include "manager/engine/events.h"
#include "manager/engine/roles.h"
#include "manager/formats/queries.h"
#include "manager/runtime/response.h"
#include "manager/runtime/turn_context.h"
#include "manager/runtime/turns.h"

namespace kestrane::manager {
namespace {

// Queued counts as active but not as in flight, which is the one difference from is_in_flight. A
// queued delivery therefore blocks a new control turn, yet does not make its target busy.
bool is_active(DeliveryState s) {
  return s == DeliveryState::Queued || s == DeliveryState::Dispatching || s == DeliveryState::Sent ||
         s == DeliveryState::Accepted || s == DeliveryState::Cancelling;
}
bool is_in_flight(DeliveryState s) {
  return s == DeliveryState::Dispatching || s == DeliveryState::Sent || s == DeliveryState::Accepted ||
         s == DeliveryState::Cancelling;
}

bool is_workspace_manager_of(const ManagerSnapshot& s, AgentId agent, WorkspaceId workspace) {
  return std::any_of(s.managers.begin(), s.managers.end(), [&](const ManagerRecord& m) {
    return m.agent_id == agent && std::holds_alternative<WorkspaceScope>(m.scope) &&
           scope_workspace(m.scope) == workspace;
  });
}

// A role of either scope counts. gate_launches uses this to leave managers out of the worker
// count.
bool holds_manager_role(const ManagerSnapshot& s, AgentId agent) {
  return std::any_of(s.managers.begin(), s.managers.end(),
                     [&](const ManagerRecord& m) { return m.agent_id == agent; });
}

// The managers covering an agent, in snapshot order (their agent ids).
std::vector<AgentId> managers_covering_agent(const ManagerSnapshot& s, const AgentRecord& a) {
  // A workspace's manager is not covered by the manager of the room it sits in, so a room manager
  // cannot hold or charge the agent above it. A manager does cover itself when its own scope
  // includes it, so the result can contain the agent's own id.
  std::vector<AgentId> out;
  const bool workspace_manager = is_workspace_manager_of(s, a.id, a.workspace_id);
  for (const auto& m : s.managers) {
    if (std::holds_alternative<WorkspaceScope>(m.scope)) {
      if (scope_workspace(m.scope) == a.workspace_id) out.push_back(m.agent_id);
    } else if (const auto* room = std::get_if<GroupScope>(&m.scope)) {
      if (!workspace_manager && room->workspace_id == a.workspace_id && room->group_id == a.group_id)
        out.push_back(m.agent_id);
    }
  }
  return out;
}

// The managers covering a template: its workspace's manager and its room's.
std::vector<const ManagerRecord*> managers_covering_template(const ManagerSnapshot& s, const WorkerTemplate& t) {
  // The pointers lead into s.managers and hold only while that vector is unchanged.
  std::vector<const ManagerRecord*> out;
  for (const auto& m : s.managers)
    if (scope_covers(m.scope, t.workspace_id, t.group_id)) out.push_back(&m);
  return out;
}

// Applies the rule of managers_covering_agent to a single manager, including the exception for the
// workspace's manager. The two must change together, or the worker counts would no longer match
// the managers that are charged.
bool agent_in_scope(const ManagerSnapshot& s, const ManagerRecord& m, const AgentRecord& a) {
  if (std::holds_alternative<WorkspaceScope>(m.scope)) return scope_workspace(m.scope) == a.workspace_id;
  const auto& room = std::get<GroupScope>(m.scope);
  return room.workspace_id == a.workspace_id && room.group_id == a.group_id &&
         !is_workspace_manager_of(s, a.id, a.workspace_id);
}

bool has_open_event(const ManagerSnapshot& s, AgentId manager) {
  return std::any_of(s.pending_events.begin(), s.pending_events.end(),
                     [&](const PendingManagerEvent& e) { return e.manager_id == manager && !e.acknowledged; });
}

// A task that can no longer be found counts as finished, so a removed task cannot keep an
// on-demand run open.
bool finished_task(const ManagerSnapshot& s, TaskId id) {
  const ManagedTask* t = find_task(s, id);
  return !t || t->state == ManagedTaskState::Done || t->state == ManagedTaskState::Failed ||
         t->state == ManagedTaskState::Cancelled;
}

// The first prompt of a worker a launch started: the launch's message to its own agent.
bool launch_first_prompt(const ManagerSnapshot& s, const Delivery& d) {
  // Both the text and the target must match: "launch:7" sent to agent A passes only if launch 7
  // exists and its agent_id is A. The prefix is the one finish_launches builds for
  // causal_chain_id, so the two strings must stay alike.
  if (d.kind != DeliveryKind::Message || !d.correlation_id || !d.correlation_id->starts_with("launch:")) return false;
  return std::any_of(s.launches.begin(), s.launches.end(), [&](const LaunchIntent& l) {
    return l.agent_id == d.target_agent_id && *d.correlation_id == "launch:" + std::to_string(l.id);
  });
}

// A manager that holds its scope's deliveries: one paused by a person (or a budget), not
// one that paused itself at the end of its run and waits for a report.
bool holds_dispatch(const ManagerRecord& m) {
  // With wake_on_report set, a paused manager still lets its workers' deliveries through. Without
  // that exception the report it waits for might never be produced.
  return m.state != ManagerRunState::Running && !(m.state == ManagerRunState::Paused && m.wake_on_report);
}

// An event that cannot be queued leaves its error in rt.notice, and the caller carries on.
void tell(ManagerRuntime& rt, AgentId manager, const std::string& text) {
  if (auto told = queue_manager_event_now(rt.snapshot, manager, text); !told) rt.notice = told.error();
}

// --- 5a ------------------------------------------------------------------------------

bool launch_to_finish(const LaunchIntent& l) {
  // assignment_complete makes the setup a one-time step: finish_launches sets it after success and
  // after failure alike.
  return l.state == DeliveryState::Finished && !l.assignment_complete && l.agent_id;
}

void finish_launches(ManagerRuntime& rt, std::uint64_t now_ms) {
  // The copy below guards the walk against the changes it makes; most frames have nothing
  // to finish and need no copy.
  if (std::none_of(rt.snapshot.launches.begin(), rt.snapshot.launches.end(), launch_to_finish)) return;
  // gate_launches fills this same scratch vector, so the two walks must not overlap.
  std::vector<LaunchIntent>& launches = rt.scheduler_scratch.launches;
  launches = rt.snapshot.launches;
  for (const LaunchIntent& l : launches) {
    if (!launch_to_finish(l)) continue;
    const AgentRecord* agent = find_agent(rt.snapshot, *l.agent_id);
    // The launch stays unmarked here, so a worker whose session is not up yet, or that is busy, is
    // tried again in the next step.
    if (!agent || !agent_can_take_work(*agent)) continue;
    const auto* effect = std::get_if<LaunchWorkerEffect>(&l.effect);
    // Setup can take two changes, the role and then the task or prompt. Keeping the state from
    // before both lets a failure in the second undo the first, so no agent is left a room manager
    // without its objective.
    ManagerSnapshot fallback = rt.snapshot;
    ManagerSnapshot& s = rt.snapshot;
    std::optional<std::string> failure;
    // Copied now because the commands below change the snapshot that agent points into, and the
    // name is needed again for the closing message.
    std::string agent_name = agent->display_name;
    if (l.room_manager) {
      const GroupRecord* room = nullptr;
      if (effect)
        for (const auto& g : s.groups)
          if (g.id == effect->group_id) room = &g;
      if (!l.requested_by || !room) {
        failure = "Room-manager launch authority or target no longer exists";
      } else {
        RoleRequest request;
        request.operation = RoleOperation::Assign;
        request.room = room->display_name;
        request.expected_revision = l.expected_manager_revision;
        request.agent = agent_name;
        if (auto assigned = administer_room_manager(s, *l.requested_by, request); !assigned)
          failure = assigned.error();
      }
    }
    const ManagerActor actor = l.requested_by;
    // A task takes precedence: when the launch names one, the initial prompt is not sent. The
    // task's revision is read after the role change, so the command carries the current one.
    if (!failure && effect && effect->task_id) {
      const ManagedTask* task = find_task(s, *effect->task_id);
      if (!task) {
        failure = "Launch task no longer exists";
      } else {
        AssignTaskCommand assign{task->id, task->revision, *l.agent_id};
        if (auto done = apply_manager_command(s, actor, assign, now_ms); !done) failure = done.error();
      }
    } else if (!failure && l.initial_prompt) {
      SendMessageCommand message;
      message.target_agent_id = *l.agent_id;
      message.text = *l.initial_prompt;
      message.causal_chain_id = "launch:" + std::to_string(l.id);
      if (auto done = apply_manager_command(s, actor, message, now_ms); !done) failure = done.error();
    }
    // The restore has to come before tell. An event queued first would be wiped out together with
    // the failed setup.
    if (failure) {
      (void)commit_validated_snapshot(rt.snapshot, std::move(fallback));
      rt.revision = saturating_increment(rt.revision);
      if (l.requested_by)
        tell(rt, *l.requested_by, "Launch " + std::to_string(l.id) + " could not finish setup: " + *failure);
    } else if (l.room_manager && l.requested_by) {
      tell(rt, *l.requested_by,
           "Launch " + std::to_string(l.id) + ": room-manager role assigned and objective delegated to agent " +
               agent_name);
    }
    // Found by id in the live snapshot because l is only a copy and the vector may have been
    // replaced by the restore. Assigning failure also clears an older error when setup succeeded.
    for (auto& live : rt.snapshot.launches) {
      if (live.id != l.id) continue;
      live.initial_prompt.reset();
      live.assignment_complete = true;
      live.error = failure;
    }
    note_live_change(rt);
  }
}

// --- 5b ------------------------------------------------------------------------------

// True when the manager was paused here (it opens no turn in this step).
bool end_finished_run(ManagerRuntime& rt, const ManagerRecord& m) {
  // Only on-demand and until-complete runs can end here. An unacknowledged event keeps either of
  // them going, since the manager still has something to answer.
  const ManagerSnapshot& s = rt.snapshot;
  if (m.state != ManagerRunState::Running || has_open_event(s, m.agent_id)) return false;
  bool finished = false;
  if (m.policy.mode == ManagerMode::OnDemand) {
    // This looks at the launches of the whole snapshot, whoever requested them, so one queued
    // launch keeps on-demand runs open.
    const bool launches_waiting = std::any_of(s.launches.begin(), s.launches.end(), [](const LaunchIntent& l) {
      return l.state == DeliveryState::Queued || l.state == DeliveryState::Dispatching;
    });
    // The run needs at least one turn of its own, otherwise a fresh run with no tasks would end at
    // once, because all_of is true for an empty list. After that first turn, an empty task list
    // does let it end.
    finished = !m.active_decision_id && m.turns_this_run > 0 && !launches_waiting &&
               std::all_of(m.run_task_ids.begin(), m.run_task_ids.end(),
                           [&](TaskId t) { return finished_task(s, t); });
  } else if (m.policy.mode == ManagerMode::UntilComplete) {
    // Only Done ends the run. A failed, cancelled or missing objective leaves the manager running.
    const ManagedTask* objective = m.policy.objective_task_id ? find_task(s, *m.policy.objective_task_id) : nullptr;
    finished = objective && objective->state == ManagedTaskState::Done;
  }
  if (!finished) return false;
  if (auto paused = update_manager_run_state(rt.snapshot, m.agent_id, false); !paused) {
    rt.notice = paused.error();
    return false;
  }
  // Marks this as a pause the run made itself, which holds_dispatch tells apart from a pause that
  // holds deliveries. The role is looked up again because m is the copy from the start of the
  // step.
  if (ManagerRecord* live = find_manager_role(rt.snapshot, m.agent_id)) live->wake_on_report = true;
  note_live_change(rt);
  return true;
}

// --- 5c, 5d --------------------------------------------------------------------------

void open_control_turn(ManagerRuntime& rt, const ManagerRecord& m, std::uint64_t now_seconds) {
  // Goes from a due schedule slot to an event, from waiting events to a turn, and from the turn to
  // a queued control delivery. m must not point into rt.snapshot, as it is still read after the
  // snapshot has changed; the caller passes the scratch copy.
  const ManagerSnapshot& s = rt.snapshot;
  const AgentRecord* agent = find_agent(s, m.agent_id);
  if (!agent || !agent_can_take_work(*agent) || m.state != ManagerRunState::Running) return;
  // Only deliveries that a pending event carries may wait for the manager's agent.
  for (const auto& d : s.deliveries) {
    if (d.target_agent_id != m.agent_id || !is_active(d.state)) continue;
    const bool carried = std::any_of(s.pending_events.begin(), s.pending_events.end(),
                                     [&](const PendingManagerEvent& e) { return e.delivery_id == d.id; });
    // An earlier control delivery is linked to its events through control_delivery_id, not
    // delivery_id. It therefore normally counts as uncarried, and no second control turn is opened
    // while the first is still queued or in flight.
    if (!carried) return;
  }
  if (m.policy.mode == ManagerMode::AlwaysAvailable && m.policy.schedule_minutes && *m.policy.schedule_minutes > 0) {
    // The slot number names the check. With a 15-minute schedule the period is 900 seconds, so
    // 1800000 to 1800899 all give slot 2000 and 1800900 gives 2001.
    const std::uint64_t slot = now_seconds / (std::uint64_t{*m.policy.schedule_minutes} * 60);
    // Written in place: the check runs every frame and mostly finds the event queued.
    char text[48];
    // The prefix takes 16 characters and a 64-bit number at most 20 digits, so 36 of the 48 bytes
    // are enough and to_chars has no overflow to report.
    const std::string_view prefix = "Scheduled check ";
    std::copy(prefix.begin(), prefix.end(), text);
    const auto end = std::to_chars(text + prefix.size(), text + sizeof text, slot).ptr;
    const std::string_view summary(text, static_cast<std::size_t>(end - text));
    // Acknowledged events are compared too. A check already answered within its slot is thus not
    // queued again for as long as its event stays in the list.
    const bool queued = std::any_of(s.pending_events.begin(), s.pending_events.end(), [&](const PendingManagerEvent& e) {
      return e.manager_id == m.agent_id && e.summary == summary;
    });
    if (!queued) {
      tell(rt, m.agent_id, std::string(summary));
      note_live_change(rt);
    }
  }
  const AgentId manager = m.agent_id;
  const WorkspaceId workspace = scope_workspace(m.scope);
  ManagerRecord& before = rt.scheduler_scratch.before;
  // begin_manager_turn may change the counters even when it opens no turn, so the old record is
  // kept to detect that below.
  before = *find_manager_role(rt.snapshot, manager);
  auto started = begin_manager_turn(rt.snapshot, manager, now_seconds / 60,
                                    static_cast<std::int64_t>(now_seconds / 86400));
  // A failed call only sets the notice, while an attention result or a later failure to build or
  // queue the prompt marks the manager itself.
  if (!started) {
    rt.notice = started.error();
    return;
  }
  if (started->attention) {
    mark_manager_needs_attention(rt, manager, *started->attention);
    return;
  }
  // A new minute or day may have reset the counters without opening a turn.
  const ManagerRecord* after = find_manager_role(rt.snapshot, manager);
  if (after && *after != before) note_live_change(rt);
  if (!started->turn) return;
  const ManagerTurn& turn = *started->turn;
  auto prompt = build_manager_turn_context(rt.snapshot, manager, turn.decision_id, turn.events,
                                           rt.tool_catalogue ? std::span<const json::Value>(*rt.tool_catalogue)
                                                             : std::span<const json::Value>());
  if (!prompt) {
    mark_manager_needs_attention(rt, manager, prompt.error());
    return;
  }
  auto queued = enqueue_delivery(rt.snapshot, workspace, manager, std::nullopt, 0, DeliveryKind::Control,
                                 std::move(*prompt), std::nullopt, now_seconds * 1000);
  if (!queued) {
    mark_manager_needs_attention(rt, manager, queued.error());
    return;
  }
  // Events are acknowledged only once the control delivery exists, so the early returns above do
  // not use them up. Only those the turn selected are marked; the rest stay open for a later turn.
  for (auto& e : rt.snapshot.pending_events) {
    const bool selected = std::any_of(turn.events.begin(), turn.events.end(),
                                      [&](const PendingManagerEvent& t) { return t.id == e.id; });
    if (!selected) continue;
    e.acknowledged = true;
    e.control_delivery_id = *queued;
  }
  note_live_change(rt);
}

// --- 5e ------------------------------------------------------------------------------

enum class Charge : std::uint8_t { Pass, Skip };

// The turn budgets and worker allowance of the managers covering the agent, charged one
// turn each when all pass.
Charge charge_covering_managers(ManagerRuntime& rt, const AgentRecord& agent, DeliveryKind kind,
                                std::uint64_t now_seconds) {
  // The first loop checks every covering manager and the second charges them. With a single loop,
  // a refusal by the second manager would leave the first charged for a turn that never went out.
  // Counter resets for a new minute or day remain even when the result is Skip.
  const std::vector<AgentId> covering = managers_covering_agent(rt.snapshot, agent);
  const std::uint64_t minute = now_seconds / 60;
  const auto day = static_cast<std::int64_t>(now_seconds / 86400);
  for (AgentId id : covering) {
    ManagerRecord* m = find_manager_role(rt.snapshot, id);
    if (!m) continue;
    // At second 125 the minute is 2, so a bucket still holding 1 starts again from zero. This must
    // precede the limit checks, or a budget spent in the last minute would still block.
    if (m->minute_bucket != minute) {
      m->minute_bucket = minute;
      m->turns_this_minute = 0;
      note_live_change(rt);
    }
    if (m->utc_day != day) {
      m->utc_day = day;
      m->turns_today = 0;
      note_live_change(rt);
    }
    // A spent run or day budget is raised as needing attention, whereas a spent minute budget
    // below just waits, since the next minute reopens it.
    if (m->turns_this_run >= m->policy.max_turns_per_run || m->turns_today >= m->policy.daily_turn_allowance) {
      mark_manager_needs_attention(rt, id, "Manager model-turn budget reached");
      return Charge::Skip;
    }
    if (m->turns_this_minute >= m->policy.max_turns_per_minute) return Charge::Skip;
    // Only assignments are held to the worker allowance; other kinds pass without this count. The
    // delivery being decided is still queued and not counted: with an allowance of 3, two in
    // flight let it through as the third, and three make it wait.
    if (kind == DeliveryKind::Assignment) {
      std::size_t in_flight = 0;
      for (const auto& d : rt.snapshot.deliveries) {
        if (d.kind != DeliveryKind::Assignment || !is_in_flight(d.state)) continue;
        const AgentRecord* target = find_agent(rt.snapshot, d.target_agent_id);
        if (target && agent_in_scope(rt.snapshot, *m, *target)) ++in_flight;
      }
      if (in_flight >= m->policy.max_active_workers) return Charge::Skip;
    }
  }
  // A worker's turn counts against its managers' minute and day, not against the run: the
  // run counts the manager's own turns, and an on-demand run ends only after one of them.
  for (AgentId id : covering) {
    ManagerRecord* m = find_manager_role(rt.snapshot, id);
    if (!m) continue;
    m->turns_this_minute = saturating_increment(m->turns_this_minute);
    m->turns_today = saturating_increment(m->turns_today);
  }
  if (!covering.empty()) note_live_change(rt);
  return Charge::Pass;
}

void gate_deliveries(ManagerRuntime& rt, std::uint64_t now_seconds) {
  // An agent that can take work but has nothing queued for it is passed over below
  // without any change; when every agent is, the walk (and its copy) is skipped.
  const bool any_to_gate = std::any_of(rt.snapshot.agents.begin(), rt.snapshot.agents.end(), [&](const AgentRecord& a) {
    return agent_can_take_work(a) && peek_next_dispatch(rt.snapshot, a.id) != nullptr;
  });
  if (!any_to_gate) return;
  // Charging and dispatching change the live snapshot during the walk, so the agents are read from
  // a copy.
  std::vector<AgentRecord>& agents = rt.scheduler_scratch.agents;
  agents = rt.snapshot.agents;
  for (const AgentRecord& a : agents) {
    if (!agent_can_take_work(a)) continue;
    const ManagerSnapshot& s = rt.snapshot;
    // Peeking leaves the delivery queued, so every check below can still decline it without having
    // anything to undo.
    const Delivery* next = peek_next_dispatch(s, a.id);
    bool stopped_cover = false;
    // A launched worker's first prompt goes out once the worker is ready, whatever its
    // manager does meanwhile: the launch was the manager's decision.
    const bool first_prompt = next && launch_first_prompt(s, *next);
    for (AgentId id : managers_covering_agent(s, a)) {
      const ManagerRecord* m = find_manager_role(s, id);
      if (!m || !holds_dispatch(*m) || first_prompt) continue;
      // A control delivery can be held only by the agent's own role. A paused workspace manager
      // therefore does not stop a room manager from taking its own turn.
      if (next && next->kind == DeliveryKind::Control && m->agent_id != a.id) continue;
      stopped_cover = true;
    }
    // Unlike the manager's hold, a retry time also applies to a person's instruction.
    if (next && next->retry_after > now_seconds) continue;
    if (rt.held_agents.contains(a.id) && (!next || next->kind != DeliveryKind::UserInstruction)) continue;
    // Allows one delivery in flight per agent; the next waits until this one has left the
    // in-flight states.
    const bool busy = std::any_of(s.deliveries.begin(), s.deliveries.end(), [&](const Delivery& d) {
      return d.target_agent_id == a.id && is_in_flight(d.state);
    });
    if (busy) continue;
    // A person's instruction skips the managers' hold and their budgets, but not the retry time or
    // the busy check above.
    if (next && next->kind != DeliveryKind::UserInstruction) {
      if (stopped_cover) continue;
      // A control turn is not charged in this function. It must instead still match the decision
      // and role revision its prompt was written for; a queued prompt that was overtaken is
      // cancelled, so the manager does not act on an outdated role. The agent's following delivery
      // is then considered in the next step.
      if (next->kind == DeliveryKind::Control) {
        const ManagerRecord* own = find_manager_role(s, a.id);
        const auto identity = read_turn_identity(next->payload);
        const bool current = own && own->active_decision_id && identity &&
                             identity->decision_id == *own->active_decision_id &&
                             identity->role_revision == own->role_revision;
        if (!current) {
          if (Delivery* stale = find_delivery(rt.snapshot, next->id)) stale->state = DeliveryState::Cancelled;
          note_live_change(rt);
          continue;
        }
      } else if (charge_covering_managers(rt, a, next->kind, now_seconds) == Charge::Skip) {
        continue;
      }
    }
    auto chosen = select_next_dispatch(rt.snapshot, a.id);
    if (!chosen) continue;
    if (Delivery* d = find_delivery(rt.snapshot, chosen->id)) {
      // Ties the delivery to the generation and session the agent had when this walk began.
      d->process_generation = a.generation;
      d->session_id = a.session_id;
    }
    note_live_change(rt);
  }
}

// --- 5f ------------------------------------------------------------------------------

bool launch_to_gate(const LaunchIntent& l) {
  return l.state == DeliveryState::Queued && std::holds_alternative<LaunchWorkerEffect>(l.effect);
}

void gate_launches(ManagerRuntime& rt) {
  if (std::none_of(rt.snapshot.launches.begin(), rt.snapshot.launches.end(), launch_to_gate)) return;
  std::vector<LaunchIntent>& launches = rt.scheduler_scratch.launches;
  launches = rt.snapshot.launches;
  for (const LaunchIntent& l : launches) {
    const auto* effect = std::get_if<LaunchWorkerEffect>(&l.effect);
    // The check also guarantees that effect is not null, which the template lookup below relies
    // on.
    if (!launch_to_gate(l)) continue;
    const ManagerSnapshot& s = rt.snapshot;
    const WorkerTemplate* t = nullptr;
    for (const auto& candidate : s.templates)
      if (candidate.id == effect->template_id) t = &candidate;
    // The launch stays queued with this reason and is examined again in every step.
    // record_launch_error keeps that from telling the requester repeatedly.
    if (!t) {
      record_launch_error(rt, l.id, "Launch template no longer exists");
      continue;
    }
    // Authority is judged again at dispatch because roles can change while a launch waits. A
    // workspace manager may launch anywhere in its workspace; a room manager only in its own room,
    // and never another room manager. A launch without a requester skips this check.
    if (l.requested_by) {
      const ManagerRecord* requester = find_manager_role(s, *l.requested_by);
      bool authority = false;
      if (requester) {
        if (std::holds_alternative<WorkspaceScope>(requester->scope))
          authority = scope_workspace(requester->scope) == t->workspace_id;
        else if (const auto* room = std::get_if<GroupScope>(&requester->scope))
          authority = !l.room_manager && room->workspace_id == t->workspace_id && room->group_id == t->group_id;
      }
      if (!authority) {
        record_launch_error(rt, l.id, "Requesting manager no longer has authority for this launch");
        continue;
      }
    }
    const auto covering = managers_covering_template(s, *t);
    std::optional<std::string> waiting;
    for (const ManagerRecord* m : covering) {
      // Stricter than holds_dispatch: a manager that paused itself to wait for a report also holds
      // launches here.
      if (m->state == ManagerRunState::Running) continue;
      const bool workspace_scope = std::holds_alternative<WorkspaceScope>(m->scope);
      // A launch that brings a room manager does not wait for a room-scoped one, since the launch
      // may be what gives the room a running manager.
      if (l.room_manager && !workspace_scope) continue;
      std::string name = "workspace";
      if (!workspace_scope) {
        const GroupId group = std::get<GroupScope>(m->scope).group_id;
        for (const auto& g : s.groups)
          if (g.id == group) name = g.display_name;
      }
      waiting = "Waiting for " + name + " manager to resume dispatch";
      break;
    }
    if (waiting) {
      record_launch_error(rt, l.id, *waiting);
      continue;
    }
    // Counted anew for each launch, so those moved earlier in this walk are included. With an
    // allowance of 4 and 2 workers, a first launch sees 2 + 0 and a second 2 + 1, and both pass; a
    // third sees 2 + 2 and waits. Launches of all scopes are counted.
    const auto dispatching = static_cast<std::size_t>(std::count_if(
        s.launches.begin(), s.launches.end(), [](const LaunchIntent& x) { return x.state == DeliveryState::Dispatching; }));
    bool capacity = true;
    for (const ManagerRecord* m : covering) {
      std::size_t workers = 0;
      for (const auto& a : s.agents)
        if (a.active && agent_in_scope(s, *m, a) && !holds_manager_role(s, a.id)) ++workers;
      if (workers + dispatching >= m->policy.max_active_workers) capacity = false;
    }
    if (!capacity) {
      record_launch_error(rt, l.id, "Waiting for manager worker-capacity allowance");
      continue;
    }
    // Clearing the error removes the waiting reason, so the same reason would be told again if it
    // were recorded later.
    for (auto& live : rt.snapshot.launches) {
      if (live.id != l.id) continue;
      live.state = DeliveryState::Dispatching;
      live.error.reset();
    }
    note_live_change(rt);
  }
}

}  // namespace

bool agent_can_take_work(const AgentRecord& a) { return a.active && !a.busy && a.session_id.has_value(); }

std::optional<std::uint64_t> next_timed_work(const ManagerRuntime& rt, std::uint64_t now_seconds) {
  std::optional<std::uint64_t> next;
  const auto consider = [&](std::uint64_t at) {
    // Moments at or before now are dropped, because the current step already deals with them. This
    // also discards a retry time of zero, and a caller that sleeps until the result is not woken
    // at once over and over.
    if (at > now_seconds && (!next || at < *next)) next = at;
  };
  for (const Delivery& d : rt.snapshot.deliveries)
    if (d.state == DeliveryState::Queued) consider(d.retry_after);
  consider(rt.handoff_retry_after);
  for (const ManagerRecord& m : rt.snapshot.managers) {
    // The next scheduled check of a running always-available manager.
    if (m.state == ManagerRunState::Running && m.policy.mode == ManagerMode::AlwaysAvailable &&
        m.policy.schedule_minutes && *m.policy.schedule_minutes > 0) {
      // Uses the same division as open_control_turn, so the wake-up falls on the second the slot
      // changes: a 900-second period at 1800100 gives 1800900. Exactly on a boundary, the
      // following one is returned.
      const std::uint64_t period = std::uint64_t{*m.policy.schedule_minutes} * 60;
      consider((now_seconds / period + 1) * period);
    }
    // A spent minute budget opens again with the next minute.
    if (m.turns_this_minute >= m.policy.max_turns_per_minute && m.minute_bucket == now_seconds / 60)
      consider((m.minute_bucket + 1) * 60);
  }
  return next;
}

void record_launch_error(ManagerRuntime& rt, std::uint64_t launch, std::string_view text) {
  for (auto& l : rt.snapshot.launches) {
    if (l.id != launch) continue;
    // Blocked launches are examined in each step; without this comparison every frame would queue
    // another event for the requester.
    if (l.error && *l.error == text) return;
    l.error = std::string(text);
    // Taken as a copy because tell changes the snapshot that l belongs to.
    const std::optional<AgentId> requester = l.requested_by;
    if (requester) tell(rt, *requester, "Launch " + std::to_string(launch) + ": " + std::string(text));
    note_live_change(rt);
    return;
  }
}

void schedule_manager_work(ManagerRuntime& rt, std::uint64_t now_seconds) {
  const std::uint64_t now_ms = now_seconds * 1000;
  // Runs first so that the tasks and prompts it queues can be dispatched by gate_deliveries in
  // this step, and so that its messages to managers count as open events before runs are ended.
  finish_launches(rt, now_ms);
  std::vector<ManagerRecord>& managers = rt.scheduler_scratch.managers;
  managers = rt.snapshot.managers;
  for (const ManagerRecord& m : managers) {
    if (end_finished_run(rt, m)) continue;
    // The copy may be out of date by now, so the turn is opened from the live role, and a manager
    // that has since lost its role is passed over.
    const ManagerRecord* live = find_manager_role(rt.snapshot, m.agent_id);
    if (!live) continue;
    rt.scheduler_scratch.manager = *live;
    open_control_turn(rt, rt.scheduler_scratch.manager, now_seconds);
  }
  // Comes after the control turns so that a prompt queued just above can move on in the same step.
  gate_deliveries(rt, now_seconds);
  gate_launches(rt);
}

}  // namespace kestrane::manager
