// What the host keeps for the documents its viewers read: the document sources behind
// owner samples (one per viewer account, published workspace, host incarnation and
// document, bounded to 32 sources and 64 MiB), and the disk reads the projections take
// from workers (plan listings and plan files, folder listings), so that no frame reads a
// disk or waits on one.
//
// `serve_owner_sample` answers one sample from a source: it projects again only when the
// document may have changed (the manager when its revision moved, a conversation from its
// console row by row, the others once per refresh interval), and answers "unchanged"
// while a projection still waits for its worker. What it needs of the host comes through
// `SampleHost`, so the same rules run in the window and in its tests.
//
// UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/folder_browser.h"
#include "app/host_projections.h"
#include "plans/plans.h"
#include "plans/scan_worker.h"
#include "sync/control.h"
#include "sync/document_source.h"
#include "sync/remote_ledger.h"

namespace kestrane::app {

using Instant = std::chrono::steady_clock::time_point;

// A projection whose disk read has not come back from its worker yet.
inline constexpr std::string_view kStillReading = "Host document is still being read; retry this read later";

// ---- Disk reads ---------------------------------------------------------------------

// Plan listings and plan files of workspace folders, read on a worker. Each query
// answers the latest result at once (none before the first) and asks for a fresh read
// when the one held is older than `kFresh` and none is under way.
//
// A viewer names any plan it likes, so the reads held are bounded: at most `kMaxEntries`
// listings and plans, the least recently asked one dropped first. A live subscription
// asks for its plan every few seconds and so keeps it; up to 32 document sources fit.
class HostPlanReads {
 public:
  static constexpr std::chrono::milliseconds kFresh{1000};
  static constexpr std::size_t kMaxEntries = 64;

  HostPlanReads();
  const plans::Outcome<plans::PlanListing>* listing(const std::string& directory, Instant now);
  const plans::Outcome<plans::PlanDocument>* plan(const std::string& directory, const std::string& name, Instant now);
  // Takes what the worker finished; called before the queries of a frame.
  void collect();
  // A plan the host itself just wrote (its read-back) or deleted (none): answered at once,
  // not after the read the last answer came from grows stale, and the folder's listing
  // read again. A read already with the worker was taken before the change and is dropped.
  void note_changed(const std::string& directory, const std::string& name,
                    std::optional<plans::Outcome<plans::PlanDocument>> written, Instant now);
  // How many listings and plans are held.
  std::size_t size() const { return entries_.size(); }

  struct Request {
    std::string directory;
    std::optional<std::string> name;  // none: the listing
    std::uint64_t epoch = 0;          // the entry's epoch when asked
  };
  struct Result {
    Request request;
    plans::Outcome<plans::PlanListing> listing = std::unexpected(std::string());
    plans::Outcome<plans::PlanDocument> plan = std::unexpected(std::string());
  };

 private:
  using Key = std::pair<std::string, std::optional<std::string>>;
  struct Entry {
    std::optional<Result> result;
    std::optional<Instant> read_at;
    bool asked = false;  // a read of it is with the worker
    // Unique among every entry this reader ever held, and moved by each change the host
    // makes itself: a read answers only the entry it was asked for, not one made anew
    // under the same key after an eviction.
    std::uint64_t epoch = 0;
    std::uint64_t used = 0;  // the use counter when last asked for
  };
  Entry& ask(const Key& key, Instant now);
  // The entry under `key`, made (and the least recently used one dropped) when missing.
  Entry& entry(const Key& key);

