// What the sign-in tests share: a scripted token client, a test clock, fixed random bytes,
// sign-in records and grants, a vault whose answers a test can turn, a runtime over them,
// and another process that owns a credential scope.
#pragma once

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/credential_vault.h"
#include "signin/config.h"
#include "signin/credential_store.h"
#include "signin/listener.h"
#include "signin/runtime.h"
#include "signin/token_client.h"
#include "support/file_contents.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace kestrane::signin::testing {

// A process the browser scan found: its pid, its start time (clock ticks after boot, field
// 22 of /proc/<pid>/stat), which tells it from a later process given the same pid, and how
// a failure names it (its pid and command line).
struct BrowserProcess {
    pid_t pid = 0;
    std::uint64_t start_time = 0;
    std::string named;
};

// The browsers whose environment names `browser_log` as SIGNIN_BROWSER_LOG: the headless
// browser script (tests/fixtures/signin/headless-browser.sh) a test started, from its start
// on, and the Chromium processes under it. The test's other children carry that environment
// too, and are left out. (`proc` is where the processes are listed, for a test of the scan.)
inline std::vector<BrowserProcess> browser_processes(const std::filesystem::path& browser_log,
                                                     const std::filesystem::path& proc = "/proc") {
    const std::string entry = "SIGNIN_BROWSER_LOG=" + browser_log.string();
    std::vector<BrowserProcess> running;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end while it is read: its files then read as empty.
        std::string command = kestrane::testing::slurp(it->path() / "cmdline");
        // Read after the command line: a pid taken again since shows another start time.
        const std::optional<kestrane::testing::ProcessStat> stat =
            kestrane::testing::read_process_stat(it->path() / "stat");
        if (!stat || stat->state == 'Z') continue;
        const pid_t number = static_cast<pid_t>(std::stol(pid));
        if (command.empty()) {
            // A child of this process in the midst of its exec has no command line or
            // environment yet (the opener that started it has already returned): it may be a
            // browser just started.
            if (stat->parent == ::getpid())
                running.push_back({number, stat->start_time, pid + " (starting)"});
            continue;
        }
        const std::string program = std::filesystem::path(command.substr(0, command.find('\0'))).filename().string();
        if (command.find("headless-browser.sh") == std::string::npos && !program.starts_with("chrom")) continue;
        const std::string environment = '\0' + kestrane::testing::slurp(it->path() / "environ");
        if (environment.find('\0' + entry + '\0') == std::string::npos) continue;
        for (char& c : command)
            if (c == '\0') c = ' ';
        while (!command.empty() && command.back() == ' ') command.pop_back();
        running.push_back({number, stat->start_time, pid + " " + command});
    }
    return running;
}

// The same, each as its pid and command line.
inline std::vector<std::string> browsers_running(const std::filesystem::path& browser_log,
                                                 const std::filesystem::path& proc = "/proc") {
    std::vector<std::string> named;
    for (const BrowserProcess& p : browser_processes(browser_log, proc)) named.push_back(p.named);
    return named;
}

// Sends SIGKILL to `process` if its pid still belongs to it (the same start time); whether
// it was sent.
inline bool end_process(const BrowserProcess& process) {
    return kestrane::testing::kill_if_still_running({process.pid, process.start_time});
}

