// The JSON forms of manager commands, worker reports, collaboration requests, role
// requests and control decisions: one record-layer declaration each, plus the readers the
// tools and the runtime call.
//
// Three reading paths share these declarations. From JSON text (a control decision, the
// state file) a tag must be a string. From a tool call's parsed arguments a tag must be a
// string too, and the members of an object are met in ascending key order. Inside a
// buffered document (a decision's command entries, a remote action's "command") a tag may
// also be a variant number, and a word may carry an empty object as its value.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"
#include "manager/records/commands.h"
#include "manager/records/records_json.h"

namespace kestrane::json {

// --- words -----------------------------------------------------------------------------

template <>
struct Enum<manager::TaskLifecycleAction> {
  // Position is the only link here between a word and its enumerator, so the words must stay in
  // the order of the enum. The same holds for the other word lists in this header.
  static constexpr std::array<std::string_view, 1> names{"reopen"};
};
template <>
struct Enum<manager::PlanLinkAction> {
  static constexpr std::array<std::string_view, 3> names{"add", "remove", "set_requirement"};
};
template <>
struct Enum<manager::RoleOperation> {
  // The length is written by hand and only half checked by the compiler. A sixth word under a
  // length of 5 does not compile, but a length of 6 over these five words would compile and leave
  // an empty word at the end. Change the length and the list together.
  static constexpr std::array<std::string_view, 5> names{"assign", "remove", "pause", "resume",
                                                         "configure"};
};
template <>
struct Enum<manager::DecisionNext> {
  static constexpr std::array<std::string_view, 2> names{"wait", "request_review"};
};

// --- the manager command ---------------------------------------------------------------

template <>
struct Tagged<manager::ManagerCommand> {
  static constexpr std::string_view name = "ManagerCommand";
  // The tag cannot be relied on to come first. Parsed tool arguments are met in ascending key
  // order, so an amend_task object yields acceptance_criteria, description and
  // expected_task_revision before "op", and reason, recorded_at and task_id after it.
  static constexpr std::string_view tag = "op";
  // Each word is paired by position with an alternative of the variant, and buffered documents may
  // give the position instead of the word. Add new commands at the end: a word put in the middle
  // would shift those behind it, such as task_lifecycle at index 9, and change what a stored
  // number selects.
  static constexpr std::array<std::string_view, 12> names{
      "create_task",   "assign_task", "launch_worker", "send_message",
      "submit_result", "review_result", "request_help", "cancel_task",
      "amend_task",    "task_lifecycle", "plan_link",   "plan_status"};
};

// A command is read in two steps: Tagged picks the alternative from "op", then that alternative's
// Record reads the remaining members. A new command therefore needs its word in the list above and
// a Record like this one.
template <>
struct Record<manager::CreateTaskCommand> {
  using T = manager::CreateTaskCommand;
  static constexpr std::string_view name = "ManagerCommand::CreateTask";
  // Set on the records that are alternatives of a tagged variant, whose object also holds the tag.
  // Records that stand alone, such as WorkerReportStep or ControlDecision, leave it out.
  static constexpr bool variant_body = true;
  // A misspelt or surplus key fails the read instead of being dropped, so a sender learns that
  // part of the command was not understood.
  static constexpr Unknown unknown = Unknown::refuse;
  // The order of this list is part of the format: it fixes the order of the written keys and the
  // positions in the array form. The key is a string separate from the member pointer, so renaming
  // a C++ member leaves the JSON unchanged, while changing the string breaks existing documents.
  // "dependencies" has no flag, so a task without any still has to send the key.
  static constexpr auto fields = Fields{
      field<&T::title>("title"),
      field<&T::description>("description"),
      field<&T::acceptance_criteria>("acceptance_criteria"),
      field<&T::group_id>("group_id"),
      field<&T::reviewer_id>("reviewer_id", optional),
      field<&T::parent_task_id>("parent_task_id", optional),
      field<&T::expected_parent_revision>("expected_parent_revision", optional),
      field<&T::dependencies>("dependencies")};
};
template <>
struct Record<manager::AssignTaskCommand> {
  using T = manager::AssignTaskCommand;
  static constexpr std::string_view name = "ManagerCommand::AssignTask";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // The expected revision is only carried here; nothing in the declaration compares it with the
  // task. That check belongs to whoever applies the command, and the same is true of the other
  // expected_ fields below.
  static constexpr auto fields =
      Fields{field<&T::task_id>("task_id"),
                 field<&T::expected_task_revision>("expected_task_revision"),
                 field<&T::agent_id>("agent_id")};
};
template <>
struct Record<manager::LaunchWorkerCommand> {
  using T = manager::LaunchWorkerCommand;
  static constexpr std::string_view name = "ManagerCommand::LaunchWorker";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // The same four members in the same order make up LaunchWorkerEffect in records.h, the form in
  // which a launch intent keeps them.
  static constexpr auto fields = Fields{
      field<&T::template_id>("template_id"), field<&T::group_id>("group_id"),
      field<&T::display_name>("display_name"), field<&T::task_id>("task_id", optional)};
};
template <>
struct Record<manager::SendMessageCommand> {
  using T = manager::SendMessageCommand;
  static constexpr std::string_view name = "ManagerCommand::SendMessage";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::target_agent_id>("target_agent_id"),
      field<&T::related_task_id>("related_task_id", optional),
      field<&T::text>("text"),
      field<&T::causal_chain_id>("causal_chain_id"),
      field<&T::hop_count>("hop_count"),
      field<&T::reply_to_delivery_id>("reply_to_delivery_id", optional_defaulted)};
};
template <>
struct Record<manager::SubmitResultCommand> {
  using T = manager::SubmitResultCommand;
  static constexpr std::string_view name = "ManagerCommand::SubmitResult";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // Evidence must be present here, whereas the worker's own submit report may leave it out. Code
  // that turns a report into this command has to supply the list, even when it is empty.
  static constexpr auto fields = Fields{
      field<&T::task_id>("task_id"), field<&T::attempt>("attempt"),
      field<&T::expected_task_revision>("expected_task_revision"),
      field<&T::summary>("summary"), field<&T::evidence>("evidence")};
};
template <>
struct Record<manager::ReviewResultCommand> {
  using T = manager::ReviewResultCommand;
  static constexpr std::string_view name = "ManagerCommand::ReviewResult";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // The rationale is not optional, so an accepting review has to carry one just as a rejecting one
  // does.
  static constexpr auto fields = Fields{
      field<&T::task_id>("task_id"), field<&T::expected_task_revision>("expected_task_revision"),
      field<&T::accept>("accept"), field<&T::rationale>("rationale")};
};
template <>
struct Record<manager::RequestHelpCommand> {
  using T = manager::RequestHelpCommand;
  static constexpr std::string_view name = "ManagerCommand::RequestHelp";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // This command names a task but carries no expected revision, so a stale view of the task cannot
  // be detected from it. Its compact text for task 7 is
  // {"op":"request_help","task_id":7,"reason":"stuck"}.
  static constexpr auto fields =
      Fields{field<&T::task_id>("task_id"), field<&T::reason>("reason")};
};
template <>
struct Record<manager::CancelTaskCommand> {
  using T = manager::CancelTaskCommand;
  static constexpr std::string_view name = "ManagerCommand::CancelTask";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // The time is part of the command and so of its canonical text. Two cancellations alike in all
  // but recorded_at, say 100 and 101, give different texts and do not compare equal on replay. A
  // repeat has to reuse the first time.
  static constexpr auto fields = Fields{
      field<&T::task_id>("task_id"), field<&T::expected_task_revision>("expected_task_revision"),
      field<&T::reason>("reason"), field<&T::recorded_at>("recorded_at")};
};
template <>
struct Record<manager::AmendTaskCommand> {
  using T = manager::AmendTaskCommand;
  static constexpr std::string_view name = "ManagerCommand::AmendTask";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // Both texts are optional and independent, so this layer also accepts an amendment that names
  // neither. Whether such a command means anything is left to the code that applies it.
  static constexpr auto fields = Fields{
      field<&T::task_id>("task_id"),
      field<&T::expected_task_revision>("expected_task_revision"),
      field<&T::description>("description", optional),
      field<&T::acceptance_criteria>("acceptance_criteria", optional),
      field<&T::reason>("reason"),
      field<&T::recorded_at>("recorded_at")};
};
template <>
struct Record<manager::TaskLifecycleCommand> {
  using T = manager::TaskLifecycleCommand;
  static constexpr std::string_view name = "ManagerCommand::TaskLifecycle";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // "action" is a plain field next to the "op" tag: "op" chooses this record, and "action" then
  // chooses within it, with "reopen" as its one word.
  static constexpr auto fields = Fields{
      field<&T::action>("action"), field<&T::task_id>("task_id"),
      field<&T::expected_task_revision>("expected_task_revision"), field<&T::reason>("reason"),
      field<&T::recorded_at>("recorded_at")};
};
template <>
struct Record<manager::PlanLinkCommand> {
  using T = manager::PlanLinkCommand;
  static constexpr std::string_view name = "ManagerCommand::PlanLink";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // Three revisions are carried because a link touches both a task and a plan: one for the task,
  // two for the plan's content and metadata. "requirement" is optional for all three actions, so
  // its presence is not tied to set_requirement here.
  static constexpr auto fields = Fields{
      field<&T::action>("action"),
      field<&T::task_id>("task_id"),
      field<&T::expected_task_revision>("expected_task_revision"),
      field<&T::name>("name"),
      field<&T::role>("role"),
      field<&T::requirement>("requirement", optional),
      field<&T::expected_content_revision>("expected_content_revision"),
      field<&T::expected_metadata_revision>("expected_metadata_revision"),
      field<&T::recorded_at>("recorded_at")};
};
template <>
struct Record<manager::PlanStatusCommand> {
  using T = manager::PlanStatusCommand;
  static constexpr std::string_view name = "ManagerCommand::PlanStatus";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // The plan is identified by workspace and name, with no task involved, hence no task revision.
  // "note", "reason" and "waivers" have no flag and must be sent for every action; only the owner
  // group may be missing.
  static constexpr auto fields = Fields{
      field<&T::action>("action"),
      field<&T::workspace_id>("workspace_id"),
      field<&T::name>("name"),
      field<&T::expected_content_revision>("expected_content_revision"),
      field<&T::expected_metadata_revision>("expected_metadata_revision"),
      field<&T::note>("note"),
      field<&T::reason>("reason"),
      field<&T::waivers>("waivers"),
      field<&T::owner_group_id>("owner_group_id", optional),
      field<&T::recorded_at>("recorded_at")};
};

