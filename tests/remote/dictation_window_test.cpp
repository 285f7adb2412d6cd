// Dictation into the remote view's inputs, in real frames over fake viewer snapshots, with
// the viewer's own dictation service (scripted Whisper library, fake microphone): F8 held
// in the focused composer writes the words and its release sends them once, as one
// `Message`; a new host incarnation or agent generation while it listens drops the
// dictation with nothing written or sent; F8 in a host terminal's line sends the line once
// as terminal input, and no dictation starts while a line waits for its receipt.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "console/console_view.h"
#include "dictation/window_dictation.h"
#include "json/record.h"
#include "remote/window/history.h"
#include "remote/window/terminals_page.h"
#include "remote/window/window.h"
#include "remote/window_support.h"
#include "ui/imgui_fixture.h"

namespace kestrane::remote {
namespace {

using namespace std::chrono_literals;
using testing::parsed;
using ui::testing::ImGuiFixture;

using testing::shared;

// Putting this document again with another generation is how a test gives agent 5 a new life.
sync::SharedTree coder_provider_document(std::uint64_t generation) {
  json::Value doc = parsed(R"({"environment":"Host","name":"Coder","provider":"Claude Code","revision":"prov-1",
    "state":{"busy":false,"error":"","models":[]},"stopped":false})");
  doc["generation"] = generation;
  return shared(std::move(doc));
}

sync::SharedTree dictation_workspace_document() {
  json::Value doc = testing::api_server_workspace();
  doc["terminals"] = parsed(R"([{"id":3,"name":"shell","room":11,"exited":null}])");
  doc["campus"] = json::Value::array();
  return shared(std::move(doc));
}

sync::SharedTree coder_conversation_document() {
  console::ConsoleDocument d;
  d.display_name = "Coder";
  d.provider = "Claude Code";
  auto value = json::to_value(d);
  EXPECT_TRUE(value);
  return shared(std::move(*value));
}

// The view with agent 5 (generation 3) selected on the History page, or terminal 3 on the
// Terminals page; every frame runs inside the window's dictation steps.
struct View : testing::RecordingView {
  // The frames are real, and so is the time between them: dictation works in the background while
  // frames are drawn, and its words reach an input as later frames run.
  ImGuiFixture fixture{ImVec2(1400, 900), true};
  dictation::testing::WindowDictation speech{"summarise the open tasks"};
  WorkspaceUiState state;
  std::vector<ui::InputEvent> keys;  // the next frame's keys
  std::map<std::string, ImGuiID> noted;  // the inputs the view named as it drew them

  explicit View(RemoteTab page) {
    view.workspace_key = "ws-api";
    view.host_incarnation = "inc-1";
    view.status = "Connected directly";
    auto records = std::make_shared<sync::RecordSet>();
    (*records)["agent:5"] = sync::record::Agent{5, 11, "Coder", 3, 1, true, false};
    view.records = records;
    put(sync::doc::Workspace{}, dictation_workspace_document());
    put(sync::doc::Provider{5}, coder_provider_document(3));
    put(sync::doc::Conversation{5}, coder_conversation_document());
    // Both pages get their selection whichever is shown, so the page argument alone decides which
    // input a test meets.
    state.side_tab = page;
    state.history.selected_agent = 5;
    state.terminals.selected = 3;
  }
  void put(const sync::Document& d, sync::SharedTree v) { view.documents[sync::encode_document_key(d)] = std::move(v); }

