/*
 * Turns what the window asks for and shows into a bounded set of document copies, and keeps the
 * shared views in step with them. Opening a document merely records an entry; a later tick
 * subscribes it, its packets are joined and applied, and an Ack is queued. Messages made here wait
 * in one first-in, first-out queue that tick drains. A binding must be set before a new document
 * can be opened, and the reply to the probe must settle the mode before tick subscribes or reads
 * pages. The mutex covers the shared struct but not the client's own entries and queue.
 */
#include "sync/viewer_client.h"

#include <algorithm>
#include <cstring>

namespace kestrane::sync {

namespace {

// The notifications document is exempt from eviction, from the idle unsubscribe and from paged
// reads, so each of those loops tests for it here.
bool is_notifications(const Document& d) { return std::holds_alternative<doc::Notifications>(d); }

ClientControl unsubscribe(const std::string& id) { return control::Sync{id, request::Unsubscribe{}}; }

// Beside a conversation's new view, under the lock that publishes it.
void publish_rows(ViewerDocuments& shared, const std::string& key, const SyncedDocument& copy,
                  std::vector<SharedTree>&& rows) {
  // Each publication makes a new immutable vector, so a reader that copied the pointer under the
  // lock can go on using its rows after a later batch replaces them.
  if (is_conversation(copy.document))
    shared.published_rows[key] = std::make_shared<const std::vector<SharedTree>>(std::move(rows));
  else
    shared.published_rows.erase(key);
}

}  // namespace

// The revision moves even when the same list is declared again. Both counters start at 0, so
// take_shown does nothing before the first declaration.
void declare_shown_documents(ViewerDocuments& shared, std::vector<Document> documents) {
  if (documents.size() > kShownDocuments) documents.resize(kShownDocuments);
  std::lock_guard lock(shared.mutex);
  shared.shown = std::move(documents);
  ++shared.shown_revision;
}

bool ViewerDocumentClient::take_shown(ViewerDocuments& shared) {
  std::vector<Document> documents;
  {
    // The list is copied under the lock and its keys are encoded after it is released, which keeps
    // the window's wait short.
    std::lock_guard lock(shared.mutex);
    if (shared.shown_revision == shown_seen_) return false;
    shown_seen_ = shared.shown_revision;
    documents = shared.shown;
  }
  shown_.clear();
  for (Document& d : documents) {
    std::string key = encode_document_key(d);
    shown_.emplace_back(std::move(key), std::move(d));
  }
  // A document no longer shown loses its read time. If it is shown again within the second, it
  // counts as fresh and can be read at once instead of waiting out the old interval.
  std::erase_if(paged_reads_, [&](const auto& read) {
    return std::none_of(shown_.begin(), shown_.end(), [&](const auto& s) { return s.first == read.first; });
  });
  return true;
}

// The shown documents are in use now, as if the window had just asked for each.
bool ViewerDocumentClient::use_shown(ViewerDocuments& shared, Instant now) {
  // Refreshing last_used here is what keeps a shown document from the idle unsubscribe later in
  // the same tick. One that was evicted meanwhile gets a new entry.
  for (const auto& [key, document] : shown_) {
    if (auto it = entries_.find(key); it != entries_.end()) {
      it->second.last_used = now;
    } else if (!open_document(document, shared)) {
      return false;
    }
  }
  return true;
}

// Without document sync the shown documents are read again each second, as the window
// would when drawing; a read the window sent itself counts.
void ViewerDocumentClient::read_shown_pages(Instant now) {
  for (std::size_t i = 0; i < shown_.size() && i < kPagedFallbackDocuments; ++i) {
    const auto& [key, document] = shown_[i];
    if (is_notifications(document)) continue;
    // A first sighting stores the current time and goes straight on to the read; a known document
    // waits until a full kPagedRefresh has passed since its stored time. The queue call below
    // cannot fail, because it is reached with at most 23 messages waiting and the limit is 32.
    auto [it, fresh] = paged_reads_.try_emplace(key, now);
    if (!fresh && now - it->second < kPagedRefresh) continue;
    // A busy queue leaves the read to a later tick, with room kept for what must be queued.
    if (outbound_.size() > kSubscribeQueueRoom) return;
    (void)queue(control::Read{key, PageRequest{document, std::nullopt, 0, kPageBytes}});
    it->second = now;
  }
}

// False means that 32 messages are already waiting and this one was not added. Callers pass that
// up as fatal, since a lost Ack or Unsubscribe would leave host and viewer with different ideas of
// the subscription.
bool ViewerDocumentClient::queue(ClientControl message) {
  if (outbound_.size() >= kViewerOutbound) return false;
  outbound_.push_back(std::move(message));
  return true;
}

std::map<std::string, ViewerDocumentEntry>::iterator ViewerDocumentClient::by_subscription(std::string_view id) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const auto& e) { return e.second.subscription && *e.second.subscription == id; });
}

