// Product sign-in: one frame's sign-in steps while signed in (16 worker messages polled,
// the signed-in account context with its digest, the account panel drawn headless), the
// check of an 8 KiB callback head with a 4 KiB target, and the credential store's load and
// save on the system keyring (run under tests/fixtures/signin/with-keyring.sh; skipped
// without a session bus), on owner-only files and in memory.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "headless_imgui.h"
#include "platform/credential_vault.h"
#include "signin/listener.h"
#include "signin/runtime.h"
#include "signin/signin_support.h"
#include "signin/view/account_panel.h"

namespace kestrane::bench {
namespace {

using namespace std::chrono_literals;
using namespace signin;

// Makes an empty folder that only the owner can enter, under a name that ends in the process id,
// so two runs at once do not share one. What an earlier call with the same name left is deleted
// first. Google Benchmark may call a benchmark function several times while it settles on an
// iteration count, and each call then starts from nothing.
std::filesystem::path private_folder(const std::string& name) {
    std::filesystem::path p = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p;
}

// Gets a runtime to the signed-in state with scripted parts, then times four steps of a frame by
// hand: the poll, the automatic check, the account context and the panel.
void BM_SignedInFrameSteps(benchmark::State& state) {
    HeadlessImGui imgui;
    const auto folder = private_folder("bench-signin-frame");
    auto tokens = std::make_shared<signin::testing::ScriptedTokenClient>();
    signin::testing::TestLoginClock clock;
    ProductLoginSetup setup;
    setup.configuration = signin::testing::test_config();
    setup.credential_namespace = "bench-frame";
    // The lambda keeps its own copy of the folder path. The vault is in memory, so no keyring is
    // needed here.
    setup.native_vault = [folder] {
        return std::optional<NativeVault>(NativeVault{platform::open_memory_vault(), folder});
    };
    setup.token_client = [tokens]() -> std::shared_ptr<ProductTokenClient> { return tokens; };
    setup.clock = clock.clock();
    setup.random = signin::testing::counting_random();
    setup.browser = [](const std::string&) { return signin::BrowserOpened(); };
    ProductLoginRuntime runtime(setup);
    // Polls about once a millisecond until the condition holds, giving up after 2,000 tries.
    // Giving up is silent, so the phase is checked before anything is measured.
    auto wait = [&](auto pred) {
        for (int i = 0; i < 2000 && !pred(); ++i) {
            runtime.poll();
            std::this_thread::sleep_for(1ms);
        }
    };
    // The credential store is used just below, so its preparation has to be over first.
    wait([&] { return !runtime.storage_preparing; });
    // Signed in through the saved sign-in.
    {
        // No earlier generation is named, because the new vault holds no record yet.
        auto store = runtime.credential_store;
        (void)store->save(signin::testing::test_config(), std::nullopt, signin::testing::make_record(1));
    }
    // Has to follow the save: the record just written is what this check finds.
    runtime.check_saved_sign_in();
    wait([&] { return !runtime.operation; });
    if (runtime.phase != ProductLoginPhase::SignedIn) {
        state.SkipWithError("not signed in");
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1380, 850);
    io.DeltaTime = 1.0f / 60.0f;
    auto channel = runtime.channel();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Queued before the clock starts, so the timed poll pays for taking the messages but not
        // for sending them.
        for (int i = 0; i < 16; ++i) (void)channel->try_send(StorageResult{0, StorageOpenFailed{}});
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1100, 800));
        ImGui::Begin("bench-settings");
        // The ImGui frame and its window must be open before the panel draws. Opening them,
        // closing them and rendering stay outside the measured span.
        const auto start = std::chrono::steady_clock::now();
        runtime.poll();
        runtime.automatic_check();
        auto context = runtime.signed_in_account_context();
        benchmark::DoNotOptimize(context);
        auto repaint = show_product_login_panel(runtime);
        benchmark::DoNotOptimize(repaint);
        const auto end = std::chrono::steady_clock::now();
        ImGui::End();
        ImGui::Render();
        // Uses the digest's length, so the context's result is really consumed; a frame without a
        // context adds 0.
        bytes += context ? context->account_digest.size() : 0;
        // The benchmark is registered with UseManualTime, so this value, in seconds, is the
        // iteration's whole reported time.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    benchmark::DoNotOptimize(bytes);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SignedInFrameSteps)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Builds a request head of exactly head_bytes whose target is exactly target_bytes. The sizes are
// unsigned and subtracted, so both must exceed the fixed text: the target's fixed part alone is 22
// + 43 + 6 + 2048 + 19 = 2138 bytes, which leaves 1958 filler bytes in a target of 4096.
std::string callback_head(std::uint16_t port, std::size_t target_bytes, std::size_t head_bytes) {
    const std::string state(43, 'S');
    // A code of 2048 bytes (the most a code may have), the rest a dropped description.
    std::string target = "/oauth/callback?state=" + state + "&code=" + std::string(2048, 'c') + "&error_description=";
    target += std::string(target_bytes - target.size(), 'd');
    std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::size_t lines = 30;
    // For port 49152, a 4096-byte target and an 8192-byte head, the first two lines take 4134
    // bytes, so room is 8192 - 4134 - 2 = 4056.
    const std::size_t room = head_bytes - head.size() - 2;  // the final CR LF
    for (std::size_t i = 0; i < lines; ++i) {
        // Spreads the remainder over the first lines so the sum is exact: 4056 over 30 lines gives
        // six of 136 bytes and 24 of 135. Each size includes the header's name and its CR LF.
        const std::size_t size = room / lines + (i < room % lines ? 1 : 0);
        std::string name = "X-Fill-" + std::to_string(i) + ": ";
        head += name + std::string(size - name.size() - 2, 'v') + "\r\n";
    }
    head += "\r\n";
    return head;
}

void BM_CallbackHeadCheck8KiB(benchmark::State& state) {
    const std::string head = callback_head(49152, 4096, 8192);
    // The throughput below counts 8192 bytes per iteration, so a head of another size would
    // falsify it.
    if (head.size() != 8192) {
        state.SkipWithError("head size");
        return;
    }
    const std::string expected(43, 'S');
    for (auto _ : state) {
        HeadCheck check = check_callback_head(head, 49152);
        auto query = parse_callback_query(check.query);
        // The query is tested first because it may hold no value; only then is its state compared.
        bool match = query && constant_time_equal(query->state.view(), expected);
        benchmark::DoNotOptimize(match);
        if (check.status != 0 || !match) state.SkipWithError("refused");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8192);
}
BENCHMARK(BM_CallbackHeadCheck8KiB)->Unit(benchmark::kMicrosecond);

// The same head read off a connected socket in the listener's 1 KiB pieces, then checked.
void BM_CallbackHeadReadAndCheck8KiB(benchmark::State& state) {
    const std::string head = callback_head(49152, 4096, 8192);
    const std::string expected(43, 'S');
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    // One thread both writes and reads, so the whole head must fit in the socket's buffers, or the
    // blocking write would wait for a reader that never comes. 64 KiB is asked for against a head
    // of 8 KiB.
    int size = 1 << 16;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    std::string got;
    // Room for the head and one more piece, so appending does not reallocate inside the timed
    // part.
    got.reserve(8192 + 1024);
    char buffer[1024];
    for (auto _ : state) {
        state.PauseTiming();
        (void)!::write(fds[0], head.data(), head.size());
        got.clear();
        state.ResumeTiming();
        // Takes at least eight reads of 1024 bytes. The blank line stands only at the head's very
        // end, so stopping at it leaves nothing in the socket for the next iteration.
        while (got.size() < head.size()) {
            const ssize_t n = ::recv(fds[1], buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
            if (got.find("\r\n\r\n") != std::string::npos) break;
        }
        HeadCheck check = check_callback_head(got, 49152);
        auto query = parse_callback_query(check.query);
        bool match = query && constant_time_equal(query->state.view(), expected);
        benchmark::DoNotOptimize(match);
        if (check.status != 0 || !match) state.SkipWithError("refused");
    }
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_CallbackHeadReadAndCheck8KiB)->Unit(benchmark::kMicrosecond);

// The store's load and save on a vault: "keyring", "files" or "memory".
void store_bench(benchmark::State& state, const std::string& kind, bool save) {
    const auto folder = private_folder("bench-signin-store-" + kind);
    std::shared_ptr<platform::SecretVault> vault;
    if (kind == "memory") {
        vault = platform::open_memory_vault();
    } else {
        platform::VaultPlace place;
        place.folder = folder;
        // Turns any target name into "f" and decimal digits, which is always a valid file name.
        place.file_name = [](std::string_view t) { return "f" + std::to_string(std::hash<std::string_view>{}(t)); };
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) place.bus_address = bus;
        if (const char* run = std::getenv("XDG_RUNTIME_DIR")) place.runtime_dir = run;
        if (kind == "keyring") {
            // Asked before the vault is opened, so a machine without a keyring skips this case
            // with a message.
            if (platform::probe_keyring(place) != platform::KeyringProbe::Answered) {
                state.SkipWithError("no Secret Service on the session bus (run under with-keyring.sh)");
                return;
            }
            vault = platform::open_keyring_vault(place);
        } else {
            vault = platform::open_file_vault(place);
        }
    }
    auto store = open_native_credential_store("bench-store-" + kind, vault, folder);
    if (!store) {
        state.SkipWithError("store");
        return;
    }
    const ProductAuthConfig config = signin::testing::test_config();
    std::uint64_t generation = 1;
    if (!(*store)->save(config, std::nullopt, signin::testing::make_record(generation))) {
        state.SkipWithError("first save");
        return;
    }
    for (auto _ : state) {
        if (save) {
            // Names the generation being replaced and writes the next: the first iteration puts 2
            // in place of 1, the second 3 in place of 2. Making the record is timed too.
            auto saved = (*store)->save(config, generation, signin::testing::make_record(generation + 1));
            if (!saved) state.SkipWithError("save");
            ++generation;
        } else {
            auto loaded = (*store)->load(config);
            benchmark::DoNotOptimize(loaded);
            // Two failures are told apart from success here: the load itself failing, and a load
            // that finds no record.
            if (!loaded || !*loaded) state.SkipWithError("load");
        }
    }
    (void)(*store)->remove(config, generation);
    // Lets go of the store before its folder is deleted. The record was removed separately above,
    // as one in the keyring would not go with the folder.
    store->reset();
    std::filesystem::remove_all(folder);
}
void BM_StoreLoad(benchmark::State& state, const char* kind) { store_bench(state, kind, false); }
void BM_StoreSave(benchmark::State& state, const char* kind) { store_bench(state, kind, true); }
// The second argument only names the case in the report; the quoted string is what selects the
// vault.
BENCHMARK_CAPTURE(BM_StoreLoad, keyring, "keyring")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoreSave, keyring, "keyring")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoreLoad, files, "files")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StoreSave, files, "files")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StoreLoad, memory, "memory")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StoreSave, memory, "memory")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrane::bench
