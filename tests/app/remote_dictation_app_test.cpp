// Dictation and typed secrets in a remote view of a real host in the same process: the
// host window application runs the fake ACP agent and a real terminal, the view is drawn
// in real ImGui frames with the viewer's own dictation service around each frame (a
// scripted speech library hearing an espeak-ng sentence from a fake microphone). F8 held
// in the agent's composer sends what was dictated once, as one `Message` the agent gets;
// a secret answer and a terminal line sent from the view are in none of the view's
// trace lines nor the host's manager state file, which holds their commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "app/host_commands.h"
#include "app/host_viewer.h"
#include "app/manager_host.h"
#include "app/record_lookups.h"
#include "app/remote_view_driver.h"
#include "app/terminal_sessions.h"
#include "console/conversation.h"
#include "dictation/speech_audio.h"
#include "dictation/window_dictation.h"
#include "imgui_internal.h"
#include "manager/runtime/state_file.h"
#include "manager/formats/snapshot.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "remote/window/history.h"
#include "terminal/session.h"
#include "remote/window/window.h"

namespace kestrane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HostedApp;
using testing::slurp;

constexpr store::AgentId kAgent = 42;
const std::string kWords = "please summarise the open tasks for today";

std::string node() {
  auto path = platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
  auto found = platform::find_executable("node", path);
  return found ? found->string() : "/usr/bin/node";
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

struct RemoteDictation : ::testing::Test {
  std::unique_ptr<HostedApp> t = std::make_unique<HostedApp>(
      fs::path{}, [](AppContext& c) { c.launch_terminal_session = local_terminal_launcher({}); });
  fs::path log = t->folder.path() / "agent.log";
  std::unique_ptr<testing::RemoteViewDriver> v;
  std::unique_ptr<dictation::testing::WindowDictation> speech;
  std::vector<ui::InputEvent> keys;  // the view's next frame's keys
  std::vector<std::string> seen;     // every line the view drew and the dictation trace wrote
  ImGuiContext* view_context = nullptr;

  App& app() { return *t->h.app; }

  // The fake agent at the first desk, live; then the view, its History page on the agent.
  void SetUp() override {
    console::AgentConversation c = console::start_acp_conversation(
        "Worker", {0, 0}, store::ProviderKind::OpenCode,
        {node(), {std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/acp/fake_acp_agent.js", "basic", log.string(), "acp"}},
        t->directory.string(), {});
    c.agent_id = kAgent;
    app().conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), 0));
    ASSERT_TRUE(t->h.frames_until([&] {
      const manager::AgentRecord* r = manager::find_agent(manager_runtime(app()).snapshot, kAgent);
      return r && r->active && r->session_id && !r->busy;
    }, 60s));

    std::vector<float> said;
    {
      kestrane::testing::TempDir audio("kestrane-spoken");
      said = dictation::testing_audio::spoken(audio.path(), kWords, 48'000);
    }
    ASSERT_FALSE(said.empty()) << "espeak-ng and sox make the spoken sentence";
    speech = std::make_unique<dictation::testing::WindowDictation>(kWords, std::move(said));
    // The library hears the words only in audio that carries the sentence, not in silence.
    speech->whisper->segments = [](std::span<const float> window) {
      const bool voiced = std::any_of(window.begin(), window.end(), [](float s) { return std::abs(s) > 0.05f; });
      return voiced ? std::vector<std::pair<std::string, float>>{{kWords, 0.0f}}
                    : std::vector<std::pair<std::string, float>>{};
    };
    ASSERT_TRUE(speech->loaded());
    dictation::set_dictation_trace([this](std::string_view line) { seen.emplace_back(line); });

    v = std::make_unique<testing::RemoteViewDriver>(*t);
    // The viewer's window: its keyboard focus is its own, not the host window's.
    view_context = v->use_own_context();
    v->before_frame = [this](const remote::RemoteWindowIo&) {
      speech->begin(keys);
      remote::take_remote_console_keys(v->state, v->snapshot.workspace_key, keys);
      keys.clear();
    };
    v->after_frame = [this] {
      speech->end();
      seen.insert(seen.end(), v->lines.begin(), v->lines.end());
    };
  }
  void TearDown() override {
    dictation::set_dictation_trace({});
    v.reset();
    speech.reset();
    t.reset();
  }
  void frame(std::vector<ui::InputEvent> events = {}) {
    keys = std::move(events);
    v->draw();
    ASSERT_TRUE(v->viewer.pump());
  }
  console::ConversationConsole& console() {
    return remote::remote_conversation_entry(v->state.history, v->snapshot.workspace_key + ":" + std::to_string(kAgent))
        .transcript.console;
  }
  // One click in the middle of a rectangle, as a person does.
  void click_at(const std::array<float, 4>& r) {
    const float x = r[0] + r[2] / 2, y = r[1] + r[3] / 2;
    v->draw(x, y);
    v->draw(x, y, true);
    v->draw(x, y, false);
  }
  fs::path manager_state() const { return t->file->where.parent_path() / std::string(manager::kManagerStateFileName); }
};

TEST_F(RemoteDictation, F8InTheRemoteComposerSendsWhatWasDictatedOnceAsOneMessage) {
  v->state.side_tab = remote::RemoteTab::History;
  v->state.history.selected_agent = kAgent;
  ASSERT_TRUE(v->until([&] { return console().composer_widget_id != 0 && console().dictation_target; }))
      << "the agent's composer is not drawn";
  click_at({console().composer_rect[0], console().composer_rect[1], console().composer_rect[2],
            console().composer_rect[3]});
  frame();
  ASSERT_EQ(view_context->ActiveId, console().composer_widget_id) << "the composer has the keyboard";

  frame({dictation::testing::WindowDictation::f8(true)});
  ASSERT_TRUE(speech->ui.job) << speech->ui.error;
  ASSERT_TRUE(v->until([&] { return console().draft == kWords; })) << console().draft << " / " << speech->state();
  frame({dictation::testing::WindowDictation::f8(false)});
  ASSERT_TRUE(v->until([&] { return count(slurp(log), kWords) > 0; })) << speech->state();
  ASSERT_EQ(v->submitted.size(), 1u);
  ASSERT_TRUE(v->until([&] { return v->receipt_done(v->submitted[0]); }));
  for (int i = 0; i < 20; ++i) frame();

  EXPECT_EQ(v->submitted.size(), 1u) << "the dictation was sent once";
  EXPECT_EQ(count(slurp(log), kWords), 1u) << slurp(log);
  std::size_t messages = 0;
  for (const auto& receipt : manager_runtime(app()).snapshot.remote_commands)
    if (const auto* m = std::get_if<actions::Message>(&receipt.command.action)) {
      ++messages;
      EXPECT_EQ(m->agent, kAgent);
      EXPECT_EQ(m->text, kWords);
    }
  EXPECT_EQ(messages, 1u);
  EXPECT_TRUE(console().draft.empty()) << console().draft;
}

// The agent's pending question as the host's approvals document gives it, one answer
// marked secret.
sync::SharedTree secret_question() {
  auto value = json::read_json_value(
      R"([{"binding":"b-secret","method":"item/tool/requestUserInput","request":"\"q-9\"",)"
      R"("details":{"questions":[{"id":"token","question":"Deploy token?","isSecret":true}]}}])");
  EXPECT_TRUE(value);
  return std::make_shared<const sync::Tree>(value ? *value : json::Value::array());
}

