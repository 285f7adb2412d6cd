// Record declarations used by the record layer's tests. They take the shapes of real
// records (a room, a workspace with its graph, a task step, tagged and externally tagged
// enums named like the manager's) so the tests exercise the declaration shapes the
// program uses; they are samples with fields of their own, not the manager's records
// (those are manager/records.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "json/record.h"

namespace sample {

// Pairs plain structs, enums and variants with compile-time descriptions for the JSON record
// layer. The types in namespace sample carry no keys or flags themselves; the specializations
// further down supply them. A field list ties a member pointer to a key, so renaming a member
// stops the build until the list follows, while a member added to the struct alone compiles and is
// simply missing from the list. Nested values are described by their own specializations, as
// Workspace leads to Graph and on to Placement and Specialty. Each specialization has to be seen
// before the first use that would instantiate its primary template.
struct GroupRecord {
  std::uint64_t id = 0;
  std::uint64_t workspace_id = 0;
  std::string display_name;
  friend bool operator==(const GroupRecord&, const GroupRecord&) = default;
};

enum class PlanStatus { active, complete };
// The order of the enumerators matters twice: the names array below follows it, and a std::set of
// these sorts by it, so a set filled with reviewer and then planner iterates as planner, reviewer.
enum class Specialty { planner, builder, reviewer };
enum class TaskStepState { not_started, in_progress, done, failed, skipped };
enum class ReceiptClass { applied, failed, uncertain };

struct Placement {
  std::uint64_t group = 0;
  std::uint32_t desk = 0;
  // No label and an empty label are different values: a Placement holding nullopt does not equal
  // one holding an empty string.
  std::optional<std::string> label;
  friend bool operator==(const Placement&, const Placement&) = default;
};

struct Graph {
  // The two maps are independent. An id may have specialties and no position, or the reverse, and
  // nothing in the type ties them together.
  std::map<std::uint64_t, std::set<Specialty>> specialties;
  std::map<std::uint64_t, Placement> positions;
  friend bool operator==(const Graph&, const Graph&) = default;
};

struct Workspace {
  Graph collaboration;
  std::uint64_t id = 0;
  // The frames are keyed by a std::size_t, not by one of the std::uint64_t ids used elsewhere in
  // this struct.
  std::map<std::size_t, std::array<float, 4>> room_frames;
  std::string name;
  std::string directory;
  std::vector<std::string> groups;
  // Nothing here keeps this list as long as groups; a test that wants the two to match has to fill
  // both.
  std::vector<std::uint64_t> group_ids;
  std::vector<std::size_t> seats;
  // The comparison reaches the floats in room_frames, so a NaN there makes a Workspace unequal
  // even to its own copy, and a frame with -0.0 equals one with 0.0.
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

struct TaskStep {
  std::string label;
  TaskStepState state = TaskStepState::not_started;
  std::optional<std::uint64_t> changed_at_ms;
  friend bool operator==(const TaskStep&, const TaskStep&) = default;
};

struct Account {
  std::string name;
  std::string api_key;
  std::optional<std::uint64_t> group;
  // A fresh Account has version 2, not 0, so a version left alone can be told from one set to
  // zero. For pin, whose initial value is 0, the two look the same.
  std::uint32_t version = 2;
  std::uint32_t pin = 0;
  friend bool operator==(const Account&, const Account&) = default;
};

// Has no operator==, so tests have to compare its members, or the text written from it, instead of
// whole values.
struct Doc {
  std::vector<std::vector<std::uint64_t>> lists;
  kestrane::json::Value free;
};

// A record with every field kind the writer knows, for the golden files.
struct Sample {
  std::string text;
  bool flag = false;
  // std::uint8_t is a character type on the usual platforms, so generic code that streams it
  // prints a character; as a number it ranges from 0 to 255.
  std::uint8_t small = 0;
  std::int64_t negative = 0;
  std::vector<double> f64s;
  // Kept apart from f64s because the width changes the shortest text: 0.1 stored as a float and
  // widened to double reads 0.10000000149011612, so the element type has to survive until the
  // number is written.
  std::vector<float> f32s;
  std::optional<std::string> absent;
  std::optional<std::string> present;
  std::vector<std::uint64_t> empty_list;
  std::map<std::string, std::uint64_t> empty_map;
  std::map<std::string, std::uint64_t> by_name;
  // Iterates in numeric order, 2 before 10, whereas the same keys as strings in by_name would put
  // "10" before "2".
  std::map<std::uint64_t, std::string> by_number;
  PlanStatus status = PlanStatus::active;
  std::vector<TaskStep> steps;
  // The braces zero the four floats. Without them a default-initialized Sample would hold
  // indeterminate values here.
  std::array<float, 4> frame{};
  std::pair<std::string, std::string> pair;
  kestrane::json::Value free;
};

// Internally tagged on "scope".
struct WorkspaceScope {
  // Two empty scopes are equal. The operator is still needed, because comparing a std::variant
  // compares the alternatives it holds, and SampleManager's own comparison relies on that.
  friend bool operator==(const WorkspaceScope&, const WorkspaceScope&) = default;
};
struct GroupScope {
  std::uint64_t group_id = 0;
  std::vector<std::uint64_t> members;
  friend bool operator==(const GroupScope&, const GroupScope&) = default;
};
using SampleScope = std::variant<WorkspaceScope, GroupScope>;

// Internally tagged on "kind", with a variant that refuses unknown keys.
struct Submitted {
  std::string session;
  std::uint64_t turn = 0;
  friend bool operator==(const Submitted&, const Submitted&) = default;
};
struct Harvested {
  std::string session;
  friend bool operator==(const Harvested&, const Harvested&) = default;
};
struct NotWritable {
  friend bool operator==(const NotWritable&, const NotWritable&) = default;
};
using SampleProvenance = std::variant<Submitted, Harvested, NotWritable>;

struct SampleManager {
  std::uint64_t agent_id = 0;
  // A default SampleManager holds a WorkspaceScope, the first alternative; reordering the variant
  // would change that.
  SampleScope scope;
  friend bool operator==(const SampleManager&, const SampleManager&) = default;
};

// Externally tagged: a newtype variant and two struct variants.
struct Dispatch {
  std::uint64_t delivery = 0;
  friend bool operator==(const Dispatch&, const Dispatch&) = default;
};
struct LaunchWorker {
  std::uint64_t template_id = 0;
  std::uint64_t group_id = 0;
  std::string display_name;
  // No task and task 0 are distinct, as nullopt does not equal an optional holding 0.
  std::optional<std::uint64_t> task_id;
  friend bool operator==(const LaunchWorker&, const LaunchWorker&) = default;
};
struct NeedsAttention {
  std::optional<std::uint64_t> manager_id;
  std::string message;
  friend bool operator==(const NeedsAttention&, const NeedsAttention&) = default;
};
using SampleEffect = std::variant<Dispatch, LaunchWorker, NeedsAttention>;

}  // namespace sample

template <>
struct kestrane::json::External<sample::SampleEffect> {
  // Listed in the order of SampleEffect's alternatives, so Dispatch is at index 0 in both. The
  // size is written by hand: a surplus name fails to compile, but a dropped one leaves an empty
  // entry at the end without an error.
  static constexpr std::array<std::string_view, 3> names{"Dispatch", "LaunchWorker",
                                                         "NeedsAttention"};
};
template <>
struct kestrane::json::Record<sample::Dispatch> {
  static constexpr std::string_view name = "CommandEffect::Dispatch";
  // Set here in place of the variant_body that the two sibling variants set, and with unknown keys
  // refused where they skip them.
  static constexpr bool newtype = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&sample::Dispatch::delivery>("delivery")};
};
template <>
struct kestrane::json::Record<sample::LaunchWorker> {
  static constexpr std::string_view name = "CommandEffect::LaunchWorker";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::skip;
  // The unqualified names resolve inside kestrane::json, so optional is that namespace's field
  // flag and not std::optional.
  static constexpr auto fields = Fields{
      field<&sample::LaunchWorker::template_id>("template_id"),
      field<&sample::LaunchWorker::group_id>("group_id"),
      field<&sample::LaunchWorker::display_name>("display_name"),
      field<&sample::LaunchWorker::task_id>("task_id", optional)};
};
template <>
struct kestrane::json::Record<sample::NeedsAttention> {
  static constexpr std::string_view name = "CommandEffect::NeedsAttention";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&sample::NeedsAttention::manager_id>("manager_id", optional),
      field<&sample::NeedsAttention::message>("message")};
};

