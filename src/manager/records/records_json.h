// The JSON forms of the manager's records and words: one record-layer declaration each
// (keys in declared order, presence of each key, unknown keys refused or skipped, array
// form), which drives the text reader of "manager-state.json", the parsed-value reader of
// projections and inspections, both text writers and the value builder.
//
// Presence, as the layouts give it: `optional` keys may be left out of an object but hold
// their place (null for none) in the array form; `optional_defaulted` and `defaulted` ones
// may also be left off the end of an array. Providers are written in the lower-case
// spelling ("codex") here, unlike the settings document.
#pragma once

#include <array>
#include <string_view>
#include <tuple>

#include "json/record.h"
#include "manager/records/records.h"
#include "manager/records/words.h"
#include "plans/records_json.h"
#include "store/settings_json.h"

namespace kestrane::json {

// --- words -----------------------------------------------------------------------------

template <>
struct Enum<manager::ManagedTaskState> {
  // Each entry is only a word, with no enumerator beside it, so position is what ties a word to
  // its value: sorting or regrouping the list would change what stored text means. The count is
  // part of the rule too. A twelfth word under a count of 11 does not compile, but a count of 12
  // with eleven words does, and leaves an empty last word.
  static constexpr std::array<std::string_view, 11> names{
      "todo",      "queued",    "running",    "awaiting_review", "changes_requested", "done",
      "blocked",   "failed",    "cancelled",  "cancelling",      "uncertain"};
};
// Some words recur in other tables at other positions: "queued" is at index 0 here but 1 among the
// task states, and "uncertain" is at 7 here but 10 there. A number taken from one enum therefore
// must not be used with another's table; go through the word or an explicit mapping.
template <>
struct Enum<manager::DeliveryState> {
  static constexpr std::array<std::string_view, 9> names{
      "queued", "dispatching", "sent",      "accepted",  "finished",
      "failed", "cancelled",   "uncertain", "cancelling"};
};
// These three words also appear among the delivery states, but at indexes 4 to 7 with a gap,
// against 0 to 2 here ("failed" is 5 there and 1 here), so the two tables cannot stand in for each
// other.
template <>
struct Enum<manager::ReceiptClass> {
  static constexpr std::array<std::string_view, 3> names{"applied", "failed", "uncertain"};
};
template <>
struct Enum<manager::DeliveryKind> {
  static constexpr std::array<std::string_view, 5> names{"user_instruction", "assignment",
                                                         "message", "control", "review"};
};
// "done" and "failed" are also task states, but a step has its own spelling for work under way:
// "in_progress" here, where a task says "running". Neither table accepts the other's word.
template <>
struct Enum<manager::TaskStepState> {
  static constexpr std::array<std::string_view, 5> names{"not_started", "in_progress", "done",
                                                         "failed", "skipped"};
};
template <>
struct Enum<manager::ManagerTriggerKind> {
  static constexpr std::array<std::string_view, 4> names{"message_received", "worker_report",
                                                         "task_state_changed", "delivery_failed"};
};
template <>
struct Enum<manager::ManagerRunState> {
  static constexpr std::array<std::string_view, 3> names{"paused", "running", "needs_attention"};
};
template <>
struct Enum<manager::ManagerMode> {
  static constexpr std::array<std::string_view, 3> names{"on_demand", "until_complete",
                                                         "always_available"};
};
// Both words are also keys of the ManagedTask record below, spelled the same. Renaming a key there
// without the word here would leave the two naming one field differently.
template <>
struct Enum<manager::TaskField> {
  static constexpr std::array<std::string_view, 2> names{"description", "acceptance_criteria"};
};
// "queued", "busy" and "paused" are phases in this table, while AgentRecord has a separate `busy`
// key and AgentStatus separate `queued_count` and `dispatch_paused` keys. Nothing in these
// declarations ties a phase to those keys, so code that changes one has to keep the other in step
// itself.
template <>
struct Enum<manager::AgentPhase> {
  static constexpr std::array<std::string_view, 7> names{
      "starting", "ready", "queued", "busy", "paused", "stopped", "session_lost"};
};
template <>
struct Enum<manager::StatusQuality> {
  static constexpr std::array<std::string_view, 2> names{"canonical", "legacy"};
};
template <>
struct Enum<manager::AgentWorkKind> {
  static constexpr std::array<std::string_view, 6> names{
      "task_attempt", "message", "manager_control_turn", "user_turn", "provider_operation",
      "unknown_legacy_turn"};
};
template <>
struct Enum<manager::ProgressKnowledge> {
  static constexpr std::array<std::string_view, 2> names{"worker_reported", "unknown"};
};
// These words start with a capital, unlike the other enum tables here. The spelling is part of the
// stored form, so "Waiting" is a word of this table and "waiting" is not; do not bring them into
// line with the rest.
template <>
struct Enum<manager::HandoffState> {
  static constexpr std::array<std::string_view, 4> names{"Waiting", "Delivered", "Escalated",
                                                         "Cancelled"};
};

// --- managers --------------------------------------------------------------------------

template <>
struct Tagged<manager::ManagerScope> {
  static constexpr std::string_view name = "ManagerScope";
  // The value under this key picks the body. ManagerRecord also holds the scope under a key called
  // "scope", so the word appears at two levels: {"scope": {"scope": "group", ...}}, with
  // `workspace_id` and `group_id` beside the inner one. A body must not declare a field with the
  // tag's own key.
  static constexpr std::string_view tag = "scope";
  static constexpr std::array<std::string_view, 2> names{"workspace", "group"};
};
// The scope's bodies pass over members that name no field.
template <>
struct Record<manager::WorkspaceScope> {
  using T = manager::WorkspaceScope;
  static constexpr std::string_view name = "ManagerScope::Workspace";
  static constexpr bool variant_body = true;
  // With skip, a scope tagged "workspace" that also carries a `group_id` is still read as a
  // workspace scope, and the `group_id` is dropped. It does not turn into a group scope, since the
  // tag alone decides.
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{field<&T::workspace_id>("workspace_id")};
};
// Both ids are required, so a group scope without its `workspace_id` is refused rather than read
// from the group alone.
template <>
struct Record<manager::GroupScope> {
  using T = manager::GroupScope;
  static constexpr std::string_view name = "ManagerScope::Group";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields =
      Fields{field<&T::workspace_id>("workspace_id"), field<&T::group_id>("group_id")};
};

template <>
struct Record<manager::ManagerPolicy> {
  using T = manager::ManagerPolicy;
  static constexpr std::string_view name = "ManagerPolicy";
  // Refusing unknown keys makes a misspelt limit an error instead of a setting that silently has
  // no effect. It also means that once a new key is written, a reader with the old declaration
  // rejects the whole policy.
  static constexpr Unknown unknown = Unknown::refuse;
  // The last field, `require_review`, is required, so the array form has all eleven places, with
  // null at the third and tenth when there is no objective or schedule. None of the limits has a
  // default: an object that leaves out, say, `retry_attempts` is refused.
  static constexpr auto fields = Fields{
      field<&T::instructions>("instructions"),
      field<&T::mode>("mode"),
      field<&T::objective_task_id>("objective_task_id", optional),
      field<&T::allowed_templates>("allowed_templates"),
      field<&T::max_active_workers>("max_active_workers"),
      field<&T::max_turns_per_run>("max_turns_per_run"),
      field<&T::max_turns_per_minute>("max_turns_per_minute"),
      field<&T::retry_attempts>("retry_attempts"),
      field<&T::daily_turn_allowance>("daily_turn_allowance"),
      field<&T::schedule_minutes>("schedule_minutes", optional),
      field<&T::require_review>("require_review")};
};

template <>
struct Record<manager::ManagerRecord> {
  using T = manager::ManagerRecord;
  static constexpr std::string_view name = "ManagerRecord";
  static constexpr Unknown unknown = Unknown::refuse;
  // Order here is the array layout, so a new field belongs at the end and needs `defaulted` or
  // `optional_defaulted` if older text is still to be read. `run_task_ids` shows this: an array
  // may have 14 entries or 15. `wake_on_report` is also defaulted, but it sits fifth with required
  // fields after it, so only an object can leave it out.
  static constexpr auto fields = Fields{
      field<&T::agent_id>("agent_id"),
      field<&T::scope>("scope"),
      field<&T::role_revision>("role_revision"),
      field<&T::state>("state"),
      field<&T::wake_on_report>("wake_on_report", defaulted),
      field<&T::policy>("policy"),
      field<&T::turns_this_run>("turns_this_run"),
      field<&T::minute_bucket>("minute_bucket"),
      field<&T::turns_this_minute>("turns_this_minute"),
      field<&T::utc_day>("utc_day"),
      field<&T::turns_today>("turns_today"),
      field<&T::active_decision_id>("active_decision_id", optional),
      field<&T::repair_used>("repair_used"),
      field<&T::no_progress_count>("no_progress_count"),
      field<&T::run_task_ids>("run_task_ids", defaulted)};
};

// --- agents ----------------------------------------------------------------------------

template <>
struct Record<manager::WorkProgress> {
  using T = manager::WorkProgress;
  static constexpr std::string_view name = "WorkProgress";
  static constexpr Unknown unknown = Unknown::skip;
  // `detail` is required and comes last, so an array must fill all four places, using null for an
  // unreported step or time. The two `optional_defaulted` marks therefore give no shorter array;
  // in an object both keys may be missing.
  static constexpr auto fields = Fields{
      field<&T::knowledge>("knowledge"),
      field<&T::last_reported_step>("last_reported_step", optional_defaulted),
      field<&T::reported_at_ms>("reported_at_ms", optional_defaulted),
      field<&T::detail>("detail")};
};

template <>
struct Record<manager::AgentWorkRef> {
  using T = manager::AgentWorkRef;
  static constexpr std::string_view name = "AgentWorkRef";
  static constexpr Unknown unknown = Unknown::skip;
  // `label` in sixth place is the last required field, so arrays of six to eight entries are read.
  // The four places between `kind` and `label` must be held with null where they do not apply, for
  // example when the work has no task.
  static constexpr auto fields = Fields{
      field<&T::kind>("kind"),
      field<&T::task_id>("task_id", optional_defaulted),
      field<&T::attempt>("attempt", optional_defaulted),
      field<&T::delivery_id>("delivery_id", optional_defaulted),
      field<&T::provider_turn_id>("provider_turn_id", optional_defaulted),
      field<&T::label>("label"),
      field<&T::started_at_ms>("started_at_ms", optional_defaulted),
      field<&T::progress>("progress", defaulted)};
};

template <>
struct Record<manager::AgentStatus> {
  using T = manager::AgentStatus;
  static constexpr std::string_view name = "AgentStatus";
  static constexpr Unknown unknown = Unknown::skip;
  // Every field may be missing, so an empty object is a complete status, and so is an empty array.
  // That lets AgentRecord default the whole status, and lets a new field be added at the end
  // without making older text unreadable. A required field added here would break both.
  static constexpr auto fields = Fields{
      field<&T::phase>("phase", defaulted),
      field<&T::quality>("quality", defaulted),
      field<&T::current_work>("current_work", optional_defaulted),
      field<&T::interrupted_work>("interrupted_work", optional_defaulted),
      field<&T::queued_count>("queued_count", defaulted),
      field<&T::next_work>("next_work", optional_defaulted),
      field<&T::dispatch_paused>("dispatch_paused", defaulted),
      field<&T::last_seen_at_ms>("last_seen_at_ms", optional_defaulted),
      field<&T::changed_at_ms>("changed_at_ms", optional_defaulted),
      field<&T::status_revision>("status_revision", defaulted),
      field<&T::reason>("reason", optional_defaulted),
      field<&T::native_tools>("native_tools", optional_defaulted)};
};

template <>
struct Record<manager::AgentRecord> {
  using T = manager::AgentRecord;
  static constexpr std::string_view name = "AgentRecord";
  static constexpr Unknown unknown = Unknown::skip;
  // The provider names its spelling on the field itself, so the choice does not carry over to
  // other records: a new record with a provider must name `store::ProviderKindIds` too if it is to
  // be written the same way. `session_id` is optional but not defaulted, so a nine-entry array
  // without a status still needs a null in its ninth place.
  static constexpr auto fields = Fields{
      field<&T::id>("id"),
      field<&T::workspace_id>("workspace_id"),
      field<&T::group_id>("group_id"),
      field<&T::display_name>("display_name"),
      field<&T::provider>("provider", spelled<store::ProviderKindIds>),
      field<&T::generation>("generation"),
      field<&T::active>("active"),
      field<&T::busy>("busy"),
      field<&T::session_id>("session_id", optional),
      field<&T::status>("status", defaulted)};
};

// A template refuses keys it does not know, while the agent record above skips them, although the
// two share several keys. An agent's object given as a template fails on keys such as
// `display_name`, and has no `name`, `model` or `allow_edits`.
template <>
struct Record<manager::WorkerTemplate> {
  using T = manager::WorkerTemplate;
  static constexpr std::string_view name = "WorkerTemplate";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::id>("id"),
      field<&T::workspace_id>("workspace_id"),
      field<&T::group_id>("group_id"),
      field<&T::name>("name"),
      field<&T::provider>("provider", spelled<store::ProviderKindIds>),
      field<&T::model>("model"),
      field<&T::allow_edits>("allow_edits")};
};

