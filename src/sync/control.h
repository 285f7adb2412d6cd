// The control messages of the workspace data channel.
//
// A viewer sends `ClientControl`s: document-sync requests, administration commands (as
// uploads, see sync/uploads.h), receipt queries and page reads. The host answers with
// `Reply`s and tells its clock unasked. Every answer repeats the id of its request.
// `Reply::SyncSample` never travels: it is host administration's answer to the document
// server's owner sample (a batch, unchanged, or a refusal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.h"
#include "manager/records/records.h"
#include "manager/records/records_json.h"
#include "manager/formats/remote_commands.h"
#include "manager/formats/snapshot_json.h"
#include "sync/batch.h"
#include "sync/document.h"
#include "sync/wire_subset.h"

namespace kestrane::sync {

// The capability probes: a Read with one of these ids, the workspace document and
// offset 0.
inline constexpr std::string_view kDocumentSyncProbe = "corvane-document-sync-v1";
inline constexpr std::string_view kDictationProbe = "corvane-dictation-v1";
inline constexpr std::uint16_t kDocumentSyncVersion = 1;
// A host that serves no new viewer while its earlier sessions' teardowns are stuck answers
// the document-sync probe with a DocumentRefused of `kViewersRefused` and then closes the
// channel. That is the text every viewer build knows (one that does not know the text takes
// the host for one without document sync and shows no reason), so hosts keep sending it
// although the refusal now lifts once those sessions end; the viewer shows words of its own
// for it. The hosts of one build sent `kViewersRefusedUntilEnded` instead, which viewers know
// as well. Any other refusal of the probe is a host without document sync.
inline constexpr std::string_view kViewersRefused =
    "The host is refusing new viewers because its earlier remote sessions could not be released. Restarting "
    "Kestrane on the host ends this.";
inline constexpr std::string_view kViewersRefusedUntilEnded =
    "The host is refusing new viewers because its earlier remote sessions could not be released. It accepts "
    "viewers again once those sessions end, or after Kestrane restarts on the host.";
inline bool is_viewers_refused(std::string_view detail) {
  return detail == kViewersRefused || detail == kViewersRefusedUntilEnded;
}

namespace control {
// One document-sync request on the subscription `id`.
struct Sync {
  std::string id;
  DocumentSyncRequest request;
  friend bool operator==(const Sync&, const Sync&) = default;
};
// One administration command, executed at most once by the host.
struct Command {
  manager::RemoteCommand command;
  friend bool operator==(const Command&, const Command&) = default;
};
// The durable receipt of the command `id`.
struct ReceiptQuery {
  std::string id;
  friend bool operator==(const ReceiptQuery&, const ReceiptQuery&) = default;
};
// One page of a document, answered under the same `id`.
struct Read {
  std::string id;
  PageRequest request;
  friend bool operator==(const Read&, const Read&) = default;
};
}  // namespace control

using ClientControl = std::variant<control::Sync, control::Command, control::ReceiptQuery, control::Read>;

namespace reply {
struct SyncCapabilities {
  std::string id;
  std::uint16_t version = kDocumentSyncVersion;
  friend bool operator==(const SyncCapabilities&, const SyncCapabilities&) = default;
};
// The owner's answer to a sample: nothing new for the viewer.
struct Unchanged {};
// The owner's answer to a sample: refused with a text.
struct Refused {
  std::string text;
};
struct SyncSample {
  std::variant<Batch, Unchanged, Refused> outcome;
};
struct HostClock {
  std::uint64_t now_ms = 0;
  friend bool operator==(const HostClock&, const HostClock&) = default;
};
struct CommandReceipt {
  std::string id;
  manager::CommandState outcome = manager::CommandState::Accepted;
  std::string detail;
  friend bool operator==(const CommandReceipt&, const CommandReceipt&) = default;
};
struct CommandRefused {
  std::string id;
  std::string detail;
  friend bool operator==(const CommandRefused&, const CommandRefused&) = default;
};
struct DocumentPage {
  std::string id;
  Page page;
  friend bool operator==(const DocumentPage&, const DocumentPage&) = default;
};
struct DocumentRefused {
  std::string id;
  std::string detail;
  friend bool operator==(const DocumentRefused&, const DocumentRefused&) = default;
};
}  // namespace reply

using Reply = std::variant<reply::SyncCapabilities, reply::SyncSample, reply::HostClock, reply::CommandReceipt,
                           reply::CommandRefused, reply::DocumentPage, reply::DocumentRefused>;
// The six replies that travel, in their wire order.
using WireReply = std::variant<reply::SyncCapabilities, reply::HostClock, reply::CommandReceipt,
                               reply::CommandRefused, reply::DocumentPage, reply::DocumentRefused>;

// Compact writers. A ClientControl::Sync carrying a Sample and a Reply::SyncSample cannot
// be written; the error names the variant.
bool write_client_control(const ClientControl& message, std::string& out, json::Error& error);
bool write_host_reply(const Reply& reply, std::string& out, json::Error& error);
bool write_command(const manager::RemoteCommand& command, std::string& out);

// Readers of one whole received text (trailing whitespace allowed).
json::Result<ClientControl> read_client_control_json(std::string_view text);
json::Result<Reply> read_reply_json(std::string_view text);

// The id an answer to this message repeats: the Sync's, Read's or ReceiptQuery's id, or
// the command's.
const std::string& request_id(const ClientControl& message);

}  // namespace kestrane::sync

