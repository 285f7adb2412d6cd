// The real program under Xvfb launches a Codex agent with "＋ agent" against the real
// Codex CLI (from the npm test packages, found by the program's own provider discovery on
// PATH) and our loopback fake of the model API. A prompt typed into the agent's composer
// with synthetic keys comes back as streamed console rows. What the window shows is read
// from the program's diagnostic trace (KESTRANE_AGENT_TRACE) rather than from pixels; a
// screenshot is written to the build tree for a look.
//
// The program runs in an isolated candidate profile under the build tree, so nothing
// touches the user's own profile; Codex runs with the candidate's default Codex home,
// where the test puts the configuration that points Codex at the fake model API.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


#include "gui/trace.h"
#include "gui/window_session.h"
#include "support/eventually.h"
#include "support/node_fake.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

// The environment of a candidate program whose home is base/home and whose CLIs are found
// first in `bin`, with the agent trace on.
std::vector<std::string> candidate_env(const fs::path& base, const fs::path& bin,
                                       std::vector<std::string> more = {}) {
  more.insert(more.begin(), "PATH=" + bin.string() + ":/usr/local/bin:/usr/bin:/bin");
  return profile_env(base, std::move(more));
}

TEST(LaunchWindow, ACodexAgentStreamsItsReplyToAPromptTypedIntoItsComposer) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path bin = fs::path(KESTRANE_SOURCE_DIR) / ".deps" / "npm" / "node_modules" / ".bin";
  ASSERT_TRUE(fs::exists(bin / "codex")) << "the Codex CLI is missing; run scripts/install-deps";

  // Codex refuses to work in the system's temporary folder, so everything lives in the
  // build tree.
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("launch-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home");
  const fs::path root = base / "root";  // the program makes it

  NodeFake api(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/codex/fake_model_api.js");
  ASSERT_NE(api.port(), 0) << "the fake model API did not start";

  WindowSession w({KESTRANE_EXE, "--candidate-profile-root", root.string()},
                  candidate_env(base, bin, {"FAKE_API_KEY=fake-secret-key-for-tests"}), kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();

  // Codex runs in the candidate's default Codex home (no account chosen): the model
  // provider there is the fake API.
  write_fake_codex_home(root, api.port());
  const auto shot = [&](const std::string& name) { EXPECT_TRUE(w.screenshot(name)); };

  // "＋ agent" in the top bar opens its menu; "Codex" starts the agent. One click each,
  // once the program has found the Codex CLI.
  ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) {
    return l.rfind("located ", 0) == 0 && l.find("codex") != std::string::npos;
  }, 30s)) << w.log();
  ASSERT_TRUE(w.click("add-agent")) << w.log();
  ASSERT_TRUE(w.click("launcher-codex")) << w.log();
  auto first_status = [&](const std::string& line) { return line.rfind("status ", 0) == 0; };
  const std::optional<std::string> started = wait_for_trace(w.program, first_status, 20s);
  shot("launch-gui-test-started.png");
  ASSERT_TRUE(started) << w.log();
  const std::string id = started->substr(7, started->find(' ', 7) - 7);
  const std::string status = "status " + id + " ";

  ASSERT_TRUE(w.traced(status + "Ready", 90s)) << w.log();
  // The inspector settles its layout once the session is ready: the newest rectangle is
  // where the composer is now.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(click_composer(w, id)) << w.log();
  ASSERT_TRUE(type_into_field(w, "composer-" + id, "Say hello, please")) << w.log();
  w.input->key("Return");

  auto finished = w.traced(status + "Turn finished", 90s);
  ASSERT_TRUE(finished) << w.log();
  // The composer is empty once its prompt was sent: another Enter sends nothing.
  w.input->key("Return");
  std::this_thread::sleep_for(1500ms);
  shot("launch-gui-test.png");

  // The agent's card went through its words in this order.
  const auto lines = trace_lines(w.program);
  std::vector<std::string> words;
  for (const auto& line : lines)
    if (line.rfind(status, 0) == 0) words.push_back(line.substr(status.size()));
  const std::vector<std::string> expected = {"Connecting", "Ready", "Working", "Turn finished"};
  std::size_t next = 0;
  for (const auto& word : words)
    if (next < expected.size() && word == expected[next]) ++next;
  EXPECT_EQ(next, expected.size()) << ::testing::PrintToString(words);
  EXPECT_EQ(std::count(words.begin(), words.end(), "Needs attention"), 0) << ::testing::PrintToString(words);

  // The reply streamed in pieces, and the console holds the prompt, the final answer and
  // the turn's summary as rows.
  std::string streamed;
  for (const auto& line : lines)
    if (line.rfind("delta " + id + " ", 0) == 0) streamed += line.substr(("delta " + id + " ").size());
  EXPECT_NE(streamed.find("\"Hello \""), std::string::npos) << streamed;
  EXPECT_NE(streamed.find("\"fake model\""), std::string::npos) << streamed;
  auto has_row = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind("row " + id + " ", 0) == 0 && l.find(text) != std::string::npos;
    });
  };
  std::set<std::string> prompts;  // the ids of the user's rows
  for (const auto& line : lines) {
    std::istringstream fields(line);
    std::string kind, agent, row, author;
    fields >> kind >> agent >> row >> author;
    if (kind == "row" && agent == id && author == "user") prompts.insert(row);
  }
  EXPECT_EQ(prompts.size(), 1u) << w.log();
  EXPECT_TRUE(has_row("user done")) << w.log();
  EXPECT_TRUE(has_row("\"Say hello, please\""));
  EXPECT_TRUE(has_row("agent done")) << w.log();
  EXPECT_TRUE(has_row("\"Hello from the fake model\""));
  EXPECT_TRUE(has_row("\"Worked for ") || has_row("\"Work completed\"")) << w.log();

  w.close();
  fs::remove_all(base);
}

