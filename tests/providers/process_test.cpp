// Real child processes: the fake agent under tests/fixtures/providers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/dirs.h"
#include "platform/process.h"
#include "providers/provider_process.h"
#include "support.h"
#include "text/utf8.h"
#include "support/eventually.h"

namespace kestrane::providers {
namespace {

using namespace std::chrono_literals;

// An absolute path from the source folder, so the tests do not depend on the directory they are
// started in.
const std::string kAgent = std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/providers/fake_agent.py";

// Looks in fixed folders, so the PATH a test sets up for the child has no say in which interpreter
// runs. If none is found, the bare name is returned and the launch reports the failure.
std::string python() {
    auto p = platform::find_executable("python3", "/usr/bin:/bin:/usr/local/bin");
    return p ? p->string() : "python3";
}

// The script path belongs to the command and the mode, such as echo or deaf, goes into the launch
// arguments, the same split a real provider has between its program and its options.
ProviderLaunch agent(std::vector<std::string> args, EnvBlock env = platform::current_environment()) {
    ProviderLaunch l;
    l.command = {python(), {kAgent}};
    l.args = std::move(args);
    l.env = std::move(env);
    return l;
}

// Waits (bounded) for the next read of the child's output.
std::optional<FrameRead> next_frame(ProviderProcess& p, std::chrono::seconds limit = 20s) {
    // The limit keeps a silent child from hanging the test. An empty result means no read arrived,
    // which differs from a FrameFailed, where the stream itself reported an end or an error.
    return p.frames()->recv_for(limit);
}

TEST(ProviderProcess, RequestsAreWrittenAsLinesAndFramesComeBack) {
    auto p = ProviderProcess::launch(agent({"echo"}));
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE((*p)->write_request({{"id", 1}, {"method", "initialize"}}));
    ASSERT_TRUE((*p)->write_request({{"id", 2}, {"method", "x"}, {"params", {{"a", "b"}}}}));
    auto first = next_frame(**p);
    ASSERT_TRUE(first && std::holds_alternative<nlohmann::json>(*first));
    // The text can be compared exactly because the JSON library sorts object keys by default: id
    // comes before method whatever order was sent.
    EXPECT_EQ(std::get<nlohmann::json>(*first).dump(), R"({"echo":{"id":1,"method":"initialize"}})");
    auto second = next_frame(**p);
    ASSERT_TRUE(second && std::holds_alternative<nlohmann::json>(*second));
    EXPECT_EQ(std::get<nlohmann::json>(*second)["echo"]["params"]["a"], "b");
    (*p)->stop();
    // After stop the exit is already recorded, so the next write is refused at once with a clear
    // text and not sent into a closed pipe.
    EXPECT_TRUE((*p)->exited());
    auto refused = (*p)->write_request({{"id", 3}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Provider process has exited");
}

TEST(ProviderProcess, InheritedSecretsAreRedactedInFrames) {
    EnvBlock base = platform::current_environment();
    base.push_back("MY_TOKEN=abcdefgh12");
    base.push_back("OPENAI_API_KEY=sk-user-should-not-pass");
    // Two different protections meet here. The user's API key is left out of the child's
    // environment, while MY_TOKEN is passed on and must be masked in whatever the child prints.
    EnvBlock env = build_child_environment({base, false, Launcher::Codex, {}, {}});
    auto p = ProviderProcess::launch(agent({"env"}, env));
    ASSERT_TRUE(p) << p.error();
    auto frame = next_frame(**p);
    ASSERT_TRUE(frame && std::holds_alternative<nlohmann::json>(*frame));
    const auto& seen = std::get<nlohmann::json>(*frame)["env"];
    EXPECT_EQ(seen["MY_TOKEN"], "[redacted]");
    EXPECT_FALSE(seen.contains("OPENAI_API_KEY"));
    // Searches the whole frame, as the secret could also appear outside the field checked above.
    EXPECT_EQ(std::get<nlohmann::json>(*frame).dump().find("abcdefgh12"), std::string::npos);
}

TEST(ProviderProcess, ErrorOutputTailIsBoundedAndMasked) {
    EnvBlock env = platform::current_environment();
    env.push_back("SECRET_HINT=hint-secret-value");
    auto p = ProviderProcess::launch(agent({"stderr", "20000"}, env));
    ASSERT_TRUE(p) << p.error();
    auto frame = next_frame(**p);  // {"done": true} comes after the error output
    ASSERT_TRUE(frame && std::holds_alternative<nlohmann::json>(*frame));
    // The error output has its own reader thread, which a loaded machine may run late, and it
    // may hold a tail cut inside the secret until its last read: wait for the whole output.
    std::string tail;
    // Each poll stores the text it tested, so the failure message and the size check below look at
    // the same tail that satisfied the condition.
    ASSERT_TRUE(kestrane::testing::eventually([&] { return (tail = (*p)->stderr_tail()).ends_with("[redacted]"); }))
        << tail.substr(tail.size() > 40 ? tail.size() - 40 : 0);
    // The tail is cut to 16384 bytes first and masked afterwards. The 17-byte secret at its end
    // becomes the 10 bytes of [redacted], which leaves 16384 - 17 + 10 = 16377.
    EXPECT_EQ(tail.size(), 16384 - std::string("hint-secret-value").size() + 10);
}

TEST(ProviderProcess, LargeReplyAllowanceAndQueueRefusals) {
    ProviderLaunch l = agent({"deaf"});
    // A small queue, so that a few unread requests are enough to fill it.
    l.request_capacity = 2;
    auto p = ProviderProcess::launch(l);
    ASSERT_TRUE(p) << p.error();
    auto& process = **p;

    // The wrapping {"p":""} takes 8 bytes, which leaves 1,048,568 for the value. One more x makes
    // 1,048,577 bytes, the smallest size over the limit.
    std::string big(1'048'576 - 8, 'x');  // {"p":"..."} is then exactly 1 MiB
    auto too_big = process.write_request({{"p", big + "x"}});
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), "Request exceeds 1 MiB");

    ASSERT_TRUE(process.write_request({{"id", 5}, {"method", "thread/resume"}}));
    // Request id 5 is stored as 6, one higher, so 0 is free to mean that no large reply is
    // expected.
    EXPECT_EQ(process.large_reply_allowance().load(), 6u);
    // Cleared by hand so that the final check is not looking at the value left by request 5.
    process.large_reply_allowance().store(0);
    // The deaf child never reads: the writer blocks on a full pipe and the queue fills.
    std::string fill(200'000, 'f');
    std::string refusal;
    // One request of 200,000 bytes is larger than a default Linux pipe of 65,536 bytes, so the
    // writer gets stuck on it while later ones wait in the queue of two. Ten attempts leave room
    // to spare, and the loop ends at the first refusal.
    for (int i = 0; i < 10 && refusal.empty(); ++i) {
        auto r = process.write_request({{"id", 100 + i}, {"method", "session/load"}, {"f", fill}});
        if (!r) refusal = r.error();
    }
    EXPECT_EQ(refusal, "Provider command not queued: sending on a full channel");
    // A refused request will get no reply, so the allowance set for it must not stay behind and
    // let some other reply through at the larger size.
    EXPECT_EQ(process.large_reply_allowance().load(), 0u) << "allowance reset when not queued";
}

TEST(ProviderProcess, AChildThatEndsClosesTheStream) {
    auto p = ProviderProcess::launch(agent({"exit"}));
    ASSERT_TRUE(p) << p.error();
    auto frame = next_frame(**p);
    ASSERT_TRUE(frame);
    // The end of the output arrives as a failed frame, so a reader waiting for a reply is told and
    // does not sit until its time limit.
    EXPECT_EQ(std::get<FrameFailed>(*frame).text, "Provider protocol stream closed");
    // The output can close slightly before the exit can be collected, so the status is polled for
    // and not read straight away.
    ASSERT_TRUE(kestrane::testing::eventually([&] { return (*p)->poll_exited(); }));
    ASSERT_TRUE((*p)->exited());
    EXPECT_EQ((*p)->exit_status()->code, 3);
}

TEST(ProviderProcess, SpawnFailureIsTheSystemText) {
    ProviderLaunch l;
    l.command = {"/nonexistent/agent", {}};
    auto p = ProviderProcess::launch(l);
    ASSERT_FALSE(p);
    // A program that cannot be started makes launch itself fail; the caller gets no process object
    // that has already ended.
    EXPECT_EQ(p.error(), "No such file or directory (os error 2)");
}

TEST(ProviderProcess, DroppingTheRecordKillsTheChild) {
    // Declared outside the block so that it outlives the process record, which is destroyed at the
    // closing brace. A killed but unreaped child would still have its entry in /proc, so the last
    // check needs both steps to be done.
    pid_t pid;
    {
        auto p = ProviderProcess::launch(agent({"deaf"}));
        ASSERT_TRUE(p) << p.error();
        pid = (*p)->pid();
        ASSERT_GT(pid, 0);
    }
    // The job killed and reaped it: no such process remains.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST(ProviderProcess, StartUnderACandidateProfile) {
    testing::TestProfile candidate(true);
    ProviderProfile p = *candidate;
    p.environment = platform::current_environment();
    // set_env and not push_back, as these names may already be in the inherited environment and a
    // second entry would leave it unclear which one counts.
    set_env(p.environment, "MY_TOKEN", "abcdefgh12");
    set_env(p.environment, "NODE_OPTIONS", "--require /tmp/hook.js");
    set_env(p.environment, "OPENAI_API_KEY", "sk-user");
    ProviderStart start;
    start.command = {python(), {kAgent}};
    start.args = {"env"};
    start.launcher = Launcher::Codex;
    // The account's key uses the same name as the user's own variable. The inherited one is
    // dropped for this launcher, so the key the child sees is the one set here.
    start.account_pairs = {{"OPENAI_API_KEY", "sk-account-key-1"}};
    auto process = start_provider_process(start, p);
    ASSERT_TRUE(process) << process.error();
    auto frame = next_frame(**process);
    ASSERT_TRUE(frame && std::holds_alternative<nlohmann::json>(*frame));
    const auto& env = std::get<nlohmann::json>(*frame)["env"];
    EXPECT_EQ(env["MY_TOKEN"], "[redacted]");
    EXPECT_EQ(env["OPENAI_API_KEY"], "[redacted]") << "the account's key reaches the child, masked on the way back";
    EXPECT_FALSE(env.contains("NODE_OPTIONS"));
    // HOME points below the candidate's root, so settings the provider writes there stay apart
    // from the user's own.
    EXPECT_EQ(env["HOME"], (candidate.candidate()->root / "data/provider-defaults/home").string());
    EXPECT_EQ(env["VANTORELL_ISOLATED_ACCOUNT"], "1");
}

TEST(StderrTail, KeepsTheLastBytes) {
    StderrTail tail(8);
    tail.append("abcdef");
    tail.append("ghij");
    // With room for 8 bytes, the 10 bytes abcdefghij lose the oldest two.
    EXPECT_EQ(tail.bytes(), "cdefghij");
    tail.append("0123456789");
    // One append longer than the limit replaces everything held before and keeps its own last 8 of
    // 10 bytes.
    EXPECT_EQ(tail.bytes(), "23456789");
    // The stray byte becomes one replacement character, the complete two-byte letter is kept, and
    // the sequence cut off at the end becomes a single replacement, not one per byte. A tail cut
    // in mid-character therefore still decodes to valid text.
    EXPECT_EQ(text::decode_utf8_lossy("a\xff" "b\xc3\xa9\xe2\x82"), "a\xEF\xBF\xBD" "b\xc3\xa9\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kestrane::providers