  plans::ScanWorker<Request, Result> worker_;
  std::map<Key, Entry> entries_;
  std::uint64_t epochs_ = 0;
  std::uint64_t uses_ = 0;
  std::optional<Key> queued_;  // waits for the worker's one request place
};

// ---- Document sources -----------------------------------------------------------------

inline constexpr std::uint64_t kGitRefreshMs = 4000;
inline constexpr std::uint64_t kPlanRefreshMs = 1500;
inline constexpr std::uint64_t kLiveRefreshMs = 100;
inline constexpr std::chrono::seconds kDocumentSourceEviction{120};

struct HostSource {
  // projected_revision: the manager revision a manager source was last projected at; a
  // conversation's is its console's (console/console_sync.h).
  sync::DocumentSource state;
  std::optional<std::uint64_t> conversation_generation;  // the process of the agent it follows
  Instant last_used{};
  Instant next_refresh{};
};

struct HostSourceRegistry {
  std::map<std::string, HostSource> sources;  // by document_source_key
  std::uint64_t next_generation = 1;           // the generation the next source takes
};

// Sources of plan listings and plans project again at their next sample, not at the end
// of their refresh interval: after the host's own plan change its viewers see it at once.
void refresh_plan_sources(HostSourceRegistry& registry);

// The compact JSON text of [principal, remote workspace, workspace, host incarnation,
// document].
std::string document_source_key(const sync::RemoteAuthority& authority, const sync::Document& document);
// The byte size the limits count: the root, the rows and the retained changes.
std::uint64_t document_source_size(const sync::DocumentSource& source);
// Makes room for a source of `bytes`: drops sources unused for 120 s, then reclaims the
// longest idle one (over 4 s) while 32 sources or 64 MiB would be exceeded, else refuses.
sync::Result<void> admit_document_source(HostSourceRegistry& registry, std::uint64_t bytes, Instant now);
// A new, empty source with the next generation ("Document source generation exhausted").
sync::Result<HostSource> create_document_source(HostSourceRegistry& registry, const sync::RemoteAuthority& authority,
                                                const sync::Document& document, Instant now);
// Milliseconds between two projections of a document that is re-projected on a clock.
std::uint64_t document_refresh_ms(const sync::Document& document);

// What a sample needs of the host.
class SampleHost {
 public:
  virtual ~SampleHost() = default;
  // Why the document cannot be served for this workspace (the workspace, the agent or
  // terminal gone, folders off), or none.
  virtual std::optional<std::string> scope_refusal(store::WorkspaceId workspace, const sync::Document& document) = 0;
  // The document's value; kStillReading while a worker has not answered.
  virtual Projection project(store::WorkspaceId workspace, const sync::Document& document) = 0;
  // The manager runtime's revision (0 without one), its gauge and this workspace's
  // field-move orphans, written every sample.
  virtual std::uint64_t manager_revision() = 0;
  virtual json::Value manager_gauge() = 0;
  virtual json::Value field_move_orphans(store::WorkspaceId workspace) = 0;
  // The generation of the agent's conversation, and the source brought up to date with
  // its console.
  virtual std::optional<std::uint64_t> conversation_generation(store::WorkspaceId workspace, store::AgentId agent) = 0;
  virtual sync::Result<void> sync_conversation(store::WorkspaceId workspace, store::AgentId agent,
                                               sync::DocumentSource& source) = 0;
};

sync::reply::SyncSample serve_owner_sample(HostSourceRegistry& registry, SampleHost& host,
                                           const sync::RemoteAuthority& authority, const sync::request::Sample& sample,
                                           Instant now);

// ---- The window's share -------------------------------------------------------------

// The manager runtime's save gauge, and the field-move orphans of one workspace, as the
// manager document carries them.
json::Value manager_gauge_value(const App& app);
json::Value field_move_orphan_rows(const App& app, store::WorkspaceId workspace);

// The window application as the samples see it: the workspace, agent and terminal
// checks, the projections, the manager runtime and the conversations' consoles.
std::unique_ptr<SampleHost> app_sample_host(App& app);

struct HostDocuments {
  HostSourceRegistry sources;
  HostPlanReads plans;
  FolderListingReader folders;
};

// What a plan command changed on the host (`written`: the plan's read-back; none: deleted),
// for the documents its viewers read.
void note_plan_changed(HostDocuments& documents, const std::string& directory, const std::string& name,
                       std::optional<plans::Outcome<plans::PlanDocument>> written);

}  // namespace kestrane::app