// A Codex agent whose thread started without coordination opts in from its inspector:
// one click on "Enable workspace coordination tools", saved with its profile; then its
// model calls kestrane_launch, and two Codex workers appear in the room, each with the
// delegated task as its first prompt.
TEST(LaunchWindow, ACodexAgentOptsInToCoordinationAndLaunchesTwoWorkers) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path bin = fs::path(KESTRANE_SOURCE_DIR) / ".deps" / "npm" / "node_modules" / ".bin";
  ASSERT_TRUE(fs::exists(bin / "codex")) << "the Codex CLI is missing; run scripts/install-deps";
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("coordination-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home");
  const fs::path root = base / "root";
  NodeFake api(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/codex/fake_model_api.js");
  ASSERT_NE(api.port(), 0) << "the fake model API did not start";
  WindowSession w({KESTRANE_EXE, "--candidate-profile-root", root.string()},
                  candidate_env(base, bin, {"FAKE_API_KEY=fake-secret-key-for-tests"}), kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  write_fake_codex_home(root, api.port());

  ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) {
    return l.rfind("located ", 0) == 0 && l.find("codex") != std::string::npos;
  }, 30s)) << w.log();
  ASSERT_TRUE(w.click("add-agent")) << w.log();
  ASSERT_TRUE(w.click("launcher-codex")) << w.log();
  const auto started = wait_for_trace(w.program, [](const std::string& l) { return l.rfind("status ", 0) == 0; }, 20s);
  ASSERT_TRUE(started) << w.log();
  const std::string id = started->substr(7, started->find(' ', 7) - 7);
  ASSERT_TRUE(w.traced("status " + id + " Ready", 90s)) << w.log();
  std::string caller;
  for (const auto& line : trace_lines(w.program))
    if (line.rfind("name " + id + " \"", 0) == 0) caller = line.substr(("name " + id + " \"").size());
  ASSERT_FALSE(caller.empty()) << w.log();
  caller.pop_back();  // the closing quote

  // The thread exists without coordination: its inspector offers the choice. One click.
  ASSERT_TRUE(w.click("setup-coordination")) << w.log();
  // Saved with the agent's profile.
  std::string saved;
  for (int i = 0; i < 100; ++i) {
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.path().filename() == "workspaces.json") saved = read_file(entry.path());
    if (saved.find("\"coordination\": true") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(saved.find("\"coordination\": true"), std::string::npos) << saved;

  std::this_thread::sleep_for(1500ms);  // the inspector's layout after the choice
  ASSERT_TRUE(click_composer(w, id)) << w.log();
  ASSERT_TRUE(type_into_field(w, "composer-" + id, "Please launch workers in Build")) << w.log();
  w.input->key("Return");

  // The tool's answer reaches the model, which reports it.
  EXPECT_TRUE(wait_for_trace(w.program, [&](const std::string& l) {
    return l.rfind("row " + id + " ", 0) == 0 && l.find("Launch: ") != std::string::npos &&
           l.find("Worker 1") != std::string::npos;
  }, 90s)) << w.log();
  // Two workers in the room, each given the delegated task as its first prompt.
  const std::string prompt = "\"Task delegated by " + caller + " (agent-provided task):\\nWrite the parser\"";
  for (const std::string worker : {"Worker 1", "Worker 2"}) {
    const auto named = wait_for_trace(w.program, [&](const std::string& l) {
      return l.rfind("name ", 0) == 0 && l.ends_with(" \"" + worker + "\"");
    }, 30s);
    ASSERT_TRUE(named) << worker << "\n" << w.log();
    const std::string worker_id = named->substr(5, named->find(' ', 5) - 5);
    EXPECT_TRUE(wait_for_trace(w.program, [&](const std::string& l) {
      return l.rfind("row " + worker_id + " ", 0) == 0 && l.find(" user ") != std::string::npos &&
             l.find(prompt) != std::string::npos;
    }, 90s)) << worker << "\n" << w.log();
  }
  EXPECT_TRUE(w.screenshot("coordination-gui-test.png"));
  w.close();
  fs::remove_all(base);
}

