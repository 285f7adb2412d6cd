// The viewer's side of document sync for one connection to a remote workspace.
//
// A `ViewerDocumentClient` keeps local copies of the host documents the remote window
// is looking at: it subscribes them (after the host confirmed document sync), joins their
// batch transfers, applies and acknowledges them, unsubscribes documents not looked at
// for 3 s (those the window declared shown stay in use while it draws no frame), retries failed transfers with a reset, evicts the least recently used copies
// past 16 documents or 64 MiB, and publishes each copy's view into the shared documents
// the window reads by document key. A host without document sync is read in pages.
//
// The client does no input or output. The viewer's sync task owns it and calls it for
// the binding (bind, reset), every control message the window wants to send (intercept),
// every reply (handle_reply), every received channel message before it is read as JSON
// (handle_packet), and a 50 ms tick whose returned messages it sends. A fatal result
// ends the connection's session.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "sync/control.h"
#include "sync/packets.h"
#include "sync/synced_document.h"

namespace kestrane::sync {

// What the window reads, shared with the sync task; every write takes the mutex for that
// one update.
struct ViewerDocuments {
  std::mutex mutex;
  std::map<std::string, SharedTree> published;  // document key -> the copy's view
  // A conversation's rows in its view's order, as `synced_document_view` gives them; set
  // and dropped with its view.
  std::map<std::string, std::shared_ptr<const std::vector<SharedTree>>> published_rows;
  std::map<std::string, std::string> errors;    // document key -> why it is not shown
  // The documents the window shows, as it last declared them (declare_shown_documents):
  // the client keeps them in use without the window drawing a frame to ask again.
  std::vector<Document> shown;
  std::uint64_t shown_revision = 0;  // counts the declarations
};

// At most this many shown documents are kept in use; the notifications document and
// room for others stay within the 16 documents kept.
inline constexpr std::size_t kShownDocuments = 12;
// How often documents shown from a host without document sync are read again.
inline constexpr std::chrono::seconds kPagedRefresh{1};

// The window's declaration of what it shows; documents past kShownDocuments are left out.
void declare_shown_documents(ViewerDocuments& shared, std::vector<Document> documents);

inline constexpr std::size_t kViewerDocuments = 16;
inline constexpr std::size_t kViewerOutbound = 32;
inline constexpr std::size_t kViewerMessagesPerTick = 4;
inline constexpr std::size_t kSubscribeQueueRoom = 23;
inline constexpr std::size_t kViewerSubscriptions = 8;  // new ones only while at most 8
inline constexpr std::chrono::seconds kViewerIdle{3};
inline constexpr std::chrono::seconds kRefusedRetry{5};
inline constexpr std::uint8_t kToleratedFailures = 3;
inline constexpr std::uint64_t kViewerMemory = 67108864;
inline constexpr std::size_t kPagedFallbackDocuments = 8;

enum class SyncMode : std::uint8_t { unknown, streaming, paging };

struct ViewerDocumentEntry {
  SyncedDocument synced;
  Document document;
  std::optional<std::string> subscription;
  Instant last_used;
  Instant retry_at;
  bool reset_requested = false;
  bool history_pending = false;
  std::uint8_t failures = 0;
};

class ViewerDocumentClient {
 public:
  explicit ViewerDocumentClient(const platform::Clock& clock) : clock_(clock) {}

  enum class Intercept : std::uint8_t { pass, consumed, fatal };
  enum class ReplyResult : std::uint8_t { not_mine, handled, fatal };
  enum class PacketResult : std::uint8_t { not_a_packet, consumed, fatal };

  // The connection is lost: every subscription is dropped, copies and cursors stay.
  void reset();
  // The connection is up with this host: another binding empties the published views
  // and starts every copy afresh.
  void bind(const StreamBinding& binding, ViewerDocuments& shared);
  // Marks the document as in use now (creating its entry); false is fatal.
  bool open_document(const Document& document, ViewerDocuments& shared);
  // A first-page read becomes a document in use (unless paging); a history request is
  // queued behind the acknowledgements (one per document at a time); the rest pass.
  Intercept intercept(const ClientControl& message, ViewerDocuments& shared);
  ReplyResult handle_reply(const Reply& reply, ViewerDocuments& shared);
  PacketResult handle_packet(std::string_view message, ViewerDocuments& shared);
  // At most four messages to send, in order; none when fatal.
  std::optional<std::vector<ClientControl>> tick(ViewerDocuments& shared);
  // When tick() next has work of its own (`now` while it has some now): what a message, a
  // window request or a new declaration brings is not foreseen. The sync sleeps to it at
  // rest instead of turning every 50 ms.
  Instant next_due(Instant now) const;
  // The same, from now on the client's clock.
  Instant::duration next_due_in() const {
    const Instant now = clock_.now();
    return next_due(now) - now;
  }

  SyncMode mode() const { return mode_; }
  const std::map<std::string, ViewerDocumentEntry>& entries() const { return entries_; }
  std::size_t queued() const { return outbound_.size(); }
  std::uint64_t subscription_counter() const { return counter_; }
  // Counts the writes to the shared documents (a view or an error set or withdrawn): the
  // sync task asks the window for a frame when it moved.
  std::uint64_t changes() const { return changes_; }

 private:
  bool queue(ClientControl message);
  bool remove_entry(std::map<std::string, ViewerDocumentEntry>::iterator it, ViewerDocuments& shared);
  std::map<std::string, ViewerDocumentEntry>::iterator choose_eviction(const std::string* keep);
  std::map<std::string, ViewerDocumentEntry>::iterator by_subscription(std::string_view id);
  bool fail_transfer(const std::string& id, ViewerDocuments& shared);
  ReplyResult fall_back_to_paging();
  // Takes the window's latest declaration; false when it did not change.
  bool take_shown(ViewerDocuments& shared);
  bool use_shown(ViewerDocuments& shared, Instant now);
  void read_shown_pages(Instant now);

  const platform::Clock& clock_;
  std::deque<ClientControl> outbound_;
  std::optional<StreamBinding> binding_;
  SyncMode mode_ = SyncMode::unknown;
  std::map<std::string, ViewerDocumentEntry> entries_;
  std::uint64_t counter_ = 0;
  AssemblyMap assemblies_;
  std::uint64_t changes_ = 0;
  // The window's declared documents by key, and the declaration they come from.
  std::vector<std::pair<std::string, Document>> shown_;
  std::uint64_t shown_seen_ = 0;
  // Paging: when each document was last asked for (by the window or the client).
  std::map<std::string, Instant> paged_reads_;
};

}  // namespace kestrane::sync
