// Ending the real program while an agent runs. A close of the window asks first ("Stop
// agents and exit?"); SIGTERM, as a logout or a service manager sends it, has nobody to
// ask: the program stops the agent as "Stop and exit" does, keeps its settings and ends,
// a second SIGTERM during the stop included. The agent is our scripted ACP agent, found
// on PATH as OpenCode and started from "＋ agent" with one click each.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gui/trace.h"
#include "gui/window_session.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "support/eventually.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

// An "opencode" in `bin` that runs the scripted ACP agent, which logs its pid to `log`.
void install_fake_opencode(const fs::path& bin, const fs::path& log) {
  const auto node = platform::find_executable(
      "node", platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin"));
  ASSERT_TRUE(node) << "node is missing";
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "opencode");
    script << "#!/bin/sh\nexec '" << node->string() << "' '" << KESTRANE_SOURCE_DIR
           << "/tests/fixtures/acp/fake_acp_agent.js' basic '" << log.string() << "' acp\n";
  }
  fs::permissions(bin / "opencode", fs::perms::owner_all);
}

// The pid the agent logged first ({"pid":N}), once it has.
std::optional<pid_t> logged_pid(const fs::path& log) {
  std::ifstream in(log);
  std::string first;
  if (!std::getline(in, first)) return std::nullopt;
  const auto colon = first.find(':');
  if (first.rfind("{\"pid\":", 0) != 0 || colon == std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::atol(first.c_str() + colon + 1));
}

// The process group of a running process (the fifth field of /proc/PID/stat).
std::optional<pid_t> process_group(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string state;
  long ppid = 0, pgrp = 0;
  if (!(fields >> state >> ppid >> pgrp)) return std::nullopt;
  return static_cast<pid_t>(pgrp);
}

bool group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

TEST(ExitWindow, AStopSignalEndsTheProgramAndItsAgentWhereAWindowCloseAsksFirst) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("exit-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home");
  const fs::path log = base / "agent.log";
  ASSERT_NO_FATAL_FAILURE(install_fake_opencode(base / "bin", log));
  const fs::path root = base / "root";
  const std::vector<std::string> env = profile_env(base, {"PATH=" + (base / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"});
  WindowSession w({KESTRANE_EXE, "--candidate-profile-root", root.string()}, env, kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(w.traced("located opencode", 30s)) << w.log();
  ASSERT_TRUE(w.click("add-agent")) << w.log();
  ASSERT_TRUE(w.click("launcher-opencode")) << w.log();
  const auto named = wait_for_trace(w.program, [](const std::string& l) {
    return l.rfind("name ", 0) == 0 && l.find("\"OpenCode ") != std::string::npos;
  }, 20s);
  ASSERT_TRUE(named) << w.log();
  const std::string id = named->substr(5, named->find(' ', 5) - 5);
  const std::string name = named->substr(named->find(' ', 5) + 1);
  ASSERT_TRUE(w.traced("status " + id + " Ready", 60s)) << w.log();
  const auto agent = logged_pid(log);
  ASSERT_TRUE(agent) << "the agent logged no pid";
  const auto group = process_group(*agent);
  ASSERT_TRUE(group);
  ASSERT_FALSE(group_gone(*group));
  // The agent and its session are in the settings before the program is asked to end.
  const fs::path settings = root / "config" / "workspaces.json";
  ASSERT_TRUE(eventually([&] {
    const std::string text = read_file(settings);
    return text.find(name) != std::string::npos && text.find("ses_fake_1") != std::string::npos;
  }, 100ms, 20s)) << read_file(settings);

  // Closing the window asks, and the program runs on.
  ASSERT_TRUE(w.request_close());
  ASSERT_TRUE(wait_for_control(w.program, "exit.stop-and-exit", 20s)) << w.log();
  EXPECT_FALSE(w.program.wait_exit(0ms)) << "the close ended the program without asking";
  EXPECT_FALSE(group_gone(*group));
  const std::string kept = read_file(settings);

  // SIGTERM, and a second one while the first is being carried out.
  ASSERT_EQ(::kill(w.program.pid(), SIGTERM), 0);
  ASSERT_EQ(::kill(w.program.pid(), SIGTERM), 0);
  const auto status = w.program.wait_exit(5s);
  ASSERT_TRUE(status) << "the program ran on after SIGTERM\n" << w.log();
  EXPECT_EQ(*status, 0) << w.log();
  EXPECT_TRUE(eventually([&] { return group_gone(*group); }, 50ms, 2s)) << "the agent's process group outlived the program";
  // What was saved is still there, whole: the agent and its session.
  const std::string after = read_file(settings);
  EXPECT_EQ(after, kept);
  EXPECT_NE(after.find(name), std::string::npos) << after;
  EXPECT_NE(after.find("ses_fake_1"), std::string::npos) << after;
  fs::remove_all(base);
}

}  // namespace
}  // namespace kestrane::testing
