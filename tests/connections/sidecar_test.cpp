// The sidecar's launch checks and its request channel, against the real sidecar script
// under Node with the test Loomwright module.
#include "connections/sidecar.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "bundle_support.h"
#include "support/command_output.h"
#include "json/record.h"
#include "support/eventually.h"
#include "text/utf8.h"

namespace kestrane::connections {
namespace {

using namespace std::chrono_literals;
using testing::TestBundle;

// Deadline for requests that should end for some other reason, such as an answer, a stop or an
// exit. If a test gets a timeout outcome with it, the expected event never came.
constexpr auto kLong = 30s;

// The result is dereferenced unchecked, so only IDs and commands that make_sidecar_request accepts
// may be passed. Even a 70000 byte close reason is accepted at this step; the line bound is
// applied later, by SidecarProcess::request.
SidecarRequest request(std::string id, SidecarCommand command) { return *make_sidecar_request(std::move(id), std::move(command)); }

// The key picks how the test module behaves for the rest of that sidecar's life: "fake:crm" for
// plain service, "fault:..." for one particular fault. The fixed request ID cannot collide because
// Running connects once, before a test sends anything else.
SidecarRequest connect(std::string key) {
  return request("c:connect", ConnectCommand{std::move(key), ConnectMode::pair, std::nullopt, std::nullopt,
                                             SidecarPairing{"https://host.example", platform::SecretBytes("loom-token-1"),
                                                            std::nullopt}});
}
// An invoke: mutating, and subject to the module's faults.
SidecarRequest mutating(std::string id) {
  InvokeCommand c;
  c.session_id = "s";
  c.generation = 1;
  c.action_name = "crm.note";
  c.definition_revision = 1;
  c.arguments = json::Value::object();
  // Copied here and moved only in the return below; moving it first would leave the command with
  // an unspecified, probably empty, action request ID.
  c.action_request_id = id;
  return request(std::move(id), std::move(c));
}
// The read-only counterpart of mutating(): when the channel breaks or times out after the write,
// this one is expected to end as failed_no_effect, where an invoke ends as uncertain.
SidecarRequest reading(std::string id) { return request(std::move(id), ListActionsCommand{"s", 1}); }

// Unwraps the reply when the test expects an answer. A failure is recorded with its message but
// does not stop the test, since a fatal assertion needs a function returning void; the caller goes
// on with an empty response.
SidecarResponse response_of(const SidecarReply& reply) {
  if (auto* r = std::get_if<SidecarResponse>(&reply)) return *r;
  ADD_FAILURE() << "a failure: " << std::get<SidecarFailure>(reply).message;
  return {};
}
// The mirror of response_of: an unexpected response is recorded under its request ID and an empty
// failure is returned.
SidecarFailure failure_of(const SidecarReply& reply) {
  if (auto* f = std::get_if<SidecarFailure>(&reply)) return *f;
  ADD_FAILURE() << "a response for " << std::get<SidecarResponse>(reply).request_id;
  return {};
}

// A registry with one running sidecar for "crm", connected with the given Rerari key.
struct Running {
  // Declared first so that it is built before the registry uses its launch and destroyed after
  // both the registry and the process pointer.
  TestBundle bundle;
  SidecarRegistry registry;
  // Shared ownership keeps this object usable after the registry has stopped or replaced it, so a
  // test can still ask it for its state. It is set once and does not follow a later start("crm").
  std::shared_ptr<SidecarProcess> process;
  explicit Running(std::string key, platform::EnvLookup env = platform::process_env_lookup()) : registry(std::move(env)) {
    // start returns an error text or nothing, so a false result means the sidecar is up.
    auto started = registry.start("crm", bundle.launch());
    EXPECT_FALSE(started) << *started;
    process = registry.find("crm");
    auto reply = process->request(connect(std::move(key)), kLong);
    EXPECT_TRUE(response_of(reply).ok);
    EXPECT_EQ(response_of(reply).outcome, OutcomeClass::accepted);
  }
};

// Each case breaks one rule, or two where the order matters. The 129 byte ID comes with an empty
// executable and must be reported as a bad ID; the 33 entries all name PATH and must be reported
// as too many, not as duplicates.
TEST(SidecarLaunchChecks, RefuseInOrderAndNameTheFirstFault) {
  // Built without the module, yet the last two cases must pass: validation does not look for the
  // module file itself.
  TestBundle bundle(false);
  const SidecarLaunch good = bundle.launch();
  struct Case {
    std::string id;
    std::function<void(SidecarLaunch&)> edit;
    std::string_view error;
  };
  // Gives n entries with distinct allowlisted names, so the duplicate check cannot fire. n must
  // not exceed the size of the allowlist.
  const auto env_of = [](std::size_t n) {
    std::vector<SidecarEnvironmentEntry> e;
    for (std::size_t i = 0; i < n; ++i) e.push_back({std::string(kSidecarEnvironmentAllowlist[i]), "v"});
    return e;
  };
  // Limits are tried on both sides: an ID of 128 bytes passes and 129 fails, a value of 4096 bytes
  // passes and 4097 fails. Names compare without regard to case, so "path" repeats PATH and alone
  // is accepted. Strings with a NUL are built with an explicit length, or they would end before
  // it.
  const Case cases[] = {
      {std::string(129, 'c'), [](SidecarLaunch& l) { l.executable = ""; },
       "Connection ID must be 1-128 visible ASCII bytes without whitespace"},
      {"a b", [](SidecarLaunch&) {}, "Connection ID must be 1-128 visible ASCII bytes without whitespace"},
      {"crm", [](SidecarLaunch& l) { l.executable = "  \t"; }, "Invalid sidecar executable"},
      {"crm", [](SidecarLaunch& l) { l.script = std::string("a\0b", 3); }, "Invalid sidecar script"},
      {"crm", [](SidecarLaunch& l) { l.rerari_module = ""; }, "Invalid Rerari module"},
      {"crm", [&](SidecarLaunch& l) { l.working_directory = (bundle.root() / kSidecarScript).string(); },
       "Sidecar working directory does not exist"},
      {"crm", [&](SidecarLaunch& l) { l.environment = std::vector<SidecarEnvironmentEntry>(33, {"PATH", "x"}); },
       "Sidecar environment entry limit is 32"},
      {"crm", [](SidecarLaunch& l) { l.environment = {{"NODE_OPTIONS", "--inspect"}}; },
       "Sidecar environment override NODE_OPTIONS is not allowlisted; pass connection and credential inputs through "
       "the typed sidecar protocol"},
      {"crm", [](SidecarLaunch& l) { l.environment = {{"CORVANE_RERARI_MODULE", "x"}}; },
       "Sidecar environment override CORVANE_RERARI_MODULE is not allowlisted; pass connection and credential inputs "
       "through the typed sidecar protocol"},
      {"crm", [](SidecarLaunch& l) { l.environment = {{"PATH", "/bin"}, {"path", "/usr/bin"}}; },
       "Duplicate sidecar environment override for PATH"},
      {"crm", [](SidecarLaunch& l) { l.environment = {{"LANG", std::string(4097, 'x')}}; },
       "Invalid bounded sidecar environment value"},
      {"crm", [](SidecarLaunch& l) { l.environment = {{"LANG", std::string("a\0", 2)}}; },
       "Invalid bounded sidecar environment value"},
      {std::string(128, '~'), [](SidecarLaunch& l) { l.environment = {{"path", "/usr/bin"}, {"LANG", std::string(4096, 'x')}}; },
       ""},
      {"crm", [&](SidecarLaunch& l) { l.environment = env_of(16); }, ""},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so one edit cannot leak into the next.
    SidecarLaunch launch = good;
    c.edit(launch);
    auto refusal = validate_sidecar_launch(c.id, launch);
    if (c.error.empty()) {
      EXPECT_FALSE(refusal) << *refusal;
    } else {
      // value_or turns a wrongly accepted launch into a plain mismatch with "" instead of reading
      // an empty optional.
      EXPECT_EQ(refusal.value_or(""), c.error);
    }
  }
}

// An override beats the application's own value, so PATH is /override; HOME has no override and
// comes from the lookup; LANG comes from the override alone. APPDATA and NODE_OPTIONS are in the
// application's environment but must not be passed on.
TEST(SidecarEnvironment, CarriesOnlyAllowlistedNamesAndTheModule) {
  SidecarLaunch launch;
  launch.rerari_module = "file:///m.mjs";
  launch.environment = {{"path", "/override"}, {"lang", "C.UTF-8"}};
  // The transparent comparator lets find take the string_view directly.
  const std::map<std::string, std::string, std::less<>> app{
      {"PATH", "/usr/bin"}, {"HOME", "/home/u"}, {"APPDATA", "/x"}, {"NODE_OPTIONS", "--require=/evil.js"}};
  auto env = sidecar_environment(launch, [&](std::string_view n) -> std::optional<std::string> {
    auto it = app.find(n);
    return it == app.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  ASSERT_TRUE(env);
  // The vectors are compared whole, so order counts too: names appear in their allowlisted
  // spelling, "path" as PATH, and the module entry comes last.
  EXPECT_EQ(*env, (std::vector<std::string>{"PATH=/override", "HOME=/home/u", "LANG=C.UTF-8",
                                            "CORVANE_RERARI_MODULE=file:///m.mjs"}));
}

// The same environment rule as above, now observed from inside the child process.
TEST(SidecarProcessStart, SeesOnlyItsAllowlistArgvAndFolder) {
  const std::map<std::string, std::string, std::less<>> app{
      {"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent"}, {"APPDATA", "/x"}, {"NODE_OPTIONS", "--require=/evil.js"},
      {"LANG", "C.UTF-8"}};
  Running r("fault:dump", [&](std::string_view n) -> std::optional<std::string> {
    auto it = app.find(n);
    return it == app.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  // No wait is needed: Running's constructor returns only after the connect reply, and the dump
  // has to exist by then.
  auto dump = json::read_json_value(r.bundle.read("sidecar-dump.json"));
  ASSERT_TRUE(dump);
  EXPECT_EQ((*dump)["argv"], (json::Value{(r.bundle.root() / kSidecarScript).string(), "--stdio"}));
  EXPECT_EQ((*dump)["cwd"], r.bundle.root().string());
  // Comparing the full set of names also catches any variable that was added on the way, not just
  // the two that must be missing.
  std::set<std::string> names;
  for (auto& [name, value] : (*dump)["env"].items()) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"PATH", "HOME", "LANG", "CORVANE_RERARI_MODULE"}));
  EXPECT_EQ((*dump)["env"]["CORVANE_RERARI_MODULE"], r.bundle.launch().rerari_module);
}

TEST(SidecarRegistry, RefusesASecondStartWhileRunningAndReplacesAStoppedSidecar) {
  Running r("fake:crm");
  // The refusal must leave the first sidecar in place, which the next line checks by pointer.
  EXPECT_EQ(r.registry.start("crm", r.bundle.launch()).value_or(""), "Connection already owns a running sidecar");
  EXPECT_EQ(r.registry.find("crm"), r.process);
  EXPECT_FALSE(r.registry.stop("crm"));
  EXPECT_FALSE(r.registry.stop("crm"));  // nothing left: a clean stop again
  EXPECT_FALSE(r.registry.start("crm", r.bundle.launch()));
  // r.process still points at the first sidecar, because only the registry's entry was replaced by
  // the start above.
  auto old = r.process;
  EXPECT_FALSE(old->poll_running());
  EXPECT_NE(r.registry.find("crm"), old);
  // The replaced sidecar must not be reported as stopped; the registry now holds just the running
  // one.
  EXPECT_TRUE(r.registry.collect_stopped().empty());
}

// Fills the 64 places with invokes the module never answers, then checks that one more is turned
// away and what each waiter is told when the owner stops the sidecar.
TEST(SidecarChannel, TheSixtyFifthPendingRequestIsRefusedBeforeItsWrite) {
  Running r("fault:silence");
  std::vector<std::future<SidecarReply>> waiting;
  for (int i = 0; i < 64; ++i)
    waiting.push_back(std::async(std::launch::async, [&, i] { return r.process->request(mutating("m" + std::to_string(i)), kLong); }));
  // The threads start in any order, so the extra request has to wait until all 64 are registered;
  // otherwise it could take a place itself.
  ASSERT_TRUE(kestrane::testing::eventually([&] { return r.process->pending() == 64; }));
  SidecarReply full = r.process->request(mutating("m64"), kLong);
  const SidecarResponse refused = response_of(full);
  EXPECT_EQ(refused.outcome, OutcomeClass::refused_no_effect);
  EXPECT_EQ(refused.error->code, "sidecar/refused_before_write");
  EXPECT_EQ(refused.error->message, "Sidecar pending request queue is full");
  // The refused request must not have taken a place.
  EXPECT_EQ(r.process->pending(), 64u);
  // With the queue still full, a repeated ID is reported as a duplicate, so that check comes
  // before the one for room. It arrives as a failure, while a full queue arrives as a response
  // carrying an error.
  SidecarReply duplicate = r.process->request(mutating("m3"), kLong);
  EXPECT_EQ(failure_of(duplicate), (SidecarFailure{"Request ID is already pending", OutcomeClass::refused_no_effect}));
  r.process->stop();
  // A waiter counted as pending may not have reached the writer yet when the owner stops
  // the sidecar: that one was never written, so it has no effect; every written one may
  // have had one.
  const SidecarFailure written{"Sidecar stopped by owner", OutcomeClass::uncertain};
  const SidecarFailure unwritten{"Sidecar writer is closed", OutcomeClass::refused_no_effect};
  for (auto& w : waiting) {
    const SidecarFailure failure = failure_of(w.get());
    EXPECT_TRUE(failure == written || failure == unwritten) << failure.message;
  }
  EXPECT_EQ(failure_of(r.process->request(mutating("after"), kLong)),
            (SidecarFailure{"Sidecar is not running", OutcomeClass::refused_no_effect}));
}

TEST(SidecarChannel, AResponseLineOfTheBoundIsReadAndOneByteMoreFailsEveryWaitingRequest) {
  {
    Running r("fault:line:262144");
    const SidecarResponse read = response_of(r.process->request(reading("big"), kLong));
    EXPECT_TRUE(read.ok);
    // The line is 262144 bytes, so a pad above 262000 shows that nearly all of it was payload and
    // that nothing was cut off.
    EXPECT_GT((*read.result)["pad"].get<std::string>().size(), 262000u);
  }
  // The module holds the invoke unanswered, so it is still waiting when the read's
  // oversized answer arrives.
  Running r("fault:line-holding:262145");
  auto a = std::async(std::launch::async, [&] { return r.process->request(mutating("m"), kLong); });
  // The invoke must be pending before the read is sent, since it is the read that brings the
  // oversized line.
  ASSERT_TRUE(kestrane::testing::eventually([&] { return r.process->pending() == 1; }));
  const SidecarFailure failed = failure_of(r.process->request(reading("big"), kLong));
  const std::string bound = "Sidecar response exceeded the 262144 byte line bound";
  // One cause, two classes: the read changed nothing, while the invoke may have taken effect
  // before the channel failed.
  EXPECT_EQ(failed, (SidecarFailure{bound, OutcomeClass::failed_no_effect}));
  EXPECT_EQ(failure_of(a.get()), (SidecarFailure{bound, OutcomeClass::uncertain}));
  // An oversized line ends the sidecar as well as its requests.
  EXPECT_FALSE(r.process->poll_running());
}

TEST(SidecarChannel, CarriageReturnsBeforeLineFeedsAreDropped) {
  Running r("fault:crlf");
  const SidecarResponse read = response_of(r.process->request(reading("r"), kLong));
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.request_id, "r");
}

TEST(SidecarChannel, TimeoutsTellAWrittenChangeFromARead_AndTheLateReplyIsDropped) {
  // Answers take 1500 ms, so both 100 ms requests below expire first, while kLong leaves ample
  // time for the last one.
  Running r("fault:delay:1500");
  // A timed-out invoke comes back as a response with outcome uncertain and not retryable, since
  // repeating it might apply the change twice. The timed-out read below is a plain failure without
  // effect.
  const SidecarResponse unknown = response_of(r.process->request(mutating("inv"), 100ms));
  EXPECT_EQ(unknown.outcome, OutcomeClass::uncertain);
  EXPECT_EQ(unknown.error->code, "sidecar/outcome_unknown");
  EXPECT_FALSE(unknown.error->retryable);
  EXPECT_EQ(unknown.error->message, kTimedOutAfterWrite);
  EXPECT_EQ(failure_of(r.process->request(reading("obs"), 100ms)),
            (SidecarFailure{std::string(kTimedOutReadOnly), OutcomeClass::failed_no_effect}));
  // The late answers find nobody and reading goes on: the same ID is usable again.
  const SidecarResponse later = response_of(r.process->request(mutating("inv"), kLong));
  EXPECT_EQ(later.request_id, "inv");
  // This error comes from the other end, not from the channel, which proves that a real answer was
  // delivered.
  EXPECT_EQ(later.error->code, "loom/no_session");
  EXPECT_TRUE(r.process->poll_running());
}

TEST(SidecarChannel, AnExitedSidecarFailsItsWaitingRequestsWithItsExitStatus) {
  Running r("fault:exit3");
  auto waiting = std::async(std::launch::async, [&] { return r.process->request(mutating("m"), kLong); });
  ASSERT_TRUE(kestrane::testing::eventually([&] { return !r.process->poll_running(); }));
  // The exit code reaches the waiting caller in the message, and the invoke counts as uncertain
  // because it was already sent.
  EXPECT_EQ(failure_of(waiting.get()), (SidecarFailure{"Sidecar exited with exit code: 3", OutcomeClass::uncertain}));
  EXPECT_EQ(r.registry.collect_stopped().size(), 1u);
  EXPECT_EQ(r.registry.collect_stopped().size(), 1u);  // reported until removed
  EXPECT_FALSE(r.registry.stop("crm"));
}

TEST(SidecarChannel, ClosedStdoutFailsMutatingRequestsUncertainAndReadsWithoutEffect) {
  Running r("fault:quit");
  auto m1 = std::async(std::launch::async, [&] { return r.process->request(mutating("m1"), kLong); });
  auto m2 = std::async(std::launch::async, [&] { return r.process->request(mutating("m2"), kLong); });
  auto rd = std::async(std::launch::async, [&] { return r.process->request(reading("r"), kLong); });
  EXPECT_EQ(failure_of(m1.get()), (SidecarFailure{"Sidecar stdout closed", OutcomeClass::uncertain}));
  EXPECT_EQ(failure_of(m2.get()), (SidecarFailure{"Sidecar stdout closed", OutcomeClass::uncertain}));
  const SidecarFailure read = failure_of(rd.get());
  // The read races with the closing stdout. If it was waiting by then, it failed without effect;
  // if it came later, it was refused under another message. Both are accepted, but uncertain is
  // not, as a read changes nothing.
  EXPECT_EQ(read.cls, read.message == "Sidecar stdout closed" ? OutcomeClass::failed_no_effect : OutcomeClass::refused_no_effect)
      << read.message;
}

TEST(SidecarChannel, ResponsesThatFailTheirChecksOrAreNotJson) {
  struct Case {
    std::string key;
    SidecarFailure mutating_failure;
  };
  // Each of these is an answer that cannot be relied on, so the invoke stays uncertain: the change
  // may have been made even though its report is unusable.
  const Case cases[] = {
      {"fault:version2", {"Unsupported sidecar response version", OutcomeClass::uncertain}},
      {"fault:ok-error", {"Successful sidecar response carried an error", OutcomeClass::uncertain}},
      {"fault:no-error", {"Failed sidecar response omitted its error", OutcomeClass::uncertain}},
      {"fault:garbage", {"Sidecar emitted invalid JSON", OutcomeClass::uncertain}},
  };
  for (const Case& c : cases) {
    // The fault is chosen at connect, so each case needs a sidecar of its own.
    Running r(c.key);
    EXPECT_EQ(failure_of(r.process->request(mutating("m"), kLong)), c.mutating_failure) << c.key;
  }
  Running wrong("fault:wrong-id");
  // An answer under an unknown ID matches no waiter and is dropped, so the request runs into its
  // own deadline, kept short here. Unlike an oversized line, this leaves the sidecar running.
  EXPECT_EQ(response_of(wrong.process->request(mutating("m"), 300ms)).error->code, "sidecar/outcome_unknown");
  EXPECT_TRUE(wrong.process->poll_running());
}

TEST(SidecarChannel, AnOversizedRequestIsRefusedWithoutEffectEvenWhenTheSidecarIsGone) {
  Running r("fake:crm");
  // Stopped first to show the order of checks: the size is judged before the running state, or the
  // message would be "Sidecar is not running".
  r.process->stop();
  const SidecarFailure f = failure_of(r.process->request(
      request("big", CloseSessionCommand{"s", 1, std::string(70000, 'x')}), kLong));
  EXPECT_EQ(f, (SidecarFailure{"Sidecar request exceeds the 65536 byte line bound", OutcomeClass::refused_no_effect}));
  EXPECT_EQ(failure_of(SidecarRegistry().send("none", mutating("m"), kLong)),
            (SidecarFailure{"Application sidecar process is not available", OutcomeClass::refused_no_effect}));
}

TEST(SidecarChannel, TheStderrTailKeepsTheLastSixteenKibibytesOnCharacterBoundaries) {
  Running r("fault:stderr");
  // Stderr arrives on its own schedule, so the test waits for the tail to fill up.
  ASSERT_TRUE(kestrane::testing::eventually([&] { return r.process->stderr_tail().size() >= 16383; }));
  const std::string tail = r.process->stderr_tail();
  EXPECT_LE(tail.size(), 16384u);
  EXPECT_TRUE(text::valid_utf8(tail));
  // The text consists of two-byte characters, so an odd size would mean that trimming had split
  // one. With the wait for 16383 bytes and the cap of 16384, an even size leaves exactly 16384, or
  // 8192 characters.
  EXPECT_EQ(tail.size() % 2, 0u);
  EXPECT_TRUE(tail.ends_with("\xc3\xa9"));
}

// The bundle's own check, as a user runs it: every file as the build's manifest records
// it, and a Loomwright module that imports; any other bundle fails it.
TEST(SidecarBundlePreflight, PassesTheBuiltBundleAndNamesWhatATamperedOrIncompleteOneLacks) {
  struct Case {
    const char* name;
    bool with_module;
    bool tamper;
    std::string failed;  // the first line that must report a failure; empty: all pass
  };
  const Case cases[] = {
      {"intact", true, false, ""},
      {"tampered script", true, true, "FAILED: application-connection-sidecar.mjs matches the manifest"},
      {"no module", false, false, "FAILED: Loomwright module at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBundle bundle(c.with_module);
    // One added newline is enough to break the match with the manifest. The temporary stream is
    // closed at the end of this statement, so the change is on disk before node runs.
    if (c.tamper) std::ofstream(bundle.root() / kSidecarScript, std::ios::app) << "\n";
    // Stderr is merged in and the exit status is echoed as the last line, so a single string
    // carries both the report and the result.
    const std::string out = kestrane::testing::command_output(
        "node '" + (bundle.root() / "preflight.mjs").string() + "' 2>&1; echo \"exit $?\"");
    // These two lines are expected in the failing cases too: one failed check must not keep the
    // others from being reported.
    EXPECT_NE(out.find("ok: Node.js "), std::string::npos) << out;
    EXPECT_NE(out.find("ok: preflight.mjs matches the manifest"), std::string::npos) << out;
    if (c.failed.empty()) {
      EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
      EXPECT_NE(out.find("ok: the Loomwright module exports connect()"), std::string::npos) << out;
      EXPECT_TRUE(out.ends_with("exit 0")) << out;
    } else {
      // A substring search, because the module's line continues with a path that differs from
      // bundle to bundle.
      EXPECT_NE(out.find(c.failed), std::string::npos) << out;
      EXPECT_TRUE(out.ends_with("exit 1")) << out;
    }
  }
}

}  // namespace
}  // namespace kestrane::connections