template <>
struct Record<manager::GroupRecord> {
  using T = manager::GroupRecord;
  static constexpr std::string_view name = "GroupRecord";
  static constexpr Unknown unknown = Unknown::skip;
  // The key for the readable name is `display_name`, as for agents, while worker templates use
  // `name`. Because unknown keys are skipped, a stray `name` is passed over, and the read then
  // fails on the missing `display_name`.
  static constexpr auto fields = Fields{field<&T::id>("id"),
                                            field<&T::workspace_id>("workspace_id"),
                                            field<&T::display_name>("display_name")};
};

// --- tasks -----------------------------------------------------------------------------

template <>
struct Tagged<manager::TaskResultProvenance> {
  static constexpr std::string_view name = "TaskResultProvenance";
  // "kind" is the tag here, but an ordinary field in records such as Delivery and AgentWorkRef.
  // The bodies below must not gain a field of that name.
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 3> names{"assignee_submitted", "session_harvested",
                                                         "legacy_unknown"};
};
template <>
struct Record<manager::AssigneeSubmitted> {
  using T = manager::AssigneeSubmitted;
  static constexpr std::string_view name = "TaskResultProvenance::AssigneeSubmitted";
  static constexpr bool variant_body = true;
  // A provenance tagged "assignee_submitted" that carries a `delivery_id` is refused, because that
  // key belongs only to the harvested body. Claims of one origin thus cannot pass with the details
  // of another.
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::agent_id>("agent_id"), field<&T::attempt>("attempt")};
};
template <>
struct Record<manager::SessionHarvested> {
  using T = manager::SessionHarvested;
  static constexpr std::string_view name = "TaskResultProvenance::SessionHarvested";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // All three keys are required, so a harvested result without the delivery it came from cannot be
  // read.
  static constexpr auto fields = Fields{field<&T::agent_id>("agent_id"),
                                            field<&T::attempt>("attempt"),
                                            field<&T::delivery_id>("delivery_id")};
};
// Without fields: an object passes over every other member.
template <>
struct Record<manager::LegacyUnknown> {
  static constexpr std::string_view name = "TaskResultProvenance::LegacyUnknown";
  static constexpr bool variant_body = true;
  // Skip is needed for this body to tolerate anything beside the tag: {"kind": "legacy_unknown",
  // "agent_id": ...} is read and the `agent_id` dropped. With refuse, as in the two other bodies,
  // the same object would fail.
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{};
};

