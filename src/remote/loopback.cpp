/*
 * Runs a host server and a viewer against each other in one process and checks that the viewer
 * ends up holding what the host holds. The viewer side queues messages while its context is polled
 * and works through them in step(), so its client, replica and inbox need no lock. The owner side
 * answers the server's queued requests from its own document sources. The check drives both from
 * one loop in the calling thread while the serve task runs on a second one. What passes between
 * the two threads goes through the transport, the request queue, the locked record stream and an
 * atomic flag.
 */
#include "remote/loopback.h"

#include <random>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "remote/host_serve.h"
#include "remote/memory_transport.h"

namespace kestrane::remote {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// --- the viewer ----------------------------------------------------------------------------

LoopbackViewer::LoopbackViewer(std::shared_ptr<MessageTransport> transport, asio::io_context& context,
                               const platform::Clock& clock, sync::StreamBinding binding)
    : transport_(std::move(transport)), context_(context), binding_(std::move(binding)), client_(clock) {
  replica_.binding = binding_;
}

// Keeps the first reason only: close() makes the pending receive and sends fail as well, and their
// later calls here must not hide what ended the session.
void LoopbackViewer::fail(std::string why) {
  if (!failure_) failure_ = std::move(why);
  transport_->close();
}

void LoopbackViewer::send_text(std::string text) {
  // The handler holds a bare `this`. It runs only while step() polls the context, so the viewer
  // must outlive the last poll.
  transport_->async_send(std::move(text), sync::SendLane::Control, [this](std::optional<TransportFailure> f) {
    if (f) fail("send: " + f->debug_text());
  });
}

// The catch-up request goes out before the probe. Nothing is polled here, so no answer can be
// handled before the first step().
void LoopbackViewer::start() {
  client_.bind(binding_, documents_);
  std::string text;
  // A replica that holds nothing yet sends kNoStreamCursor; otherwise the request names the cursor
  // it has reached.
  sync::write_stream_message(
      sync::stream::CatchupRequest{binding_, replica_.cursor ? *replica_.cursor : sync::kNoStreamCursor}, text);
  send_text(std::move(text));
  std::string probe;
  json::Error error;
  sync::write_client_control(sync::control::Read{std::string(sync::kDocumentSyncProbe),
                                                 sync::PageRequest{sync::doc::Workspace{}, std::nullopt, 0, 1}},
                             probe, error);
  send_text(std::move(probe));
  receive();
}

// Keeps one receive outstanding and starts the next from each completion, until a failure ends the
// chain. The guard matters because the memory transport answers a second receive with a closed
// failure, which would end the session through fail(). Messages are only queued here; step()
// handles them.
void LoopbackViewer::receive() {
  if (receiving_ || failure_) return;
  receiving_ = true;
  transport_->async_receive([this](std::expected<ReceivedMessage, TransportFailure> m) {
    receiving_ = false;
    if (!m) return fail("receive: " + m.error().debug_text());
    inbox_.push_back(std::move(m->bytes));
    receive();
  });
}

// The first reader that knows the text keeps it. A text that none of them accepts is dropped and
// the session goes on, while a refused packet, a refused reply or a stream message that does not
// apply ends it.
void LoopbackViewer::handle(std::string message) {
  if (message.starts_with(sync::kDictationReplyPrefix)) {
    dictation_replies_.push_back(std::move(message));
    return;
  }
  switch (client_.handle_packet(message, documents_)) {
    case sync::ViewerDocumentClient::PacketResult::fatal: return fail("document packet refused");
    case sync::ViewerDocumentClient::PacketResult::consumed: return;
    case sync::ViewerDocumentClient::PacketResult::not_a_packet: break;
  }
  if (json::Result<sync::Reply> reply = sync::read_reply_json(message)) {
    switch (client_.handle_reply(*reply, documents_)) {
      case sync::ViewerDocumentClient::ReplyResult::fatal: return fail("reply refused");
      case sync::ViewerDocumentClient::ReplyResult::handled: return;
      case sync::ViewerDocumentClient::ReplyResult::not_mine: replies_.push_back(std::move(*reply)); return;
    }
  }
  if (json::Result<sync::StreamMessage> m = sync::read_stream_message_json(message)) {
    const sync::StreamOutcome outcome = sync::apply_stream_message(replica_, *m);
    if (outcome != sync::StreamOutcome::Applied) fail("record stream: " + std::string(sync::stream_outcome_name(outcome)));
  }
}

// One turn of the viewer: poll, handle, tick, poll. The second poll starts the sends this turn has
// queued, so they need not wait for the next call.
bool LoopbackViewer::step(bool tick) {
  // A context that ran out of work stops; the transport posts to it again later.
  if (context_.stopped()) context_.restart();
  context_.poll();
  // Cleared after the move because a moved-from vector has no promised content. A failure midway
  // drops the rest of the batch.
  std::vector<std::string> inbox = std::move(inbox_);
  inbox_.clear();
  for (std::string& m : inbox) {
    if (failure_) break;
    handle(std::move(m));
  }
  if (tick && !failure_) {
    std::optional<std::vector<sync::ClientControl>> out = client_.tick(documents_);
    if (!out) {
      fail("document client ended the session");
    } else {
      for (const sync::ClientControl& m : *out) {
        std::string text;
        json::Error error;
        if (!sync::write_client_control(m, text, error)) {
          fail(error.message);
          break;
        }
        send_text(std::move(text));
        // on_ack runs once the text has been passed to the transport, not once the host has it.
        if (const auto* s = std::get_if<sync::control::Sync>(&m); s && on_ack) {
          if (const auto* ack = std::get_if<sync::request::Ack>(&s->request)) on_ack(s->id, ack->cursor);
        }
      }
    }
  }
  if (context_.stopped()) context_.restart();
  context_.poll();
  return !failure_;
}

// Only a message the client passes is written and sent here; with any other verdict nothing leaves
// from this call.
void LoopbackViewer::send(const sync::ClientControl& message) {
  if (client_.intercept(message, documents_) != sync::ViewerDocumentClient::Intercept::pass) return;
  std::string text;
  json::Error error;
  if (sync::write_client_control(message, text, error)) send_text(std::move(text));
}

// --- the owner -----------------------------------------------------------------------------

ScriptedOwner::ScriptedOwner(sync::StreamBinding binding) : binding_(std::move(binding)) {}

// The reference stays valid while other documents are added, since a std::map does not move its
// elements. The check relies on this: it holds two such references through the whole run.
sync::DocumentSource& ScriptedOwner::source(const sync::Document& document) {
  const std::string key = sync::encode_document_key(document);
  auto it = sources_.find(key);
  if (it == sources_.end()) {
    sync::Result<sync::DocumentSource> made = sync::new_document_source(next_generation_, binding_, document);
    it = sources_.emplace(key, std::move(*made)).first;
  }
  return it->second;
}

// Takes requests until the queue is empty. The count includes those dropped without a reply.
std::size_t ScriptedOwner::answer(sync::HostRequestQueue& queue, std::uint64_t now_ms) {
  std::size_t n = 0;
  while (std::optional<sync::HostRequest> request = queue.try_recv()) {
    ++n;
    if (auto* sync_request = std::get_if<sync::control::Sync>(&request->control)) {
      const auto* sample = std::get_if<sync::request::Sample>(&sync_request->request);
      if (!sample) continue;  // dropped: the server answers "interrupted"
      // There are three outcomes: an error is sent as Refused, an empty optional as Unchanged, and
      // a batch as itself.
      sync::Result<std::optional<sync::Batch>> batch =
          sync::build_subscriber_batch(source(sample->document), sample->cursor, sample->lower, sample->history);
      if (!batch) {
        request->reply.send(sync::reply::SyncSample{sync::reply::Refused{batch.error()}});
      } else if (!*batch) {
        request->reply.send(sync::reply::SyncSample{sync::reply::Unchanged{}});
      } else {
        // The callback must see the batch before the next line moves it into the reply. It also
        // records the expected state before the viewer can acknowledge the batch.
        if (on_batch) on_batch(**batch);
        request->reply.send(sync::reply::SyncSample{std::move(**batch)});
      }
    } else if (auto* read = std::get_if<sync::control::Read>(&request->control)) {
      // The snapshot key joins principal and document, so two principals reading one document use
      // different keys. The text to be paged is written from the document's root alone, without
      // its rows.
      const std::string key = request->authority.principal + " " + sync::encode_document_key(read->request.document);
      sync::Result<sync::Page> page = sync::page_host_document(
          snapshots_, key, read->request, now_ms, [&](const sync::Document& d) -> sync::Result<std::string> {
            std::string out;
            json::TextWriter w(out, json::Style::compact);
            json::write_value_tree(w, source(d).root);
            return out;
          });
      if (page) {
        request->reply.send(sync::reply::DocumentPage{read->id, std::move(*page)});
      } else {
        request->reply.send(sync::reply::DocumentRefused{read->id, page.error()});
      }
    } else if (auto* query = std::get_if<sync::control::ReceiptQuery>(&request->control)) {
      request->reply.send(sync::reply::CommandRefused{
          query->id,
          "No retained receipt is known. Receipts are retained through the command deadline plus two minutes; "
          "expired command IDs cannot execute again. Inspect host state before issuing a new command"});
    } else if (auto* command = std::get_if<sync::control::Command>(&request->control)) {
      request->reply.send(sync::reply::CommandRefused{command->command.id, "Host workspace edits are disabled"});
    }
  }
  return n;
}

// --- the check -----------------------------------------------------------------------------

namespace {

// The key leads with n as a number, while the id holds it as text, where "row-10" sorts before
// "row-2".
sync::Tree row_of(std::uint64_t n, std::string output) {
  return sync::Tree{{"id", "row-" + std::to_string(n)},
                    {"key", sync::Tree::array({n, 0u, 0u, 0u})},
                    {"output", std::move(output)},
                    {"author", "Agent"}};
}

// The root and the rows from `lower` on, as the viewer shows them (rows shared with the
// source, so keeping one for each batch costs pointers).
struct ExpectedState {
  sync::Tree root;
  std::vector<sync::SharedTree> rows;
};

// Without `lower` every row is taken; with it, the row at `lower` itself is included. The rows are
// put in key order because view_shows() compares them by position.
ExpectedState expected_state(const sync::DocumentSource& s, const std::optional<sync::RowKey>& lower) {
  ExpectedState out{s.root, {}};
  std::vector<const sync::SourceRow*> rows;
  for (const auto& [id, r] : s.rows) {
    if (!lower || r.key >= *lower) rows.push_back(&r);
  }
  std::stable_sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->key < b->key; });
  for (const auto* r : rows) out.rows.push_back(r->row);
  return out;
}

