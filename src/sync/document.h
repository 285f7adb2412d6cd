// Shared documents by name, and reads of a whole document page by page.
//
// A viewer names one shared document of a hosted workspace at a time with a `Document`
// descriptor: in a subscription, a page read, its local copies and the host's server.
// Its compact JSON text, the document key (`encode_document_key`), is the key of every
// per-document map on both sides.
//
// A document that is not kept in step by subscription is read in pages: the host encodes
// it once into a `DocumentSnapshot`, names the snapshot by its SHA-256 (the revision) and
// serves slices of at most 12,288 bytes (`page_host_document`); the viewer joins them and
// checks the digest of the whole (`accept_document_page`).
//
// Pure code: the snapshot map belongs to host administration (UI thread), the assemblies
// to the viewer's sync task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.h"
#include "sync/tree.h"

namespace kestrane::sync {

namespace doc {
struct Notifications {
  friend bool operator==(const Notifications&, const Notifications&) = default;
};
struct GitChanges {
  friend bool operator==(const GitChanges&, const GitChanges&) = default;
};
struct GitDiff {
  std::string path;
  friend bool operator==(const GitDiff&, const GitDiff&) = default;
};
struct Manager {
  friend bool operator==(const Manager&, const Manager&) = default;
};
struct Workspace {
  friend bool operator==(const Workspace&, const Workspace&) = default;
};
struct Conversation {
  std::uint64_t agent = 0;
  friend bool operator==(const Conversation&, const Conversation&) = default;
};
struct Diagnostics {
  std::uint64_t agent = 0;
  friend bool operator==(const Diagnostics&, const Diagnostics&) = default;
};
struct Provider {
  std::uint64_t agent = 0;
  friend bool operator==(const Provider&, const Provider&) = default;
};
struct Approvals {
  std::uint64_t agent = 0;
  friend bool operator==(const Approvals&, const Approvals&) = default;
};
struct Plans {
  friend bool operator==(const Plans&, const Plans&) = default;
};
struct Plan {
  std::string name;
  friend bool operator==(const Plan&, const Plan&) = default;
};
// A terminal's screen, `scroll` lines back from the live screen; each scroll is its own
// document.
struct Terminal {
  std::uint64_t agent = 0;
  std::uint64_t scroll = 0;
  friend bool operator==(const Terminal&, const Terminal&) = default;
};
struct Connections {
  friend bool operator==(const Connections&, const Connections&) = default;
};
// The child folders of a folder on the host.
struct Folders {
  std::string path;
  friend bool operator==(const Folders&, const Folders&) = default;
};
}  // namespace doc

using Document = std::variant<doc::Notifications, doc::GitChanges, doc::GitDiff, doc::Manager, doc::Workspace,
                              doc::Conversation, doc::Diagnostics, doc::Provider, doc::Approvals, doc::Plans,
                              doc::Plan, doc::Terminal, doc::Connections, doc::Folders>;

// The compact JSON text of the descriptor: "surface" first, then its fields
// ({"surface":"terminal","agent":3,"scroll":0}).
std::string encode_document_key(const Document& document);
// Conversation documents are the only ones with transcript rows.
inline bool is_conversation(const Document& d) { return std::holds_alternative<doc::Conversation>(d); }

// --- pages ---------------------------------------------------------------------------

inline constexpr std::uint64_t kPageBytes = 12288;
inline constexpr std::uint64_t kMaxPagedDocumentBytes = 33554432;
inline constexpr std::size_t kMaxSnapshots = 16;
inline constexpr std::uint64_t kMaxSnapshotBytes = 67108864;
inline constexpr std::uint64_t kSnapshotIdleMs = 60000;

// One slice of an encoded document.
struct Page {
  Document document;
  std::string revision;  // 64 lower-case hex digits of the SHA-256 of the whole snapshot
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Page&, const Page&) = default;
};

// The body of a page read: the first read has no revision and offset 0; each
// continuation names the first page's revision.
struct PageRequest {
  Document document;
  std::optional<std::string> revision;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  friend bool operator==(const PageRequest&, const PageRequest&) = default;
};

// One encoded document the host serves pages from.
struct DocumentSnapshot {
  std::uint64_t created = 0;    // clock_now_ms when it was encoded
  std::uint64_t last_used = 0;  // clock_now_ms of the last page served
  std::string bytes;
  std::string revision;  // hashed once, when it was made
};
// Keyed by the caller's snapshot key (a session's identity and the document).
using SnapshotMap = std::map<std::string, DocumentSnapshot>;

// Encodes the document of a request for the session: the compact text, or the refusal.
using DocumentEncoder = std::function<Result<std::string>(const Document&)>;

