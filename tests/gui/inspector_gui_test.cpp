// The agent inspector beside the pages of the real program under Xvfb, at the window's
// default size (1380 × 850), one click per control as a person gives it: every page keeps
// clear of the inspector and answers its clicks; the console keeps eight lines beside the
// notice of an agent that is not signed in, with the model and effort pickers in reach;
// no hover card is drawn over a dialog; an agent's hover card names the model its
// session has in force; and in the window's smallest size the fullest inspector keeps its
// message box in view, and grows with the window. The agents are our scripted fake of the Codex app-server, and the
// real OpenCode against our loopback fake of a chat completions API. What the window draws
// is read from its diagnostic trace (KESTRANE_AGENT_TRACE).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/trace.h"
#include "gui/window_session.h"
#include "support/eventually.h"
#include "support/layout_check.h"
#include "support/node_fake.h"

namespace kestrane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";
using Rect = std::array<float, 4>;  // x, y, width, height

// A candidate profile in the build tree whose Codex is the scripted fake app-server
// (`codex_env` is exported to it first), and the real OpenCode beside it.
struct Scene {
  fs::path base;
  fs::path bin, root;
  fs::path npm_bin = fs::path(KESTRANE_SOURCE_DIR) / ".deps" / "npm" / "node_modules" / ".bin";
  std::unique_ptr<NodeFake> chat;

  explicit Scene(const std::string& name, const std::string& codex_env = "")
      : base(fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / (name + "-" + std::to_string(getpid()))) {
    fs::remove_all(base);
    bin = base / "bin";
    root = base / "root";
    fs::create_directories(bin);
    fs::create_directories(base / "home");
    std::ofstream(bin / "codex") << "#!/bin/sh\n"
                                 << codex_env << "\n"
                                 << "exec node '" << KESTRANE_SOURCE_DIR
                                 << "/tests/fixtures/codex/fake_app_server.js' basic '" << base.string()
                                 << "/codex-'$$'.log' \"$@\"\n";
    ::chmod((bin / "codex").c_str(), 0755);
  }
  ~Scene() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  // OpenCode's own configuration in the candidate's provider home, pointing its provider
  // "fake" at the fake chat API (written once the program made the profile).
  void with_opencode() {
    chat = std::make_unique<NodeFake>(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/acp/fake_chat_api.js");
    const fs::path config = root / "data" / "provider-defaults" / "home" / ".config" / "opencode";
    make_private_dirs(config);
    std::ofstream(config / "opencode.json")
        << R"({"provider": {"fake": {"npm": "@ai-sdk/openai-compatible", "name": "Fake",)"
        << R"( "options": {"baseURL": "http://127.0.0.1:)" << chat->port() << R"(/v1", "apiKey": "fake-key"},)"
        << R"( "models": {"fake-model": {"name": "Fake Model"}}}}, "model": "fake/fake-model"})";
  }
  // Its environment, with `more` (a window size).
  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    more.push_back("PATH=" + bin.string() + ":" + npm_bin.string() + ":/usr/local/bin:/usr/bin:/bin");
    return profile_env(base, std::move(more));
  }
  std::vector<std::string> argv() const { return {KESTRANE_EXE, "--candidate-profile-root", root.string()}; }
};

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Waits until the program found the provider's program ("codex", "opencode").
bool located(const WindowSession& w, const std::string& provider) {
  return wait_for_trace(w.program, [&](const std::string& l) {
    return l.starts_with("located ") && l.find(provider) != std::string::npos;
  }, 30s).has_value();
}

// "＋ agent", then the provider's launcher: the new agent's id once its status is `word`.
std::string launch_agent(WindowSession& w, const std::string& launcher, const std::string& word = "Ready") {
  std::vector<std::string> known;
  for (const auto& line : trace_lines(w.program))
    if (line.starts_with("status ")) known.push_back(line.substr(7, line.find(' ', 7) - 7));
  EXPECT_TRUE(w.click("add-agent")) << w.log();
  EXPECT_TRUE(w.click(launcher)) << w.log();
  auto started = wait_for_trace(w.program, [&](const std::string& l) {
    if (!l.starts_with("status ")) return false;
    return std::find(known.begin(), known.end(), l.substr(7, l.find(' ', 7) - 7)) == known.end();
  }, 30s);
  if (!started) {
    ADD_FAILURE() << "no agent started\n" << w.log();
    return {};
  }
  const std::string id = started->substr(7, started->find(' ', 7) - 7);
  EXPECT_TRUE(w.traced("status " + id + " " + word, 90s)) << w.log();
  return id;
}

bool meets(const Rect& a, const Rect& b) {
  return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
}