// Forgets a copy altogether, unlike the idle unsubscribe in tick, which keeps the copy for a later
// return. The key is copied and the subscription moved out first, because erasing the entry
// destroys both. A document that was not subscribed queues nothing.
bool ViewerDocumentClient::remove_entry(std::map<std::string, ViewerDocumentEntry>::iterator it,
                                        ViewerDocuments& shared) {
  const std::string key = it->first;
  std::optional<std::string> subscription = std::move(it->second.subscription);
  entries_.erase(it);
  if (subscription) {
    if (!queue(unsubscribe(*subscription))) return false;
    drop_document_assembly(assemblies_, *subscription);
  }
  std::lock_guard lock(shared.mutex);
  shared.published.erase(key);
  shared.published_rows.erase(key);
  ++changes_;
  return true;
}

// Picks the entry with the oldest last_used, passing over notifications and the key in keep, if
// given. On a tie the first in key order wins. Returns end() when nothing may be evicted, which
// both callers treat as failure.
std::map<std::string, ViewerDocumentEntry>::iterator ViewerDocumentClient::choose_eviction(const std::string* keep) {
  auto chosen = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (is_notifications(it->second.document) || (keep && it->first == *keep)) continue;
    if (chosen == entries_.end() || it->second.last_used < chosen->second.last_used) chosen = it;
  }
  return chosen;
}

// Sends nothing itself: the new entry has no subscription and a retry time of now, so the next
// streaming tick finds it among its candidates. Opening a document that is already held succeeds
// even without a binding.
bool ViewerDocumentClient::open_document(const Document& document, ViewerDocuments& shared) {
  std::string key = encode_document_key(document);
  const Instant now = clock_.now();
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second.last_used = now;
    return true;
  }
  // Room is made before inserting, so the count stays within 16: with 16 held, the least recently
  // used one goes and the new one takes its place.
  if (entries_.size() >= kViewerDocuments) {
    auto victim = choose_eviction(nullptr);
    if (victim == entries_.end() || !remove_entry(victim, shared)) return false;
  }
  if (!binding_) return false;
  ViewerDocumentEntry entry;
  entry.synced = new_synced_document(*binding_, document);
  entry.document = document;
  entry.last_used = now;
  entry.retry_at = now;
  entries_.emplace(std::move(key), std::move(entry));
  return true;
}

