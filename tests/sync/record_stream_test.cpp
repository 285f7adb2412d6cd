// The record stream: publishing, catch-up, snapshots and the viewer's replica.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "manager/runtime/state_file.h"
#include "sync/record_stream.h"
#include "sync/remote_ledger.h"
#include "sync/stream_fixture.h"

namespace kestrane::sync {
namespace {

using testing::kBinding;

// Binary mode keeps line endings as they are, because the result is compared byte for byte. A file
// that cannot be opened gives an empty string, which shows up as a failed comparison.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string records_text(const RecordSet& records) {
  std::string out;
  json::Error e;
  json::write_json_to(out, records, json::Style::compact, e);
  return out;
}

// std::move is only a cast, so record_key still reads the full record whichever argument is
// evaluated first. Of two records with the same key the first is kept.
RecordSet set_of(std::vector<Record> records) {
  RecordSet out;
  for (Record& r : records) out.emplace(record_key(r), std::move(r));
  return out;
}

TEST(RecordStream, RecordsOfAManagerState) {
  const std::filesystem::path fixtures = std::filesystem::path(KESTRANE_SOURCE_DIR) / "tests/fixtures";
  auto loaded = manager::read_manager_state_file(fixtures / "manager/manager-state.json", sync::validate_remote_command_ledger);
  ASSERT_TRUE(loaded) << loaded.error();
  const RecordSet records = records_from_manager_state(loaded->snapshot, 1);
  // The comparison is of text, so member order and number format count as much as the values do.
  EXPECT_EQ(records_text(records), read_file(fixtures / "sync/records/manager-state.records.json"));
  EXPECT_EQ(validate_records(records), StreamOutcome::Applied);
  // The same snapshot read with 2 gives an empty set and not an error.
  EXPECT_TRUE(records_from_manager_state(loaded->snapshot, 2).empty());
}

TEST(RecordStream, PublishIssuesOneEventPerChange) {
  RecordStreamSource source{kBinding};
  // Two records that the empty source did not have, so two upserts and sequence 2.
  ASSERT_EQ(publish_records(source, set_of({record::Room{3, "Backend"}, record::Agent{12, 3, "Ada", 1, 4, true, false}})),
            StreamOutcome::Applied);
  ASSERT_EQ(source.sequence, 2u);
  // An unchanged set issues nothing; a changed "busy" flag one upsert.
  ASSERT_EQ(publish_records(source, source.records), StreamOutcome::Applied);
  EXPECT_EQ(source.sequence, 2u);
  ASSERT_EQ(publish_records(source, set_of({record::Room{3, "Backend"}, record::Agent{12, 3, "Ada", 1, 4, true, true}})),
            StreamOutcome::Applied);
  EXPECT_EQ(source.sequence, 3u);
  // A room removed and a task added: the removal first, then the upsert, consecutive.
  ASSERT_EQ(publish_records(source, set_of({record::Agent{12, 3, "Ada", 1, 4, true, true},
                                            record::Task{40, 3, "Parse", 1, manager::ManagedTaskState::Running, 12, 1}})),
            StreamOutcome::Applied);
  // The log holds every event so far: two for the first set, none for the repeat, one for the flag
  // and two for the last set. Numbering starts at 1, so the entry at index 3 has sequence 4.
  ASSERT_EQ(source.log.size(), 5u);
  const auto& removed = std::get<change::Remove>(source.log[3].event.change);
  EXPECT_EQ(removed.key, "room:3");
  EXPECT_EQ(source.log[3].sequence, 4u);
  EXPECT_EQ(record_key(std::get<change::Upsert>(source.log[4].event.change).record), "task:40");
  EXPECT_EQ(source.log[4].sequence, 5u);
  // A set that breaks a bound leaves the source as it was.
  RecordSet wrong_key;
  // The key in the set must be the one record_key derives, here "room:3". A mismatch is refused,
  // while a name that is too long is reported as out of bounds.
  wrong_key.emplace("room:9", record::Room{3, "x"});
  EXPECT_EQ(publish_records(source, wrong_key), StreamOutcome::Refused);
  RecordSet too_big;
  too_big.emplace("room:1", record::Room{1, std::string(8200, 'n')});
  EXPECT_EQ(publish_records(source, too_big), StreamOutcome::OutOfBounds);
  EXPECT_EQ(source.sequence, 5u);
  // The source now holds an agent and a task. Going to three rooms takes two removals and three
  // upserts, five events, and at most one number is left below the end of the range.
  source.sequence = UINT64_MAX - 1;
  EXPECT_EQ(publish_records(source, set_of({record::Room{1, "a"}, record::Room{2, "b"}, record::Room{4, "c"}})),
            StreamOutcome::SequenceExhausted);
}

TEST(RecordStream, CatchUpWindow) {
  RecordStreamSource source{kBinding};
  // Each round renames the same room, so it issues exactly one event. After 300 rounds the log has
  // kept numbers 45 to 300.
  for (std::uint64_t i = 0; i < 300; ++i) ASSERT_EQ(publish_records(source, set_of({record::Room{1, std::to_string(i)}})), StreamOutcome::Applied);
  const std::uint64_t oldest = source.log.front().sequence;
  EXPECT_EQ(source.log.size(), 256u);
  EXPECT_TRUE(stream_catch_up(source, kBinding, source.sequence).empty());
  // A viewer at 44 needs 45 onward, which is the whole log. At 43 it would also need 44, which is
  // gone, so it gets a single resync message and no partial list.
  EXPECT_EQ(stream_catch_up(source, kBinding, oldest - 1).size(), 256u);
  auto resync = stream_catch_up(source, kBinding, oldest - 2);
  ASSERT_EQ(resync.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<stream::ResyncRequired>(resync[0]));
  EXPECT_TRUE(std::holds_alternative<stream::ResyncRequired>(stream_catch_up(source, kBinding, kNoStreamCursor)[0]));
  // The cursor is current, but it belongs to another binding, whose numbers mean nothing in this
  // stream.
  EXPECT_TRUE(std::holds_alternative<stream::ResyncRequired>(
      stream_catch_up(source, StreamBinding{"ws-1", "inc-8"}, source.sequence)[0]));
}

TEST(RecordStream, SnapshotsAndTheReplica) {
  RecordStreamSource source{kBinding};
  RecordSet many;
  // 300 names of 60 bytes come to at least 18,000 bytes, so the snapshot needs more than one page.
  for (std::uint64_t i = 0; i < 300; ++i) many.emplace(record_key(record::Room{i, ""}), record::Room{i, std::string(60, 'r')});
  ASSERT_EQ(publish_records(source, many), StreamOutcome::Applied);
  auto snapshot = stream_snapshot(source);
  ASSERT_TRUE(snapshot);
  RecordStreamReplica replica;
  replica.binding = kBinding;
  // The messages must be applied in the order given: the begin, the pages by index, then the end.
  // The binding has to be set on the replica first, since a message for another one is rejected.
  for (const StreamMessage& m : *snapshot) ASSERT_EQ(apply_stream_message(replica, m), StreamOutcome::Applied);
  EXPECT_EQ(replica.cursor, source.sequence);
  EXPECT_EQ(replica.records, source.records);
  // Later events apply in step; a repeat is applied again as nothing.
  many.at("room:1") = record::Room{1, "renamed"};
  ASSERT_EQ(publish_records(source, many), StreamOutcome::Applied);
  auto events = stream_catch_up(source, kBinding, *replica.cursor);
  for (const StreamMessage& m : events) ASSERT_EQ(apply_stream_message(replica, m), StreamOutcome::Applied);
  EXPECT_EQ(replica.records, source.records);
  // The event repeats the replica's current sequence with the same content. The same number with
  // other content is refused just below, so the replica must compare more than the number.
  EXPECT_EQ(apply_stream_message(replica, events.back()), StreamOutcome::Applied);
  stream::Event changed = std::get<stream::Event>(events.back());
  changed.change = change::Upsert{record::Room{77, "x"}};
  EXPECT_EQ(apply_stream_message(replica, changed), StreamOutcome::Refused);
  stream::Event ahead = changed;
  // The next event must be cursor + 1. With + 2 one has been missed, and applying it would hide
  // the gap.
  ahead.sequence = *replica.cursor + 2;
  EXPECT_EQ(apply_stream_message(replica, ahead), StreamOutcome::OutOfSync);
  EXPECT_EQ(apply_stream_message(replica, stream::Cursor{kBinding, *replica.cursor}), StreamOutcome::Applied);
  // A cursor message only confirms the position. A number other than the replica's own means that
  // the two sides have drifted apart.
  EXPECT_EQ(apply_stream_message(replica, stream::Cursor{kBinding, 3}), StreamOutcome::OutOfSync);
  EXPECT_EQ(apply_stream_message(replica, stream::Cursor{StreamBinding{"ws-1", "inc-8"}, *replica.cursor}),
            StreamOutcome::BindingMismatch);
  EXPECT_EQ(apply_stream_message(replica, stream::CatchupRequest{kBinding, 1}), StreamOutcome::Refused);
}

TEST(RecordStream, ReplicaRefusals) {
  RecordStreamReplica replica;
  replica.binding = kBinding;
  const std::string payload = R"({"room:1":{"kind":"room","id":1,"name":"a"}})";
  const std::string digest = snapshot_digest(payload);
  // The lambda takes bytes before pages, while SnapshotBegin stores pages before bytes.
  auto begin = [&](std::uint64_t bytes, std::uint32_t pages, std::string d) {
    return StreamMessage{stream::SnapshotBegin{kBinding, 1, pages, bytes, std::move(d)}};
  };
  EXPECT_EQ(apply_stream_message(replica, begin(0, 0, digest)), StreamOutcome::OutOfBounds);
  EXPECT_EQ(apply_stream_message(replica, begin(payload.size(), 1, digest.substr(1))), StreamOutcome::OutOfBounds);
  // The page count has to agree with the byte count. These 44 bytes fit in one page, so announcing
  // two is out of bounds.
  EXPECT_EQ(apply_stream_message(replica, begin(payload.size(), 2, digest)), StreamOutcome::OutOfBounds);
  EXPECT_EQ(apply_stream_message(replica, stream::SnapshotEnd{kBinding, 1}), StreamOutcome::SnapshotRejected);
  // An Event before the first snapshot is out of sync.
  EXPECT_EQ(apply_stream_message(replica, stream::Event{kBinding, 1, change::Remove{"room:1"}}), StreamOutcome::OutOfSync);
  // The digest written in upper case fails at the end.
  std::string upper = digest;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF. The begin message accepts the upper-case digest, so the mismatch appears only
  // when the end is checked.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(apply_stream_message(replica, begin(payload.size(), 1, upper)), StreamOutcome::Applied);
  stream::SnapshotPage page{kBinding, 1, 0, std::vector<std::uint8_t>(payload.begin(), payload.end())};
  ASSERT_EQ(apply_stream_message(replica, page), StreamOutcome::Applied);
  EXPECT_EQ(apply_stream_message(replica, stream::SnapshotEnd{kBinding, 1}), StreamOutcome::SnapshotRejected);
  // A rejected snapshot leaves no cursor and drops the assembly, so a new begin is needed before
  // more pages.
  EXPECT_FALSE(replica.cursor);
  EXPECT_FALSE(replica.assembly);
  // Pages out of order or too large are refused and leave the assembly.
  ASSERT_EQ(apply_stream_message(replica, begin(payload.size(), 1, digest)), StreamOutcome::Applied);
  stream::SnapshotPage wrong = page;
  wrong.index = 1;
  EXPECT_EQ(apply_stream_message(replica, wrong), StreamOutcome::Refused);
  wrong = page;
  wrong.bytes.resize(12289);
  EXPECT_EQ(apply_stream_message(replica, wrong), StreamOutcome::Refused);
  // The correct page is still accepted after two refusals, so neither of them moved the assembly
  // on or threw it away.
  ASSERT_EQ(apply_stream_message(replica, page), StreamOutcome::Applied);
  ASSERT_EQ(apply_stream_message(replica, stream::SnapshotEnd{kBinding, 1}), StreamOutcome::Applied);
  // The cursor becomes the sequence named in the snapshot, so the next event must be number 2.
  EXPECT_EQ(replica.cursor, 1u);
  // Upserts never go back; a higher generation with a lower revision is accepted.
  ASSERT_EQ(apply_stream_message(replica, stream::Event{kBinding, 2, change::Upsert{record::Agent{5, 1, "a", 2, 9, true, false}}}),
            StreamOutcome::Applied);
  // Generation 2 stays but the revision falls from 9 to 8, so the upsert is stale. The refusal
  // leaves the cursor at 2, which is why the next event uses number 3 again.
  EXPECT_EQ(apply_stream_message(replica, stream::Event{kBinding, 3, change::Upsert{record::Agent{5, 1, "a", 2, 8, true, false}}}),
            StreamOutcome::Refused);
  EXPECT_EQ(apply_stream_message(replica, stream::Event{kBinding, 3, change::Upsert{record::Agent{5, 1, "a", 3, 1, true, false}}}),
            StreamOutcome::Applied);
  // The number is the right next one, but the replica holds no such task. A removal must name a
  // record that is present.
  EXPECT_EQ(apply_stream_message(replica, stream::Event{kBinding, 4, change::Remove{"task:9"}}), StreamOutcome::Refused);
  EXPECT_EQ(apply_stream_message(replica, stream::ResyncRequired{kBinding}), StreamOutcome::ResyncRequired);
}

TEST(RecordStream, Bounds) {
  RecordSet exact;
  // 8,192 records is the largest set allowed; the one added afterwards puts it over.
  for (std::uint64_t i = 0; i < 8192; ++i) exact.emplace(record_key(record::Room{i, ""}), record::Room{i, ""});
  EXPECT_EQ(validate_records(exact), StreamOutcome::Applied);
  exact.emplace(record_key(record::Room{9000, ""}), record::Room{9000, ""});
  EXPECT_EQ(validate_records(exact), StreamOutcome::OutOfBounds);
  // A payload of exactly 12,288 bytes is one page; one more byte two.
  RecordStreamSource source{kBinding};
  const std::string empty_room = R"({"room:1":{"kind":"room","id":1,"name":""}})";
  // The record goes straight into the source because publishing would refuse a name this long. The
  // empty room is 43 bytes as written, so a name of 12,245 letters fills the page exactly.
  source.records.emplace("room:1", record::Room{1, std::string(12288 - empty_room.size(), 'n')});
  auto one = stream_snapshot(source);
  ASSERT_TRUE(one);
  EXPECT_EQ(std::get<stream::SnapshotBegin>(one->front()).pages, 1u);
  std::get<record::Room>(source.records.at("room:1")).name += "n";
  auto two = stream_snapshot(source);
  EXPECT_EQ(std::get<stream::SnapshotBegin>(two->front()).pages, 2u);
  // Index 0 is the begin message and index 1 the full first page, so index 2 is the second page,
  // which holds the one byte left over.
  EXPECT_EQ(std::get<stream::SnapshotPage>((*two)[2]).bytes.size(), 1u);
}

}  // namespace
}  // namespace kestrane::sync
