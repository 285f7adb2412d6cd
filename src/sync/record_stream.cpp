/*
 * Keeps a replica of one workspace's records in step with a source, by numbered change events or
 * by a paged snapshot. On the source side, a new record set is compared with the held one, and the
 * differences become events in a bounded log; a viewer that names its cursor gets the later
 * events, or is told to resync when the log no longer reaches back that far. On the replica side,
 * messages go through one function that checks binding, order and bounds before it changes
 * anything held, so a failed message leaves the records and cursor as they were. Both sides
 * measure sets with the same estimate and hash snapshots with the same digest function.
 */
#include "sync/record_stream.h"

#include <algorithm>

#include "json/digest.h"
#include "platform/saturating.h"

namespace kestrane::sync {

namespace {

std::string encode_record(const Record& record) {
  std::string out;
  out.reserve(128);
  json::Error ignored;
  json::write_json_to(out, record, json::Style::compact, ignored);
  return out;
}

using platform::saturating_add;

// The lambda's return type is spelled out so that the visit yields a reference into the message; a
// deduced type would copy the binding and leave the result dangling. Each message alternative
// therefore needs a member named binding.
const StreamBinding& binding_of(const StreamMessage& message) {
  return std::visit([](const auto& m) -> const StreamBinding& { return m.binding; }, message);
}

// The entry of one record in the size estimate, or an outcome when it breaks a bound.
std::optional<StreamOutcome> record_entry(const std::string& key, const Record& record, std::uint64_t& entry) {
  // The key is derived from the record again, so a set cannot hold a record under another record's
  // key. On failure entry is left untouched, which callers that start it at 0 depend on.
  if (record_key(record) != key) return StreamOutcome::Refused;
  const std::string text = encode_record(record);
  if (text.size() > kMaxRecordBytes) return StreamOutcome::OutOfBounds;
  // A 6-byte key such as "task:7" with a 90-byte text counts as 100.
  entry = key.size() + text.size() + 4;
  return std::nullopt;
}

// The estimate of a valid set, or its failing outcome.
StreamOutcome measure(const RecordSet& records, std::uint64_t& estimate) {
  // The count is checked first, so a set with too many records is turned away before any of them
  // is encoded.
  if (records.size() > kMaxRecords) return StreamOutcome::OutOfBounds;
  std::uint64_t total = 0;
  for (const auto& [key, record] : records) {
    std::uint64_t entry = 0;
    if (auto outcome = record_entry(key, record, entry)) return *outcome;
    total = saturating_add(total, entry);
  }
  // An empty set measures 2. The sums saturate, so a huge total stays above the limit instead of
  // wrapping to a small number.
  estimate = saturating_add(2, total);
  if (estimate > kMaxRecordSetBytes) return StreamOutcome::OutOfBounds;
  return StreamOutcome::Applied;
}

// Rounds up without adding to bytes first, which could overflow: one byte more than a full page
// gives 2 pages, and 0 bytes give 0.
std::uint64_t pages_for(std::uint64_t bytes) { return bytes / kSnapshotPageBytes + (bytes % kSnapshotPageBytes ? 1 : 0); }

// Whether an upsert may replace the held record: never backwards in revision (agents:
// in generation, then revision).
bool upsert_allowed(const Record& held, const Record& next) {
  // The std::get calls below need both records to be of the same kind, which this line ensures.
  if (held.index() != next.index()) return true;
  if (const auto* a = std::get_if<record::Agent>(&held)) {
    const auto& b = std::get<record::Agent>(next);
    // The revision counts only within one generation: with generation 3, revision 9 held,
    // generation 4, revision 1 is accepted and generation 3, revision 8 is not. Equal values pass.
    return !(b.generation < a->generation || (b.generation == a->generation && b.revision < a->revision));
  }
  if (const auto* a = std::get_if<record::Task>(&held)) return std::get<record::Task>(next).revision >= a->revision;
  if (const auto* a = std::get_if<record::Manager>(&held)) {
    return std::get<record::Manager>(next).revision >= a->revision;
  }
  // A room has no revision to compare, so the newest upsert wins.
  return true;
}

}  // namespace

std::string_view stream_outcome_name(StreamOutcome outcome) {
  // Indexed by the enum's value, so the order here must follow the order of StreamOutcome.
  static constexpr std::string_view names[] = {"OutOfBounds",      "Refused",        "BindingMismatch",
                                               "OutOfSync",        "SnapshotRejected", "ResyncRequired",
                                               "SequenceExhausted", "Applied"};
  return names[static_cast<std::size_t>(outcome)];
}

std::string record_key(const Record& record) {
  // Indexed by the variant's alternative, so the order must follow Record's. The prefix keeps an
  // agent and its manager record apart when they share an id: "agent:5" and "manager:5".
  static constexpr std::string_view prefixes[] = {"room:", "agent:", "task:", "manager:"};
  const std::uint64_t id = std::visit([](const auto& r) { return r.id; }, record);
  std::string key(prefixes[record.index()]);
  key += std::to_string(id);
  return key;
}

StreamOutcome validate_records(const RecordSet& records) {
  std::uint64_t estimate = 0;
  return measure(records, estimate);
}

RecordSet records_from_manager_state(const manager::ManagerSnapshot& state, std::uint64_t workspace) {
  RecordSet out;
  auto put = [&](Record r) {
    std::string key = record_key(r);
    // If two entries give the same key, the later one wins.
    out.insert_or_assign(std::move(key), std::move(r));
  };
  for (const auto& g : state.groups) {
    if (g.workspace_id == workspace) put(record::Room{g.id, g.display_name});
  }
  for (const auto& a : state.agents) {
    if (a.workspace_id != workspace) continue;
    record::Agent r{a.id, a.group_id, a.display_name, a.generation, a.status.status_revision, a.active, a.busy};
    if (a.status.status_revision != 0) {
      // Once observed, the flags follow the phase: every phase before stopped is active.
      r.active = static_cast<int>(a.status.phase) < static_cast<int>(manager::AgentPhase::Stopped);
      r.busy = a.status.phase == manager::AgentPhase::Busy;
    }
    put(r);
  }
  for (const auto& t : state.tasks) {
    if (t.workspace_id != workspace) continue;
    put(record::Task{t.id, t.group_id, t.title, t.revision, t.state, t.assignee_id, t.attempt});
  }
  for (const auto& m : state.managers) {
    if (manager::scope_workspace(m.scope) != workspace) continue;
    std::optional<std::uint64_t> room;
    // Stays empty for a manager whose scope is not a group.
    if (const auto* g = std::get_if<manager::GroupScope>(&m.scope)) room = g->group_id;
    put(record::Manager{m.agent_id, room, m.role_revision, m.state});
  }
  return out;
}

StreamOutcome publish_records(RecordStreamSource& source, RecordSet records) {
  if (StreamOutcome v = validate_records(records); v != StreamOutcome::Applied) return v;
  std::vector<Change> changes;
  // Removals go before upserts. A replica that already holds kMaxRecords would refuse a new record
  // if the one it replaces were still there.
  for (const auto& [key, r] : source.records) {
    if (!records.contains(key)) changes.push_back(change::Remove{key});
  }
  for (const auto& [key, r] : records) {
    auto it = source.records.find(key);
    if (it == source.records.end() || !(it->second == r)) changes.push_back(change::Upsert{r});
  }
  // Compared by subtraction because sequence + changes.size() could wrap. An unchanged set makes
  // no changes and passes even at the last sequence number.
  if (changes.size() > UINT64_MAX - source.sequence) return StreamOutcome::SequenceExhausted;
  // Every event is built and measured before the source changes.
  std::vector<StreamLogEntry> entries;
  entries.reserve(changes.size());
  std::uint64_t sequence = source.sequence;
  for (Change& c : changes) {
    StreamLogEntry e;
    e.sequence = ++sequence;
    e.event = stream::Event{source.binding, e.sequence, std::move(c)};
    std::string text;
    if (!write_stream_message(e.event, text)) return StreamOutcome::Refused;
    e.length = text.size();
    entries.push_back(std::move(e));
  }
  for (StreamLogEntry& e : entries) {
    source.log_bytes = saturating_add(source.log_bytes, e.length);
    source.log.push_back(std::move(e));
    // The oldest events go first, and one event larger than the byte limit empties the log, itself
    // included. Viewers behind what remains are sent to a resync by stream_catch_up.
    while (source.log.size() > kMaxStreamLogEvents || source.log_bytes > kMaxStreamLogBytes) {
      source.log_bytes -= std::min(source.log_bytes, source.log.front().length);
      source.log.pop_front();
    }
  }
  source.sequence = sequence;
  source.records = std::move(records);
  return StreamOutcome::Applied;
}

std::vector<StreamMessage> stream_catch_up(const RecordStreamSource& source, const StreamBinding& binding,
                                           std::uint64_t cursor) {
  std::vector<StreamMessage> out;
  // The lowest cursor the log can still serve, one before its first event. With events 41 to 50
  // logged, cursors 40 to 50 are served; with an empty log only the current sequence is.
  const std::uint64_t low = source.log.empty() ? source.sequence
                                               : (source.log.front().sequence > 0 ? source.log.front().sequence - 1 : 0);
  if (!(binding == source.binding) || cursor < low || cursor > source.sequence) {
    out.push_back(stream::ResyncRequired{source.binding});
    return out;
  }
  // A cursor equal to the sequence gives an empty list, meaning nothing is missing, unlike the
  // single ResyncRequired above.
  for (const StreamLogEntry& e : source.log) {
    if (e.sequence > cursor) out.push_back(e.event);
  }
  return out;
}

Result<std::vector<StreamMessage>> stream_snapshot(const RecordStreamSource& source) {
  std::string payload;
  json::Error error;
  if (!json::write_json_to(payload, source.records, json::Style::compact, error)) {
    return std::unexpected(std::string("Record snapshot cannot be encoded"));
  }
  if (payload.size() > kMaxRecordSetBytes) return std::unexpected(std::string("Record snapshot is too large"));
  std::vector<StreamMessage> out;
  const std::uint64_t pages = pages_for(payload.size());
  // Begin, pages and end carry the same sequence as their cursor, which the replica uses to tell
  // that they belong together. Events published later continue from it.
  out.push_back(stream::SnapshotBegin{source.binding, source.sequence, static_cast<std::uint32_t>(pages),
                                      payload.size(), snapshot_digest(payload)});
  for (std::uint64_t i = 0; i < pages; ++i) {
    stream::SnapshotPage page{source.binding, source.sequence, static_cast<std::uint32_t>(i), {}};
    const std::size_t from = static_cast<std::size_t>(i * kSnapshotPageBytes);
    // The last page holds only the remainder.
    const std::size_t n = std::min<std::size_t>(payload.size() - from, kSnapshotPageBytes);
    page.bytes.assign(payload.begin() + static_cast<std::ptrdiff_t>(from),
                      payload.begin() + static_cast<std::ptrdiff_t>(from + n));
    out.push_back(std::move(page));
  }
  out.push_back(stream::SnapshotEnd{source.binding, source.sequence});
  return out;
}

StreamOutcome apply_stream_message(RecordStreamReplica& replica, const StreamMessage& message) {
  if (!(binding_of(message) == replica.binding)) return StreamOutcome::BindingMismatch;
  if (const auto* m = std::get_if<stream::SnapshotBegin>(&message)) {
    // These checks come before the buffer is reserved, so an announced size cannot claim more than
    // kMaxRecordSetBytes. Zero pages are refused, and so is a page count that does not follow from
    // the size.
    if (m->bytes > kMaxRecordSetBytes || m->pages == 0 || m->pages != pages_for(m->bytes) || m->digest.size() != 64) {
      return StreamOutcome::OutOfBounds;
    }
    // A snapshot may repeat the held cursor but not go behind it, which would undo events already
    // applied.
    if (replica.cursor && m->cursor < *replica.cursor) return StreamOutcome::Refused;
    SnapshotAssembly a;
    a.digest = m->digest;
    a.cursor = m->cursor;
    a.bytes = m->bytes;
    a.pages = m->pages;
    a.buffer.reserve(static_cast<std::size_t>(m->bytes));
    // Replaces an unfinished assembly, so a source can start over without ending the first one.
    replica.assembly = std::move(a);
    return StreamOutcome::Applied;
  }
  if (const auto* m = std::get_if<stream::SnapshotPage>(&message)) {
    if (!replica.assembly) return StreamOutcome::SnapshotRejected;
    SnapshotAssembly& a = *replica.assembly;
    // Pages must come in index order with none repeated. A refused page leaves the assembly as it
    // was, so the expected page can still follow. A short page passes here, and the size check at
    // the end catches the shortfall.
    if (m->cursor != a.cursor || m->index != a.received || a.received >= a.pages ||
        m->bytes.size() > kSnapshotPageBytes || a.buffer.size() + m->bytes.size() > a.bytes) {
      return StreamOutcome::Refused;
    }
    a.buffer.append(reinterpret_cast<const char*>(m->bytes.data()), m->bytes.size());
    ++a.received;
    return StreamOutcome::Applied;
  }
  if (const auto* m = std::get_if<stream::SnapshotEnd>(&message)) {
    if (!replica.assembly) return StreamOutcome::SnapshotRejected;
    SnapshotAssembly a = std::move(*replica.assembly);
    // Taken out before the checks, so a failed end needs a new SnapshotBegin and no longer blocks
    // events.
    replica.assembly.reset();
    if (m->cursor != a.cursor || a.received != a.pages || a.buffer.size() != a.bytes) {
      return StreamOutcome::SnapshotRejected;
    }
    if (snapshot_digest(a.buffer) != a.digest) return StreamOutcome::SnapshotRejected;
    json::Result<RecordSet> records = json::read_json<RecordSet>(a.buffer);
    if (!records) return StreamOutcome::Refused;
    std::uint64_t estimate = 0;
    // The digest only shows that the bytes arrived intact; keys and bounds are checked here,
    // before the held set is replaced.
    if (StreamOutcome v = measure(*records, estimate); v != StreamOutcome::Applied) return v;
    replica.records = std::move(*records);
    replica.records_estimate = estimate;
    replica.cursor = m->cursor;
    // Digests from before the snapshot no longer count: a repeat of such an event now gets
    // OutOfSync.
    replica.recent_digests.clear();
    return StreamOutcome::Applied;
  }
  if (const auto* m = std::get_if<stream::Event>(&message)) {
    if (replica.assembly) return StreamOutcome::SnapshotRejected;
    std::string text;
    if (!write_stream_message(message, text)) return StreamOutcome::Refused;
    // The digest is taken over the message as written again here, so it does not depend on how the
    // received text was laid out.
    const std::array<unsigned char, 32> digest = json::sha256_bytes(text);
    // Repeats are looked up before the order check, since their sequence is not the next one and
    // would give OutOfSync. The same content is acknowledged without being applied twice; other
    // content under a used number is refused.
    if (auto it = replica.recent_digests.find(m->sequence); it != replica.recent_digests.end()) {
      return it->second == digest ? StreamOutcome::Applied : StreamOutcome::Refused;
    }
    // Without a cursor no event fits, so a new replica needs a snapshot first. The UINT64_MAX test
    // keeps the + 1 from wrapping to 0.
    if (!replica.cursor || *replica.cursor == UINT64_MAX || m->sequence != *replica.cursor + 1) {
      return StreamOutcome::OutOfSync;
    }
    // The change is checked against the bounds before the set changes; the set held is
    // always valid, so only the changed record and the new size are measured.
    std::uint64_t estimate = replica.records_estimate;
    if (const auto* remove = std::get_if<change::Remove>(&m->change)) {
      auto it = replica.records.find(remove->key);
      if (it == replica.records.end()) return StreamOutcome::Refused;
      std::uint64_t old_entry = 0;
      record_entry(it->first, it->second, old_entry);
      // A removal only lowers the estimate, so no limit is checked on this path.
      estimate -= std::min(estimate, old_entry);
      replica.records.erase(it);
    } else {
      const Record& next = std::get<change::Upsert>(m->change).record;
      std::string key = record_key(next);
      auto it = replica.records.find(key);
      if (it != replica.records.end() && !upsert_allowed(it->second, next)) return StreamOutcome::Refused;
      std::uint64_t new_entry = 0;
      if (auto outcome = record_entry(key, next, new_entry)) return *outcome;
      // Only a new key adds to the count; a full set still accepts replacements.
      if (it == replica.records.end() && replica.records.size() >= kMaxRecords) return StreamOutcome::OutOfBounds;
      std::uint64_t old_entry = 0;
      if (it != replica.records.end()) record_entry(it->first, it->second, old_entry);
      // The old entry is taken out before the new one is added: with 1000 held, replacing an entry
      // of 100 by one of 120 gives 1020.
      estimate = saturating_add(estimate - std::min(estimate, old_entry), new_entry);
      if (estimate > kMaxRecordSetBytes) return StreamOutcome::OutOfBounds;
      replica.records.insert_or_assign(std::move(key), next);
    }
    replica.records_estimate = estimate;
    replica.cursor = m->sequence;
    replica.recent_digests[m->sequence] = digest;
    // Once a digest is dropped, a repeat of that event falls through to the order check and gets
    // OutOfSync.
    while (replica.recent_digests.size() > kRecentEventDigests) {
      replica.recent_digests.erase(replica.recent_digests.begin());
    }
    return StreamOutcome::Applied;
  }
  if (std::holds_alternative<stream::CatchupRequest>(message)) return StreamOutcome::Refused;
  if (const auto* m = std::get_if<stream::Cursor>(&message)) {
    // Changes nothing: it only tells whether the replica stands exactly at the named cursor.
    return replica.cursor && *replica.cursor == m->cursor ? StreamOutcome::Applied : StreamOutcome::OutOfSync;
  }
  // The source can no longer serve this replica's cursor, so a half-built snapshot is dropped. The
  // records and cursor stay until a new snapshot replaces them.
  replica.assembly.reset();
  return StreamOutcome::ResyncRequired;
}

// Gives 64 hex digits, the length that SnapshotBegin is checked for, so the two must change
// together.
std::string snapshot_digest(std::string_view bytes) { return json::sha256_hex(bytes); }

bool write_stream_message(const StreamMessage& message, std::string& out) {
  out.reserve(out.size() + 128);
  json::Error error;
  return json::write_json_to(out, message, json::Style::compact, error);
}

// Only parses; binding, order and bounds are left to apply_stream_message.
json::Result<StreamMessage> read_stream_message_json(std::string_view text) {
  return json::read_json<StreamMessage>(text);
}

json::Result<Record> read_record_json(std::string_view text) { return json::read_json<Record>(text); }

}  // namespace kestrane::sync
