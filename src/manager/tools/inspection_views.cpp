/*
 * Answers one inspection call by choosing a view from the argument keys and cutting the snapshot's
 * JSON down to a reply of limited size. Control starts in serve_inspection_view, which rejects
 * unknown keys and then picks the control center, the multi-record reader, the overview or a
 * single section page. The two paging readers write the selected value as compact text and hand
 * out byte ranges of it, so a client continues with the offset and revision of its previous page.
 * No cursor is stored here: the text is written again for each page, and the revision shows
 * whether it is still the same.
 */
#include "manager/tools/inspection_views.h"

#include <algorithm>
#include <array>

#include "json/digest.h"
#include "json/record.h"
#include "manager/records/values.h"
#include "manager/tools/control_center.h"
#include "text/utf8.h"

namespace kestrane::manager {
namespace {

using json::Value;

constexpr std::size_t kPreviewItems = 8;
constexpr std::size_t kDefaultPage = 8192;
constexpr std::size_t kMaxPage = 32768;
// The longest UTF-8 character takes 4 bytes, so a page of this size holds at least one whole
// character. A smaller page could be moved back to its own start and never advance.
constexpr std::size_t kMinPage = 4;
// Shared evenly by the cursors of one call: 6 cursors may still have 32768 bytes each, 7 get 28086
// and 64 get 3072.
constexpr std::size_t kRecordsBudget = 196608;
constexpr std::size_t kMaxCursors = 64;

constexpr std::array<std::string_view, 11> kAcceptedKeys{
    "view", "since_revision", "records", "limit", "section", "id", "correlation_id",
    "offset", "next_offset", "nextOffset", "revision"};

Outcome<std::string> compact_text(const Value& value) {
  auto text = json::write_json(value);
  if (!text) return refuse(text.error().text());
  return std::move(*text);
}

// About the length of a value's compact text, from its strings and structure: a
// section's buffer is reserved once instead of growing (and being copied) through every
// doubling up to megabytes.
std::size_t estimated_text_size(const Value& value) {
  // The estimate need not be exact, since a wrong one costs only spare memory or a regrowth. The 2
  // stands for quotes or brackets, the 4 for a key's quotes, colon and comma, and 20 is the digit
  // count of the largest 64-bit number. For {"id":7} it gives 2 + (2 + 4 + 20) = 28, where the
  // text has 8 bytes.
  switch (value.type()) {
    case Value::value_t::string: return value.get_ref<const std::string&>().size() + 2;
    case Value::value_t::array: {
      std::size_t n = 2;
      for (const Value& item : value) n += estimated_text_size(item) + 1;
      return n;
    }
    case Value::value_t::object: {
      std::size_t n = 2;
      for (const auto& [key, item] : value.get_ref<const Value::object_t&>())
        n += key.size() + 4 + estimated_text_size(item);
      return n;
    }
    default: return 20;
  }
}

Outcome<std::string> section_text(const Value& value) {
  std::string text;
  const std::size_t estimate = estimated_text_size(value);
  // Escapes are not counted in the estimate, so a sixteenth and 64 bytes are added for them: an
  // estimate of 1600 reserves 1764.
  text.reserve(estimate + estimate / 16 + 64);
  json::Error error;
  if (!json::write_json_to(text, value, json::Style::compact, error)) return refuse(error.text());
  return text;
}

// A page size: a non-negative integer raised to 4 and cut to 32 KiB; anything else 8 KiB.
std::size_t page_limit(const Value* limit) {
  if (!limit) return kDefaultPage;
  auto value = unsigned_value(*limit);
  if (!value) return kDefaultPage;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*value, kMinPage, kMaxPage));
}

// A position at or past the end counts as no continuation byte, so the end of the text is a valid
// place to stop.
bool continuation_byte_at(std::string_view text, std::size_t at) {
  return at < text.size() && text::is_utf8_continuation(static_cast<unsigned char>(text[at]));
}

