// The window application against real peers: the real settings file on disk, a real child
// process, and the real program for the command-line modes that open no window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/app_fixture.h"
#include "app/agent_launch.h"
#include "app/conversations.h"
#include "app/task_board.h"
#include "app/window_run.h"
#include "app/workspace_windows.h"
#include "json/digest.h"
#include "manager/runtime/state_file.h"
#include "plans/plans_index.h"
#include "platform/dirs.h"
#include "platform/fs.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "store/settings_file.h"

extern char** environ;

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;

std::filesystem::path temp_dir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() /
             (std::string(name) + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A terminal backed by a real child process.
class ChildTerminal final : public TerminalProcess {
 public:
  explicit ChildTerminal(platform::Child child) : child_(std::move(child)) {}
  std::uint64_t id() const override { return 1; }
  const std::string& name() const override { return name_; }
  void set_name(std::string name) override { name_ = std::move(name); }
  std::size_t workspace() const override { return 0; }
  std::size_t room() const override { return 0; }
  void set_place(std::size_t, std::size_t) override {}
  std::optional<providers::ProviderCli> provider() const override { return std::nullopt; }
  std::string& activity_note() override { return activity_; }
  bool poll_exited() override {
    if (!exited_) {
      auto status = child_.try_wait();
      exited_ = status && status->has_value();
    }
    return exited_;
  }
  bool exited() const override { return exited_; }
  std::optional<std::string> exit_text() const override {
    return exited_ ? std::optional<std::string>("exited") : std::nullopt;
  }

 private:
  platform::Child child_;
  std::string name_ = "Agent 1";
  std::string activity_;
  bool exited_ = false;
};

TEST(CloseRequestWithARealChild, AsksWhileItRunsAndClosesOnceItEnded) {
  platform::SpawnOptions options;
  options.argv = {"sleep", "0.3"};
  options.env = platform::current_environment();
  auto child = platform::spawn(options);
  ASSERT_TRUE(child) << child.error().message;
  Harness h;
  h.app->terminals.push_back(std::make_unique<ChildTerminal>(std::move(*child)));
  EXPECT_FALSE(h.frame({ui::CloseRequestEvent{}}).close);
  EXPECT_TRUE(h.app->exit_dialog_open);
  h.app->exit_dialog_open = false;  // "Keep working"

  // Frames keep coming every 100 ms while the child runs; once it has ended the next
  // close goes through.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!h.app->terminals[0]->exited() && std::chrono::steady_clock::now() < deadline) {
    const auto out = h.frame();
    if (h.app->terminals[0]->exited()) break;  // this frame saw it end: no more repaints
    ASSERT_TRUE(out.repaint_after);
    EXPECT_EQ(*out.repaint_after, 100ms);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(h.app->terminals[0]->exited());
  EXPECT_TRUE(h.frame({ui::CloseRequestEvent{}}).close);
}

// "Send to agent" of the task board against a Codex agent on our fake app-server: the
// task's text starts a turn, its title becomes the agent's status line, the task is
// Queued in the saved document, and the turn runs to its end.
TEST(TaskBoardWithARealConversation, SendsTheTaskAsATurnAndQueuesIt) {
  Harness h;
  App& app = *h.app;
  const auto path = platform::env_block_value(platform::current_environment(), "PATH");
  const auto node = platform::find_executable("node", path.value_or("/usr/bin:/bin"));
  ASSERT_TRUE(node) << "node is needed for the fake app-server";
  codex::LaunchCommand command{node->string(), {console::conversation_smoke_fixture(), "answer"}};
  ASSERT_TRUE(start_agent_process_with(app, store::ProviderKind::Codex, 0, 1, std::nullopt, command));
  auto* codex = as_structured(app.conversations[0].get());
  ASSERT_NE(codex, nullptr);
  EXPECT_EQ(app.conversations[0]->room(), 1u);
  auto& conversation = codex->conversation();

  auto id = add_task(app.settings, app_storage(app), 0, "Fix the parser", "Keep the tests green");
  ASSERT_TRUE(id);
  app.forms.task_target = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!console::conversation_ready_for_prompt(conversation) &&
         std::chrono::steady_clock::now() < deadline) {
    h.frame();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(console::conversation_ready_for_prompt(conversation)) << conversation.error;

  ASSERT_TRUE(send_task_from_app(app, *id));
  EXPECT_EQ(app.settings.tasks[0].state, store::TaskState::Queued);
  EXPECT_EQ(app.settings.tasks[0].assignee, app.conversations[0]->name());
  EXPECT_EQ(h.file->saved.back().tasks[0].state, store::TaskState::Queued);
  EXPECT_EQ(conversation.activity, "Fix the parser");
  const auto sent = std::find_if(conversation.console.rows.begin(), conversation.console.rows.end(),
                                 [](const console::ConsoleEntry& r) {
                                   return r.author == console::Author::User &&
                                          r.output() == "Task: Fix the parser\nKeep the tests green";
                                 });
  ASSERT_NE(sent, conversation.console.rows.end());
  EXPECT_EQ(sent->status, "sent");
  // A second send while the turn runs is refused by the session; the task stays Queued.
  auto second = add_task(app.settings, app_storage(app), 0, "Another", "");
  ASSERT_TRUE(second);
  auto busy = send_task_from_app(app, *second);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Wait for the active turn to finish");
  EXPECT_EQ(app.settings.tasks[1].state, store::TaskState::Todo);

  while (!conversation.console.last_turn_outcome && std::chrono::steady_clock::now() < deadline) {
    h.frame();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(conversation.console.last_turn_outcome);
}

TEST(DamagedSettingsFile, SurvivesASessionOfEditsByteForByte) {
  const auto dir = temp_dir("kestrane-damaged-settings");
  const auto path = dir / "workspaces.json";
  const std::string damaged = "{\"version\": 1, \"workspaces\": [ {\"name\": \"half";
  { std::ofstream(path, std::ios::binary) << damaged; }
  const std::string before = json::sha256_hex(read_file(path));

  auto file = std::make_shared<StoreSettingsFile>(path, dir.string());
  auto lines = std::make_shared<Lines>();
  ImGuiScope imgui;
  auto app = build_app(test_context({"kestrane"}, file, lines, std::chrono::steady_clock::now()));
  EXPECT_TRUE(app->status.starts_with("Settings were not loaded: ")) << app->status;
  EXPECT_TRUE(app->status.ends_with(
      ". Saving and manager actions are disabled to preserve the original file."));
  EXPECT_FALSE(app->saving_enabled);
  ASSERT_FALSE(app->settings.workspaces.empty());

  // A session: create a workspace, change the campus look, forget a launch profile,
  // reset the arrangement, and keep drawing frames meanwhile.
  auto frame = [&] {
    ui::FrameInput input{std::chrono::steady_clock::now(), 1 / 60.0f, 1380, 850, 1380, 850,
                         false, {}};
    return run_frame(*app, input);
  };
  frame();
  app->create_workspace_dialog_open = true;
  app->new_workspace_name = "Second";
  app->new_workspace_folder = dir.string();
  app->create_workspace_confirmed();
  EXPECT_EQ(app->settings.workspaces.size(), 2u);
  frame();
  app->settings.campus_reduced_motion = true;
  app->save_settings_reporting();
  app->settings.profiles.push_back(store::LaunchProfile{"Shell", 0, 0, "/bin/sh", {}});
  app->save_settings_reporting();
  app->settings.profiles.clear();
  app->save_settings_reporting();
  app->show_application_settings = true;
  frame();
  app->workspace_view = 2;
  app->show_application_settings = false;
  frame();
  app.reset();

  EXPECT_EQ(read_file(path), damaged);
  EXPECT_EQ(json::sha256_hex(read_file(path)), before);
  // Nothing else was written beside it either.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  std::filesystem::remove_all(dir);
}

TEST(SettingsFile, AMissingFileGivesDefaultsAndTheFirstChangeCreatesIt) {
  const auto dir = temp_dir("kestrane-missing-settings");
  const auto path = dir / "config" / "workspaces.json";
  auto file = std::make_shared<StoreSettingsFile>(path, "/srv/work");
  auto lines = std::make_shared<Lines>();
  ImGuiScope imgui;
  auto app = build_app(test_context({"kestrane"}, file, lines, std::chrono::steady_clock::now()));
  EXPECT_TRUE(app->saving_enabled);
  EXPECT_TRUE(app->status.empty()) << app->status;
  EXPECT_FALSE(std::filesystem::exists(path));
  app->settings.campus_reduced_motion = true;
  app->save_settings_reporting();
  EXPECT_TRUE(app->status.empty()) << app->status;
  ASSERT_TRUE(std::filesystem::exists(path));
  auto reloaded = file->load();
  ASSERT_TRUE(reloaded);
  EXPECT_TRUE(reloaded->settings.campus_reduced_motion);
  EXPECT_EQ(app->discovery_journal, dir / "config" / "workspace-discovery.json");
  std::filesystem::remove_all(dir);
}

// Runs the real program without a display and returns (exit code, standard error); its
// standard output goes to out_path when one is given.
std::pair<int, std::string> run_program(const std::vector<std::string>& args,
                                        const std::filesystem::path& home,
                                        const std::string& path_env = "/usr/bin:/bin",
                                        const std::filesystem::path& out_path = "/dev/null",
                                        std::filesystem::path err_path = {},
                                        const std::vector<std::string>& more_env = {}) {
  if (err_path.empty()) err_path = home / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv = {KESTRANE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env = {"HOME=" + home.string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(), "PATH=" + path_env};
  env.insert(env.end(), more_env.begin(), more_env.end());
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {-1, "spawn failed"};
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(err_path)};
}

// A program's standard error carries the window's trace lines and, from the remote stack's
// threads, the workspace trace: each line arrives whole, whatever the other thread writes.
TEST(ProgramOutput, LinesOfTheWindowAndOfAnotherThreadNeverInterleave) {
  char name[] = "/tmp/kestrane-lines-XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  ::unlink(name);
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(::dup2(file, STDERR_FILENO), 0);
  const AppContext context = process_app_context({"kestrane"});
  const std::string window_line = "agent-trace text remote-status \"ws-0002: Synchronizing\xE2\x80\xA6\"";
  const std::string other_line = "Workspace trace pid=1 peer=3 +1352ms udp_tx bytes=65\n";
  constexpr int kLines = 4000;
  std::thread other([&] {
    for (int i = 0; i < kLines; ++i) (void)platform::write_all(STDERR_FILENO, other_line);
  });
  for (int i = 0; i < kLines; ++i) context.err_line(window_line);
  other.join();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  char buffer[65536];
  ::lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(file);
  std::istringstream lines(text);
  int windows = 0, others = 0, broken = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line == window_line) ++windows;
    else if (line + "\n" == other_line) ++others;
    else ++broken;
  }
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(windows, kLines);
  EXPECT_EQ(others, kLines);
}

