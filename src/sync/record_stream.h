// The record stream: a small, typed, always consistent summary of a hosted workspace's
// rooms, agents, tasks and managers, kept in step on every viewer.
//
// The host keeps one `RecordStreamSource` per hosted workspace and publishes the
// workspace's current record set into it (`publish_records`, from the manager state with
// `records_from_manager_state`); each changed record becomes one numbered `Event` in a
// bounded log. The host's document server serves each session from it with
// `stream_catch_up` (the events after the session's cursor) and, when the log no longer
// reaches back, `stream_snapshot` (the whole set in pages). The viewer applies every
// message to its `RecordStreamReplica`; any outcome but Applied ends its sync.
//
// The source is shared between the UI thread (publishing) and the serve tasks (catch-up,
// snapshots) behind the caller's mutex; the replica belongs to one viewer task.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot.h"
#include "sync/batch.h"

namespace kestrane::sync {

namespace record {
struct Room {
  std::uint64_t id = 0;
  std::string name;
  friend bool operator==(const Room&, const Room&) = default;
};
// "revision" is the agent's status revision; "active" and "busy" follow its phase once it
// has one.
struct Agent {
  std::uint64_t id = 0;
  std::uint64_t room = 0;
  std::string name;
  std::uint64_t generation = 0;
  std::uint64_t revision = 0;
  bool active = false;
  bool busy = false;
  friend bool operator==(const Agent&, const Agent&) = default;
};
struct Task {
  std::uint64_t id = 0;
  std::uint64_t room = 0;
  std::string title;
  std::uint64_t revision = 0;
  manager::ManagedTaskState state = manager::ManagedTaskState::Todo;
  std::optional<std::uint64_t> assignee;
  std::uint32_t attempt = 0;
  friend bool operator==(const Task&, const Task&) = default;
};
// "id" is the manager's agent; "room" none for a manager of the whole workspace.
struct Manager {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> room;
  std::uint64_t revision = 0;
  manager::ManagerRunState state = manager::ManagerRunState::Paused;
  friend bool operator==(const Manager&, const Manager&) = default;
};
}  // namespace record

using Record = std::variant<record::Room, record::Agent, record::Task, record::Manager>;
// Records by key ("room:3", "agent:12", "task:40", "manager:12"), ascending.
using RecordSet = std::map<std::string, Record>;

namespace change {
struct Upsert {
  Record record;
  friend bool operator==(const Upsert&, const Upsert&) = default;
};
struct Remove {
  std::string key;
  friend bool operator==(const Remove&, const Remove&) = default;
};
}  // namespace change
using Change = std::variant<change::Upsert, change::Remove>;

namespace stream {
struct SnapshotBegin {
  StreamBinding binding;
  std::uint64_t cursor = 0;
  std::uint32_t pages = 0;
  std::uint64_t bytes = 0;
  std::string digest;
  friend bool operator==(const SnapshotBegin&, const SnapshotBegin&) = default;
};
struct SnapshotPage {
  StreamBinding binding;
  std::uint64_t cursor = 0;
  std::uint32_t index = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const SnapshotPage&, const SnapshotPage&) = default;
};
struct SnapshotEnd {
  StreamBinding binding;
  std::uint64_t cursor = 0;
  friend bool operator==(const SnapshotEnd&, const SnapshotEnd&) = default;
};
struct Event {
  StreamBinding binding;
  std::uint64_t sequence = 0;
  Change change;
  friend bool operator==(const Event&, const Event&) = default;
};
// From the viewer: the events after `cursor` (kNoStreamCursor for none yet).
struct CatchupRequest {
  StreamBinding binding;
  std::uint64_t cursor = 0;
  friend bool operator==(const CatchupRequest&, const CatchupRequest&) = default;
};
// The cursor the stream has reached.
struct Cursor {
  StreamBinding binding;
  std::uint64_t cursor = 0;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};
struct ResyncRequired {
  StreamBinding binding;
  friend bool operator==(const ResyncRequired&, const ResyncRequired&) = default;
};
}  // namespace stream