// --- wire layout ---------------------------------------------------------------------

namespace kestrane::json {

template <>
struct Tagged<sync::ClientControl> {
  static constexpr std::string_view name = "ClientControl";
  static constexpr std::string_view tag = "type";
  static constexpr bool body_keeps_repeats = true;
  static constexpr std::array<std::string_view, 4> names{"sync", "command", "receipt_query", "read"};
};
template <>
struct Record<sync::control::Sync> {
  using T = sync::control::Sync;
  static constexpr std::string_view name = "ClientControl::Sync";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::id>("id"), field<&T::request>("request")};
};
template <>
struct Record<sync::control::Command> {
  using T = sync::control::Command;
  static constexpr std::string_view name = "ClientControl::Command";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::command>("command")};
};
template <>
struct Record<sync::control::ReceiptQuery> {
  using T = sync::control::ReceiptQuery;
  static constexpr std::string_view name = "ClientControl::ReceiptQuery";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::id>("id")};
};
template <>
struct Record<sync::control::Read> {
  using T = sync::control::Read;
  static constexpr std::string_view name = "ClientControl::Read";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::id>("id"), field<&T::request>("request")};
};

template <>
struct Tagged<sync::WireReply> {
  static constexpr std::string_view name = "Reply";
  static constexpr std::string_view tag = "type";
  static constexpr bool body_keeps_repeats = true;
  static constexpr std::array<std::string_view, 6> names{"sync_capabilities", "host_clock",  "command_receipt",
                                                         "command_refused",   "document_page", "document_refused"};
};
template <>
struct Record<sync::reply::SyncCapabilities> {
  using T = sync::reply::SyncCapabilities;
  static constexpr std::string_view name = "Reply::SyncCapabilities";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::id>("id"), field<&T::version>("version")};
};
template <>
struct Record<sync::reply::HostClock> {
  using T = sync::reply::HostClock;
  static constexpr std::string_view name = "Reply::HostClock";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::now_ms>("now_ms")};
};
template <>
struct Record<sync::reply::CommandReceipt> {
  using T = sync::reply::CommandReceipt;
  static constexpr std::string_view name = "Reply::CommandReceipt";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::id>("id"), field<&T::outcome>("outcome"), field<&T::detail>("detail")};
};
template <>
struct Record<sync::reply::CommandRefused> {
  using T = sync::reply::CommandRefused;
  static constexpr std::string_view name = "Reply::CommandRefused";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::id>("id"), field<&T::detail>("detail")};
};
template <>
struct Record<sync::reply::DocumentPage> {
  using T = sync::reply::DocumentPage;
  static constexpr std::string_view name = "Reply::DocumentPage";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::id>("id"), field<&T::page>("page")};
};
template <>
struct Record<sync::reply::DocumentRefused> {
  using T = sync::reply::DocumentRefused;
  static constexpr std::string_view name = "Reply::DocumentRefused";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::id>("id"), field<&T::detail>("detail")};
};

template <>
struct Codec<sync::Reply> : sync::WireSubsetCodec<sync::Reply, sync::WireReply, Codec<sync::Reply>> {
  static constexpr std::string_view unwritable = "the enum variant Reply::SyncSample cannot be serialized";
};

}  // namespace kestrane::json
