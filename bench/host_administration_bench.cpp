// One frame of host administration with 32 waiting requests (repeated commands of
// completed receipts, each digested, looked up and answered) over a full ledger of 4,096
// receipts of one viewer: the lookups are linear, which must stay well under a
// millisecond a frame.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "remote/host_administration.h"
#include "sync/remote_ledger.h"

namespace kestrane::remote {
namespace {

constexpr std::uint64_t kNow = 1'767'225'600'000;

sync::RemoteAuthority viewer() {
  sync::RemoteAuthority a;
  a.principal = "user-1";
  a.device = "laptop";
  a.remote_workspace = "remote-ws";
  a.incarnation = "inc-1";
  a.workspace = 1;
  a.expires_at_ms = kNow + 3'600'000;
  return a;
}

manager::RemoteCommand command(std::size_t i) {
  manager::RemoteCommand c;
  c.version = 2;
  c.id = std::to_string(kNow + 30'000) + "-command-" + std::to_string(i);
  c.workspace = "remote-ws";
  c.incarnation = "inc-1";
  c.action = actions::Room{std::string(64, 'a'), actions::room::Tidy{}};
  return c;
}

struct Admitted final : sync::SessionHandle {
  bool admitted() const override { return true; }
};

class IdleHost final : public AdministeredHost {
 public:
  manager::ManagerRuntime rt;
  manager::ManagerRuntime& manager() override { return rt; }
  bool remote_administration() const override { return true; }
  HostDispatch execute(manager::WorkspaceId, const actions::Action&, const std::string&) override {
    return sync::ExternalResult{};
  }
  ConnectionDispatch dispatch_connection(manager::WorkspaceId, const actions::Connection&, const std::string&) override {
    return Dispatched{};
  }
  sync::Result<std::string> encode_document(const sync::RemoteAuthority&, const sync::Document&) override {
    return std::string("{}");
  }
  sync::reply::SyncSample serve_sample(const sync::RemoteAuthority&, const sync::request::Sample&,
                                       std::uint64_t) override {
    return {sync::reply::Unchanged{}};
  }
};

void BM_HostAdministrationFrame(benchmark::State& state) {
  IdleHost host;
  const sync::RemoteAuthority a = viewer();
  for (std::size_t i = 0; i < sync::kMaxLedgerEntries; ++i) {
    manager::Receipt r;
    r.principal = a.principal;
    r.device = a.device;
    r.workspace = a.workspace;
    r.remote_workspace = a.remote_workspace;
    r.command = command(i);
    r.id = r.command.id;
    r.digest = sync::command_digest(r.command).value();
    r.payload_retained = true;
    r.outcome = manager::CommandState::Completed;
    r.detail = "Host room configuration saved";
    host.rt.snapshot.remote_commands.push_back(std::move(r));
  }
  auto queue = sync::make_host_request_queue();
  auto session = std::make_shared<Admitted>();
  HostAdministration admin;
  std::vector<sync::ReplyReceiver> receivers;
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    receivers.clear();
    for (std::size_t i = 0; i < kHostRequestsPerFrame; ++i) {
      auto [sender, receiver] = sync::make_reply_slot({});
      receivers.push_back(std::move(receiver));
      // Spread over the ledger, the later half most of all.
      const std::size_t n = (round * 97 + i * 131 + 2048) % sync::kMaxLedgerEntries;
      (void)queue->try_send(sync::HostRequest{sync::control::Command{command(n)}, a, nullptr, session, std::move(sender)});
    }
    ++round;
    state.ResumeTiming();
    benchmark::DoNotOptimize(run_host_administration(admin, host, *queue, kNow));
  }
  for (auto& r : receivers)
    if (!r.ready()) state.SkipWithError("a request was not answered");
}
BENCHMARK(BM_HostAdministrationFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrane::remote
