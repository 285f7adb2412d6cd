// The workspace actions: what a view of a workspace asks its host to do, one record per
// operation, declared once in the order of their tags. A remote viewer sends one inside a
// command; the host keeps it in the command's durable receipt; the window's own panels
// (the Managers page, the campus editors, the agents' move tool) build the same records
// and hand them to the same executor, so every caller meets the same rules.
//
// The layout is the record layer's internally tagged form: an object whose member
// "operation" names the variant, followed by its members in declared order (optional
// members written as null, never left out). Readers also take the array form [tag,
// members...], a tag given anywhere in the object and, inside a buffered body, a tag given
// as the variant's index. Five variants carry a sub-action of their own under "action"
// (itself tagged "action"): a plan, room, terminal, connection or provider-session action.
//
// Reading checks form only; what a member means (a current revision, an agent of the
// workspace, a bounded text) is judged by the host when it executes the action.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/content.h"
#include "json/error.h"
#include "json/record.h"
#include "json/text_writer.h"
#include "manager/records/commands.h"
#include "manager/records/commands_json.h"
#include "manager/records/records.h"
#include "manager/records/records_json.h"
#include "plans/records.h"
#include "plans/records_json.h"
#include "store/graph.h"
#include "store/settings.h"
#include "store/settings_json.h"