template <>
struct Record<manager::EvidenceReference> {
  using T = manager::EvidenceReference;
  static constexpr std::string_view name = "EvidenceReference";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::label>("label"),
                                            field<&T::reference>("reference"),
                                            field<&T::verified>("verified")};
};

template <>
struct Record<manager::TaskResult> {
  using T = manager::TaskResult;
  static constexpr std::string_view name = "TaskResult";
  static constexpr Unknown unknown = Unknown::refuse;
  // `provenance` may be missing, so an array holds three or four entries and a result without an
  // origin still reads. `claims_verified` has no default here, unlike in the step journal below,
  // so a result must state it either way.
  static constexpr auto fields = Fields{field<&T::summary>("summary"),
                                            field<&T::evidence>("evidence"),
                                            field<&T::claims_verified>("claims_verified"),
                                            field<&T::provenance>("provenance", defaulted)};
};

template <>
struct Record<manager::ReviewRecord> {
  using T = manager::ReviewRecord;
  static constexpr std::string_view name = "ReviewRecord";
  static constexpr Unknown unknown = Unknown::refuse;
  // `task_revision` is required, so a review cannot be read without saying which revision of the
  // task it judged. The same holds for `rationale`, whether the review accepted the work or not.
  static constexpr auto fields =
      Fields{field<&T::reviewer_id>("reviewer_id"), field<&T::accepted>("accepted"),
                 field<&T::rationale>("rationale"), field<&T::task_revision>("task_revision")};
};

