// The wire formats of the workspace data channel: every message kind read and written,
// the reading rules and their texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sync/batch.h"
#include "sync/control.h"
#include "sync/record_stream.h"
#include "sync/uploads.h"

namespace kestrane::sync {
namespace {

// Checks the JSON readers and writers of the sync messages against exact text. Golden files go
// through golden and rewritten and must come back byte for byte, while a table of short texts goes
// through outcome, which picks a reader by type name and turns its result into "ok" or the error
// text. The helpers read_with, sync_with, event_with and batch_of wrap a fragment in a complete
// message, so the columns in the expected errors count from the start of that message. The
// remaining tests cover variants the writers refuse and document keys compared as strings. The
// tests share no state.
std::string golden(const std::string& name) {
  // Binary mode keeps line endings as they are on disk, which a byte for byte comparison needs. A
  // file that cannot be opened raises nothing here: no characters are copied and the result is an
  // empty string, so it is left to the caller to notice.
  std::ifstream in(std::filesystem::path(KESTRANE_SOURCE_DIR) / "tests/fixtures/sync/wire" / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class T>
std::string rewritten(std::string_view text) {
  // T appears only in the result type, so the caller has to name it.
  json::Result<T> value = json::read_json<T>(text);
  // Errors come back as ordinary text with the stage in front, so a single EXPECT_EQ shows in its
  // failure message whether reading or writing stopped the round trip.
  if (!value) return "read: " + value.error().text();
  json::Result<std::string> out = json::write_json(*value);
  return out ? *out : "write: " + out.error().text();
}

// Each golden file reads as its message kind and is written back byte for byte.
TEST(Wire, GoldenMessagesRoundTrip) {
  // A file must be listed under the type that reads it: client requests here, Reply and
  // StreamMessage in the loops below. A fixture has to match the writer's output exactly, spacing,
  // field order and end of file included, because the raw texts are compared.
  const char* clients[] = {"client_sync_subscribe.json", "client_sync_ack.json", "client_sync_unsubscribe.json",
                           "client_sync_history.json",   "client_command.json",  "client_receipt_query.json",
                           "client_read.json"};
  for (const char* f : clients) {
    const std::string text = golden(f);
    // A missing fixture shows up as empty text. ASSERT leaves the whole test at this point, so the
    // later loops do not run, whereas a mismatch reported by EXPECT lets the remaining files be
    // compared.
    ASSERT_FALSE(text.empty()) << f;
    EXPECT_EQ(rewritten<ClientControl>(text), text) << f;
  }
  const char* replies[] = {"reply_sync_capabilities.json", "reply_host_clock.json",     "reply_command_receipt.json",
                           "reply_command_refused.json",   "reply_document_page.json",  "reply_document_refused.json"};
  for (const char* f : replies) {
    const std::string text = golden(f);
    // Empty text has no check of its own here: when the reader refuses it, rewritten returns a
    // text starting with "read: ", which differs from the empty string and fails the comparison.
    EXPECT_EQ(rewritten<Reply>(text), text) << f;
  }
  const char* streams[] = {"stream_snapshot_begin.json", "stream_snapshot_page.json", "stream_snapshot_end.json",
                           "stream_event_upsert.json",   "stream_event_remove.json",  "stream_catchup_request.json",
                           "stream_cursor.json",         "stream_resync_required.json"};
  for (const char* f : streams) {
    const std::string text = golden(f);
    EXPECT_EQ(rewritten<StreamMessage>(text), text) << f;
  }
  // Batch and CommandFragment are plain structs without a leading type tag and have one fixture
  // each, so they stand outside the loops.
  EXPECT_EQ(rewritten<Batch>(golden("batch.json")), golden("batch.json"));
  EXPECT_EQ(rewritten<CommandFragment>(golden("command_fragment.json")), golden("command_fragment.json"));
}

// What the tests of the reading rules read: a type, a text, and the error or "ok".
struct ReadCase {
  // Must equal one of the names compared in outcome, letter for letter.
  std::string type;
  // Integer limits are tried one past the largest value: 65536 for u16, 4294967296 for u32, 256
  // for u8. A floating point number is refused for an integer even when it is whole, as 12288.0
  // is.
  std::string text;
  // Holds the full message with line and column, so a change in wording, or in the point at which
  // a reader gives up, fails the case.
  std::string expected;
};

std::string outcome(const ReadCase& c) {
  // Generic because the readers return different result types. The value read is dropped, so "ok"
  // shows that the text was accepted, not which variant or fields came out of it.
  auto text_of = [](const auto& r) { return r ? std::string("ok") : r.error().text(); };
  if (c.type == "Reply") return text_of(read_reply_json(c.text));
  if (c.type == "ClientControl") return text_of(read_client_control_json(c.text));
  if (c.type == "StreamMessage") return text_of(read_stream_message_json(c.text));
  if (c.type == "Batch") return text_of(read_batch_json(c.text));
  if (c.type == "Delta") return text_of(read_delta_json(c.text));
  if (c.type == "Cursor") return text_of(read_cursor_json(c.text));
  if (c.type == "Record") return text_of(read_record_json(c.text));
  // Read through the generic function, with the document as the outermost value. The same type
  // nested in a ClientControl follows looser rules for its tag.
  if (c.type == "Document") return text_of(json::read_json<Document>(c.text));
  if (c.type == "CommandFragment") return text_of(read_command_fragment_json(c.text));
  // No case expects this text, so a misspelled type name fails its case instead of passing
  // unnoticed.
  return "unknown type";
}

// A read inside a ClientControl: the request of a Read ("read"), of a Sync ("sync").
std::string read_with(std::string_view request) {
  // The request starts at column 35, after 34 characters of envelope. Errors inside it are
  // reported at the closing brace of the whole message: the 30 characters of
  // [{"surface":"manager"},null,0] give 34 + 30 + 1, column 65.
  return R"({"type":"read","id":"r","request":)" + std::string(request) + "}";
}
std::string sync_with(std::string_view request) {
  // Here the envelope takes 37 characters. {"operation":4} has 15, so its error is expected at 37
  // + 15 + 1, column 53. Changing the id or another part of the envelope shifts the expected
  // columns of the sync cases.
  return R"({"type":"sync","id":"ds-1","request":)" + std::string(request) + "}";
}
// The binding and the sequence are valid and fixed, so an error in these cases comes from the
// change alone.
std::string event_with(std::string_view change) {
  // The change follows 89 characters. {"operation":"remove","key":40} adds 31 and the closing
  // brace one more, which gives column 121.
  return R"({"type":"event","binding":{"workspace":"w","host_incarnation":"h"},"sequence":1,"change":)" +
         std::string(change) + "}";
}
// The array case in the table shows that a Batch has 11 elements. Eight are given here and
// batch_of("[]") still reads as "ok", so the other three may be left out of an object.
std::string batch_of(std::string_view changes) {
  // The changes start at column 180. A Batch has no tag of its own, so the tag of a change is
  // checked as it is met: in [{"change":1,"id":"a"}] the number is the twelfth character, giving
  // 179 + 12, column 191. A missing field of a change is reported only at the bracket that closes
  // the list, as column 206 is for patches.
  return R"({"version":1,"binding":{"workspace":"w","host_incarnation":"h"},"document":{"surface":"manager"},"reset":true,"cursor":{"epoch":"e","sequence":1},"more":false,"total":0,"changes":)" +
         std::string(changes) + "}";
}

// Tags are stricter at the top of a text than inside a message body. {"surface":11,"agent":3} read
// directly as a Document is refused at column 13, where the number ends, yet the same document is
// accepted inside read_with. An accepted index counts from 0 in the order of the names listed in
// the errors: 10 is plan, 11 is terminal, and 14 is refused because the range is 0 <= i < 14.
// Reordering the variants would change what such a number means.
TEST(Wire, ReadingRules) {
  const std::string page_doc = R"({"document":)";
  // An array may stand for an object: the tag comes first, then the fields in order, and the
  // length in an error leaves the tag out, so ["plan"] has length 0. An optional field may be
  // absent from an object, but an array needs null in its place: subscribe with only a document is
  // refused, with two nulls after it accepted. Optional does not imply that null is accepted: a
  // terminal's scroll may be missing but not null. The field-less unsubscribe ignores extra object
  // members, even repeated ones, while notifications refuses an extra array element.
  const ReadCase cases[] = {
      // Tags: a string at the top of a text, an index only inside a body.
      {"Reply", R"({"type":1,"now_ms":5})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {"Reply", R"({"type":"host_clock","now_ms":0})", "ok"},
      {"Reply", R"(["host_clock",0])", "ok"},
      {"Reply", R"({"now_ms":0,"type":"host_clock"})", "ok"},
      {"Reply", R"({"type":"host_clock","now_ms":0,"extra":1})",
       "unknown field `extra`, expected `now_ms` at line 1 column 42"},
      {"Reply", R"({"type":"sync","id":"x"})",
       "unknown variant `sync`, expected one of `sync_capabilities`, `host_clock`, `command_receipt`, "
       "`command_refused`, `document_page`, `document_refused` at line 1 column 14"},
      {"Reply", R"({"type":"sync_sample"})",
       "unknown variant `sync_sample`, expected one of `sync_capabilities`, `host_clock`, `command_receipt`, "
       "`command_refused`, `document_page`, `document_refused` at line 1 column 21"},
      {"Reply", R"({"Type":"host_clock","now_ms":1})", "missing field `type` at line 1 column 32"},
      {"Reply", R"({"type":"host_clock","now_ms":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 33"},
      {"Reply", R"({"type":"host_clock","now_ms":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 34"},
      {"Reply", R"({"type":"sync_capabilities","id":"x","version":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 53"},
      {"Reply", R"({"type":"sync_capabilities","id":"x","version":2})", "ok"},
      {"Reply", R"({"type":"command_receipt","id":"c","outcome":{"completed":null},"detail":"d"})", "ok"},
      {"Reply", R"({"type":"command_receipt","id":"c","outcome":{"completed":{}},"detail":"d"})", "ok"},
      {"Reply", R"({"type":"command_receipt","id":"c","outcome":"Completed","detail":"d"})",
       "unknown variant `Completed`, expected one of `accepted`, `executing`, `queued`, `completed`, `refused`, "
       "`failed`, `uncertain` at line 1 column 70"},
      {"Reply", R"({"type":"command_receipt","id":"c","outcome":3,"detail":"d"})",
       "invalid type: integer `3`, expected string or map at line 1 column 60"},
      {"Reply", R"({"type":"document_refused","detail":null,"id":"x"})",
       "invalid type: null, expected a string at line 1 column 50"},
      {"Reply", R"({"type":"document_refused","id":"x"})", "missing field `detail` at line 1 column 36"},
      {"Reply", R"({"type":"document_refused"})", "missing field `id` at line 1 column 27"},
      {"Reply", R"({"type":"command_refused","detail":"d","id":"x"})", "ok"},
      {"Reply", R"(["document_page","x"])",
       "invalid length 1, expected struct variant Reply::DocumentPage with 2 elements at line 1 column 21"},
      {"Reply", R"({"type":"document_page","id":"x","page":{"document":{"surface":"manager"},"revision":"r","offset":0,"bytes":[]}})",
       "missing field `total` at line 1 column 112"},
      {"Reply", R"({"type":"host_clock","now_ms":0} x)", "trailing characters at line 1 column 34"},
      {"Reply", R"("host_clock")", "invalid type: string \"host_clock\", expected internally tagged enum Reply at line 1 column 12"},
      // Documents inside a page request: an index is accepted there.
      {"ClientControl", read_with(R"({"document":{"surface":14},"offset":0,"limit":1})"),
       "invalid value: integer `14`, expected variant index 0 <= i < 14 at line 1 column 83"},
      {"ClientControl", read_with(R"({"document":{"surface":10,"name":"a"},"offset":0,"limit":1})"), "ok"},
      {"ClientControl", read_with(R"({"document":{"surface":11,"agent":3},"offset":0,"limit":1})"), "ok"},
      {"ClientControl", R"({"type":"read","id":"r","request":{"document":{"surface":"manager"},"offset":0,"limit":10}})", "ok"},
      {"ClientControl", read_with(R"([{"surface":"manager"},null,0])"),
       "invalid length 3, expected struct Request with 4 elements at line 1 column 65"},
      {"ClientControl", read_with(R"([{"surface":"manager"},null,0,10])"), "ok"},
      {"ClientControl", read_with(R"({"document":{"surface":"manager"},"revision":5,"offset":0,"limit":1})"),
       "invalid type: integer `5`, expected a string at line 1 column 103"},
      {"ClientControl", read_with(R"({"document":{"surface":"manager"},"offset":-1,"limit":1})"),
       "invalid value: integer `-1`, expected usize at line 1 column 91"},
      {"ClientControl", read_with(R"({"document":{"surface":"manager"},"offset":0,"limit":12288.0})"),
       "invalid type: floating point `12288.0`, expected usize at line 1 column 96"},
      {"ClientControl", R"({"type":"read","id":"a","id":"b","request":{}})", "duplicate field `id` at line 1 column 46"},
      {"ClientControl", R"({"type":"receipt_query","id":"c","request":1})",
       "unknown field `request`, expected `id` at line 1 column 45"},
      {"ClientControl", R"({"type":"command","command":{"version":2,"id":"c","workspace":"w","action":{"operation":"archive_completed"}}})",
       "missing field `incarnation` at line 1 column 110"},
      {"ClientControl", R"({"type":"command","command":[2,"c","w","i"]})",
       "invalid length 4, expected struct Command with 5 elements at line 1 column 44"},
      {"ClientControl", R"({"type":"command","command":{"version":65536,"id":"c","workspace":"w","incarnation":"i","action":{}}})",
       "invalid value: integer `65536`, expected u16 at line 1 column 101"},
      // Document sync requests.
      {"ClientControl", sync_with(R"({"operation":"subscribe","document":{"surface":"manager"}})"), "ok"},
      {"ClientControl", sync_with(R"(["subscribe",{"surface":"manager"}])"),
       "invalid length 1, expected struct variant Request::Subscribe with 3 elements at line 1 column 73"},
      {"ClientControl", sync_with(R"(["subscribe",{"surface":"manager"},null,null])"), "ok"},
      {"ClientControl", sync_with(R"({"operation":1,"delivery":1,"cursor":{"epoch":"e","sequence":1}})"), "ok"},
      {"ClientControl", sync_with(R"({"operation":4})"),
       "invalid value: integer `4`, expected variant index 0 <= i < 4 at line 1 column 53"},
      {"ClientControl", sync_with(R"({"operation":"Ack"})"),
       "unknown variant `Ack`, expected one of `subscribe`, `ack`, `unsubscribe`, `history` at line 1 column 57"},
      {"ClientControl", sync_with(R"({"operation":"ack","delivery":1,"cursor":null})"),
       "invalid type: null, expected struct Cursor at line 1 column 84"},
      {"ClientControl", sync_with(R"({"operation":"ack","delivery":1,"cursor":{"epoch":"e","sequence":1},"lower":[1,2,3]})"),
       "invalid length 3, expected an array of length 4 at line 1 column 122"},
      {"ClientControl", sync_with(R"({"operation":"ack","delivery":1,"cursor":{"epoch":"e","sequence":1},"lower":[1,2,3,4,5]})"),
       "invalid length 5, expected 4 elements in sequence at line 1 column 126"},
      {"ClientControl", sync_with(R"({"operation":"history","before":null})"),
       "invalid type: null, expected an array of length 4 at line 1 column 75"},
      {"ClientControl", sync_with(R"({"operation":"history","before":[1,2,3,4],"lower":null})"),
       "unknown field `lower`, expected `before` at line 1 column 93"},
      {"ClientControl", sync_with(R"(["ack",1,{"epoch":"e","sequence":1}])"),
       "invalid length 2, expected struct variant Request::Ack with 3 elements at line 1 column 74"},
      {"ClientControl", sync_with(R"({"operation":"unsubscribe","x":1,"x":2})"), "ok"},
      // Documents read directly (in a batch): the tag only as a string.
      {"Document", R"({"name":"a","surface":"plan"})", "ok"},
      {"Document", R"(["plan"])", "invalid length 0, expected struct variant Document::Plan with 1 element at line 1 column 8"},
      {"Document", R"(["plan","a","b"])", "invalid length 2, expected 1 element in sequence at line 1 column 16"},
      {"Document", R"({"surface":"plan","name":"a","path":"b"})",
       "unknown field `path`, expected `name` at line 1 column 40"},
      {"Document", R"({"name":"a"})", "missing field `surface` at line 1 column 12"},
      {"Document", R"({"surface":"plan","surface":"plan","name":"a"})",
       "duplicate field `surface` at line 1 column 27"},
      {"Document", "[]", "missing field `surface` at line 1 column 2"},
      {"Document", R"({"surface":"notifications","agent":7})", "ok"},
      {"Document", R"(["notifications",1])",
       "invalid length 1, expected 0 elements in sequence at line 1 column 19"},
      {"Document", R"("plans")", "invalid type: string \"plans\", expected internally tagged enum Document at line 1 column 7"},
      {"Document", R"({"surface":"terminal","agent":3})", "ok"},
      {"Document", R"(["terminal",3])", "ok"},
      {"Document", R"({"surface":"terminal","agent":3,"scroll":null})",
       "invalid type: null, expected usize at line 1 column 46"},
      {"Document", R"({"surface":"terminal","scroll":3})", "missing field `agent` at line 1 column 33"},
      {"Document", R"({"surface":"conversation","agent":1,"agent":2})",
       "duplicate field `agent` at line 1 column 46"},
      {"Document", R"({"surface":"approvals","agent":"7"})",
       "invalid type: string \"7\", expected u64 at line 1 column 35"},
      {"Document", R"({"surface":"git_diff","path":""})", "ok"},
      {"Document", R"({"surface":"Terminal","agent":1})",
       "unknown variant `Terminal`, expected one of `notifications`, `git_changes`, `git_diff`, `manager`, "
       "`workspace`, `conversation`, `diagnostics`, `provider`, `approvals`, `plans`, `plan`, `terminal`, "
       "`connections`, `folders` at line 1 column 21"},
      {"Document", R"({"surface":11,"agent":3})",
       "invalid type: integer `11`, expected variant identifier at line 1 column 13"},
      // Stream messages, records and changes.
      {"StreamMessage", R"({"type":"cursor","binding":{"workspace":"w","host_incarnation":"h"},"cursor":{"epoch":"e","sequence":1}})",
       "invalid type: map, expected u64 at line 1 column 104"},
      {"StreamMessage", R"({"type":"resync_required","binding":{"workspace":"w","host_incarnation":"h"},"cursor":1})",
       "unknown field `cursor`, expected `binding` at line 1 column 88"},
      {"StreamMessage", R"({"type":"event","binding":null,"sequence":1,"change":{}})",
       "invalid type: null, expected struct StreamBinding at line 1 column 56"},
      {"StreamMessage", R"(["event",["w","h"],7,{"operation":"remove","key":"task:40"}])", "ok"},
      {"StreamMessage", event_with(R"({"operation":"delete","key":"x"})"),
       "unknown variant `delete`, expected `upsert` or `remove` at line 1 column 122"},
      {"StreamMessage", event_with(R"({"operation":"upsert","record":{"kind":2,"id":1,"room":1,"title":"t","revision":1,"state":{"done":{}},"attempt":0}})"),
       "ok"},
      {"StreamMessage", event_with(R"({"operation":"upsert","record":{"kind":4}})"),
       "invalid value: integer `4`, expected variant index 0 <= i < 4 at line 1 column 132"},
      {"StreamMessage", event_with(R"({"operation":"upsert","record":{"kind":"task","id":1,"room":1,"title":"t","revision":1,"state":{"done":1},"attempt":0}})"),
       "invalid type: integer `1`, expected unit at line 1 column 209"},
      {"StreamMessage", event_with(R"({"operation":"upsert","record":{"kind":"manager","id":1,"revision":1,"state":"Running"}})"),
       "unknown variant `Running`, expected one of `paused`, `running`, `needs_attention` at line 1 column 178"},
      {"StreamMessage", event_with(R"({"operation":"upsert","record":{"kind":"task","id":1,"room":1,"title":"t","revision":1,"state":"done","attempt":4294967296}})"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 214"},
      {"StreamMessage", event_with(R"({"operation":"remove","key":40})"),
       "invalid type: integer `40`, expected a string at line 1 column 121"},
      {"Record", R"({"kind":"agent"})", "missing field `id` at line 1 column 16"},
      {"Record", R"({"kind":2,"id":1})", "invalid type: integer `2`, expected variant identifier at line 1 column 9"},
      {"Record", R"(["room",3])", "invalid length 1, expected struct variant Record::Room with 2 elements at line 1 column 10"},
      {"Record", R"({"kind":"room","id":3,"name":"r","revision":1})",
       "unknown field `revision`, expected `id` or `name` at line 1 column 46"},
      // Batches, deltas, cursors, fragments.
      {"Batch", R"([1,{"workspace":"w","host_incarnation":"h"},{"surface":"manager"},true,null,null,{"epoch":"e","sequence":1},null])",
       "invalid length 8, expected struct Batch with 11 elements at line 1 column 113"},
      {"Batch", batch_of("[]"), "ok"},
      {"Batch", R"({"version":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 16"},
      {"Batch", batch_of(R"([{"change":"put","row":null}])"), "ok"},
      {"Batch", batch_of(R"([{"change":"row","id":"a"}])"), "missing field `patches` at line 1 column 206"},
      {"Batch", batch_of(R"([{"change":1,"id":"a"}])"),
       "invalid type: integer `1`, expected variant identifier at line 1 column 191"},
      {"Delta", R"({"change":"remove","id":"a","patches":[]})", "unknown field `patches`, expected `id` at line 1 column 41"},
      {"Delta", R"(["row","a"])", "invalid length 1, expected struct variant Delta::Row with 2 elements at line 1 column 11"},
      {"Delta", R"({"change":"row","id":1,"patches":[]})", "invalid type: integer `1`, expected a string at line 1 column 36"},
      {"Delta", R"({"change":"row","id":"a","patches":{}})", "invalid type: map, expected a sequence at line 1 column 38"},
      {"Cursor", R"({"sequence":1,"epoch":"e"})", "ok"},
      {"Cursor", R"(["e"])", "invalid length 1, expected struct Cursor with 2 elements at line 1 column 5"},
      {"CommandFragment", R"({"command_fragment":{"offset":0,"total":3,"digest":"d","bytes":[123,125,10]}})", "ok"},
      {"CommandFragment", R"({"command_fragment":5})", "invalid type: integer `5`, expected struct Fragment at line 1 column 21"},
      {"CommandFragment", R"({"command_fragment":{"offset":0,"total":3,"digest":"d","bytes":[256]}})",
       "invalid value: integer `256`, expected u8 at line 1 column 67"},
      {"CommandFragment", R"({"command_fragment":{"offset":-1,"total":3,"digest":"d","bytes":[]}})",
       "invalid value: integer `-1`, expected usize at line 1 column 32"},
      {"CommandFragment", R"([])", "invalid length 0, expected struct CommandFragment with 1 element at line 1 column 2"},
  };
  // The columns show when a value was examined. An outer tag is checked as it is met, so the
  // unknown "sync" reports column 14, the end of that string. The body of a tagged message is
  // checked after the whole object was taken in, so a now_ms of -1 is reported at column 33, the
  // closing brace, and not at the number. An untagged struct reports a bad number where it ends:
  // {"version":65536} gives column 16.
  for (const ReadCase& c : cases) EXPECT_EQ(outcome(c), c.expected) << c.type << " " << c.text;
}

// The reading table holds the other half of this rule: "sync_sample" is an unknown variant to the
// Reply reader, and the operations it lists for a request do not include a sample.
TEST(Wire, VariantsThatNeverTravelCannotBeWritten) {
  std::string out;
  json::Error error;
  EXPECT_FALSE(write_host_reply(reply::SyncSample{reply::Unchanged{}}, out, error));
  // The message is compared without a position, since there is no input text to point into. It
  // names the variant as Reply::SyncSample and not by a wire tag.
  EXPECT_EQ(error.message, "the enum variant Reply::SyncSample cannot be serialized");
  // The refused variant sits one level down, inside a Sync that can otherwise be written, so the
  // failure has to pass out through the outer writer.
  EXPECT_FALSE(write_client_control(control::Sync{"ds-1", request::Sample{}}, out, error));
  EXPECT_EQ(error.message, "the enum variant Request::Sample cannot be serialized");
  // Every other variant is written with its tag first.
  out.clear();
  // ASSERT stops the test when the write fails, so the text below is compared only after a
  // successful write.
  ASSERT_TRUE(write_host_reply(reply::HostClock{5}, out, error));
  EXPECT_EQ(out, R"({"type":"host_clock","now_ms":5})");
  // Emptied before the next write, so that the comparison holds whether the writer replaces the
  // string or appends to it.
  out.clear();
  ASSERT_TRUE(write_client_control(control::ReceiptQuery{"c1"}, out, error));
  EXPECT_EQ(out, R"({"type":"receipt_query","id":"c1"})");
}

// Keys are compared as text, so the field order and the spelling of numbers are part of a
// document's identity: two spellings of one document would count as two keys.
TEST(Wire, DocumentKeys) {
  EXPECT_EQ(encode_document_key(doc::Manager{}), R"({"surface":"manager"})");
  EXPECT_EQ(encode_document_key(doc::Conversation{12}), R"({"surface":"conversation","agent":12})");
  // A scroll of 0 is written out and not dropped as a default, although a reader also accepts a
  // terminal without it.
  EXPECT_EQ(encode_document_key(doc::Terminal{3, 0}), R"({"surface":"terminal","agent":3,"scroll":0})");
  // The scroll position belongs to the key, so two positions in the same terminal are two
  // documents.
  EXPECT_NE(encode_document_key(doc::Terminal{3, 0}), encode_document_key(doc::Terminal{3, 1}));
  // Quotes inside a path are escaped with a backslash, while the slashes stay as they are.
  EXPECT_EQ(encode_document_key(doc::Folders{"/tmp/\"a\""}), R"({"surface":"folders","path":"/tmp/\"a\""})");
}

}  // namespace
}  // namespace kestrane::sync