namespace kestrane::actions {

using store::AgentId;
using store::GroupId;

// --- sub-actions ----------------------------------------------------------------------

namespace plan {
// Carries only the text; the plan's name and expected revision are members of the enclosing Plan.
struct Write {
  std::string content;
  // Every record here needs an equality, because comparing two variants compares the records they
  // hold; a record without one would break the comparison of Action.
  bool operator==(const Write&) const = default;
};
// Needs the enclosing plan action's expected revision.
struct Append {
  std::string content;
  bool operator==(const Append&) const = default;
};
// Has no members: the enclosing Plan already names what is meant, so the object is just {"action":
// "delete"}.
struct Delete {
  bool operator==(const Delete&) const = default;
};
}  // namespace plan
using PlanAction = std::variant<plan::Write, plan::Append, plan::Delete>;

namespace room {
// Holds a name and no group id, which is why the id sits in the sub-actions that need one and not
// in the enclosing Room.
struct Create {
  std::string name;
  bool operator==(const Create&) const = default;
};
// Carries no old name to compare with; the guard against a stale view is the enclosing Room's
// expected_revision.
struct Rename {
  GroupId group = 0;
  std::string name;
  bool operator==(const Rename&) const = default;
};
// A total and not a difference, being unsigned. 0 is a well-formed count, so whether it is
// acceptable is left to the executor.
struct Seats {
  GroupId group = 0;
  std::uint64_t count = 0;
  bool operator==(const Seats&) const = default;
};
// x, y, width and height of the room on the campus.
struct Place {
  GroupId group = 0;
  // Compared float by float, so a frame holding a NaN is unequal even to its own copy, and -0
  // equals 0.
  std::array<float, 4> frame{};
  bool operator==(const Place&) const = default;
};
// Forgets every placed room frame of the workspace.
struct Tidy {
  bool operator==(const Tidy&) const = default;
};
// Shares its name with plan::Delete but is a type of its own, with a group to name; the namespaces
// keep the two layouts apart.
struct Delete {
  GroupId group = 0;
  bool operator==(const Delete&) const = default;
};
}  // namespace room
using RoomAction = std::variant<room::Create, room::Rename, room::Seats, room::Place, room::Tidy, room::Delete>;

namespace terminal {
// Sets the terminal's activity text when it still reads `expected`.
struct Activity {
  // The whole text the viewer last saw, compared byte for byte by remote_edit_conflict_text. With
  // "idle" expected and "building" as value, a terminal that now reads "testing" refuses the edit
  // and keeps "testing".
  std::string expected;
  std::string value;
  bool operator==(const Activity&) const = default;
};
// Name and group travel together, each with the value the viewer saw. No member is optional, so a
// change of the name alone still has to carry both groups.
struct Metadata {
  std::string expected_name;
  std::string name;
  GroupId expected_group = 0;
  GroupId group = 0;
  bool operator==(const Metadata&) const = default;
};
// Empty like Remove and Stop, because the enclosing Terminal holds the id; the tag alone tells the
// three apart.
struct Restart {
  bool operator==(const Restart&) const = default;
};
struct Remove {
  bool operator==(const Remove&) const = default;
};
struct Input {
  // Bytes and not a string, so input that is not valid UTF-8 can be carried unchanged.
  std::vector<std::uint8_t> bytes;
  bool operator==(const Input&) const = default;
};
// Each side reaches 65535. The type also admits 0, so a well-formed resize can still describe an
// empty screen.
struct Resize {
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  bool operator==(const Resize&) const = default;
};
struct Stop {
  bool operator==(const Stop&) const = default;
};
}  // namespace terminal
using TerminalAction = std::variant<terminal::Activity, terminal::Metadata, terminal::Restart, terminal::Remove,
                                    terminal::Input, terminal::Resize, terminal::Stop>;

namespace connection {
// Sets up a connection from an endpoint and a token; the enclosing Connection carries the
// connection's own text and the expected revision.
struct Pair {
  std::string endpoint;
  std::string token;  // a one-time pairing token: never logged, emptied in receipts
  // Kept as text and not parsed at this level. None is distinct from an empty text and is written
  // as null.
  std::optional<std::string> expires;
  bool operator==(const Pair&) const = default;
};
// Needs no members, since the enclosing Connection says which connection is meant; Disconnect and
// Forget work the same way.
struct Reconnect {
  bool operator==(const Reconnect&) const = default;
};
struct Disconnect {
  bool operator==(const Disconnect&) const = default;
};
struct Forget {
  bool operator==(const Forget&) const = default;
};
// This record and the three after it hold the same single member. They stay separate types so that
// the variant's position, and with it the tag, tells the operations apart.
struct CloseSession {
  AgentId agent = 0;
  bool operator==(const CloseSession&) const = default;
};
struct Deny {
  AgentId agent = 0;
  bool operator==(const Deny&) const = default;
};
struct Remove {
  AgentId agent = 0;
  bool operator==(const Remove&) const = default;
};
struct Regrant {
  AgentId agent = 0;
  bool operator==(const Regrant&) const = default;
};
}  // namespace connection
using ConnectionAction =
    std::variant<connection::Pair, connection::Reconnect, connection::Disconnect, connection::Forget,
                 connection::CloseSession, connection::Deny, connection::Remove, connection::Regrant>;

namespace session {
// The members that identify the agent, its generation and the revision are in the enclosing
// ProviderSession, so the empty records here need only their tag.
struct AcpCreate {
  bool operator==(const AcpCreate&) const = default;
};
struct AcpRetry {
  bool operator==(const AcpRetry&) const = default;
};
struct RetryResume {
  bool operator==(const RetryResume&) const = default;
};
// The one session sub-action with members. Both permissions are false unless set, so a record
// built in code grants neither edits nor coordination by omission.
struct Create {
  std::string model;
  bool allow_edits = false;
  bool coordination = false;
  bool operator==(const Create&) const = default;
};
struct DisableCoordination {
  bool operator==(const DisableCoordination&) const = default;
};
}  // namespace session
using ProviderSessionAction = std::variant<session::AcpCreate, session::AcpRetry, session::RetryResume,
                                           session::Create, session::DisableCoordination>;

// --- the actions, in the order of their tags ------------------------------------------
//
// A text `expected_revision`, `expected_profile` or `plan_revision` is the revision text
// the host published for the record; a number `expected_revision` is a task's or a
// manager role's revision counter. `generation` is the agent's incarnation as the viewer
// saw it.

struct AgentSpecialties {
  // Guarded by a revision text alone; there is no generation, unlike the actions aimed at one
  // incarnation of an agent.
  AgentId agent = 0;
  // The set as a whole, not single additions or removals, so a sender has to include the roles
  // that should stay.
  store::SpecialtySet roles;
  std::string expected_revision;
  bool operator==(const AgentSpecialties&) const = default;
};
// The 16-bit members cannot hold a negative or fractional value and end at 65535.
struct AgentPlacement {
  AgentId agent = 0;
  GroupId group = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::string expected_revision;
  bool operator==(const AgentPlacement&) const = default;
};
// Carries a whole graph under one revision. Two viewers editing from the same revision therefore
// send two full graphs, and the revision is what shows that the second is based on an old one.
struct Collaboration {
  std::string expected_revision;
  store::Graph graph;
  bool operator==(const Collaboration&) const = default;
};
// Doubly guarded: generation ties it to one incarnation of the agent, expected_revision to one
// published state of the policy.
struct AccountPolicy {
  AgentId agent = 0;
  std::uint64_t generation = 0;
  std::string expected_revision;
  bool automatic = false;
  bool allow_paid = false;
  // A list and not a set: order and repeats survive, and the equality sees them, so {3, 1} and {1,
  // 3} are different actions.
  std::vector<std::uint64_t> eligible;
  bool reset_attempts = false;
  bool operator==(const AccountPolicy&) const = default;
};
// Tied to a published profile text and not to a generation, so the record itself does not depend
// on which incarnation of the agent is running.
struct AgentStartup {
  AgentId agent = 0;
  std::string expected_profile;
  bool enabled = false;
  bool operator==(const AgentStartup&) const = default;
};
struct SavedAgent {
  AgentId agent = 0;
  std::string expected_profile;
  // A plain flag under one tag, so both outcomes share the same layout and the same profile check.
  bool remove = false;
  bool operator==(const SavedAgent&) const = default;
};
// Identified by name, as there is no agent or terminal id here; expected_profile tells whether
// that name still stands for the profile the viewer saw.
struct ForgetTerminalProfile {
  std::string name;
  std::string expected_profile;
  bool operator==(const ForgetTerminalProfile&) const = default;
};
// The sub-action is an object of its own inside this one, so a retry reads {"operation":
// "provider_session", "agent": 4, "generation": 2, "expected_revision": "r1", "action": {"action":
// "acp_retry"}}. The outer "action" is a member, the inner one a tag.
struct ProviderSession {
  AgentId agent = 0;
  std::uint64_t generation = 0;
  std::string expected_revision;
  ProviderSessionAction action;
  bool operator==(const ProviderSession&) const = default;
};
// Names no workspace, only the revision the viewer saw; which workspace is meant has to come from
// outside the record.
struct DeleteWorkspace {
  std::string expected_revision;
  bool operator==(const DeleteWorkspace&) const = default;
};
// The agent's counterpart of terminal::Metadata: old and new name, old and new group, all
// required. The generation is added because an agent id alone does not tell one incarnation from
// the next.
struct AgentPresentation {
  AgentId agent = 0;
  std::uint64_t generation = 0;
  std::string expected_name;
  std::string name;
  GroupId expected_group = 0;
  GroupId group = 0;
  bool operator==(const AgentPresentation&) const = default;
};
// Takes no members at all, not even a revision, so it cannot show that the view behind it was out
// of date.
struct ArchiveCompleted {
  bool operator==(const ArchiveCompleted&) const = default;
};
// The plan is found by name and checked by its revision text.
struct RecoverFieldPlan {
  std::string name;
  std::string plan_revision;
  bool relink = false;
  bool operator==(const RecoverFieldPlan&) const = default;
};
// Here expected_revision is the counter of the task, not of the plan, and the plan is given by
// name without a revision. Unless set, the link is a required implementation spec.
struct LinkExistingPlan {
  std::uint64_t task = 0;
  std::uint64_t expected_revision = 0;
  std::string name;
  plans::PlanLinkRole role = plans::PlanLinkRole::ImplementationSpec;
  plans::PlanLinkRequirement requirement = plans::PlanLinkRequirement::Required;
  bool operator==(const LinkExistingPlan&) const = default;
};
// Has the same name as the enum it carries; inside this namespace the unqualified name means this
// record, so the enum has to be written manager::TaskField.
struct TaskField {
  std::uint64_t task = 0;
  std::uint64_t expected_revision = 0;
  manager::TaskField field = manager::TaskField::Description;
  // None and an empty text are different requests: null folds the plan back, while "" is a title
  // that passes reading and is left to the host to judge.
  std::optional<std::string> title;  // none: the plan is folded back into the task
  bool operator==(const TaskField&) const = default;
};
// (manager agent, role revision) per manager role of the workspace, as the view saw them.
struct PauseWorkspace {
  // For example {7, 3} says that manager agent 7 was seen at role revision 3. The vector keeps
  // order and repeats, so the same pairs in another order make an unequal action.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> roles;
  bool operator==(const PauseWorkspace&) const = default;
};
// Names both the source and the result: agent and generation say which incarnation is copied, name
// is the text for the template.
struct TemplateFromAgent {
  AgentId agent = 0;
  std::uint64_t generation = 0;
  std::string name;
  std::string expected_revision;
  bool operator==(const TemplateFromAgent&) const = default;
};
// Any JSON value; the host reads it as an application connection's metadata.
struct RegisterConnection {
  // Held as a generic value, so a malformed configuration still reads as a well-formed action and
  // is refused only when the host interprets it.
  json::Value config;
  bool operator==(const RegisterConnection&) const = default;
};
// Has no revision text; the generation is what reveals that the agent was replaced after the
// viewer looked.
struct SwitchAccount {
  AgentId agent = 0;
  std::uint64_t generation = 0;
  std::uint64_t account = 0;
  bool operator==(const SwitchAccount&) const = default;
};
// Same members as RetireAgent below, with quite another effect. Mixing up their tags would still
// give a readable action, so the order of the names matters.
struct EnableQueuedWork {
  AgentId agent = 0;
  std::uint64_t generation = 0;
  bool operator==(const EnableQueuedWork&) const = default;
};
struct RetireAgent {
  AgentId agent = 0;
  std::uint64_t generation = 0;
  bool operator==(const RetireAgent&) const = default;
};
// Neither text is optional, so changing the name alone means sending the directory as it stands,
// and the other way round.
struct WorkspaceSettings {
  std::string name;
  std::string directory;
  std::string expected_revision;
  bool operator==(const WorkspaceSettings&) const = default;
};
struct StartTerminal {
  GroupId group = 0;
  std::string name;
  std::string executable;
  // Kept apart from the executable, one element per argument, so "my file" stays a single argument
  // and needs no quoting in this record.
  std::vector<std::string> args;
  bool save = false;
  std::string expected_revision;
  bool operator==(const StartTerminal&) const = default;
};
// Names the delivery together with the state the viewer saw it in, so a retry or cancellation
// based on an outdated list can be recognised.
struct Delivery {
  std::uint64_t delivery = 0;
  manager::DeliveryState expected_state = manager::DeliveryState::Queued;
  // None is written as null and is not the same as 0, which is a revision number like any other
  // here.
  std::optional<std::uint64_t> expected_task_revision;
  bool retry = false;
  std::string reason;
  bool operator==(const Delivery&) const = default;
};
// Carries the launch id and no expected state, unlike Delivery.
struct CancelLaunch {
  std::uint64_t launch = 0;
  bool operator==(const CancelLaunch&) const = default;
};
// `record` is the revision text of a saved provider session of the workspace.
struct ResumeHistory {
  std::string record;
  bool operator==(const ResumeHistory&) const = default;
};
// There is no agent id or generation, since the record describes an agent that is still to be
// started; expected_revision is the only guard.
struct StartAgent {
  GroupId group = 0;
  store::ProviderKind provider = store::ProviderKind::Codex;
  // None means that no account was chosen. Use the empty optional for that and not 0, which reads
  // as an account id.
  std::optional<std::uint64_t> account;
  std::string expected_revision;
  bool operator==(const StartAgent&) const = default;
};
struct Connection {
  // Identifies the connection by text, while the sub-action adds an agent id only where a single
  // agent is concerned.
  std::string connection;
  std::string expected_revision;
  ConnectionAction action;
  bool operator==(const Connection&) const = default;
};
// The revision is shared by every room sub-action, including Tidy, which names no group.
struct Room {
  std::string expected_revision;
  RoomAction action;
  bool operator==(const Room&) const = default;
};
struct Plan {
  std::string name;
  // Optional because not each sub-action needs it. An append with null here still reads
  // successfully, since the reader checks form only and does not compare this member with the
  // sub-action.
  std::optional<std::string> expected_revision;
  PlanAction action;
  bool operator==(const Plan&) const = default;
};
// Both the setting and its value are text, so one record serves every setting, and the reader
// cannot tell an unknown setting from a known one.
struct ProviderSetting {
  AgentId agent = 0;
  std::uint64_t generation = 0;
  std::string expected_revision;
  std::string setting;
  std::string value;
  bool operator==(const ProviderSetting&) const = default;
};
// Has no revision of its own. Activity and Metadata bring the values they expect; input, resize,
// restart, stop and remove carry nothing to compare.
struct Terminal {
  std::uint64_t terminal = 0;  // the terminal's id in the workspace
  TerminalAction action;
  bool operator==(const Terminal&) const = default;
};
struct Message {
  AgentId agent = 0;
  // A text written for generation 2 still says 2 after the agent has been restarted as 3, so the
  // host can tell that it was meant for the earlier one.
  std::uint64_t generation = 0;
  std::string text;
  bool operator==(const Message&) const = default;
};
struct Manager {
  // Nested under its own member, so the command's layout cannot collide with the "operation" tag
  // of the action around it.
  manager::ManagerCommand command;
  bool operator==(const Manager&) const = default;
};
// Assigns the scope's role (no agent: removes its holder); a policy replaces its policy.
struct Role {
  manager::ManagerScope scope;
  std::uint64_t expected_revision = 0;  // 0 when the scope has no role yet
  // None is an instruction here and not a missing value: {"agent": null} removes the holder, so a
  // sender that only wants a new policy has to repeat the current agent.
  std::optional<AgentId> agent;
  std::optional<manager::ManagerPolicy> policy;
  bool operator==(const Role&) const = default;
};
// The revision is the role's counter, a number, and not the text that most agent actions carry.
struct RoleRunning {
  AgentId agent = 0;
  std::uint64_t expected_revision = 0;
  bool running = false;
  bool operator==(const RoleRunning&) const = default;
};
// true: interrupt the current turn; false: stop the provider session.
struct AgentControl {
  AgentId agent = 0;
  std::uint64_t generation = 0;
  // Leaving this at its default asks for the stronger of the two effects, the stop, so a caller
  // that wants an interrupt has to set it.
  bool interrupt = false;
  bool operator==(const AgentControl&) const = default;
};
// "accept" or "decline", a permission's advertised option id, or a question's answers
// as compact JSON text.
struct Approval {
  AgentId agent = 0;
  std::uint64_t generation = 0;
  // The request is named by text and stands beside agent and generation, so an answer is addressed
  // to one question of one incarnation.
  std::string request;
  std::string binding;
  std::string choice;  // emptied in receipts
  bool operator==(const Approval&) const = default;
};

using Action =
    std::variant<AgentSpecialties, AgentPlacement, Collaboration, AccountPolicy, AgentStartup, SavedAgent,
                 ForgetTerminalProfile, ProviderSession, DeleteWorkspace, AgentPresentation, ArchiveCompleted,
                 RecoverFieldPlan, LinkExistingPlan, TaskField, PauseWorkspace, TemplateFromAgent,
                 RegisterConnection, SwitchAccount, EnableQueuedWork, RetireAgent, WorkspaceSettings, StartTerminal,
                 Delivery, CancelLaunch, ResumeHistory, StartAgent, Connection, Room, Plan, ProviderSetting,
                 Terminal, Message, Manager, Role, RoleRunning, AgentControl, Approval>;

// Follows the variant by itself and sizes the name table in action.cpp; the list of tags in the
// layout section has a size of its own that must be changed by hand.
inline constexpr std::size_t kActionCount = std::variant_size_v<Action>;

// The tag ("agent_specialties", ...) and the variant's name ("AgentSpecialties", ...).
std::string_view action_tag(const Action& action);
// Both lookups return views of constant tables, so the result stays valid for the whole run and
// does not depend on the action passed in.
std::string_view action_name(const Action& action);

// Appends the action's JSON to `out` (compact on the wire and in digests; indented inside
// the receipts of the manager state). Nothing in the layout can fail; false only for a
// value the record layer cannot write, with the error set.
bool write_action_compact(const Action& action, std::string& out, json::Error& error);
// Like the compact writer it appends, so text already in `out` stays in front; clear the string
// first when only the action is wanted.
bool write_action_pretty(const Action& action, std::string& out, json::Error& error);
// Reads one action from its own JSON text (the tag must be a string) or from content
// already held (the body of a received command: the tag may be the variant's index).
json::Result<Action> read_action_json(std::string_view text);
// Consumes the content: it is moved into the reader before the outcome is known, so a caller must
// not count on it after a failure either.
json::Result<Action> read_action_content(json::Content&& content);

// The host's guard on a terminal's activity text: when `current` still reads `expected`
// and `value` holds at most 120 characters, `current` becomes `value` and nothing is
// returned; otherwise the refusal, `current` unchanged. A stale `expected` is reported
// before a long `value`.
inline constexpr std::size_t kMaxActivityCharacters = 120;
// Both the check and the change happen in this one call, so the caller must hold the real text in
// `current` and not a copy. With "a" in place, expected "a" and value "b", it becomes "b";
// repeating the same call is refused, because "a" is no longer there.
std::optional<std::string_view> remote_edit_conflict_text(std::string& current, std::string_view expected,
                                                          std::string_view value);

}  // namespace kestrane::actions