TEST(Program, ModesThatOpenNoWindow) {
  const auto home = temp_dir("kestrane-entry");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"--candidate-profile"}, 2, "Unknown candidate profile option\n"},
      {{"--mcp-server", "--candidate-profile-x"}, 2, "Unknown candidate profile option\n"},
      {{"--demo-smoke"}, 2,
       "--demo-smoke requires --candidate-profile-root with an isolated directory\n"},
      // The tool modes need the bridge's endpoint, which only an agent's environment holds.
      {{"--mcp-server"}, 1, "Launch this agent from Kestrane to use app tools\n"},
      {{"--kestrane-tool", "a", "{}", "1"}, 1, "Launch this agent from Kestrane to use app tools\n"},
      {{"--kestrane-tool", "a", "{}"}, 1,
       "Usage: --kestrane-tool TOOL JSON_ARGUMENTS REQUEST_ID (reuse request ID on retries)\n"},
      // The Codex check runs before the Kiro one; with no Codex on PATH it fails plainly.
      {{"--verify-kiro-acp", "--verify-codex"}, 1, "CODEX_HANDSHAKE_FAILED: Codex not found\n"},
      {{"--verify-kiro-acp"}, 1, "KIRO_ACP_HANDSHAKE_FAILED: Kiro CLI not found\n"},
      // The provider diagnosis prints its report on standard output and succeeds.
      {{"--diagnose-providers"}, 0, ""},
  };
  for (const auto& c : cases) {
    const auto [code, err] = run_program(c.args, home);
    EXPECT_EQ(code, c.code) << c.args[0];
    EXPECT_EQ(err, c.err) << c.args[0];
  }
  std::filesystem::remove_all(home);
}

