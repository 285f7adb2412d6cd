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
#include "support/node_fake.h"

namespace kestrane::acp::testing {

inline std::string opencode_fixture(const std::string& name) {
    return std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/acp/" + name;
}

inline std::string opencode_executable() {
    return std::string(KESTRANE_SOURCE_DIR) + "/.deps/npm/node_modules/.bin/opencode";
}

inline bool opencode_installed() { return std::filesystem::exists(opencode_executable()); }

// The fake chat completions API, stopped by closing its standard input.
struct FakeChatApi : kestrane::testing::NodeFake {
    FakeChatApi() : NodeFake(opencode_fixture("fake_chat_api.js")) {}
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