// --- layout ---------------------------------------------------------------------------

namespace kestrane::json {

// Layout of a record without members. It is the one form that skips unknown members: {"action":
// "delete", "extra": 1} reads as a delete, while an extra member in a record with fields is
// refused.
#define KESTRANE_ACTION_UNIT(Type, Name)                           \
  template <>                                                      \
  struct Record<Type> {                                            \
    static constexpr std::string_view name = Name;                 \
    static constexpr bool variant_body = true;                     \
    static constexpr Unknown unknown = Unknown::skip;              \
    static constexpr auto fields = Fields{};                   \
  }

// Ties each tag to a variant by position alone: "append" is at 1 because plan::Append is the
// second type of PlanAction. Reordering one list without the other still compiles when the sizes
// match and turns one operation into another.
template <>
struct Tagged<actions::PlanAction> {
  static constexpr std::string_view name = "PlanAction";
  static constexpr std::string_view tag = "action";
  static constexpr bool body_keeps_repeats = true;
  static constexpr std::array<std::string_view, 3> names{"write", "append", "delete"};
};
template <>
struct Record<actions::plan::Write> {
  using T = actions::plan::Write;
  static constexpr std::string_view name = "PlanAction::Write";
  static constexpr bool variant_body = true;
  // A misspelt or additional member makes the read fail instead of being dropped silently.
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::content>("content")};
};
// Same layout as Write, so only the tag separates replacing from adding; the need for a revision
// is not expressed here.
template <>
struct Record<actions::plan::Append> {
  using T = actions::plan::Append;
  static constexpr std::string_view name = "PlanAction::Append";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::content>("content")};
};
KESTRANE_ACTION_UNIT(actions::plan::Delete, "PlanAction::Delete");