// The control, as the trace reported it last, lies left of the open inspector and clear
// of the inspector's close tab: nothing of it is under the panel.
::testing::AssertionResult clear_of_inspector(const WindowSession& w, const std::string& control) {
  const auto rect = wait_for_control(w.program, control, WindowSession::kBound);
  const auto panel = control_rect(w.program, "chat-inspector");
  const auto tab = control_rect(w.program, "chat-inspector-close");
  if (!rect || !panel || !tab) return ::testing::AssertionFailure() << control << " or the inspector was not drawn";
  if ((*rect)[0] + (*rect)[2] > (*panel)[0])
    return ::testing::AssertionFailure() << control << " reaches x " << (*rect)[0] + (*rect)[2]
                                         << ", under the inspector from x " << (*panel)[0];
  if (meets(*rect, *tab)) return ::testing::AssertionFailure() << control << " lies under the inspector's close tab";
  return ::testing::AssertionSuccess();
}

// Fills the open "New task" form and creates the task: the instructions and acceptance
// criteria stay in the form for the next task once typed, so only the first task fills them.
void create_task(WindowSession& w, const std::string& title, bool fill_rest = true) {
  ASSERT_TRUE(click_and_type(w, "task-form-title", title)) << w.log();
  if (fill_rest) {
    ASSERT_TRUE(click_and_type(w, "task-form-instructions", "List what changed.")) << w.log();
    ASSERT_TRUE(click_and_type(w, "task-form-acceptance", "Every change is listed.")) << w.log();
  }
  ASSERT_TRUE(w.click("task-form-create")) << w.log();
}

// The trace key of the card whose title is `title` ("task-card-{id}"), once it shows.
std::optional<std::string> card_of(const WindowSession& w, const std::string& title) {
  const std::string marker = " \"" + title + " | ";
  auto line = wait_for_trace(w.program, [&](const std::string& l) {
    return l.starts_with("text task-card-") && l.find(marker) != std::string::npos;
  }, WindowSession::kBound);
  if (!line) return std::nullopt;
  return line->substr(5, line->find(' ', 5) - 5);
}

TEST(InspectorWindow, EveryPageKeepsClearOfTheInspectorAndAnswersItsClicks) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Scene scene("inspector-pages");
  WindowSession w(scene.argv(), scene.env(), kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_EQ(w.geometry->width, 1380);
  ASSERT_TRUE(located(w, "codex")) << w.log();
  // The new agent is selected: its inspector stays open on every page below.
  const std::string id = launch_agent(w, "launcher-codex");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait_for_control(w.program, "chat-inspector", WindowSession::kBound)) << w.log();

  // The Managers page: the agent becomes the workspace's manager.
  ASSERT_TRUE(w.click("tab-managers")) << w.log();
  ASSERT_TRUE(w.click("managers-agent")) << w.log();
  ASSERT_TRUE(w.click("agent-choice-" + id)) << w.log();
  EXPECT_TRUE(clear_of_inspector(w, "managers-assign"));
  ASSERT_TRUE(w.click("managers-assign")) << w.log();
  EXPECT_TRUE(newest_text_holds(w.program, "manager-row-0", {"Whole workspace manager \xC2\xB7 "}, WindowSession::kBound))
      << w.log();

  // The Tasks page: two tasks, and the second one's card opens its detail.
  ASSERT_TRUE(w.click("tab-tasks")) << w.log();
  ASSERT_TRUE(w.click("tasks-new-task")) << w.log();
  ASSERT_NO_FATAL_FAILURE(create_task(w, "Build the parser"));
  ASSERT_TRUE(card_of(w, "Build the parser")) << w.log();
  ASSERT_NO_FATAL_FAILURE(create_task(w, "Test the parser", false));
  const auto second = card_of(w, "Test the parser");
  ASSERT_TRUE(second) << w.log();
  ASSERT_TRUE(w.click("tasks-new-task")) << w.log();  // the form folds away
  // The board scrolls the card into the window, as a person does, when it lies below.
  for (int i = 0; i < 6; ++i) {
    const auto centre = control_centre(w.program, *second);
    if (!centre || centre->second < w.geometry->height - 120) break;
    w.input->scroll_down(w.geometry->width / 3, w.geometry->height / 2, 3);
  }
  EXPECT_TRUE(clear_of_inspector(w, *second));
  ASSERT_TRUE(w.click(*second)) << w.log();
  EXPECT_TRUE(newest_text_holds(w.program, "task-detail", {"Test the parser | todo"}, WindowSession::kBound)) << w.log();

  // Application connections: an agent started there opens its inspector over the page;
  // "← campus" leads back.
  ASSERT_TRUE(w.click("application-connections")) << w.log();
  ASSERT_TRUE(w.page_is("application-connections")) << w.log();
  ASSERT_FALSE(launch_agent(w, "launcher-codex").empty());
  ASSERT_TRUE(w.page_is("application-connections")) << w.log();
  EXPECT_TRUE(clear_of_inspector(w, "header-campus"));
  ASSERT_TRUE(w.click("header-campus")) << w.log();
  EXPECT_TRUE(w.page_is("campus")) << w.log();
  EXPECT_TRUE(w.screenshot("inspector-gui-pages.png"));
}