using StreamMessage = std::variant<stream::SnapshotBegin, stream::SnapshotPage, stream::SnapshotEnd, stream::Event,
                                   stream::CatchupRequest, stream::Cursor, stream::ResyncRequired>;

enum class StreamOutcome : std::uint8_t {
  OutOfBounds,
  Refused,
  BindingMismatch,
  OutOfSync,
  SnapshotRejected,
  ResyncRequired,
  SequenceExhausted,
  Applied
};
std::string_view stream_outcome_name(StreamOutcome outcome);

inline constexpr std::uint64_t kNoStreamCursor = UINT64_MAX;
inline constexpr std::size_t kMaxRecords = 8192;
inline constexpr std::size_t kMaxRecordBytes = 8192;
inline constexpr std::uint64_t kMaxRecordSetBytes = 4194304;
inline constexpr std::uint64_t kSnapshotPageBytes = 12288;
inline constexpr std::size_t kMaxStreamLogEvents = 256;
inline constexpr std::uint64_t kMaxStreamLogBytes = 524288;
inline constexpr std::size_t kRecentEventDigests = 256;

struct StreamLogEntry {
  stream::Event event;
  std::uint64_t sequence = 0;
  std::uint64_t length = 0;  // bytes of the event's compact text
};

struct RecordStreamSource {
  StreamBinding binding;
  std::uint64_t sequence = 0;  // the last event issued
  RecordSet records;
  std::deque<StreamLogEntry> log;
  std::uint64_t log_bytes = 0;
};

struct SnapshotAssembly {
  std::string digest;
  std::string buffer;
  std::uint64_t cursor = 0;
  std::uint64_t bytes = 0;
  std::uint32_t pages = 0;
  std::uint32_t received = 0;
};

struct RecordStreamReplica {
  std::optional<std::uint64_t> cursor;  // none until the first snapshot applied
  StreamBinding binding;                // the binding expected of the host
  std::optional<SnapshotAssembly> assembly;
  RecordSet records;
  std::map<std::uint64_t, std::array<unsigned char, 32>> recent_digests;
  // The size estimate of `records` (2 + key, JSON and 4 bytes a record), kept so an event
  // is checked against the bound without measuring every record again.
  std::uint64_t records_estimate = 2;
};

// "room:3" and so on.
std::string record_key(const Record& record);
StreamOutcome validate_records(const RecordSet& records);

// The record set of one workspace in the manager state: its rooms, agents, tasks and the
// managers scoped inside it.
RecordSet records_from_manager_state(const manager::ManagerSnapshot& state, std::uint64_t workspace);

// Replaces the source's set, one event per change (removals first, then upserts, each in
// key order). Any outcome but Applied leaves the source as it was.
StreamOutcome publish_records(RecordStreamSource& source, RecordSet records);
// The logged events after `cursor`, or one ResyncRequired (another binding, or a cursor
// outside what the log still covers).
std::vector<StreamMessage> stream_catch_up(const RecordStreamSource& source, const StreamBinding& binding,
                                           std::uint64_t cursor);
// SnapshotBegin, the pages, SnapshotEnd; or the failure text.
Result<std::vector<StreamMessage>> stream_snapshot(const RecordStreamSource& source);
StreamOutcome apply_stream_message(RecordStreamReplica& replica, const StreamMessage& message);
// 64 lower-case hex digits of the SHA-256 of the bytes.
std::string snapshot_digest(std::string_view bytes);

// Writers (compact) and readers of whole texts.
bool write_stream_message(const StreamMessage& message, std::string& out);
json::Result<StreamMessage> read_stream_message_json(std::string_view text);
json::Result<Record> read_record_json(std::string_view text);

}  // namespace kestrane::sync

// --- wire layout ---------------------------------------------------------------------