template <>
struct Record<manager::CancellationRecord> {
  using T = manager::CancellationRecord;
  static constexpr std::string_view name = "CancellationRecord";
  static constexpr Unknown unknown = Unknown::refuse;
  // The first four fields are required, so an array has four to six entries. `completed_at` comes
  // after `delivery_id`: a cancellation that completed without a delivery still needs a null in
  // the fifth place to keep the time in the sixth.
  static constexpr auto fields = Fields{
      field<&T::actor>("actor"),
      field<&T::reason>("reason"),
      field<&T::recorded_at>("recorded_at"),
      field<&T::prior_state>("prior_state"),
      field<&T::delivery_id>("delivery_id", optional_defaulted),
      field<&T::completed_at>("completed_at", optional_defaulted)};
};

template <>
struct Record<manager::TaskAmendmentRecord> {
  using T = manager::TaskAmendmentRecord;
  static constexpr std::string_view name = "TaskAmendmentRecord";
  static constexpr Unknown unknown = Unknown::refuse;
  // Everything is required, even for the side that did not change: an amendment of the description
  // alone must still carry both digests of the acceptance criteria. Nothing in the declaration
  // checks the flags against the digests or `new_revision` against `prior_revision`; the code that
  // makes the record has to keep them consistent.
  static constexpr auto fields = Fields{
      field<&T::actor>("actor"),
      field<&T::reason>("reason"),
      field<&T::recorded_at>("recorded_at"),
      field<&T::prior_revision>("prior_revision"),
      field<&T::new_revision>("new_revision"),
      field<&T::description_changed>("description_changed"),
      field<&T::acceptance_criteria_changed>("acceptance_criteria_changed"),
      field<&T::prior_description_digest>("prior_description_digest"),
      field<&T::new_description_digest>("new_description_digest"),
      field<&T::prior_acceptance_criteria_digest>("prior_acceptance_criteria_digest"),
      field<&T::new_acceptance_criteria_digest>("new_acceptance_criteria_digest")};
};