// --- the worker report -----------------------------------------------------------------

template <>
struct Tagged<manager::WorkerReport> {
  static constexpr std::string_view name = "WorkerReport";
  // Reports are tagged with "operation" where commands use "op", so the two forms are not
  // interchangeable even where their fields agree, as in submit and submit_result.
  static constexpr std::string_view tag = "operation";
  static constexpr std::array<std::string_view, 4> names{"declare_steps", "update_step", "submit",
                                                         "read_feedback"};
};
template <>
struct Record<manager::WorkerReportStep> {
  using T = manager::WorkerReportStep;
  static constexpr std::string_view name = "WorkerReportStep";
  static constexpr Unknown unknown = Unknown::refuse;
  // A step is declared by its label alone. Since unknown keys are refused,
  // {"label":"build","state":"done"} fails; progress has to come through update_step.
  static constexpr auto fields = Fields{field<&T::label>("label")};
};
template <>
struct Record<manager::WorkerImplementationPlan> {
  using T = manager::WorkerImplementationPlan;
  static constexpr std::string_view name = "WorkerImplementationPlan";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::name>("name"), field<&T::expected_revision>("expected_revision", optional_defaulted)};
};
template <>
struct Record<manager::WorkerReportEvidence> {
  using T = manager::WorkerReportEvidence;
  static constexpr std::string_view name = "WorkerReportEvidence";
  static constexpr Unknown unknown = Unknown::refuse;
  // EvidenceReference in records.h also has a "verified" member. It is left out here on purpose of
  // the format: a worker that sends it is refused, so a report cannot mark its own evidence as
  // verified.
  static constexpr auto fields =
      Fields{field<&T::label>("label"), field<&T::reference>("reference")};
};
template <>
struct Record<manager::DeclareStepsReport> {
  using T = manager::DeclareStepsReport;
  static constexpr std::string_view name = "WorkerReport::DeclareSteps";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // The task, attempt and revision are all required, which ties the declared steps to one attempt
  // at one state of the task.
  static constexpr auto fields = Fields{
      field<&T::task_id>("task_id"), field<&T::attempt>("attempt"),
      field<&T::expected_task_revision>("expected_task_revision"), field<&T::steps>("steps"),
      field<&T::implementation_plan>("implementation_plan", optional_defaulted)};
};
template <>
struct Record<manager::UpdateStepReport> {
  using T = manager::UpdateStepReport;
  static constexpr std::string_view name = "WorkerReport::UpdateStep";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // Unlike in declare_steps, the task, attempt and revision may be missing, so code handling this
  // report must be ready to find the task without them. The step index and the new state are
  // always needed.
  static constexpr auto fields = Fields{
      field<&T::task_id>("task_id", optional_defaulted),
      field<&T::attempt>("attempt", optional_defaulted),
      field<&T::expected_task_revision>("expected_task_revision", optional_defaulted),
      field<&T::step_index>("step_index", usize), field<&T::state>("state")};
};
template <>
struct Record<manager::SubmitReport> {
  using T = manager::SubmitReport;
  static constexpr std::string_view name = "WorkerReport::Submit";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::task_id>("task_id"), field<&T::attempt>("attempt"),
      field<&T::expected_task_revision>("expected_task_revision"), field<&T::summary>("summary"),
      field<&T::evidence>("evidence", defaulted)};
};
template <>
struct Record<manager::ReadFeedbackReport> {
  using T = manager::ReadFeedbackReport;
  static constexpr std::string_view name = "WorkerReport::ReadFeedback";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // The offset and limit select a part of the feedback. Flags are combined with |, so "offset" is
  // both defaulted and usize, while a missing "limit" stays distinguishable from a given one.
  static constexpr auto fields = Fields{
      field<&T::task_id>("task_id"), field<&T::review_task_revision>("review_task_revision"),
      field<&T::expected_feedback_revision>("expected_feedback_revision"),
      field<&T::offset>("offset", defaulted | usize),
      field<&T::limit>("limit", optional_defaulted | usize)};
};

