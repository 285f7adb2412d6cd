/*
 * Answers viewers' document samples from sources kept between samples, and keeps plan listings and
 * plan files that a worker reads from disk. A query to HostPlanReads returns the result held, even
 * a stale one, and hands the worker a request; a later collect takes the answer in.
 * serve_owner_sample checks the scope, takes the source out of the registry or makes one, brings
 * it up to date through SampleHost, builds the batch and only then puts the source back. Epochs
 * tie a read to its entry and a cursor to its source, so late reads and old cursors are dropped.
 * AppSampleHost connects these steps to the live App.
 */
#include "app/host_documents.h"

#include <vector>

#include <algorithm>

#include "app/app.h"
#include "app/conversations.h"
#include "app/host_projection.h"
#include "app/manager_host.h"
#include "console/console_sync.h"
#include "json/text_writer.h"

namespace kestrane::app {

// ---- Disk reads ---------------------------------------------------------------------

namespace {

// Runs on the worker and touches nothing but the two channels, so the entries need no lock. It
// ends when no further request can be received or a result can no longer be sent.
void run_plan_reads(platform::Channel<HostPlanReads::Request>& requests,
                    platform::Channel<HostPlanReads::Result>& results) {
  while (auto request = requests.recv()) {
    // The whole request travels back with the result: collect needs its directory and name to find
    // the entry and its epoch to tell whether the answer still counts.
    HostPlanReads::Result result{*request};
    if (request->name) result.plan = plans::read_plan(request->directory, *request->name);
    else result.listing = plans::list_plans(request->directory);
    if (!results.send(std::move(result))) return;
  }
}

}  // namespace

HostPlanReads::HostPlanReads() : worker_([] { return plans::ScanWorker<Request, Result>::Body(run_plan_reads); }) {}

// The returned reference holds until that entry is evicted. A later call with a new key may do
// that, so don't keep one across such a call.
HostPlanReads::Entry& HostPlanReads::entry(const Key& key) {
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    if (entries_.size() >= kMaxEntries) {
      // With 64 entries held, a 65th key first drops the entry with the smallest use count, so the
      // map never grows past the limit. The count rises by one per lookup, so no two entries tie.
      auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                     [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
      // A queued key without its entry has no epoch to send, so it goes with the entry.
      if (queued_ == oldest->first) queued_.reset();
      entries_.erase(oldest);  // a read of it still with the worker is dropped when it comes
    }
    found = entries_.emplace(key, Entry{}).first;
    found->second.epoch = ++epochs_;
  }
  found->second.used = ++uses_;
  return found->second;
}

void HostPlanReads::collect() {
  // Finished results are taken in before the queued request is offered. A result changes an entry
  // only if both key and epoch still match.
  while (auto result = worker_.take()) {
    auto found = entries_.find({result->request.directory, result->request.name});
    if (found == entries_.end()) continue;  // dropped from the reads held since it was asked
    Entry& held = found->second;
    if (result->request.epoch != held.epoch) continue;  // read before the host's own change
    held.asked = false;
    // Age counts from when the result is taken in, not from when the disk was read.
    held.read_at = std::chrono::steady_clock::now();
    held.result = std::move(*result);
  }
  if (worker_.lost()) {
    // The worker ended under a read: ask again.
    for (auto& [key, held] : entries_) held.asked = false;
  }
  if (queued_) {
    auto found = entries_.find(*queued_);
    if (found == entries_.end()) {
      // The request is built here and not when the key was queued, so it carries the epoch the
      // entry has now, even if note_changed moved it in between. If the worker has no room, the
      // key stays queued for the next collect.
      queued_.reset();
    } else if (worker_.offer(Request{found->first.first, found->first.second, found->second.epoch}) ==
               platform::SendResult::Sent) {
      found->second.asked = true;
      queued_.reset();
    }
  }
}

HostPlanReads::Entry& HostPlanReads::ask(const Key& key, Instant now) {
  collect();
  Entry& held = entry(key);
  // An entry never read is stale; one read at 0 ms is served as fresh at 999 ms and asked for
  // again at 1000 ms.
  const bool stale = !held.read_at || now - *held.read_at >= kFresh;
  // An entry has at most one current request, either with the worker or queued. A key pushed out
  // of the queue keeps asked false, so its own next query asks again.
  if (stale && !held.asked && queued_ != key) {
    if (worker_.offer(Request{key.first, key.second, held.epoch}) == platform::SendResult::Sent) held.asked = true;
    else queued_ = key;  // the latest wins the one place; it goes out at the next collect
  }
  return held;
}

void HostPlanReads::note_changed(const std::string& directory, const std::string& name,
                                 std::optional<plans::Outcome<plans::PlanDocument>> written, Instant now) {
  collect();
  {
    Entry& plan = entry({directory, name});
    // Moving the epoch makes collect drop a read that is still under way; clearing asked lets a
    // new one go out without waiting for it.
    plan.epoch = ++epochs_;
    plan.asked = false;
    if (written) {
      plan.result = Result{Request{directory, name, plan.epoch}};
      plan.result->plan = std::move(*written);
      // Counts as a read made now, so the written plan is served for a full kFresh before the disk
      // is asked again.
      plan.read_at = now;
    } else {
      plan.read_at.reset();  // gone: the next query reads the folder again
    }
  }
  // The plan's entry may be the one that makes room for the listing's: the listing is
  // only marked for a fresh read when it is held.
  if (auto found = entries_.find({directory, std::nullopt}); found != entries_.end()) {
    Entry& listing = found->second;
    listing.epoch = ++epochs_;
    listing.asked = false;
    // The old listing is kept and returned until the new read arrives; only its age is forgotten.
    listing.read_at.reset();
  }
}

const plans::Outcome<plans::PlanListing>* HostPlanReads::listing(const std::string& directory, Instant now) {
  Entry& entry = ask({directory, std::nullopt}, now);
  // The pointer leads into the held entry. Use it before the next call on this object, which may
  // replace the result or evict the entry. Null means no read has come back yet, while a failed
  // read is a non-null Outcome holding the error.
  return entry.result ? &entry.result->listing : nullptr;
}

const plans::Outcome<plans::PlanDocument>* HostPlanReads::plan(const std::string& directory, const std::string& name,
                                                               Instant now) {
  Entry& entry = ask({directory, name}, now);
  return entry.result ? &entry.result->plan : nullptr;
}

// ---- Document sources -----------------------------------------------------------------

namespace {

sync::reply::SyncSample refused_sample(std::string text) { return {sync::reply::Refused{std::move(text)}}; }

}  // namespace

std::string document_source_key(const sync::RemoteAuthority& a, const sync::Document& document) {
  // Each text field is escaped, so a comma or quote inside a principal can't make two different
  // authorities share one key and so one source.
  std::string out = "[";
  json::append_escaped(out, a.principal);
  out += ',';
  json::append_escaped(out, a.remote_workspace);
  out += ',' + std::to_string(a.workspace) + ',';
  json::append_escaped(out, a.incarnation);
  out += ',' + sync::encode_document_key(document) + ']';
  return out;
}

void refresh_plan_sources(HostSourceRegistry& registry) {
  for (auto& [key, source] : registry.sources) {
    const sync::Document& d = source.state.document;
    // A default Instant is the clock's epoch, so the `now < next_refresh` test in bring_up_to_date
    // no longer holds the projection back. Plan sources of every viewer and workspace are reset,
    // not just those of the changed folder.
    if (std::holds_alternative<sync::doc::Plans>(d) || std::holds_alternative<sync::doc::Plan>(d)) source.next_refresh = {};
  }
}

void note_plan_changed(HostDocuments& documents, const std::string& directory, const std::string& name,
                       std::optional<plans::Outcome<plans::PlanDocument>> written) {
  // The held reads are updated first, so a source that projects again finds the change already
  // there.
  documents.plans.note_changed(directory, name, std::move(written), std::chrono::steady_clock::now());
  refresh_plan_sources(documents.sources);
}

std::uint64_t document_source_size(const sync::DocumentSource& s) { return s.root_size + s.rows_memory + s.log_cost; }

// `bytes` is the size of a source that is not in the registry at the time; one still inside would
// be counted twice and could itself be reclaimed.
sync::Result<void> admit_document_source(HostSourceRegistry& registry, std::uint64_t bytes, Instant now) {
  std::erase_if(registry.sources, [&](const auto& entry) {
    return now - entry.second.last_used >= kDocumentSourceEviction;
  });
  for (;;) {
    std::uint64_t total = bytes;
    for (const auto& [key, source] : registry.sources) total += document_source_size(source.state);
    // The count must be below the limit, not at it, because the caller adds one more: with 32
    // held, one has to go before 31 passes. Each round erases one source, so the loop ends.
    if (registry.sources.size() < kMaxDocumentSources && total <= kDocumentSourceBytes) return {};
    std::vector<DocumentSourceUse> uses;
    std::vector<std::map<std::string, HostSource>::iterator> positions;
    for (auto it = registry.sources.begin(); it != registry.sources.end(); ++it) {
      uses.push_back({positions.size(), it->second.last_used});
      // The key given to the picker is an index into positions. Both vectors are rebuilt each
      // round because the erase below invalidates one of the iterators.
      positions.push_back(it);
    }
    const auto idle = pick_idle_document_source(uses, now, std::nullopt);
    if (!idle) return std::unexpected(std::string(kDocumentSourceLimit));
    registry.sources.erase(positions[idle->key]);
  }
}

sync::Result<HostSource> create_document_source(HostSourceRegistry& registry, const sync::RemoteAuthority& a,
                                                const sync::Document& document, Instant now) {
  auto made = sync::new_document_source(registry.next_generation, sync::StreamBinding{a.remote_workspace, a.incarnation},
                                        document);
  if (!made) return std::unexpected(made.error());
  // next_refresh equal to now is already due, so a new source is projected in the same sample. The
  // caller puts it in the registry.
  return HostSource{std::move(*made), std::nullopt, now, now};
}

std::uint64_t document_refresh_ms(const sync::Document& document) {
  if (std::holds_alternative<sync::doc::GitChanges>(document) || std::holds_alternative<sync::doc::GitDiff>(document))
    return kGitRefreshMs;
  if (std::holds_alternative<sync::doc::Plans>(document) || std::holds_alternative<sync::doc::Plan>(document) ||
      std::holds_alternative<sync::doc::Folders>(document))
    return kPlanRefreshMs;
  return kLiveRefreshMs;
}

namespace {

// Step 8 of a sample: the source brought up to date; `unchanged` when a projection waits
// for its worker, so the source is served as it stands.
sync::Result<void> bring_up_to_date(HostSourceRegistry& registry, SampleHost& host, const sync::RemoteAuthority& a,
                                    HostSource& source, Instant now) {
  const sync::Document& document = source.state.document;
  const store::WorkspaceId workspace = a.workspace;
  if (std::holds_alternative<sync::doc::Manager>(document)) {
    const std::uint64_t revision = host.manager_revision();
    if (source.state.projected_revision != revision) {
      auto value = host.project(workspace, document);
      if (!value) return std::unexpected(value.error());
      // The revision is recorded only after the value was accepted, so a source never claims a
      // revision it doesn't hold.
      if (auto folded = sync::check_document_memory(source.state, std::move(*value)); !folded) return folded;
      source.state.projected_revision = revision;
    }
    // The save state moves without a new revision: these two are written every time.
    if (auto set = sync::check_projection_limits(source.state, "gauge", host.manager_gauge()); !set) return set;
    return sync::check_projection_limits(source.state, "field_move_orphans", host.field_move_orphans(workspace));
  }
  if (const auto* talk = std::get_if<sync::doc::Conversation>(&document)) {
    const auto generation = host.conversation_generation(workspace, talk->agent);
    if (!generation) return std::unexpected(std::string("Agent is no longer in this workspace"));
    if (source.conversation_generation && *source.conversation_generation != *generation) {
      // A new process of the agent: its viewers start over on a new source.
      auto fresh = create_document_source(registry, a, document, now);
      if (!fresh) return std::unexpected(fresh.error());
      // `document` and `talk` refer into `source`, which is why the new source is made in full
      // before the old one is overwritten.
      source = std::move(*fresh);
    }
    source.conversation_generation = *generation;
    return host.sync_conversation(workspace, talk->agent, source.state);
  }
  // From here on documents are projected on a clock: a git document projected at 10000 ms is
  // served as it stands until 14000 ms.
  if (now < source.next_refresh) return {};
  auto value = host.project(workspace, document);
  if (!value) {
    // next_refresh stays where it was, so the wait doesn't cost a whole refresh interval.
    if (value.error() == kStillReading) return {};  // asked again next sample
    return std::unexpected(value.error());
  }
  if (auto folded = sync::check_document_memory(source.state, std::move(*value)); !folded) return folded;
  source.next_refresh = now + std::chrono::milliseconds(document_refresh_ms(document));
  return {};
}

}  // namespace

sync::reply::SyncSample serve_owner_sample(HostSourceRegistry& registry, SampleHost& host,
                                           const sync::RemoteAuthority& authority, const sync::request::Sample& sample,
                                           Instant now) {
  // Checked on every sample, before the lookup, so a source still held is not served once its
  // agent, terminal or workspace is gone.
  if (auto why = host.scope_refusal(authority.workspace, sample.document)) return refused_sample(std::move(*why));
  const std::string key = document_source_key(authority, sample.document);
  std::optional<HostSource> source;
  if (auto found = registry.sources.find(key); found != registry.sources.end()) {
    // Out of the registry while it is worked on, the source can't be evicted by the second
    // admission or counted twice there.
    source = std::move(found->second);
    registry.sources.erase(found);
  } else {
    // Zero bytes, since the size is known only after the projection; this makes sure of a free
    // place before that work is done.
    if (auto admitted = admit_document_source(registry, 0, now); !admitted) return refused_sample(admitted.error());
    auto made = create_document_source(registry, authority, sample.document, now);
    if (!made) return refused_sample(made.error());
    source = std::move(*made);
  }
  // Any failure from here discards the source: the next sample starts on a new one.
  if (auto updated = bring_up_to_date(registry, host, authority, *source, now); !updated) return refused_sample(updated.error());
  // A cursor of another source (an older generation) is not this one's to continue.
  std::optional<sync::Cursor> cursor = sample.cursor;
  if (cursor && cursor->epoch != source->state.epoch) cursor.reset();
  auto batch = sync::build_subscriber_batch(source->state, cursor, sample.lower, sample.history);
  if (!batch) return refused_sample(batch.error());
  // Admitted again at its real size: with 58 MiB in other sources, one that grew from 2 to 5 MiB
  // makes 63 and fits under 64. A refusal drops both the source and the batch just built.
  if (auto admitted = admit_document_source(registry, document_source_size(source->state), now); !admitted)
    return refused_sample(admitted.error());
  source->last_used = now;
  registry.sources.emplace(key, std::move(*source));
  // The outer result carries an error, the inner optional tells whether there is anything to send.
  if (!*batch) return {sync::reply::Unchanged{}};
  return {std::move(**batch)};
}

namespace {

// The window application as the owner samples see it.
class AppSampleHost final : public SampleHost {
 public:
  explicit AppSampleHost(App& app) : app_(app) {}