template <>
struct Record<manager::ManagedTask> {
  using T = manager::ManagedTask;
  static constexpr std::string_view name = "ManagedTask";
  static constexpr Unknown unknown = Unknown::refuse;
  // `last_review` in eighteenth place is the last field an array must hold, so arrays of 18 to 21
  // entries are read. The two `_ref` keys and `plan_links` sit among required fields, so only
  // objects may leave them out. As unknown keys are refused, removing or renaming a field makes
  // any stored object that still has the old key unreadable.
  static constexpr auto fields = Fields{
      field<&T::id>("id"),
      field<&T::workspace_id>("workspace_id"),
      field<&T::group_id>("group_id"),
      field<&T::title>("title"),
      field<&T::description>("description"),
      field<&T::acceptance_criteria>("acceptance_criteria"),
      field<&T::description_ref>("description_ref", optional_defaulted),
      field<&T::acceptance_criteria_ref>("acceptance_criteria_ref", optional_defaulted),
      field<&T::plan_links>("plan_links", defaulted),
      field<&T::state>("state"),
      field<&T::assignee_id>("assignee_id", optional),
      field<&T::reviewer_id>("reviewer_id", optional),
      field<&T::parent_task_id>("parent_task_id", optional),
      field<&T::dependencies>("dependencies"),
      field<&T::attempt>("attempt"),
      field<&T::revision>("revision"),
      field<&T::result>("result", optional),
      field<&T::last_review>("last_review", optional),
      field<&T::cancellation>("cancellation", optional_defaulted),
      field<&T::prior_cancellations>("prior_cancellations", defaulted),
      field<&T::amendment_history>("amendment_history", defaulted)};
};

template <>
struct Record<manager::TaskStep> {
  using T = manager::TaskStep;
  static constexpr std::string_view name = "TaskStep";
  static constexpr Unknown unknown = Unknown::refuse;
  // An array step may be just its label and state, for example ["build", "done"]; a third entry
  // gives the time of the change.
  static constexpr auto fields =
      Fields{field<&T::label>("label"), field<&T::state>("state"),
                 field<&T::changed_at_ms>("changed_at_ms", optional_defaulted)};
};

template <>
struct Record<manager::TaskStepJournal> {
  using T = manager::TaskStepJournal;
  static constexpr std::string_view name = "TaskStepJournal";
  static constexpr Unknown unknown = Unknown::refuse;
  // Unlike the task itself, the journal has a required `attempt` and `declared_task_revision` of
  // its own, which let a reader tell steps reported for an earlier attempt or revision from
  // current ones. Only `claims_verified` may be missing, giving arrays of five or six entries.
  static constexpr auto fields = Fields{
      field<&T::task_id>("task_id"),
      field<&T::attempt>("attempt"),
      field<&T::reported_by>("reported_by"),
      field<&T::declared_task_revision>("declared_task_revision"),
      field<&T::steps>("steps"),
      field<&T::claims_verified>("claims_verified", defaulted)};
};

// --- deliveries and launches -----------------------------------------------------------

