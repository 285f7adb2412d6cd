// The real program's side panel under Xvfb, one click per control: a saved agent's grey
// card starts it (our fake Codex app-server stands in for Codex, found on PATH), and its
// console shows the resumed thread's saved conversation; a row of the conversation history
// opens its session as a temporary agent named after it, which is never saved; a row whose
// provider is not found says "Locate …" and opens Application settings. What the window
// does is read from its diagnostic trace (KESTRANE_AGENT_TRACE).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "gui/trace.h"
#include "gui/window_session.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kTitle = "Vantorell Crewstead";

TEST(SidePanelWindow, SavedAgentsAndPastSessionsOpenWithOneClick) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("side-panel-" + std::to_string(getpid()));
  fs::remove_all(base);
  const fs::path home = base / "home", project = base / "project", bin = base / "bin";
  for (const auto& dir : {home, project, bin}) fs::create_directories(dir);
  install_fake_codex(bin);
  const fs::path config = home / ".config" / "Vantorell" / "AgentKestrane";
  fs::create_directories(config);
  // One saved Codex agent whose loading at start-up is switched off, and two sessions in the
  // history (a Codex one and an OpenCode one).
  {
    std::ofstream(config / "workspaces.json")
        << kept_agent_settings(project, "Kept helper",
                               {{"Codex", "thr-old-1", "Earlier work"}, {"OpenCode", "ses-open-9", "Old OpenCode run"}});
  }

  WindowSession w({KESTRANE_EXE}, profile_env(base, {"PATH=" + bin.string() + ":/usr/bin:/bin"}), kTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  const RunningProgram& program = w.program;
  auto has = [&](const std::string& line, std::chrono::seconds bound) { return w.traced(line, bound); };

  // The saved agent's grey card: one click starts it (once the program has found the
  // CLIs), and it resumes its thread, whose saved conversation comes back as console rows.
  ASSERT_TRUE(wait_for_trace(program, [](const std::string& l) { return l == "located codex"; }, 30s))
      << program.stderr_text();
  ASSERT_TRUE(w.click("saved-agent-7")) << w.log();
  EXPECT_TRUE(has("name 7 \"Kept helper\"", 20s)) << program.stderr_text();
  ASSERT_TRUE(has("status 7 Ready", 60s)) << program.stderr_text();
  EXPECT_TRUE(wait_for_trace(program, [](const std::string& l) {
    return l.rfind("row 7 ", 0) == 0 && l.find("\"Earlier answer\"") != std::string::npos;
  }, 20s)) << program.stderr_text();
  // It is selected: its inspector's composer is drawn.
  EXPECT_TRUE(wait_for_trace(program, [](const std::string& l) { return l.rfind("composer 7 ", 0) == 0; }, 20s));

  // A past Codex session: one click opens it as a temporary agent with the next identity,
  // named by the session's label.
  ASSERT_TRUE(w.click("history-thr-old-1")) << w.log();
  EXPECT_TRUE(has("name 20 \"Earlier work\"", 20s)) << program.stderr_text();
  ASSERT_TRUE(has("status 20 Ready", 60s)) << program.stderr_text();

  // A past session of a provider that is not found: the reason, and Application settings.
  ASSERT_TRUE(w.click("history-ses-open-9")) << w.log();
  EXPECT_TRUE(has("message \"Locate OpenCode before resuming.\"", 20s)) << program.stderr_text();
  EXPECT_TRUE(has("page application-settings", 20s)) << program.stderr_text();

  // The saved document keeps the one saved agent; the temporary one left only its session.
  std::this_thread::sleep_for(2s);
  const std::string saved = read_file(config / "workspaces.json");
  EXPECT_EQ(count(saved, "\"agent_id\""), 1u) << saved;
  EXPECT_NE(saved.find("\"Kept helper\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"Earlier work\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"next_identity\": 21"), std::string::npos) << saved;

  EXPECT_TRUE(w.screenshot("side-panel-gui-test.png"));
  fs::remove_all(base);
}

}  // namespace
}  // namespace kestrane::testing