// Without a display SDL would pick its offscreen driver and the window would run unseen
// for ever: the window mode is refused before it writes anything under the home folder,
// unless SDL_VIDEODRIVER names the driver to use.
// A fresh isolated profile: the application hosts its first workspace to a viewer in the
// same process, which tidies its rooms; the receipt is kept in the manager state.
TEST(Program, TheRemoteLoopbackCheckPassesInAFreshCandidateProfile) {
  const auto home = temp_dir("kestrane-loopback");
  const auto root = home / "candidate";
  const auto out = home / "stdout.txt";
  const auto [refused, refused_err] = run_program({"--remote-loopback-check"}, home, "/usr/bin:/bin", out);
  EXPECT_EQ(refused, 1);
  // The refusal is a failure line: standard error, never standard output.
  EXPECT_EQ(refused_err,
            "REMOTE_LOOPBACK_FAILED: --remote-loopback-check requires --candidate-profile-root with an isolated "
            "directory\n");
  EXPECT_EQ(read_file(out), "");
  const auto [code, err] =
      run_program({"--remote-loopback-check", "--candidate-profile-root", root.string()}, home, "/usr/bin:/bin", out);
  const std::string printed = read_file(out);
  EXPECT_EQ(code, 0) << printed << err;
  EXPECT_TRUE(printed.starts_with("REMOTE_LOOPBACK_PASS: documents=4 records=")) << printed;
  EXPECT_TRUE(printed.ends_with(" receipt=completed\n")) << printed;
  std::string state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.path().filename() == "manager-state.json") state = read_file(entry.path());
  EXPECT_NE(state.find("Host room configuration saved"), std::string::npos);
  EXPECT_NE(state.find("\"completed\""), std::string::npos);
  // The check turns administration on for its own run only: the saved settings keep the
  // switch off, as a fresh profile has it.
  std::string settings;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.path().filename() == "workspaces.json") settings = read_file(entry.path());
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(settings.find("\"remote_administration\": true"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("\"remote_administration\":true"), std::string::npos) << settings;
  std::filesystem::remove_all(home);
}