// How far a part of the inspector ("inspector-sections", "inspector-details") stands
// scrolled, as the trace last placed it and its content: none while either is untraced.
std::optional<float> part_scroll(const WindowSession& w, const std::string& part) {
  const auto frame = control_rect(w.program, part);
  const auto content = control_rect(w.program, part + "-content");
  if (!frame || !content) return std::nullopt;
  return (*frame)[1] - (*content)[1];
}

// An agent's inspector opened again after it was closed for longer than the toolkit keeps
// the buffers of a window not drawn (kMemoryCompactTime here, a minute in use), as a new
// user does it in the smallest window: the card part of the inspector scrolls there;
// "Application connections" closes the inspector; past that time the campus and the same
// team card open it again, drawn as before, and its card scrolls with the wheel.
TEST(InspectorWindow, AnInspectorClosedPastTheCompactTimeOpensAgain) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Scene scene("inspector-compacted");
  WindowSession w(scene.argv(), scene.env({"KESTRANE_SMOKE_WIDTH=960", "KESTRANE_SMOKE_HEIGHT=600"}),
                  kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_EQ(w.geometry->width, 960);
  ASSERT_TRUE(located(w, "codex")) << w.log();
  const std::string id = launch_agent(w, "launcher-codex");
  ASSERT_FALSE(id.empty());
  const std::string lines = "console-lines-" + id;  // traced while the inspector is drawn
  ASSERT_TRUE(newest_text_holds(w.program, lines, {}, WindowSession::kBound)) << w.log();
  ASSERT_TRUE(wait_for_control(w.program, "inspector-sections-scrollbar", WindowSession::kBound))
      << "the card does not scroll at 960 × 600\n" << w.log();

  ASSERT_TRUE(w.click("application-connections")) << w.log();
  ASSERT_TRUE(w.page_is("application-connections")) << w.log();
  ASSERT_TRUE(newest_text_is(w.program, lines, "-", WindowSession::kBound)) << "the inspector stays open\n" << w.log();
  // Nothing to wait on but the time itself: the toolkit frees the parts' buffers in the
  // first frame after it.
  std::this_thread::sleep_for(2 * kMemoryCompactTime);
  ASSERT_TRUE(w.click("header-campus")) << w.log();
  ASSERT_TRUE(w.page_is("campus")) << w.log();
  ASSERT_TRUE(w.click("team-card-" + id)) << w.log();
  ASSERT_TRUE(newest_text_holds(w.program, lines, {}, WindowSession::kBound))
      << "the inspector did not open again" << (program_ended(w.program.pid()) ? " (the program ended)" : "") << "\n"
      << w.log();
  const auto sections = wait_for_control(w.program, "inspector-sections", WindowSession::kBound);
  ASSERT_TRUE(sections) << w.log();
  w.input->scroll_down(static_cast<int>((*sections)[0] + (*sections)[2] / 2),
                       static_cast<int>((*sections)[1] + (*sections)[3] / 2), 3);
  EXPECT_TRUE(eventually([&] { return part_scroll(w, "inspector-sections").value_or(0) > 0; }, 50ms,
                         WindowSession::kBound))
      << "the card does not scroll after it opened again\n" << w.log();
  EXPECT_FALSE(program_ended(w.program.pid())) << w.log();
  EXPECT_TRUE(w.screenshot("inspector-gui-compacted.png"));
}

// The newest number the trace gave under `key` once pred holds for it.
std::optional<int> number_until(const WindowSession& w, const std::string& key, const std::function<bool(int)>& pred) {
  std::optional<int> number;
  w.text_matches(key + " ", [&](const std::string&) {
    const auto text = trace_text(w.program, key);
    if (!text || text->size() < 2) return false;
    number = std::stoi(text->substr(1, text->size() - 2));
    return pred(*number);
  });
  return number;
}

