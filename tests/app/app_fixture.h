// Headless frames of the window application: a real Dear ImGui context with the real
// fonts, frames fed and ended as the window host does, and a settings file in memory.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/conversations.h"
#include "app/settings_file.h"
#include "imgui.h"
#include "providers/provider_profile.h"
#include "store/defaults.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "ui/window_host.h"

namespace kestrane::app::testing {

// A settings file whose load result is set by the test and whose saves are recorded. It
// "lives" in a private temporary folder, where the manager writes its state beside it.
class MemorySettingsFile final : public SettingsFile {
 public:
  std::expected<Loaded, std::string> load_result = Loaded{store::default_settings("/work"), false};
  std::optional<std::string> save_error;  // set: every save fails with this text
  // Set: a save of a document it answers with a text fails with that text.
  std::function<std::optional<std::string>(const store::Settings&)> refuse_save;
  std::vector<store::Settings> saved;
  std::shared_ptr<kestrane::testing::TempDir> folder = std::make_shared<kestrane::testing::TempDir>("kestrane-profile");
  std::filesystem::path where = folder->path() / "config" / "workspaces.json";

  std::expected<Loaded, std::string> load() override { return load_result; }
  // A save at once may run beside one of the settings writer's thread.
  std::expected<void, std::string> save(const store::Settings& settings) override {
    if (save_error) return std::unexpected(*save_error);
    if (refuse_save)
      if (auto refused = refuse_save(settings)) return std::unexpected(*refused);
    std::lock_guard lock(saved_mutex);
    saved.push_back(settings);
    return {};
  }
  std::mutex saved_mutex;
  std::expected<std::filesystem::path, std::string> path() const override { return where; }
};

// Makes the current test's Dear ImGui context (the program's one set of real fonts, no
// renderer) current: each test starts with a fresh toolkit, as the program does.
class ImGuiScope {
 public:
  ImGuiScope();
  ~ImGuiScope();
  ImGuiScope(const ImGuiScope&) = delete;
  ImGuiScope& operator=(const ImGuiScope&) = delete;
};

// A terminal whose process state the test sets.
class FakeTerminal final : public TerminalProcess {
 public:
  FakeTerminal(std::string name, std::size_t workspace, bool running, std::size_t room = 0,
               std::optional<providers::ProviderCli> provider = std::nullopt)
      : name_(std::move(name)), workspace_(workspace), room_(room), provider_(provider),
        running_(running) {}
  std::uint64_t id() const override { return id_; }
  const std::string& name() const override { return name_; }
  void set_name(std::string name) override { name_ = std::move(name); }
  std::size_t workspace() const override { return workspace_; }
  std::size_t room() const override { return room_; }
  void set_place(std::size_t workspace, std::size_t room) override {
    workspace_ = workspace;
    room_ = room;
  }
  std::optional<providers::ProviderCli> provider() const override { return provider_; }
  std::string& activity_note() override { return activity_; }
  bool poll_exited() override { return !running_; }
  bool exited() const override { return !running_; }
  std::optional<std::string> exit_text() const override {
    return running_ ? std::nullopt : std::optional<std::string>("exit status 0");
  }
  void end() { running_ = false; }
  std::uint64_t id_ = 1;

 private:
  std::string name_;
  std::size_t workspace_;
  std::size_t room_;
  std::optional<providers::ProviderCli> provider_;
  std::string activity_;
  bool running_;
};

// Collects what the application printed.
// A structured agent placed at a desk whose provider has not started.
inline std::unique_ptr<StructuredAgent> idle_conversation(std::string name, store::AgentId id,
                                                            std::size_t workspace, std::size_t room) {
  console::AgentConversation c;
  c.display_name = std::move(name);
  c.agent_id = id;
  c.group = {workspace, room};
  return std::make_unique<StructuredAgent>(std::move(c), workspace);
}

struct Lines {
  std::vector<std::string> out, err;
};

struct Harness {
  explicit Harness(std::vector<std::string> args = {"kestrane"},
                   std::shared_ptr<MemorySettingsFile> file = nullptr,
                   std::function<void(AppContext&)> adjust = {});
  ui::FrameOutput frame(std::vector<ui::InputEvent> events = {});
  ui::FrameOutput frame_at(std::chrono::steady_clock::duration since_start,
                           std::vector<ui::InputEvent> events = {});
  // Frames until `done` holds or `limit` of real time passes: workers and children run for
  // real, and late on a loaded machine. Returns whether it held.
  bool frames_until(const std::function<bool()>& done,
                    std::chrono::steady_clock::duration limit = kestrane::testing::kPatience);
  // Frames until the provider discovery has answered.
  bool settle_discovery();

  ImGuiScope imgui;
  std::shared_ptr<MemorySettingsFile> file;
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  std::chrono::steady_clock::time_point start{std::chrono::seconds(1000)};
  std::chrono::steady_clock::time_point now = start;
  std::unique_ptr<App> app;
  int width = 1380, height = 850;
  float delta_seconds = 1.0f / 60.0f;  // what each frame adds to the toolkit's clock
};

// The window application over a real "workspaces.json" in a fresh folder, written by the
// store's own file writer: a test can make a save fail for real (support/save_failure.h)
// and read what the file holds.
struct HarnessOnDisk {
  explicit HarnessOnDisk(std::string_view folder);
  store::Settings on_disk() const;

  kestrane::testing::TempDir temp;
  std::filesystem::path file;  // config/workspaces.json in `temp`
  Harness h;
};

// An environment of only the agent trace: the window records every control's rectangle in
// `App::control_rects` and writes its pages' texts to the trace.
inline std::optional<std::string> layout_trace_env(std::string_view name) {
  if (name == "KESTRANE_AGENT_TRACE") return std::string("1");
  return std::nullopt;
}

// Builds the context of a test run (no environment, lines into `lines`).
AppContext test_context(std::vector<std::string> args, std::shared_ptr<SettingsFile> file,
                        std::shared_ptr<Lines> lines, std::chrono::steady_clock::time_point now);

// A provider profile with its folders ("config", "data", "local") under `root`, `home` as
// the user's home and a plain PATH.
providers::ProviderProfile profile_under(const std::filesystem::path& root, const std::filesystem::path& home);

// Runs one frame of `app` as the window host does.
ui::FrameOutput run_frame(App& app, ui::FrameInput& input);

// A person's click on a control the agent trace located: press in one frame, release
// in the next, then one more frame for what the click asked.
void click_control(Harness& h, const App& app, const std::string& name);

// A person's quick tap of Escape: its press and release within one frame.
void tap_escape(Harness& h);

}  // namespace kestrane::app::testing
