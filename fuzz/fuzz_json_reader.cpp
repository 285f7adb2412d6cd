// Fuzzes the JSON text reader: the any-value reader, typed record readers (object
// and array forms, enums, tagged enums, skipping) and the writer round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.h"

namespace fuzz_records {

// The order matters: kj::Enum<Phase> below lists names without values, so a name belongs to an
// enumerator by position alone, and the two lists must change together.
enum class Phase { starting, ready, busy };
struct Step {
  std::string label;
  Phase phase = Phase::starting;
  std::optional<std::uint64_t> at;
};
struct Unit {};
struct Group {
  std::uint64_t group_id = 0;
  std::vector<Step> steps;
};
using Scope = std::variant<Unit, Group>;
struct Dispatch {
  std::uint64_t delivery = 0;
};
struct Launch {
  std::uint64_t template_id = 0;
  std::optional<std::uint64_t> task_id;
};
using Effect = std::variant<Unit, Dispatch, Launch>;
// Gathers the shapes a record field can take, so one input can drive nested records, fixed-size
// arrays, tuples, both variant forms and maps. Number-keyed maps matter here because JSON object
// keys are strings, so those keys must be converted from text and back.
struct Doc {
  std::uint64_t id = 0;
  std::string name;
  std::vector<Step> steps;
  std::map<std::size_t, std::array<float, 4>> frames;
  std::map<std::uint64_t, std::vector<Phase>> roles;
  std::map<std::string, std::int64_t> counters;
  std::optional<Scope> scope;
  // The narrow first half gives the reader a range to enforce: 255 fits in a std::uint8_t, 256
  // does not.
  std::pair<std::uint8_t, double> pair;
  std::tuple<std::uint16_t, std::string, bool> triple;
  std::vector<Effect> effects;
  kestrane::json::Value free;
};

}  // namespace fuzz_records

namespace kj = kestrane::json;
using namespace fuzz_records;

// An explicit specialization has to be declared before anything instantiates the template for that
// type, so this one and those below must stay above the entry point that reads and writes these
// records.
template <>
struct kj::Enum<Phase> {
  static constexpr std::array<std::string_view, 3> names{"starting", "ready", "busy"};
};
template <>
struct kj::Record<Step> {
  static constexpr std::string_view name = "Step";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&Step::label>("label"),
                                            field<&Step::phase>("phase", defaulted),
                                            field<&Step::at>("at", optional)};
};
template <>
struct kj::Record<Unit> {
  static constexpr std::string_view name = "Scope::Unit";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{};
};
template <>
struct kj::Record<Group> {
  static constexpr std::string_view name = "Scope::Group";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&Group::group_id>("group_id"),
                                            field<&Group::steps>("steps", defaulted)};
};
// The names follow the order of the alternatives in Scope: "unit" is index 0 (Unit) and "group"
// index 1 (Group). Reordering the variant without this array would swap their meanings.
template <>
struct kj::Tagged<Scope> {
  static constexpr std::string_view name = "Scope";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names{"unit", "group"};
};
template <>
struct kj::Record<Dispatch> {
  static constexpr std::string_view name = "Effect::Dispatch";
  static constexpr bool newtype = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&Dispatch::delivery>("delivery")};
};
template <>
struct kj::Record<Launch> {
  static constexpr std::string_view name = "Effect::Launch";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{field<&Launch::template_id>("template_id"),
                                            field<&Launch::task_id>("task_id", optional)};
};
template <>
struct kj::External<Effect> {
  static constexpr std::array<std::string_view, 3> names{"Unit", "Dispatch", "Launch"};
};
template <>
struct kj::Record<Doc> {
  static constexpr std::string_view name = "Doc";
  // Doc skips unknown keys while the Step records inside it refuse them, so one input can exercise
  // both policies at different depths.
  static constexpr Unknown unknown = Unknown::skip;
  // All eleven fields carry a defaulted flag, so sparse input can still reach the round trip below
  // instead of being refused for a missing field.
  static constexpr auto fields = Fields{
      field<&Doc::id>("id", defaulted),         field<&Doc::name>("name", defaulted | secret),
      field<&Doc::steps>("steps", defaulted),   field<&Doc::frames>("frames", defaulted | usize),
      field<&Doc::roles>("roles", defaulted | agent_keys),
      field<&Doc::counters>("counters", defaulted), field<&Doc::scope>("scope", optional_defaulted),
      field<&Doc::pair>("pair", defaulted),     field<&Doc::triple>("triple", defaulted),
      field<&Doc::effects>("effects", defaulted), field<&Doc::free>("free", defaulted)};
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = kj::read_json_value(text);
  if (value) {
    // Whatever was accepted writes back to text that reads as the same value.
    auto again = kj::write_json(*value);
    if (!again) std::abort();
    auto back = kj::read_json_value(*again);
    // The comparison is between values, not bytes, because accepted text may hold spacing that a
    // value does not keep: "[1, 2]" and "[1,2]" are equal here.
    if (!back || *back != *value) std::abort();
    (void)kj::read_value<Doc>(*value);
    (void)kj::read_value<Scope>(*value);
  } else if (value.error().line == 0) {
    std::abort();  // every text error has a position
  }

  // Runs whether or not the generic read succeeded, so the typed reader meets malformed text
  // directly too.
  auto doc = kj::read_json<Doc>(text);
  if (doc) {
    auto compact = kj::write_json(*doc);
    auto pretty = kj::write_json(*doc, kj::Style::indented);
    if (!compact || !pretty) std::abort();
    auto back = kj::read_json<Doc>(*compact);
    if (!back) std::abort();
    auto compact_again = kj::write_json(*back);
    // The records define no operator==, so equality is judged by their written form: the first
    // compact text is read and written again, and both texts must match. The input itself is no
    // yardstick, since unknown keys skipped by Doc are absent from the output.
    if (*compact_again != *compact) std::abort();
  } else if (doc.error().line == 0) {
    std::abort();
  }
  (void)kj::read_json<std::vector<Step>>(text);
  (void)kj::read_json<Scope>(text);
  (void)kj::read_json<Effect>(text);
  return 0;
}