  std::optional<std::string> scope_refusal(store::WorkspaceId workspace, const sync::Document& document) override {
    const auto index = workspace_index(workspace);
    if (!index) return "Workspace is no longer available";
    if (const auto agent = agent_of(document)) {
      if (!conversation(*index, *agent)) return "Agent is no longer in this workspace";
    } else if (const auto* t = std::get_if<sync::doc::Terminal>(&document)) {
      // The terminal must also belong to the sampled workspace; one open in another workspace is
      // refused.
      const bool here = std::ranges::any_of(
          app_.terminals, [&](const auto& term) { return term->id() == t->agent && term->workspace() == *index; });
      if (!here) return "Terminal no longer exists on this host";
    } else if (std::holds_alternative<sync::doc::Folders>(document) && !app_.settings.remote_administration) {
      return "Host folder administration is disabled";
    }
    return std::nullopt;
  }

  Projection project(store::WorkspaceId workspace, const sync::Document& document) override {
    return project_host_workspace(app_, workspace, document);
  }
  // manager_runtime is reached only when a manager exists.
  std::uint64_t manager_revision() override { return app_.manager ? manager_runtime(app_).revision : 0; }
  json::Value manager_gauge() override { return manager_gauge_value(app_); }
  json::Value field_move_orphans(store::WorkspaceId workspace) override {
    return field_move_orphan_rows(app_, workspace);
  }
  std::optional<std::uint64_t> conversation_generation(store::WorkspaceId workspace, store::AgentId agent) override {
    const auto index = workspace_index(workspace);
    const StructuredAgent* found = index ? conversation(*index, agent) : nullptr;
    if (!found) return std::nullopt;
    return found->conversation().generation;
  }
  sync::Result<void> sync_conversation(store::WorkspaceId workspace, store::AgentId agent,
                                       sync::DocumentSource& source) override {
    const auto index = workspace_index(workspace);
    const StructuredAgent* found = index ? conversation(*index, agent) : nullptr;
    if (!found) return std::unexpected(std::string("Agent is no longer in this workspace"));
    return console::project_console_document(found->conversation().console, source);
  }