// Saves cut short by a kill leave their temporary files in the profile. The next start on
// the held profile removes exactly those: the state files stay as they were and load, and
// every other entry stays, whatever its name looks like.
TEST(Program, AStartOnAHeldProfileRemovesWhatKilledSavesLeft) {
  namespace fs = std::filesystem;
  const auto home = temp_dir("kestrane-sweep");
  const auto root = home / "candidate";
  const std::vector<std::string> start = {"--candidate-profile-root", root.string(), "--diagnose-providers"};
  // The first start makes the profile.
  {
    const auto [code, err] = run_program(start, home);
    ASSERT_EQ(code, 0) << err;
  }
  const fs::path config = root / "config";
  // The state as the window's saves write it.
  ASSERT_TRUE(store::save_settings_file(config / "workspaces.json", store::default_settings("/work")));
  const manager::LedgerCheck no_ledger = [](std::span<const manager::Receipt>) -> manager::Outcome<void> {
    return {};
  };
  const fs::path state_path = config / std::string(manager::kManagerStateFileName);
  auto fresh = manager::read_manager_state_file(state_path, no_ledger);
  ASSERT_TRUE(fresh) << fresh.error();
  const manager::SnapshotGate no_gate = [](const manager::ManagerSnapshot&, std::string_view) -> manager::Outcome<void> {
    return {};
  };
  ASSERT_TRUE(manager::write_manager_state_file(state_path, fresh->snapshot, no_gate));
  const fs::path index_path = config / std::string(plans::kPlanIndexFileName);
  const std::string state = read_file(state_path), index = read_file(index_path),
                    settings = read_file(config / "workspaces.json");
  ASSERT_FALSE(state.empty());
  ASSERT_FALSE(index.empty());

  // What three kills inside a save left: a whole state, a whole index, an empty file...
  auto write = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  const std::vector<std::string> leftovers = {".tmp4k2q9z.tmp", ".tmpa0b1c2.tmp", ".tmpzzzzzz.tmp"};
  write(config / leftovers[0], state);
  write(config / leftovers[1], index);
  write(config / leftovers[2], "");
  // ...beside entries that only look like them.
  write(config / "notes.tmp", "the user's notes");
  write(config / ".tmpabc.tmp", "another program's");
  fs::create_directory(config / ".tmpf0ld3r.tmp");
  write(config / ".tmpf0ld3r.tmp" / "kept", "inside");
  // The other folders the program keeps its state in are swept too.
  for (const char* folder : {"credentials", "dictation"}) {
    fs::create_directories(root / "data" / folder);
    write(root / "data" / folder / ".tmpk1ll3d.tmp", "a secret cut short");
  }
  auto names = [](const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
    return out;
  };
  std::set<std::string> expected = names(config);
  for (const auto& name : leftovers) expected.erase(name);

  const auto [code, err] = run_program(start, home);
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(names(config), expected);
  EXPECT_EQ(read_file(state_path), state);
  EXPECT_EQ(read_file(index_path), index);
  EXPECT_EQ(read_file(config / "workspaces.json"), settings);
  EXPECT_EQ(read_file(config / "notes.tmp"), "the user's notes");
  EXPECT_EQ(read_file(config / ".tmpf0ld3r.tmp" / "kept"), "inside");
  for (const char* folder : {"credentials", "dictation"})
    EXPECT_TRUE(fs::is_empty(root / "data" / folder)) << folder;
  auto loaded_settings = store::load_settings_file(config / "workspaces.json", "/work");
  EXPECT_TRUE(loaded_settings) << loaded_settings.error();
  auto loaded_state = manager::read_manager_state_file(state_path, no_ledger);
  ASSERT_TRUE(loaded_state) << loaded_state.error();
  EXPECT_TRUE(loaded_state->existed);
  EXPECT_TRUE(plans::load_plans_index(index_path));
  fs::remove_all(home);
}

