// Updates: one manifest check's work on a 64 KiB manifest (bound, envelope, Ed25519
// verification, release, validation); the 256 MiB installer download from the loopback
// fake update channel (streamed, hashed and written in one pass: MB/s, and the resident
// memory it adds); and the window's frames while that download runs (the longest frame).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>

#include "app/app.h"
#include "app/updates_host.h"
#include "headless_imgui.h"
#include "store/defaults.h"
#include "support/temp_dir.h"
#include "updates/check.h"
#include "updates/download.h"
#include "updates/fake_channel.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrane;
using updates::testing::FakeChannel;

// 256 x 2^20 = 268435456 bytes. The asset file, the size declared in the release and the
// throughput figure all use this constant, so they have to change together.
constexpr std::size_t kInstallerSize = 256u << 20;

// Builds a signed-style envelope around one release with eight assets and an 8192-character note,
// then fills it up to the manifest limit. Nothing is fetched from these assets, so their hash only
// needs the form of one: 64 hex digits.
std::string manifest_of_64_kib() {
  std::string assets = "{";
  for (int i = 0; i < 8; ++i) {
    // Seven other keys, platform-0 to platform-6, come before the Linux one.
    const std::string key = i == 7 ? "linux-x86_64" : "platform-" + std::to_string(i);
    assets += (i ? "," : "") + ("\"" + key + "\":") +
              updates::testing::asset_json(FakeChannel::address("Corvane-Setup-" + std::to_string(i)),
                                           std::string(64, 'a'), "2147483648");
  }
  assets += "}";
  std::string notes(8192, 'n');
  std::string body = updates::testing::envelope(updates::testing::release_json("0.2.0", notes, assets));
  // Spaces after the closing brace are plain JSON whitespace, so the padding adds length without
  // touching the envelope's content. A body longer than the limit would be cut here instead of
  // padded.
  body.resize(updates::kManifestLimit, ' ');
  return body;
}

// Body and key are made before the loop, so only read_manifest is timed. The result must be an
// available update, since a manifest refused early would give a misleadingly short time.
void BM_ManifestCheck(benchmark::State& state) {
  const std::string body = manifest_of_64_kib();
  const auto key = updates::testing::test_key();
  for (auto _ : state) {
    auto result = updates::read_manifest(body, key, updates::testing::kDomain);
    if (!std::holds_alternative<updates::UpdateAvailable>(result)) state.SkipWithError("no update");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ManifestCheck)->Unit(benchmark::kMicrosecond);

// The process's peak resident memory, which Linux gives in KiB. It never falls, so a difference of
// two readings is the rise of the peak, and 0 if the work stayed below an earlier one.
long max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Members are built in this order and destroyed in reverse: the directory must exist before the
// channel and the asset path use it, and must outlast both.
struct Channel {
  kestrane::testing::TempDir dir{"kestrane-bench-updates"};
  FakeChannel fake{dir.path()};
  fs::path asset = dir / "asset";
  Channel() {
    std::ofstream out(asset, std::ios::binary);
    std::string block(1 << 20, '\0');
    // Keeps the low byte of i * 131: 0, 131, then 262 - 256 = 6. As 131 is odd, all 256 byte
    // values occur before the pattern repeats.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
    for (std::size_t i = 0; i < kInstallerSize / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
};

void BM_InstallerDownload256MiB(benchmark::State& state) {
  Channel c;
  if (!c.fake.ok() || !c.fake.release("0.2.0", "", "Corvane-Setup", c.asset)) {
    state.SkipWithError("the fake update channel did not start");
    return;
  }
  // Filled in by hand from the real file's hash and size, so no manifest check enters the timing
  // and verification can succeed.
  const updates::Release release = [&] {
    updates::Release r;
    r.version = "0.2.0";
    r.assets["linux-x86_64"] = updates::Asset{FakeChannel::address("Corvane-Setup"),
                                              updates::testing::file_sha256(c.asset), kInstallerSize};
    return r;
  }();
  const updates::DownloadTarget target{c.dir / "cache"};
  // Read after the asset has been written and hashed, so the peak of that preparation is not
  // charged to the download.
  const long rss_before = max_rss_kib();
  for (auto _ : state) {
    auto got = updates::download_verified_installer(release, c.fake.channel(), target);
    if (!got) state.SkipWithError(got.error().c_str());
    // Deleting the installer is kept off the clock, and each pass starts without the previous
    // one's file.
    state.PauseTiming();
    if (got) fs::remove_all(got->parent_path());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInstallerSize));
  state.counters["added_rss_kib"] = static_cast<double>(max_rss_kib() - rss_before);
}
BENCHMARK(BM_InstallerDownload256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Settings held in memory: each load gives fresh defaults, a save succeeds and is dropped, and the
// path is only a name that this class never opens.
class FirstStartFile final : public app::SettingsFile {
 public:
  std::expected<Loaded, std::string> load() override { return Loaded{store::default_settings("/work"), false}; }
  std::expected<void, std::string> save(const store::Settings&) override { return {}; }
  std::expected<fs::path, std::string> path() const override { return fs::path("/profile/config/workspaces.json"); }
};

// The window's frames, one every 16 ms, from "Download update" until the installer is
// verified; the longest frame is reported.
void BM_FramesDuringDownload(benchmark::State& state) {
  Channel c;
  if (!c.fake.ok() || !c.fake.release("0.2.0", "Faster start", "Corvane-Setup", c.asset)) {
    state.SkipWithError("the fake update channel did not start");
    return;
  }
  bench::HeadlessImGui imgui;
  double longest_ms = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    app::AppContext context;
    context.args = {"kestrane"};
    context.settings_file = std::make_shared<FirstStartFile>();
    context.now = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    context.err_line = [](std::string_view) {};
    // The factory refers to the channel by reference, so the channel is declared outside the loop
    // and outlives the app.
    context.updates = [&] {
      return updates::make_update_services(c.fake.channel(), updates::DownloadTarget{c.dir / "cache"}, [] {});
    };
    auto app = app::build_app(std::move(context));
    bool download_started = false;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      ui::FrameInput input{now, 1 / 60.0f, 1380, 850, 1380, 850, false, {}};
      ui::feed_imgui(input.events, input);
      // Input is queued before NewFrame, which consumes it, and stays outside the measured span of
      // NewFrame, update and Render.
      const auto begin = std::chrono::steady_clock::now();
      ImGui::NewFrame();
      auto output = app->update(input);
      ImGui::Render();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
      if (download_started) {
        longest_ms = std::max(longest_ms, ms);
        ++frames;
      }
      benchmark::DoNotOptimize(output);
      // Runs after the frame has been measured, so the frame that first sees the update is not
      // counted; counting begins with the next one.
      if (!download_started && app->update_state.available) {
        updates::start_update_download(app->update_state);
        download_started = true;
      }
      if (app->update_state.verified_installer || (download_started && app->update_state.last_error)) break;
      // The pause comes on top of the frame's own work: a 4 ms frame gives a period of about 20
      // ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    if (!app->update_state.verified_installer) state.SkipWithError("the download failed");
    else fs::remove_all(app->update_state.verified_installer->parent_path());
  }
  state.counters["longest_frame_ms"] = longest_ms;
  state.counters["frames"] = static_cast<double>(frames);
}
// The benchmark's own time includes the pauses between frames; the result to read is the
// longest_frame_ms counter.
BENCHMARK(BM_FramesDuringDownload)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
