// The messages of document sync: cursors, deltas, batches and the viewer's requests.
//
// A host keeps a viewer's copy of a subscribed document in step by sending `Batch`es of
// `Delta`s: each batch continues from the cursor the viewer holds ("base") and moves it
// to "cursor". The viewer asks with `DocumentSyncRequest`s inside ClientControl::Sync:
// subscribe, acknowledge a delivery, ask for older transcript rows, unsubscribe. A fifth
// request, `Sample`, never travels: it carries a subscription's state from the host's
// document server to host administration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.h"
#include "sync/document.h"
#include "sync/tree.h"
#include "sync/wire_subset.h"

namespace kestrane::sync {

// The position of a host's document source: its epoch (one life of the source) and the
// number of changes recorded in it.
struct Cursor {
  std::string epoch;
  std::uint64_t sequence = 0;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// The hosted workspace and the host incarnation a stream or a batch belongs to; compared
// byte for byte.
struct StreamBinding {
  std::string workspace;
  std::string host_incarnation;
  friend bool operator==(const StreamBinding&, const StreamBinding&) = default;
};

namespace delta {
// Patches of the document root.
struct Root {
  Patches patches;
};
// A whole transcript row, put in place of the row with its own "id". The row is shared
// with the source that sent it or the copy that keeps it, so a reset of a long transcript
// copies no row.
struct Put {
  SharedTree row;
  Put() = default;
  explicit Put(SharedTree shared) : row(std::move(shared)) {}
  Put(Tree value) : row(std::make_shared<const Tree>(std::move(value))) {}
  // The row, or null for a Put made without one.
  const Tree& value() const;
};
// Patches of the existing row `id` (paths relative to the row).
struct Row {
  std::string id;
  Patches patches;
};
// Removes the row `id` if present.
struct Remove {
  std::string id;
};
}  // namespace delta

using Delta = std::variant<delta::Root, delta::Put, delta::Row, delta::Remove>;
bool deltas_equal(const Delta& a, const Delta& b) noexcept;

inline constexpr std::uint16_t kBatchVersion = 1;

struct Batch {
  std::uint16_t version = kBatchVersion;
  StreamBinding binding;
  Document document;
  bool reset = false;                // rebuilds the document from nothing
  std::optional<Cursor> base;        // what it continues from; none for an empty copy
  std::optional<RowKey> base_lower;  // the lower bound it was computed against
  Cursor cursor;                     // the source's cursor after the batch
  std::optional<RowKey> lower;       // the oldest transcript row held after it
  bool more = false;                 // older rows remain on the host
  std::uint64_t total = 0;           // transcript rows the host holds
  std::vector<Delta> changes;
};
bool batches_equal(const Batch& a, const Batch& b) noexcept;

namespace request {
struct Subscribe {
  Document document;
  std::optional<Cursor> cursor;  // what the viewer already holds
  std::optional<RowKey> lower;
  friend bool operator==(const Subscribe&, const Subscribe&) = default;
};
struct Ack {
  std::uint64_t delivery = 0;
  Cursor cursor;
  std::optional<RowKey> lower;
  friend bool operator==(const Ack&, const Ack&) = default;
};
struct Unsubscribe {
  friend bool operator==(const Unsubscribe&, const Unsubscribe&) = default;
};
// Older transcript rows, before the viewer's lower bound.
struct History {
  RowKey before{};
  friend bool operator==(const History&, const History&) = default;
};
// In-process only: a subscription's state for its owner's sample.
struct Sample {
  std::optional<RowKey> lower;
  Document document;
  std::optional<Cursor> cursor;
  bool history = false;
  friend bool operator==(const Sample&, const Sample&) = default;
};
}  // namespace request

using WireSyncRequest = std::variant<request::Subscribe, request::Ack, request::Unsubscribe, request::History>;
using DocumentSyncRequest =
    std::variant<request::Subscribe, request::Ack, request::Unsubscribe, request::History, request::Sample>;

// The batch compactly, in the member order of the layout.
bool write_batch_json(const Batch& batch, std::string& out);
void write_cursor_json(const Cursor& cursor, std::string& out);
// One whole text (trailing whitespace allowed), or the read error with its position.
json::Result<Batch> read_batch_json(std::string_view text);
json::Result<Delta> read_delta_json(std::string_view text);
json::Result<Cursor> read_cursor_json(std::string_view text);

}  // namespace kestrane::sync

// --- wire layout ---------------------------------------------------------------------

namespace kestrane::json {

template <>
struct Record<sync::Cursor> {
  using T = sync::Cursor;
  static constexpr std::string_view name = "Cursor";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::epoch>("epoch"), field<&T::sequence>("sequence")};
};
template <>
struct Record<sync::StreamBinding> {
  using T = sync::StreamBinding;
  static constexpr std::string_view name = "StreamBinding";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::workspace>("workspace"), field<&T::host_incarnation>("host_incarnation")};
};