  void draw() {
    lines.clear();
    // The dictation step sees the keys before the console does, and its end comes after the inputs
    // are drawn. The keys are then cleared, so one F8 event reaches one frame and is not repeated
    // by the next.
    speech.begin(keys);
    take_remote_console_keys(state, view.workspace_key, keys);
    keys.clear();
    RemoteWindowIo io = io_of();
    // GetItemID speaks of the item submitted last, so the view has to name an input straight after
    // drawing it.
    io.note_control = [this](std::string_view name) { noted[std::string(name)] = ImGui::GetItemID(); };
    show_remote_workspace(io, state);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    show_remote_side_panel(io, state, vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y));
    speech.end();
  }
  void frame(std::vector<ui::InputEvent> events = {}) {
    keys = std::move(events);
    fixture.frame([&] { draw(); });
    // A short pause gives the dictation's background work time to move on; a loop of 40 frames
    // therefore lasts at least 80 ms.
    std::this_thread::sleep_for(2ms);
  }
  // Keeps drawing while it waits, because results are taken up by frames. The condition is tested
  // first, so one that already holds costs no frame, and false means the time ran out.
  bool until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + kestrane::testing::kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      frame();
    }
    return true;
  }
  // One click in the item, found by pointing as a person does: it has the keyboard.
  void focus(ImGuiID id) {
    // The item must have been drawn before it can be searched for. An ASSERT here leaves just this
    // function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    frame();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const auto at = ui::testing::find_item(fixture, id, ImRect(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y)),
                                           8, [&] { draw(); });
    ASSERT_TRUE(at) << "the input is not drawn";
    ui::testing::click(fixture, at->x, at->y, [&] { draw(); });
    frame();
    ASSERT_EQ(ImGui::GetActiveID(), id);
  }
  // The entry's key is the workspace key and the agent id joined by a colon. The result is a
  // reference into the view's own state, so a check sees what the last frame left there.
  console::ConversationConsole& console() {
    return remote_conversation_entry(state.history, "ws-api:5").transcript.console;
  }
  // Other kinds of action are skipped, which is why the tests also check the size of `sent`.
  std::vector<actions::Message> messages() const {
    std::vector<actions::Message> out;
    for (const auto& a : sent)
      if (const auto* m = std::get_if<actions::Message>(&a)) out.push_back(*m);
    return out;
  }
};

TEST(RemoteDictation, F8InTheComposerWritesTheWordsAndItsReleaseSendsThemOnceAsOneMessage) {
  View v(RemoteTab::History);
  ASSERT_TRUE(v.speech.loaded());
  v.frame();
  ASSERT_TRUE(v.console().dictation_target);
  // The last part joins the host's incarnation and the agent's generation, "inc-1" and 3, so a
  // change in either one makes a different target.
  EXPECT_EQ(*v.console().dictation_target, (dictation::Target{"remote:ws-api", "5", "agent-prompt", "inc-1:3"}));
  ASSERT_NO_FATAL_FAILURE(v.focus(console::composer_id(v.console())));

  v.frame({dictation::testing::WindowDictation::f8(true)});
  ASSERT_TRUE(v.speech.ui.job) << v.speech.ui.error;
  ASSERT_TRUE(v.until([&] { return v.console().draft == "summarise the open tasks"; })) << v.console().draft;
  for (int i = 0; i < 5; ++i) v.frame();
  EXPECT_TRUE(v.messages().empty()) << "nothing leaves while the key is held";
  v.frame({dictation::testing::WindowDictation::f8(false)});
  ASSERT_TRUE(v.until([&] { return !v.messages().empty(); })) << v.speech.state();
  // Extra frames after the first message give a second one the chance to appear.
  for (int i = 0; i < 20; ++i) v.frame();
  // The message names agent 5 and its generation 3 along with the text.
  EXPECT_EQ(v.messages(), (std::vector<actions::Message>{{5, 3, "summarise the open tasks"}}));
  EXPECT_EQ(v.sent.size(), 1u);
  EXPECT_TRUE(v.console().draft.empty()) << "the sent text leaves the composer";
}