// Waits until every headless browser that logs to `browser_log` has ended: one still loading
// its last page when the test ends would write into the test's folder after it went, and
// make it again. One still running after `bound` fails the test, named with its command,
// and is ended then (with any it started meanwhile), so that none outlives its test.
inline void wait_for_browsers(const std::filesystem::path& browser_log,
                              std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const std::vector<BrowserProcess> running = browser_processes(browser_log);
        if (running.empty()) return;
        if (std::chrono::steady_clock::now() >= give_up) {
            std::string named;
            for (const BrowserProcess& process : running) named += "\n  " + process.named;
            ADD_FAILURE() << running.size() << " browser process(es) still running " << bound.count()
                          << " ms after the test, ended now:" << named;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Each is ended as the scan finds it, until none is left; one still in its exec is ended
    // once it shows what it runs.
    const auto stop_trying = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::vector<BrowserProcess> running = browser_processes(browser_log);
        if (running.empty()) return;
        if (std::chrono::steady_clock::now() >= stop_trying) {
            std::string named;
            for (const BrowserProcess& process : running) named += "\n  " + process.named;
            ADD_FAILURE() << running.size() << " browser process(es) still running 10 s after they were ended:" << named;
            return;
        }
        for (const BrowserProcess& process : running)
            if (!process.named.ends_with(" (starting)")) end_process(process);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline ProductAuthConfig test_config(std::string issuer = "https://accounts.test.invalid") {
    return with_issuer(default_product_login_environment(), std::move(issuer));
}

inline ProductTokenGrant make_grant(std::string subject = "user-0001", std::string name = "Ada Lovelace",
                                    std::vector<std::string> scopes = {"identity.basic"}, std::uint64_t expires_in = 3600,
                                    std::string access = "access-token-1", std::string refresh = "refresh-token-1") {
    ProductTokenGrant g;
    g.access_token.assign(access);
    g.refresh_token.assign(refresh);
    g.subject = std::move(subject);
    g.display_name = std::move(name);
    g.scopes = std::move(scopes);
    g.expires_in = expires_in;
    return g;
}

inline ProductCredentialRecord make_record(std::uint64_t generation, std::uint64_t expires_at = 2'000'000'000,
                                           std::string subject = "user-0001",
                                           std::vector<std::string> scopes = {"identity.basic"}) {
    ProductCredentialRecord r;
    r.subject = std::move(subject);
    r.display_name = "Ada Lovelace";
    r.access_token.assign("access-token-" + std::to_string(generation));
    r.refresh_token.assign("refresh-token-" + std::to_string(generation));
    r.expires_at_epoch_seconds = expires_at;
    r.scopes = std::move(scopes);
    r.generation = generation;
    return r;
}

// Answers from queues; an empty queue answers Failed. Counts and remembers the calls.
class ScriptedTokenClient : public ProductTokenClient {
public:
    using Grant = std::expected<ProductTokenGrant, TokenEndpointError>;
    std::mutex mutex;
    std::deque<Grant> exchanges, refreshes;
    std::deque<std::expected<void, TokenEndpointError>> revokes;
    int exchange_calls = 0, refresh_calls = 0, revoke_calls = 0;
    std::vector<std::string> refresh_tokens_sent, revoked_tokens;
    std::function<void()> during_refresh;  // runs inside refresh, before it answers

    Grant exchange_code(const CodeExchangeRequest&) override {
        std::lock_guard lock(mutex);
        ++exchange_calls;
        return next(exchanges);
    }
    Grant refresh(const RefreshRequest& request) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex);
            ++refresh_calls;
            refresh_tokens_sent.emplace_back(request.refresh_token.view());
            hook = during_refresh;
        }
        if (hook) hook();
        std::lock_guard lock(mutex);
        return next(refreshes);
    }
    std::expected<void, TokenEndpointError> revoke(const RevokeRequest& request) override {
        std::lock_guard lock(mutex);
        ++revoke_calls;
        revoked_tokens.emplace_back(request.token.view());
        if (revokes.empty()) return {};
        auto r = std::move(revokes.front());
        revokes.pop_front();
        return r;
    }

private:
    static Grant next(std::deque<Grant>& queue) {
        if (queue.empty()) return std::unexpected(TokenEndpointError::Failed);
        Grant g = std::move(queue.front());
        queue.pop_front();
        return g;
    }
};

// A clock a test moves.
struct TestLoginClock {
    std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(1'700'000'000);
    LoginClock clock() const {
        auto n = now;
        return [n]() -> std::optional<std::uint64_t> { return n->load(); };
    }
};

// Bytes 0, 1, 2, ... on every call.
inline RandomSource counting_random() {
    return [](std::span<std::byte> out) {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::byte>(i);
        return true;
    };
}

// A vault in memory whose calls can be made to answer Locked or TimedOut.
class TurnableVault : public platform::SecretVault {
public:
    std::shared_ptr<platform::SecretVault> inner = platform::open_memory_vault();
    std::atomic<platform::VaultOutcome> forced{platform::VaultOutcome::Found};  // Found: no forcing
    std::atomic<int> reads{0}, writes{0}, removes{0};