// Positions follow RoomAction. The "delete" here and the one of PlanAction do not clash, since the
// type of the enclosing "action" member decides which table is used.
template <>
struct Tagged<actions::RoomAction> {
  static constexpr std::string_view name = "RoomAction";
  static constexpr std::string_view tag = "action";
  static constexpr bool body_keeps_repeats = true;
  static constexpr std::array<std::string_view, 6> names{"create", "rename", "seats", "place", "tidy", "delete"};
};
template <>
struct Record<actions::room::Create> {
  using T = actions::room::Create;
  static constexpr std::string_view name = "RoomAction::Create";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::name>("name")};
};
template <>
struct Record<actions::room::Rename> {
  using T = actions::room::Rename;
  static constexpr std::string_view name = "RoomAction::Rename";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // The order of the fields is also the order of the array form: ["rename", 3, "Lab"] sets group 3
  // and the name "Lab". Moving a field changes what such an array means.
  static constexpr auto fields = Fields{field<&T::group>("group"), field<&T::name>("name")};
};
template <>
struct Record<actions::room::Seats> {
  using T = actions::room::Seats;
  static constexpr std::string_view name = "RoomAction::Seats";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // The usize option belongs to the count alone; the group is an id and is laid out without it.
  static constexpr auto fields = Fields{field<&T::group>("group"), field<&T::count>("count", usize)};
};
template <>
struct Record<actions::room::Place> {
  using T = actions::room::Place;
  static constexpr std::string_view name = "RoomAction::Place";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // The frame is one member, so in the array form it takes one place after the group and its four
  // numbers are not spread out.
  static constexpr auto fields = Fields{field<&T::group>("group"), field<&T::frame>("frame")};
};
KESTRANE_ACTION_UNIT(actions::room::Tidy, "RoomAction::Tidy");
template <>
struct Record<actions::room::Delete> {
  using T = actions::room::Delete;
  static constexpr std::string_view name = "RoomAction::Delete";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::group>("group")};
};

