// The account switch against the real Codex CLI from the npm registry: two accounts, each
// with its own isolated CODEX_HOME pointed at the loopback fake of the model API. After a
// turn on the first account, the switch window moves the agent to the second: the old
// child ends, the saved agent names the new account and the original thread, Codex of the
// new account resumes the thread from the rollout imported into its own session store,
// and the next turn reaches the model with the first turn's messages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/account_switch.h"
#include "app/agent_launch.h"
#include "app/app_fixture.h"
#include "app/conversations.h"
#include "app/manager_host.h"
#include "codex/support.h"
#include "console/conversation.h"
#include "support/fake_codex.h"
#include "support/node_fake.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using providers::ProviderCli;
using store::ProviderKind;

std::vector<nlohmann::json> json_lines(const fs::path& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) out.push_back(parsed);
  }
  return out;
}

std::string console_rows_text(const console::ConversationConsole& console) {
  std::string out;
  for (const auto& r : console.rows) out += r.name + ": " + std::string(r.output()) + "\n";
  return out;
}

// The processes whose environment holds `entry` ("NAME=value").
std::size_t processes_with(const std::string& entry) {
  std::size_t n = 0;
  for (const auto& dir : fs::directory_iterator("/proc")) {
    const std::string pid = dir.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(dir.path() / "environ", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string nul(1, '\0');
    const std::string env = nul + s.str();
    if (env.find(nul + entry + nul) != std::string::npos) ++n;
  }
  return n;
}

bool console_has(const console::ConversationConsole& console, std::string_view text, std::size_t from = 0) {
  for (std::size_t i = from; i < console.rows.size(); ++i)
    if (console.rows[i].output().find(text) != std::string_view::npos) return true;
  return false;
}

TEST(RealCodexAccountSwitch, TheConversationMovesToTheSecondAccountWithItsHistory) {
  const fs::path codex = codex::testing::real_codex_path();
  ASSERT_TRUE(fs::exists(codex)) << "the Codex CLI is missing; run scripts/install-deps";
  const fs::path root = codex::testing::fresh_dir("account-switch");
  const fs::path requests = root / "model-requests.jsonl";
  kestrane::testing::NodeFake api(codex::testing::fixture("fake_model_api.js"), {requests.string()});
  ASSERT_NE(api.port(), 0);
  fs::create_directories(root / "project");
  fs::create_directories(root / "user-home");
  // Both accounts' isolated homes point Codex at the fake model API.
  for (const char* home : {"codex-1", "codex-2"}) {
    const fs::path dir = root / "local" / "accounts" / home;
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(dir / "config.toml") << kestrane::testing::fake_codex_config(api.port());
  }

  auto settings = store::default_settings((root / "project").string());
  for (store::AccountId id : {1, 2}) {
    store::ProviderAccount a;
    a.id = id;
    a.name = id == 1 ? "Personal" : "Work";
    a.provider = ProviderKind::Codex;
    settings.accounts.push_back(a);
  }
  auto file = std::make_shared<MemorySettingsFile>();
  file->load_result = SettingsFile::Loaded{settings, false};
  Harness h({"kestrane"}, file);
  h.app.reset();
  AppContext context = test_context({"kestrane"}, file, h.lines, h.now);
  context.env = layout_trace_env;
  const providers::ProviderProfile profile = profile_under(root, root / "user-home");
  context.provider_profile = [profile] { return profile; };
  // The key of the fake's provider, and a home of its own for the commands Codex runs.
  context.codex_launcher = [root](const codex::LaunchCommand& command, const std::string& folder,
                                  const codex::EnvPairs& env) {
    codex::EnvPairs pairs = env;
    pairs.emplace_back("FAKE_API_KEY", "fake-secret-key-for-tests");
    pairs.emplace_back("HOME", (root / "user-home").string());
    return codex::launch_codex_process(command, folder, pairs, false);
  };
  h.app = build_app(std::move(context));
  App& app = *h.app;
  auto frames_until = [&](const std::function<bool()>& done, std::chrono::seconds bound = 60s) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < give_up) {
      h.frame();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  };
  ASSERT_TRUE(frames_until([&] { return !app.provider_discovery->pending(); }));
  for (auto& [cli, command] : app.provider_installations)
    if (cli == ProviderCli::Codex) command = providers::Command{codex.string(), {}};
  auto conversation = [&]() -> console::AgentConversation& {
    return as_structured(app.conversations.at(0).get())->conversation();
  };

  // A turn on the first account.
  auto started = start_agent_process(app, ProviderKind::Codex, 0, 0, 1);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(frames_until([&] { return conversation().codex && conversation().codex->thread_id; }))
      << console::conversation_error_text(conversation()).value_or("") << console_rows_text(conversation().console);
  const std::string thread = *conversation().codex->thread_id;
  const std::string first_home = "CODEX_HOME=" + (root / "local" / "accounts" / "codex-1").string();
  ASSERT_GT(processes_with(first_home), 0u);
  console::accept_composer_text(conversation(), "first question about the plan");
  ASSERT_TRUE(frames_until([&] {
    return console_has(conversation().console, "Hello from the fake model") &&
           !console::conversation_turn_running(conversation());
  })) << console_rows_text(conversation().console);
  ASSERT_TRUE(conversation().codex->rollout_path);
  ASSERT_TRUE(frames_until([&] { return fs::is_regular_file(*conversation().codex->rollout_path); }));
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(app.manager->runtime); }));

  // The switch window, opened as the inspector's chooser opens it, with the second account.
  open_account_switch_dialog(app, 0, 2);
  h.frame();
  h.frame();
  ASSERT_TRUE(app.control_rects.contains("switch-and-resume"));
  const auto& r = app.control_rects["switch-and-resume"];
  const float x = r[0] + r[2] / 2, y = r[1] + r[3] / 2;
  h.frame({ui::MouseButtonEvent{0, true, x, y}});
  h.frame({ui::MouseButtonEvent{0, false, x, y}});
  ASSERT_FALSE(app.account_switch_dialog_agent) << app.status;
  EXPECT_EQ(conversation().account_id, std::optional<store::AccountId>(2));
  EXPECT_TRUE(console_has(conversation().console, switch_text::kResumeRow));
  EXPECT_TRUE(frames_until([&] { return processes_with(first_home) == 0; }, 20s)) << "the old child is gone";

  const auto saved = std::find_if(file->saved.rbegin(), file->saved.rend(), [](const store::Settings& s) {
    return !s.conversations.empty() && s.conversations[0].runtime.account_id == std::optional<store::AccountId>(2);
  });
  ASSERT_NE(saved, file->saved.rend());
  EXPECT_EQ(saved->conversations[0].thread_id, thread);

  // Codex of the second account resumes the thread from its own session store.
  ASSERT_TRUE(frames_until([&] { return conversation().codex && conversation().codex->thread_id; }))
      << console::conversation_error_text(conversation()).value_or("") << console_rows_text(conversation().console);
  EXPECT_EQ(conversation().codex->thread_id, std::optional<std::string>(thread));
  EXPECT_TRUE(conversation().error.empty()) << conversation().error;
  const fs::path store = root / "local" / "accounts" / "codex-2" / "sessions" / "kestrane";
  ASSERT_TRUE(fs::is_directory(store));
  bool imported = false;
  for (const auto& entry : fs::directory_iterator(store))
    imported = imported || entry.path().filename().string().ends_with("-" + thread + ".jsonl");
  EXPECT_TRUE(imported);

  // The next turn carries the first one's messages to the model.
  console::accept_composer_text(conversation(), "second question");
  EXPECT_FALSE(conversation().restore_idle) << "a prompt of the user lets the paused agent go on";
  const std::size_t before = conversation().console.rows.size();
  ASSERT_TRUE(frames_until([&] {
    return console_has(conversation().console, "Hello from the fake model", before) &&
           !console::conversation_turn_running(conversation());
  })) << console_rows_text(conversation().console);
  bool carried = false;
  for (const auto& line : json_lines(requests)) {
    const std::string all = line["user_messages"].dump();
    if (all.find("second question") != std::string::npos)
      carried = carried || all.find("first question about the plan") != std::string::npos;
  }
  EXPECT_TRUE(carried) << "the resumed thread sent its history";
}

}  // namespace
}  // namespace kestrane::app::testing