// --- the collaboration request ---------------------------------------------------------

template <>
struct Tagged<manager::CollaborationRequest> {
  static constexpr std::string_view name = "CollaborationRequest";
  static constexpr std::string_view tag = "operation";
  static constexpr std::array<std::string_view, 3> names{"set_roles", "add_link", "remove_link"};
};
template <>
struct Record<manager::SetRolesRequest> {
  using T = manager::SetRolesRequest;
  static constexpr std::string_view name = "CollaborationRequest::SetRoles";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // Like the two link requests, this one requires expected_revision, so no collaboration change
  // can be sent without saying which revision it was based on.
  static constexpr auto fields =
      Fields{field<&T::agent>("agent"), field<&T::roles>("roles"),
                 field<&T::expected_revision>("expected_revision")};
};
template <>
struct Record<manager::AddLinkRequest> {
  using T = manager::AddLinkRequest;
  static constexpr std::string_view name = "CollaborationRequest::AddLink";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::from_agent>("from_agent"),
      field<&T::to_agent>("to_agent"),
      field<&T::kind>("kind"),
      field<&T::from_role>("from_role", optional_defaulted),
      field<&T::to_role>("to_role", optional_defaulted),
      field<&T::label>("label", defaulted),
      field<&T::expected_revision>("expected_revision")};
};
template <>
struct Record<manager::RemoveLinkRequest> {
  using T = manager::RemoveLinkRequest;
  static constexpr std::string_view name = "CollaborationRequest::RemoveLink";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // These are the fields of add_link without "label". A caller that replays an add_link object
  // with only the operation changed is refused if it still holds a label.
  static constexpr auto fields = Fields{
      field<&T::from_agent>("from_agent"),
      field<&T::to_agent>("to_agent"),
      field<&T::kind>("kind"),
      field<&T::from_role>("from_role", optional_defaulted),
      field<&T::to_role>("to_role", optional_defaulted),
      field<&T::expected_revision>("expected_revision")};
};

