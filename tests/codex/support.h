// Helpers shared by the Codex client tests: an in-memory transport, fixture paths,
// isolated folders under the build tree, and pumping a session until a condition holds.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex/dispatch.h"
#include "codex/session.h"
#include "codex/transport.h"
#include "platform/clock.h"
#include "platform/dirs.h"
#include "platform/process.h"

namespace kestrane::codex::testing {

using json = nlohmann::json;

// An in-memory transport: the test queues reads and inspects what was written.
class FakeTransport final : public CodexTransport {
public:
    std::expected<void, std::string> write(const json& message) override {
        if (ended_) return std::unexpected(std::string("Provider process has exited"));
        if (message.dump().size() > 1'048'576) return std::unexpected(std::string("Request exceeds 1 MiB"));
        if (queued_since_flush_ >= capacity) {
            return std::unexpected(std::string("Provider command not queued: sending on a full channel"));
        }
        ++queued_since_flush_;
        written.push_back(message);
        return {};
    }
    FramePoll poll() override {
        if (incoming.empty()) return disconnected ? FramePoll(FramesDisconnected{}) : FramePoll(FramesEmpty{});
        FramePoll next = std::move(incoming.front());
        incoming.pop_front();
        return next;
    }
    std::optional<bool> child_ended() override { return child_has_ended; }
    void terminate() override {
        ++terminations;
        ended_ = true;
    }
    std::string stderr_tail() override { return tail; }

    void push(json frame) { incoming.push_back(providers::FrameRead(std::move(frame))); }
    void push_read(providers::FrameRead read) { incoming.push_back(std::move(read)); }
    // The writer has taken everything queued so far.
    void flush() { queued_since_flush_ = 0; }

    std::deque<FramePoll> incoming;
    std::vector<json> written;
    bool disconnected = false;
    bool child_has_ended = false;
    int terminations = 0;
    std::size_t capacity = 1'000'000;
    std::string tail;

private:
    bool ended_ = false;
    std::size_t queued_since_flush_ = 0;
};

inline std::string fixture(const std::string& name) {
    return std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/codex/" + name;
}

inline std::string real_codex_path() { return std::string(KESTRANE_SOURCE_DIR) + "/.deps/npm/node_modules/.bin/codex"; }

inline std::string node_path() {
    auto path = platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
    auto found = platform::find_executable("node", path);
    return found ? found->string() : "/usr/bin/node";
}

// An empty folder of the build tree (outside the system temporary folder, as Codex wants).
inline std::filesystem::path fresh_dir(const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(KESTRANE_BINARY_DIR) / "codex-tests" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::vector<json> read_log(const std::filesystem::path& path) {
    std::vector<json> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto parsed = json::parse(line, nullptr, false);
        out.push_back(parsed.is_discarded() ? json(line) : parsed);
    }
    return out;
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The files under `roots` that hold `secret`, read while Codex may still be writing there
// (a file that goes meanwhile is passed over). Codex links its own program into its
// home's tmp folder: what a link names is not a file of the home.
inline std::vector<std::string> files_holding(const std::vector<std::filesystem::path>& roots,
                                              const std::string& secret) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    for (const auto& root : roots) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type;
            if (it->is_symlink(type) || !it->is_regular_file(type)) continue;
            if (read_bytes(it->path()).find(secret) != std::string::npos) found.push_back(it->path().string());
        }
    }
    return found;
}

// Drives the session (and nothing else) until pred holds or the wall-clock bound passes.
// The bound only keeps a broken peer from hanging the test; no timing is asserted.
inline bool pump_until(CodexSession& session, const std::function<bool()>& pred,
                       std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < give_up) {
        dispatch_codex_message(session);
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// The payloads of one kind among a session's events, in order.
template <class T>
std::vector<T> payloads(const std::vector<CodexEvent>& events) {
    std::vector<T> out;
    for (const auto& e : events)
        if (auto* p = std::get_if<T>(&e.payload)) out.push_back(*p);
    return out;
}

inline bool wait_for(const std::function<bool()>& pred, std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < give_up) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

}  // namespace kestrane::codex::testing