template <>
struct kestrane::json::Enum<sample::PlanStatus> {
  static constexpr std::array<std::string_view, 2> names{"active", "complete"};
};
template <>
struct kestrane::json::Enum<sample::Specialty> {
  static constexpr std::array<std::string_view, 3> names{"planner", "builder", "reviewer"};
  // A second spelling for an enumerator that already has a name. It stays out of names, which has
  // one entry per enumerator: planner is at index 0 there and architect has no index of its own.
  static constexpr std::array<Alias<sample::Specialty>, 1> aliases{
      {{"architect", sample::Specialty::planner}}};
};
template <>
struct kestrane::json::Enum<sample::TaskStepState> {
  // Position carries the meaning, not the text alone: "failed" is at index 3 here and at index 1
  // for ReceiptClass.
  static constexpr std::array<std::string_view, 5> names{"not_started", "in_progress", "done",
                                                         "failed", "skipped"};
};
template <>
struct kestrane::json::Enum<sample::ReceiptClass> {
  static constexpr std::array<std::string_view, 3> names{"applied", "failed", "uncertain"};
};

template <>
struct kestrane::json::Record<sample::GroupRecord> {
  static constexpr std::string_view name = "GroupRecord";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&sample::GroupRecord::id>("id"),
      field<&sample::GroupRecord::workspace_id>("workspace_id"),
      field<&sample::GroupRecord::display_name>("display_name")};
};