// At the default size, an agent whose account is not signed in carries a notice above its
// card: the card scrolls in its own area while the setup below the status strip stays in
// view, the console keeps eight lines, and the model and effort pickers stay inside the
// panel and open with one click.
TEST(InspectorWindow, TheConsoleKeepsEightLinesBesideTheNotSignedInNotice) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Scene scene("inspector-console", "export FAKE_REQUIRES_OPENAI_AUTH=1");
  WindowSession w(scene.argv(), scene.env(), kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_EQ(w.geometry->width, 1380);
  ASSERT_EQ(w.geometry->height, 850);
  ASSERT_TRUE(located(w, "codex")) << w.log();
  const std::string id = launch_agent(w, "launcher-codex", "Account not signed in");
  ASSERT_FALSE(id.empty());

  const auto lines = number_until(w, "console-lines-" + id, [](int n) { return n >= 8; });
  EXPECT_GE(lines.value_or(0), 8) << w.log();
  const auto panel = wait_for_control(w.program, "chat-inspector", WindowSession::kBound);
  ASSERT_TRUE(panel) << w.log();
  for (const char* picker : {"codex-footer-model", "codex-footer-effort"}) {
    const auto rect = wait_for_control(w.program, picker, WindowSession::kBound);
    ASSERT_TRUE(rect) << picker << "\n" << w.log();
    EXPECT_GE((*rect)[1], (*panel)[1]) << picker;
    EXPECT_LE((*rect)[1] + (*rect)[3], (*panel)[1] + (*panel)[3]) << picker << " lies below the panel";
  }
  // The effort picker's list opens with its three efforts.
  ASSERT_TRUE(w.click("codex-footer-effort")) << w.log();
  EXPECT_TRUE(wait_for_control(w.program, "codex-footer-effort-2", WindowSession::kBound)) << w.log();
  w.input->key("Escape");

  // The setup's choices stand in view in the details below the status strip; the card
  // above them gives way: its links lie below the visible part of the card's area, and
  // the wheel brings them in.
  const auto sections = wait_for_control(w.program, "inspector-sections", WindowSession::kBound);
  const auto details = wait_for_control(w.program, "inspector-details", WindowSession::kBound);
  const auto setup = wait_for_control(w.program, "setup-coordination", WindowSession::kBound);
  const auto before = wait_for_control(w.program, "links-open", WindowSession::kBound);
  ASSERT_TRUE(sections && details && setup && before) << w.log();
  EXPECT_GE((*setup)[1], (*details)[1]);
  EXPECT_LE((*setup)[1] + (*setup)[3], (*details)[1] + (*details)[3]) << "the setup is cut";
  const float bottom = (*sections)[1] + (*sections)[3];
  ASSERT_GT((*before)[1] + (*before)[3], bottom) << "the card fits without scrolling";
  w.input->scroll_down(static_cast<int>((*sections)[0] + (*sections)[2] / 2),
                       static_cast<int>((*sections)[1] + (*sections)[3] / 2), 10);
  EXPECT_TRUE(wait_for_newest_trace(w.program, [&](const std::string& l) {
    if (!l.starts_with("control links-open ")) return false;
    const auto r = control_rect(w.program, "links-open");
    return r && (*r)[1] + (*r)[3] <= bottom;
  }, WindowSession::kBound)) << w.log();
  EXPECT_TRUE(w.screenshot("inspector-gui-console.png"));
}

// The campus draws no hover card under a dialog: with the workspace's manager in the
// Workspace Command card, "Workspace settings" is chosen from the "⋯" menu and the
// pointer rests on that card beside the dialog.
TEST(InspectorWindow, NoHoverCardIsDrawnOverADialog) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Scene scene("inspector-hover-dialog");
  WindowSession w(scene.argv(), scene.env(), kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(located(w, "codex")) << w.log();
  const std::string id = launch_agent(w, "launcher-codex");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(w.click("tab-managers")) << w.log();
  ASSERT_TRUE(w.click("managers-agent")) << w.log();
  ASSERT_TRUE(w.click("agent-choice-" + id)) << w.log();
  ASSERT_TRUE(w.click("managers-assign")) << w.log();
  // The row and the card are traced before the assignment too ("-", "No workspace
  // manager"): what they show now tells.
  ASSERT_TRUE(newest_text_holds(w.program, "manager-row-0", {"Whole workspace manager \xC2\xB7 "}, WindowSession::kBound))
      << w.log();
  ASSERT_TRUE(w.click("tab-campus")) << w.log();
  ASSERT_TRUE(w.page_is("campus")) << w.log();
  ASSERT_TRUE(newest_text_holds(w.program, "campus-director", {}, WindowSession::kBound, {"No workspace manager"}))
      << w.log();

  // Resting on the card shows its hover card.
  ASSERT_TRUE(control_centre(w.program, "campus-director")) << w.log();
  const auto card = control_rect(w.program, "campus-director");
  // Its left part, which the dialog (centred on the window) leaves free.
  const int x = static_cast<int>((*card)[0] + 24), y = static_cast<int>((*card)[1] + 20);
  w.input->move(x, y);
  const std::string hover = "text hover-card-" + id + " ";
  auto drawn = [&](const std::string& l) { return l.starts_with(hover) && !l.ends_with(" -"); };
  ASSERT_TRUE(wait_for_trace(w.program, drawn, WindowSession::kBound)) << w.log();

  const std::size_t shown = trace_lines(w.program).size();

  // The menu's entry lies over the card; once the dialog is open the pointer rests there.
  ASSERT_TRUE(w.click("workspace-actions")) << w.log();
  ASSERT_TRUE(w.click("workspace-menu-workspace-settings")) << w.log();
  ASSERT_TRUE(newest_text_holds(w.program, "workspace-settings", {}, WindowSession::kBound)) << w.log();
  w.input->move(x, y);
  // The lines since the menu last covered the card, once the pointer is back on it: a frame
  // was drawn with the pointer on the card and the dialog open (the campus traces the desk
  // under the pointer with the hover card of the same frame).
  std::vector<std::string> since_menu;
  ASSERT_TRUE(eventually([&] {
    const auto lines = trace_lines(w.program);
    std::size_t menu = lines.size();
    for (std::size_t i = shown; i < lines.size(); ++i)
      if (lines[i] == "text pointer-desk " + quoted("none")) menu = i;
    if (menu == lines.size()) return false;
    since_menu.assign(lines.begin() + static_cast<std::ptrdiff_t>(menu), lines.end());
    return std::any_of(since_menu.begin(), since_menu.end(), [&](const std::string& l) {
      return l.starts_with("text pointer-desk ") && !l.ends_with(quoted("none"));
    });
  }, 100ms)) << w.log();
  EXPECT_TRUE(trace_text(w.program, "workspace-settings") != "-") << "the dialog closed";
  for (const auto& line : since_menu) EXPECT_FALSE(drawn(line)) << line;
  EXPECT_TRUE(w.screenshot("inspector-gui-hover-dialog.png"));
}