// The ordinary profile has no owner lock: another program may be saving into it while this
// one starts. A start of a check mode or the window sweeps every folder of its state, each
// reached through the user's own link as its saves reach it, and removes only leftovers
// that last changed over an hour ago: what was made within the hour stays, whatever time its
// content carries (a hard link of an old file, as a save keeps the previous plans index,
// has the old file's). That a change over an hour old goes is shown where the present can
// be moved on (tests/store/profile_test.cpp). A folder too full to be looked at whole is
// said once.
TEST(Program, AStartOnTheOrdinaryProfileSweepsThroughTheUsersLinksAndKeepsWhatChangedWithinTheHour) {
  namespace fs = std::filesystem;
  const auto home = temp_dir("kestrane-sweep-ordinary");
  const fs::path real_config = home / "dotfiles" / "kestrane";
  fs::create_directories(real_config);
  fs::create_directories(home / "config" / "Vantorell");
  fs::create_directory_symlink(real_config, home / "config" / "Vantorell" / "AgentKestrane");
  const fs::path data = home / "data" / "Vantorell" / "AgentKestrane";
  const fs::path keys = home / "dotfiles" / "keys", voice = home / "dotfiles" / "voice";
  fs::create_directories(data);
  fs::create_directories(keys);
  fs::create_directories(voice);
  fs::create_directory_symlink(keys, data / "credentials");
  fs::create_directory_symlink(voice, data / "dictation");
  const std::vector<fs::path> folders = {real_config, keys, voice};
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const fs::path& folder : folders) {
    std::ofstream(folder / ".tmp0ldk1l.tmp") << "made now, its content of two hours ago";
    fs::last_write_time(folder / ".tmp0ldk1l.tmp", two_hours_ago);
    std::ofstream(folder / ".tmpn0wsav.tmp") << "another program's save in progress";
    std::ofstream(folder / "notes.tmp") << "the user's";
    fs::last_write_time(folder / "notes.tmp", two_hours_ago);
  }
  // The agents' tool modes (one start per tool call) leave the profile alone.
  for (const char* tool_mode : {"--mcp-server", "--kestrane-tool"}) {
    const auto [code, err] = run_program({tool_mode}, home);
    EXPECT_NE(code, 0) << tool_mode << " ran without a tool bridge: " << err;
    for (const fs::path& folder : folders) EXPECT_TRUE(fs::exists(folder / ".tmp0ldk1l.tmp")) << tool_mode;
  }
  {
    const auto [code, err] = run_program({"--diagnose-providers"}, home);
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(err, "");
  }
  for (const fs::path& folder : folders) {
    EXPECT_TRUE(fs::exists(folder / ".tmp0ldk1l.tmp")) << folder;
    EXPECT_TRUE(fs::exists(folder / ".tmpn0wsav.tmp")) << folder;
    EXPECT_TRUE(fs::exists(folder / "notes.tmp")) << folder;
  }
  for (std::size_t i = 0; i < platform::kSweepEntryLimit; ++i)
    std::ofstream(real_config / ("entry-" + std::to_string(i)));
  const auto [code, err] = run_program({"--diagnose-providers"}, home);
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(err, "Leftover temporary files may remain in " + fs::canonical(real_config).string() +
                     ": only its first 10000 entries were looked at\n");
  fs::remove_all(home);
}