namespace kestrane::json {

template <>
struct Tagged<sync::Record> {
  static constexpr std::string_view name = "Record";
  static constexpr std::string_view tag = "kind";
  static constexpr bool body_keeps_repeats = true;
  static constexpr std::array<std::string_view, 4> names{"room", "agent", "task", "manager"};
};
template <>
struct Record<sync::record::Room> {
  using T = sync::record::Room;
  static constexpr std::string_view name = "Record::Room";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::id>("id"), field<&T::name>("name")};
};
template <>
struct Record<sync::record::Agent> {
  using T = sync::record::Agent;
  static constexpr std::string_view name = "Record::Agent";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::id>("id"),         field<&T::room>("room"),         field<&T::name>("name"),
                 field<&T::generation>("generation"), field<&T::revision>("revision"), field<&T::active>("active"),
                 field<&T::busy>("busy")};
};
template <>
struct Record<sync::record::Task> {
  using T = sync::record::Task;
  static constexpr std::string_view name = "Record::Task";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::id>("id"),       field<&T::room>("room"),   field<&T::title>("title"),
                 field<&T::revision>("revision"), field<&T::state>("state"), field<&T::assignee>("assignee", optional),
                 field<&T::attempt>("attempt")};
};
template <>
struct Record<sync::record::Manager> {
  using T = sync::record::Manager;
  static constexpr std::string_view name = "Record::Manager";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::id>("id"), field<&T::room>("room", optional),
                                            field<&T::revision>("revision"), field<&T::state>("state")};
};

template <>
struct Tagged<sync::Change> {
  static constexpr std::string_view name = "Change";
  static constexpr std::string_view tag = "operation";
  static constexpr bool body_keeps_repeats = true;
  static constexpr std::array<std::string_view, 2> names{"upsert", "remove"};
};
template <>
struct Record<sync::change::Upsert> {
  static constexpr std::string_view name = "Change::Upsert";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&sync::change::Upsert::record>("record")};
};
template <>
struct Record<sync::change::Remove> {
  static constexpr std::string_view name = "Change::Remove";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&sync::change::Remove::key>("key")};
};

template <>
struct Tagged<sync::StreamMessage> {
  static constexpr std::string_view name = "StreamMessage";
  static constexpr std::string_view tag = "type";
  static constexpr bool body_keeps_repeats = true;
  static constexpr std::array<std::string_view, 7> names{"snapshot_begin",  "snapshot_page", "snapshot_end", "event",
                                                         "catchup_request", "cursor",        "resync_required"};
};
template <>
struct Record<sync::stream::SnapshotBegin> {
  using T = sync::stream::SnapshotBegin;
  static constexpr std::string_view name = "StreamMessage::SnapshotBegin";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::binding>("binding"), field<&T::cursor>("cursor"), field<&T::pages>("pages"),
                 field<&T::bytes>("bytes", usize), field<&T::digest>("digest")};
};
template <>
struct Record<sync::stream::SnapshotPage> {
  using T = sync::stream::SnapshotPage;
  static constexpr std::string_view name = "StreamMessage::SnapshotPage";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::binding>("binding"), field<&T::cursor>("cursor"),
                                            field<&T::index>("index"), field<&T::bytes>("bytes")};
};
template <>
struct Record<sync::stream::SnapshotEnd> {
  using T = sync::stream::SnapshotEnd;
  static constexpr std::string_view name = "StreamMessage::SnapshotEnd";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::binding>("binding"), field<&T::cursor>("cursor")};
};
template <>
struct Record<sync::stream::Event> {
  using T = sync::stream::Event;
  static constexpr std::string_view name = "StreamMessage::Event";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::binding>("binding"), field<&T::sequence>("sequence"), field<&T::change>("change")};
};
template <>
struct Record<sync::stream::CatchupRequest> {
  using T = sync::stream::CatchupRequest;
  static constexpr std::string_view name = "StreamMessage::CatchupRequest";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::binding>("binding"), field<&T::cursor>("cursor")};
};
template <>
struct Record<sync::stream::Cursor> {
  using T = sync::stream::Cursor;
  static constexpr std::string_view name = "StreamMessage::Cursor";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::binding>("binding"), field<&T::cursor>("cursor")};
};
template <>
struct Record<sync::stream::ResyncRequired> {
  using T = sync::stream::ResyncRequired;
  static constexpr std::string_view name = "StreamMessage::ResyncRequired";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::binding>("binding")};
};

}  // namespace kestrane::json