// The hover card names the model the agent's session has in force, as its inspector
// shows it: the Codex thread's "fake-model", and the model OpenCode's session reports.
TEST(InspectorWindow, AnAgentsHoverCardNamesTheModelItsSessionReports) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Scene scene("inspector-hover-model");
  ASSERT_TRUE(fs::exists(scene.npm_bin / "opencode")) << "OpenCode is missing; run scripts/install-deps";
  WindowSession w(scene.argv(), scene.env(), kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  scene.with_opencode();
  ASSERT_TRUE(located(w, "opencode")) << w.log();
  struct Case {
    const char* launcher;
    const char* model;
  };
  for (const Case c : {Case{"launcher-codex", "fake-model"}, Case{"launcher-opencode", "fake/fake-model"}}) {
    const std::string id = launch_agent(w, c.launcher);
    ASSERT_FALSE(id.empty()) << c.launcher;
    const auto desk = control_centre(w.program, "desk-" + id);
    ASSERT_TRUE(desk) << c.launcher << "\n" << w.log();
    w.input->move(desk->first, desk->second);
    // The trace gives the card's record as a JSON text inside a JSON string.
    const std::string summary = R"(\"summary\":{\"model\":\")" + std::string(c.model) + R"(\")";
    EXPECT_TRUE(wait_for_trace(w.program, [&](const std::string& l) {
      return l.starts_with("text hover-card-" + id + " ") && l.find(summary) != std::string::npos;
    }, WindowSession::kBound)) << c.launcher << "\n" << w.log();
  }
  EXPECT_TRUE(w.screenshot("inspector-gui-hover-model.png"));
}

// ---- The inspector's parts at 1280 × 720 ---------------------------------------------

// Our scripted ACP agent found on PATH as OpenCode, playing `scenario`: a model, an effort
// and a mode to choose; a prompt naming "permission" asks for a tool's permission, one
// naming "hold" keeps the agent at work; "stderr" writes 20,000 characters on the
// provider's error stream first.
struct AcpScene {
  fs::path base;
  AcpScene(const std::string& name, const std::string& scenario)
      : base(fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / (name + "-" + std::to_string(getpid()))) {
    fs::remove_all(base);
    fs::create_directories(base / "bin");
    fs::create_directories(base / "home");
    std::ofstream(base / "bin" / "opencode") << "#!/bin/sh\nexec node '" << KESTRANE_SOURCE_DIR
                                             << "/tests/fixtures/acp/fake_acp_agent.js' " << scenario << " '"
                                             << (base / "agent.log").string() << "' acp\n";
    ::chmod((base / "bin" / "opencode").c_str(), 0755);
  }
  ~AcpScene() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  std::vector<std::string> env(int width = 1280, int height = 720) const {
    return profile_env(base, {"PATH=" + (base / "bin").string() + ":/usr/local/bin:/usr/bin:/bin",
                              "KESTRANE_SMOKE_WIDTH=" + std::to_string(width),
                              "KESTRANE_SMOKE_HEIGHT=" + std::to_string(height)});
  }
  std::vector<std::string> argv() const { return {KESTRANE_EXE, "--candidate-profile-root", (base / "root").string()}; }
};