TEST_F(RemoteDictation, ASecretAnswerAndATerminalLineAreInNoTraceOfTheViewNorInTheManagerStateFiles) {
  const std::string secret = "s3cret-answer-7c1d", line = "typed-line-9e4b";
  // A real shell on the host that prints the line it reads.
  const auto started = v->viewer.send(v->viewer.command(
      "start", actions::StartTerminal{app().settings.workspaces[0].group_ids[0], "Echo", "/bin/sh",
                                      {std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/app/echo_line.sh"}, false,
                                      fingerprint_workspace(app().settings.workspaces[0])}));
  ASSERT_TRUE(started);
  ASSERT_NE(started->outcome, manager::CommandState::Refused) << started->detail;
  ASSERT_TRUE(t->h.frames_until([&] { return app().terminals.size() == 1; })) << started->detail;

  // The answer: typed into the question's form, sent with one click on "Send answers".
  v->adjust = [](remote::ViewerSnapshot& s) {
    s.documents[sync::encode_document_key(sync::doc::Approvals{kAgent})] = secret_question();
  };
  v->state.side_tab = remote::RemoteTab::History;
  v->state.history.selected_agent = kAgent;
  ASSERT_TRUE(v->until([&] { return v->shows("Send answers"); })) << "no questions form to answer";
  v->state.agent_sections.answers["b-secret:token"] = secret;
  const auto answered = v->click("remote-send-answers");
  ASSERT_TRUE(answered) << "Send answers sent nothing: " << [&] {
    std::string drawn;
    for (const auto& l : v->lines) drawn += l + "\n";
    return drawn;
  }();
  ASSERT_TRUE(v->until([&] { return v->receipt_done(*answered); }));
  for (const auto& [key, typed] : v->state.agent_sections.answers)
    EXPECT_NE(typed, secret) << key << ": the typed answer is wiped once sent";

  // The line: typed into the host terminal's line, sent with one click on "Send line".
  v->state.side_tab = remote::RemoteTab::Terminals;
  v->state.terminals.selected = app().terminals[0]->id();
  ASSERT_TRUE(v->until([&] { return v->shows("Send line"); })) << "no line input";
  click_at(v->controls.at("remote-terminal-line"));
  view_context->IO.AddInputCharactersUTF8(line.c_str());
  frame();
  const auto sent = v->click("remote-send-line");
  ASSERT_TRUE(sent) << "Send line sent nothing";
  ASSERT_TRUE(v->until([&] { return v->receipt_done(*sent); }));
  ASSERT_TRUE(v->settled(*sent).has_value());
  EXPECT_EQ(v->settled(*sent)->outcome, manager::CommandState::Completed) << v->settled(*sent)->detail;
  ASSERT_TRUE(t->h.frames_until([&] {
    auto* session = terminal_session(app(), 0);
    return session && terminal::terminal_screen_contents(*session).find("received:" + line) != std::string::npos;
  })) << "the line did not reach the host's shell";

  // Both commands are in the host's ledger on disk, neither text is.
  ASSERT_TRUE(t->h.frames_until([&] {
    const std::string state = slurp(manager_state());
    return state.find(*answered) != std::string::npos && state.find(*sent) != std::string::npos;
  })) << slurp(manager_state());
  for (const std::string& text : {secret, line}) {
    EXPECT_EQ(slurp(manager_state()).find(text), std::string::npos) << text;
    for (const std::string& l : seen) EXPECT_EQ(l.find(text), std::string::npos) << l;
    for (const auto* stream : {&t->h.lines->err, &t->h.lines->out})
      for (const std::string& l : *stream) EXPECT_EQ(l.find(text), std::string::npos) << l;
  }
  EXPECT_FALSE(seen.empty()) << "the view's lines were there to look at";
}

}  // namespace
}  // namespace kestrane::app