// The end of a page from `offset` of at most `size` bytes, moved back to a character's start.
std::size_t page_end(std::string_view text, std::size_t offset, std::size_t size) {
  // For the five bytes of "abcé" with offset 0 and size 4, the end starts at 4, the second byte of
  // the last character, and moves back to 3. The next page then begins with the whole character.
  std::size_t end = std::min<std::size_t>(text.size(), offset + size);
  while (end < text.size() && end > offset && continuation_byte_at(text, end)) --end;
  return end;
}

// A reply as it would be sent; refused when its compact text passes the reply bound.
Outcome<Value> bounded_reply(Value reply) {
  // The size has to be measured on the finished reply, because page content is JSON inside a JSON
  // string: its quotes and backslashes are escaped again and the reply grows beyond the bytes that
  // the page limits count.
  auto text = compact_text(reply);
  if (!text) return refuse(text.error());
  if (text->size() > kInspectionReplyLimit) return refuse(kInspectionReplyTooLarge);
  return reply;
}

// Adds one entry for an array and then walks into its members, so an outer array comes before
// those nested in it. Objects add no entry of their own, only a step in the path, as in
// "tasks[0].name" for an array called name. A scalar ends the walk.
void summarise_nested_arrays(const Value& value, const std::string& path, const Value& follow_up, Value& out) {
  if (value.is_array()) {
    const std::size_t n = value.size();
    out.push_back(Value{{"path", path},
                        {"shown_count", std::min(n, kPreviewItems)},
                        {"total_count", n},
                        {"truncated", n > kPreviewItems},
                        {"follow_up", follow_up}});
    // Only the previewed items are walked: an array nested in the ninth item gets no entry,
    // although the ninth item is counted in total_count.
    for (std::size_t i = 0; i < n && i < kPreviewItems; ++i) {
      const Value& item = value[i];
      // Each item works on its own copy of the hint, so the id of one record does not leak into
      // the hint of the next.
      Value next = follow_up;
      if (item.is_object()) {
        if (auto id = item.find("id"); id != item.end()) {
          if (auto number = unsigned_value(*id)) next["id"] = *number;
        } else if (auto agent = item.find("agent_id"); agent != item.end()) {
          if (auto number = unsigned_value(*agent)) next["id"] = *number;
        }
      }
      summarise_nested_arrays(item, path + "[" + std::to_string(i) + "]", next, out);
    }
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items())
      summarise_nested_arrays(member, path.empty() ? key : path + "." + key, follow_up, out);
  }
}

// The counts are taken from the full snapshot and not from the shortened preview, so they give the
// real sizes beside the cut lists.
Outcome<Value> overview(const Value& snapshot) {
  Value preview = preview_json_value(snapshot);
  Value counts = Value::object();
  for (auto& [key, count] : array_member_counts(snapshot)) counts[key] = std::move(count);
  preview["inspection"] = Value{
      {"preview", true},
      {"counts", std::move(counts)},
      {"nested_counts", nested_array_counts(snapshot)},
      {"instructions",
       "This overview contains previews only (first 8 records, first 160 characters). Use kestrane_inspect with "
       "section and optional numeric id; follow nextOffset to read the exact JSON. Never infer absence from a "
       "preview."}};
  return bounded_reply(std::move(preview));
}

