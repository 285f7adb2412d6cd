// The shared workspace documents: applying a changed row, comparing a long output,
// measuring sizes, pages of bytes as JSON numbers, and a 32 MiB reset batch over the
// in-memory data channel.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/clock.h"
#include "remote/memory_transport.h"
#include "support/allocation_count.h"
#include "sync/control.h"
#include "sync/document_source.h"
#include "sync/packets.h"
#include "sync/synced_document.h"

namespace {

namespace json = kestrane::json;
namespace platform = kestrane::platform;
namespace remote = kestrane::remote;
namespace sync = kestrane::sync;
using sync::Tree;

const sync::StreamBinding kBinding{"ws-1", "inc-7"};

Tree row(std::uint64_t n, std::string output) {
  return Tree{{"id", "row-" + std::to_string(n)},
              {"key", Tree::array({n, 0u, 0u, 0u})},
              {"output", std::move(output)},
              {"author", "Agent"},
              {"panel", "Text"},
              {"active", false}};
}

// One changed row applied into a viewer's copy of 2,000 rows.
void BM_ApplyOneRowInto2000(benchmark::State& state) {
  std::uint64_t generation = 1;
  sync::DocumentSource source = *sync::new_document_source(generation, kBinding, sync::doc::Conversation{1});
  sync::check_document_memory(source, Tree{{"display_name", "a"}, {"provider", "p"}, {"trimmed", false}});
  for (std::uint64_t n = 1; n <= 2000; ++n) sync::upsert_source_row(source, row(n, std::string(200, 'x')), 1);
  sync::SyncedDocument copy = sync::new_synced_document(kBinding, sync::doc::Conversation{1});
  std::uint64_t delivery = 1;
  sync::apply_document_batch(copy, **sync::build_subscriber_batch(source, std::nullopt, std::nullopt, false), delivery, "d");
  while (copy.more) {
    ++delivery;
    sync::apply_document_batch(copy, **sync::build_subscriber_batch(source, copy.cursor, copy.lower, true), delivery, "d");
  }
  std::uint64_t edit = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Tree changed = *source.rows.at("row-1000").row;
    changed["output"] = std::string(200, 'x') + std::to_string(++edit);
    sync::upsert_source_row(source, changed, edit);
    sync::Batch b = **sync::build_subscriber_batch(source, copy.cursor, copy.lower, false);
    ++delivery;
    state.ResumeTiming();
    auto r = sync::apply_document_batch(copy, b, delivery, "d");
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows"] = static_cast<double>(copy.rows.size());
}
BENCHMARK(BM_ApplyOneRowInto2000)->Unit(benchmark::kMicrosecond);

// The comparison of a 262,400-byte output with 1 KiB appended.
void BM_DiffLongOutput(benchmark::State& state) {
  const Tree before = row(1, std::string(262400 - 1024, 'o'));
  const Tree after = row(1, std::string(262400, 'o'));
  for (auto _ : state) {
    sync::Patches p = sync::diff_documents(before, after);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_DiffLongOutput)->Unit(benchmark::kMicrosecond);

// Counting the compact size of a document of rows (bytes counted a second).
void BM_EncodedValueSize(benchmark::State& state) {
  Tree doc = Tree::object();
  Tree rows = Tree::array();
  for (std::uint64_t n = 0; n < 500; ++n) rows.push_back(row(n, "output line " + std::to_string(n) + "\nwith \"quotes\" and é"));
  doc["rows"] = std::move(rows);
  doc["gauge"] = 1.25;
  const std::uint64_t size = *sync::encoded_value_size(doc);
  // The counter sees an allocation (so a count of 0 below means none).
  if (kestrane::testing::counted_known_allocations() != kestrane::testing::kKnownAllocations)
    state.SkipWithError("allocations are not counted");
  const std::uint64_t before = kestrane::testing::allocations_so_far();
  for (auto _ : state) {
    auto n = sync::encoded_value_size(doc);
    benchmark::DoNotOptimize(n);
  }
  const std::uint64_t allocations = kestrane::testing::allocations_so_far() - before;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  // Counting builds no text: no allocation at all.
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_EncodedValueSize);

// 12,288 bytes of a page written as JSON numbers, and read back in its reply.
void BM_PageAsJsonNumbers(benchmark::State& state) {
  sync::Page page{sync::doc::Plans{}, std::string(64, 'a'), 0, 12288, {}};
  for (int i = 0; i < 12288; ++i) page.bytes.push_back(static_cast<std::uint8_t>(i * 37));
  const sync::Reply reply = sync::reply::DocumentPage{"r", page};
  std::string text;
  json::Error e;
  sync::write_host_reply(reply, text, e);
  for (auto _ : state) {
    std::string out;
    out.reserve(text.size());
    sync::write_host_reply(reply, out, e);
    auto back = sync::read_reply_json(out);
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_PageAsJsonNumbers);

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A 32 MiB reset batch: built from the source, prepared, cut into packets, carried over the
// in-memory channel, joined, verified, read and applied to a viewer's copy.
void BM_ResetBatch32MiBOverTheChannel(benchmark::State& state) {
  namespace asio = boost::asio;
  std::uint64_t generation = 1;
  sync::DocumentSource source = *sync::new_document_source(generation, kBinding, sync::doc::Conversation{1});
  sync::check_document_memory(source, Tree{{"display_name", "a"}, {"provider", "p"}, {"trimmed", false}});
  // 128 rows of 256 KiB: a first page is 64 KiB, so the reset of a subscriber at an old
  // cursor of the same epoch carries every row.
  for (std::uint64_t n = 1; n <= 127; ++n) sync::upsert_source_row(source, row(n, std::string(262000, 'r')), 1);
  const sync::Cursor old{source.epoch, 0};
  for (int i = 0; i < 300; ++i) sync::check_document_memory(source, Tree{{"display_name", std::to_string(i)}, {"provider", "p"}, {"trimmed", false}});
  asio::io_context host, viewer;
  auto work = asio::make_work_guard(host);
  auto viewer_work = asio::make_work_guard(viewer);
  std::thread host_thread([&] { host.run(); });
  const sync::AdmittedSession session{"p", "s", "v", "h", "ws-1", "inc-7", 1, 1, platform::clock_now_ms() + 3600'000, 1, 3};
  std::uint64_t bytes = 0;
  const long rss_before = peak_rss_kib();
  std::uint64_t delivery = 0;
  for (auto _ : state) {
    remote::MemoryTransportPair pair = remote::make_memory_transport_pair(host.get_executor(), viewer.get_executor(), session);
    // As the host does for each reset: the batch from the source, then its delivery.
    sync::DocumentDelivery prepared =
        *sync::prepare_document_delivery("ds-1", ++delivery, **sync::build_subscriber_batch(source, old, std::nullopt, false));
    bytes = prepared.size();
    // The host pumps packets as the channel takes them.
    auto pump = std::make_shared<std::function<void()>>();
    *pump = [&, pump] {
      if (auto p = sync::next_document_packet(prepared)) {
        pair.host->async_send(std::move(*p), sync::SendLane::BulkState, [pump](auto) { (*pump)(); });
      }
    };
    asio::post(host, [pump] { (*pump)(); });
    sync::AssemblyMap assemblies;
    sync::SyncedDocument copy = sync::new_synced_document(kBinding, sync::doc::Conversation{1});
    bool done = false;
    std::function<void()> receive = [&] {
      pair.viewer->async_receive([&](std::expected<remote::ReceivedMessage, remote::TransportFailure> m) {
        if (!m) return;
        auto outcome = sync::receive_document_packet(assemblies, m->bytes, std::chrono::steady_clock::now());
        if (outcome && std::holds_alternative<sync::TransferComplete>(*outcome)) {
          auto& t = std::get<sync::TransferComplete>(*outcome);
          done = sync::apply_document_batch(copy, t.batch, t.delivery, t.digest).has_value();
          return;
        }
        receive();
      });
    };
    receive();
    while (!done) viewer.run_one();
    pair.host->close();
    pair.viewer->close();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["batch_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - rss_before) / 1024;
  work.reset();
  host.stop();
  host_thread.join();
}
BENCHMARK(BM_ResetBatch32MiBOverTheChannel)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
