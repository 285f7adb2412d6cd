// The queued-message field of the Managers page dictated into, headless with a real Dear
// ImGui context and fonts, the real dictation service and worker, a scripted Whisper
// library and a fake microphone: F8 held in the focused field writes the words into the
// message while the field stays active, and the finished dictation queues the message for
// the recipient without a click, once, leaving the field empty.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dictation/fakes.h"
#include "dictation/view/controls_view.h"
#include "engine_fixture.h"
#include "json/digest.h"
#include "manager/view/manager_panel_model.h"
#include "manager/view/roles_panel.h"
#include "support/temp_dir.h"
#include "ui/imgui_fixture.h"

namespace kestrane::manager::view {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ui::testing::ImGuiFixture;

// The engine fixture's standard workspace and its room "Backend".
using manager::testing::kRoom;
using manager::testing::kWorkspace;

// Records each queued message; the other operations are not offered here.
class MessageActions : public ManagerPanelActions {
 public:
  // Keeps every call in order with its recipient, so a message queued twice shows up as a second
  // entry.
  std::vector<std::pair<AgentId, std::string>> queued;
  // A returned string is a refusal and an empty optional means success, so this and the next
  // operation always fail with a text, while queue_agent_message accepts everything.
  ViewRefusal apply_workspace_manager_action(ManagerViewAction) override { return "not offered here"; }
  ViewRefusal save_template_from_agent(AgentId, std::string) override { return "not offered here"; }
  ViewRefusal queue_agent_message(AgentId agent, std::string text) override {
    queued.emplace_back(agent, std::move(text));
    return std::nullopt;
  }
};

// Drives the panel and the real dictation service together, one frame at a time. The fakes are
// held by shared pointers because both the fixture and the service configuration use them, which
// lets a test change the script after SetUp has started the service.
struct MessageDictation : ::testing::Test {
  ImGuiFixture imgui{ImVec2(1280, 900), true};
  kestrane::testing::TempDir dir;
  fs::path folder = dir / "dictation";
  std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
  std::shared_ptr<dictation::fakes::WhisperScript> whisper = std::make_shared<dictation::fakes::WhisperScript>();
  std::shared_ptr<dictation::fakes::FakeAudioHost> audio = std::make_shared<dictation::fakes::FakeAudioHost>();
  std::shared_ptr<dictation::fakes::Microphone> mic = std::make_shared<dictation::fakes::Microphone>();
  dictation::DictationUi dictation_ui;
  double now = 100;

  ManagerSnapshot live = fresh_manager_snapshot();
  MessageActions actions;
  store::Workspace workspace;
  RolesPanelState panel;
  std::optional<AgentId> console_request;
  std::optional<std::string> message;
  ControlRects controls;
  TraceTexts texts;

  void SetUp() override {
    fs::create_directories(folder);
    const std::string model = "model bytes";
    // The stream is a temporary that closes at the end of this statement, so the model file is
    // complete on disk before the service is created. The source entry further down gives the hash
    // and size of the same string, so they agree with the file.
    std::ofstream(folder / "ggml-base.bin") << model;
    mic->mono = dictation::fakes::tone(3.0, mic->config.rate);
    mic->speed = 8.0;
    audio->microphones = {mic};
    audio->default_microphone = mic;
    // The lambda copies the model text because it is stored in dictation_ui and outlives this
    // function's local variable.
    dictation_ui.make_service = [this, model] {
      dictation::DictationConfig config;
      config.clock = clock;
      config.folder = [this] { return std::expected<fs::path, std::string>(folder); };
      config.engines = {std::make_shared<dictation::fakes::FakeWhisper>(whisper), nullptr};
      config.audio = audio;
      config.sources.whisper.files = {{"ggml-base.bin", json::sha256_hex(model), model.size()}};
      // Millisecond intervals keep the worker threads from adding noticeable waiting time to each
      // test.
      config.loops = {1ms, 1ms};
      config.queue_poll = 5ms;
      return std::make_unique<dictation::DictationService>(std::move(config));
    };
    ASSERT_NE(dictation_ui.ensure_service(), nullptr);
    // A key pressed before the model is loaded would test something else, so no test body starts
    // until the service reports it loaded.
    ASSERT_TRUE(until([&] { return dictation_ui.service->loaded(); }));

    // The stored workspace and the live snapshot have to describe the same room, with the same ids
    // and the same name, because the panel is given both.
    workspace.id = kWorkspace;
    workspace.groups = {"Build"};
    workspace.group_ids = {kRoom};
    manager::testing::add_group(live, kRoom, kWorkspace, "Build");
    manager::testing::add_agent(live, 1, kWorkspace, kRoom, "Workspace coordinator");
    manager::testing::add_agent(live, 2, kWorkspace, kRoom, "Build coordinator");
    // Generation 3 is a recognizable value that the dictation target must carry, so the test can
    // tell it from a field nobody filled in.
    for (AgentRecord& agent : live.agents)
      if (agent.id == 2) agent.generation = 3;
    panel.recipient = 2;
  }
  // Ends the service while the whole fixture is still there. The panel, actions and live snapshot
  // are declared after dictation_ui, so plain member destruction would remove them first.
  void TearDown() override { dictation_ui.service.reset(); }