ViewerDocumentClient::Intercept ViewerDocumentClient::intercept(const ClientControl& message,
                                                                ViewerDocuments& shared) {
  if (const auto* read = std::get_if<control::Read>(&message)) {
    // While the mode is still unknown the read is consumed too. The entry then waits for the
    // probe's answer, and if that leads to paging, fall_back_to_paging asks for its first page.
    if (read->request.offset == 0 && mode_ != SyncMode::paging) {
      return open_document(read->request.document, shared) ? Intercept::consumed : Intercept::fatal;
    }
    // Stamping the window's own read postpones the client's next one for the same document, so the
    // two do not ask twice within a second. Reads at other offsets leave the time alone.
    if (read->request.offset == 0)
      if (auto it = paged_reads_.find(read->id); it != paged_reads_.end()) it->second = clock_.now();
    return Intercept::pass;
  }
  if (const auto* sync = std::get_if<control::Sync>(&message)) {
    // A history request is consumed without being sent when its id matches no current
    // subscription, as after a resubscribe, or when one is already pending for that document.
    // Other Sync messages pass.
    if (!std::holds_alternative<request::History>(sync->request)) return Intercept::pass;
    auto it = by_subscription(sync->id);
    if (it != entries_.end() && mode_ == SyncMode::streaming && !it->second.history_pending) {
      it->second.history_pending = true;
      // Sent behind the acknowledgements already queued: the window asks from the lower
      // bound of a batch it sees, and a request that overtook that batch's Ack would find
      // the host's bound not yet moved, be ignored, and leave the history pending for good.
      return queue(message) ? Intercept::consumed : Intercept::fatal;
    }
    return Intercept::consumed;
  }
  return Intercept::pass;
}

// Asks for the first page of the held documents in key order, up to 8, and adds the workspace if
// it is not among them. The document key serves as the read's id, which is how intercept matches a
// read to its time in paged_reads_.
ViewerDocumentClient::ReplyResult ViewerDocumentClient::fall_back_to_paging() {
  mode_ = SyncMode::paging;
  std::vector<Document> documents;
  bool workspace = false;
  for (const auto& [key, e] : entries_) {
    if (is_notifications(e.document)) continue;
    workspace = workspace || std::holds_alternative<doc::Workspace>(e.document);
    documents.push_back(e.document);
  }
  if (!workspace) documents.push_back(doc::Workspace{});
  for (std::size_t i = 0; i < documents.size() && i < kPagedFallbackDocuments; ++i) {
    if (!queue(control::Read{encode_document_key(documents[i]), PageRequest{documents[i], std::nullopt, 0, kPageBytes}})) {
      return ReplyResult::fatal;
    }
  }
  return ReplyResult::handled;
}

ViewerDocumentClient::ReplyResult ViewerDocumentClient::handle_reply(const Reply& reply, ViewerDocuments& shared) {
  if (const auto* caps = std::get_if<reply::SyncCapabilities>(&reply)) {
    // A capabilities reply with another id or version is fatal rather than a reason to page.
    if (caps->id != kDocumentSyncProbe || caps->version != kDocumentSyncVersion) return ReplyResult::fatal;
    mode_ = SyncMode::streaming;
    for (const Document& d : {Document{doc::Notifications{}}, Document{doc::Workspace{}}, Document{doc::Manager{}}}) {
      if (!open_document(d, shared)) return ReplyResult::fatal;
    }
    return ReplyResult::handled;
  }
  // An ordinary refusal or page bearing the probe's id shows that the host did not answer with
  // capabilities, so it selects paging. With any other id the reply belongs to someone else.
  if (const auto* refused = std::get_if<reply::CommandRefused>(&reply)) {
    return refused->id == kDocumentSyncProbe ? fall_back_to_paging() : ReplyResult::not_mine;
  }
  if (const auto* page = std::get_if<reply::DocumentPage>(&reply)) {
    return page->id == kDocumentSyncProbe ? fall_back_to_paging() : ReplyResult::not_mine;
  }
  if (const auto* refused = std::get_if<reply::DocumentRefused>(&reply)) {
    if (refused->id == kDocumentSyncProbe) return fall_back_to_paging();
    auto it = by_subscription(refused->id);
    if (it == entries_.end()) {
      // A refusal can arrive after its subscription was dropped here. The prefix marks it as one
      // of the ids made in tick, so it is swallowed instead of being passed on as unknown.
      return refused->id.size() >= 3 && refused->id.starts_with("ds-") ? ReplyResult::handled : ReplyResult::not_mine;
    }
    ViewerDocumentEntry& e = it->second;
    e.reset_requested = false;
    e.history_pending = false;
    // The assembly is dropped while the subscription still holds its id. No Unsubscribe is queued,
    // as the host has refused the subscription. The copy starts afresh, and tick leaves the
    // document alone for 5 s.
    drop_document_assembly(assemblies_, *e.subscription);
    e.subscription.reset();
    e.retry_at = clock_.now() + kRefusedRetry;
    e.synced = new_synced_document(e.synced.binding, e.document);
    std::lock_guard lock(shared.mutex);
    shared.published.erase(it->first);
    shared.published_rows.erase(it->first);
    shared.errors[it->first] = refused->detail;
    ++changes_;
    return ReplyResult::handled;
  }
  return ReplyResult::not_mine;
}

