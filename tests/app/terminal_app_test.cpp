// Terminal agents in the window application with the real terminal layer: a shell
// launched through add_terminal_desk becomes the open terminal entry, keys typed into the
// captured terminal reach it as an xterm would send them (application cursor keys,
// bracketed paste, paging, copy), the desk's line, interrupt and stop work, an exited
// terminal restarts in place and its desk is removed, and the close of the window asks
// while a terminal runs. Frames are headless; the children and pseudo terminals are real.
#include <gtest/gtest.h>

#include <SDL_keycode.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/agent_launch.h"
#include "app/app_fixture.h"
#include "app/host_projections.h"
#include "app/terminal_desk.h"
#include "app/terminal_sessions.h"
#include "codex/support.h"
#include "dictation/fakes.h"
#include "git/command.h"
#include "json/digest.h"
#include "support/fake_codex.h"
#include "support/node_fake.h"
#include "support/temp_dir.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;

ui::KeyEvent press(int keycode, bool ctrl = false, bool shift = false) {
  ui::KeyEvent key;
  key.keycode = keycode;
  key.down = true;
  key.ctrl = ctrl;
  key.shift = shift;
  return key;
}

struct Terminals : ::testing::Test {
  kestrane::testing::TempDir folder{"kestrane-app-terminals"};
  std::unique_ptr<Harness> h;
  bool trace = false;
  std::function<dictation::DictationConfig()> speech;  // set: inputs offer dictation
  std::optional<providers::EnvBlock> launch_base;  // set: the environment terminals start from

  void SetUp() override { build({"kestrane"}); }
  void build(std::vector<std::string> args) {
    auto file = std::make_shared<MemorySettingsFile>();
    file->load_result = SettingsFile::Loaded{store::default_settings(folder.path().string()), false};
    h = std::make_unique<Harness>(args, file);
    AppContext context = test_context(args, file, h->lines, h->now);
    context.launch_terminal_session = local_terminal_launcher({});
    if (launch_base)
      context.launch_terminal_session = [base = *launch_base](const TerminalLaunchRequest& request) -> TerminalStartResult {
        auto started = terminal::launch_terminal_session(request.executable, request.arguments, request.folder,
                                                         request.environment, {nullptr, base});
        if (!started) return std::unexpected(started.error());
        return std::make_unique<LocalTerminalSession>(std::move(*started));
      };
    context.dictation = speech;
    if (trace) context.env = layout_trace_env;
    h->app = build_app(std::move(context));
  }
  App& app() { return *h->app; }

  // Frames until pred holds (at most 10 s of real time, or `bound`: the children run for real).
  bool frames_until(const std::function<bool()>& pred, std::vector<ui::InputEvent> first = {},
                    std::chrono::seconds bound = 10s) {
    h->frame(std::move(first));
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(5ms);
      h->frame();
    }
    return true;
  }
  std::string screen(std::size_t index = 0) {
    auto* session = terminal_session(app(), index);
    return session ? terminal::terminal_screen_contents(*session) : "";
  }
  bool shows(const std::string& text, std::size_t index = 0) {
    return frames_until([&] { return screen(index).find(text) != std::string::npos; });
  }
  // Launches one terminal and frames until it is the open terminal entry. Its callers stop
  // at its failure (ASSERT_TRUE): what follows reads the terminal it launched.
  [[nodiscard]] ::testing::AssertionResult launch(const std::string& name, std::vector<std::string> args,
                                                  const std::string& executable = "/bin/sh") {
    const std::size_t before = app().terminals.size();
    if (auto refused = add_terminal_desk(app(), 0, 0, name, executable, std::move(args), false))
      return ::testing::AssertionFailure() << "the desk " << name << " was refused: " << *refused;
    if (!frames_until([&] { return app().terminals.size() == before + 1; }))
      return ::testing::AssertionFailure() << "the terminal " << name << " did not start: " << app().status;
    if (app().selected_terminal != before)
      return ::testing::AssertionFailure() << "the terminal " << name << " is not the open one";
    if (app().terminals.back()->name() != name)
      return ::testing::AssertionFailure() << "the terminal started is " << app().terminals.back()->name();
    return ::testing::AssertionSuccess();
  }
};