    platform::VaultBackend backend() const override { return platform::VaultBackend::SystemKeyring; }
    platform::VaultRead read(std::string_view target) override {
        ++reads;
        if (forced != platform::VaultOutcome::Found) return platform::VaultRead{forced.load(), {}};
        return inner->read(target);
    }
    platform::VaultOutcome write(std::string_view target, std::string_view blob) override {
        ++writes;
        if (forced != platform::VaultOutcome::Found) return forced.load();
        return inner->write(target, blob);
    }
    platform::VaultOutcome remove(std::string_view target) override {
        ++removes;
        if (forced != platform::VaultOutcome::Found) return forced.load();
        return inner->remove(target);
    }
};

// A sign-in runtime over a temporary folder, the turnable vault, the scripted token client
// and the test clock. A test turns the parts, or saves a sign-in, before start().
struct LoginRig {
    kestrane::testing::TempDir dir;
    std::shared_ptr<TurnableVault> vault = std::make_shared<TurnableVault>();
    std::shared_ptr<ScriptedTokenClient> tokens = std::make_shared<ScriptedTokenClient>();
    TestLoginClock clock;
    std::string ns;
    std::unique_ptr<ProductLoginRuntime> runtime;
    BrowserOpener browser = [](const std::string&) { return BrowserOpened(); };
    std::function<bool(std::function<void()>)> start_worker;  // none: the runtime's own threads

    LoginRig(std::string_view folder, std::string name) : dir(folder), ns(std::move(name)) {}

    ProductLoginSetup setup(std::optional<ProductAuthConfig> configuration = test_config()) const {
        ProductLoginSetup s;
        s.configuration = std::move(configuration);
        s.credential_namespace = ns;
        auto v = vault;
        auto folder = dir.path();
        s.native_vault = [v, folder] { return std::optional<NativeVault>(NativeVault{v, folder}); };
        auto t = tokens;
        s.token_client = [t]() -> std::shared_ptr<ProductTokenClient> { return t; };
        s.browser = browser;
        s.clock = clock.clock();
        s.random = counting_random();
        s.start_worker = start_worker;
        return s;
    }
    ProductLoginRuntime& start(std::optional<ProductAuthConfig> configuration = test_config()) {
        runtime = std::make_unique<ProductLoginRuntime>(setup(std::move(configuration)));
        return *runtime;
    }
    // Saves `record` for the test configuration in the native store, closed again before
    // the runtime starts.
    bool saved(const ProductCredentialRecord& record) {
        auto store = open_native_credential_store(ns, vault, dir.path());
        return store && (*store)->save(test_config(), std::nullopt, record).has_value();
    }
    // Starts over `record` saved as the sign-in, once storage is ready runs the automatic
    // check, and reports whether each step went through.
    bool start_checking(const ProductCredentialRecord& record) {
        if (!saved(record)) return false;
        start();
        return idle() && runtime->automatic_check();
    }
    // Polls until pred holds (at most 20 s).
    bool until(const std::function<bool()>& pred) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < give_up) {
            runtime->poll();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool idle() { return until([&] { return !runtime->operation && !runtime->storage_preparing; }); }
};

// Another process that opens the native store of `ns` under `folder` and holds it until
// released. answer() is 'y' once it holds the store, 'n' when its open failed, 0 when the
// process could not be started.
class OtherOwner {
public:
    OtherOwner(const std::string& ns, const std::filesystem::path& folder) {
        if (::pipe(ready_) != 0 || ::pipe(done_) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            auto store = open_native_credential_store(ns, platform::open_memory_vault(), folder);
            char c = store ? 'y' : 'n';
            (void)!::write(ready_[1], &c, 1);
            (void)!::read(done_[0], &c, 1);
            ::_exit(0);
        }
        if (child_ > 0 && ::read(ready_[0], &answer_, 1) != 1) answer_ = 0;
    }
    ~OtherOwner() {
        release();
        for (int fd : {ready_[0], ready_[1], done_[0], done_[1]})
            if (fd >= 0) ::close(fd);
    }
    OtherOwner(const OtherOwner&) = delete;
    OtherOwner& operator=(const OtherOwner&) = delete;

    char answer() const { return answer_; }
    // Lets the process end and waits for it.
    void release() {
        if (child_ <= 0) return;
        (void)!::write(done_[1], "x", 1);
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
    }

private:
    int ready_[2] = {-1, -1};
    int done_[2] = {-1, -1};
    pid_t child_ = -1;
    char answer_ = 0;
};

}  // namespace kestrane::signin::testing