// Each case changes one half of the composer's "inc-1:3" target while F8 is held: the first turns
// the generation into 4, the second the incarnation into "inc-2".
TEST(RemoteDictation, ANewHostOrAgentLifeWhileListeningDropsTheDictation) {
  struct Case {
    const char* name;
    std::function<void(View&)> change;
  } const cases[] = {
      {"the agent's generation", [](View& v) { v.put(sync::doc::Provider{5}, coder_provider_document(4)); }},
      {"the host's incarnation", [](View& v) { v.view.host_incarnation = "inc-2"; }},
  };
  for (const Case& c : cases) {
    View v(RemoteTab::History);
    // The library hears the words only once the change is drawn: none may reach the
    // composer of the new life.
    auto heard = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared and atomic because the scripted library keeps this function and may call
    // it from another thread, even after the loop body has ended.
    v.speech.whisper->segments = [heard](std::span<const float>) {
      if (!heard->load()) return std::vector<std::pair<std::string, float>>{};
      return std::vector<std::pair<std::string, float>>{{"summarise the open tasks", 0.0f}};
    };
    ASSERT_TRUE(v.speech.loaded());
    v.frame();
    ASSERT_NO_FATAL_FAILURE(v.focus(console::composer_id(v.console())));
    v.frame({dictation::testing::WindowDictation::f8(true)});
    ASSERT_TRUE(v.speech.ui.job) << c.name << ": " << v.speech.ui.error << " pressed " << v.speech.ui.push_pressed
                                 << " focused " << v.speech.ui.input_focused_last_frame;
    // Kept here because the window lets go of its own pointer when it drops the dictation, and the
    // job's state is still to be read.
    const dictation::JobPtr job = v.speech.ui.job;
    c.change(v);
    v.frame();
    // From here a dictation that had survived the change would hear the words and write them, so
    // the empty draft below is a real result and not just silence.
    heard->store(true);
    EXPECT_FALSE(v.speech.ui.job) << c.name << ": the dictation of the old life goes on";
    EXPECT_TRUE(dictation::job_status(*job).state == "cancelled" || dictation::job_status(*job).state == "idle")
        << c.name << ": " << dictation::job_status(*job).state;
    // The release is what normally sends, so it is played too, followed by enough frames for late
    // words to arrive.
    v.frame({dictation::testing::WindowDictation::f8(false)});
    for (int i = 0; i < 40; ++i) v.frame();
    EXPECT_TRUE(v.console().draft.empty()) << c.name << ": " << v.console().draft;
    EXPECT_TRUE(v.sent.empty()) << c.name;
  }
}

TEST(RemoteDictation, F8InAHostTerminalsLineSendsTheLineOnceAndWaitsForItsReceipt) {
  View v(RemoteTab::Terminals);
  ASSERT_TRUE(v.speech.loaded());
  v.frame();
  // The id is known because a frame has been drawn; `at` below would throw if the page had not
  // named the input.
  ASSERT_TRUE(v.noted.count("remote-terminal-line"));
  ASSERT_NO_FATAL_FAILURE(v.focus(v.noted.at("remote-terminal-line")));
  terminal::RemoteTerminalView& line = v.state.terminals.screens[terminal_screen_key("ws-api", 3)].view;

  v.frame({dictation::testing::WindowDictation::f8(true)});
  ASSERT_TRUE(v.speech.ui.job) << v.speech.ui.error;
  // A terminal's target carries the host's incarnation alone, without the generation that an
  // agent's has.
  EXPECT_EQ(*v.speech.ui.target, (dictation::Target{"remote:ws-api", "3", "terminal-line", "inc-1"}));
  ASSERT_TRUE(v.until([&] { return line.line == "summarise the open tasks"; })) << line.line;
  v.frame({dictation::testing::WindowDictation::f8(false)});
  ASSERT_TRUE(v.until([&] { return !v.sent.empty(); })) << v.speech.state();
  for (int i = 0; i < 20; ++i) v.frame();
  // Sending adds a carriage return, as if Enter were pressed: 24 characters become 25 bytes of
  // input.
  const std::string sent = "summarise the open tasks\r";
  EXPECT_EQ(v.sent, (std::vector<actions::Action>{actions::Terminal{
                        3, actions::terminal::Input{std::vector<std::uint8_t>(sent.begin(), sent.end())}}}));
  // No receipt is ever put into the snapshot, so the line stays pending for the rest of the test.
  ASSERT_TRUE(line.pending_line);
  EXPECT_EQ(line.line, "summarise the open tasks") << "the line stays until the host confirms it";

  // While it waits, the key starts nothing.
  v.frame({dictation::testing::WindowDictation::f8(true)});
  v.frame({dictation::testing::WindowDictation::f8(false)});
  // The finished job of the first dictation may still be held, so the check is that no job is
  // busy, not that there is none.
  EXPECT_FALSE(v.speech.ui.job && dictation::is_busy_state(dictation::job_status(*v.speech.ui.job).state))
      << v.speech.state();
  for (int i = 0; i < 20; ++i) v.frame();
  EXPECT_EQ(v.sent.size(), 1u);
}

}  // namespace
}  // namespace kestrane::remote