TEST_F(Terminals, AShellTypedIntoStoppedRestartedInPlaceAndRemoved) {
  ASSERT_TRUE(launch("Shell", {}));
  // The shell's own prompt: "#" for the superuser, "$" for everyone else.
  const std::string prompt = ::geteuid() == 0 ? "#" : "$";
  ASSERT_TRUE(shows(prompt)) << screen();
  EXPECT_FALSE(app().terminals[0]->exited());

  // Typed into the captured terminal: the text and Enter, as keys and text events.
  app().terminal_keyboard_captured = true;
  h->frame({ui::TextEvent{"echo hello"}, press(SDLK_RETURN)});
  EXPECT_TRUE(shows("echo hello\nhello\n" + prompt)) << screen();
  EXPECT_EQ(app().status, "");

  // The desk's line goes with a carriage return; the line empties.
  app().terminal_keyboard_captured = false;
  TerminalEntry* entry = terminal_entry(app(), 0);
  entry->input_line() = "echo from-the-line";
  EXPECT_EQ(send_terminal_line(*entry), std::nullopt);
  EXPECT_EQ(entry->input_line(), "");
  EXPECT_TRUE(shows("\nfrom-the-line\n")) << screen();

  // Restarting or removing a running terminal is refused.
  EXPECT_EQ(restart_terminal(app(), 0), launch_text::kStopFirst);
  EXPECT_EQ(remove_terminal_desk(app(), 0), rename_text::kTerminalRunning);

  ASSERT_TRUE(terminal::stop_terminal_session(*terminal_session(app(), 0)).has_value());
  ASSERT_TRUE(frames_until([&] { return app().terminals[0]->exited(); }));
  EXPECT_EQ(app().terminals[0]->exit_text(), "Ended by signal 9 (SIGKILL)");
  entry->input_line() = "too late";
  EXPECT_EQ(send_terminal_line(*entry), "Process has exited");
  EXPECT_EQ(entry->input_line(), "too late");

  // Restart in place: a new session, the same entry, name and identity.
  const std::uint64_t id = app().terminals[0]->id();
  const auto* old_session = terminal_session(app(), 0);
  app().terminal_restart_request = 0;
  ASSERT_TRUE(frames_until([&] { return !app().terminals[0]->exited() && screen().find(prompt) != std::string::npos; }));
  EXPECT_FALSE(app().terminal_restart_request);
  EXPECT_NE(terminal_session(app(), 0), old_session);
  EXPECT_EQ(app().terminals[0]->id(), id);
  EXPECT_EQ(app().terminals[0]->name(), "Shell");
  EXPECT_EQ(app().terminals.size(), 1u);

  // The shell ends by itself this time; then its desk goes.
  app().terminal_keyboard_captured = true;
  h->frame({ui::TextEvent{"exit 4"}, press(SDLK_RETURN)});
  ASSERT_TRUE(frames_until([&] { return app().terminals[0]->exited(); }));
  EXPECT_EQ(app().terminals[0]->exit_text(), "Exited with code 4");
  h->frame();
  EXPECT_FALSE(app().terminal_keyboard_captured);  // an exited terminal releases the keyboard
  app().desk_removal_request = 0;
  h->frame();
  EXPECT_TRUE(app().terminals.empty());
  EXPECT_FALSE(app().selected_terminal);
}