// Seven tags for the seven types of TerminalAction, in the same order; "input" stands at 4 and
// "resize" at 5.
template <>
struct Tagged<actions::TerminalAction> {
  static constexpr std::string_view name = "TerminalAction";
  static constexpr std::string_view tag = "action";
  static constexpr bool body_keeps_repeats = true;
  static constexpr std::array<std::string_view, 7> names{"activity", "metadata", "restart", "remove",
                                                         "input",    "resize",   "stop"};
};
template <>
struct Record<actions::terminal::Activity> {
  using T = actions::terminal::Activity;
  static constexpr std::string_view name = "TerminalAction::Activity";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::expected>("expected"), field<&T::value>("value")};
};
template <>
struct Record<actions::terminal::Metadata> {
  using T = actions::terminal::Metadata;
  static constexpr std::string_view name = "TerminalAction::Metadata";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // Each old value comes before its new one. In the array form, swapping two neighbours of the
  // same type would still read without an error and exchange the expected and the wanted name.
  static constexpr auto fields = Fields{field<&T::expected_name>("expected_name"), field<&T::name>("name"),
                                            field<&T::expected_group>("expected_group"), field<&T::group>("group")};
};
KESTRANE_ACTION_UNIT(actions::terminal::Restart, "TerminalAction::Restart");
KESTRANE_ACTION_UNIT(actions::terminal::Remove, "TerminalAction::Remove");
template <>
struct Record<actions::terminal::Input> {
  using T = actions::terminal::Input;
  static constexpr std::string_view name = "TerminalAction::Input";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::bytes>("bytes")};
};
template <>
struct Record<actions::terminal::Resize> {
  using T = actions::terminal::Resize;
  static constexpr std::string_view name = "TerminalAction::Resize";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // Rows come first, so ["resize", 24, 80] is 24 rows of 80 columns; both are 16-bit numbers, so a
  // reversed pair would not be noticed.
  static constexpr auto fields = Fields{field<&T::rows>("rows"), field<&T::cols>("cols")};
};
KESTRANE_ACTION_UNIT(actions::terminal::Stop, "TerminalAction::Stop");