// The loops find rows and fields that are missing or differ, and the size test at the end finds
// fields the root does not have. A root of three fields needs a view of exactly five.
bool view_shows(const sync::Tree& view, const ExpectedState& expected) {
  if (!view.is_object() || !view.contains("rows") || !expected.root.is_object()) return false;
  const sync::Tree& rows = view["rows"];
  if (rows.size() != expected.rows.size()) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!sync::trees_equal(rows[i], *expected.rows[i])) return false;
  }
  for (const auto& [name, value] : expected.root.items()) {
    if (!view.contains(name) || !sync::trees_equal(view[name], value)) return false;
  }
  return view.size() == expected.root.size() + 2;  // and "rows", "_sync"
}

}  // namespace

// Works in two phases: it first fetches history until the viewer holds the whole conversation,
// then alternates bursts of edits with waiting for the viewer to be in step again. `seed` fixes
// the random choices, but the timing between the two threads can still differ from run to run.
sync::Result<SyncCheckReport> run_workspace_sync_check(std::size_t edits, std::uint32_t seed) {
  const sync::StreamBinding binding{"loopback-workspace", "loopback-host"};
  // The session expires 3,600,000 ms, one hour, after the start, well past the 300 s the loop
  // allows itself.
  const sync::AdmittedSession session{"loopback-principal", "loopback-session", "loopback-viewer", "loopback-host",
                                      binding.workspace,    binding.host_incarnation, 1, 1,
                                      platform::clock_now_ms() + 3600'000, 1, 3};
  asio::io_context host_context;
  // Without the guard run() could return for lack of work before the transport posts anything. The
  // viewer's context has no guard, which is why step() restarts it.
  auto work = asio::make_work_guard(host_context);
  std::thread host_thread([&] { host_context.run(); });
  // Declared outside the block below, so it outlives the viewer. Handlers still pending when the
  // viewer is gone are destroyed unrun, since nothing polls this context again.
  asio::io_context viewer_context;
  const platform::SystemClock clock;
  SyncCheckReport report;
  std::optional<std::string> failure;

  {
    MemoryTransportPair pair = make_memory_transport_pair(host_context.get_executor(), viewer_context.get_executor(), session);
    auto stream = std::make_shared<sync::SharedRecordStream>();
    stream->source.binding = binding;
    sync::RecordSet records;
    for (std::uint64_t room = 1; room <= 4; ++room) {
      records.emplace("room:" + std::to_string(room), sync::record::Room{room, "Room " + std::to_string(room)});
    }
    {
      // The stream is shared with the server on the host thread, so this function touches its
      // source only under the mutex. `records` stays with the calling thread and needs no lock.
      std::lock_guard lock(stream->mutex);
      sync::publish_records(stream->source, records);
    }
    auto requests = sync::make_host_request_queue();
    auto context = std::make_shared<sync::HostContext>();
    context->device_id = session.destination_device;
    context->is_product_signed_in = [] { return true; };
    ServeInputs inputs;
    inputs.server.session = session;
    inputs.server.expiry = std::make_shared<sync::SessionExpiry>(session.expires_at_ms);
    inputs.server.context = context;
    inputs.server.local_workspace = 1;
    inputs.server.stream = stream;
    inputs.server.requests = requests;
    inputs.server.rotation_seed = seed;
    inputs.transport = pair.host;
    std::atomic<bool> served_to_end{false};
    std::shared_ptr<ServeTask> task = start_serve_task(std::move(inputs), [&] { served_to_end = true; });

    ScriptedOwner owner(binding);
    const sync::Document conversation = sync::doc::Conversation{1};
    const std::string conversation_key = sync::encode_document_key(conversation);
    sync::DocumentSource& talk = owner.source(conversation);
    sync::check_document_memory(talk, sync::Tree{{"display_name", "Loopback"}, {"provider", "Codex"}, {"trimmed", false}});
    std::uint64_t next_row = 1;
    for (; next_row <= 2000; ++next_row) sync::upsert_source_row(talk, row_of(next_row, "line " + std::to_string(next_row)), 1);
    sync::DocumentSource& workspace = owner.source(sync::doc::Workspace{});
    sync::check_document_memory(workspace, sync::Tree{{"name", "Loopback"}, {"gauge", 0u}});

    // What each batch leaves the viewer holding, to compare with its view after the ack.
    std::map<std::pair<std::string, std::uint64_t>, ExpectedState> expected;
    owner.on_batch = [&](const sync::Batch& b) {
      ++report.batches;
      // Keyed by epoch and sequence, the two values an acknowledgement can be matched by.
      // Workspace batches are counted but leave no entry.
      if (b.document == conversation) expected[{b.cursor.epoch, b.cursor.sequence}] = expected_state(owner.source(b.document), b.lower);
    };
    LoopbackViewer viewer(pair.viewer, viewer_context, clock, binding);
    // Runs inside viewer.step(), on the same thread as on_batch, so `report`, `expected` and
    // `failure` need no lock.
    viewer.on_ack = [&](const std::string&, const sync::Cursor& cursor) {
      ++report.acknowledgements;
      auto it = expected.find({cursor.epoch, cursor.sequence});
      if (it == expected.end()) return;
      for (const auto& [key, view] : viewer.documents().published) {
        const sync::Tree& sync_state = (*view).contains("_sync") ? (*view)["_sync"] : sync::Tree();
        // A conversation view is judged only when its own `_sync` cursor carries the acknowledged
        // sequence; at another sequence it is neither counted nor compared.
        const bool this_one = key == conversation_key
                                  ? sync_state.is_object() && sync_state["cursor"].is_object() &&
                                        sync_state["cursor"]["sequence"] == cursor.sequence
                                  : key == sync::encode_document_key(sync::doc::Workspace{}) &&
                                        owner.source(sync::doc::Workspace{}).epoch == cursor.epoch;
        if (this_one && key == conversation_key) ++report.views_compared;
        if (this_one && key == conversation_key && !view_shows(*view, it->second)) {
          failure = "the conversation's view differs from the host's at sequence " + std::to_string(cursor.sequence);
        }
      }
      // An acknowledgement also settles the states before it: with 5, 6 and 7 recorded in one
      // epoch, an acknowledgement of 7 drops all three.
      expected.erase(expected.begin(), std::next(it));
    };
    viewer.start();
    viewer.send(sync::control::Read{conversation_key, sync::PageRequest{conversation, std::nullopt, 0, sync::kPageBytes}});

    std::mt19937 rng(seed);
    // Gives 0 to n - 1, both included. n must not be 0, since n - 1 would wrap to the largest
    // value.
    auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    // Set one second back, so the first pass already ticks.
    auto last_tick = std::chrono::steady_clock::now() - 1s;
    std::size_t edit_rounds = 0;
    while (!failure) {
      const auto now = std::chrono::steady_clock::now();
      if (now > deadline) {
        failure = "the viewer did not catch up within 300 s";
        break;
      }
      const bool tick = now - last_tick >= 50ms;
      if (tick) {
        last_tick = now;
        viewer.client().open_document(conversation, viewer.documents());  // the window keeps looking
        viewer.client().open_document(sync::doc::Workspace{}, viewer.documents());
      }
      if (!viewer.step(tick)) {
        failure = *viewer.failure();
        break;
      }
      // The owner answers on the loop's own thread, so the sources can be edited below without a
      // lock.
      owner.answer(*requests, platform::clock_now_ms());
      if (served_to_end) {
        failure = "the host ended the connection";
        break;
      }
      // Older rows, page by page, until the whole transcript is held.
      const auto& entries = viewer.client().entries();
      auto held = entries.find(conversation_key);
      if (held == entries.end() || !held->second.synced.cursor) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      const sync::SyncedDocument& copy = held->second.synced;
      // Asks for rows older than the lowest one held, and only once there is a subscription to
      // name in the request.
      if (copy.lower && copy.more && held->second.subscription) {
        viewer.send(sync::control::Sync{*held->second.subscription, sync::request::History{*copy.lower}});
      }
      // Equal cursors are not enough: older rows must not be outstanding either. So the first edit
      // waits for the whole transcript, and each later burst for the one before it.
      const bool in_step = copy.cursor == talk.cursor() && !copy.more;
      if (in_step && report.edits < edits) {
        // A burst of edits: outputs grown and rewritten, rows replaced, the workspace changed.
        const std::size_t burst = std::min<std::size_t>(1 + pick(60), edits - report.edits);
        // A burst is 1 to 60 edits, cut to what is left: with 100 asked for and 70 made, it is at
        // most 30.
        for (std::size_t i = 0; i < burst; ++i, ++report.edits) {
          // Of ten equally likely values, 0 to 3 append to an output, 4 and 5 rewrite its start, 6
          // and 7 replace a row, and 8 and 9 change the workspace's gauge.
          const std::uint64_t what = pick(10);
          if (what < 6 && !talk.rows.empty()) {
            auto it = talk.rows.begin();
            std::advance(it, static_cast<std::ptrdiff_t>(pick(talk.rows.size())));
            sync::Tree row = *it->second.row;
            std::string output = row["output"].get<std::string>();
            if (what < 4) {
              output += " +" + std::to_string(pick(1000));
            } else {
              output = "rewritten " + std::to_string(pick(1000)) + output.substr(std::min<std::size_t>(output.size(), 5));
            }
            // Caps the output at 4,000 bytes, which repeated appends could otherwise pass.
            row["output"] = output.substr(0, 4000);
            sync::upsert_source_row(talk, row, report.edits);
          } else if (what < 8 && !talk.rows.empty()) {
            auto it = talk.rows.begin();
            std::advance(it, static_cast<std::ptrdiff_t>(pick(talk.rows.size())));
            std::set<std::string> live;
            for (const auto& [id, r] : talk.rows) {
              if (id != it->first) live.insert(id);
            }
            // `live` names every row but the picked one. The row added next takes a number not
            // used before, so its id is new as well.
            sync::prune_source_rows(talk, live);
            sync::upsert_source_row(talk, row_of(next_row++, "new"), report.edits);
          } else {
            sync::check_projection_limits(workspace, "gauge", sync::Tree(static_cast<std::uint64_t>(report.edits)));
          }
        }
        ++edit_rounds;
        // Rounds 10, 20, 30 and so on also change a room, so the record stream moves while the
        // documents do. The whole set is published again with one entry changed.
        if (edit_rounds % 10 == 0) {
          std::lock_guard lock(stream->mutex);
          records.at("room:1") = sync::record::Room{1, "Room 1, round " + std::to_string(edit_rounds)};
          sync::publish_records(stream->source, records);
        }
        continue;
      }
      std::uint64_t stream_sequence = 0;
      {
        // Only the number is copied under the lock. The replica belongs to this thread and is
        // compared without it.
        std::lock_guard lock(stream->mutex);
        stream_sequence = stream->source.sequence;
      }
      const bool records_in_step = viewer.replica().cursor == stream_sequence && viewer.replica().records == records;
      // The run ends only when documents and records both agree; with `edits` at 0 that is right
      // after the first catch-up. The replica's cursor equals a number here, so it is not empty
      // and can be dereferenced below.
      if (in_step && report.edits >= edits && records_in_step) {
        report.rows = copy.rows.size();
        report.record_cursor = *viewer.replica().cursor;
        if (copy.rows.size() != talk.rows.size()) failure = "the viewer holds another number of rows";
        auto view = viewer.documents().published.find(conversation_key);
        // No lower bound is given: with no older rows outstanding, the view must show every row of
        // the source.
        if (view == viewer.documents().published.end() ||
            !view_shows(*view->second, expected_state(talk, std::nullopt))) {
          failure = "the conversation's final view differs from the host's";
        }
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    // stop() only asks for the end. The wait after it lets `done` run while the flag it sets still
    // exists, for at most 10 s past the deadline.
    task->stop();
    while (!served_to_end && std::chrono::steady_clock::now() < deadline + 10s) std::this_thread::sleep_for(1ms);
  }
  // stop() makes run() return without waiting for pending handlers, and the join must come before
  // the context is destroyed.
  work.reset();
  host_context.stop();
  host_thread.join();
  if (failure) return std::unexpected(*failure);
  return report;
}

}  // namespace kestrane::remote