template <>
struct Record<manager::Delivery> {
  using T = manager::Delivery;
  static constexpr std::string_view name = "Delivery";
  static constexpr Unknown unknown = Unknown::refuse;
  // The first 14 fields hold their place in an array and the last seven may be cut from its end,
  // so lengths from 14 to 21 are read. To give only `retry_after`, the six before it must be
  // filled in. `task_id` may be absent but `task_attempt` may not: a delivery with no task still
  // needs an attempt number.
  static constexpr auto fields = Fields{
      field<&T::id>("id"),
      field<&T::workspace_id>("workspace_id"),
      field<&T::target_agent_id>("target_agent_id"),
      field<&T::process_generation>("process_generation"),
      field<&T::session_id>("session_id", optional),
      field<&T::request_id>("request_id", optional),
      field<&T::provider_turn_id>("provider_turn_id", optional),
      field<&T::task_id>("task_id", optional),
      field<&T::task_attempt>("task_attempt"),
      field<&T::kind>("kind"),
      field<&T::state>("state"),
      field<&T::payload>("payload"),
      field<&T::last_error>("last_error", optional),
      field<&T::retry_of>("retry_of", optional),
      field<&T::sender_agent_id>("sender_agent_id", optional_defaulted),
      field<&T::correlation_id>("correlation_id", optional_defaulted),
      field<&T::correlation_hop>("correlation_hop", defaulted),
      field<&T::reply_to_delivery_id>("reply_to_delivery_id", optional_defaulted),
      field<&T::context_included_at_ms>("context_included_at_ms", optional_defaulted),
      field<&T::unsent_retries>("unsent_retries", defaulted),
      field<&T::retry_after>("retry_after", defaulted)};
};

template <>
struct External<manager::CommandEffect> {
  // No tag key is declared, unlike for the scope and the provenance: the form is external, so the
  // variant's name stands outside its body and not among the body's members. That leaves the
  // bodies free to use any key. The capitals are part of the stored names.
  static constexpr std::array<std::string_view, 3> names{"Dispatch", "LaunchWorker",
                                                         "NeedsAttention"};
};
template <>
struct Record<manager::DispatchEffect> {
  using T = manager::DispatchEffect;
  static constexpr std::string_view name = "CommandEffect::Dispatch";
  // This is the one body here marked `newtype`, where the other two effects are marked
  // `variant_body`, and the one of the three that refuses unknown keys. The form stands for a
  // single wrapped value, so check how the record layer treats it before adding a second field.
  static constexpr bool newtype = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::delivery_id>("delivery_id")};
};
template <>
struct Record<manager::LaunchWorkerEffect> {
  using T = manager::LaunchWorkerEffect;
  static constexpr std::string_view name = "CommandEffect::LaunchWorker";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::skip;
  // `task_id` may be absent, for a launch that is tied to no task. The template, the group and the
  // display name must be there, since none of them has a default.
  static constexpr auto fields = Fields{
      field<&T::template_id>("template_id"), field<&T::group_id>("group_id"),
      field<&T::display_name>("display_name"), field<&T::task_id>("task_id", optional)};
};
template <>
struct Record<manager::NeedsAttentionEffect> {
  using T = manager::NeedsAttentionEffect;
  static constexpr std::string_view name = "CommandEffect::NeedsAttention";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::skip;
  // `manager_id` may be absent, so a call for attention need not belong to a manager, but it
  // always has a message.
  static constexpr auto fields =
      Fields{field<&T::manager_id>("manager_id", optional), field<&T::message>("message")};
};

template <>
struct Record<manager::LaunchIntent> {
  using T = manager::LaunchIntent;
  static constexpr std::string_view name = "LaunchIntent";
  static constexpr Unknown unknown = Unknown::skip;
  // `initial_prompt` comes first although it may be missing, and the required `id` follows, so an
  // array without a prompt starts with null: [null, id, effect, state, error], five entries at
  // least and eleven at most. Moving it to the end would shift every other place and misread such
  // arrays. In an object it can simply be left out.
  static constexpr auto fields = Fields{
      field<&T::initial_prompt>("initial_prompt", optional_defaulted),
      field<&T::id>("id"),
      field<&T::effect>("effect"),
      field<&T::state>("state"),
      field<&T::error>("error", optional),
      field<&T::agent_id>("agent_id", optional_defaulted),
      field<&T::assignment_complete>("assignment_complete", defaulted),
      field<&T::room_manager>("room_manager", defaulted),
      field<&T::requested_by>("requested_by", optional_defaulted),
      field<&T::expected_manager_revision>("expected_manager_revision", defaulted),
      field<&T::reasoning_effort>("reasoning_effort", defaulted)};
};

