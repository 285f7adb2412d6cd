// The views of the workspace inspection tool over one inspection snapshot (the JSON object
// of its twenty sections): the overview of previews with counts and hints, exact section
// pages in byte ranges guarded by a revision, several records at once each with its own
// revision and status, and the control-center projection.
//
// Every reply is bounded: a section page holds at most 32 KiB of content, a multi-record
// reply at most 192 KiB of record content, and any reply whose compact text, as sent,
// would pass 240 KiB is refused. Pure functions of the snapshot and the arguments; they
// run on the inspection's worker thread and share nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/content.h"
#include "manager/records/words.h"

namespace kestrane::manager {

inline constexpr std::size_t kInspectionReplyLimit = 245760;
inline constexpr std::string_view kInspectionReplyTooLarge =
    "Inspection reply exceeds 240 KiB; use a smaller limit or fewer records";

// The view the arguments choose (control center, multi-record, overview or section page),
// or the first refusal. `now_ms` stamps a control-center projection.
Outcome<json::Value> serve_inspection_view(const json::Value& snapshot, const json::Value& arguments,
                                           std::uint64_t now_ms);

// Up to 64 records (or whole sections) at once, each continued on its own.
Outcome<json::Value> inspect_record_cursors(const json::Value& snapshot, const json::Value& arguments);

// The summaries of the arrays of the snapshot, in depth-first walk order.
json::Value nested_array_counts(const json::Value& snapshot);

// The first item whose "id" is the id or, failing that for the item, whose "agent_id" is.
const json::Value* find_record_by_id(const json::Value& items, std::uint64_t id);

// The revision of a section page's whole text: SipHash-1-3 (keys zero) over the text and
// one byte 0xFF, as 16 hexadecimal digits.
std::string section_page_revision(std::string_view text);

}  // namespace kestrane::manager