// The OpenCode agent started and given `prompt`, until the trace line `answered` (given
// the agent's id) says it took it; then its inspector opened with one click each on
// `opened`. The agent's id.
std::string start_and_open(WindowSession& w, const std::string& prompt,
                           const std::function<bool(const std::string&, const std::string&)>& answered,
                           const std::vector<std::string>& opened) {
  EXPECT_TRUE(located(w, "opencode")) << w.log();
  const std::string id = launch_agent(w, "launcher-opencode");
  if (id.empty()) return id;
  EXPECT_TRUE(control_centre(w.program, "inspector-composer")) << w.log();
  EXPECT_TRUE(click_composer(w, id)) << w.log();
  if (!type_into_field(w, "composer-" + id, prompt)) return {};
  w.input->key("Return");
  EXPECT_TRUE(wait_for_trace(w.program, [&](const std::string& l) { return answered(id, l); }, 30s)) << w.log();
  for (const std::string& name : opened) EXPECT_TRUE(w.click(name)) << name << "\n" << w.log();
  EXPECT_TRUE(wait_for_control(w.program, "diagnostics-title", WindowSession::kBound)) << w.log();
  return id;
}

// Waits until the window has run `frames` more frames than when it was called (the agent
// at work keeps its spinner turning); false when it did not within the bound.
bool frames_pass(const WindowSession& w, long long frames) {
  const long long from = frames_run(w.program);
  return eventually([&] { return frames_run(w.program) >= from + frames; }, 50ms, WindowSession::kBound);
}

// Waits until the layout holds still: eight frames in a row place no control anew.
bool layout_settles(const WindowSession& w) {
  std::size_t from = trace_lines(w.program).size();
  long long since = frames_run(w.program);
  return eventually([&] {
    const auto lines = trace_lines(w.program);
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].starts_with("control ")) {
        from = lines.size();
        since = frames_run(lines);
        return false;
      }
    return frames_run(lines) >= since + 8;
  }, 50ms, WindowSession::kBound);
}

// The controls the trace placed anew after line `from`, as "name x y w h": a still layout
// places none.
std::vector<std::string> part_moves(const WindowSession& w, std::size_t from) {
  std::vector<std::string> moves;
  const auto lines = trace_lines(w.program);
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].starts_with("control ")) moves.push_back(lines[i].substr(8));
  return moves;
}

// The footer whole in the panel: the message box and "CTX" (the context meter) end
// inside what the panel shows.
::testing::AssertionResult footer_whole(const WindowSession& w) {
  const auto panel = control_rect(w.program, "chat-inspector-content");
  if (!panel) return ::testing::AssertionFailure() << "the panel's content was not traced";
  for (const char* part : {"inspector-composer", "acp-context"}) {
    const auto r = control_rect(w.program, part);
    if (!r) return ::testing::AssertionFailure() << part << " was not traced";
    if ((*r)[1] + (*r)[3] > (*panel)[1] + (*panel)[3] + 0.5f)
      return ::testing::AssertionFailure() << part << " ends at y " << (*r)[1] + (*r)[3] << ", below the panel's "
                                           << (*panel)[1] + (*panel)[3];
  }
  return ::testing::AssertionSuccess();
}

