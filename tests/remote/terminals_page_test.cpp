// The Terminals page of the remote workspace window in real frames over fake viewer
// snapshots, its screen fed by the host's own terminal document bytes: launching on the
// host with checked arguments, a line that stays until the host confirms its write,
// the screen document asked for at the view's offset and read once per value, queued
// input leaving as terminal actions, and nothing sent without administration.
#include <SDL_keycode.h>
#include <gtest/gtest.h>

#include "json/record.h"
#include "support/imgui_text_capture.h"
#include "remote/window/terminal_screen.h"
#include "remote/window/terminals_page.h"
#include "store/settings_json.h"
#include "terminal/view/terminal_view.h"
#include "terminal/vt_format.h"
#include "remote/window_support.h"
#include "ui/imgui_fixture.h"

namespace kestrane::remote {
namespace {

using namespace std::chrono_literals;
using terminals_text::kArgumentsRefused;
using terminals_text::kChooseRoom;
using terminals_text::kLaunchOnHost;
using terminals_text::kLaunchTerminal;
using terminals_text::kResize;
using terminals_text::kSavedAgents;
using terminals_text::kSendLine;
using terminals_text::kWaitingForReceipt;
using ui::testing::ImGuiFixture;

constexpr std::uint64_t kTerminal = 3;

using testing::parsed;

// The host's workspace document: rooms Build (11) and Review (12), one terminal "shell"
// in Build, one saved profile, the providers as discovery reports them.
sync::SharedTree terminals_workspace_document(bool administration) {
  store::Workspace w;
  w.id = 7;
  w.name = "api-server";
  w.groups = {"Build", "Review"};
  w.group_ids = {11, 12};
  w.seats = {4, 4};
  auto record = json::write_json(w);
  EXPECT_TRUE(record);
  json::Value doc = json::Value::object();
  doc["workspace"] = parsed(*record);
  doc["revision"] = "rev-1";
  doc["administration"] = administration;
  doc["providers"] = parsed(R"([{"name":"Codex","available":false,"executable":null,"args":null}])");
  doc["terminal_profiles"] = parsed(
      R"([{"profile":{"name":"Echo","workspace":0,"group":1,"executable":"/bin/sh","args":["-c","cat"]},)"
      R"("revision":"p-1"}])");
  doc["terminals"] = parsed(R"([{"id":3,"name":"shell","room":11,"exited":null},{"id":1.5,"name":"bad"}])");
  doc["campus"] = json::Value::array();
  return std::make_shared<const sync::Tree>(std::move(doc));
}

// The terminal document as the host writes it: its screen's bytes through vt_format.
sync::SharedTree terminal_document(std::string_view output, std::uint64_t scroll = 0) {
  terminal::Screen host(6, 40, 0);
  host.feed(output);
  json::Value d = json::Value::object();
  d["id"] = kTerminal;
  d["name"] = "shell";
  d["size"] = json::Value::array({6, 40});
  d["scroll"] = scroll;
  json::Value bytes = json::Value::array();
  for (const char b : terminal::format_screen(host.snapshot()))
    bytes.push_back(static_cast<std::uint64_t>(static_cast<unsigned char>(b)));
  d["screen"] = std::move(bytes);
  d["exited"] = nullptr;
  d["activity"] = "";
  return std::make_shared<const sync::Tree>(std::move(d));
}

std::string terminal_key(std::uint64_t scroll = 0) {
  return sync::encode_document_key(sync::doc::Terminal{kTerminal, scroll});
}

struct Page : testing::RecordingView {
  ImGuiFixture fixture;
  WorkspaceUiState state;

