/*
 * Builds the JSON Schemas and descriptions that tell an agent which tools it can call and what
 * arguments each takes. Small helpers make schema fragments, one builder per tool wraps them with
 * `definition`, and `build_agent_tool_catalogue` puts the results in a fixed order. The manager's
 * decision schema is built here too, and the task tool derives its own schema from that one, so a
 * command changed there changes in both places. Worker reporting has two forms, a strict one per
 * operation and a flat one, which share their member schemas. The builders keep no state and
 * return fresh values, and nothing here executes a tool or checks a call.
 */
#include "tools/catalogue.h"

#include "manager/tools/tool_engine.h"

#include <string_view>
#include <utility>

namespace kestrane::tools {
namespace {

using json::Value;
using Members = std::vector<std::pair<std::string, Value>>;

// An object schema with its members in catalogue order; "required" is left out when
// `required` is empty (which is not the same as an empty list).
Value object_schema(const Members& members, const std::vector<std::string>& required) {
  // Starting from an explicit object makes an empty member list yield {} here.
  // `application_connections` relies on this, as it passes no members at all.
  Value properties = Value::object();
  // Properties are keyed by name, so a name given twice leaves one property holding the later
  // schema. Keep names unique within a list.
  for (const auto& [name, schema] : members) properties[name] = schema;
  // With additionalProperties false, a misspelled or unknown argument fails validation instead of
  // passing unnoticed. Every argument a tool should accept must therefore be listed in `members`,
  // even when it is optional.
  Value out{{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.empty()) out["required"] = required;
  return out;
}

// Works on its own copy of the schema, so a fragment shared by several members can be described
// for one without changing the others. A description already present is replaced.
Value with_description(Value schema, std::string_view description) {
  schema["description"] = std::string(description);
  return schema;
}

Value string_schema() { return Value{{"type", "string"}}; }
// The bound is unsigned, so no schema made here admits a negative number. Callers pass 0 for
// offsets and for revisions that may be zero, and 1 for IDs and counters that start at one.
Value integer_min(std::uint64_t minimum) { return Value{{"type", "integer"}, {"minimum", minimum}}; }
// In JSON Schema maxLength counts characters, not bytes, so non-ASCII text within the bound can
// take more bytes than `maximum`. There is no minimum: the empty string passes, and a member that
// must not be empty spells out minLength itself.
Value string_max(std::uint64_t maximum) { return Value{{"type", "string"}, {"maxLength", maximum}}; }
// The accepted strings are matched exactly, including case. A one-name list is valid and fixes the
// member to that single value, which is how `command_variant_schema` marks its "op".
Value string_enum(std::vector<std::string> names) { return Value{{"type", "string"}, {"enum", std::move(names)}}; }

// The common envelope of every catalogue entry. The argument schema goes under "inputSchema",
// while `name` is the string an agent uses to call the tool.
Value definition(std::string name, std::string description, Value schema) {
  return Value{{"type", "function"},
               {"name", std::move(name)},
               {"description", std::move(description)},
               {"inputSchema", std::move(schema)}};
}

// ---- manager decision schema -----------------------------------------------------

Value nullable(std::string_view type) { return Value{{"type", Value::array({std::string(type), "null"})}}; }
// A type with no further limits. For "object" this means any members are accepted, unlike
// `object_schema`, which closes the object; the manager policy and the application action
// arguments depend on that openness.
Value kind(std::string_view type) { return Value{{"type", std::string(type)}}; }

// Lists every member as required, so a strict object has no optional keys. A value that may be
// missing is typed with `nullable` instead, and the caller sends the key with null. Unlike
// `object_schema`, "required" is always written, and a name given twice would also appear twice in
// it.
Value strict_object_schema(const Members& members) {
  Value properties = Value::object();
  std::vector<std::string> required;
  for (const auto& [name, schema] : members) {
    properties[name] = schema;
    required.push_back(name);
  }
  return Value{{"type", "object"},
               {"properties", std::move(properties)},
               {"required", std::move(required)},
               {"additionalProperties", false}};
}

// Takes the members by value and appends the two that all commands share. "op" allows only the
// command's own name, so under anyOf an object can match no variant but the one it names. For
// cancel_task the four members given become six required keys, ending in "id" and "op".
Value command_variant_schema(std::string_view name, Members members) {
  members.emplace_back("id", kind("string"));
  members.emplace_back("op", string_enum({std::string(name)}));
  return strict_object_schema(members);
}

// Shared by waivers and plan links, so that a waiver can name exactly the roles a link can have.
Value role_enum() { return string_enum({"implementation_spec", "deliverable", "evidence"}); }

// Returns the bare array of variants, ready to sit under "anyOf". Its members are shared
// fragments, copied into each variant. Because the variants are strict, adding a member here makes
// it mandatory for the manager's decisions and for the task tool alike.
Value manager_commands() {
  const Value integer = kind("integer");
  const Value text = kind("string");
  const Value maybe_integer = nullable("integer");
  const Value maybe_text = nullable("string");
  // "verified" must be present and can only be false, so whoever submits evidence through this
  // schema cannot declare it verified.
  const Value evidence_item = strict_object_schema(
      {{"label", text}, {"reference", text}, {"verified", Value{{"type", "boolean"}, {"enum", Value::array({false})}}}});
  const Value waiver_item = strict_object_schema(
      {{"task_id", integer}, {"role", role_enum()}, {"reason", text}, {"actor", text}, {"recorded_at", integer}});
  Value variants = Value::array();
  // All eight members are required even for a simple task. One without a reviewer or parent sends
  // null for `reviewer_id`, `parent_task_id` and `expected_parent_revision`, and an empty array
  // for `dependencies`.
  variants.push_back(command_variant_schema(
      "create_task", {{"title", text},
                      {"description", text},
                      {"acceptance_criteria", text},
                      {"group_id", integer},
                      {"reviewer_id", maybe_integer},
                      {"parent_task_id", maybe_integer},
                      {"expected_parent_revision", maybe_integer},
                      {"dependencies", Value{{"type", "array"}, {"items", integer}}}}));
  variants.push_back(command_variant_schema(
      "assign_task", {{"task_id", integer}, {"expected_task_revision", integer}, {"agent_id", integer}}));
  // `task_id` is nullable, so a worker can be launched without a task, but the key must still be
  // sent.
  variants.push_back(command_variant_schema(
      "launch_worker",
      {{"template_id", integer}, {"group_id", integer}, {"display_name", text}, {"task_id", maybe_integer}}));
  variants.push_back(command_variant_schema("send_message", {{"target_agent_id", integer},
                                                             {"related_task_id", maybe_integer},
                                                             {"text", text},
                                                             {"causal_chain_id", text},
                                                             {"hop_count", integer},
                                                             {"reply_to_delivery_id", maybe_integer}}));
  // The evidence array has no minItems, so a result without evidence is sent as an empty array
  // rather than by leaving the key out.
  variants.push_back(command_variant_schema("submit_result",
                                            {{"task_id", integer},
                                             {"attempt", integer},
                                             {"expected_task_revision", integer},
                                             {"summary", text},
                                             {"evidence", Value{{"type", "array"}, {"items", evidence_item}}}}));
  variants.push_back(command_variant_schema("review_result", {{"task_id", integer},
                                                              {"expected_task_revision", integer},
                                                              {"accept", kind("boolean")},
                                                              {"rationale", text}}));
  variants.push_back(command_variant_schema("request_help", {{"task_id", integer}, {"reason", text}}));
  variants.push_back(command_variant_schema(
      "cancel_task",
      {{"task_id", integer}, {"expected_task_revision", integer}, {"reason", text}, {"recorded_at", integer}}));
  // The two text fields are nullable so that one can be amended without supplying the other. The
  // schema also accepts both as null; `reason` stays a plain string and cannot be null.
  variants.push_back(command_variant_schema("amend_task", {{"task_id", integer},
                                                           {"expected_task_revision", integer},
                                                           {"description", maybe_text},
                                                           {"acceptance_criteria", maybe_text},
                                                           {"reason", text},
                                                           {"recorded_at", integer}}));
  variants.push_back(command_variant_schema("task_lifecycle", {{"action", string_enum({"reopen"})},
                                                               {"task_id", integer},
                                                               {"expected_task_revision", integer},
                                                               {"reason", text},
                                                               {"recorded_at", integer}}));
  // One variant covers three actions, so all the members are required for each of them.
  // "requirement" admits null in both its type and its enum, because a value has to satisfy both
  // keywords; with null in only one of them, null would be refused.
  variants.push_back(command_variant_schema(
      "plan_link",
      {{"action", string_enum({"add", "remove", "set_requirement"})},
       {"task_id", integer},
       {"expected_task_revision", integer},
       {"name", text},
       {"role", role_enum()},
       {"requirement", Value{{"type", Value::array({"string", "null"})}, {"enum", Value::array({"required", "supporting", nullptr})}}},
       {"expected_content_revision", text},
       {"expected_metadata_revision", integer},
       {"recorded_at", integer}}));
  // The members serve different actions, yet strictness demands them all every time. A call with
  // action "complete" that waives nothing still sends `waivers` as [] and `owner_group_id`, which
  // may be null; `note` and `reason` must be strings, possibly empty.
  variants.push_back(command_variant_schema("plan_status",
                                            {{"action", string_enum({"complete", "reopen", "set_owner"})},
                                             {"workspace_id", integer},
                                             {"name", text},
                                             {"expected_content_revision", text},
                                             {"expected_metadata_revision", integer},
                                             {"note", text},
                                             {"reason", text},
                                             {"waivers", Value{{"type", "array"}, {"items", waiver_item}}},
                                             {"owner_group_id", maybe_integer},
                                             {"recorded_at", integer}}));
  return variants;
}

// ---- the tools ---------------------------------------------------------------------

Value inspect_tool() {
  // One read position for a multi-record request. Just the section is required, so a cursor can
  // start a read without knowing a record's revision or offset yet.
  Value cursor = object_schema(
      {{"section", string_schema()}, {"id", integer_min(0)}, {"record_revision", string_schema()}, {"offset", integer_min(0)}},
      {"section"});
  // No argument is required, so {} is a valid call. `records`, when sent, must hold 1 to 64
  // cursors; an empty array is refused. Both `next_offset` and `nextOffset` are listed because the
  // object is closed, and dropping either would make callers using that spelling fail validation.
  Value schema = object_schema(
      {{"view", string_enum({"control_center"})},
       {"since_revision", string_schema()},
       {"records", Value{{"type", "array"}, {"minItems", 1}, {"maxItems", 64}, {"items", std::move(cursor)}}},
       {"section", string_schema()},
       {"correlation_id",
        with_description(string_max(128),
                         "With section=deliveries, return the exact message exchange sharing this structured "
                         "correlation ID.")},
       {"id", integer_min(0)},
       {"offset", integer_min(0)},
       {"next_offset", integer_min(0)},
       {"nextOffset", integer_min(0)},
       {"limit", integer_min(0)},
       {"revision", string_schema()}},
      {});
  return definition(
      "kestrane_inspect",
      "Read manager state in one bounded call with view=control_center: all legacy agents and attributed work, "
      "exact workload counts, blockers and reasons, manager actions, transport issues, stable ordering/revision, "
      "and explicit unknowns where legacy data has no answer. generated_at_ms is non-authoritative. Exact "
      "multi-record reads use records[] with independent section/id/record_revision/offset cursors and "
      "per-record conflicts. Legacy section/id paging and the default 8-record/160-character overview remain "
      "supported unchanged.",
      std::move(schema));
}

// The provider names appear in the enum and again in the description text, so a new provider has
// to be added to both. Conditions that span several members, such as count being 1 for a room
// manager, are stated in the descriptions; the schema checks each member by itself.
Value launch_tool() {
  Value schema = object_schema(
      {{"room", string_schema()},
       {"provider", string_enum({"codex", "kiro", "cursor", "opencode"})},
       {"prompt", string_schema()},
       {"name", string_schema()},
       {"model", string_schema()},
       {"count", Value{{"type", "integer"}, {"minimum", 1}, {"maximum", 15}}},
       {"room_manager", with_description(kind("boolean"),
                                         "Assign actual room-manager role before delivering its objective. "
                                         "Workspace managers only; count must be 1.")},
       {"expected_manager_revision",
        with_description(integer_min(0),
                         "For room_manager: current role_revision from inspect, or 0 for no manager. Replacement "
                         "transfers reviews.")},
       {"reasoning_effort", with_description(string_schema(),
                                             "Exact provider-advertised effort value. Unsupported values block "
                                             "the initial prompt with an explicit error.")}},
      {"room", "provider", "prompt"});
  return definition(
      "kestrane_launch",
      "Launch an agent in a named room of the current workspace and deliver its initial prompt as a message when "
      "ready. This does not create a task. Create concrete deliverables explicitly with kestrane_task. Returns "
      "queued, not completed. Provider: codex, kiro, cursor or opencode. Model optional. Use kestrane_inspect for "
      "results. Normal manager launch limits apply.",
      std::move(schema));
}

// Only the recipient and the text are required. A delivery ID starts at 1 here, so a message that
// answers nothing leaves `reply_to_delivery_id` out instead of sending 0.
Value message_tool() {
  Value schema = object_schema(
      {{"agent", string_schema()},
       {"text", string_max(16384)},
       {"correlation_id",
        with_description(string_max(128), "Optional opaque exchange identity; replies must match their parent.")},
       {"reply_to_delivery_id",
        with_description(integer_min(1),
                         "Optional prior message Delivery ID being answered; this records reply linkage, not "
                         "comprehension.")}},
      {"agent", "text"});
  return definition(
      "kestrane_message",
      "Queue a prompt to a named active agent in this workspace. Managers can message any opted-in agent; an agent "
      "without a manager role can message its user-linked collaborators in either direction and the manager or "
      "reviewer that owns its work, and the error lists the allowed recipients. Busy managed recipients receive it "
      "after their current turn. Returns queued, not completed.",
      std::move(schema));
}

// Description of the catalogue's kestrane_report entry. Its instruction to omit expected_revision
// for a plan written with file tools holds because `report_member` requires only the plan's name;
// the two have to stay in step.
constexpr std::string_view kReportDescription =
    "Task-scoped worker reporting. declare_steps durably records the current assignee's own decomposition and "
    "atomically pins an implementation plan. Write it with kestrane_plan and supply its revision when available; "
    "otherwise write plans/<name>.md with ordinary file tools, omit expected_revision, and Kestrane re-reads and "
    "pins the exact file. A loose file is never enough. update_step records unverified progress as it happens; "
    "submit is refused until a spec is linked and all steps are done or skipped. Every mutation enforces "
    "assignee, attempt and task revision. read_feedback remains read-only. This grants no manager or "
    "verification authority.";

// The report members shared by both forms (descriptions aside).
Value report_member(std::string_view name) {
  // Members are looked up by name, so both report forms give the same limits for the same member.
  // Here a declaration has 1 to 16 steps, each an object with a label of 1 to 120 characters; an
  // empty list is refused.
  if (name == "steps") {
    Value step = object_schema({{"label", Value{{"type", "string"}, {"minLength", 1}, {"maxLength", 120}}}}, {"label"});
    return Value{{"type", "array"}, {"minItems", 1}, {"maxItems", 16}, {"items", std::move(step)}};
  }
  // The revision is optional, but when sent it must be exactly 16 characters, as the equal minimum
  // and maximum say. An empty string is not a way to leave it out.
  if (name == "implementation_plan")
    return object_schema(
        {{"name", string_schema()}, {"expected_revision", Value{{"type", "string"}, {"minLength", 16}, {"maxLength", 16}}}},
        {"name"});
  if (name == "state") return string_enum({"not_started", "in_progress", "done", "failed", "skipped"});
  if (name == "summary") return string_max(65536);
  // There is no minItems, so an empty evidence list passes. Items carry no "verified" member,
  // unlike those of the manager's submit_result command, and since the object is closed, sending
  // one is refused.
  if (name == "evidence") {
    Value item = object_schema({{"label", string_max(256)}, {"reference", string_max(4096)}}, {"label", "reference"});
    return Value{{"type", "array"}, {"maxItems", 128}, {"items", std::move(item)}};
  }
  if (name == "expected_feedback_revision") return Value{{"type", "string"}, {"minLength", 16}, {"maxLength", 16}};
  // Zero is valid for these, so step indexes can count from 0 and the first step of a declared
  // list is reachable.
  if (name == "step_index" || name == "offset" || name == "limit") return integer_min(0);
  // The fall-through for any name not handled above. A new member that is not an integer of at
  // least 1 needs its own branch before this line, or it gets this schema without any error.
  return integer_min(1);  // task_id, attempt, expected_task_revision, review_task_revision
}

// Builds one operation's closed schema. "operation" is a constant, which keeps the branches apart
// under anyOf. `members` lists what may be sent and `required` what must be; "operation" is added
// to the members automatically but has to be named in `required` by the caller. A description for
// a name absent from `members` has no effect.
Value report_branch(std::string_view operation, const std::vector<std::string>& members,
                    const std::vector<std::string>& required,
                    const std::vector<std::pair<std::string, std::string_view>>& descriptions) {
  Members list{{"operation", Value{{"const", std::string(operation)}}}};
  for (const auto& name : members) {
    Value schema = report_member(name);
    for (const auto& [described, text] : descriptions)
      if (described == name) schema = with_description(std::move(schema), text);
    list.emplace_back(name, std::move(schema));
  }
  return object_schema(list, required);
}

// Just the operation, room and expected revision are required, as agent and policy matter to some
// operations and not to others. The policy is an open object, so its content is not checked by
// this schema.
Value manager_tool() {
  Value schema = object_schema(
      {{"operation", string_enum({"assign", "remove", "pause", "resume", "configure"})},
       {"room", string_schema()},
       {"expected_revision", integer_min(0)},
       {"agent", string_schema()},
       {"policy", with_description(kind("object"),
                                   "For configure: complete existing ManagerPolicy returned by inspect, with "
                                   "changes. Includes instructions, mode, objective and scheduling/budgets.")}},
      {"operation", "room", "expected_revision"});
  return definition(
      "kestrane_manager",
      "Workspace manager: assign/replace, remove, pause/resume or configure room managers. Inspect roles first. "
      "Does not expand filesystem/provider permissions. Remove transfers outstanding reviews to you. Assign "
      "requires an active agent already in that room.",
      std::move(schema));
}

Value collaboration_tool() {
  // This list feeds the "roles" items and the endpoint roles. It has eight names, the same as
  // maxItems below; with uniqueItems, an agent can hold all of them at once. Adding a ninth name
  // without raising maxItems would make the full set impossible to send.
  const std::vector<std::string> specialties{"orchestrator", "planner",  "builder", "writer",
                                             "reviewer",     "explorer", "watcher", "advisor"};
  Value agent = with_description(Value{{"type", "string"}, {"minLength", 1}},
                                 "Exact display name of one active agent in this manager's scope.");
  // A separate copy receives the null, so endpoint roles may be null while the entries of "roles"
  // may not. The type below names null as well, since type and enum must both accept it.
  Value role_values = Value(specialties);
  role_values.push_back(nullptr);
  Value role{{"type", Value::array({"string", "null"})}, {"enum", std::move(role_values)}};
  // The agent fragment is reused for `agent`, `from_agent` and `to_agent`, all optional because
  // set_roles and the link operations need different ones. The description tells the caller which
  // to supply.
  Value schema = object_schema(
      {{"operation", string_enum({"set_roles", "add_link", "remove_link"})},
       {"agent", agent},
       {"roles", Value{{"type", "array"}, {"uniqueItems", true}, {"maxItems", 8}, {"items", string_enum(specialties)}}},
       {"from_agent", agent},
       {"to_agent", agent},
       {"kind", string_enum({"collaborate", "handoff"})},
       {"from_role", role},
       {"to_role", role},
       {"label", string_max(100)},
       {"expected_revision", Value{{"type", "string"}, {"minLength", 1}}}},
      {"operation", "expected_revision"});
  return definition(
      "kestrane_collaboration",
      "Manager-only, revision-checked editing of agent specialties and explicit collaboration or handoff routes. "
      "For set_roles supply agent and roles. For add_link/remove_link supply from_agent, to_agent, kind and "
      "optional endpoint roles; label is accepted only by add_link. Specialties guide work but grant no authority. "
      "Collaborate routes permit peer messaging in both directions; handoff routes describe the next "
      "manager-guided stage and do not dispatch automatically. Read workspace_configuration_revision and "
      "collaboration from kestrane_inspect before editing.",
      std::move(schema));
}

Value task_tool() {
  // Takes the command variants out of the manager's schema so both offer the same commands.
  // `variants` must be a value, not a reference: the schema is a temporary that is gone after this
  // statement. The keys follow the layout made in `build_manager_command_schema`, so renaming or
  // nesting "commands" there requires a change here.
  Value variants = build_manager_command_schema()["properties"]["commands"]["items"]["anyOf"];
  // Removes "id" from both places. Left in "required" alone, it would make every command
  // impossible: without it the required check fails, and with it the closed object refuses an
  // unknown member. For create_task the required list goes from ten names to nine, with "op" still
  // there to select the variant.
  for (auto& variant : variants) {
    variant["properties"].erase("id");
    auto& required = variant["required"];
    Value kept = Value::array();
    for (auto& name : required)
      if (!(name.is_string() && name.get_ref<const std::string&>() == "id")) kept.push_back(name);
    // `required` refers into the variant, so this assignment updates the schema in place. The
    // names kept stay in their previous order.
    required = std::move(kept);
  }
  // The choice is nested under a "command" member, which keeps the tool's top level a plain object
  // with one required key.
  Value schema = object_schema({{"command", Value{{"anyOf", std::move(variants)}}}}, {"command"});
  return definition(
      "kestrane_task",
      "Create, assign, amend, cancel with a required durable reason, review tasks or submit results using the "
      "durable manager engine. Inspect first for IDs/revisions. Launch agents with kestrane_launch; message with "
      "kestrane_message.",
      std::move(schema));
}

// All four members are required and share one bound of 1 to 1024 characters, so neither the reason
// nor the source room can be sent empty.
Value move_agent_tool() {
  Value bounded{{"type", "string"}, {"minLength", 1}, {"maxLength", 1024}};
  Value schema = object_schema({{"agent", bounded}, {"from_room", bounded}, {"room", bounded}, {"reason", bounded}},
                               {"agent", "from_room", "room", "reason"});
  return definition(
      "kestrane_move_agent",
      "Move one live worker between rooms in this workspace, preserving its session, conversation and existing "
      "tasks. Workspace managers may move any worker; room managers may transfer workers out of their own room, "
      "not pull workers from another room. Agents holding manager roles must have that role reassigned or removed "
      "first. Inspect exact agent and room names first. from_room fences stale moves; destination capacity is "
      "enforced. Replays of the same call ID do not move again. Existing task ownership is unchanged.",
      std::move(schema));
}

// All three members are required, so a stop or interrupt without a reason does not validate.
Value agent_tool() {
  Value schema =
      object_schema({{"operation", string_enum({"stop", "interrupt"})},
                     {"agent", with_description(string_schema(), "Display name of exactly one live agent in this workspace.")},
                     {"reason", with_description(string_max(1024), "Durable reason recorded with the action.")}},
                    {"operation", "agent", "reason"});
  return definition(
      "kestrane_agent",
      "Stop or interrupt one live agent this manager owns. interrupt cancels the agent's current provider turn and "
      "keeps its session; stop ends the provider session. Neither is a verdict on the work, neither removes files "
      "the agent already wrote, and neither proves the provider discarded work it had already performed. Scope is "
      "the calling manager's workspace, and additionally its room when it is a room manager. A manager cannot stop "
      "itself. A durable reason is required.",
      std::move(schema));
}

// Only the call ID is needed. With the offset, limit and revision, a long result can be read in
// parts; the description states which namespace applies when none is given.
Value result_tool() {
  Value schema = object_schema(
      {{"call_id", string_max(128)},
       {"namespace", with_description(string_schema(),
                                      "Optional prior namespace from a receipt ID; must belong to this calling agent.")},
       {"offset", integer_min(0)},
       {"limit", integer_min(0)},
       {"revision", string_schema()}},
      {"call_id"});
  return definition(
      "kestrane_result",
      "Read a durable tool result from a namespace owned by the calling agent without re-executing it. Namespace "
      "defaults to the current session; a prior owned namespace remains readable. Available to workers and "
      "managers; another agent's namespace is refused. Tombstones return outcome class without a body.",
      std::move(schema));
}

// Task ID and revision start at 1, so 0 cannot stand for "unknown" here. The title is optional for
// both actions.
Value task_field_tool() {
  Value schema = object_schema({{"action", string_enum({"move_to_plan", "reinline"})},
                                {"task_id", integer_min(1)},
                                {"expected_task_revision", integer_min(1)},
                                {"field", string_enum({"description", "acceptance_criteria"})},
                                {"title", string_schema()}},
                               {"action", "task_id", "expected_task_revision", "field"});
  return definition(
      "kestrane_task_field",
      "Move an inline task field to a collision-safe new pinned plan, or re-inline the pinned contents. Both "
      "actions use task revision CAS. A crash after file creation leaves an identifiable orphan plan and never "
      "overwrites an existing plan.",
      std::move(schema));
}

// Just the operation is required by the schema; what each operation needs besides, such as
// expected_revision for append, is told in the descriptions. The content bound and the size quoted
// in the text come from the same constant, so they change together.
Value plan_tool() {
  Value schema = object_schema(
      {{"operation", string_enum({"list", "read", "write", "append", "status", "links"})},
       {"name", with_description(string_schema(), "Existing plan name from list, lowercase letters, digits and hyphens.")},
       {"title", with_description(string_schema(),
                                  "For write only: human title of a NEW plan; the file name is derived from it.")},
       {"content", with_description(string_max(kPlanToolContentBytes),
                                    "For write: the whole document. For append: the block to add.")},
       {"expected_revision",
        with_description(string_schema(),
                         "Revision the caller believes is current. Required for append; required to replace an "
                         "existing plan.")},
       {"offset", with_description(integer_min(0), "For read: byte offset, always a value returned as next_offset or 0.")},
       {"limit", with_description(integer_min(0),
                                  "For read: maximum bytes; clamped to a whole-character chunk that always makes "
                                  "progress.")}},
      {"operation"});
  // Whole KiB by integer division: 65536 would read as 64, and 65000 as 63. Keep the constant a
  // multiple of 1024, or the description will quote less than the schema accepts. Being a
  // std::string, `kib` also makes the joins with the literals below work.
  const std::string kib = std::to_string(kPlanToolContentBytes / 1024);
  return definition(
      "kestrane_plan",
      "Read and write this workspace's durable Markdown plans in its plans/ folder. Available to managers and to "
      "workers without a manager role; writing also requires the conversation's workspace-edit choice. The same "
      "files are plain Markdown at plans/<name>.md in your working directory, so ordinary file tools work too. "
      "list returns every plan with its revision. read returns a bounded UTF-8 chunk: pass next_offset to "
      "continue, and restart at 0 if the revision changes mid-read. write creates from title, or replaces an "
      "existing name when expected_revision matches; a stale revision conflicts and changes nothing. append "
      "requires expected_revision and never appends on a stale revision, so retrying an unconfirmed append cannot "
      "duplicate: re-read to find out whether it landed. Content is limited to " +
          kib +
          " KiB per call; replacing a larger document through this tool is not supported, use your file tools or "
          "the app's Plans editor.",
      std::move(schema));
}

}  // namespace

// Copies the manager engine's constant, so the default is defined in one place. The launch tool's
// schema does not use it, as it requires a provider in each call.
std::string default_launch_provider() { return std::string(manager::kDefaultLaunchProvider); }

// The whole decision is strict: all six members must be present, and version can only be 1.
// "commands" has no minimum, so a manager with nothing to do sends [] with a `next` of "wait" or
// "request_review". `task_tool` reads the variants back out of this structure.
json::Value build_manager_command_schema() {
  return strict_object_schema(
      {{"version", Value{{"type", "integer"}, {"enum", Value::array({1})}}},
       {"decision_id", kind("string")},
       {"role_revision", kind("integer")},
       {"summary", kind("string")},
       {"commands", Value{{"type", "array"}, {"items", Value{{"anyOf", manager_commands()}}}}},
       {"next", string_enum({"wait", "request_review"})}});
}

// The strict reporting form, used by the catalogue: anyOf with one branch per operation, so each
// operation's own required members are enforced by the schema. A submit without a summary matches
// no branch. The flat form for the same operations is `report_tool_mcp_schema`.
json::Value report_tool_schema() {
  constexpr std::string_view plan_text =
      "Plan file to link. Supply expected_revision from kestrane_plan when available; omit it only after writing "
      "plans/<name>.md with ordinary file tools, and Kestrane will re-read and pin the exact current file.";
  Value branches = Value::array();
  // The plan link is listed as a member but not as required, so steps can be declared without it.
  branches.push_back(report_branch(
      "declare_steps", {"task_id", "attempt", "expected_task_revision", "steps", "implementation_plan"},
      {"operation", "task_id", "attempt", "expected_task_revision", "steps"}, {{"implementation_plan", plan_text}}));
  // Task, attempt and revision are optional here and required in "declare_steps" and "submit". The
  // smallest valid call is therefore the operation with a step index and a state, for example
  // index 0 and "done".
  branches.push_back(report_branch(
      "update_step", {"task_id", "attempt", "expected_task_revision", "step_index", "state"},
      {"operation", "step_index", "state"},
      {{"task_id",
        "Optional. Omit it: the engine resolves your current assignment. Required only if you hold more than one "
        "reportable assignment."},
       {"attempt", "Optional. Inferred from your current assignment when omitted."},
       {"expected_task_revision",
        "Optional for a progress checkpoint. Supply it to fence strictly; omitting it avoids reading state first. "
        "submit still requires it."}}));
  branches.push_back(report_branch("submit", {"task_id", "attempt", "expected_task_revision", "summary", "evidence"},
                                   {"operation", "task_id", "attempt", "expected_task_revision", "summary"}, {}));
  branches.push_back(report_branch(
      "read_feedback", {"task_id", "review_task_revision", "expected_feedback_revision", "offset", "limit"},
      {"operation", "task_id", "review_task_revision", "expected_feedback_revision"}, {}));
  return Value{{"anyOf", std::move(branches)}};
}

// The flat form: one object holding the members of all four operations, with only "operation"
// required. Which others are needed is told in the descriptions, so a submit without a summary
// passes this schema although the strict form refuses it. As the object is closed, a member added
// to any branch of `report_tool_schema` must be added here too.
json::Value report_tool_mcp_schema() {
  const std::vector<std::pair<std::string, std::string_view>> members{
      {"task_id", "Required except when update_step can unambiguously infer the current assignment."},
      {"attempt", "Required by declare_steps and submit; optional for update_step when inferred from the current "
                  "assignment."},
      {"expected_task_revision",
       "Required by declare_steps and submit; optional for update_step progress checkpoints."},
      {"steps", "Required by declare_steps."},
      {"implementation_plan",
       "For declare_steps: plan file to link. Supply expected_revision from kestrane_plan when available; omit it "
       "only after writing plans/<name>.md with ordinary file tools, and Kestrane re-reads and pins the exact "
       "current file."},
      {"step_index", "Required by update_step."},
      {"state", "Required by update_step."},
      {"summary", "Required by submit."},
      {"evidence", ""},
      {"review_task_revision", "Required by read_feedback."},
      {"expected_feedback_revision", "Required by read_feedback."},
      {"offset", ""},
      {"limit", ""}};
  Members list{{"operation", with_description(string_enum({"declare_steps", "update_step", "submit", "read_feedback"}),
                                              "Operation determines which remaining fields are required; invalid "
                                              "combinations are refused without effect.")}};
  for (const auto& [name, text] : members) {
    Value schema = report_member(name);
    // An empty text in the table means the member gets no "description" key at all, rather than an
    // empty one.
    if (!text.empty()) schema = with_description(std::move(schema), text);
    list.emplace_back(name, std::move(schema));
  }
  return object_schema(list, {"operation"});
}

// Returns name, description and schema as separate fields instead of finished definitions, and the
// catalogue wraps them itself. The connection fragment is shared, so the three tools that take a
// connection ID have the same 1 to 128 character bound.
std::vector<ApplicationToolSchema> build_application_tool_schemas() {
  const Value connection{{"type", "string"}, {"minLength", 1}, {"maxLength", 128}};
  std::vector<ApplicationToolSchema> out;
  // With no members and none required, the closed object accepts just {}.
  out.push_back({"application_connections", "List application connections visible to the trusted caller.",
                 object_schema({}, {})});
  out.push_back({"application_actions",
                 "Open or reuse the caller's application session and list exact advertised actions.",
                 object_schema({{"connection_id", connection}}, {"connection_id"})});
  out.push_back({"application_observe", "Read bounded caller-scoped application observations.",
                 object_schema({{"connection_id", connection},
                                {"after_revision", integer_min(0)},
                                {"limit", Value{{"type", "integer"}, {"minimum", 1}, {"maximum", 64}}}},
                               {"connection_id"})});
  // The definition revision is required and starts at 1, while `expected_revision` is optional and
  // may be 0. The arguments are an open object, since their shape belongs to the advertised action
  // and is not known here.
  out.push_back({"application_invoke", "Invoke one exact advertised action revision for the trusted caller.",
                 object_schema({{"connection_id", connection},
                                {"action_name", Value{{"type", "string"}, {"minLength", 1}, {"maxLength", 128}}},
                                {"definition_revision", integer_min(1)},
                                {"arguments", kind("object")},
                                {"expected_revision", integer_min(0)},
                                {"idempotency_key", Value{{"type", "string"}, {"minLength", 1}, {"maxLength", 128}}}},
                               {"connection_id", "action_name", "definition_revision", "arguments"})});
  return out;
}

// Yields sixteen definitions, twelve built directly and then the four application tools, in the
// same order on each call. Everything is rebuilt every time, so the caller owns the result and can
// alter it freely.
std::vector<json::Value> build_agent_tool_catalogue() {
  std::vector<json::Value> out;
  out.push_back(inspect_tool());
  out.push_back(launch_tool());
  out.push_back(message_tool());
  // Uses the strict anyOf form of the report schema, so this entry's top level is a choice of
  // objects and has no "type" or "properties" of its own.
  out.push_back(definition("kestrane_report", std::string(kReportDescription), report_tool_schema()));
  out.push_back(task_tool());
  out.push_back(manager_tool());
  out.push_back(collaboration_tool());
  out.push_back(move_agent_tool());
  out.push_back(agent_tool());
  out.push_back(result_tool());
  out.push_back(task_field_tool());
  out.push_back(plan_tool());
  // The loop keeps the returned vector alive until it ends, and since that vector is then
  // discarded, its strings and schemas can be moved out instead of copied.
  for (auto& tool : build_application_tool_schemas())
    out.push_back(definition(std::move(tool.name), std::move(tool.description), std::move(tool.input_schema)));
  return out;
}

// Compares the whole name, case included, so a prefix or a longer name is not a match. The check
// reads `kAgentToolNames` and not the catalogue: a tool added to `build_agent_tool_catalogue` is
// recognised here only if that array holds its name too.
bool is_agent_tool_name(std::string_view name) {
  for (auto known : kAgentToolNames)
    if (known == name) return true;
  return false;
}

}  // namespace kestrane::tools