// Order as in ConnectionAction. The last four tags lead to records of identical shape, so a wrong
// order there would go unnoticed when reading and, for example, run a removal as a denial.
template <>
struct Tagged<actions::ConnectionAction> {
  static constexpr std::string_view name = "ConnectionAction";
  static constexpr std::string_view tag = "action";
  static constexpr bool body_keeps_repeats = true;
  static constexpr std::array<std::string_view, 8> names{"pair",          "reconnect", "disconnect", "forget",
                                                         "close_session", "deny",      "remove",     "regrant"};
};
template <>
struct Record<actions::connection::Pair> {
  using T = actions::connection::Pair;
  static constexpr std::string_view name = "ConnectionAction::Pair";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // The token is marked secret, as is the choice of an approval; those are the two members emptied
  // in receipts. The expiry is marked optional, so it is written as null when there is none.
  static constexpr auto fields = Fields{field<&T::endpoint>("endpoint"), field<&T::token>("token", secret),
                                            field<&T::expires>("expires", optional)};
};
KESTRANE_ACTION_UNIT(actions::connection::Reconnect, "ConnectionAction::Reconnect");
KESTRANE_ACTION_UNIT(actions::connection::Disconnect, "ConnectionAction::Disconnect");
KESTRANE_ACTION_UNIT(actions::connection::Forget, "ConnectionAction::Forget");
// Shared layout of the records whose one member is an agent. The alias inside the struct lets the
// field name its member whatever type was passed in. Undefined again right after its four uses.
#define KESTRANE_ACTION_AGENT(Type, Name)                                       \
  template <>                                                                   \
  struct Record<Type> {                                                         \
    using T = Type;                                                             \
    static constexpr std::string_view name = Name;                              \
    static constexpr bool variant_body = true;                                  \
    static constexpr Unknown unknown = Unknown::refuse;                         \
    static constexpr auto fields = Fields{field<&T::agent>("agent")};       \
  }
KESTRANE_ACTION_AGENT(actions::connection::CloseSession, "ConnectionAction::CloseSession");
KESTRANE_ACTION_AGENT(actions::connection::Deny, "ConnectionAction::Deny");
KESTRANE_ACTION_AGENT(actions::connection::Remove, "ConnectionAction::Remove");
KESTRANE_ACTION_AGENT(actions::connection::Regrant, "ConnectionAction::Regrant");
#undef KESTRANE_ACTION_AGENT

// Order as in ProviderSessionAction. "create" is at 3 and "acp_create" at 0; they lead to
// different records, the first with three members and the second with none.
template <>
struct Tagged<actions::ProviderSessionAction> {
  static constexpr std::string_view name = "ProviderSessionAction";
  static constexpr std::string_view tag = "action";
  static constexpr bool body_keeps_repeats = true;
  static constexpr std::array<std::string_view, 5> names{"acp_create", "acp_retry", "retry_resume", "create",
                                                         "disable_coordination"};
};
KESTRANE_ACTION_UNIT(actions::session::AcpCreate, "ProviderSessionAction::AcpCreate");
KESTRANE_ACTION_UNIT(actions::session::AcpRetry, "ProviderSessionAction::AcpRetry");
KESTRANE_ACTION_UNIT(actions::session::RetryResume, "ProviderSessionAction::RetryResume");
template <>
struct Record<actions::session::Create> {
  using T = actions::session::Create;
  static constexpr std::string_view name = "ProviderSessionAction::Create";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // A bare {"action": "create"} lacks the fields listed here; the false defaults of the struct
  // serve code that builds the record.
  static constexpr auto fields = Fields{field<&T::model>("model"), field<&T::allow_edits>("allow_edits"),
                                            field<&T::coordination>("coordination")};
};
KESTRANE_ACTION_UNIT(actions::session::DisableCoordination, "ProviderSessionAction::DisableCoordination");