TEST_F(Terminals, KeysFollowTheModesTheProgramSet) {
  // Each program turns a mode on, reads a fixed number of bytes raw and shows them.
  struct Case {
    const char* name;
    std::string script;
    std::vector<ui::InputEvent> input;
    std::string shown;
  };
  ImGui::SetClipboardText("a");
  const std::vector<Case> cases = {
      {"cursor keys", "stty raw -echo; echo ready; head -c 3 | od -An -c", {press(SDLK_UP)}, "033   [   A"},
      {"application cursor keys", "printf '\\033[?1h'; stty raw -echo; echo ready; head -c 6 | od -An -c",
       {press(SDLK_UP), press(SDLK_HOME)}, "033   O   A 033   O   H"},
      {"a four-byte key is never rewritten", "printf '\\033[?1h'; stty raw -echo; echo ready; head -c 4 | od -An -c",
       {press(SDLK_DELETE)}, "033   [   3   ~"},
      {"bracketed paste", "printf '\\033[?2004h'; stty raw -echo; echo ready; head -c 13 | od -An -c",
       {press(SDLK_v, true)}, "033   [   2   0   0   ~   a 033   [   2   0   1   ~"},
      {"control letters and Shift+Tab", "stty raw -echo; echo ready; head -c 4 | od -An -c",
       {press(SDLK_d, true), press(SDLK_TAB, false, true)}, "004 033   [   Z"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_TRUE(launch(std::string("Keys ") + std::to_string(i), {"-c", c.script})) << c.name;
    ASSERT_TRUE(shows("ready", i)) << c.name;
    app().terminal_keyboard_captured = true;
    h->frame(c.input);
    EXPECT_TRUE(shows(c.shown, i)) << c.name << "\n" << screen(i);
  }
}

TEST_F(Terminals, PagingCopyingAndWhatSuspendsTheCapture) {
  ASSERT_TRUE(launch("Pager", {"-c", "seq 1 200; stty -echo; while read l; do echo \"read:$l\"; done"}));
  ASSERT_TRUE(shows("200"));
  auto* session = terminal_session(app(), 0);
  const std::uint16_t page = terminal::terminal_input_modes(*session)->page_rows;
  app().terminal_keyboard_captured = true;
  h->frame({press(SDLK_PAGEUP, false, true)});
  EXPECT_EQ(terminal::terminal_input_modes(*session)->scrollback_offset, page);
  terminal::set_terminal_scrollback(*session, 5);
  h->frame({press(SDLK_PAGEDOWN, false, true)});
  EXPECT_EQ(terminal::terminal_input_modes(*session)->scrollback_offset, 0u);

  // Typing while scrolled back returns to the live view first.
  terminal::set_terminal_scrollback(*session, 7);
  h->frame({ui::TextEvent{"x"}, press(SDLK_RETURN)});
  EXPECT_EQ(terminal::terminal_input_modes(*session)->scrollback_offset, 0u);
  EXPECT_TRUE(shows("read:x"));

  // A paste over 16 KiB is refused with its reason and nothing reaches the terminal.
  ImGui::SetClipboardText(std::string(16'385, 'p').c_str());
  h->frame({press(SDLK_v, true), ui::TextEvent{"after"}});
  EXPECT_EQ(app().status, "Input exceeds 16 KiB; split the paste");
  h->frame({press(SDLK_RETURN)});
  EXPECT_TRUE(shows("read:\n") || shows("read:$")) << screen();
  EXPECT_EQ(screen().find("pppp"), std::string::npos);
  EXPECT_EQ(screen().find("read:after"), std::string::npos);  // dropped after the refusal

  // A modal window suspends the capture: its keys stay in the frame for the widgets.
  app().exit_dialog_open = true;
  ui::FrameInput input;
  input.events = {ui::TextEvent{"q"}, press(SDLK_RETURN)};
  app().consume(input);
  EXPECT_EQ(input.events.size(), 2u);
  app().exit_dialog_open = false;
  app().consume(input);
  EXPECT_TRUE(input.events.empty());

  // Ctrl+C copies the selection: captured it requests the copy; not captured the copy
  // command is taken out of the frame as well.
  for (const bool captured : {true, false}) {
    ImGui::SetClipboardText("");
    app().terminal_keyboard_captured = captured;
    app().terminal_selection.anchor = terminal::CellPosition{0, 0};
    app().terminal_selection.head = terminal::CellPosition{0, 3};
    app().terminal_selection.text = "copied text";
    ui::FrameInput copy;
    copy.events = {press(SDLK_c, true)};
    app().consume(copy);
    EXPECT_TRUE(copy.events.empty()) << captured;
    EXPECT_STREQ(ImGui::GetClipboardText(), "copied text") << captured;
  }
  // Without a selection Ctrl+C interrupts.
  app().terminal_keyboard_captured = true;
  app().terminal_selection.clear();
  h->frame({press(SDLK_c, true)});
  ASSERT_TRUE(frames_until([&] { return app().terminals[0]->exited(); })) << screen();
}

TEST_F(Terminals, TheDeskDrawsTheScreenAndTheTraceReportsIt) {
  trace = true;
  build({"kestrane"});
  ASSERT_TRUE(launch("Traced", {"-c", "echo traced-output; sleep 1000"}));
  ASSERT_TRUE(shows("traced-output"));
  // The view fits the session to the desk: no longer the 28 × 90 it started with.
  ASSERT_TRUE(frames_until([&] { return terminal_session(app(), 0)->size() != terminal::ScreenSize{28, 90}; }));
  const std::string id = std::to_string(app().terminals[0]->id());
  const auto& err = h->lines->err;
  auto has = [&](const std::string& prefix) {
    return std::any_of(err.begin(), err.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(has("agent-trace terminal " + id + " status Running"));
  EXPECT_TRUE(has("agent-trace terminal " + id + " screen \"traced-output"));
  EXPECT_TRUE(has("agent-trace control terminal-view "));
  EXPECT_TRUE(has("agent-trace control launch-terminal-0 "));

  // "Stop agents and exit?" while it runs; the close is cancelled.
  const ui::FrameOutput out = h->frame({ui::CloseRequestEvent{}});
  EXPECT_FALSE(out.close);
  EXPECT_TRUE(app().exit_dialog_open);
  app().exit_dialog_open = false;
  // The desk's Interrupt button sends Ctrl+C, which ends sleep and the shell.
  ASSERT_TRUE(terminal::send_terminal_input(*terminal_session(app(), 0), "\x03").has_value());
  ASSERT_TRUE(frames_until([&] { return app().terminals[0]->exited(); }));
  EXPECT_TRUE(frames_until([&] {
    return std::any_of(err.begin(), err.end(),
                       [&](const std::string& l) { return l.rfind("agent-trace terminal " + id + " status E", 0) == 0; });
  }));
}

// Push-to-talk in the desk's focused line: the real dictation service and worker with a
// scripted speech library and a fake microphone write into the line while it is being
// edited, and the finished dictation sends the line to the real shell, leaving it empty.
TEST_F(Terminals, PushToTalkInTheFocusedLineDictatesAndSendsTheLine) {
  const std::string model = "model bytes";
  std::filesystem::create_directories(folder / "dictation");
  std::ofstream(folder / "dictation" / "ggml-base.bin") << model;
  auto whisper = std::make_shared<dictation::fakes::WhisperScript>();
  whisper->segments = [](std::span<const float>) {
    return std::vector<std::pair<std::string, float>>{{"echo dictated-words", 0.0f}};
  };
  auto mic = std::make_shared<dictation::fakes::Microphone>();
  mic->mono = dictation::fakes::tone(3.0, mic->config.rate);
  mic->speed = 8.0;
  auto audio = std::make_shared<dictation::fakes::FakeAudioHost>();
  audio->microphones = {mic};
  audio->default_microphone = mic;
  speech = [&, whisper, audio, model] {
    dictation::DictationConfig config;
    config.clock = std::make_shared<platform::TestClock>();
    config.folder = [&] { return std::expected<std::filesystem::path, std::string>(folder / "dictation"); };
    config.engines = {std::make_shared<dictation::fakes::FakeWhisper>(whisper), nullptr};
    config.audio = audio;
    config.sources.whisper.files = {{"ggml-base.bin", json::sha256_hex(model), model.size()}};
    config.loops = {1ms, 1ms};
    config.queue_poll = 5ms;
    return config;
  };
  trace = true;
  build({"kestrane"});
  ASSERT_TRUE(launch("Shell", {}));
  const std::string prompt = ::geteuid() == 0 ? "#" : "$";
  ASSERT_TRUE(shows(prompt)) << screen();
  app().terminal_keyboard_captured = false;
  TerminalEntry* entry = terminal_entry(app(), 0);
  ASSERT_NE(entry, nullptr);

  // Frames as the window gives them, the clock moving on; until the condition holds.
  auto step = [&](std::vector<ui::InputEvent> events = {}) {
    h->now += 50ms;
    h->frame(std::move(events));
  };
  auto until = [&](const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(5ms);
      step();
    }
    return true;
  };
  ui::KeyEvent f8;
  f8.scancode = dictation::kScancodeF8;

  // A click in the line gives it the keyboard.
  step();
  const auto rect = app().control_rects.find("terminal-line");
  ASSERT_NE(rect, app().control_rects.end());
  const float x = rect->second[0] + rect->second[2] / 2, y = rect->second[1] + rect->second[3] / 2;
  step({ui::MouseMoveEvent{x, y}});
  step({ui::MouseButtonEvent{0, true, x, y}});
  step({ui::MouseButtonEvent{0, false, x, y}});
  // The voice settings are read on a worker; the key is pressed once they are.
  ASSERT_TRUE(until([&] { return app().dictation_ui->service && app().dictation_ui->service->loaded(); }));
  f8.down = true;
  step({f8});
  ASSERT_TRUE(app().dictation_ui->job) << app().dictation_ui->error;
  // The words stay in the line, which is still being edited, frame after frame.
  ASSERT_TRUE(until([&] { return entry->input_line() == "echo dictated-words"; })) << entry->input_line();
  for (int i = 0; i < 5; ++i) step();
  EXPECT_EQ(entry->input_line(), "echo dictated-words");
  f8.down = false;
  step({f8});
  ASSERT_TRUE(until([&] { return screen().find("\ndictated-words\n") != std::string::npos; })) << screen();
  for (int i = 0; i < 5; ++i) step();
  EXPECT_EQ(entry->input_line(), "") << "the sent line leaves the field";
}

TEST_F(Terminals, SignInTerminalsAndTheSelfCheckGreeting) {
  // A located CLI's sign-in runs its own command in a temporary terminal desk (once the
  // provider discovery has finished).
  ASSERT_TRUE(frames_until([&] { return !app().provider_discovery->pending(); }));
  const providers::Command located{"/bin/echo", {"cursor-agent"}};
  open_sign_in_terminal(app(), providers::ProviderCli::Cursor, located, false);
  ASSERT_TRUE(frames_until([&] { return app().terminals.size() == 1; })) << app().status;
  EXPECT_EQ(app().terminals[0]->name(), "Cursor sign-in");
  EXPECT_EQ(app().terminals[0]->provider(), providers::ProviderCli::Cursor);
  EXPECT_TRUE(shows("cursor-agent login"));

  // The self-check run starts its own terminal, the echo script of the fixtures, and
  // greets it once; the terminal shows the greeting, ends, and the run passes.
  build({"kestrane", "--smoke-check"});
  ASSERT_TRUE(frames_until([&] { return app().terminals.size() == 1; })) << app().status;
  EXPECT_EQ(app().terminals[0]->name(), "Self-check terminal");
  ASSERT_TRUE(frames_until([&] { return app().terminals[0]->exited(); })) << screen();
  // The child's exit can be seen a moment before the reader has fed its last output.
  EXPECT_TRUE(shows("received:kestrane")) << screen();
  h->frame_at(2500ms);
  ASSERT_FALSE(h->lines->out.empty());
  EXPECT_EQ(h->lines->out.back().rfind("KESTRANE_SMOKE_PASS: GUI updated; terminal=true, conversation=false", 0), 0u)
      << h->lines->out.back();
}

// With a launcher that wakes the window, running terminals that stay quiet ask for no
// frame at all; one that prints in the background is looked at on the clock until it is
// quiet again, and the end of its output wakes the window and keeps the clock until its
// exit is recorded.
TEST_F(Terminals, QuietTerminalsAskForNoFrameAndTheirOutputWakesTheWindow) {
  auto wakes = std::make_shared<std::atomic<int>>(0);
  {
    auto file = std::make_shared<MemorySettingsFile>();
    file->load_result = SettingsFile::Loaded{store::default_settings(folder.path().string()), false};
    h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file);
    AppContext context = test_context({"kestrane"}, file, h->lines, h->now);
    context.launch_terminal_session = local_terminal_launcher([wakes] { ++*wakes; });
    h->app = build_app(std::move(context));
  }
  // The first reads a line, prints it and ends; the second stays open and is the open one.
  ASSERT_TRUE(launch("Background", {"-c", "printf 'ready\\n'; read line; printf 'got %s\\n' \"$line\"; read end"}));
  ASSERT_TRUE(shows("ready", 0));
  ASSERT_TRUE(launch("Open", {"-c", "printf 'open\\n'; read x"}));
  ASSERT_TRUE(shows("open", 1));
  // Quiet: after the frames that took the last output, no frame is asked for.
  ASSERT_TRUE(frames_until([&] { return !h->frame().repaint_after; })) << "the quiet terminals kept the clock";

  auto* background = terminal_session(app(), 0);
  ASSERT_NE(background, nullptr);
  const int before = wakes->load();
  ASSERT_TRUE(terminal::send_terminal_input(*background, "hello\r"));
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (wakes->load() == before && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  EXPECT_GT(wakes->load(), before) << "the background terminal's output did not wake the window";
  ASSERT_TRUE(shows("got hello", 0));
  ASSERT_TRUE(frames_until([&] { return !h->frame().repaint_after; })) << "the terminal kept the clock once quiet";

  // Its end wakes the window too, and the clock runs until the exit is recorded.
  const int before_end = wakes->load();
  ASSERT_TRUE(terminal::send_terminal_input(*background, "\r"));
  while (wakes->load() == before_end && std::chrono::steady_clock::now() < give_up + 10s)
    std::this_thread::sleep_for(5ms);
  EXPECT_GT(wakes->load(), before_end) << "the end of the output did not wake the window";
  ASSERT_TRUE(frames_until([&] { return app().terminals[0]->exited(); }));
  EXPECT_FALSE(h->frame().repaint_after) << "an exited and a quiet terminal still asked for frames";
}


// The processes whose command line holds `text` (the real Codex CLI's background
// app-server names the copy of itself in its home's packages folder).
std::vector<pid_t> processes_running(const std::string& text) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = codex::testing::read_bytes(it->path() / "cmdline");
    if (line.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// A folder of this run's own for `name`, in the build tree (outside the system temporary
// folder, as Codex wants), removed with its owner: a test that looks for processes by
// their path must not find what an earlier run left running from its folder. Earlier
// runs' folders of the name are removed first.
struct RunFolder {
  std::filesystem::path path;
  explicit RunFolder(const std::string& name) {
    const std::filesystem::path parent = std::filesystem::path(KESTRANE_BINARY_DIR) / "codex-tests";
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    std::vector<std::filesystem::path> earlier;
    for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string found = it->path().filename().string();
      if (found.size() == name.size() + 7 && found.starts_with(name + "-")) earlier.push_back(it->path());
    }
    for (const auto& folder : earlier) std::filesystem::remove_all(folder, ec);
    std::string pattern = (parent / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no folder for " << name << " in " << parent;
    path = pattern;
  }
  ~RunFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
};

// The real Codex CLI located as the window locates it, run offline: HOME a folder of the
// test's with Codex's home (CODEX_HOME) in it, which points it at the loopback fake of the
// model API, the session bus pinned to a dead address, and a project folder that is a
// repository of its own that the user trusts already (in a build tree inside a checkout
// Codex would ask about the checkout's root). Folders under `root`, this run's own.
struct OfflineCodex {
  std::filesystem::path executable = codex::testing::real_codex_path();
  RunFolder folder;
  std::filesystem::path root, user_home, codex_home, project;
  std::unique_ptr<kestrane::testing::NodeFake> api;

  explicit OfflineCodex(const std::string& name)
      : folder(name),
        root(folder.path),
        user_home(root / "user-home"),
        codex_home(user_home / ".codex"),
        project(root / "project") {
    EXPECT_TRUE(std::filesystem::exists(executable)) << "the Codex CLI is missing; run scripts/install-deps";
    std::filesystem::create_directories(codex_home);
    std::filesystem::create_directories(project);
    api = std::make_unique<kestrane::testing::NodeFake>(codex::testing::fixture("fake_model_api.js"));
    EXPECT_NE(api->port(), 0);
    EXPECT_TRUE(git::run_git(project, {"init", "-q"}));
    std::ofstream(codex_home / "config.toml") << kestrane::testing::fake_codex_config(api->port()) << "[projects.\""
                                              << project.string() << "\"]\ntrust_level = \"trusted\"\n";
  }
  providers::EnvBlock environment() const {
    const std::string path =
        platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
    return {"PATH=" + path, "HOME=" + user_home.string(), "CODEX_HOME=" + codex_home.string(),
            "FAKE_API_KEY=fake-secret-key-for-tests", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};
  }
  // Codex's background app-server runs from the copy of itself in this folder.
  std::string app_server() const { return (codex_home / "packages" / "app-server-daemon").string(); }
};

// The real Codex CLI in a terminal desk, offline (OfflineCodex), as the window starts a
// Codex desk given the installation card's key, with an option the user typed that lets it
// run commands without asking. A first prompt starts its conversation and has it run one
// command in the project. While Codex still runs, and again once the desk was stopped,
// neither a shell snapshot nor any other file of its home, the test's home or the project
// holds the key, no background app-server of Codex runs for that home, and the desk's
// command as the host shows it names the options it was started with.
TEST_F(Terminals, CodexGivenTheCardsKeyKeepsItOutOfEveryFileItWrites) {
  OfflineCodex codex("terminal-card-key");
  const std::filesystem::path &root = codex.root, &project = codex.project, &codex_home = codex.codex_home;
  launch_base = codex.environment();
  build({"kestrane"});
  ASSERT_TRUE(frames_until([&] { return !app().provider_discovery->pending(); }));
  app().settings.workspaces[0].directory = project.string();
  app().provider_installations[0] = {providers::ProviderCli::Codex, providers::Command{codex.executable.string(), {}}};
  const std::string key = "sk-card-terminal-0123456789";
  app().session_provider_keys[0] = key;

  // Typed by the user: commands run without asking (the options for the key go before it).
  const std::vector<std::string> typed = {"--dangerously-bypass-approvals-and-sandbox"};
  ASSERT_TRUE(launch("Codex", typed, codex.executable.string()));
  ASSERT_EQ(app().terminals[0]->provider(), providers::ProviderCli::Codex);
  auto* session = terminal_session(app(), 0);
  const auto waits = [&](const std::function<bool(const std::string&)>& shows_what) {
    return frames_until([&] { return shows_what(screen()) || app().terminals[0]->exited(); }, {}, 90s) &&
           shows_what(screen());
  };
  const auto showing = [](std::string text) {
    return [text](const std::string& shown) { return shown.find(text) != std::string::npos; };
  };
  ASSERT_TRUE(waits([](const std::string& shown) {
    return shown.find("Ask Codex") != std::string::npos && shown.find("loading") == std::string::npos;
  })) << "Codex's composer did not show\n" << screen();
  // The prompt is pasted, as the desk pastes (Codex asked for bracketed paste), and Enter
  // goes once it has shown. The command runs in the project folder.
  const std::filesystem::path ran = project / "ran.txt";
  ASSERT_TRUE(terminal::terminal_input_modes(*session)->bracketed_paste) << screen();
  const std::string prompt = "run in the sandbox: printenv CODEX_HOME > ran.txt";
  ASSERT_TRUE(terminal::send_terminal_input(*session, "\x1b[200~" + prompt + "\x1b[201~").has_value());
  ASSERT_TRUE(waits(showing("> ran.txt"))) << "the prompt was not typed\n" << screen();
  ASSERT_TRUE(terminal::send_terminal_input(*session, "\r").has_value());
  ASSERT_TRUE(frames_until([&] { return codex::testing::read_bytes(ran) == codex_home.string() + "\n"; }, {}, 90s))
      << "the command did not run in Codex's environment\n" << screen();

  const std::vector<std::filesystem::path> roots = {root};  // the homes and the project
  const std::string daemon = codex.app_server();
  EXPECT_EQ(codex::testing::files_holding(roots, key), std::vector<std::string>{}) << "while Codex runs";
  EXPECT_EQ(processes_running(daemon), std::vector<pid_t>{}) << "a background app-server runs";
  EXPECT_FALSE(app().terminals[0]->exited()) << screen();

  const auto* entry = terminal_entry(app(), 0);
  EXPECT_EQ(entry->arguments(), typed);
  auto document = project_host_terminal(app(), app().settings.workspaces[0].id, {app().terminals[0]->id(), 0});
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->at("arguments"),
            json::Value::array({"-c", "features.shell_snapshot=false", "--no-daemon", typed[0]}));

  ASSERT_TRUE(terminal::stop_terminal_session(*session).has_value());
  ASSERT_TRUE(frames_until([&] { return app().terminals[0]->exited(); }));
  EXPECT_EQ(codex::testing::files_holding(roots, key), std::vector<std::string>{}) << "once the desk was stopped";
  EXPECT_EQ(processes_running(daemon), std::vector<pid_t>{}) << "a background app-server outlived the desk";
}

// The real Codex CLI in a desk without a key starts its background app-server (from a copy
// of itself in its home's packages folder, in a session of its own), which keeps running
// with the conversation when the desk's Codex exits by itself; removing the desk ends it.
TEST_F(Terminals, CodexsBackgroundAppServerEndsWithItsDesk) {
  OfflineCodex codex("terminal-app-server");
  launch_base = codex.environment();
  build({"kestrane"});
  ASSERT_TRUE(frames_until([&] { return !app().provider_discovery->pending(); }));
  app().settings.workspaces[0].directory = codex.project.string();
  app().provider_installations[0] = {providers::ProviderCli::Codex, providers::Command{codex.executable.string(), {}}};
  ASSERT_TRUE(launch("Codex", {}, codex.executable.string()));
  auto* session = terminal_session(app(), 0);

  const std::string daemon = codex.app_server();
  ASSERT_TRUE(frames_until([&] { return !processes_running(daemon).empty(); }, {}, 90s))
      << "Codex started no background app-server\n" << screen();
  // A conversation: the app-server holds it (an idle one without any ends by itself).
  ASSERT_TRUE(frames_until([&] {
    const std::string shown = screen();
    return shown.find("Ask Codex") != std::string::npos && shown.find("loading") == std::string::npos;
  }, {}, 90s)) << screen();
  ASSERT_TRUE(terminal::send_terminal_input(*session, "\x1b[200~hello\x1b[201~").has_value());
  ASSERT_TRUE(frames_until([&] { return screen().find("hello") != std::string::npos; }, {}, 90s)) << screen();
  ASSERT_TRUE(terminal::send_terminal_input(*session, "\r").has_value());
  ASSERT_TRUE(frames_until([&] { return screen().find("Hello from the fake model") != std::string::npos; }, {}, 90s))
      << screen();
  // Ctrl+C ends Codex, which leaves its conversation to the app-server ("Disconnected"):
  // at once, after a second one, or, while the conversation still works, on "Run in
  // background" ("Exit Codex and leave the task running").
  ASSERT_TRUE(terminal::send_terminal_input(*session, "\x03").has_value());
  ASSERT_TRUE(frames_until([&] {
    const std::string shown = screen();
    return app().terminals[0]->exited() || shown.find("again to quit") != std::string::npos ||
           shown.find("Run in background") != std::string::npos;
  }, {}, 90s)) << screen();
  if (!app().terminals[0]->exited()) {
    ASSERT_TRUE(terminal::send_terminal_input(*session, screen().find("Run in background") != std::string::npos
                                                            ? "2" : "\x03")
                    .has_value());
  }
  ASSERT_TRUE(frames_until([&] { return app().terminals[0]->exited(); }, {}, 90s)) << screen();
  EXPECT_EQ(app().terminals[0]->exit_text(), "Success");
  ASSERT_FALSE(processes_running(daemon).empty()) << "the app-server ended with Codex: nothing is left to end";

  app().desk_removal_request = 0;
  h->frame();
  ASSERT_TRUE(app().terminals.empty());
  EXPECT_TRUE(frames_until([&] { return processes_running(daemon).empty(); }))
      << "Codex's background app-server outlived its desk";
}

}  // namespace
}  // namespace kestrane::app::testing