 private:
  // Terminals and conversations are matched by position in the settings list, not by id: with ids
  // 7 and 9, workspace 9 is index 1. Positions can shift when the list changes, so look the index
  // up per call and don't store it.
  std::optional<std::size_t> workspace_index(store::WorkspaceId workspace) const {
    const auto& list = app_.settings.workspaces;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].id == workspace) return i;
    return std::nullopt;
  }
  // Terminal has an `agent` member too but yields none here, so scope_refusal looks it up among
  // the terminals and not the conversations.
  static std::optional<store::AgentId> agent_of(const sync::Document& document) {
    return std::visit(
        [](const auto& d) -> std::optional<store::AgentId> {
          using D = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<D, sync::doc::Conversation> || std::is_same_v<D, sync::doc::Diagnostics> ||
                        std::is_same_v<D, sync::doc::Provider> || std::is_same_v<D, sync::doc::Approvals>)
            return d.agent;
          else return std::nullopt;
        },
        document);
  }
  // Borrowed from app_.conversations, so use it within the call. A null from as_structured reads
  // as no such agent.
  const StructuredAgent* conversation(std::size_t workspace, store::AgentId agent) const {
    for (const auto& c : app_.conversations)
      if (c->agent_id() == agent && c->workspace() == workspace) return as_structured(c.get());
    return nullptr;
  }

  App& app_;
};

}  // namespace

// The host keeps a reference to `app`, which must outlive it.
std::unique_ptr<SampleHost> app_sample_host(App& app) { return std::make_unique<AppSampleHost>(app); }

}  // namespace kestrane::app