// The tags of the whole set, by position in Action; the names in action.cpp run in the same order.
// Because a tag may arrive as an index, positions are part of the format: 19 is "retire_agent"
// today, and inserting a name before it would make a sender's 19 mean its predecessor. New actions
// therefore go at the end of all three lists.
template <>
struct Tagged<actions::Action> {
  static constexpr std::string_view name = "Action";
  static constexpr std::string_view tag = "operation";
  static constexpr bool body_keeps_repeats = true;
  static constexpr std::array<std::string_view, 37> names{
      "agent_specialties",  "agent_placement",   "collaboration",       "account_policy",
      "agent_startup",      "saved_agent",       "forget_terminal_profile", "provider_session",
      "delete_workspace",   "agent_presentation", "archive_completed",  "recover_field_plan",
      "link_existing_plan", "task_field",        "pause_workspace",     "template_from_agent",
      "register_connection", "switch_account",   "enable_queued_work",  "retire_agent",
      "workspace_settings", "start_terminal",    "delivery",            "cancel_launch",
      "resume_history",     "start_agent",       "connection",          "room",
      "plan",               "provider_setting",  "terminal",            "message",
      "manager",            "role",              "role_running",        "agent_control",
      "approval"};
};

// Lays out a record with members: the type is given without its namespace, which the macro adds,
// and the same word makes the name, so Message becomes "Action::Message". The fields are variadic
// because their list contains commas.
#define KESTRANE_ACTION_RECORD(Type, ...)                                 \
  template <>                                                             \
  struct Record<actions::Type> {                                          \
    using T = actions::Type;                                              \
    static constexpr std::string_view name = "Action::" #Type;            \
    static constexpr bool variant_body = true;                            \
    static constexpr Unknown unknown = Unknown::refuse;                   \
    static constexpr auto fields = Fields{__VA_ARGS__};               \
  }

KESTRANE_ACTION_RECORD(AgentSpecialties, field<&T::agent>("agent"), field<&T::roles>("roles"),
                       field<&T::expected_revision>("expected_revision"));
KESTRANE_ACTION_RECORD(AgentPlacement, field<&T::agent>("agent"), field<&T::group>("group"), field<&T::x>("x"),
                       field<&T::y>("y"), field<&T::expected_revision>("expected_revision"));
KESTRANE_ACTION_RECORD(Collaboration, field<&T::expected_revision>("expected_revision"),
                       field<&T::graph>("graph"));
// Apart from the list of accounts, each member is a single value, and none is optional: a sender
// has to state both flags and the reset explicitly.
KESTRANE_ACTION_RECORD(AccountPolicy, field<&T::agent>("agent"), field<&T::generation>("generation"),
                       field<&T::expected_revision>("expected_revision"), field<&T::automatic>("automatic"),
                       field<&T::allow_paid>("allow_paid"), field<&T::eligible>("eligible"),
                       field<&T::reset_attempts>("reset_attempts"));
KESTRANE_ACTION_RECORD(AgentStartup, field<&T::agent>("agent"), field<&T::expected_profile>("expected_profile"),
                       field<&T::enabled>("enabled"));
KESTRANE_ACTION_RECORD(SavedAgent, field<&T::agent>("agent"), field<&T::expected_profile>("expected_profile"),
                       field<&T::remove>("remove"));
KESTRANE_ACTION_RECORD(ForgetTerminalProfile, field<&T::name>("name"),
                       field<&T::expected_profile>("expected_profile"));
// The "action" member holds a tagged object whose own tag is also "action"; the two sit on
// different levels, so they do not conflict.
KESTRANE_ACTION_RECORD(ProviderSession, field<&T::agent>("agent"), field<&T::generation>("generation"),
                       field<&T::expected_revision>("expected_revision"), field<&T::action>("action"));
KESTRANE_ACTION_RECORD(DeleteWorkspace, field<&T::expected_revision>("expected_revision"));
KESTRANE_ACTION_RECORD(AgentPresentation, field<&T::agent>("agent"), field<&T::generation>("generation"),
                       field<&T::expected_name>("expected_name"), field<&T::name>("name"),
                       field<&T::expected_group>("expected_group"), field<&T::group>("group"));
// Has no fields and therefore uses the unit layout, which makes it the one top-level action that
// tolerates unknown members.
KESTRANE_ACTION_UNIT(actions::ArchiveCompleted, "Action::ArchiveCompleted");
KESTRANE_ACTION_RECORD(RecoverFieldPlan, field<&T::name>("name"), field<&T::plan_revision>("plan_revision"),
                       field<&T::relink>("relink"));