template <>
struct kestrane::json::Record<sample::Placement> {
  static constexpr std::string_view name = "Placement";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&sample::Placement::group>("group"), field<&sample::Placement::desk>("desk"),
      field<&sample::Placement::label>("label", optional)};
};

template <>
struct kestrane::json::Record<sample::Graph> {
  static constexpr std::string_view name = "Graph";
  static constexpr Unknown unknown = Unknown::refuse;
  // Both maps have std::uint64_t keys, which JSON can only hold as strings in an object, and both
  // carry agent_keys. The string-keyed and number-keyed maps of Sample do without that flag.
  static constexpr auto fields = Fields{
      field<&sample::Graph::specialties>("specialties", defaulted | agent_keys),
      field<&sample::Graph::positions>("positions", defaulted | agent_keys)};
};

template <>
struct kestrane::json::Record<sample::Workspace> {
  static constexpr std::string_view name = "Workspace";
  static constexpr Unknown unknown = Unknown::skip;
  // usize marks the two members built on std::size_t, one as map key and one as list element.
  // Where std::size_t and std::uint64_t are the same type, seats and group_ids have identical C++
  // types, and the flag is all that tells them apart.
  static constexpr auto fields = Fields{
      field<&sample::Workspace::collaboration>("collaboration", defaulted),
      field<&sample::Workspace::id>("id", defaulted),
      field<&sample::Workspace::room_frames>("room_frames", defaulted | usize),
      field<&sample::Workspace::name>("name"),
      field<&sample::Workspace::directory>("directory"),
      field<&sample::Workspace::groups>("groups"),
      field<&sample::Workspace::group_ids>("group_ids", defaulted),
      field<&sample::Workspace::seats>("seats", defaulted | usize)};
};

template <>
struct kestrane::json::Record<sample::TaskStep> {
  static constexpr std::string_view name = "TaskStep";
  static constexpr Unknown unknown = Unknown::refuse;
  // The initializer of state only sets the value in memory; its field is not marked defaulted. The
  // time uses optional_defaulted, a different flag from the plain optional on Placement's label.
  static constexpr auto fields = Fields{
      field<&sample::TaskStep::label>("label"), field<&sample::TaskStep::state>("state"),
      field<&sample::TaskStep::changed_at_ms>("changed_at_ms", optional_defaulted)};
};

template <>
struct kestrane::json::Record<sample::Account> {
  static constexpr std::string_view name = "Account";
  static constexpr Unknown unknown = Unknown::refuse;
  // The flags combine with |, and secret is put on a string and on a number, so both kinds are
  // covered. The first field's key is name, with display_name as its alias.
  static constexpr auto fields = Fields{
      field<&sample::Account::name>("name", required | alias("display_name")),
      field<&sample::Account::api_key>("api_key", defaulted | secret),
      field<&sample::Account::group>("group", optional),
      field<&sample::Account::version>("version", defaulted),
      field<&sample::Account::pin>("pin", defaulted | secret)};
};