// --- events, audit, outcomes -----------------------------------------------------------

template <>
struct Record<manager::PendingManagerEvent> {
  using T = manager::PendingManagerEvent;
  static constexpr std::string_view name = "PendingManagerEvent";
  static constexpr Unknown unknown = Unknown::refuse;
  // Only the first four fields are required, so an event of four array entries is still read and
  // the other nine take their defaults. The trigger, its subject and both delivery ids are thus
  // details that code must be ready to find absent.
  static constexpr auto fields = Fields{
      field<&T::id>("id"),
      field<&T::manager_id>("manager_id"),
      field<&T::summary>("summary"),
      field<&T::acknowledged>("acknowledged"),
      field<&T::trigger_kind>("trigger_kind", optional_defaulted),
      field<&T::subject_id>("subject_id", optional_defaulted),
      field<&T::subject_revision>("subject_revision", optional_defaulted),
      field<&T::occurrence_count>("occurrence_count", defaulted),
      field<&T::first_triggered_at_ms>("first_triggered_at_ms", optional_defaulted),
      field<&T::last_triggered_at_ms>("last_triggered_at_ms", optional_defaulted),
      field<&T::wake_blocked_reason>("wake_blocked_reason", optional_defaulted),
      field<&T::delivery_id>("delivery_id", optional_defaulted),
      field<&T::control_delivery_id>("control_delivery_id", optional_defaulted)};
};

template <>
struct Record<manager::AuditRecord> {
  using T = manager::AuditRecord;
  static constexpr std::string_view name = "AuditRecord";
  static constexpr Unknown unknown = Unknown::refuse;
  // An entry needs all four fields, `sequence` included; no number is made up for an entry that
  // lacks one.
  static constexpr auto fields =
      Fields{field<&T::sequence>("sequence"), field<&T::actor>("actor"),
                 field<&T::action>("action"), field<&T::detail>("detail")};
};

template <>
struct Record<manager::CommandOutcome> {
  using T = manager::CommandOutcome;
  static constexpr std::string_view name = "CommandOutcome";
  static constexpr Unknown unknown = Unknown::refuse;
  // The outcome carries the payload as well as the three ids, so a repeated `command_id` can be
  // compared with what was first sent under it, not only recognised. All six fields are required
  // for failures as for successes.
  static constexpr auto fields = Fields{
      field<&T::manager_id>("manager_id"), field<&T::decision_id>("decision_id"),
      field<&T::command_id>("command_id"), field<&T::canonical_payload>("canonical_payload"),
      field<&T::success>("success"), field<&T::message>("message")};
};

template <>
struct Record<manager::QuarantinedReference> {
  using T = manager::QuarantinedReference;
  static constexpr std::string_view name = "QuarantinedReference";
  static constexpr Unknown unknown = Unknown::refuse;
  // `kind` is a plain field here, not a tag: it picks no body, and the same three keys are
  // expected whatever it says.
  static constexpr auto fields =
      Fields{field<&T::kind>("kind"), field<&T::id>("id"), field<&T::reason>("reason")};
};

// --- the remote command ledger ---------------------------------------------------------

template <>
struct Enum<manager::CommandState> {
  // "accepted", "queued", "failed" and "uncertain" are delivery states too, but at other positions
  // ("accepted" is 0 here and 3 there), and a finished command is "completed" where a delivery is
  // "finished". Convert between the two by meaning, not by number.
  static constexpr std::array<std::string_view, 7> names{"accepted", "executing", "queued",   "completed",
                                                         "refused",  "failed",    "uncertain"};
};

// --- receipts --------------------------------------------------------------------------

template <>
struct Record<manager::ToolReceipt> {
  using T = manager::ToolReceipt;
  static constexpr std::string_view name = "ToolReceipt";
  static constexpr Unknown unknown = Unknown::skip;
  // `namespace` and `class` are C++ keywords, so the members end in an underscore while the
  // strings give the keys as stored. `body` may be missing or null, but `total_bytes` and `digest`
  // are still required, so a receipt without its body keeps its size and digest.
  static constexpr auto fields = Fields{
      field<&T::namespace_>("namespace"),
      field<&T::call_id>("call_id"),
      field<&T::actor_id>("actor_id"),
      field<&T::canonical_digest>("canonical_digest"),
      field<&T::class_>("class"),
      field<&T::body>("body", optional),
      field<&T::total_bytes>("total_bytes", usize),
      field<&T::digest>("digest")};
};