// The details' scroll bar held while the agent works (its spinner keeps the window
// drawing): the press catches the bar the details show, their content follows the pointer
// down step by step, the parts keep their places for the whole drag, nothing moves while
// the pointer rests, and once the bar is let go the footer is whole and the layout still.
TEST(InspectorWindow, APartsHeldScrollBarLeavesTheLayoutStill) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  AcpScene scene("inspector-held", "basic");
  WindowSession w(scene.argv(), scene.env(), kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_EQ(w.geometry->width, 1280);
  // The agent at work: its first words are in the console.
  auto working = [](const std::string& id, const std::string& l) {
    return l.starts_with("row " + id + " ") && l.find("\"Working\"") != std::string::npos;
  };
  ASSERT_FALSE(start_and_open(w, "Please hold", working, {"inspector-provider-settings", "inspector-diag"}).empty());
  ASSERT_TRUE(frames_pass(w, 10)) << "the window does not draw while the agent works\n" << w.log();
  ASSERT_TRUE(layout_settles(w)) << w.log();
  const auto details = control_rect(w.program, "inspector-details");
  ASSERT_TRUE(details) << w.log();
  const std::vector<std::string> parts = {"inspector-sections", "inspector-details", "inspector-console",
                                          "inspector-composer", "acp-context"};
  std::vector<std::optional<std::array<float, 4>>> before;
  for (const std::string& part : parts) before.push_back(control_rect(w.program, part));
  // The toolkit's scroll bar can be dragged only where its grab (24 px at least) is shorter
  // than its track.
  ASSERT_GE((*details)[3], 48) << "the details are too short for a scroll bar to drag";
  // The bar the details show now runs down their right edge, their whole height.
  const auto bar = control_rect(w.program, "inspector-details-scrollbar");
  ASSERT_TRUE(bar) << "the details show no scroll bar\n" << w.log();
  EXPECT_NEAR((*bar)[0] + (*bar)[2], (*details)[0] + (*details)[2], 1.0f) << "the bar is not the details' own";
  ASSERT_NEAR((*bar)[1], (*details)[1], 1.0f) << "the bar is not the details' own";
  ASSERT_NEAR((*bar)[3], (*details)[3], 1.0f) << "the bar is not the details' own";
  // Unscrolled, the grab stands at the top of the bar: pressed there and dragged down a few
  // pixels at a time, the pointer resting after each.
  ASSERT_EQ(part_scroll(w, "inspector-details"), 0.0f) << w.log();
  const int bar_x = static_cast<int>((*bar)[0] + (*bar)[2] / 2), top = static_cast<int>((*bar)[1] + 6);
  w.input->press(bar_x, top);
  float scrolled = 0;
  // The details' content ends at their foot: the bar's end holds the scroll there.
  auto at_foot = [&] {
    const auto content = control_rect(w.program, "inspector-details-content");
    return content && (*content)[1] + (*content)[3] <= (*details)[1] + (*details)[3] + 1.0f;
  };
  for (const int down : {5, 9, 13, 17, 21}) {
    w.input->move(bar_x, top + down);
    EXPECT_TRUE(eventually([&] { return part_scroll(w, "inspector-details").value_or(0) > scrolled || at_foot(); },
                           50ms, WindowSession::kBound))
        << "the details did not follow the pointer " << down << " px down the scroll bar\n" << w.log();
    scrolled = part_scroll(w, "inspector-details").value_or(0);
    ASSERT_TRUE(frames_pass(w, 4)) << w.log();
    const std::size_t resting = trace_lines(w.program).size();
    ASSERT_TRUE(frames_pass(w, 12)) << w.log();
    EXPECT_EQ(part_moves(w, resting), std::vector<std::string>{})
        << "controls moved with the pointer at rest " << down << " px down the scroll bar";
    // The parts keep the places they had before the drag.
    for (std::size_t i = 0; i < parts.size(); ++i)
      EXPECT_EQ(control_rect(w.program, parts[i]), before[i]) << parts[i] << " moved during the drag, "
                                                               << down << " px down the scroll bar";
  }
  EXPECT_GT(scrolled, 0.0f) << "the drag scrolled nothing";
  EXPECT_TRUE(w.screenshot("inspector-gui-held.png"));
  w.input->release();
  ASSERT_TRUE(frames_pass(w, 4)) << w.log();
  EXPECT_TRUE(footer_whole(w)) << w.log();
  const std::size_t let_go = trace_lines(w.program).size();
  ASSERT_TRUE(frames_pass(w, 12)) << w.log();
  EXPECT_EQ(part_moves(w, let_go), std::vector<std::string>{}) << "parts moved after the scroll bar was let go";
}

// At its fullest (a tool's permission pending, the provider settings header, the find bar
// and the diagnostics open, a long error stream from the provider), a step of the wheel
// in the details keeps the footer with "CTX" whole in the panel, and the layout still.
TEST(InspectorWindow, TheWheelInTheFullestInspectorsDetailsKeepsTheFooterWhole) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  AcpScene scene("inspector-wheel", "stderr");
  WindowSession w(scene.argv(), scene.env(), kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_EQ(w.geometry->width, 1280);
  auto asking = [](const std::string&, const std::string& l) { return l.starts_with("control acp-permission-0 "); };
  ASSERT_FALSE(
      start_and_open(w, "Ask for permission", asking, {"inspector-provider-settings", "console-find", "inspector-diag"})
          .empty());
  ASSERT_TRUE(frames_pass(w, 10)) << "the window does not draw while the agent works\n" << w.log();
  ASSERT_TRUE(layout_settles(w)) << w.log();
  EXPECT_TRUE(footer_whole(w)) << w.log();
  EXPECT_TRUE(w.screenshot("inspector-gui-fullest.png"));
  const auto details = control_rect(w.program, "inspector-details");
  ASSERT_TRUE(details) << w.log();
  w.input->scroll_down(static_cast<int>((*details)[0] + (*details)[2] / 2),
                       static_cast<int>((*details)[1] + (*details)[3] / 2), 1);
  ASSERT_TRUE(frames_pass(w, 4)) << w.log();
  EXPECT_TRUE(footer_whole(w)) << w.log();
  const std::size_t still = trace_lines(w.program).size();
  ASSERT_TRUE(frames_pass(w, 12)) << w.log();
  EXPECT_EQ(part_moves(w, still), std::vector<std::string>{}) << "parts moved with nothing changed";
  EXPECT_TRUE(w.screenshot("inspector-gui-fullest-wheel.png"));
}

