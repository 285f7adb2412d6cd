// Fuzzes the plan index reader ("plans-index.json") and the checks behind the loader: an
// index that reads must write back, indented and compact, to text that reads again as the
// same index and writes the same bytes; the parsed-value reader must agree with the text
// reader; and an index that passes validate_plan_index must still pass it after the round
// trip, or a save would write a file the next start refuses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plans/plans_index.h"
#include "plans/records_json.h"

namespace {

namespace plans = kestrane::plans;
namespace json = kestrane::json;

[[noreturn]] void finding(const char* what, std::string_view detail) {
  std::fprintf(stderr, "plans index fuzz finding: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The loader refuses more than 2 MiB before reading; the reader never sees more.
  if (size > plans::kMaxPlanIndexBytes) return 0;
  auto read = plans::read_plan_index_json(text);
  if (!read) return 0;
  const plans::PlanIndex& index = *read;
  const bool valid = static_cast<bool>(plans::validate_plan_index(index));

  for (const auto style : {json::Style::indented, json::Style::compact}) {
    const std::string written = plans::write_plan_record_json(index, style);
    auto again = plans::read_plan_index_json(written);
    if (!again) finding("written index does not read back", again.error().text() + "\n" + written);
    if (!(*again == index)) finding("written index reads back different", written);
    if (plans::write_plan_record_json(*again, style) != written) finding("rewrite differs", written);
    if (static_cast<bool>(plans::validate_plan_index(*again)) != valid)
      finding("validation changes across a round trip", written);
  }

  auto value = json::read_json_value(text);
  if (!value) finding("text reads as a record but not as a value", std::string(text));
  auto from_value = json::read_value<plans::PlanIndex>(std::move(*value));
  // A repeated key is refused by the text reader and kept once by the value tree, so the
  // value reader may accept more; what the text reader accepted it must accept the same.
  if (!from_value) finding("value reader refuses what the text reader read", from_value.error().text());
  if (!(*from_value == index)) finding("value reader reads a different index", std::string(text));
  return 0;
}