template <>
struct Record<manager::ReceiptTombstone> {
  using T = manager::ReceiptTombstone;
  static constexpr std::string_view name = "ReceiptTombstone";
  static constexpr Unknown unknown = Unknown::skip;
  // These are the receipt's keys without `body` and `total_bytes`. Because unknown keys are
  // skipped, a full receipt's object also reads as a tombstone; the reverse fails, as
  // `total_bytes` is required there. The array forms do not match, with `digest` sixth here and
  // eighth in a receipt.
  static constexpr auto fields = Fields{
      field<&T::namespace_>("namespace"), field<&T::call_id>("call_id"),
      field<&T::actor_id>("actor_id"), field<&T::canonical_digest>("canonical_digest"),
      field<&T::class_>("class"), field<&T::digest>("digest")};
};

template <>
struct Record<manager::ReceiptNamespace> {
  using T = manager::ReceiptNamespace;
  static constexpr std::string_view name = "ReceiptNamespace";
  static constexpr Unknown unknown = Unknown::skip;
  // `provider_session_digest` is last and defaulted, so a namespace of three array entries still
  // reads. `retired` is required: a missing key is an error and is not taken to mean a live
  // namespace.
  static constexpr auto fields = Fields{
      field<&T::namespace_>("namespace"), field<&T::actor_id>("actor_id"),
      field<&T::retired>("retired"),
      field<&T::provider_session_digest>("provider_session_digest", defaulted)};
};

template <>
struct Record<manager::PayloadDiagnostic> {
  using T = manager::PayloadDiagnostic;
  static constexpr std::string_view name = "PayloadDiagnostic";
  static constexpr Unknown unknown = Unknown::skip;
  // `limit` and `actual` are both required, as are the dominant field and its bytes, so a
  // diagnostic always tells how far a payload was from its limit and what took up most of it.
  static constexpr auto fields = Fields{
      field<&T::gate>("gate"),
      field<&T::limit>("limit"),
      field<&T::actual>("actual"),
      field<&T::dominant_field>("dominant_field"),
      field<&T::dominant_bytes>("dominant_bytes"),
      field<&T::request_id>("request_id"),
      field<&T::digest>("digest")};
};

// --- handoffs --------------------------------------------------------------------------

template <>
struct Record<manager::HandoffReceipt> {
  using T = manager::HandoffReceipt;
  static constexpr std::string_view name = "HandoffReceipt";
  static constexpr Unknown unknown = Unknown::skip;
  // `rule` stands between required fields and `successor` is `optional` without a default, so an
  // array always has six entries, with null for a missing rule or successor. An object may drop
  // either key.
  static constexpr auto fields = Fields{
      field<&T::task_id>("task_id"),   field<&T::revision>("revision"),
      field<&T::rule>("rule", optional), field<&T::state>("state"),
      field<&T::detail>("detail"),     field<&T::successor>("successor", optional)};
};

template <>
struct Record<manager::HandoffJournal> {
  using T = manager::HandoffJournal;
  static constexpr std::string_view name = "HandoffJournal";
  static constexpr Unknown unknown = Unknown::skip;
  // No key has a default, so a journal without receipts must still have the `receipts` key, and
  // one not yet initialized must say so. A reader can then tell an empty journal from a damaged
  // one.
  static constexpr auto fields =
      Fields{field<&T::initialized>("initialized"), field<&T::cursors>("cursors"),
                 field<&T::receipts>("receipts")};
};

}  // namespace kestrane::json

namespace kestrane::manager {

// One record's text in either form; none of the manager's records holds a value that
// cannot be written, so these cannot fail.
template <class R>
std::string write_record_json(const R& record, json::Style style = json::Style::compact) {
  // The text is built in a local string; the 128 bytes reserved are only a starting size, and
  // longer records grow it.
  std::string out;
  out.reserve(128);
  json::Error ignored;
  // Neither the result nor the error is looked at, so a failed write would reach the caller as
  // ordinary text. The template accepts any type, so use it only for records whose values can all
  // be written; for others, call `write_json_to` directly and check it.
  json::write_json_to(out, record, style, ignored);
  return out;
}

// A record's parsed value (keys in ascending byte order), for inspections and projections.
template <class R>
json::Value record_to_json_value(const R& record) {
  // A failed conversion comes back as a default-constructed value, which callers cannot tell from
  // a real one, so the same rule applies here as to the text writer. On success the value is moved
  // out of the temporary result, which saves copying the whole tree.
  auto value = json::to_value(record);
  return value ? std::move(*value) : json::Value();
}

}  // namespace kestrane::manager
