// Running the real OpenCode offline: an isolated home for it (its own configuration,
// data, cache and state folders) and the loopback fake of a chat completions API that its
// custom provider "fake" points at, so that a whole prompt turn runs without a model
// account.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/dirs.h"
#include "platform/process.h"
#include "providers/environment.h"

namespace kestrane::acp::testing {

inline std::string opencode_fixture(const std::string& name) {
    return std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/acp/" + name;
}

inline std::string opencode_executable() {
    return std::string(KESTRANE_SOURCE_DIR) + "/.deps/npm/node_modules/.bin/opencode";
}

inline bool opencode_installed() { return std::filesystem::exists(opencode_executable()); }

// The fake chat completions API, stopped by closing its standard input.
class FakeChatApi {
public:
    FakeChatApi() {
        platform::SpawnOptions options;
        auto path = platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
        auto node = platform::find_executable("node", path);
        options.argv = {node ? node->string() : "/usr/bin/node", opencode_fixture("fake_chat_api.js")};
        options.env = platform::current_environment();
        auto child = platform::spawn(options);
        if (!child) {
            ADD_FAILURE() << child.error().text();
            return;
        }
        child_ = std::move(*child);
        std::string line;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
            pollfd pfd{child_.stdout_fd().get(), POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0) continue;
            char buf[256];
            auto n = ::read(child_.stdout_fd().get(), buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
        else ADD_FAILURE() << "fake chat API did not start: " << line;
    }
    int port() const { return port_; }

private:
    platform::Child child_;
    int port_ = 0;
};

// The variables that give OpenCode a home of its own under `home` (an OpenCode account's
// folders); with a port, its configuration selects the fake provider and asks before
// running shell commands.
inline providers::EnvPairs opencode_home(const std::filesystem::path& home, int port = 0) {
    namespace fs = std::filesystem;
    for (const char* dir : {"config/opencode", "data", "cache", "state"}) fs::create_directories(home / dir);
    if (port) {
        std::ofstream config(home / "config/opencode/opencode.json");
        config << R"({"provider": {"fake": {"npm": "@ai-sdk/openai-compatible", "name": "Fake",)"
               << R"( "options": {"baseURL": "http://127.0.0.1:)" << port << R"(/v1", "apiKey": "fake-key"},)"
               << R"( "models": {"fake-model": {"name": "Fake Model"}}}},)"
               << R"( "model": "fake/fake-model", "permission": {"bash": "ask"}})";
    }
    return {{"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_STATE_HOME", (home / "state").string()},
            {"VANTORELL_OPENCODE_ACCOUNT", "1"}};
}

}  // namespace kestrane::acp::testing