// The id must not refer to the entry's own subscription string, which is cleared before the
// Unsubscribe is built from it. An id without an entry loses its assembly and counts as success.
bool ViewerDocumentClient::fail_transfer(const std::string& id, ViewerDocuments&) {
  drop_document_assembly(assemblies_, id);
  auto it = by_subscription(id);
  if (it == entries_.end()) return true;
  ViewerDocumentEntry& e = it->second;
  // Failures add up until a batch is applied or bind clears them. The first three in a row each
  // lead to a new subscription with a reset; the fourth returns false and ends the session.
  if (e.failures < 255) ++e.failures;
  if (e.failures > kToleratedFailures) return false;
  e.reset_requested = true;
  e.history_pending = false;
  e.subscription.reset();
  e.retry_at = clock_.now();
  return queue(unsubscribe(id));
}

ViewerDocumentClient::PacketResult ViewerDocumentClient::handle_packet(std::string_view message,
                                                                       ViewerDocuments& shared) {
  // The four-byte mark comes first, then one byte with the id's length, then the id from byte 5.
  // Text without the mark is handed back so that the caller can read it as JSON, while a marked
  // message with a malformed header is fatal.
  if (message.size() < 4 || std::memcmp(message.data(), "AXD1", 4) != 0) return PacketResult::not_a_packet;
  if (message.size() == 4) return PacketResult::fatal;
  const std::size_t length = static_cast<unsigned char>(message[4]);
  if (length == 0 || length > kMaxSubscriptionIdBytes || message.size() < kPacketHeaderBytes + length ||
      !valid_subscription_id(message.substr(5, length))) {
    return PacketResult::fatal;
  }
  const std::string id(message.substr(5, length));
  // Packets for a subscription already given up may still be on their way; they are consumed
  // without effect.
  if (by_subscription(id) == entries_.end()) return PacketResult::consumed;
  Result<PacketOutcome> outcome = receive_document_packet(assemblies_, message, clock_.now());
  if (!outcome) return fail_transfer(id, shared) ? PacketResult::consumed : PacketResult::fatal;
  if (std::holds_alternative<TransferPending>(*outcome)) return PacketResult::consumed;
  TransferComplete& done = std::get<TransferComplete>(*outcome);
  auto it = by_subscription(id);
  ViewerDocumentEntry& e = it->second;
  // A pending history request is settled by a batch that resets the copy or moves its lower bound.
  // A batch that merely brings newer changes leaves it pending.
  const bool moves_window = done.batch.reset || done.batch.base_lower != done.batch.lower;
  Result<bool> applied = apply_document_batch(e.synced, done.batch, done.delivery, done.digest);
  if (!applied) return fail_transfer(id, shared) ? PacketResult::consumed : PacketResult::fatal;
  e.failures = 0;
  e.reset_requested = false;
  if (moves_window) e.history_pending = false;
  // When applying reports false there is nothing new to publish, but the batch is still
  // acknowledged below.
  if (*applied) {
    std::vector<SharedTree> rows;
    // The view is built before the lock is taken, so the window waits just for the assignments.
    // View and rows change under one lock and cannot be seen out of step.
    SharedTree view = synced_document_view(e.synced, id, &rows);
    std::lock_guard lock(shared.mutex);
    shared.published[it->first] = std::move(view);
    publish_rows(shared, it->first, e.synced, std::move(rows));
    shared.errors.erase(it->first);
    ++changes_;
  }
  if (!queue(control::Sync{id, request::Ack{done.delivery, done.batch.cursor, done.batch.lower}})) {
    return PacketResult::fatal;
  }
  const std::string keep = it->first;
  // The total is added up again after each removal. With 30 MiB in the copy just updated and
  // others of 25 and 20 MiB, the sum of 75 exceeds 64, so the older of the two goes and the loop
  // ends. If the updated copy and notifications alone are too large, no victim is left and the
  // result is fatal.
  for (;;) {
    std::uint64_t memory = 0;
    for (const auto& [key, entry] : entries_) memory += entry.synced.memory;
    if (memory <= kViewerMemory) break;
    auto victim = choose_eviction(&keep);
    if (victim == entries_.end() || !remove_entry(victim, shared)) return PacketResult::fatal;
  }
  return PacketResult::consumed;
}