// A key that is present with a null value still gives a pointer, so callers check it as a given
// value and do not take it for an absent one. The pointer leads into the object and is good only
// while that object lives.
const Value* find_key(const Value& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Narrows the snapshot step by step through one pointer: to the section, then to one message
// thread or one record, then writes that value as text and cuts a page from it. The revision
// covers the whole selected text, so it differs between a section and a single record of it.
Outcome<Value> section_page(const Value& snapshot, const Value& arguments) {
  const Value* section = find_key(arguments, "section");
  if (!section || !section->is_string()) return refuse("Specify a section from the overview");
  const std::string& name = section->get_ref<const std::string&>();
  const Value* selected = find_key(snapshot, name);
  if (!selected) return refuse("Unknown inspection section");
  // Declared outside the block because the selected pointer may refer to it until the text is
  // written.
  Value thread;
  if (const Value* correlation = find_key(arguments, "correlation_id")) {
    if (name != "deliveries" || find_key(arguments, "id"))
      return refuse("correlation_id is valid only for the deliveries section without id");
    if (!correlation->is_string()) return refuse("correlation_id must be a string");
    const std::string& wanted = correlation->get_ref<const std::string&>();
    bool ascii = !wanted.empty() && wanted.size() <= 128;
    for (unsigned char c : wanted) ascii = ascii && c < 0x80;
    if (!ascii) return refuse("correlation_id must contain 1–128 bytes");
    if (!selected->is_array()) return refuse("Deliveries section is not an array");
    // Set to an array up front, so a correlation ID without messages pages as [] and is not
    // refused.
    thread = Value::array();
    for (const auto& delivery : *selected)
      if (is_correlated_message(delivery, wanted)) thread.push_back(delivery);
    selected = &thread;
  }
  if (const Value* id = find_key(arguments, "id")) {
    auto number = unsigned_value(*id);
    if (!number) return refuse("id must be a non-negative integer");
    const Value* record = selected->is_array() ? find_record_by_id(*selected, *number) : nullptr;
    if (!record) return refuse("Record not found in this section");
    selected = record;
  }
  auto text = section_text(*selected);
  if (!text) return refuse(text.error());
  // The revision digests the text and one 0xFF byte, hashed in place.
  text->push_back('\xff');
  const std::string revision = json::siphash13_hex(*text);
  text->pop_back();
  // Taken after the extra byte is removed; otherwise the total and the last page would include a
  // byte that is not part of the JSON.
  const std::size_t total = text->size();

  // The three spellings mean the same offset. They are counted rather than ranked, so two of them
  // are refused even when their values agree.
  int offsets = 0;
  const Value* offset_value = nullptr;
  for (auto key : {"offset", "next_offset", "nextOffset"})
    if (const Value* v = find_key(arguments, key)) {
      ++offsets;
      offset_value = v;
    }
  if (offsets > 1) return refuse("Supply only one of offset, next_offset or nextOffset");
  std::uint64_t offset = 0;
  if (offset_value) {
    auto number = unsigned_value(*offset_value);
    if (!number) return refuse("offset must be non-negative");
    offset = *number;
  }
  // An offset equal to the total is accepted and gives an empty page with eof set. This check also
  // has to precede the page cut, since substr throws for a start beyond the end.
  if (offset > total || (offset > 0 && offset < total && continuation_byte_at(*text, offset)))
    return refuse("Invalid inspection offset");
  // The first page needs no revision, as nothing has been read yet. Later ones must name the text
  // they continue, or chunks of two different texts could be joined into one.
  if (offset > 0) {
    const Value* given = find_key(arguments, "revision");
    if (!given || !given->is_string() || given->get_ref<const std::string&>() != revision)
      return refuse("Inspection changed or revision missing; restart at offset 0");
  }
  const std::size_t limit = page_limit(find_key(arguments, "limit"));
  const std::size_t end = page_end(*text, offset, limit);
  const Value next = end < total ? Value(end) : Value(nullptr);
  return bounded_reply(Value{{"section", name},
                             {"revision", revision},
                             {"content", text->substr(offset, end - offset)},
                             {"offset", offset},
                             {"next_offset", next},
                             {"nextOffset", next},
                             {"eof", end == total},
                             {"total_bytes", total},
                             {"totalBytes", total},
                             {"effective_limit", limit},
                             {"instructions",
                              "Concatenate content chunks as JSON. Pass revision with subsequent offsets; restart at "
                              "0 on revision conflict."}});
}

}  // namespace

// Gives the same digest that section_page computes in place, so both must append the same closing
// byte. It works on a copy and leaves the caller's text alone.
std::string section_page_revision(std::string_view text) {
  std::string bytes(text);
  bytes.push_back('\xff');
  return json::siphash13_hex(bytes);
}