  // `width`: the panel's, 900 unless a test narrows it.
  explicit Page(bool administration = true, float width = 900) : fixture(ImVec2(width, 900), true) {
    view.workspace_key = "ws-api";
    view.status = "Connected directly";
    view.records = std::make_shared<const sync::RecordSet>();
    view.documents[sync::encode_document_key(sync::doc::Workspace{})] = terminals_workspace_document(administration);
    state.side_tab = RemoteTab::Terminals;
  }
  void draw() {
    lines.clear();
    show_remote_workspace(io_of(), state, state.side_tab);
  }
  void frame() { fixture.frame([&] { draw(); }); }
  bool shows_part(std::string_view text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // One click on the item, found by pointing as a person does.
  void click_id(ImGuiID id, const char* label) {
    const float right = std::min(560.0f, ImGui::GetIO().DisplaySize.x - 4);
    const auto at = ui::testing::find_item(fixture, id, ImRect(4, 4, right, 880), 8, [&] { draw(); });
    std::string drawn;
    for (const auto& l : lines) drawn += l + "\n";
    ASSERT_TRUE(at) << "no " << label << " among\n" << drawn;
    ui::testing::click(fixture, at->x, at->y, [&] { draw(); });
  }
  ImGuiID host_id() {
    frame();
    return ImGui::FindWindowByName("host")->ID;
  }
  void click(std::initializer_list<const char*> path, const char* label) {
    click_id(ui::testing::item_id(host_id(), path, label), label);
  }
  // A row of a list, pushed by its number inside the page.
  void click_row(int pushed, const char* label) {
    click_id(ui::testing::item_id(ui::testing::item_id(host_id(), {}, "remote-terminals"), pushed, label), label);
  }
  terminal::RemoteTerminalView& terminal_view() {
    return state.terminals.screens[terminal_screen_key("ws-api", kTerminal)].view;
  }
};

TEST(RemoteTerminalsPage, LaunchOnHostReadsTheArgumentsAndSendsOneStartTerminal) {
  Page p;
  p.state.terminals.launch = {"Echo", "/bin/sh", "[1]", 11, false};
  p.click({"remote-terminals"}, kLaunchTerminal.data());
  p.click({"remote-terminals"}, kLaunchOnHost.data());
  EXPECT_TRUE(p.sent.empty());
  EXPECT_TRUE(p.state.status_line.starts_with("Arguments must be a JSON array of strings: ")) << p.state.status_line;
  EXPECT_GT(p.state.status_line.size(), kArgumentsRefused.size());
  p.frame();
  EXPECT_TRUE(p.shows(p.state.status_line));
  EXPECT_EQ(p.state.terminals.launch.arguments, "[1]");  // the form keeps what was typed

  p.state.terminals.launch.arguments = R"(["-c","cat"])";
  p.click({"remote-terminals"}, kLaunchOnHost.data());
  ASSERT_EQ(p.sent.size(), 1u);
  EXPECT_EQ(p.sent[0], actions::Action{(actions::StartTerminal{11, "Echo", "/bin/sh", {"-c", "cat"}, false, "rev-1"})});
}

// At the side panel's narrowest width a host's providers wrap onto more rows: the last of
// them, which one row would draw past the panel's edge, takes its click and fills the form.
TEST(RemoteTerminalsPage, EveryProviderButtonTakesAClickInTheNarrowestPanel) {
  Page p(true, 340);
  json::Value doc = *p.view.documents.at(sync::encode_document_key(sync::doc::Workspace{}));
  doc["providers"] = parsed(
      R"([{"name":"Codex CLI","available":true,"executable":"codex","args":["app-server"]},)"
      R"({"name":"OpenCode","available":true,"executable":"opencode","args":["acp"]},)"
      R"({"name":"Kiro CLI","available":true,"executable":"kiro-cli","args":["acp"]},)"
      R"({"name":"Gemini CLI","available":true,"executable":"gemini","args":["--acp"]},)"
      R"({"name":"Cursor Agent","available":true,"executable":"cursor-agent","args":["acp"]}])");
  p.view.documents[sync::encode_document_key(sync::doc::Workspace{})] =
      std::make_shared<const sync::Tree>(std::move(doc));
  p.click({"remote-terminals"}, kLaunchTerminal.data());
  p.click_row(4, "Cursor Agent");
  EXPECT_EQ(p.state.terminals.launch.executable, "cursor-agent");
  EXPECT_EQ(p.state.terminals.launch.arguments, R"(["acp"])");
}

// The launch form's room picker names the host's room, never its id.
TEST(RemoteTerminalsPage, TheRoomPickerShowsTheRoomsName) {
  Page p;
  p.click({"remote-terminals"}, kLaunchTerminal.data());
  const auto drawn = [&] {
    std::string text;
    p.fixture.frame([&] { text = kestrane::testing::capture_text([&] { p.draw(); }); });
    return text;
  };
  std::string text = drawn();
  EXPECT_NE(text.find(kChooseRoom), std::string::npos) << text;
  p.state.terminals.launch.room = 12;
  text = drawn();
  EXPECT_NE(text.find("Review"), std::string::npos) << text;
  EXPECT_EQ(text.find("12"), std::string::npos) << text;
}

TEST(RemoteTerminalsPage, ASavedProfileFillsTheFormWithItsRoom) {
  Page p;
  p.click({"remote-terminals"}, kSavedAgents.data());
  p.frame();
  EXPECT_TRUE(p.shows("Saved: Echo"));
  p.click_row(0, "Echo");  // rows are pushed by position
  const RemoteLaunchForm& form = p.state.terminals.launch;
  EXPECT_EQ(form.name, "Echo");
  EXPECT_EQ(form.executable, "/bin/sh");
  EXPECT_EQ(form.arguments, R"(["-c","cat"])");
  EXPECT_EQ(form.room, 12u);  // position 1 of the host's room ids
  EXPECT_TRUE(form.save);
  EXPECT_TRUE(p.sent.empty());
}

TEST(RemoteTerminalsPage, ASentLineStaysUntilTheHostConfirmsTheWrite) {
  Page p;
  p.state.terminals.selected = kTerminal;
  p.view.documents[terminal_key()] = terminal_document("$ ");
  p.terminal_view().line = "hello";
  p.click({"remote-terminals", "remote-terminal-line"}, kSendLine.data());
  ASSERT_EQ(p.sent.size(), 1u);
  EXPECT_EQ(p.sent[0], actions::Action{(actions::Terminal{kTerminal, actions::terminal::Input{{'h', 'e', 'l', 'l',
                                                                                                'o', '\r'}}})});
  p.frame();
  EXPECT_TRUE(p.shows(kWaitingForReceipt));
  EXPECT_TRUE(p.shows("Send line (disabled)"));
  EXPECT_EQ(p.terminal_view().line, "hello");

  p.view.command_replies["cmd-1"] = sync::reply::CommandReceipt{"cmd-1", manager::CommandState::Queued, "Queued"};
  p.frame();
  EXPECT_TRUE(p.shows(kWaitingForReceipt));
  p.view.command_replies["cmd-1"] =
      sync::reply::CommandReceipt{"cmd-1", manager::CommandState::Completed, "Terminal input written"};
  p.view.documents[terminal_key()] = terminal_document("$ hello\r\nreceived:hello\r\n$ ");
  p.frame();
  EXPECT_FALSE(p.shows(kWaitingForReceipt));
  EXPECT_TRUE(p.terminal_view().line.empty());
  EXPECT_EQ(p.terminal_view().screen->at(1, 0).text, "r");
  EXPECT_TRUE(p.shows("Send line"));
  // The typed line is in no drawn-text trace line, status or outcome line.
  for (const auto& l : p.lines) EXPECT_EQ(l.find("hello"), std::string::npos) << l;
}

TEST(RemoteTerminalsPage, ARefusedOrOvertypedLineStaysInTheField) {
  struct Case {
    sync::Reply reply;
    std::string typed_meanwhile;
    std::string kept;
  } const cases[] = {
      {sync::reply::CommandReceipt{"cmd-1", manager::CommandState::Refused, "Terminal is not running"}, "", "ls"},
      {sync::reply::CommandReceipt{"cmd-1", manager::CommandState::Uncertain, "Terminal session unavailable"}, "",
       "ls"},
      {sync::reply::CommandRefused{"cmd-1", "Remote command queue is full"}, "", "ls"},
      {sync::reply::CommandReceipt{"cmd-1", manager::CommandState::Completed, "Terminal input written"}, "ls -l",
       "ls -l"},
  };
  for (const Case& c : cases) {
    Page p;
    p.state.terminals.selected = kTerminal;
    p.view.documents[terminal_key()] = terminal_document("$ ");
    p.terminal_view().line = "ls";
    p.click({"remote-terminals", "remote-terminal-line"}, kSendLine.data());
    ASSERT_EQ(p.sent.size(), 1u);
    if (!c.typed_meanwhile.empty()) p.terminal_view().line = c.typed_meanwhile;
    p.view.command_replies["cmd-1"] = c.reply;
    p.frame();
    EXPECT_EQ(p.terminal_view().line, c.kept);
    EXPECT_FALSE(p.terminal_view().pending_line);
    EXPECT_FALSE(p.shows(kWaitingForReceipt));
  }
}

TEST(RemoteTerminalsPage, TheScreenDocumentIsAskedForAtTheViewsOffsetAndReadOncePerValue) {
  Page p;
  p.frame();
  EXPECT_TRUE(p.shows("Terminal: shell"));
  EXPECT_FALSE(p.shows_part("bad"));  // a fractional id is not listed
  p.requested.clear();
  p.click_row(static_cast<int>(kTerminal), "shell");
  EXPECT_EQ(p.state.terminals.selected, std::optional<std::uint64_t>(kTerminal));
  // Choosing it asks for the documents with the next frame, its screen among them.
  p.frame();
  auto asked_for = [&](std::uint64_t scroll) {
    for (const auto& r : p.requested)
      if (const auto* read = std::get_if<sync::control::Read>(&r); read && read->id == terminal_key(scroll))
        return true;
    return false;
  };
  EXPECT_TRUE(asked_for(0));
  EXPECT_TRUE(p.shows(terminal::remote_text::kWaitingForScreen));

  const sync::SharedTree doc = terminal_document("\x1b[32mgreen\x1b[0m");
  p.view.documents[terminal_key()] = doc;
  p.frame();
  EXPECT_TRUE(p.shows("Screen: 6x40"));
  ASSERT_TRUE(p.terminal_view().screen);
  EXPECT_EQ(p.terminal_view().screen->at(0, 0).foreground.index, 2);
  EXPECT_EQ(p.terminal_view().rows, 6);
  // The same value is not read again.
  const auto* first = p.terminal_view().screen.get();
  p.frame();
  EXPECT_EQ(p.terminal_view().screen.get(), first);

  // "Older output" asks for the screen ten lines back with the next refresh.
  p.requested.clear();
  p.frame();
  const ImGuiID child = ui::testing::item_id(ImGui::FindWindowByName("host")->ID, {"remote-terminals"},
                                             "remote-terminal-screen");
  const ImGuiWindow* screen_window =
      ImGui::FindWindowByName(("host/remote-terminal-screen_" + [&] {
                                 char hex[9];
                                 std::snprintf(hex, sizeof hex, "%08X", child);
                                 return std::string(hex);
                               }())
                                  .c_str());
  ASSERT_TRUE(screen_window);
  p.frame();
  p.click_id(ui::testing::item_id(screen_window->ID, {}, terminal::kOlderOutput), terminal::kOlderOutput);
  EXPECT_EQ(p.terminal_view().scroll, 10u);
  p.frame();
  EXPECT_TRUE(asked_for(10));
  // Until that screen arrives, the last one stays.
  EXPECT_EQ(p.terminal_view().screen.get(), first);
}

TEST(RemoteTerminalsPage, QueuedInputLeavesAsTerminalActionsAtTheEndOfTheFrame) {
  Page p;
  p.state.terminals.selected = kTerminal;
  p.view.documents[terminal_key()] = terminal_document("$ ");
  p.frame();
  terminal::RemoteTerminalView& view = p.terminal_view();
  ASSERT_TRUE(view.input_allowed);
  ASSERT_TRUE(terminal::queue_remote_terminal_input(view, "ls\r"));
  ASSERT_TRUE(terminal::queue_remote_terminal_input(view, "\x1b[A"));
  p.frame();
  ASSERT_EQ(p.sent.size(), 2u);
  EXPECT_EQ(p.sent[0], actions::Action{(actions::Terminal{kTerminal, actions::terminal::Input{{'l', 's', '\r'}}})});
  EXPECT_EQ(p.sent[1], actions::Action{(actions::Terminal{kTerminal, actions::terminal::Input{{0x1b, '[', 'A'}}})});
  EXPECT_TRUE(view.pending_input.empty());
  p.frame();
  EXPECT_EQ(p.sent.size(), 2u);
}

TEST(RemoteTerminalsPage, ACapturedTerminalsKeysOfOneFrameLeaveAsOneInput) {
  Page p;
  p.state.terminals.selected = kTerminal;
  // The host's program asked for application cursor keys.
  p.view.documents[terminal_key()] = terminal_document("\x1b[?1h$ ");
  p.frame();
  terminal::RemoteTerminalView& view = p.terminal_view();
  auto key = [](int keycode, bool shift = false) { return ui::InputEvent{ui::KeyEvent{0, keycode, true, false, false, shift}}; };
  auto frame_keys = [&](std::vector<ui::InputEvent> events) {
    remote::take_remote_terminal_keys(p.state, "ws-api", events, [] { return std::string(); }, {});
    return events;
  };
  // Not captured: the keys stay in the frame for the widgets.
  EXPECT_EQ(frame_keys({ui::InputEvent{ui::TextEvent{"ls"}}}).size(), 1u);
  EXPECT_TRUE(view.pending_input.empty());

  view.captured = true;
  view.scroll = 20;
  const auto left = frame_keys({ui::InputEvent{ui::TextEvent{"whoami"}}, key(SDLK_RETURN), key(SDLK_LSHIFT, true),
                                key(SDLK_UP), ui::InputEvent{ui::TextEvent{"\xc3\xa9"}}});
  ASSERT_EQ(left.size(), 1u);  // only the modifier stays with the toolkit
  EXPECT_TRUE(std::holds_alternative<ui::KeyEvent>(left[0]));
  ASSERT_EQ(view.pending_input.size(), 1u);
  EXPECT_EQ(view.pending_input[0], "whoami\r\x1bOA\xc3\xa9");
  EXPECT_EQ(view.scroll, 0u);  // typing returns to the live screen
  // Shift+Page Up moves the offset asked of the host by a screen and sends nothing.
  frame_keys({key(SDLK_PAGEUP, true)});
  EXPECT_EQ(view.scroll, 6u);
  EXPECT_EQ(view.pending_input.size(), 1u);

  p.frame();
  ASSERT_EQ(p.sent.size(), 1u);
  EXPECT_EQ(p.sent[0], actions::Action{(actions::Terminal{
                           kTerminal, actions::terminal::Input{{'w', 'h', 'o', 'a', 'm', 'i', '\r', 0x1b, 'O', 'A', 0xc3, 0xa9}}})});
  // The typed bytes are in no drawn-text trace line or status line.
  for (const auto& l : p.lines) EXPECT_EQ(l.find("whoami"), std::string::npos) << l;
  EXPECT_TRUE(p.state.status_line.empty());

  // Another tab drawn: the keys are not taken.
  p.state.side_tab.reset();
  EXPECT_EQ(frame_keys({ui::InputEvent{ui::TextEvent{"x"}}}).size(), 1u);
}

TEST(RemoteTerminalsPage, WithoutAdministrationTheScreenShowsAndNothingIsSent) {
  Page p(false);
  p.state.terminals.selected = kTerminal;
  p.state.terminals.launch = {"Echo", "/bin/sh", "[]", 11, false};
  p.view.documents[terminal_key()] = terminal_document("watch only");
  p.terminal_view().line = "hello";
  p.click({"remote-terminals"}, kLaunchTerminal.data());
  p.frame();
  EXPECT_TRUE(p.shows("Launch on host (disabled)"));
  EXPECT_TRUE(p.shows("Send line (disabled)"));
  EXPECT_TRUE(p.shows("Resize host terminal (disabled)"));
  EXPECT_TRUE(p.shows("Screen: 6x40"));
  p.click({"remote-terminals", "remote-terminal-line"}, kSendLine.data());
  EXPECT_TRUE(p.sent.empty());
  EXPECT_FALSE(p.terminal_view().input_allowed);
  EXPECT_FALSE(terminal::queue_remote_terminal_input(p.terminal_view(), "x"));
}

TEST(RemoteTerminalsPage, ResizeRaisesTheFormToTheSmallestSize) {
  Page p;
  p.state.terminals.selected = kTerminal;
  p.view.documents[terminal_key()] = terminal_document("$ ");
  p.frame();
  p.terminal_view().rows = 3;
  p.terminal_view().columns = 10;
  p.click({"remote-terminals", "remote-terminal-size"}, kResize.data());
  ASSERT_EQ(p.sent.size(), 1u);
  EXPECT_EQ(p.sent[0], actions::Action{(actions::Terminal{kTerminal, actions::terminal::Resize{4, 20}})});
}

}  // namespace
}  // namespace kestrane::remote