std::optional<std::vector<ClientControl>> ViewerDocumentClient::tick(ViewerDocuments& shared) {
  const Instant now = clock_.now();
  // Transfers that ran out of time are failed first, so a document whose transfer expired can be
  // subscribed again further down in this same turn.
  for (const std::string& id : expire_document_assemblies(assemblies_, now)) {
    if (!fail_transfer(id, shared)) return std::nullopt;
  }
  (void)take_shown(shared);
  if (mode_ == SyncMode::paging) read_shown_pages(now);
  if (mode_ == SyncMode::streaming) {
    if (!open_document(doc::Notifications{}, shared)) return std::nullopt;
    if (!use_shown(shared, now)) return std::nullopt;
    // This must follow use_shown, which has just refreshed the shown documents. The entry keeps
    // its copy and cursor, so a document looked at again resumes from there instead of from
    // nothing.
    for (auto& [key, e] : entries_) {
      if (is_notifications(e.document) || !e.subscription || now - e.last_used <= kViewerIdle) continue;
      std::string id = std::move(*e.subscription);
      e.subscription.reset();
      drop_document_assembly(assemblies_, id);
      if (!queue(unsubscribe(id))) return std::nullopt;
    }
    std::size_t count = std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e.second.subscription.has_value(); });
    std::vector<std::map<std::string, ViewerDocumentEntry>::iterator> candidates;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      const ViewerDocumentEntry& e = it->second;
      if (!e.subscription && e.retry_at <= now && now - e.last_used <= kViewerIdle) candidates.push_back(it);
    }
    // The most recently used documents go first, since the limits below may stop the loop before
    // all candidates are served.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](auto a, auto b) { return a->second.last_used > b->second.last_used; });
    for (auto it : candidates) {
      // The test precedes the addition, so at a count of 8 one more is opened and at 9 the loop
      // stops. In the same way the queue grows to at most 24 here, leaving 8 places for
      // acknowledgements and unsubscribes.
      if (count > kViewerSubscriptions || outbound_.size() > kSubscribeQueueRoom) break;
      if (counter_ == UINT64_MAX) return std::nullopt;
      // The counter survives reset and bind, so an id is not used twice by one client and a late
      // packet cannot be taken for a newer subscription's.
      const std::string id = "ds-" + std::to_string(++counter_);
      ViewerDocumentEntry& e = it->second;
      e.subscription = id;
      e.history_pending = false;
      std::optional<Cursor> cursor = e.synced.cursor;
      // Only the cursor being sent is altered, to a sequence beyond any the copy has reached, to
      // ask for a reset. The copy keeps its own cursor, and the request stands until a batch is
      // applied.
      if (cursor && e.reset_requested) cursor->sequence = UINT64_MAX;
      // The view carries the subscription id, so a copy kept from an earlier subscription is
      // published again under the new one. History requests naming the old id would be dropped by
      // intercept.
      if (e.synced.cursor) {
        std::vector<SharedTree> rows;
        SharedTree view = synced_document_view(e.synced, id, &rows);
        std::lock_guard lock(shared.mutex);
        shared.published[it->first] = std::move(view);
        publish_rows(shared, it->first, e.synced, std::move(rows));
        ++changes_;
      }
      if (!queue(control::Sync{id, request::Subscribe{e.document, cursor, e.synced.lower}})) return std::nullopt;
      ++count;
    }
  }
  std::vector<ClientControl> out;
  // What does not fit stays queued in order: ten messages leave as 4, 4 and 2 over three turns.
  while (!outbound_.empty() && out.size() < kViewerMessagesPerTick) {
    out.push_back(std::move(outbound_.front()));
    outbound_.pop_front();
  }
  return out;
}