  // The context is rebuilt for each frame and refers to the local agents list, so it must not
  // outlive this call. The control rectangles and texts live in the fixture, where tests read them
  // after the frame.
  void draw() {
    const std::vector<AgentRecord> agents = workspace_agents(live, kWorkspace);
    RolesPanelContext context{panel, actions, live, workspace, agents, console_request, message};
    context.controls = &controls;
    context.texts = &texts;
    context.dictation_key = "local:1";
    ImGui::BeginChild("panel-scroll");
    show_roles_panel(context);
    ImGui::EndChild();
  }
  // One window frame: the keys go through the push-to-talk step first, as the window does.
  void frame(std::vector<ui::InputEvent> events = {}) {
    dictation::take_push_to_talk_keys(dictation_ui, events);
    // Dictation time is simulated and moves 0.05 seconds per frame, independent of how fast the
    // test runs.
    now += 0.05;
    dictation::begin_dictation_frame(dictation_ui, now);
    // Attached just for the drawing and the end-of-frame check, then cleared, so no pointer to
    // this fixture remains for the next test.
    dictation::attach_dictation_ui(&dictation_ui);
    imgui.frame([&] { draw(); });
    dictation::end_frame_dictation_check(dictation_ui);
    dictation::attach_dictation_ui(nullptr);
  }
  // The first frame refreshes the rectangles so the click uses the current layout. Moving,
  // pressing and releasing then each get a frame, because ImGui recognizes a click from the
  // button's change between frames.
  void click(const std::string& control) {
    frame();
    const auto it = controls.find(control);
    ASSERT_NE(it, controls.end()) << control;
    const auto r = it->second;
    // Aims 12 pixels inside the left edge, or at the middle of a control narrower than 24: one 10
    // pixels wide is hit at 5.
    imgui.mouse(r[0] + std::min(r[2] / 2, 12.0f), r[1] + r[3] / 2);
    frame();
    imgui.mouse(r[0] + std::min(r[2] / 2, 12.0f), r[1] + r[3] / 2, true);
    frame();
    imgui.mouse(r[0] + std::min(r[2] / 2, 12.0f), r[1] + r[3] / 2, false);
    frame();
  }
  // Frames until the condition holds, for as long as a loaded machine needs.
  template <class F>
  bool until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Drawing while waiting is necessary, since the frames are what carries the worker's results
      // into the panel.
      if (ImGui::GetCurrentContext()) frame();
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  static ui::KeyEvent f8(bool down) {
    ui::KeyEvent k;
    k.scancode = dictation::kScancodeF8;
    k.down = down;
    return k;
  }
  // Used in failure messages: the job's state and message, or the error that explains why there is
  // no job.
  std::string state() {
    return dictation_ui.job ? dictation::job_status(*dictation_ui.job).state + ": " +
                                  dictation::job_status(*dictation_ui.job).message
                            : dictation_ui.error;
  }
};

TEST_F(MessageDictation, HoldingF8InTheFocusedFieldWritesTheMessageAndReleasingQueuesItOnce) {
  click("managers-messages");
  click("messages-text");
  ASSERT_TRUE(ImGui::GetActiveID() != 0) << "the message field has the keyboard focus";
  frame({f8(true)});
  ASSERT_TRUE(dictation_ui.job) << dictation_ui.error;
  ASSERT_TRUE(dictation_ui.target);
  // The target ties the words to one workspace, recipient and recipient generation. The three
  // values come from the context's dictation key, the preselected agent 2 and its generation.
  EXPECT_EQ(dictation_ui.target->workspace, "local:1");
  EXPECT_EQ(dictation_ui.target->entity, "2");
  EXPECT_TRUE(dictation_ui.target->input.starts_with("manager-message-")) << dictation_ui.target->input;
  EXPECT_EQ(dictation_ui.target->generation, "3");
  // The words stay in the message while the field is active, frame after frame.
  ASSERT_TRUE(until([&] { return panel.message_text.starts_with("heard "); })) << state();
  // An active ImGui text field edits its own copy of the text and could write the old contents
  // back, so a single good frame would prove little.
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_TRUE(panel.message_text.starts_with("heard ")) << panel.message_text;
  // Releasing the key ends the recording; no click or Enter follows, so the queued message can
  // only come from the finished dictation.
  frame({f8(false)});
  ASSERT_TRUE(until([&] { return !actions.queued.empty(); })) << state() << " | " << panel.message_text;
  // The extra frames give a second queueing time to happen before the count is checked.
  for (int i = 0; i < 20; ++i) frame();
  ASSERT_EQ(actions.queued.size(), 1u) << "a finished dictation queues the message exactly once";
  EXPECT_EQ(actions.queued[0].first, 2u);
  EXPECT_TRUE(actions.queued[0].second.starts_with("heard ")) << actions.queued[0].second;
  EXPECT_EQ(panel.message_text, "") << "the queued message leaves the field, which is still being edited";
  // The streamed part is evaluated only if the check fails, that is when the optional holds a
  // text, so dereferencing it here is valid.
  EXPECT_FALSE(message) << *message;
}

// The microphone stands beside the message box, clear of its frame and within the panel,
// in the lower right of the margin the box leaves it.
TEST_F(MessageDictation, TheMicrophoneStandsClearOfTheMessageBoxsFrame) {
  click("managers-messages");
  // One more frame after the tab was clicked, so that the rectangles come from the messages view
  // as it is now laid out.
  frame();
  ASSERT_TRUE(controls.contains("messages-text"));
  ASSERT_TRUE(controls.contains("messages-mic")) << "the microphone is drawn";
  // A rectangle holds x, y, width and height, so the right edge is the sum of entries 0 and 2 and
  // the bottom edge that of 1 and 3.
  const auto field = controls.at("messages-text"), mic = controls.at("messages-mic");
  const float field_right = field[0] + field[2], mic_right = mic[0] + mic[2];
  EXPECT_GE(mic[0], field_right + 1.0f) << "the microphone at x " << mic[0] << " covers the frame ending at " << field_right;
  EXPECT_LE(mic_right, field_right + dictation::kMicMargin) << "the microphone leaves its margin";
  EXPECT_GE(mic[1], field[1]);
  EXPECT_LE(mic[1] + mic[3], field[1] + field[3]) << "no lower than the box";
  // 1280 is the width of the window the fixture creates.
  EXPECT_LE(mic_right, 1280.0f);
}

TEST_F(MessageDictation, ADictationThatHeardNothingQueuesNothing) {
  // The recognizer does return a segment, but it holds only spaces. This covers a result that is
  // not empty and still has no words, and it is set before recording starts.
  whisper->segments = [](std::span<const float>) { return std::vector<std::pair<std::string, float>>{{"   ", 0.0f}}; };
  click("managers-messages");
  click("messages-text");
  frame({f8(true)});
  ASSERT_TRUE(dictation_ui.job) << dictation_ui.error;
  // Keeps its own handle on the job, so the final state can be read whatever dictation_ui.job
  // holds by then.
  const dictation::JobPtr job = dictation_ui.job;
  for (int i = 0; i < 5; ++i) frame();
  frame({f8(false)});
  ASSERT_TRUE(until([&] {
    const std::string s = dictation::job_status(*job).state;
    // Any final state ends the wait: the test is about nothing being queued, not about how such a
    // job is labelled.
    return s == "done" || s == "error" || s == "cancelled";
  })) << state();
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_TRUE(actions.queued.empty()) << actions.queued.front().second;
  EXPECT_EQ(panel.message_text, "");
}

}  // namespace
}  // namespace kestrane::manager::view