// Whether `inner` lies whole inside `outer`, as the trace last placed both.
bool traced_inside(const WindowSession& w, const std::string& inner, const std::string& outer) {
  const auto a = control_rect(w.program, inner), b = control_rect(w.program, outer);
  return a && b && rect_inside(*a, *b);
}

// The inspector at its fullest in the window's smallest size, as the real program draws
// it: the message box and "CTX" are whole in the panel, the pending permission whole in
// the footer's part above them, which shows its scroll bar, and the card's part shows the
// name field and Retire whole. The wheel in the footer's part brings the model picker
// there, the footer whole. Grown to a laptop's size (as a window manager resizes it), the
// inspector is as wide as it opens there, its pickers side by side, and the footer's part
// shows all its rows.
TEST(InspectorWindow, TheFullestInspectorKeepsItsMessageBoxInTheSmallestWindowAndGrowsWithIt) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  AcpScene scene("inspector-smallest", "stderr");
  WindowSession w(scene.argv(), scene.env(960, 600), kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_EQ(w.geometry->width, 960);
  auto asking = [](const std::string&, const std::string& l) { return l.starts_with("control acp-permission-0 "); };
  ASSERT_FALSE(
      start_and_open(w, "Ask for permission", asking, {"inspector-provider-settings", "console-find", "inspector-diag"})
          .empty());
  w.input->move(300, 300);  // off the inspector: no tooltip over it
  ASSERT_TRUE(frames_pass(w, 10)) << "the window does not draw while the agent works\n" << w.log();
  ASSERT_TRUE(layout_settles(w)) << w.log();
  EXPECT_TRUE(footer_whole(w)) << w.log();
  EXPECT_TRUE(traced_inside(w, "acp-permission-0", "inspector-footer")) << w.log();
  EXPECT_TRUE(control_rect(w.program, "inspector-footer-scrollbar")) << "the footer's part shows no scroll bar";
  EXPECT_TRUE(traced_inside(w, "identity-name", "inspector-sections")) << w.log();
  EXPECT_TRUE(traced_inside(w, "identity-retire", "inspector-sections")) << w.log();
  EXPECT_TRUE(w.screenshot("inspector-gui-smallest.png"));

  const auto part = control_rect(w.program, "inspector-footer");
  ASSERT_TRUE(part) << w.log();
  EXPECT_FALSE(traced_inside(w, "acp-model", "inspector-footer")) << "the footer's part shows the model picker";
  w.input->scroll_down(static_cast<int>((*part)[0] + (*part)[2] / 2), static_cast<int>((*part)[1] + (*part)[3] / 2), 1);
  EXPECT_TRUE(eventually([&] { return traced_inside(w, "acp-model", "inspector-footer"); }, 50ms, WindowSession::kBound))
      << "the wheel did not bring the model picker into the footer's part\n" << w.log();
  w.input->move(300, 300);
  ASSERT_TRUE(layout_settles(w)) << w.log();
  EXPECT_TRUE(footer_whole(w)) << w.log();
  EXPECT_TRUE(w.screenshot("inspector-gui-smallest-pickers.png"));

  const auto narrow = control_rect(w.program, "chat-inspector");
  ASSERT_TRUE(narrow) << w.log();
  ASSERT_TRUE(capture({"xdotool", "windowsize", w.geometry->id, "1280", "720"})) << "the window was not resized";
  EXPECT_TRUE(eventually([&] {
    const auto panel = control_rect(w.program, "chat-inspector");
    return panel && (*panel)[2] > (*narrow)[2] + 1.0f;
  }, 50ms, WindowSession::kBound)) << "the inspector kept its width in the grown window\n" << w.log();
  ASSERT_TRUE(layout_settles(w)) << w.log();
  EXPECT_TRUE(footer_whole(w)) << w.log();
  const auto model = control_rect(w.program, "acp-model"), effort = control_rect(w.program, "acp-effort");
  ASSERT_TRUE(model && effort) << w.log();
  EXPECT_NEAR((*effort)[1], (*model)[1], 0.5f) << "the pickers do not stand level in the grown window";
  EXPECT_GE((*effort)[0], (*model)[0] + (*model)[2]) << "the effort picker is not beside the model picker";
  for (const char* row : {"acp-permission-0", "acp-model", "acp-effort"})
    EXPECT_TRUE(traced_inside(w, row, "inspector-footer")) << row << " is not shown in the grown window's footer";
  EXPECT_TRUE(w.screenshot("inspector-gui-grown.png"));
}

}  // namespace
}  // namespace kestrane::testing
