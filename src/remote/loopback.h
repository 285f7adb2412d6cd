// One host server and one viewer in this process, joined by an in-memory data channel.
//
// `LoopbackViewer` is the viewer's side of one connection, run in its caller's thread: it
// opens the record stream and probes for document sync, hands every received message
// first to its ViewerDocumentClient (document packets), then reads it as a Reply and,
// failing that, as a StreamMessage applied to its RecordStreamReplica, and sends what the
// client's tick returns. `ScriptedOwner` stands in for host administration on the UI
// thread: it keeps one DocumentSource per served document and answers the server's host
// requests from them.
//
// They serve the command-line check "--workspace-sync-check" (run_workspace_sync_check),
// the tests of the host server and the benchmarks: the same code a real session runs,
// with only the data channel and the owner replaced.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/clock.h"
#include "remote/message_transport.h"
#include "sync/document_source.h"
#include "sync/host_server.h"
#include "sync/record_stream.h"
#include "sync/viewer_client.h"

namespace kestrane::remote {

class LoopbackViewer {
 public:
  // `context` runs the viewer's transport end; step() polls it.
  LoopbackViewer(std::shared_ptr<MessageTransport> transport, boost::asio::io_context& context,
                 const platform::Clock& clock, sync::StreamBinding binding);

  // Binds the client, sends the CatchupRequest and the document sync probe.
  void start();
  // Handles what has arrived; with `tick`, ticks the client and sends its messages. False
  // once the session ended (see failure()).
  bool step(bool tick);
  // Sends a message the window would send (a read, a history request), through the
  // client's interception.
  void send(const sync::ClientControl& message);
  // Sends a text as it is (a viewer's dictation packet).
  void send_text(std::string text);

  sync::ViewerDocuments& documents() { return documents_; }
  const sync::RecordStreamReplica& replica() const { return replica_; }
  sync::ViewerDocumentClient& client() { return client_; }
  // Replies the client left to the sync task (host clocks, receipts, refusals).
  const std::vector<sync::Reply>& replies() const { return replies_; }
  // The host's dictation replies ({"dictation_reply": ...}), as received.
  const std::vector<std::string>& dictation_replies() const { return dictation_replies_; }
  const std::optional<std::string>& failure() const { return failure_; }
  // Called after each acknowledgement the client sent: the subscription id, the cursor.
  std::function<void(const std::string&, const sync::Cursor&)> on_ack;

 private:
  void receive();
  void handle(std::string message);
  void fail(std::string why);

  std::shared_ptr<MessageTransport> transport_;
  boost::asio::io_context& context_;
  sync::StreamBinding binding_;
  sync::ViewerDocuments documents_;
  sync::ViewerDocumentClient client_;
  sync::RecordStreamReplica replica_;
  std::vector<sync::Reply> replies_;
  std::vector<std::string> dictation_replies_;
  std::vector<std::string> inbox_;
  bool receiving_ = false;
  std::optional<std::string> failure_;
};

class ScriptedOwner {
 public:
  explicit ScriptedOwner(sync::StreamBinding binding);

  // The document's source, made on first use.
  sync::DocumentSource& source(const sync::Document& document);
  // Answers every request waiting in the queue; the count answered.
  std::size_t answer(sync::HostRequestQueue& queue, std::uint64_t now_ms);
  // Called for each batch handed to the server.
  std::function<void(const sync::Batch&)> on_batch;

 private:
  sync::StreamBinding binding_;
  std::uint64_t next_generation_ = 1;
  std::map<std::string, sync::DocumentSource> sources_;
  sync::SnapshotMap snapshots_;
};

// The command-line check: a host server with a scripted owner and a viewer client keep a
// 2,000-row conversation, the workspace document and the record stream in step through
// random edits. Prints what it did to `out`; the failure text otherwise.
struct SyncCheckReport {
  std::size_t edits = 0;
  std::size_t batches = 0;
  std::size_t acknowledgements = 0;
  std::size_t views_compared = 0;  // acknowledged conversation views checked against the host
  std::size_t rows = 0;
  std::uint64_t record_cursor = 0;
};
sync::Result<SyncCheckReport> run_workspace_sync_check(std::size_t edits, std::uint32_t seed);

}  // namespace kestrane::remote