Instant ViewerDocumentClient::next_due(Instant now) const {
  // Messages still queued, transfers under way (they expire), a mode not yet known and a
  // host without document sync (its shown documents are read again each second) keep the
  // turns going.
  if (mode_ != SyncMode::streaming || !outbound_.empty() || !assemblies_.open.empty()) return now;
  const auto is_shown = [&](const std::string& key) {
    return std::any_of(shown_.begin(), shown_.end(), [&](const auto& s) { return s.first == key; });
  };
  Instant due = Instant::max();
  // The extra millisecond matches tick, which still counts a document as in use at exactly 3 s:
  // last used at 10.000 s, it is due at 13.001 s. Shown documents and notifications have no idle
  // deadline, as tick keeps them in use. With nothing to wait for, the result stays
  // Instant::max().
  for (const auto& [key, e] : entries_) {
    const bool kept = is_notifications(e.document) || is_shown(key);
    if (e.subscription) {
      // Past kViewerIdle unused, a document no longer shown is unsubscribed.
      if (!kept) due = std::min(due, e.last_used + kViewerIdle + std::chrono::milliseconds(1));
    } else if (kept || now - e.last_used <= kViewerIdle) {
      due = std::min(due, std::max(now, e.retry_at));  // subscribed (again) once it may be
    }
  }
  for (const auto& [key, document] : shown_)
    if (!entries_.count(key)) return now;  // opened on the next turn
  return due;
}

// The published views are left alone, so the window can go on showing them while the connection is
// down. Until a reply settles the mode again, tick neither subscribes nor reads pages.
void ViewerDocumentClient::reset() {
  mode_ = SyncMode::unknown;
  outbound_.clear();
  assemblies_ = AssemblyMap{};
  for (auto& [key, e] : entries_) e.subscription.reset();
}

void ViewerDocumentClient::bind(const StreamBinding& binding, ViewerDocuments& shared) {
  // Reconnecting to the same binding skips this and keeps the views readable. With a different one
  // they describe another stream and must go before the copies are rebound.
  if (binding_ && !(*binding_ == binding)) {
    std::lock_guard lock(shared.mutex);
    shared.published.clear();
    shared.published_rows.clear();
    shared.errors.clear();
    ++changes_;
  }
  const Instant now = clock_.now();
  for (auto& [key, e] : entries_) {
    e.subscription.reset();
    rebind_synced_document(e.synced, binding);
    e.reset_requested = false;
    e.history_pending = false;
    e.failures = 0;
    // Failure counts and the wait after a refusal do not carry over to the new connection, so each
    // document still in use may be subscribed as soon as streaming is confirmed.
    e.retry_at = now;
  }
  binding_ = binding;
  reset();
}

}  // namespace kestrane::sync