const json::Value* find_record_by_id(const json::Value& items, std::uint64_t id) {
  if (!items.is_array()) return nullptr;
  // Items are tried in order and the first hit wins. An item that is no object, or whose number is
  // unusable, is passed over without an error.
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    if (auto own = item.find("id"); own != item.end()) {
      if (auto number = unsigned_value(*own); number && *number == id) return &item;
    }
    // An item holding "id" 3 and "agent_id" 5 is therefore found by either number.
    if (auto agent = item.find("agent_id"); agent != item.end())
      if (auto number = unsigned_value(*agent); number && *number == id) return &item;
  }
  return nullptr;
}

// The starting hint names the section at offset 0; the walk adds a record's number where it finds
// one. A snapshot that is no object gives an empty list.
json::Value nested_array_counts(const json::Value& snapshot) {
  Value out = Value::array();
  if (!snapshot.is_object()) return out;
  for (const auto& [key, section] : snapshot.items())
    summarise_nested_arrays(section, key, Value{{"offset", 0}, {"section", key}}, out);
  return out;
}

Outcome<json::Value> serve_inspection_view(const json::Value& snapshot, const json::Value& arguments,
                                           std::uint64_t now_ms) {
  if (!arguments.is_object()) return refuse("Inspect expects an object");
  // Checked before a view is chosen, so a misspelt key is refused instead of being ignored. Each
  // view then narrows the accepted keys further where it needs to.
  for (const auto& [key, value] : arguments.items())
    if (std::find(kAcceptedKeys.begin(), kAcceptedKeys.end(), key) == kAcceptedKeys.end())
      return refuse("Inspect accepts view, records, or legacy section/id/offset selectors");
  if (const Value* view = find_key(arguments, "view")) {
    for (const auto& [key, value] : arguments.items())
      if (key != "view" && key != "since_revision") return refuse("control_center accepts only view and since_revision");
    if (*view != "control_center") return refuse("Unknown inspection view");
    // Refers to the text inside the arguments without copying it. A since_revision that is no text
    // counts as not given.
    std::optional<std::string_view> since;
    if (const Value* given = find_key(arguments, "since_revision"); given && given->is_string())
      since = given->get_ref<const std::string&>();
    return project_control_center(snapshot, since, now_ms);
  }
  if (find_key(arguments, "records")) return inspect_record_cursors(snapshot, arguments);
  // Only a call with no keys at all gets the overview. One holding just a limit goes on to the
  // section page and is refused for lacking a section.
  if (arguments.empty()) return overview(snapshot);
  return section_page(snapshot, arguments);
}