template <>
struct kestrane::json::Record<sample::Doc> {
  static constexpr std::string_view name = "Doc";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&sample::Doc::lists>("lists", defaulted),
                                            field<&sample::Doc::free>("free", defaulted)};
};

template <>
struct kestrane::json::Record<sample::Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr Unknown unknown = Unknown::refuse;
  // The keys absent and present are declared alike; only the values a test stores make them
  // differ. The empty list and map carry no flag at all.
  static constexpr auto fields = Fields{
      field<&sample::Sample::text>("text"),
      field<&sample::Sample::flag>("flag"),
      field<&sample::Sample::small>("small"),
      field<&sample::Sample::negative>("negative"),
      field<&sample::Sample::f64s>("f64s"),
      field<&sample::Sample::f32s>("f32s"),
      field<&sample::Sample::absent>("absent", optional),
      field<&sample::Sample::present>("present", optional),
      field<&sample::Sample::empty_list>("empty_list"),
      field<&sample::Sample::empty_map>("empty_map"),
      field<&sample::Sample::by_name>("by_name"),
      field<&sample::Sample::by_number>("by_number"),
      field<&sample::Sample::status>("status"),
      field<&sample::Sample::steps>("steps"),
      field<&sample::Sample::frame>("frame"),
      field<&sample::Sample::pair>("pair"),
      field<&sample::Sample::free>("free")};
};

template <>
struct kestrane::json::Tagged<sample::SampleScope> {
  static constexpr std::string_view name = "ManagerScope";
  // The tag shares one object with the variant's own fields, as in
  // {"scope":"group","group_id":4,"members":[]}, so no alternative may have a field with this key.
  static constexpr std::string_view tag = "scope";
  static constexpr std::array<std::string_view, 2> names{"workspace", "group"};
};
template <>
struct kestrane::json::Record<sample::WorkspaceScope> {
  static constexpr std::string_view name = "ManagerScope::Workspace";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::skip;
  // With no fields of its own, this variant is just its tag: {"scope":"workspace"}.
  static constexpr auto fields = Fields{};
};
template <>
struct kestrane::json::Record<sample::GroupScope> {
  static constexpr std::string_view name = "ManagerScope::Group";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&sample::GroupScope::group_id>("group_id"),
      field<&sample::GroupScope::members>("members", defaulted)};
};

template <>
struct kestrane::json::Tagged<sample::SampleProvenance> {
  static constexpr std::string_view name = "TaskResultProvenance";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 3> names{"assignee_submitted",
                                                         "session_harvested", "sample"};
  // Runs parallel to names, so the message at index 2 belongs to NotWritable. SampleScope's
  // description has no such member.
  static constexpr std::array<std::string_view, 3> unwritable{
      "", "", "the enum variant Request::Sample cannot be serialized"};
};
template <>
struct kestrane::json::Record<sample::Submitted> {
  static constexpr std::string_view name = "TaskResultProvenance::AssigneeSubmitted";
  static constexpr bool variant_body = true;
  // The tag kind is not in the field list, so refusing unknown keys works only if the tag is kept
  // out of that check; otherwise {"kind":"assignee_submitted","session":"s","turn":1} would be
  // refused for its own tag.
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&sample::Submitted::session>("session"),
                                            field<&sample::Submitted::turn>("turn")};
};
template <>
struct kestrane::json::Record<sample::Harvested> {
  static constexpr std::string_view name = "TaskResultProvenance::SessionHarvested";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&sample::Harvested::session>("session")};
};
template <>
struct kestrane::json::Record<sample::NotWritable> {
  static constexpr std::string_view name = "Request::Sample";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{};
};

template <>
struct kestrane::json::Record<sample::SampleManager> {
  static constexpr std::string_view name = "ManagerRecord";
  static constexpr Unknown unknown = Unknown::refuse;
  // The key scope occurs at two levels, once as this field and once as the tag inside its value:
  // {"agent_id":1,"scope":{"scope":"workspace"}}.
  static constexpr auto fields = Fields{field<&sample::SampleManager::agent_id>("agent_id"),
                                            field<&sample::SampleManager::scope>("scope")};
};