// --- the role request ------------------------------------------------------------------

template <>
struct Record<manager::RoleRequest> {
  using T = manager::RoleRequest;
  static constexpr std::string_view name = "Request";
  static constexpr Unknown unknown = Unknown::refuse;
  // There is no tag here: "operation" is an ordinary field and one record serves all five words.
  // Agent and policy are optional for each of them, so reading does not prove that an "assign"
  // names an agent or a "configure" brings a policy.
  static constexpr auto fields = Fields{
      field<&T::operation>("operation"), field<&T::room>("room"),
      field<&T::expected_revision>("expected_revision"), field<&T::agent>("agent", optional),
      field<&T::policy>("policy", optional)};
};

// --- the control decision --------------------------------------------------------------

// A decision command is an object whose "id" is the entry's own and whose every other
// member belongs to the command; those members are held whole and then read as the
// command from buffered content. A member given twice is refused, "id" or not.
template <>
struct Codec<manager::DecisionCommand> {
  // An explicit specialization must be declared before anything would instantiate the general
  // template, so this codec has to stay above the record of the decision that holds the commands.
  static constexpr std::string_view expected = "struct DecisionCommand";

  // "id" has to be taken out before the rest is read, because the command records refuse unknown
  // keys. From {"id":...,"op":"request_help","task_id":7,"reason":"stuck"} the last three members
  // become the command. For the same reason no command may have a field called "id": it would
  // never reach the command.
  static bool read(TextReader& r, manager::DecisionCommand& out, const FieldOptions& o);