// Serves one page from the snapshot under `key`, making it on a fresh read (revision
// none, offset 0). Refusals: "Invalid document page bounds", "Document requires a
// streaming content view", "Continuation needs a snapshot revision", "Snapshot expired;
// restart the selected document", "Document changed; restart from its current
// revision", or the encoder's own text.
//
// A snapshot is dropped once a minute has passed since the last page served from it (a
// long read on a slow link goes on as long as pages keep coming), when a fresh read of
// the same key replaces it, or to keep at most 16 snapshots and 64 MiB.
Result<Page> page_host_document(SnapshotMap& snapshots, const std::string& key, const PageRequest& request,
                                std::uint64_t now_ms, const DocumentEncoder& encoder);

// The page of `request` from a snapshot's bytes and revision.
Result<Page> make_document_page(const PageRequest& request, std::string_view bytes, const std::string& revision);

// A page read in progress on the viewer.
struct PageAssembly {
  std::optional<Document> document;
  std::string revision;
  std::string buffer;
  std::uint64_t total = 0;
};

// More pages are needed: the caller asks for the next one.
struct NeedMorePages {};
using PageProgress = std::variant<NeedMorePages, std::string>;  // or the complete bytes

// Joins one received page. Refusals: "Invalid document page", "Document page sequence or
// revision changed", "Document digest mismatch" (the buffer is emptied after this one,
// left as it was after the other two).
Result<PageProgress> accept_document_page(PageAssembly& assembly, const Page& page);

}  // namespace kestrane::sync

// --- wire layout ---------------------------------------------------------------------

namespace kestrane::json {

template <>
struct Tagged<sync::Document> {
  static constexpr std::string_view name = "Document";
  static constexpr std::string_view tag = "surface";
  static constexpr bool body_keeps_repeats = true;
  static constexpr std::array<std::string_view, 14> names{
      "notifications", "git_changes", "git_diff", "manager",  "workspace",   "conversation", "diagnostics",
      "provider",      "approvals",   "plans",    "plan",     "terminal",    "connections",  "folders"};
};

#define KESTRANE_SYNC_UNIT_DOCUMENT(Type, Name)                  \
  template <>                                                    \
  struct Record<sync::doc::Type> {                               \
    static constexpr std::string_view name = "Document::" Name; \
    static constexpr bool variant_body = true;                   \
    static constexpr Unknown unknown = Unknown::skip;            \
    static constexpr auto fields = Fields{};                 \
  };
KESTRANE_SYNC_UNIT_DOCUMENT(Notifications, "Notifications")
KESTRANE_SYNC_UNIT_DOCUMENT(GitChanges, "GitChanges")
KESTRANE_SYNC_UNIT_DOCUMENT(Manager, "Manager")
KESTRANE_SYNC_UNIT_DOCUMENT(Workspace, "Workspace")
KESTRANE_SYNC_UNIT_DOCUMENT(Plans, "Plans")
KESTRANE_SYNC_UNIT_DOCUMENT(Connections, "Connections")
#undef KESTRANE_SYNC_UNIT_DOCUMENT

#define KESTRANE_SYNC_AGENT_DOCUMENT(Type, Name)                                    \
  template <>                                                                       \
  struct Record<sync::doc::Type> {                                                  \
    static constexpr std::string_view name = "Document::" Name;                    \
    static constexpr bool variant_body = true;                                      \
    static constexpr Unknown unknown = Unknown::refuse;                             \
    static constexpr auto fields = Fields{field<&sync::doc::Type::agent>("agent")}; \
  };
KESTRANE_SYNC_AGENT_DOCUMENT(Conversation, "Conversation")
KESTRANE_SYNC_AGENT_DOCUMENT(Diagnostics, "Diagnostics")
KESTRANE_SYNC_AGENT_DOCUMENT(Provider, "Provider")
KESTRANE_SYNC_AGENT_DOCUMENT(Approvals, "Approvals")
#undef KESTRANE_SYNC_AGENT_DOCUMENT

template <>
struct Record<sync::doc::GitDiff> {
  static constexpr std::string_view name = "Document::GitDiff";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&sync::doc::GitDiff::path>("path")};
};
template <>
struct Record<sync::doc::Folders> {
  static constexpr std::string_view name = "Document::Folders";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&sync::doc::Folders::path>("path")};
};
template <>
struct Record<sync::doc::Plan> {
  static constexpr std::string_view name = "Document::Plan";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&sync::doc::Plan::name>("name")};
};
template <>
struct Record<sync::doc::Terminal> {
  static constexpr std::string_view name = "Document::Terminal";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&sync::doc::Terminal::agent>("agent"),
                                            field<&sync::doc::Terminal::scroll>("scroll", defaulted | usize)};
};

template <>
struct Record<sync::Page> {
  using T = sync::Page;
  static constexpr std::string_view name = "Page";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::document>("document"), field<&T::revision>("revision"),
                 field<&T::offset>("offset", usize), field<&T::total>("total", usize), field<&T::bytes>("bytes")};
};
template <>
struct Record<sync::PageRequest> {
  using T = sync::PageRequest;
  static constexpr std::string_view name = "Request";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::document>("document"), field<&T::revision>("revision", optional),
                 field<&T::offset>("offset", usize), field<&T::limit>("limit", usize)};
};

}  // namespace kestrane::json
