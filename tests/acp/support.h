// Helpers shared by the ACP client tests: an in-memory transport, a session launched on
// it (initialized, with a session when asked), fixture paths and pumping helpers.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "acp/dispatch.h"
#include "acp/launch.h"
#include "acp/requests.h"
#include "acp/session.h"
#include "platform/clock.h"
#include "platform/dirs.h"
#include "platform/process.h"

namespace kestrane::acp::testing {

// The test queues reads and inspects what the client wrote.
class FakeTransport final : public providers::ProviderTransport {
public:
    // The exit check comes before the capacity check, so a terminated transport reports the exit
    // even when it is also full. A refused message is not recorded in written.
    std::expected<void, std::string> write(const json& message) override {
        if (ended_) return std::unexpected(std::string("Provider process has exited"));
        if (written.size() >= capacity)
            return std::unexpected(std::string("Provider command not queued: sending on a full channel"));
        written.push_back(message);
        return {};
    }
    // Queued reads are handed out first, in push order. Setting disconnected therefore shows only
    // once the queue is drained, and frames pushed before a hang-up are still delivered.
    providers::FramePoll poll() override {
        if (incoming.empty())
            return disconnected ? providers::FramePoll(providers::FramesDisconnected{})
                                : providers::FramePoll(providers::FramesEmpty{});
        providers::FramePoll next = std::move(incoming.front());
        incoming.pop_front();
        return next;
    }
    std::optional<bool> child_ended() override { return ended_; }
    // Ending the child makes later writes fail but leaves incoming alone, so reads already queued
    // can still be polled. The counter lets a test see repeated calls.
    void terminate() override {
        ++terminations;
        ended_ = true;
    }
    std::string stderr_tail() override { return tail; }

    void push(json frame) { incoming.push_back(providers::FrameRead(std::move(frame))); }
    void push_read(providers::FrameRead read) { incoming.push_back(std::move(read)); }
    // The last message written with this method (or the last of all with none).
    json last(std::string_view method = {}) const {
        // Walks backwards so the newest match wins. Replies carry no method key and are passed
        // over when a method is given; with no match the result is JSON null, not an exception.
        for (auto it = written.rbegin(); it != written.rend(); ++it)
            if (method.empty() || (it->contains("method") && (*it)["method"] == method)) return *it;
        return nullptr;
    }
    std::size_t count(std::string_view method) const {
        std::size_t n = 0;
        for (const auto& m : written)
            if (m.contains("method") && m["method"] == method) ++n;
        return n;
    }

    // Holds whole poll results, so a test can also queue an empty or disconnected result between
    // two frames.
    std::deque<providers::FramePoll> incoming;
    std::vector<json> written;
    bool disconnected = false;
    int terminations = 0;
    // Compared with everything in written, which write never shrinks. Setting it to written.size()
    // makes the next write fail as a full channel.
    std::size_t capacity = 1'000'000;
    std::string tail;

private:
    bool ended_ = false;
};

inline std::filesystem::path source_dir() { return KESTRANE_SOURCE_DIR; }
inline std::string fixture() { return (source_dir() / "tests/fixtures/acp/fake_acp_agent.js").string(); }
inline std::string real_opencode() { return (source_dir() / ".deps/npm/node_modules/.bin/opencode").string(); }

// Searches the PATH of the test process. The final fallback is returned without checking that it
// exists.
inline std::string node_path() {
    auto path = platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
    auto found = platform::find_executable("node", path);
    return found ? found->string() : "/usr/bin/node";
}

inline std::vector<json> read_log(const std::filesystem::path& path) {
    std::vector<json> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Parsing without exceptions yields a discarded value for a malformed line, which is then
        // kept as a JSON string, so entries still match the log line for line. A file that cannot
        // be opened gives an empty vector.
        auto parsed = json::parse(line, nullptr, false);
        out.push_back(parsed.is_discarded() ? json(line) : parsed);
    }
    return out;
}

inline bool wait_for(const std::function<bool()>& pred, std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < give_up) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so a condition met during the final sleep still counts
    // and a zero bound tests pred once. As pred may run many times, it must tolerate repetition.
    return pred();
}

// Drives the session until pred holds; the bound only keeps a broken peer from hanging.
inline bool pump_until(AcpSession& session, const std::function<bool()>& pred,
                       std::chrono::seconds bound = std::chrono::seconds(30)) {
    // Dispatch runs before each check, including the last one, so pred sees the effects of that
    // dispatch.
    return wait_for([&] {
        dispatch_acp_message(session);
        return pred();
    }, bound);
}

template <class T>
std::vector<T> payloads(const std::vector<AcpEvent>& events) {
    std::vector<T> out;
    for (const auto& e : events)
        if (const auto* p = std::get_if<T>(&e.payload)) out.push_back(*p);
    return out;
}