// With only OpenCode found, the "＋ agent" menu offers OpenCode (the real CLI from the
// npm test packages, offline) and the terminal dialog; one click each.
TEST(LaunchWindow, TheAddAgentMenuStartsTheOneLocatedProviderOrOpensTheTerminalDialog) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path opencode = fs::path(KESTRANE_SOURCE_DIR) / ".deps" / "npm" / "node_modules" / ".bin" / "opencode";
  ASSERT_TRUE(fs::exists(opencode)) << "OpenCode is missing; run scripts/install-deps";
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("launcher-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home");
  fs::create_directories(base / "bin");
  fs::create_symlink(fs::canonical(opencode), base / "bin" / "opencode");
  const fs::path root = base / "root";
  WindowSession w({KESTRANE_EXE, "--candidate-profile-root", root.string()}, candidate_env(base, base / "bin"),
                  kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(w.traced("located opencode", 30s)) << w.log();

  ASSERT_TRUE(w.click("add-agent")) << w.log();
  // Codex, the Kiro CLI and Cursor are not found: their entries are drawn disabled and do
  // nothing.
  ASSERT_TRUE(w.click_disabled("launcher-codex")) << w.log();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(wait_for_trace(w.program, [](const std::string& l) { return l.rfind("status ", 0) == 0; }, 0ms));
  ASSERT_TRUE(w.click("launcher-opencode")) << w.log();
  const auto named = wait_for_trace(w.program, [](const std::string& l) {
    return l.rfind("name ", 0) == 0 && l.find("\"OpenCode ") != std::string::npos;
  }, 20s);
  ASSERT_TRUE(named) << w.log();
  const std::string id = named->substr(5, named->find(' ', 5) - 5);
  EXPECT_TRUE(w.traced("status " + id + " Ready", 90s)) << w.log();

  // "Terminal / provider TUI" opens the terminal launch dialog.
  ASSERT_TRUE(w.click("add-agent")) << w.log();
  ASSERT_TRUE(w.click("launcher-terminal")) << w.log();
  EXPECT_TRUE(wait_for_control(w.program, "launch-name", 20s)) << w.log();
  EXPECT_TRUE(w.screenshot("launcher-gui-test.png"));
  w.close();
  fs::remove_all(base);
}

// The hint of "Allow edits" in the "＋ agent" menu appears beside the menu, not over the
// providers below it, while the pointer rests on the check box.
TEST(LaunchWindow, TheAllowEditsHintLiesBesideTheAgentMenu) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("edits-hint-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home");
  fs::create_directories(base / "bin");
  const fs::path root = base / "root";
  WindowSession w({KESTRANE_EXE, "--candidate-profile-root", root.string()}, candidate_env(base, base / "bin"),
                  kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(w.click("add-agent")) << w.log();
  ASSERT_TRUE(wait_for_control(w.program, "launcher-allow-edits", 20s)) << w.log();
  std::this_thread::sleep_for(500ms);  // the menu's layout settles
  const auto box = control_rect(w.program, "launcher-allow-edits");
  ASSERT_TRUE(box);
  w.input->move(static_cast<int>((*box)[0] + (*box)[2] / 2), static_cast<int>((*box)[1] + (*box)[3] / 2));
  // The hint once the toolkit has measured it: the same rectangle twice in a row.
  std::optional<std::array<float, 4>> tip;
  ASSERT_TRUE(eventually([&] {
    const auto now = control_rect(w.program, "launcher-allow-edits-tip");
    const bool settled = now && (*now)[2] > 0 && (*now)[3] > 0 && now == tip;
    tip = now;
    return settled;
  }, 500ms, 20s)) << w.log();
  const auto menu = control_rect(w.program, "launcher-menu");
  ASSERT_TRUE(menu);
  const auto [mx, my, mw, mh] = *menu;
  const auto [tx, ty, tw, th] = *tip;
  const bool apart = tx >= mx + mw || tx + tw <= mx || ty >= my + mh || ty + th <= my;
  EXPECT_TRUE(apart) << "the hint " << tx << "," << ty << " " << tw << "x" << th << " covers the menu " << mx << ","
                     << my << " " << mw << "x" << mh;
  EXPECT_TRUE(tx >= 0 && ty >= 0 && tx + tw <= w.geometry->width && ty + th <= w.geometry->height)
      << "the hint leaves the window";
  w.close();
  fs::remove_all(base);
}

}  // namespace
}  // namespace kestrane::testing