  // Serves an entry that is already buffered. The content is taken as an rvalue, so a caller must
  // treat it as given up.
  static bool read(Content&& c, manager::DecisionCommand& out, ContentContext& ctx,
                   const FieldOptions& o);
};

template <>
struct Record<manager::ControlDecision> {
  using T = manager::ControlDecision;
  static constexpr std::string_view name = "ControlDecision";
  static constexpr Unknown unknown = Unknown::refuse;
  // No field is optional, so a decision that wants nothing done still sends its commands, as an
  // empty list, along with "next".
  static constexpr auto fields = Fields{
      field<&T::version>("version"), field<&T::decision_id>("decision_id"),
      field<&T::role_revision>("role_revision"), field<&T::summary>("summary"),
      field<&T::commands>("commands"), field<&T::next>("next")};
};

// --- small records of the projections --------------------------------------------------

template <>
struct Record<manager::SnapshotGauge> {
  using T = manager::SnapshotGauge;
  static constexpr std::string_view name = "SnapshotGauge";
  // Unknown keys are skipped here and in FieldMoveOrphan, unlike in the request records above, so
  // an object with additional members still reads.
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields =
      Fields{field<&T::bytes>("bytes", optional | usize), field<&T::pending>("pending"),
                 field<&T::limit>("limit", usize)};
};
template <>
struct Record<manager::FieldMoveOrphan> {
  using T = manager::FieldMoveOrphan;
  static constexpr std::string_view name = "FieldMoveOrphan";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&T::workspace_id>("workspace_id"),
      field<&T::name>("name"),
      field<&T::task_id>("task_id"),
      field<&T::task_revision>("task_revision"),
      field<&T::field>("field"),
      field<&T::plan_revision>("plan_revision"),
      field<&T::total_bytes>("total_bytes", usize),
      field<&T::excerpt>("excerpt"),
      field<&T::content_bytes>("content_bytes", usize),
      field<&T::content_digest>("content_digest")};
};
template <>
struct Record<manager::TaskStepProgress> {
  using T = manager::TaskStepProgress;
  static constexpr std::string_view name = "TaskStepProgress";
  // This projection is strict where its two neighbours are lenient: adding a key to the written
  // form makes readers with the old field list fail.
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::attempt>("attempt"),
      field<&T::done>("done"),
      field<&T::total>("total"),
      field<&T::in_progress>("in_progress"),
      field<&T::failed>("failed"),
      field<&T::skipped>("skipped"),
      field<&T::claims_verified>("claims_verified"),
      field<&T::first_change_at_ms>("first_change_at_ms", optional),
      field<&T::last_change_at_ms>("last_change_at_ms", optional),
      field<&T::reported_changes>("reported_changes")};
};

}  // namespace kestrane::json

namespace kestrane::manager {

// The command as one JSON object: "op" first, then every field of the variant in declared
// order, none left out. Writing the same command always gives the same bytes: the compact
// text is a command outcome's canonical payload.
std::string write_manager_command_json(const ManagerCommand& command,
                                       json::Style style = json::Style::compact);

// The command of a kestrane_task call (the value of its "command" member); the tag must
// be a string.
json::Result<ManagerCommand> read_manager_command_from_json_value(json::Value value);
// A command held in a buffered document (a remote action's "command"), in object or array
// form; a numeric tag selects the variant by its number.
json::Result<ManagerCommand> read_manager_command_from_content(json::Content content);

// These three take parsed arguments, so the result does not depend on the order in which the
// caller wrote the members. A Result may hold a failure and has to be checked before its value is
// used.
json::Result<WorkerReport> read_worker_report(json::Value arguments);
json::Result<CollaborationRequest> read_collaboration_request(json::Value arguments);
json::Result<RoleRequest> read_role_request_from_json_value(json::Value arguments);
// A manager agent's answer to a control turn; only white space may follow it.
json::Result<ControlDecision> read_control_decision_json(std::string_view text);

}  // namespace kestrane::manager