template <>
struct Tagged<sync::Delta> {
  static constexpr std::string_view name = "Delta";
  static constexpr std::string_view tag = "change";
  static constexpr bool body_keeps_repeats = true;
  static constexpr std::array<std::string_view, 4> names{"root", "put", "row", "remove"};
};
template <>
struct Record<sync::delta::Root> {
  static constexpr std::string_view name = "Delta::Root";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&sync::delta::Root::patches>("patches")};
};
template <>
struct Record<sync::delta::Put> {
  static constexpr std::string_view name = "Delta::Put";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&sync::delta::Put::row>("row")};
};
template <>
struct Record<sync::delta::Row> {
  static constexpr std::string_view name = "Delta::Row";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&sync::delta::Row::id>("id"), field<&sync::delta::Row::patches>("patches")};
};
template <>
struct Record<sync::delta::Remove> {
  static constexpr std::string_view name = "Delta::Remove";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&sync::delta::Remove::id>("id")};
};

template <>
struct Record<sync::Batch> {
  using T = sync::Batch;
  static constexpr std::string_view name = "Batch";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::version>("version"),     field<&T::binding>("binding"),
      field<&T::document>("document"),   field<&T::reset>("reset"),
      field<&T::base>("base", optional), field<&T::base_lower>("base_lower", optional),
      field<&T::cursor>("cursor"),       field<&T::lower>("lower", optional),
      field<&T::more>("more"),           field<&T::total>("total", usize),
      field<&T::changes>("changes")};
};

template <>
struct Tagged<sync::WireSyncRequest> {
  static constexpr std::string_view name = "Request";
  static constexpr std::string_view tag = "operation";
  static constexpr bool body_keeps_repeats = true;
  static constexpr std::array<std::string_view, 4> names{"subscribe", "ack", "unsubscribe", "history"};
};
template <>
struct Record<sync::request::Subscribe> {
  using T = sync::request::Subscribe;
  static constexpr std::string_view name = "Request::Subscribe";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::document>("document"), field<&T::cursor>("cursor", optional),
                                            field<&T::lower>("lower", optional)};
};
template <>
struct Record<sync::request::Ack> {
  using T = sync::request::Ack;
  static constexpr std::string_view name = "Request::Ack";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::delivery>("delivery"), field<&T::cursor>("cursor"),
                                            field<&T::lower>("lower", optional)};
};
template <>
struct Record<sync::request::Unsubscribe> {
  static constexpr std::string_view name = "Request::Unsubscribe";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{};
};
template <>
struct Record<sync::request::History> {
  static constexpr std::string_view name = "Request::History";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&sync::request::History::before>("before")};
};

template <>
struct Codec<sync::DocumentSyncRequest>
    : sync::WireSubsetCodec<sync::DocumentSyncRequest, sync::WireSyncRequest, Codec<sync::DocumentSyncRequest>> {
  static constexpr std::string_view unwritable = "the enum variant Request::Sample cannot be serialized";
};

}  // namespace kestrane::json