TEST(Program, TheWindowIsRefusedWithoutADisplay) {
  const auto root = temp_dir("kestrane-no-display");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {{}, {}, "Error: No display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set)\n"},
      {{"--smoke-check"}, {}, "Error: No display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set)\n"},
      {{}, {"DISPLAY=:9876"},
       "Error: No display to open the window on (the display DISPLAY or WAYLAND_DISPLAY names could not be "
       "opened)\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto home = root / ("home-" + std::to_string(n++));
    std::filesystem::create_directories(home);
    const auto [code, err] = run_program(c.args, home, "/usr/bin:/bin", "/dev/null", root / "stderr.txt", c.env);
    EXPECT_EQ(code, 1) << err;
    // (A display library may say what it tried first.)
    EXPECT_TRUE(err.ends_with(c.err)) << err;
    if (c.env.empty()) {
      EXPECT_EQ(err, c.err);
    }
    EXPECT_TRUE(std::filesystem::is_empty(home)) << "something was written under " << home;
  }
  std::filesystem::remove_all(root);
}

// "--verify-kiro-acp" against our scripted ACP agent standing in for the Kiro CLI: the
// check starts it over ACP, waits for its session and stops it.
TEST(Program, TheKiroCheckPassesOnceTheAgentCreatedItsSession) {
  const auto home = temp_dir("kestrane-kiro-check");
  const auto bin = home / "bin";
  std::filesystem::create_directories(bin);
  struct Case {
    std::string scenario;
    int code;
    std::string out;
    std::string err_start;
  };
  const Case cases[] = {
      {"basic", 0,
       "KIRO_ACP_HANDSHAKE_PASS: GUI-owned provider initialized and created session ses_fake_1; no model turn "
       "started\n",
       ""},
      {"exit", 1, "", "KIRO_ACP_HANDSHAKE_FAILED: Provider protocol stream closed"},
  };
  for (const auto& c : cases) {
    const auto log = home / (c.scenario + ".log");
    {
      std::ofstream script(bin / "kiro-cli");
      script << "#!/bin/sh\nexec /usr/bin/node " << KESTRANE_SOURCE_DIR << "/tests/fixtures/acp/fake_acp_agent.js "
             << c.scenario << " " << log.string() << " \"$@\"\n";
    }
    std::filesystem::permissions(bin / "kiro-cli", std::filesystem::perms::owner_all);
    const auto out_path = home / "stdout.txt";
    const auto [code, err] =
        run_program({"--verify-kiro-acp"}, home, bin.string() + ":/usr/bin:/bin", out_path);
    EXPECT_EQ(code, c.code) << c.scenario << err;
    EXPECT_EQ(read_file(out_path), c.out) << c.scenario;
    EXPECT_TRUE(err.starts_with(c.err_start)) << err;
    if (c.scenario == "exit") {
      EXPECT_NE(err.find("\nfake agent failed: "), std::string::npos) << err;
    }
    // The agent it started has ended.
    const auto lines = read_file(log);
    const auto pid = std::stoi(lines.substr(lines.find(':') + 1));
    EXPECT_NE(::kill(pid, 0), 0) << c.scenario;
  }
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace kestrane::app::testing
