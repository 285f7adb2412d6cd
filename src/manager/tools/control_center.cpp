/*
 * Turns a JSON snapshot of a workspace into one report that must fit a byte budget. A Run indexes
 * the snapshot, the classify functions count its agents, tasks, deliveries and events and sort
 * them into lists, and settle puts those lists in order. Then assemble builds the report for one
 * projection tier, and project_control_center tries the tiers in turn until the text fits. Most
 * list entries are closures that point into the snapshot and read the current tier when called, so
 * snapshot and Run must outlive assembly. Missing or malformed fields read as null, 0 or fallback
 * words.
 */
#include "manager/tools/control_center.h"

#include <algorithm>
#include <functional>

#include "json/digest.h"
#include "json/record.h"
#include "manager/records/values.h"
#include "text/utf8.h"

namespace kestrane::manager {
namespace {

using json::Value;

// Caps agent display names and task titles.
constexpr std::size_t kNameBytes = 120;
// Caps delivery errors, event reasons, blocker details and the plans error.
constexpr std::size_t kErrorBytes = 160;

const Value kNull;
const Value kEmptyArray = Value::array();

// --- lenient reading -------------------------------------------------------------------------

const Value& member(const Value& record, std::string_view key) {
  // Anything that is not an object reads as if it had no keys. That lets callers chain lookups, as
  // in member(member(run.snapshot, "plans"), "error"), without testing each level.
  if (!record.is_object()) return kNull;
  auto found = record.find(key);
  return found == record.end() ? kNull : *found;
}

// Differs from present on null values: for a record with "queued_count" set to null, has is true
// and present is false.
bool has(const Value& record, std::string_view key) { return record.is_object() && record.contains(key); }

// Present: the key exists and its value is not null.
bool present(const Value& record, std::string_view key) { return !member(record, key).is_null(); }

// An absent or malformed id becomes 0, so such records share the id 0 and sort ahead of records
// with larger ids.
std::uint64_t id_of(const Value& record, std::string_view key = "id") {
  return unsigned_value(member(record, key)).value_or(0);
}

// The pointer borrows the string inside the record and is null when the value is absent or not
// text. It is valid as long as the record is neither changed nor destroyed.
const std::string* text_of(const Value& record, std::string_view key) {
  const Value& value = member(record, key);
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

// Strict on type: the number 1 and the text "true" both read as false.
bool is_true(const Value& record, std::string_view key) { return member(record, key) == true; }

// A record without a state text gets a word of its own. It is still counted in count_by_state, yet
// it matches none of the state branches in the classify functions.
std::string state_text(const Value& record) {
  const std::string* state = text_of(record, "state");
  return state ? *state : std::string("unknown_legacy");
}

// An absent key yields null, so output records keep the same set of keys whatever the input lacks.
Value copy_of(const Value& record, std::string_view key) { return member(record, key); }

std::string cut(std::string_view text, std::size_t limit) { return std::string(text::utf8_prefix(text, limit)); }

const Value& array_section(const Value& snapshot, std::string_view key) {
  const Value& value = member(snapshot, key);
  // A missing or mistyped section behaves as an empty one, so loops over the sections need no
  // checks of their own.
  return value.is_array() ? value : kEmptyArray;
}

// Sorts stably by "id", an absent or malformed id counting as 0.
std::vector<const Value*> sorted_by_id(std::vector<const Value*> records) {
  // Stability matters for records that share an id, such as several with the fallback 0: they keep
  // snapshot order, so the same snapshot gives the same text and the same revision hash.
  std::stable_sort(records.begin(), records.end(),
                   [](const Value* a, const Value* b) { return id_of(*a) < id_of(*b); });
  return records;
}

std::vector<Value> sorted_values_by_id(std::vector<Value> records) {
  std::stable_sort(records.begin(), records.end(), [](const Value& a, const Value& b) { return id_of(a) < id_of(b); });
  return records;
}

// --- run state ---------------------------------------------------------------------------

// An entry of a bounded list, built only when it is shown: its sort key is known at once,
// the record itself only once the list's limit says it is among the first.
struct Deferred {
  // Sorting uses this key alone, so it must match what the built item will say about severity,
  // kind and ids.
  AttentionSortKey key;
  // May be called once per tier tried, so a closure must copy from its captures and not move out
  // of them.
  std::function<Value()> make;
};

int severity_rank(std::string_view severity) {
  // Lower ranks sort first, and an unknown word sorts last. The same three words are mapped again
  // in attention_sort_key; the two mappings must stay in step.
  if (severity == "critical") return 0;
  if (severity == "high") return 1;
  if (severity == "medium") return 2;
  return 3;
}


// Working state of one projection. The constructor fills the references and indexes, the classify
// functions add lists and counters, and assemble reads them. Agent and blocker closures hold the
// address of the Run itself, so it must stay where it is, neither copied nor moved, until the last
// assemble call. The snapshot must stay unchanged for as long, since pointers into its arrays are
// kept.
struct Run {
  explicit Run(const Value& s)
      : snapshot(s),
        agents(array_section(s, "agents")),
        tasks(array_section(s, "tasks")),
        journals(array_section(s, "task_step_journals")),
        deliveries(array_section(s, "deliveries")),
        events(array_section(s, "events")),
        task_index(index_elements_by_id(tasks)),
        agent_index(index_elements_by_id(agents)) {
    // Tasks whose assignee is absent or not an unsigned number are left out here, so they belong
    // to no agent.
    for (const auto& task : tasks)
      if (auto assignee = unsigned_value(member(task, "assignee_id"))) tasks_by_assignee[*assignee].push_back(&task);
    for (const auto& journal : journals) {
      auto task = unsigned_value(member(journal, "task_id"));
      auto attempt = unsigned_value(member(journal, "attempt"));
      if (task && attempt) journal_index.try_emplace({*task, *attempt}, &journal);  // the first one counts
    }
    for (const auto& delivery : deliveries) {
      auto target = unsigned_value(member(delivery, "target_agent_id"));
      const std::string* state = text_of(delivery, "state");
      // Closed deliveries are dropped at this point. An agent's open list, its fallback queued
      // count and the test for attributed work all rest on this filter.
      if (target && state && is_open_delivery_state(*state)) open_by_target[*target].push_back(&delivery);
    }
  }
  const Value& snapshot;
  // The tier being assembled; classification does not depend on it.
  const ProjectionTier* tier = &kProjectionTiers[0];
  const Value& agents;
  const Value& tasks;
  const Value& journals;
  const Value& deliveries;
  const Value& events;
  // The two id indexes must be declared after agents and tasks: members are initialized in
  // declaration order, and the indexes are built from those references.
  std::map<std::uint64_t, const Value*> task_index;
  std::map<std::uint64_t, const Value*> agent_index;
  // In snapshot order.
  std::map<std::uint64_t, std::vector<const Value*>> tasks_by_assignee;
  std::map<std::uint64_t, std::vector<const Value*>> open_by_target;
  // The key is task id and attempt together, so a journal of attempt 1 is not shown as the
  // progress of attempt 2.
  std::map<std::pair<std::uint64_t, std::uint64_t>, const Value*> journal_index;

  // Runs parallel to agent_rank: classify_agents pushes one element to both for each agent, in id
  // order. assemble picks entries through indexes that are valid in either vector, so the two must
  // grow together.
  std::vector<std::function<Value()>> agent_entries;
  std::vector<int> agent_rank;  // 0 alerting, 1 working, 2 neither
  std::vector<Deferred> needs_me;
  std::vector<Deferred> blocked;
  std::vector<Value> cancelled;
  std::map<std::string, std::uint64_t> phase_counts;
  // Together with legacy_agents this adds up to the number of agents, since classification raises
  // exactly one of the two per agent.
  std::uint64_t canonical_agents = 0;
  std::uint64_t legacy_agents = 0;
  std::uint64_t unattributed_agents = 0;
  std::uint64_t assigned_tasks = 0;
  std::uint64_t missing_assignees = 0;
  std::vector<const Value*> message_records;
  std::uint64_t correlated = 0;
  // Messages by correlation id. Inside a group they keep the order of message_records, which is
  // sorted before the groups are filled.
  std::map<std::string, std::vector<const Value*>> groups;
  std::uint64_t pending_messages = 0;
  std::uint64_t failed_or_uncertain_messages = 0;
  Value triggers;
};

Value attention_item(std::string kind, std::string subject_type, Value subject_id, Value subject_revision,
                     std::string severity, std::string reason, std::string action, Value follow_up) {
  // Both time fields start as null. Event items later get action_required_at_ms from their last
  // trigger; age_ms stays null.
  return Value{{"kind", std::move(kind)},
               {"subject_type", std::move(subject_type)},
               {"subject_id", std::move(subject_id)},
               {"subject_revision", std::move(subject_revision)},
               {"severity", std::move(severity)},
               {"action_required_at_ms", nullptr},
               {"age_ms", nullptr},
               {"reason", std::move(reason)},
               {"action", std::move(action)},
               {"follow_up", std::move(follow_up)}};
}

// The sort key of an attention item with these words and ids, as attention_sort_key reads
// the built item.
AttentionSortKey attention_key(std::string_view severity, std::string_view kind, const Value& subject_id,
                               std::uint64_t secondary_id = 0) {
  // A subject id that is not an unsigned number counts as 0. Severity "high", kind
  // "review_required" and subject 12 give the key {1, "review_required", 12, 0}, so the item sorts
  // after the critical ones and then by kind.
  return {severity_rank(severity), std::string(kind), unsigned_value(subject_id).value_or(0), secondary_id};
}

void defer(std::vector<Deferred>& list, AttentionSortKey key, std::function<Value()> make) {
  list.push_back(Deferred{std::move(key), std::move(make)});
}

Value step_progress_of(const Value& task, const Value* journal) {
  const auto attempt = unsigned_value(member(task, "attempt"));
  // Null means progress is unknown. A journal that exists but has no steps gives zeros instead, so
  // a reader can tell the two apart.
  if (!journal || !attempt) return nullptr;
  const Value& steps = member(*journal, "steps");
  std::uint64_t total = 0, done = 0, in_progress = 0, failed = 0, skipped = 0;
  if (steps.is_array()) {
    // The total includes steps in states that have no counter. Steps done, done, failed and
    // pending give total 4, done 2 and failed 1, and the pending one shows only in the total.
    total = steps.size();
    for (const auto& step : steps) {
      const std::string* state = text_of(step, "state");
      if (!state) continue;
      if (*state == "done") ++done;
      else if (*state == "in_progress") ++in_progress;
      else if (*state == "failed") ++failed;
      else if (*state == "skipped") ++skipped;
    }
  }
  // The counts come straight from the journal's own states with no check of the work, so
  // claims_verified is fixed at false.
  return Value{{"attempt", *attempt},  {"total", total},          {"done", done},
               {"in_progress", in_progress}, {"failed", failed}, {"skipped", skipped},
               {"claims_verified", false},   {"quality", "worker_reported_unverified"}};
}

// Finds the journal through the Run's index, which spares a scan of the journals for every task
// shown. Null when the task's id or attempt is malformed or no journal matches.
const Value* journal_of(const Run& run, const Value& task) {
  const auto id = unsigned_value(member(task, "id"));
  const auto attempt = unsigned_value(member(task, "attempt"));
  if (!id || !attempt) return nullptr;
  auto found = run.journal_index.find({*id, *attempt});
  return found == run.journal_index.end() ? nullptr : found->second;
}

// Declared early because task_record_of needs it here, while its body stands after
// result_provenance_summary. Both unnamed namespace blocks are the same namespace within this
// source file.
Value task_record_with(const Value& task, Value progress, bool include_text);

Value task_record_of(const Value& task, const Value* journal, bool include_text) {
  return task_record_with(task, step_progress_of(task, journal), include_text);
}

// The first `limit` of the deferred entries, built, as a bounded list.
Value bounded_deferred(const std::vector<Deferred>& items, std::size_t limit, Value follow_up) {
  std::vector<Value> shown;
  // Builds no more records than will be shown, while the total still counts every entry. With 50
  // items and a limit of 20, 20 closures run and the list reports total_count 50 and truncated
  // true.
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) shown.push_back(items[i].make());
  return bounded_list(std::move(shown), items.size(), limit, std::move(follow_up));
}

// --- agents --------------------------------------------------------------------------------

struct LegacyWords {
  // Both views point at string literals, so the struct can be returned and kept freely.
  std::string_view phase;
  std::string_view detail;
};

LegacyWords legacy_words(bool active, bool busy, bool open_delivery) {
  // The order of the tests decides: an active, busy agent is "busy_legacy" even when it also has
  // an open delivery. An open delivery has no effect on the phase of an inactive agent, which is
  // inconsistent when busy and inactive otherwise.
  if (active && busy)
    return {"busy_legacy",
            "Legacy busy=true does not identify work unless a task or delivery below provides attribution."};
  if (active && open_delivery)
    return {"queued_legacy", "A nonterminal delivery exists; legacy data has no canonical queue/status revision."};
  if (active)
    return {"ready_legacy",
            "Legacy active=true,busy=false; no last-seen or canonical lifecycle status is available."};
  if (busy)
    return {"unknown_inconsistent_legacy",
            "Legacy active=false and busy=true conflict; current data cannot distinguish a lost session from stale "
            "provider state."};
  return {"inactive_legacy", "Legacy active=false cannot distinguish user-stopped, session-lost, or restart recovery."};
}

std::vector<const Value*> records_for(const std::map<std::uint64_t, std::vector<const Value*>>& index,
                                     std::uint64_t agent) {
  // Returns a copy of the pointer list, so the caller can sort it while the index stays in
  // snapshot order.
  auto found = index.find(agent);
  return found == index.end() ? std::vector<const Value*>{} : found->second;
}

// Narrower than the states in which classify_tasks checks the assignee: a blocked or
// changes_requested task does not count as work the agent is doing now.
bool is_active_assignment(const Value& task) {
  const std::string* state = text_of(task, "state");
  return state && (*state == "queued" || *state == "running" || *state == "cancelling");
}

// Works out each agent's phase, counters, attention item and rank at once, and leaves the full
// record to a closure. It adds to counters and lists without clearing them, so it must run exactly
// once per Run.
void classify_agents(Run& run) {
  std::vector<const Value*> agents;
  for (const auto& agent : run.agents) agents.push_back(&agent);
  for (const Value* agent_pointer : sorted_by_id(std::move(agents))) {
    const Value& agent = *agent_pointer;
    const std::uint64_t id = id_of(agent);
    const bool active = is_true(agent, "active");
    const bool busy = is_true(agent, "busy");
    const auto assigned = sorted_by_id(records_for(run.tasks_by_assignee, id));
    auto open = sorted_by_id(records_for(run.open_by_target, id));
    std::vector<const Value*> active_tasks;
    for (const Value* task : assigned)
      if (is_active_assignment(*task)) active_tasks.push_back(task);
    const std::size_t active_count = active_tasks.size();
    // Counts agents with neither an active task nor an open delivery, busy or idle.
    if (active_count == 0 && open.empty()) ++run.unattributed_agents;

    const Value& status = member(agent, "status");
    const auto revision = unsigned_value(member(status, "status_revision"));
    // A status object is used only with a revision above 0. With revision 0, or none, the phase
    // comes from the active and busy flags through legacy_words.
    const bool canonical = status.is_object() && revision && *revision > 0;
    std::string phase, detail, quality;
    bool has_current_work = false;
    if (canonical) {
      const std::string* p = text_of(status, "phase");
      const std::string* r = text_of(status, "reason");
      const std::string* q = text_of(status, "quality");
      // Gaps in a canonical status are filled with fixed words: phase "stopped", a note that no
      // reason exists, and quality "legacy".
      phase = p ? *p : "stopped";
      detail = r ? *r : "Canonical status has no additional reason.";
      quality = q ? *q : "legacy";
      // Using the status fields and counting as canonical are separate things. A status with a
      // valid revision but another quality word supplies phase and reason, yet the agent is
      // counted as legacy.
      if (q && *q == "canonical") ++run.canonical_agents;
      else ++run.legacy_agents;
      has_current_work = present(status, "current_work");
    } else {
      const LegacyWords words = legacy_words(active, busy, !open.empty());
      phase = words.phase;
      detail = words.detail;
      quality = "legacy";
      ++run.legacy_agents;
    }
    ++run.phase_counts[phase];

    // Busy while no active task and no open delivery explains it. The attention item below is also
    // held back when a canonical status names current work.
    const bool unattributed_busy = busy && active_count == 0 && open.empty();
    if (unattributed_busy && !has_current_work)
      defer(run.needs_me, attention_key("high", "busy_without_attributed_work", Value(id)), [id] {
        return attention_item(
            "busy_without_attributed_work", "agent", id, nullptr, "high",
            "The legacy record says busy, but no running/queued task or nonterminal delivery identifies the work.",
            "Inspect the agent and its provider session; do not assume useful work or automatically reassign.",
            follow_up_cursor("agents", id));
      });
    // Three cases raise the alert: busy with nothing to explain it, active tasks held by an
    // inactive agent, and busy but inactive without an active task. An inactive, idle agent with
    // one running task meets the second case and gets rank 0.
    const bool alert =
        unattributed_busy || (active_count > 0 && !active) || (active_count == 0 && busy && !active);
    const bool working = active_count > 0 || !open.empty() || has_current_work;
    run.agent_rank.push_back(alert ? 0 : working ? 1 : 2);

    // The closure holds the Run and not a tier, because the tier is chosen later. It reads r->tier
    // at the time of the call, so the same closure serves every tier that is tried.
    const Run* r = &run;
    // The two pointer lists are moved into the closure here, so the code above must be done with
    // them; that is why active_count was taken earlier. The agent is captured by reference into
    // the snapshot.
    run.agent_entries.push_back([r, &agent, id, active, busy, canonical, phase, detail, quality, alert,
                                 active_tasks = std::move(active_tasks), open = std::move(open),
                                 assigned_count = assigned.size()] {
      const Value& status = member(agent, "status");
      const Value current_work = canonical && present(status, "current_work") ? member(status, "current_work")
                                                                              : Value(nullptr);
      // Records are built up to the tier's item limit, while the counts passed on below cover the
      // full lists, so a shortened list says that it is shortened.
      std::vector<Value> active_records;
      for (std::size_t i = 0; i < active_tasks.size() && i < r->tier->item_limit; ++i)
        active_records.push_back(task_record_of(*active_tasks[i], journal_of(*r, *active_tasks[i]), r->tier->include_text));
      std::vector<Value> open_records;
      for (std::size_t i = 0; i < open.size() && i < r->tier->item_limit; ++i)
        open_records.push_back(control_delivery_record(*open[i]));
      const std::size_t active_count = active_tasks.size();
      const std::size_t open_count = open.size();
      // Fields that depend on a canonical status are null for a legacy agent, so unknown is not
      // mistaken for a recorded value. Two have a substitute: queued_count falls back to the
      // number of open deliveries, and dispatch_paused to false.
      Value entry{
          {"id", id},
          {"group_id", copy_of(agent, "group_id")},
          {"provider", copy_of(agent, "provider")},
          {"generation", copy_of(agent, "generation")},
          {"phase", phase},
          {"phase_detail", detail},
          {"status_quality", quality},
          {"status_revision", canonical ? member(status, "status_revision") : Value(nullptr)},
          {"legacy_active", active},
          {"legacy_busy", busy},
          {"recorded_session", present(agent, "session_id")},
          {"current_work", current_work},
          {"interrupted_work", canonical ? copy_of(status, "interrupted_work") : Value(nullptr)},
          {"queued_count", canonical && has(status, "queued_count") ? member(status, "queued_count")
                                                                     : Value(static_cast<std::uint64_t>(open_count))},
          {"next_work", canonical ? copy_of(status, "next_work") : Value(nullptr)},
          {"dispatch_paused",
           canonical && has(status, "dispatch_paused") ? member(status, "dispatch_paused") : Value(false)},
          {"last_seen_at_ms", canonical ? copy_of(status, "last_seen_at_ms") : Value(nullptr)},
          {"changed_at_ms", canonical ? copy_of(status, "changed_at_ms") : Value(nullptr)},
          {"attributed_work_quality", canonical ? "canonical_status"
                                      : (active_count > 0 || open_count > 0) ? "legacy_task_or_delivery"
                                                                             : "none_found_legacy"},
          {"active_assignments", bounded_list(std::move(active_records), active_count, r->tier->item_limit,
                                              follow_up_cursor("tasks"))},
          {"nonterminal_deliveries",
           bounded_list(std::move(open_records), open_count, r->tier->item_limit, follow_up_cursor("deliveries"))},
          {"all_assigned_task_count", static_cast<std::uint64_t>(assigned_count)},
          {"alert", alert},
          {"follow_up", follow_up_cursor("agents", id)}};
      // In a tier without text the "name" key is left out altogether. In a tier with text, an
      // agent without a display name gets an empty one.
      if (r->tier->include_text) {
        const std::string* name = text_of(agent, "display_name");
        entry["name"] = cut(name ? *name : "", kNameBytes);
      }
      return entry;
    });
  }
}

// --- tasks ---------------------------------------------------------------------------------

Value task_item(std::string kind, const Value& task, std::uint64_t id, std::string severity, std::string reason,
                std::string action) {
  // Takes the subject revision from the task, so a reader can tell which state of the task the
  // item describes.
  return attention_item(std::move(kind), "task", id, copy_of(task, "revision"), std::move(severity), std::move(reason),
                        std::move(action), follow_up_cursor("tasks", id));
}

// A task's attention item of fixed words, deferred.
void defer_task_item(std::vector<Deferred>& list, std::string kind, const Value& task, std::uint64_t id,
                     std::string severity, std::string reason, std::string action,
                     std::optional<std::uint64_t> secondary = std::nullopt) {
  // The key must be made before the closure, which moves kind and severity away.
  AttentionSortKey key = attention_key(severity, kind, Value(id), secondary.value_or(0));
  defer(list, std::move(key),
        [kind = std::move(kind), &task, id, severity = std::move(severity), reason = std::move(reason),
         action = std::move(action), secondary] {
          // Passes copies of the captured words, since a later tier may call this closure again.
          Value item = task_item(kind, task, id, severity, reason, action);
          // The field is added only when there is a second id. Its absence reads as 0 in
          // attention_sort_key, which matches the 0 used in the deferred key.
          if (secondary) item["secondary_id"] = *secondary;
          return item;
        });
}

// Sorts a task into every list it qualifies for, not just one. An uncertain task with a missing
// dependency yields a blocker, an "uncertain_task" item and a "dependency_requires_decision" item.
void classify_tasks(Run& run) {
  for (const auto& task : run.tasks) {
    const std::uint64_t id = id_of(task);
    const std::string state = state_text(task);
    if (state == "cancelled") {
      // Cancelled entries are built at once instead of deferred, as they are small and do not
      // depend on the tier; assemble cuts the list later.
      const bool recorded = present(task, "cancellation");
      const Value& record = member(task, "cancellation");
      Value entry{{"id", id},
                  {"quality", recorded ? "recorded" : "legacy_missing_rationale"},
                  {"detail", recorded ? "Required cancellation rationale is durable on the task record."
                                      : "Legacy cancellation: rationale unavailable; no reason is fabricated."},
                  {"follow_up", follow_up_cursor("tasks", id)}};
      // Without a cancellation record these keys are still written, as null, so both kinds of
      // entry have the same shape.
      for (auto key : {"reason", "recorded_at", "actor", "prior_state", "delivery_id", "completed_at"})
        entry[key] = copy_of(record, key);
      run.cancelled.push_back(std::move(entry));
    }
    const auto assignee = unsigned_value(member(task, "assignee_id"));
    if (assignee) {
      ++run.assigned_tasks;
      // Counts tasks and not agents: two tasks that name the same absent agent add 2.
      if (!run.agent_index.contains(*assignee)) ++run.missing_assignees;
    }

    std::string dependency_text;
    std::vector<std::pair<std::uint64_t, std::string>> blocking;
    bool bad = false;
    for (const auto& dependency : member(task, "dependencies").is_array() ? member(task, "dependencies") : kEmptyArray) {
      auto dependency_id = unsigned_value(dependency);
      // An entry that is not an unsigned number is skipped, so it neither blocks the task nor
      // appears in the text.
      if (!dependency_id) continue;
      // The word stays "missing" when no task has that id, and also when the task found has no
      // state text.
      std::string dependency_state = "missing";
      if (auto found = run.task_index.find(*dependency_id); found != run.task_index.end())
        if (const std::string* s = text_of(*found->second, "state")) dependency_state = *s;
      // Only "done" satisfies a dependency. With 3 done, 5 running and 8 absent, the text becomes
      // "5 (running), 8 (missing)", two entries are kept as blocking, and bad is set because of 8.
      if (dependency_state == "done") continue;
      if (!dependency_text.empty()) dependency_text += ", ";
      dependency_text += std::to_string(*dependency_id) + " (" + dependency_state + ")";
      // These states will not turn into "done" without somebody stepping in, unlike queued or
      // running, so they raise the severity and ask for a decision.
      if (dependency_state == "failed" || dependency_state == "missing" || dependency_state == "cancelled" ||
          dependency_state == "uncertain")
        bad = true;
      // The state word is moved away here, so this has to follow the text and the test above.
      blocking.emplace_back(*dependency_id, std::move(dependency_state));
    }

    if (state == "blocked" || state == "failed" || state == "uncertain" || !blocking.empty()) {
      std::string detail;
      // Unfinished dependencies take precedence over the task's own state in the text, as they are
      // the only cause the record names exactly.
      if (!blocking.empty()) detail = "Dependencies are not done: " + dependency_text;
      else if (state == "blocked") detail = "Task is marked blocked, but legacy data stores no structured blocker rationale.";
      else if (state == "failed") detail = "Task is marked failed, but legacy data stores no structured failure rationale.";
      else detail = "Task outcome is uncertain; possible effects must be reconciled before retry.";
      // A bad dependency or an uncertain outcome is critical, a failed task is high, and the rest
      // is medium. A queued task that waits on a running one is medium, and turns critical if that
      // dependency fails.
      std::string severity = bad || state == "uncertain" ? "critical" : state == "failed" ? "high" : "medium";
      std::string action =
          bad ? "Resolve or replace the failed, cancelled, uncertain, or missing dependency before dispatch."
          : state == "uncertain" ? "Reconcile possible side effects before retry, cancellation, or reassignment."
                                 : "Inspect the exact task record and decide whether to unblock, revise, retry, or cancel.";
      const Run* r = &run;
      // The closure takes over the blocking list, so nothing after this may read it; the flag bad
      // carries what the last check of the loop needs. The Run pointer supplies the tier limits
      // when the item is built.
      defer(run.blocked, attention_key(severity, "task_blocker", Value(id)),
            [r, &task, id, state, severity, action, detail = cut(detail, kErrorBytes), blocking = std::move(blocking)] {
              Value item = task_item("task_blocker", task, id, severity, detail, action);
              item["state"] = state;
              item["owner_agent_id"] = copy_of(task, "assignee_id");
              std::vector<Value> shown;
              for (std::size_t i = 0; i < blocking.size() && i < r->tier->item_limit; ++i)
                shown.push_back(Value{{"id", blocking[i].first},
                                      {"state", blocking[i].second},
                                      {"follow_up", follow_up_cursor("tasks", blocking[i].first)}});
              // The total is the full number of blocking dependencies, even when the tier shows
              // fewer.
              item["blocking_dependencies"] =
                  bounded_list(std::move(shown), blocking.size(), r->tier->item_limit, follow_up_cursor("tasks", id));
              if (r->tier->include_text) {
                const std::string* title = text_of(task, "title");
                item["title"] = cut(title ? *title : "", kNameBytes);
              }
              return item;
            });
    }

    if (state == "awaiting_review") {
      // The sort key is fixed now, while the wording waits until the item is built, because it
      // depends on the result's provenance. A task without a result has null provenance, reads as
      // not attested and gets the cautious wording.
      defer(run.needs_me, attention_key("high", "review_required", Value(id)), [&task, id] {
        Value provenance = result_provenance_summary(task);
        const bool attested = member(provenance, "attested_submission") == true;
        Value item = task_item(
            "review_required", task, id, "high",
            attested ? "An assignee-submitted result awaits review; authorship is attested but claims and evidence "
                       "remain unverified."
                     : "Non-submitted session narration or a legacy result of unknown origin awaits review; do not "
                       "treat it as an assignee submission.",
            attested ? "Inspect the submitted result and accept or request changes."
                     : "Inspect the preserved narration and provenance, then explicitly decide whether to accept it "
                       "or request a new attested attempt.");
        item["assigned_reviewer_id"] = copy_of(task, "reviewer_id");
        // Moved last, after attested has been read from it.
        item["result_provenance"] = std::move(provenance);
        return item;
      });
    } else if (state == "changes_requested") {
      defer_task_item(run.needs_me, "changes_requested", task, id, "medium",
                      "Review requested changes; the task requires an explicit next assignment or lifecycle decision.",
                      "Inspect the task and preserved review feedback before reassigning.");
    }
    if (state == "uncertain")
      defer_task_item(run.needs_me, "uncertain_task", task, id, "critical",
                      "The task may have produced side effects, and legacy data cannot resolve the outcome.",
                      "Reconcile the task and delivery before any retry.");
    // Checks the assignee while the task still needs one. An absent agent record is critical and
    // an inactive agent is high, and the assignee goes along as secondary id. Tasks awaiting
    // review, uncertain, cancelled or done are not checked.
    if (assignee && (state == "queued" || state == "running" || state == "blocked" || state == "cancelling" ||
                     state == "changes_requested")) {
      auto found = run.agent_index.find(*assignee);
      if (found == run.agent_index.end())
        defer_task_item(run.needs_me, "missing_assignee_record", task, id, "critical",
                        "Task names an assignee that is absent from this workspace's legacy agent records.",
                        "Inspect and reconcile the task assignment; do not assume the worker session exists.",
                        *assignee);
      else if (!is_true(*found->second, "active"))
        defer_task_item(run.needs_me, "inactive_assignee", task, id, "high",
                        "The task is nonterminal but its assignee has legacy active=false; stopped versus "
                        "session-lost is unknown.",
                        "Inspect the task, agent, and deliveries before deciding whether to cancel or reassign.",
                        *assignee);
    }
    // Such a task is in the blocked list already, which describes the obstacle; this second item
    // puts it among the things that need a decision.
    if (bad)
      defer_task_item(run.needs_me, "dependency_requires_decision", task, id, "critical",
                      "At least one dependency is cancelled, failed, uncertain, or missing.",
                      "Resolve the dependency chain explicitly; do not treat cancellation or failure as completion.");
  }
}

// --- deliveries and events -------------------------------------------------------------------

int message_rank(const Value& record) {
  // Puts uncertain messages first, then failed ones, then the others, so that the ones in trouble
  // survive when a tier shows only a few.
  const std::string* state = text_of(record, "state");
  if (state && *state == "uncertain") return 0;
  if (state && *state == "failed") return 1;
  return 2;
}

// One record per correlation id, in ascending byte order of the ids, the first `limit`.
std::vector<Value> thread_records(const std::map<std::string, std::vector<const Value*>>& threads,
                                  std::size_t limit, std::size_t item_limit) {
  std::vector<Value> out;
  for (const auto& [correlation, records] : threads) {
    // The caller passes the number of groups as the total, so threads left out here still count in
    // the list.
    if (out.size() >= limit) break;
    std::uint64_t replies = 0;
    // Replies are counted over the whole thread, not just the messages shown. With 8 messages and
    // an item limit of 5, five are listed, but message_count is 8 and replies are looked for in
    // all 8.
    for (const Value* record : records)
      if (present(*record, "reply_to_delivery_id")) ++replies;
    std::vector<Value> shown;
    for (std::size_t i = 0; i < records.size() && i < item_limit; ++i)
      shown.push_back(control_delivery_record(*records[i]));
    // Carries the correlation id, so that a follow-up asks for this one thread and not for the
    // whole section.
    const Value follow_up{{"section", "deliveries"}, {"correlation_id", correlation}, {"offset", 0}};
    out.push_back(Value{{"correlation_id", correlation},
                        {"message_count", records.size()},
                        {"reply_observed_count", replies},
                        {"handled_count", nullptr},
                        {"handling_quality", "unknown_without_explicit_handled_acknowledgement"},
                        {"messages", bounded_list(std::move(shown), records.size(), item_limit, follow_up)},
                        {"follow_up", follow_up}});
  }
  return out;
}

// Raises attention items for deliveries in trouble, collects and groups the messages, then turns
// pending events into attention items. Like the other classify functions it adds to the Run and
// must run once per Run.
void classify_deliveries(Run& run) {
  for (const auto& delivery : run.deliveries) {
    const std::string state = state_text(delivery);
    const std::uint64_t id = id_of(delivery);
    // Applies to deliveries of any kind, while the message list below takes just those of kind
    // "message". An uncertain delivery ranks above a failed one, because it may have had an
    // effect.
    if (state == "failed" || state == "uncertain") {
      const bool failed = state == "failed";
      const std::string kind = failed ? "failed_delivery" : "uncertain_delivery";
      const std::string severity = failed ? "high" : "critical";
      defer(run.needs_me, attention_key(severity, kind, Value(id)), [&delivery, id, state, kind, severity] {
        const std::string* error = text_of(delivery, "last_error");
        return attention_item(kind, "delivery", id, nullptr, severity,
                              error ? cut(*error, kErrorBytes)
                                    : "Delivery is " + state + "; no structured error was retained.",
                              "Inspect the delivery and related task before retrying or resolving it.",
                              follow_up_cursor("deliveries", id));
      });
    }
    const std::string* kind = text_of(delivery, "kind");
    if (kind && *kind == "message") run.message_records.push_back(&delivery);
  }
  // Must happen before the loop that fills the groups, since they inherit this order. Messages 4
  // (finished), 9 (uncertain) and 6 (failed) come out as 9, 6, 4.
  std::stable_sort(run.message_records.begin(), run.message_records.end(), [](const Value* a, const Value* b) {
    const int ra = message_rank(*a), rb = message_rank(*b);
    if (ra != rb) return ra < rb;
    return id_of(*a) < id_of(*b);
  });
  for (const Value* record : run.message_records) {
    // A message without a correlation id joins no group and does not raise the counter, which is
    // how communications_of finds the number of legacy records.
    if (const std::string* correlation = text_of(*record, "correlation_id")) {
      run.groups[*correlation].push_back(record);
      ++run.correlated;
    }
    const std::string* state = text_of(*record, "state");
    if (state && is_open_delivery_state(*state)) ++run.pending_messages;
    if (state && (*state == "failed" || *state == "uncertain")) ++run.failed_or_uncertain_messages;
  }

  std::uint64_t recorded = 0, wake_blocked = 0;
  for (const auto& event : run.events) {
    // These two counters cover acknowledged events as well, so they must stand before the line
    // that skips those.
    if (present(event, "trigger_kind")) {
      ++recorded;
      if (present(event, "wake_blocked_reason")) ++wake_blocked;
    }
    if (is_true(event, "acknowledged")) continue;
    const std::uint64_t id = id_of(event);
    const std::string* trigger = text_of(event, "trigger_kind");
    const std::string kind = trigger ? *trigger : "pending_manager_event";
    // Without a subject_id key the event itself becomes the subject. A key that holds null is kept
    // as null, and the item then sorts as subject 0.
    const Value subject = has(event, "subject_id") ? member(event, "subject_id") : Value(id);
    defer(run.needs_me, attention_key("high", kind, subject), [&event, id, kind, subject] {
      const std::string* blocked_reason = text_of(event, "wake_blocked_reason");
      const std::string* summary = text_of(event, "summary");
      // The reason a wake was blocked goes ahead of the summary, since it is what has to be
      // resolved first.
      const std::string* reason = blocked_reason ? blocked_reason : summary;
      Value item = attention_item(
          kind, present(event, "trigger_kind") ? "trigger_subject" : "event", subject,
          copy_of(event, "subject_revision"), "high",
          reason ? cut(*reason, kErrorBytes) : "Pending manager event has no summary.",
          present(event, "wake_blocked_reason")
              ? "Resolve the recorded wake gate, then resume the manager; the event remains pending."
              : "Inspect and handle the pending manager event.",
          follow_up_cursor("events", id));
      // Replaces the null set by attention_item. The time is shown but takes no part in sorting,
      // as the key was made without it.
      item["action_required_at_ms"] = copy_of(event, "last_triggered_at_ms");
      item["occurrence_count"] = has(event, "occurrence_count") ? member(event, "occurrence_count") : Value(0);
      item["delivery_id"] = copy_of(event, "delivery_id");
      return item;
    });
  }
  // Apart from the two counts this text is the same for every snapshot, so it is built once and
  // copied into the report of each tier.
  run.triggers = Value{
      {"quality", "canonical_scoped_pending_events"},
      {"recorded_count", recorded},
      {"wake_blocked_count", wake_blocked},
      {"wake_events", Value{"message_received", "worker_report", "task_state_changed", "delivery_failed_or_uncertain"}},
      {"deliberate_non_triggers", Value{"delivery_queued", "delivery_sent", "delivery_accepted", "delivery_finished",
                                        "plain_audit_or_scheduled_event"}},
      {"detail",
       "Owned changes are persisted as coalesced PendingManagerEvent records. Automatically paused managers may wake "
       "once; explicit user pause, active-turn fencing, and configured run/rate/daily budgets retain the event rather "
       "than creating another turn. Queued/Sent/Accepted/Finished transport alone does not wake because Accepted is "
       "only provider-turn start evidence. A process crash before the state transition and trigger event are durably "
       "saved can leave only recovery/transport evidence; no exactly-once wake guarantee is claimed."}};
}

// --- assembly ------------------------------------------------------------------------------

void sort_attention(std::vector<Deferred>& items) {
  // Equal keys keep the order in which classification found them, so the outcome does not vary
  // between runs.
  std::stable_sort(items.begin(), items.end(), [](const Deferred& a, const Deferred& b) { return a.key < b.key; });
}

// The follow-up for needs_me, whose items can concern tasks, agents, deliveries or events, so a
// single cursor would not do.
Value section_set() {
  return Value{{"records", Value::array({follow_up_cursor("tasks"), follow_up_cursor("agents"),
                                         follow_up_cursor("deliveries"), follow_up_cursor("events")})}};
}

// Avoids the wrap of an unsigned subtraction: over(12, 10) is 2, and over(3, 10) is 0 instead of a
// huge number.
std::uint64_t over(std::uint64_t total, std::uint64_t limit) { return total > limit ? total - limit : 0; }

// Shows the messages twice, as threads by correlation id and as a flat list. The same tier limit
// applies to the number of threads and to the number of flat records.
Value communications_of(const Run& run, const ProjectionTier& tier) {
  const std::uint64_t messages = run.message_records.size();
  const std::size_t limit = tier.communication_limit;
  std::vector<Value> shown_messages;
  for (std::size_t i = 0; i < run.message_records.size() && i < limit; ++i)
    shown_messages.push_back(control_delivery_record(*run.message_records[i]));
  // The quality compares correlated messages with all messages, so a workspace without messages
  // counts as fully structured, 0 being equal to 0.
  return Value{
      {"quality", run.correlated == messages ? "structured_correlation_and_transport" : "structured_with_legacy_records"},
      {"pending_count", run.pending_messages},
      {"failed_or_uncertain_count", run.failed_or_uncertain_messages},
      {"correlated_or_handled_count", run.correlated},
      {"correlated_count", run.correlated},
      {"handled_count", nullptr},
      {"legacy_record_count", messages > run.correlated ? messages - run.correlated : 0},
      {"detail",
       "Message-kind Delivery records use one transport authority. Structured sender/correlation/reply and exact "
       "acknowledgement evidence are shown when recorded. Accepted/provider_turn_started means a provider turn "
       "started, never comprehension. handled remains unknown without an explicit acknowledgement."},
      {"exchanges", bounded_list(thread_records(run.groups, limit, tier.item_limit), run.groups.size(), limit,
                                 Value{{"section", "deliveries"},
                                       {"correlation_id", "<exchange correlation_id>"},
                                       {"offset", 0}})},
      {"records", bounded_list(std::move(shown_messages), messages, limit, follow_up_cursor("deliveries"))}};
}

// Sorts what classification found, once for every tier.
void settle(Run& run) {
  // Must run after all classify functions and before the first assemble, which takes the front of
  // these lists as the most urgent entries. Agent entries need no sorting here, because
  // classify_agents made them in id order.
  sort_attention(run.blocked);
  sort_attention(run.needs_me);
  run.cancelled = sorted_values_by_id(std::move(run.cancelled));
}

// The control center of one tier. With `give_up_over_budget`, nothing when its agent
// entries alone already pass the budget (so the whole cannot fit), found before the rest
// is built.
std::optional<Value> assemble(Run& run, const ProjectionTier& tier, bool give_up_over_budget = false) {
  // Must come before any closure is called, as the closures read their limits through this
  // pointer.
  run.tier = &tier;

  std::vector<Value> source_errors;
  // A plans section with an error text is reported as a source error, so that absent plan data is
  // not read as there being no plans.
  if (const std::string* error = text_of(member(run.snapshot, "plans"), "error")) {
    const Value plans_follow_up{{"tool", "kestrane_plan"}, {"operation", "list"}};
    source_errors.push_back(Value{{"source", "plans_metadata"},
                                  {"error", cut(*error, kErrorBytes)},
                                  {"affected_fields", bounded_list({"plan status and drift"}, 1, 8, plans_follow_up)},
                                  {"quality", "unknown_not_empty"},
                                  {"follow_up", plans_follow_up}});
  }
  std::vector<Value> limitations;
  // This entry appears only when there are legacy agents; the two that follow are stated in every
  // report.
  if (run.legacy_agents > 0)
    limitations.push_back(Value{{"field", "legacy agent lifecycle records"},
                                {"quality", "legacy"},
                                {"count", run.legacy_agents},
                                {"detail",
                                 "These records have not received a canonical observation; stopped versus "
                                 "session-lost intent and last-seen time remain unknown."}});
  limitations.push_back(Value{{"field", "blocker rationale"},
                              {"quality", "partial"},
                              {"detail",
                               "Dependency states are exact, but Blocked/Failed tasks have no structured rationale in "
                               "the legacy task record."}});
  limitations.push_back(Value{
      {"field", "communications handling"},
      {"quality", "unknown"},
      {"detail",
       "Structured correlation, sender, reply linkage, transport state, provider-turn start, and exact runtime context "
       "inclusion are available for new message records. Handling/comprehension remains unavailable unless a future "
       "explicit handled acknowledgement is recorded; reply linkage alone is not handling."}});

  // Counts the plain active flag, whether or not the agent has a canonical status, so it can
  // differ from what the phases suggest.
  std::uint64_t active_compatibility = 0;
  for (const auto& agent : run.agents)
    if (is_true(agent, "active")) ++active_compatibility;
  Value by_phase = Value::object();
  for (const auto& [word, count] : run.phase_counts) by_phase[word] = count;
  // Sorts pointers, because the snapshot is read-only and its own order must not change.
  std::vector<const Value*> task_order;
  for (const auto& task : run.tasks) task_order.push_back(&task);
  task_order = sorted_by_id(std::move(task_order));
  std::vector<Value> progress;
  for (std::size_t i = 0; i < task_order.size() && i < tier.item_limit; ++i) {
    const Value& task = *task_order[i];
    const auto id = unsigned_value(member(task, "id"));
    // A task with a malformed id is listed as 0, and its follow-up leads to the whole section
    // instead of to a task 0.
    progress.push_back(Value{{"id", id.value_or(0)},
                             {"attempt", copy_of(task, "attempt")},
                             {"step_progress", step_progress_of(task, journal_of(run, task))},
                             {"follow_up", id ? follow_up_cursor("tasks", *id) : follow_up_cursor("tasks")}});
  }

  const Value& collaboration = member(run.snapshot, "collaboration");
  // An absent collaboration section makes these lookups null, and the counts in the report become
  // 0.
  const Value& specialties = member(collaboration, "specialties");
  const Value& links = member(collaboration, "links");
  const Value& rules = member(collaboration, "rules");

  // Every agent in the first tiers; the later ones keep the alerting, then the working.
  const std::uint64_t agent_total = run.agents.size();
  // Holds when the tier sets no agent limit: every agent is shown, in id order.
  std::size_t agent_limit = agent_total;
  std::vector<std::size_t> agent_order(run.agent_entries.size());
  for (std::size_t i = 0; i < agent_order.size(); ++i) agent_order[i] = i;
  if (tier.agent_limit) {
    agent_limit = *tier.agent_limit;
    // Sorts indexes and not the entries, so the next tier starts from id order again. Ranks {2, 0,
    // 1, 0} with a limit of 3 give the order 1, 3, 2, 0, and the agent at index 0 is left out.
    // Stability keeps id order within a rank.
    std::stable_sort(agent_order.begin(), agent_order.end(),
                     [&](std::size_t a, std::size_t b) { return run.agent_rank[a] < run.agent_rank[b]; });
  }
  std::vector<Value> entries;
  std::size_t entry_bytes = 0;
  for (std::size_t i = 0; i < agent_order.size() && i < agent_limit; ++i) {
    entries.push_back(run.agent_entries[agent_order[i]]());
    if (!give_up_over_budget) continue;
    // The 1 stands for the separator between entries. The rest of the report is not counted, so
    // passing the budget here already proves that this tier cannot fit.
    entry_bytes += json::write_json(entries.back())->size() + 1;
    // Giving up costs nothing but the work done so far: the closures still hold their data, and
    // the next tier can call them again.
    if (entry_bytes > kControlCenterBudget) return std::nullopt;
  }

  const std::uint64_t blocked_total = run.blocked.size();
  const std::uint64_t needs_total = run.needs_me.size();
  const std::uint64_t cancelled_total = run.cancelled.size();
  const std::uint64_t source_total = source_errors.size();
  const std::uint64_t limitation_total = limitations.size();
  const std::uint64_t omitted_blocked = over(blocked_total, tier.blocked_limit);
  const std::uint64_t omitted_needs = over(needs_total, tier.needs_me_limit);
  const std::uint64_t omitted_messages = over(run.message_records.size(), tier.communication_limit);
  const std::uint64_t omitted_agents = over(agent_total, agent_limit);
  // Covers the four categories of the "omitted" section. The shorter lists, such as progress or
  // cancelled tasks, report a cut through their own "truncated" field.
  const bool any_omitted = omitted_blocked || omitted_needs || omitted_messages || omitted_agents;

  // Counts and totals here describe the whole snapshot, and only the item lists shrink with the
  // tier. The status_quality is "legacy" with no canonical agent, so also with no agents at all,
  // and "canonical" needs every agent to count as canonical.
  return Value{
      {"view", "control_center"},
      {"workspace", copy_of(run.snapshot, "workspace")},
      {"workspace_configuration_revision", copy_of(run.snapshot, "workspace_configuration_revision")},
      {"collaboration",
       {{"specialty_agent_count", specialties.is_object() ? specialties.size() : 0},
        {"link_count", links.is_array() ? links.size() : 0},
        {"rule_count", rules.is_array() ? rules.size() : 0},
        {"follow_up", follow_up_cursor("collaboration")}}},
      {"scope_quality", "workspace_legacy"},
      {"status_quality", run.canonical_agents == 0 ? "legacy"
                         : run.legacy_agents > 0   ? "canonical_with_legacy_records"
                                                   : "canonical"},
      {"ordering",
       {{"keys", Value{"severity", "kind", "subject_id", "secondary_id"}},
        {"action_required_timestamp_quality", "unavailable_legacy"},
        {"detail", "Legacy records carry no action-required timestamps, so stable kind/ID ordering is used after "
                   "severity."}}},
      {"agents", bounded_list(std::move(entries), agent_total, agent_limit, follow_up_cursor("agents"))},
      {"workload",
       {{"tasks",
         {{"total_count", run.tasks.size()},
          {"by_state", count_by_state(run.tasks)},
          {"progress", bounded_list(std::move(progress), run.tasks.size(), tier.item_limit, follow_up_cursor("tasks"))}}},
        {"deliveries", {{"total_count", run.deliveries.size()}, {"by_state", count_by_state(run.deliveries)}}},
        {"agents",
         {{"total_count", agent_total},
          {"canonical_count", run.canonical_agents},
          {"legacy_count", run.legacy_agents},
          {"active_compatibility_count", active_compatibility},
          {"by_phase", std::move(by_phase)}}},
        {"ownership",
         {{"assigned_task_count", run.assigned_tasks},
          {"missing_assignee_record_count", run.missing_assignees},
          {"agents_without_attributed_work_count", run.unattributed_agents}}},
        {"cancelled_tasks",
         bounded_list(std::vector<Value>(run.cancelled.begin(),
                                         run.cancelled.begin() + std::min(run.cancelled.size(), tier.item_limit)),
                      cancelled_total, tier.item_limit, follow_up_cursor("tasks"))}}},
      {"blocked", bounded_deferred(run.blocked, tier.blocked_limit, follow_up_cursor("tasks"))},
      {"needs_me", bounded_deferred(run.needs_me, tier.needs_me_limit, section_set())},
      {"communications", communications_of(run, tier)},
      {"triggers", run.triggers},
      {"source_errors", bounded_list(std::move(source_errors), source_total, tier.item_limit,
                                     Value{{"tool", "kestrane_plan"}, {"operation", "list"}})},
      {"legacy_limitations",
       bounded_list(std::move(limitations), limitation_total, tier.item_limit, Value{{"view", "control_center"}})},
      {"omitted",
       {{"blocked_count", omitted_blocked},
        {"needs_me_count", omitted_needs},
        {"communication_count", omitted_messages},
        {"agent_count", omitted_agents},
        {"reason", any_omitted ? "deterministic category limit or response budget" : "none"},
        {"continuation", section_set()}}}};
}

std::string compact(const Value& value) {
  auto text = json::write_json(value);
  return text ? std::move(*text) : std::string();
}

}  // namespace

// --- building blocks ---------------------------------------------------------------------------

json::Value bounded_list(std::vector<json::Value> items, std::uint64_t total, std::size_t limit,
                         json::Value follow_up) {
  // The caller gives the total separately because it may have cut the items already. Three items
  // with a limit of 5 and a total of 8 stay three, and truncated is true since 3 is less than 8.
  if (items.size() > limit) items.resize(limit);
  const std::uint64_t shown = items.size();
  Value list = Value::array();
  for (auto& item : items) list.push_back(std::move(item));
  return Value{{"items", std::move(list)},
               {"shown_count", shown},
               {"total_count", total},
               {"truncated", shown < total},
               {"follow_up", std::move(follow_up)}};
}

// Points a reader to the start of a section, or to one record when an id is given. An id of 0 is
// still written out, as the test is for presence and not for value.
json::Value follow_up_cursor(std::string_view section, std::optional<std::uint64_t> id) {
  Value out{{"section", std::string(section)}, {"offset", 0}};
  if (id) out["id"] = *id;
  return out;
}

// Reads the key back from a built item. It must agree with attention_key, which makes the same key
// from the words alone, or the order of deferred items would not match that of built ones. Missing
// ids read as 0.
AttentionSortKey attention_sort_key(const json::Value& item) {
  AttentionSortKey key;
  if (const std::string* severity = text_of(item, "severity")) {
    if (*severity == "critical") key.severity = 0;
    else if (*severity == "high") key.severity = 1;
    else if (*severity == "medium") key.severity = 2;
  }
  if (const std::string* kind = text_of(item, "kind")) key.kind = *kind;
  key.subject_id = id_of(item, "subject_id");
  key.secondary_id = id_of(item, "secondary_id");
  return key;
}

// Records without a state are counted under the fallback word, so the counts add up to the number
// of records. Anything but an array gives an empty object.
json::Value count_by_state(const json::Value& records) {
  Value out = Value::object();
  if (!records.is_array()) return out;
  std::map<std::string, std::uint64_t> counts;
  for (const auto& record : records) ++counts[state_text(record)];
  for (const auto& [word, count] : counts) out[word] = count;
  return out;
}

// --- records ---------------------------------------------------------------------------------

bool is_open_delivery_state(std::string_view state) {
  // The states in which a delivery is still under way. "uncertain" is not among them: such a
  // delivery counts as a problem to look into, not as pending work.
  return state == "queued" || state == "dispatching" || state == "sent" || state == "accepted" ||
         state == "cancelling";
}

json::Value step_progress_summary(const json::Value& task, const json::Value& journals) {
  const auto id = unsigned_value(member(task, "id"));
  const auto attempt = unsigned_value(member(task, "attempt"));
  if (!id || !attempt || !journals.is_array()) return nullptr;
  // Takes the first journal that matches both id and attempt, the same choice the Run's index
  // makes, so both ways of building a task record show the same progress.
  for (const auto& journal : journals) {
    const auto journal_task = unsigned_value(member(journal, "task_id"));
    const auto journal_attempt = unsigned_value(member(journal, "attempt"));
    if (journal_task && journal_attempt && *journal_task == *id && *journal_attempt == *attempt)
      return step_progress_of(task, &journal);
  }
  return nullptr;
}

json::Value result_provenance_summary(const json::Value& task) {
  const Value& result = member(task, "result");
  // No result gives null, which differs from the record below that describes a result of unknown
  // origin.
  if (result.is_null()) return nullptr;
  const std::string* kind = text_of(member(result, "provenance"), "kind");
  // The kind is passed on as recorded, even when it is a word the branches below do not know;
  // claims_verified is copied from the result, not judged here.
  Value out{{"kind", kind ? *kind : "legacy_unknown"}, {"claims_verified", copy_of(result, "claims_verified")}};
  if (kind && *kind == "session_harvested") {
    out["label"] = "session-harvested narration";
    out["attested_submission"] = false;
    out["detail"] = "Kestrane preserved final session narration; this is not an assignee submission and did not pass "
                    "the submit gate.";
  } else if (kind && *kind == "assignee_submitted") {
    // This is the only kind that sets attested_submission to true. Harvested narration and unknown
    // kinds get false, and the wording of the review item follows from that.
    out["label"] = "assignee-submitted result";
    out["attested_submission"] = true;
    out["detail"] = "The assignee invoked the fenced submit path; authorship is attested, while claims and evidence "
                    "remain unverified.";
  } else {
    out["label"] = "legacy result with unknown origin";
    out["attested_submission"] = false;
    out["detail"] = "Submission origin is unavailable, so this result is not presented as attested.";
  }
  return out;
}

json::Value control_task_record(const json::Value& task, const json::Value& journals, bool include_text) {
  // For callers that have the raw journals array and no Run: the journal is found by a scan, and
  // the record is then built by the same function as in the report.
  return task_record_with(task, step_progress_summary(task, journals), include_text);
}

namespace {

Value task_record_with(const Value& task, Value progress, bool include_text) {
  const std::uint64_t id = id_of(task);
  const Value& amendments = member(task, "amendment_history");
  Value out{{"id", id},
            {"state", copy_of(task, "state")},
            {"attempt", copy_of(task, "attempt")},
            {"revision", copy_of(task, "revision")},
            {"assignee_id", copy_of(task, "assignee_id")},
            {"reviewer_id", copy_of(task, "reviewer_id")},
            {"cancellation", copy_of(task, "cancellation")},
            {"amendment_count", amendments.is_array() ? amendments.size() : 0},
            {"step_progress", std::move(progress)},
            {"result_provenance", result_provenance_summary(task)},
            {"follow_up", follow_up_cursor("tasks", id)}};
  // Without text the title key is absent. With text, a task that has no title gets an empty one.
  if (include_text) {
    const std::string* title = text_of(task, "title");
    out["title"] = cut(title ? *title : "", kNameBytes);
  }
  return out;
}

}  // namespace

json::Value control_delivery_record(const json::Value& delivery) {
  const std::uint64_t id = id_of(delivery);
  const std::string state = state_text(delivery);
  const bool request = present(delivery, "request_id");
  const bool turn = present(delivery, "provider_turn_id");
  // Three answers are possible, and null means unknown. Up to dispatching the request has not gone
  // out, and from sent on it has. A failed or cancelled delivery counts as sent if it has a
  // request id; an uncertain or cancelling one stays null.
  Value sent = nullptr;
  if (state == "queued" || state == "dispatching") sent = false;
  else if (state == "sent" || state == "accepted" || state == "finished") sent = true;
  else if (state == "failed" || state == "cancelled") sent = request;
  // A recorded turn id proves the start whatever the state, so a failed delivery with one reads
  // true. Without it the state decides, and a finished delivery stays null because nothing
  // recorded shows the start.
  Value started = nullptr;
  if (turn) started = true;
  else if (state == "queued" || state == "dispatching" || state == "sent") started = false;
  else if (state == "accepted") started = true;
  const std::string* error = text_of(delivery, "last_error");
  Value out{{"id", id},
            {"acknowledgement",
             {{"durable", true},
              {"provider_request_sent", sent},
              {"provider_turn_started", started},
              {"context_included", present(delivery, "context_included_at_ms") ? Value(true) : Value(nullptr)},
              {"handled", nullptr},
              {"failed", state == "failed"},
              {"uncertain", state == "uncertain"},
              {"detail", "Accepted/provider_turn_started proves only that a provider turn started against this "
                         "Delivery; it never proves comprehension or handling."}}},
            {"last_error", error ? Value(cut(*error, kErrorBytes)) : Value(nullptr)},
            {"follow_up", follow_up_cursor("deliveries", id)}};
  // Copied last and in one go; keys the delivery lacks are written as null.
  for (auto key : {"kind", "state", "sender_agent_id", "target_agent_id", "correlation_id", "correlation_hop",
                   "reply_to_delivery_id", "task_id", "task_attempt", "retry_of"})
    out[key] = copy_of(delivery, key);
  return out;
}

// --- classification and projection ---------------------------------------------------------------

json::Value classify_control_center(const json::Value& snapshot, const ProjectionTier& tier) {
  // The report for one given tier, without any check of its size.
  Run run(snapshot);
  classify_agents(run);
  classify_tasks(run);
  classify_deliveries(run);
  settle(run);
  // Taking the value is sound because assemble returns nothing only when asked to give up over
  // budget, and here it is not.
  return *assemble(run, tier);
}

Outcome<json::Value> project_control_center(const json::Value& snapshot,
                                            std::optional<std::string_view> since_revision,
                                            std::uint64_t generated_at_ms) {
  Value result;
  std::string text;
  // Classification and sorting happen once, before the loop; the tiers differ only in how much of
  // the result is built.
  Run run(snapshot);
  classify_agents(run);
  classify_tasks(run);
  classify_deliveries(run);
  settle(run);
  for (const auto& tier : kProjectionTiers) {
    // Every tier but the last may give up early. The last must be built in full, so that there is
    // a result to return or an exact size to name in the refusal.
    auto built = assemble(run, tier, &tier != &kProjectionTiers.back());
    if (!built) continue;
    result = std::move(*built);
    text = compact(result);
    // Stops at the first tier that fits. A report that is too large is simply replaced by that of
    // the next tier.
    if (text.size() <= kControlCenterBudget) break;
  }
  // Reached over budget only when the last tier was too large as well; then nothing is returned
  // but the two sizes in the text.
  if (text.size() > kControlCenterBudget)
    return refuse("Control-center projection exceeds its " + std::to_string(kControlCenterBudget) +
                  " byte internal response budget (" + std::to_string(text.size()) + " bytes)");
  // Hashed before revision, changed_since and generated_at_ms are added. Otherwise the time alone
  // would give each call a new revision, and a caller could not tell that nothing had changed.
  const std::string revision = json::fnv1a64_hex(text);
  Value changed{{"delta_supported", false}};
  if (since_revision) {
    // Compares for equality only, as a hash has no order. A different revision sets both changed
    // and reset_required, and the report is complete either way.
    const bool differs = *since_revision != revision;
    changed["requested_revision"] = std::string(*since_revision);
    changed["changed"] = differs;
    changed["reset_required"] = differs;
    changed["detail"] = "This legacy slice always returns the complete bounded projection; no absence is inferred "
                        "from a delta.";
  } else {
    // Without a revision to compare, changed is null for unknown, not false.
    changed["requested_revision"] = nullptr;
    changed["changed"] = nullptr;
    changed["reset_required"] = false;
  }
  // These three fields come after the size check, so they are not counted in the budget.
  result["revision"] = revision;
  result["changed_since"] = std::move(changed);
  result["generated_at_ms"] = generated_at_ms;
  return result;
}

}  // namespace kestrane::manager