// Faults in the form of a cursor refuse the whole call, while a missing, changed or wrongly
// addressed record only sets the status of its own page. One stale record therefore does not cost
// the client the other records of the reply.
Outcome<json::Value> inspect_record_cursors(const json::Value& snapshot, const json::Value& arguments) {
  for (const auto& [key, value] : arguments.items())
    if (key != "records" && key != "limit") return refuse("Multi-record inspect accepts records and limit");
  const Value* records = find_key(arguments, "records");
  if (!records || !records->is_array()) return refuse("records must be an array");
  if (records->empty() || records->size() > kMaxCursors) return refuse("records must contain 1 to 64 cursors");
  // The smallest of three bounds applies to each cursor of the call: 10 cursors with a limit of
  // 30000 get 19660 bytes apiece.
  const std::size_t size =
      std::min({kRecordsBudget / records->size(), kMaxPage, page_limit(find_key(arguments, "limit"))});

  Value pages = Value::array();
  for (const auto& cursor : *records) {
    if (!cursor.is_object()) return refuse("Each record cursor must be an object");
    for (const auto& [key, value] : cursor.items())
      if (key != "section" && key != "id" && key != "record_revision" && key != "offset")
        return refuse("Record cursors accept section, id, record_revision and offset");
    const Value* section = find_key(cursor, "section");
    if (!section || !section->is_string()) return refuse("Each record cursor requires section");
    std::optional<std::uint64_t> id;
    if (const Value* given = find_key(cursor, "id")) {
      id = unsigned_value(*given);
      if (!id) return refuse("record id must be non-negative");
    }
    std::uint64_t offset = 0;
    if (const Value* given = find_key(cursor, "offset")) {
      auto number = unsigned_value(*given);
      if (!number) return refuse("record offset must be non-negative");
      offset = *number;
    }
    // A revision that is no text counts as not given, which matters only beyond offset 0.
    std::optional<std::string> expected;
    if (const Value* given = find_key(cursor, "record_revision"); given && given->is_string())
      expected = given->get<std::string>();
    const std::string& name = section->get_ref<const std::string&>();
    const Value expected_value = expected ? Value(*expected) : Value(nullptr);
    Value page{{"section", name}, {"id", id ? Value(*id) : Value(nullptr)}, {"offset", offset}, {"effective_limit", size}};

    const Value* record = find_key(snapshot, name);
    // Without an id the cursor pages the whole section. With one, the section must be an array
    // holding that record.
    if (record && id) record = record->is_array() && !record->empty() ? find_record_by_id(*record, *id) : nullptr;
    if (!record) {
      // The absent record gets a revision from its name, such as "removed:tasks:12", so repeated
      // reads of the same missing record report the same value. An unknown section name ends here
      // too, where the single section page would refuse it.
      const std::string absent = "removed:" + name + ":" + (id ? std::to_string(*id) : std::string("section"));
      page.update(Value{{"status", "not_found"},
                        {"record_revision", json::fnv1a64_hex(absent)},
                        {"content", nullptr},
                        {"next_offset", nullptr},
                        {"eof", true},
                        {"total_bytes", 0},
                        {"expected_revision", expected_value},
                        {"detail", "Record is absent. Restarting cannot splice replacement content into the old cursor."}});
      pages.push_back(std::move(page));
      continue;
    }
    auto text = compact_text(*record);
    if (!text) return refuse(text.error());
    // This digest differs from that of section pages, so a revision from one view does not
    // continue a read in the other.
    const std::string revision = json::fnv1a64_hex(*text);
    const std::size_t total = text->size();
    // Set before the cases are told apart, so a conflict or a bad offset also reports the current
    // revision and size.
    page["record_revision"] = revision;
    page["total_bytes"] = total;
    // An empty expected revision compares unequal to any text, so continuing without one is a
    // conflict. At offset 0 a stale revision is ignored and the new text is served.
    if (offset > 0 && expected != revision) {
      page.update(Value{{"status", "record_conflict"},
                        {"content", nullptr},
                        {"next_offset", nullptr},
                        {"eof", false},
                        {"expected_revision", expected_value},
                        {"detail", "This record changed. Restart only this record at offset 0."}});
    } else if (offset > total || (offset < total && continuation_byte_at(*text, offset))) {
      page.update(Value{{"status", "invalid_cursor"},
                        {"content", nullptr},
                        {"next_offset", nullptr},
                        {"eof", false},
                        {"detail", "Offset is outside this record or not a UTF-8 boundary."}});
    } else {
      const std::size_t end = page_end(*text, offset, size);
      page.update(Value{{"status", "ok"},
                        {"content", text->substr(offset, end - offset)},
                        {"next_offset", end < total ? Value(end) : Value(nullptr)},
                        {"eof", end == total}});
    }
    pages.push_back(std::move(page));
  }
  // Read before the pages are moved into the reply, as the moved-from value no longer holds them.
  const std::size_t count = pages.size();
  return bounded_reply(Value{{"records", std::move(pages)},
                             {"record_count", count},
                             {"instructions",
                              "Continue each record independently with its record_revision and next_offset. Restart "
                              "only a conflicted record at offset 0."}});
}

}  // namespace kestrane::manager