KESTRANE_ACTION_RECORD(LinkExistingPlan, field<&T::task>("task"), field<&T::expected_revision>("expected_revision"),
                       field<&T::name>("name"), field<&T::role>("role"), field<&T::requirement>("requirement"));
// The title is marked optional because its absence has a meaning of its own; the other three
// members are plain.
KESTRANE_ACTION_RECORD(TaskField, field<&T::task>("task"), field<&T::expected_revision>("expected_revision"),
                       field<&T::field>("field"), field<&T::title>("title", optional));
// The pairs are one member, so an empty list is still written and read as a list and not left out.
KESTRANE_ACTION_RECORD(PauseWorkspace, field<&T::roles>("roles"));
KESTRANE_ACTION_RECORD(TemplateFromAgent, field<&T::agent>("agent"), field<&T::generation>("generation"),
                       field<&T::name>("name"), field<&T::expected_revision>("expected_revision"));
KESTRANE_ACTION_RECORD(RegisterConnection, field<&T::config>("config"));
KESTRANE_ACTION_RECORD(SwitchAccount, field<&T::agent>("agent"), field<&T::generation>("generation"),
                       field<&T::account>("account"));
KESTRANE_ACTION_RECORD(EnableQueuedWork, field<&T::agent>("agent"), field<&T::generation>("generation"));
KESTRANE_ACTION_RECORD(RetireAgent, field<&T::agent>("agent"), field<&T::generation>("generation"));
KESTRANE_ACTION_RECORD(WorkspaceSettings, field<&T::name>("name"), field<&T::directory>("directory"),
                       field<&T::expected_revision>("expected_revision"));
KESTRANE_ACTION_RECORD(StartTerminal, field<&T::group>("group"), field<&T::name>("name"),
                       field<&T::executable>("executable"), field<&T::args>("args"), field<&T::save>("save"),
                       field<&T::expected_revision>("expected_revision"));
// Five members in declared order, of which only the task revision may be null.
KESTRANE_ACTION_RECORD(Delivery, field<&T::delivery>("delivery"), field<&T::expected_state>("expected_state"),
                       field<&T::expected_task_revision>("expected_task_revision", optional),
                       field<&T::retry>("retry"), field<&T::reason>("reason"));
KESTRANE_ACTION_RECORD(CancelLaunch, field<&T::launch>("launch"));
KESTRANE_ACTION_RECORD(ResumeHistory, field<&T::record>("record"));
// The provider is spelled through store::ProviderKindIds, so its text on the wire follows that
// table and changes with it.
KESTRANE_ACTION_RECORD(StartAgent, field<&T::group>("group"),
                       field<&T::provider>("provider", spelled<store::ProviderKindIds>),
                       field<&T::account>("account", optional),
                       field<&T::expected_revision>("expected_revision"));
KESTRANE_ACTION_RECORD(Connection, field<&T::connection>("connection"),
                       field<&T::expected_revision>("expected_revision"), field<&T::action>("action"));
KESTRANE_ACTION_RECORD(Room, field<&T::expected_revision>("expected_revision"), field<&T::action>("action"));
// The optional mark is what lets a null revision through for each sub-action alike.
KESTRANE_ACTION_RECORD(Plan, field<&T::name>("name"),
                       field<&T::expected_revision>("expected_revision", optional),
                       field<&T::action>("action"));
KESTRANE_ACTION_RECORD(ProviderSetting, field<&T::agent>("agent"), field<&T::generation>("generation"),
                       field<&T::expected_revision>("expected_revision"), field<&T::setting>("setting"),
                       field<&T::value>("value"));
KESTRANE_ACTION_RECORD(Terminal, field<&T::terminal>("terminal"), field<&T::action>("action"));
KESTRANE_ACTION_RECORD(Message, field<&T::agent>("agent"), field<&T::generation>("generation"),
                       field<&T::text>("text"));
KESTRANE_ACTION_RECORD(Manager, field<&T::command>("command"));
// Two optional members side by side: a null agent removes the holder, while a null policy brings
// no replacement policy.
KESTRANE_ACTION_RECORD(Role, field<&T::scope>("scope"), field<&T::expected_revision>("expected_revision"),
                       field<&T::agent>("agent", optional), field<&T::policy>("policy", optional));
KESTRANE_ACTION_RECORD(RoleRunning, field<&T::agent>("agent"), field<&T::expected_revision>("expected_revision"),
                       field<&T::running>("running"));
KESTRANE_ACTION_RECORD(AgentControl, field<&T::agent>("agent"), field<&T::generation>("generation"),
                       field<&T::interrupt>("interrupt"));
// The choice is marked secret because it may hold the answers typed to a question; request and
// binding are laid out as ordinary text.
KESTRANE_ACTION_RECORD(Approval, field<&T::agent>("agent"), field<&T::generation>("generation"),
                       field<&T::request>("request"), field<&T::binding>("binding"),
                       field<&T::choice>("choice", secret));

#undef KESTRANE_ACTION_RECORD
#undef KESTRANE_ACTION_UNIT

}  // namespace kestrane::json