// A session on a FakeTransport, with initialize answered (and session/new when asked).
class SessionFixture : public ::testing::Test {
protected:
    AcpSession launch(AcpFlavour flavour = AcpFlavour::OpenCode, EnvPairs pairs = {}) {
        AcpLaunchOptions options;
        options.clock = &clock;
        providers::ProviderProfile profile;
        profile.environment = {"HOME=/home/tester", "PATH=/usr/bin"};
        options.profile = profile;
        // Ownership of the transport passes to the caller while fake keeps a raw pointer for the
        // test. Each launch overwrites fake and launched, so with two sessions the helpers below
        // push to the newest transport, whichever session they are given.
        options.launcher = [this](const AcpChildLaunch& child)
            -> std::expected<std::unique_ptr<providers::ProviderTransport>, std::string> {
            launched = child;
            auto transport = std::make_unique<FakeTransport>();
            fake = transport.get();
            return transport;
        };
        auto session = launch_acp_agent(LaunchCommand{"/bin/agent", {"--flag"}}, std::filesystem::temp_directory_path(),
                                        flavour, pairs, options);
        EXPECT_TRUE(session) << session.error();
        return std::move(*session);
    }

    // The id must be that of a request the client has already sent. The reply joins the back of
    // the queue, behind any reads still waiting.
    void answer(AcpSession& s, std::uint64_t id, json result) {
        fake->push(json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
        dispatch_acp_message(s);
    }
    void fail(AcpSession& s, std::uint64_t id, json error) {
        fake->push(json{{"id", id}, {"jsonrpc", "2.0"}, {"error", std::move(error)}});
        dispatch_acp_message(s);
    }
    void feed(AcpSession& s, json frame) {
        fake->push(std::move(frame));
        dispatch_acp_message(s);
    }
    // The default id matches the one with_session hands out. Pass another string for a foreign
    // session, or nullopt to leave sessionId out altogether.
    void update(AcpSession& s, json update_object, std::optional<std::string> session_id = "ses_1") {
        json params = {{"update", std::move(update_object)}};
        if (session_id) params["sessionId"] = *session_id;
        feed(s, json{{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", params}});
    }

    AcpSession initialized(AcpFlavour flavour = AcpFlavour::OpenCode, EnvPairs pairs = {}) {
        auto s = launch(flavour, std::move(pairs));
        answer(s, 1, {{"protocolVersion", 1}, {"agentCapabilities", {{"loadSession", true}}}});
        EXPECT_TRUE(s.initialized);
        // Discards the events raised so far, so a test sees only what its own steps cause.
        drain_acp_events(s);
        return s;
    }

    // Two select options, each with a current value and one alternative to switch to. The second
    // has the id effort but the category thought_level, so lookups by id and by category can be
    // told apart. Explicit json::array calls keep the lists from being inferred as objects.
    static json options_json() {
        return json::array(
            {{{"id", "model"}, {"name", "Model"}, {"category", "model"}, {"type", "select"}, {"currentValue", "m1"},
              {"options", json::array({{{"value", "m1"}, {"name", "M1"}}, {{"value", "m2"}, {"name", "M2"}}})}},
             {{"id", "effort"}, {"name", "Effort"}, {"category", "thought_level"}, {"type", "select"},
              {"currentValue", "low"},
              {"options", json::array({{{"value", "low"}, {"name", "Low"}}, {{"value", "high"}, {"name", "High"}}})}}});
    }

    AcpSession with_session(AcpFlavour flavour = AcpFlavour::OpenCode) {
        auto s = initialized(flavour);
        EXPECT_TRUE(create_acp_session(s));
        // The id just used is one below the next: if next_request_id is 3 after the call, the
        // request went out as 2. Read it before anything else is sent.
        answer(s, s.next_request_id - 1, {{"sessionId", "ses_1"}, {"configOptions", options_json()}});
        EXPECT_EQ(s.session_id, std::optional<std::string>("ses_1"));
        drain_acp_events(s);
        return s;
    }

    // A running prompt; returns its request id.
    std::uint64_t prompt(AcpSession& s, const std::string& text = "Hi") {
        // The request is left unanswered, which keeps the prompt running; pass the returned id to
        // answer or fail to finish it.
        auto started = start_acp_prompt(s, text, false, std::nullopt);
        EXPECT_TRUE(started) << started.error();
        return s.next_request_id - 1;
    }

    // Launch options hold its address, so a session must not outlive the fixture.
    platform::TestClock clock;
    // Not owned: null until launch runs, and dangling once the transport it points to is
    // destroyed.
    FakeTransport* fake = nullptr;
    AcpChildLaunch launched;
};

}  // namespace kestrane::acp::testing
