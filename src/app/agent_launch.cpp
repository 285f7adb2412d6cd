#include "app/agent_launch.h"

#include "app/accounts_host.h"

#include <atomic>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "app/account_switch.h"
#include "app/agent_tools.h"
#include "app/conversations.h"
#include "app/manager_dispatch.h"
#include "app/manager_host.h"
#include "app/workspace_windows.h"
#include "codex/transport.h"
#include "console/conversation.h"
#include "console/saved.h"
#include "providers/accounts.h"
#include "providers/codex_environment.h"
#include "providers/keys.h"
#include "store/operations.h"
#include "store/profile_env.h"
#include "store/validation.h"
#include "text/refusal.h"
#include "text/white_space.h"

namespace kestrane::app {

namespace {

using providers::ProviderCli;

std::string display(ProviderCli cli) { return std::string(providers::display_name(cli)); }

bool is_acp(store::ProviderKind kind) { return kind != store::ProviderKind::Codex; }

const store::ProviderAccount* find_account(const store::Settings& settings, store::AccountId id) {
  auto it = std::find_if(settings.accounts.begin(), settings.accounts.end(),
                         [&](const store::ProviderAccount& a) { return a.id == id; });
  return it == settings.accounts.end() ? nullptr : &*it;
}

// The located command of the first installation entry of the CLI.
std::optional<providers::Command> located_command(const App& app, ProviderCli cli) {
  for (const auto& [entry, command] : app.provider_installations)
    if (entry == cli) return command;
  return std::nullopt;
}

bool discovery_running(const App& app) {
  return app.provider_discovery && app.provider_discovery->pending();
}

bool holds_workspace_manager_role(const App& app, store::AgentId agent) {
  for (const auto& role : app_manager_facts(app).roles)
    if (role.agent_id == agent && !role.group) return true;
  return false;
}

// The session options of an agent started by this window: the child gets the active
// candidate profile's provider homes, and is started as a child of that profile.
codex::CodexSessionOptions codex_options(const App& app, const providers::ProviderProfile& profile) {
  codex::CodexSessionOptions options;
  if (app.context.codex_launcher) options.launcher = app.context.codex_launcher;
  options.agent_tools = codex_agent_tools;
  // A resume imports saved rollouts into the session store of this profile's account.
  options.store_profile = std::make_shared<const providers::ProviderProfile>(profile);
  return codex::codex_profile_options(profile.candidate, std::move(options));
}

// The start of an ACP conversation (Kiro CLI, Cursor, OpenCode) shared by every launch
// path: the agent is started in the profile's environment on this thread (which only
// starts the process), with a loopback tool bridge of its own for the program's tools.
console::AgentConversation begin_acp_conversation(const App& app, std::string name, std::size_t workspace,
                                                  std::size_t room, store::ProviderKind kind,
                                                  providers::Command command, providers::EnvPairs environment,
                                                  const providers::ProviderProfile& profile,
                                                  const std::optional<std::string>& folder = std::nullopt) {
  console::AcpConversationOptions options;
  options.launch.profile = profile;
  options.start_tool_bridge = tool_bridge_starter(app);
  auto c = console::start_acp_conversation(std::move(name), {workspace, room}, kind, std::move(command),
                                           folder.value_or(app.settings.workspaces[workspace].directory),
                                           std::move(environment), std::move(options));
  // A restored session's prompts that the manager sent come back as they were shown.
  c.restored_prompt_rows = restored_delivery_rows;
  return c;
}

// The start of a Codex conversation shared by every launch path.
console::AgentConversation begin_codex_conversation(const App& app, std::string name, std::size_t workspace,
                                                    std::size_t room, providers::Command command,
                                                    providers::EnvPairs environment,
                                                    const providers::ProviderProfile& profile,
                                                    const std::optional<std::string>& folder = std::nullopt) {
  auto c = console::start_codex_conversation(std::move(name), {workspace, room}, std::move(command),
                                             folder.value_or(app.settings.workspaces[workspace].directory),
                                             std::move(environment), codex_options(app, profile));
  c.restored_prompt_rows = restored_delivery_rows;
  return c;
}

}  // namespace

console::AgentConversation begin_agent_conversation(const App& app, store::ProviderKind kind, std::string name,
                                                    std::size_t workspace, std::size_t room,
                                                    providers::Command command, providers::EnvPairs environment,
                                                    const std::optional<std::string>& folder) {
  const providers::ProviderProfile profile = app_provider_profile(app);
  if (is_acp(kind))
    return begin_acp_conversation(app, std::move(name), workspace, room, kind, std::move(command),
                                  std::move(environment), profile, folder);
  return begin_codex_conversation(app, std::move(name), workspace, room, std::move(command), std::move(environment),
                                  profile, folder);
}

namespace {

std::optional<std::size_t> conversation_index(const App& app, store::AgentId id) {
  for (std::size_t i = 0; i < app.conversations.size(); ++i)
    if (app.conversations[i]->agent_id() == id) return i;
  return std::nullopt;
}

// Runs the start-up of one terminal launch on a thread of its own; the thread owns only
// copies and reports once through the channel.
void start_terminal_worker(const TerminalSessionLauncher& launcher, TerminalLaunchRequest request,
                           std::shared_ptr<TerminalStartupChannel> channel) {
  std::thread([launcher, request = std::move(request), channel = std::move(channel)] {
    TerminalStartResult result = std::unexpected(std::string("Terminal start failed"));
    try {
      result = launcher(request);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string("Terminal start failed: ") + e.what());
    }
    if (result && !*result) result = std::unexpected(std::string("Terminal start gave no session"));
    channel->try_send(std::move(result));
    channel->close();
  }).detach();
}

// Queues a launch whose checks have all passed.
void queue_terminal_launch(App& app, TerminalLaunch launch) {
  launch.result = TerminalStartupChannel::create(1);
  if (launch.started_arguments.empty()) launch.started_arguments = launch.arguments;  // none added
  start_terminal_worker(
      app.context.launch_terminal_session,
      TerminalLaunchRequest{launch.executable, launch.started_arguments, launch.folder, launch.environment},
      launch.result);
  app.terminal_launches.push_back(std::move(launch));
}

bool terminal_name_taken(const App& app, std::size_t workspace, std::string_view name) {
  for (const auto& launch : app.terminal_launches)
    if (launch.workspace == workspace && launch.name == name) return true;
  for (const auto& t : app.terminals)
    if (t->workspace() == workspace && t->name() == name) return true;
  return false;
}

void remember_launch_settings(App& app, const TerminalLaunch& launch) {
  store::LaunchProfile profile{launch.name, launch.workspace, launch.room, launch.executable, launch.arguments};
  auto& profiles = app.settings.profiles;
  auto same = std::find_if(profiles.begin(), profiles.end(), [&](const store::LaunchProfile& p) {
    return p.workspace == profile.workspace && p.name == profile.name;
  });
  if (same != profiles.end()) *same = std::move(profile);
  else if (profiles.size() < store::kMaxLaunchProfiles) profiles.push_back(std::move(profile));
  app.save_settings_reporting();
}

}  // namespace

namespace {
std::uint64_t next_terminal_id() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}
}  // namespace

TerminalEntry::TerminalEntry(TerminalLaunch launch, std::unique_ptr<TerminalSession> session)
    : name_(std::move(launch.name)),
      executable_(std::move(launch.executable)),
      arguments_(std::move(launch.arguments)),
      started_arguments_(launch.started_arguments.empty() ? arguments_ : std::move(launch.started_arguments)),
      command_arguments_(launch.command_arguments),
      workspace_(launch.workspace),
      room_(launch.room),
      provider_(launch.provider),
      account_(launch.account),
      id_(next_terminal_id()),
      session_(std::move(session)) {
  keep_given_secrets(launch.environment);
  if (launch.keeps_environment) kept_environment_ = std::move(launch.environment);
}

void TerminalEntry::keep_given_secrets(const providers::EnvPairs& environment) {
  given_secrets_.clear();
  for (const auto& [name, value] : environment)
    if (!value.empty() && providers::Redactor::is_secret_name(name) &&
        std::find(given_secrets_.begin(), given_secrets_.end(), value) == given_secrets_.end())
      given_secrets_.push_back(value);
}

providers::ProviderProfile app_provider_profile(const App& app) {
  return app.context.provider_profile ? app.context.provider_profile() : providers::current_provider_profile();
}

std::size_t active_processes(const App& app) {
  std::size_t n = app.terminal_launches.size();
  for (const auto& t : app.terminals)
    if (!t->exited()) ++n;
  for (const auto& c : app.conversations)
    if (!c->ended()) ++n;
  return n;
}

std::size_t retained_agents(const App& app) { return app.terminals.size() + app.terminal_launches.size(); }

providers::EnvPairs session_key_environment(const App& app, std::optional<ProviderCli> cli) {
  if (!cli) return {};
  const char* variable = nullptr;
  const std::string* key = nullptr;
  switch (*cli) {
    case ProviderCli::Codex: variable = "OPENAI_API_KEY", key = &app.session_provider_keys[0]; break;
    case ProviderCli::ClaudeCode: variable = "ANTHROPIC_API_KEY", key = &app.session_provider_keys[1]; break;
    case ProviderCli::Cursor: variable = "CURSOR_API_KEY", key = &app.session_provider_keys[2]; break;
    case ProviderCli::KiroCli:
    case ProviderCli::OpenCode: return {};
  }
  if (key->empty()) return {};
  return {{variable, *key}};
}

std::expected<providers::EnvPairs, std::string> resolve_launch_account(App& app,
                                                                      std::optional<store::AccountId> chosen,
                                                                      ProviderCli cli, providers::Command& command) {
  if (!chosen) return session_key_environment(app, cli);
  const store::ProviderAccount* account = find_account(app.settings, *chosen);
  if (!account) return text::refusal(launch_text::kAccountMissing);
  if (provider_cli(account->provider) != cli) return text::refusal(launch_text::kAccountMismatch);
  const providers::ProviderProfile profile = app_provider_profile(app);
  auto environment = providers::prepare_provider_account_home(profile, *account, command);
  if (!environment) return std::unexpected(environment.error());
  if (!account->api_key) return environment;
  std::string key;
  if (auto typed = app.account_session_keys.find(account->id);
      typed != app.account_session_keys.end() && !typed->second.empty()) {
    key = typed->second;
  } else {
    // Read on a worker at start (or saved in this run): a launch never waits on the keyring.
    auto saved = saved_account_key(app, account->id);
    if (!saved) return std::unexpected(saved.error());
    key = std::move(*saved);
  }
  const char* variable = nullptr;
  switch (cli) {
    case ProviderCli::Codex: variable = "OPENAI_API_KEY"; break;
    case ProviderCli::ClaudeCode: variable = "ANTHROPIC_API_KEY"; break;
    case ProviderCli::Cursor: variable = "CURSOR_API_KEY"; break;
    default: return text::refusal(launch_text::kApiKeyUnsupported);
  }
  environment->emplace_back(variable, std::move(key));
  return environment;
}

std::size_t room_occupancy(const App& app, std::size_t workspace, std::size_t room) {
  return room_occupancy(app_live_places(app), app_manager_facts(app), workspace, room);
}

std::optional<std::string> add_room_slots(App& app, std::size_t workspace, std::size_t room, std::size_t extra) {
  const std::size_t occupied = room_occupancy(app, workspace, room);
  if (extra > std::numeric_limits<std::size_t>::max() - occupied) return std::string(launch_text::kSlotOverflow);
  const std::size_t needed = occupied + extra;
  store::Settings before = app.settings;
  auto raised = store::ensure_room_desks(app.settings, workspace, room, needed);
  if (!raised) return raised.error();
  if (!*raised || app.smoke_started) return std::nullopt;
  if (!app.saving_enabled || !app.context.settings_file) {
    app.settings = std::move(before);
    return std::string(launch_text::kStorageNeeded);
  }
  if (auto saved = app.context.settings_file->save(app.settings); !saved) {
    app.settings = std::move(before);
    return "Could not save agent slot: " + saved.error();
  }
  return std::nullopt;
}

namespace {

std::expected<store::AgentId, std::string> start_agent(App& app, store::ProviderKind kind, std::size_t workspace,
                                                       std::size_t room, std::optional<store::AccountId> choice,
                                                       const std::optional<providers::Command>& given) {
  // Every check that can refuse the launch runs before anything is saved: a refused launch leaves
  // no desk and no identity behind.
  if (app.install_state != App::kNoInstallation) return text::refusal(launch_text::kWaitForInstall);
  if (active_processes(app) >= kMaxActiveProcesses) return text::refusal(launch_text::kActiveLimit);
  const ProviderCli cli = provider_cli(kind);
  std::optional<providers::Command> command = given ? given : located_command(app, cli);
  if (!command) return std::unexpected("Install or locate " + display(cli) + " first.");
  // A stale choice (an account that is gone or belongs to another provider) is ignored.
  std::optional<store::AccountId> account;
  if (choice)
    if (const auto* found = find_account(app.settings, *choice); found && found->provider == kind) account = choice;
  auto environment = resolve_launch_account(app, account, cli, *command);
  if (!environment) return std::unexpected(environment.error());
  if (auto refused = add_room_slots(app, workspace, room, 1)) return std::unexpected(*refused);

  store::Settings before = app.settings;
  const store::AgentId identity = store::next_identity(app.settings);
  if (app.saving_enabled && !app.smoke_started && app.context.settings_file) {
    if (auto saved = app.context.settings_file->save(app.settings); !saved) {
      app.settings = std::move(before);
      return std::unexpected("Could not persist agent identity before launch: " + saved.error());
    }
  }
  std::string name = display(cli) + " " + std::to_string(identity);

  auto conversation = is_acp(kind) ? begin_acp_conversation(app, std::move(name), workspace, room, kind,
                                                            std::move(*command), std::move(*environment),
                                                            app_provider_profile(app))
                                   : begin_codex_conversation(app, std::move(name), workspace, room,
                                                              std::move(*command), std::move(*environment),
                                                              app_provider_profile(app));
  conversation.agent_id = identity;
  conversation.account_id = account;
  app.conversations.push_back(std::make_unique<StructuredAgent>(std::move(conversation), workspace));
  return identity;
}

}  // namespace

std::expected<store::AgentId, std::string> start_agent_process(App& app, store::ProviderKind kind,
                                                                std::size_t workspace, std::size_t room,
                                                                std::optional<store::AccountId> account) {
  return start_agent(app, kind, workspace, room, account, std::nullopt);
}

std::expected<store::AgentId, std::string> start_agent_process_with(App& app, store::ProviderKind kind,
                                                                     std::size_t workspace, std::size_t room,
                                                                     std::optional<store::AccountId> account,
                                                                     const providers::Command& command) {
  return start_agent(app, kind, workspace, room, account, command);
}

void start_agent_from_launcher(App& app, store::ProviderKind kind) {
  auto started = start_agent_process(app, kind, app.selected_workspace, app.selected_room, app.launcher_account);
  if (!started) {
    if (started.error().starts_with("Install or locate ")) open_provider_library(app);
    app.status = started.error();
    return;
  }
  app.selected_agent = conversation_index(app, *started);
  app.selected_terminal.reset();
  app.terminal_keyboard_captured = false;
  // The thread opens at the next poll, with the launcher's edit choice.
  if (kind == store::ProviderKind::Codex && app.selected_agent)
    if (auto* agent = as_structured(app.conversations[*app.selected_agent].get()))
      agent->conversation().allow_edits = app.launcher_allow_edits;
}

namespace {

struct CommandTemplate {
  ProviderCli cli;
  std::size_t arguments;  // how many leading arguments are the located command's own
};

std::optional<CommandTemplate> match_command_template(const providers::InstallationList& installations,
                                                      std::string_view executable,
                                                      const std::vector<std::string>& arguments) {
  for (const auto& [cli, command] : installations) {
    if (!command || command->executable != executable) continue;
    if (command->args.size() > arguments.size()) continue;
    if (std::equal(command->args.begin(), command->args.end(), arguments.begin()))
      return CommandTemplate{cli, command->args.size()};
  }
  return std::nullopt;
}

// Codex's interactive form (0.177.3) keeps a key of its environment in files of its home
// unless told otherwise: from its first conversation on it copies its whole environment
// into a shell snapshot (CODEX_HOME/shell_snapshots, 0644), and it runs its conversations
// in a shared app-server that it starts in the background with that environment, which
// keeps running, and keeps its snapshot, after the desk's Codex has exited (and serves the
// other Codex sessions of that home). These options switch the snapshots off and keep the
// server inside the desk's own process (without snapshots Codex refuses the shared one
// and exits, so both go together).
constexpr std::array<std::string_view, 2> kCodexNoSnapshots = {"-c", "features.shell_snapshot=false"};
constexpr std::string_view kCodexNoDaemon = "--no-daemon";

// What arguments a user gave already say about those options. Codex 0.177.3 refuses a
// second `--no-daemon`; of its snapshot settings `--disable shell_snapshot` wins over
// `--enable shell_snapshot`, which wins over any `-c`, and the last `-c` of the key wins
// (so one given after ours overrides it; a `-c features=…` table replaces every feature).
struct GivenCodexOptions {
  bool no_daemon = false;
  bool snapshots_off = false;  // they switch the snapshots off themselves
  bool snapshots_on = false;   // they switch them on, whatever comes before them
};

// Whether a `-c features=<table>` switches the snapshots off, read as Codex reads the TOML
// inline table: only a table of bare or quoted keys with boolean values, each key once, is
// understood, and it switches them off when it sets shell_snapshot to false. Anything else
// (a comment, where "shell_snapshot = false" may stand after the table's end, a nested
// table, a string, an escape) counts as not switching them off: the table replaces every
// feature, so the snapshots would then be on by default.
bool features_table_turns_snapshots_off(std::string_view table) {
  std::size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < table.size() && text::is_ascii_white_space(table[i])) ++i;
  };
  const auto at = [&](char c) { return i < table.size() && table[i] == c; };
  const auto word = [&](std::string_view w) {
    if (table.substr(i, w.size()) != w) return false;
    i += w.size();
    return true;
  };
  skip_blanks();
  if (!at('{')) return false;
  ++i;
  std::vector<std::string_view> keys;
  std::optional<bool> snapshots;
  for (;;) {
    skip_blanks();
    if (at('}')) break;  // an empty table, or a comma before its end
    std::string_view key;
    if (at('"') || at('\'')) {
      const char quote = table[i];
      const std::size_t end = table.find(quote, i + 1);
      if (end == std::string_view::npos) return false;
      key = table.substr(i + 1, end - i - 1);
      if (key.find('\\') != std::string_view::npos) return false;
      i = end + 1;
    } else {
      const std::size_t start = i;
      while (i < table.size() && (std::isalnum(static_cast<unsigned char>(table[i])) || table[i] == '_' ||
                                  table[i] == '-'))
        ++i;
      key = table.substr(start, i - start);
      if (key.empty()) return false;
    }
    skip_blanks();
    if (!at('=')) return false;
    ++i;
    skip_blanks();
    bool value = false;
    if (word("true"))
      value = true;
    else if (!word("false"))
      return false;
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return false;
    keys.push_back(key);
    if (key == "shell_snapshot") snapshots = value;
    skip_blanks();
    if (at(',')) {
      ++i;
      continue;
    }
    if (!at('}')) return false;
    break;
  }
  ++i;
  skip_blanks();
  return i == table.size() && snapshots == false;
}

GivenCodexOptions given_codex_options(std::span<const std::string> arguments) {
  GivenCodexOptions given;
  bool enabled = false, disabled = false;
  std::optional<bool> configured_off;  // what the last -c naming the snapshots says
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view a = arguments[i];
    if (a == "--") break;  // a prompt follows
    std::string_view option, value;
    if (a == kCodexNoDaemon) {
      given.no_daemon = true;
      continue;
    } else if (a == "-c" || a == "--config" || a == "--enable" || a == "--disable") {
      if (i + 1 == arguments.size()) break;
      option = a;
      value = arguments[++i];
    } else if (const auto eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
      option = a.substr(0, eq);
      value = a.substr(eq + 1);
    } else if (a.starts_with("-c")) {
      option = "-c";
      value = a.substr(a.starts_with("-c=") ? 3 : 2);
    } else {
      continue;
    }
    if (option == "--enable" || option == "--disable") {
      if (text::trim_white_space(value) == "shell_snapshot") (option == "--enable" ? enabled : disabled) = true;
      continue;
    }
    if (option != "-c" && option != "--config") continue;
    const auto eq = value.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = text::trim_white_space(value.substr(0, eq));
    const std::string_view setting = text::trim_white_space(value.substr(eq + 1));
    if (key == "features.shell_snapshot") {
      configured_off = setting == "false";
    } else if (key == "features") {
      configured_off = features_table_turns_snapshots_off(setting);
    }
  }
  given.snapshots_off = disabled || (!enabled && configured_off == true);
  given.snapshots_on = !disabled && (enabled || configured_off == false);
  return given;
}

// The arguments a terminal's process starts with: its own, and for Codex with a key in its
// environment the options above that they do not give already, after the located
// command's own arguments (a script's path), so that they come before whatever
// subcommand or prompt the user gave. Arguments that switch the snapshots on are refused
// then: Codex would write the key into its home.
std::expected<std::vector<std::string>, std::string> terminal_start_arguments(
    std::optional<ProviderCli> provider, std::size_t command_arguments, const std::vector<std::string>& arguments,
    const providers::EnvPairs& environment) {
  const bool keyed = std::any_of(environment.begin(), environment.end(),
                                 [](const auto& pair) { return pair.first == "OPENAI_API_KEY"; });
  if (provider != ProviderCli::Codex || !keyed) return arguments;
  const std::size_t own = std::min(command_arguments, arguments.size());
  const GivenCodexOptions given = given_codex_options(std::span(arguments).subspan(own));
  if (given.snapshots_on) return text::refusal(launch_text::kKeyIntoSnapshots);
  std::vector<std::string> added;
  if (!given.snapshots_off) added.insert(added.end(), kCodexNoSnapshots.begin(), kCodexNoSnapshots.end());
  if (!given.no_daemon) added.emplace_back(kCodexNoDaemon);
  std::vector<std::string> started = arguments;
  started.insert(started.begin() + static_cast<std::ptrdiff_t>(own), added.begin(), added.end());
  return started;
}

}  // namespace

std::optional<std::string> add_terminal_desk(App& app, std::size_t workspace, std::size_t room,
                                             std::string_view name, std::string executable,
                                             std::vector<std::string> arguments, bool save) {
  if (!app.context.launch_terminal_session) return std::string(launch_text::kNoTerminals);
  if (app.install_state != App::kNoInstallation) return std::string(launch_text::kTerminalWaitForInstall);
  if (retained_agents(app) >= kMaxRetainedAgents) return std::string(launch_text::kRetainedLimit);
  if (active_processes(app) >= kMaxActiveProcesses) return std::string(launch_text::kTerminalActiveLimit);
  const std::string trimmed(text::trim_white_space(name));
  if (trimmed.empty()) return std::string(launch_text::kEnterName);
  if (terminal_name_taken(app, workspace, trimmed)) return std::string(launch_text::kNameTaken);
  // Every check that can refuse the terminal runs before the desk is added and saved.
  if (text::trim_white_space(executable).empty()) return std::string(launch_text::kChooseProvider);
  if (workspace >= app.settings.workspaces.size()) return std::string(launch_text::kWorkspaceGone);
  const std::string folder = app.settings.workspaces[workspace].directory;
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return std::string(launch_text::kChooseFolder);
  TerminalLaunch launch;
  if (const auto found = match_command_template(app.provider_installations, executable, arguments)) {
    launch.provider = found->cli;
    launch.command_arguments = found->arguments;
  }
  launch.environment = session_key_environment(app, launch.provider);
  auto started = terminal_start_arguments(launch.provider, launch.command_arguments, arguments, launch.environment);
  if (!started) return started.error();
  if (auto refused = add_room_slots(app, workspace, room, 1)) return refused;
  launch.started_arguments = std::move(*started);
  launch.name = trimmed;
  launch.executable = std::move(executable);
  launch.arguments = std::move(arguments);
  launch.folder = folder;
  launch.workspace = workspace;
  launch.room = room;
  launch.save = save;
  queue_terminal_launch(app, std::move(launch));
  return std::nullopt;
}

std::optional<std::string> restart_terminal(App& app, std::size_t index) {
  if (index >= app.terminals.size()) return std::string(launch_text::kTerminalGone);
  if (!app.terminals[index]->exited()) return std::string(launch_text::kStopFirst);
  if (active_processes(app) >= kMaxActiveProcesses) return std::string(launch_text::kRestartLimit);
  auto* entry = dynamic_cast<TerminalEntry*>(app.terminals[index].get());
  if (!entry || !app.context.launch_terminal_session) return std::string(launch_text::kNoTerminals);
  if (entry->workspace() >= app.settings.workspaces.size()) return std::string(launch_text::kWorkspaceGone);
  // A restart decides as the first start did: a sign-in terminal keeps what it started
  // with (its account's home), a desk takes the card's key of now. A sign-in for an account
  // removed since would sign in to a home nothing uses any more.
  if (entry->account() && !find_account(app.settings, *entry->account()))
    return std::string(launch_text::kAccountMissing);
  providers::EnvPairs environment = entry->kept_environment() ? *entry->kept_environment()
                                                              : session_key_environment(app, entry->provider());
  auto arguments =
      terminal_start_arguments(entry->provider(), entry->command_arguments(), entry->arguments(), environment);
  if (!arguments) return arguments.error();
  TerminalLaunchRequest request{entry->executable(), std::move(*arguments),
                                app.settings.workspaces[entry->workspace()].directory, std::move(environment)};
  TerminalStartResult started = app.context.launch_terminal_session(request);
  if (!started) return started.error();
  if (!*started) return std::string("Terminal start gave no session");
  entry->replace_session(std::move(*started), std::move(request.arguments), request.environment);
  // The old screen's selection means nothing on the new one.
  if (app.keyboard_terminal == index) app.terminal_selection.clear();
  return std::nullopt;
}

std::expected<store::AgentId, std::string> resume_conversation(App& app, const store::ConversationProfile& profile,
                                                               bool kept) {
  const auto& workspaces = app.settings.workspaces;
  const bool room_known = profile.workspace < workspaces.size() &&
                          workspaces[profile.workspace].id == profile.workspace_id &&
                          profile.group < workspaces[profile.workspace].group_ids.size() &&
                          workspaces[profile.workspace].group_ids[profile.group] == profile.group_id;
  if (!room_known) return std::unexpected("Cannot restore " + profile.name + ": its saved room is unavailable.");
  if (discovery_running(app) || app.install_state != App::kNoInstallation) return text::refusal(launch_text::kResumeWait);

  std::optional<std::size_t> stopped;  // a stopped conversation of this agent
  for (std::size_t i = 0; i < app.conversations.size(); ++i) {
    const auto& c = *app.conversations[i];
    if (c.agent_id() != profile.agent_id) continue;
    if (!c.stopped()) return profile.agent_id;
    if (!stopped) stopped = i;
  }
  if (active_processes(app) > kMaxActiveProcesses - 1) return text::refusal(launch_text::kCapacity);
  // The installation and the account are checked before the room is asked for a desk, so
  // a resume refused for either saves nothing.
  const ProviderCli cli = provider_cli(profile.provider);
  std::optional<providers::Command> command = located_command(app, cli);
  if (!command) return std::unexpected("Locate " + display(cli) + " before resuming.");
  auto environment = resolve_launch_account(app, profile.runtime.account_id, cli, *command);
  if (!environment) return std::unexpected(environment.error());
  const StructuredAgent* replaced = stopped ? as_structured(app.conversations[*stopped].get()) : nullptr;
  if (!holds_workspace_manager_role(app, profile.agent_id)) {
    const bool seated = replaced && replaced->conversation().group == std::pair{profile.workspace, profile.group};
    if (auto refused = add_room_slots(app, profile.workspace, profile.group, seated ? 0 : 1))
      return std::unexpected(*refused);
  }

  // An ACP agent loads its saved session (session/load) once the agent is ready; a Codex
  // agent resumes its saved thread.
  const bool acp = is_acp(profile.provider);
  auto conversation =
      acp ? begin_acp_conversation(app, profile.name, profile.workspace, profile.group, profile.provider,
                                   std::move(*command), std::move(*environment), app_provider_profile(app))
          : begin_codex_conversation(app, profile.name, profile.workspace, profile.group, std::move(*command),
                                     std::move(*environment), app_provider_profile(app));
  const auto& runtime = profile.runtime;
  conversation.switch_settings = runtime.account_switch;
  conversation.agent_id = profile.agent_id;
  conversation.account_id = runtime.account_id;
  conversation.restore_idle = runtime.account_switch.new_session_pending;
  conversation.rollout_path = runtime.account_switch.rollout_path;
  conversation.model = runtime.model;
  conversation.reasoning_effort = runtime.reasoning_effort;
  conversation.allow_edits = profile.allow_edits;
  // Workspace coordination is a Codex thread's option; ACP agents reach the tools through
  // their bridge instead.
  conversation.coordination = !acp && profile.coordination;
  conversation.kept = kept;
  if (!conversation.restore_idle && !profile.thread_id.empty()) conversation.saved_session_id = profile.thread_id;
  // The new process is the agent's next generation. The manager's record knows the last
  // one across restarts (an observation below it would be dropped, and the agent would
  // stay invisible to the manager); without a record, the replaced conversation does.
  const manager::AgentRecord* record =
      app.manager ? manager::find_agent(app.manager->runtime.snapshot, profile.agent_id) : nullptr;
  const std::uint64_t previous = record ? record->generation : replaced ? replaced->conversation().generation : 0;
  conversation.generation = manager::saturating_increment(previous);

  auto made = std::make_unique<StructuredAgent>(std::move(conversation), profile.workspace);
  if (stopped) app.conversations[*stopped] = std::move(made);
  else app.conversations.push_back(std::move(made));
  return profile.agent_id;
}

std::expected<store::AgentId, std::string> start_recent_session(App& app, const store::ProviderSessionRecord& session) {
  if (!app.saving_enabled) return text::refusal(launch_text::kHistoryStorage);
  // The session is open already when a running agent of its workspace, provider and
  // account is on it (its live session, or the one it resumes).
  for (const auto& c : app.conversations) {
    const auto* agent = as_structured(c.get());
    if (!agent || c->stopped() || c->workspace() >= app.settings.workspaces.size()) continue;
    const auto& conversation = agent->conversation();
    if (app.settings.workspaces[c->workspace()].id != session.workspace_id) continue;
    if (conversation.provider_kind != session.provider || conversation.account_id != session.account_id) continue;
    const std::optional<std::string> live = console::active_session_id(conversation);
    if (live.value_or(conversation.saved_session_id.value_or(std::string())) == session.session_id)
      return c->agent_id();
  }
  const auto workspace =
      std::find_if(app.settings.workspaces.begin(), app.settings.workspaces.end(),
                   [&](const store::Workspace& w) { return w.id == session.workspace_id; });
  if (workspace == app.settings.workspaces.end()) return text::refusal(launch_text::kHistoryWorkspaceGone);
  const std::size_t index = static_cast<std::size_t>(workspace - app.settings.workspaces.begin());
  // A provider that is not found refuses before an identity is given out, so the refusal
  // leaves the settings as they were.
  if (!located_command(app, provider_cli(session.provider)))
    return std::unexpected("Locate " + display(provider_cli(session.provider)) + " before resuming.");

  store::Settings before = app.settings;
  const store::AgentId identity = store::next_identity(app.settings);
  if (!app.smoke_started && app.context.settings_file) {
    if (auto saved = app.context.settings_file->save(app.settings); !saved) {
      app.settings = std::move(before);
      return std::unexpected("Could not allocate temporary agent: " + saved.error());
    }
  }
  // A profile for this start only; it is never stored in the settings.
  const store::Workspace& w = app.settings.workspaces[index];
  store::ConversationProfile profile;
  profile.name = session.label;
  profile.agent_id = identity;
  profile.workspace = index;
  profile.workspace_id = w.id;
  profile.group = 0;
  profile.group_id = w.group_ids.empty() ? 0 : w.group_ids.front();
  profile.provider = session.provider;
  profile.runtime.account_id = session.account_id;
  profile.runtime.reasoning_effort = session.reasoning_effort;
  profile.runtime.model = session.model;
  profile.runtime.account_switch.rollout_path = session.rollout_path;
  profile.thread_id = session.session_id;
  return resume_conversation(app, profile, false);
}

void launch_saved_agent(App& app, const store::ConversationProfile& profile) {
  auto resumed = resume_conversation(app, profile, true);
  if (!resumed) {
    if (resumed.error().starts_with("Locate ")) open_provider_library(app);
    app.status = resumed.error();
    return;
  }
  app.selected_agent = conversation_index(app, *resumed);
  app.selected_terminal.reset();
}

void open_sign_in_terminal(App& app, ProviderCli cli, const providers::Command& located, bool device_code) {
  open_sign_in_terminal(app, cli, located, std::nullopt, device_code);
}

void open_sign_in_terminal(App& app, ProviderCli cli, const providers::Command& located,
                           std::optional<store::AccountId> account, bool device_code) {
  if (!app.context.launch_terminal_session) {
    app.status = std::string(launch_text::kNoTerminals);
    return;
  }
  // A sign-in for a saved account runs in that account's home, so its credentials land
  // there and never in the provider's default login.
  providers::Command command = located;
  providers::EnvPairs environment;
  if (account) {
    auto resolved = resolve_launch_account(app, account, cli, command);
    if (!resolved) {
      app.status = resolved.error();
      return;
    }
    environment = std::move(*resolved);
  }
  if (discovery_running(app) || app.install_state != App::kNoInstallation) {
    app.status = std::string(launch_text::kSignInWait);
    return;
  }
  std::size_t running = app.terminal_launches.size();
  for (const auto& t : app.terminals)
    if (!t->exited()) ++running;
  for (const auto& c : app.conversations)
    if (!c->stopped()) ++running;
  if (running >= kMaxActiveProcesses || retained_agents(app) >= kMaxRetainedAgents) {
    app.status = std::string(launch_text::kSignInCapacity);
    return;
  }
  const std::size_t workspace = app.selected_workspace, room = app.selected_room;
  if (auto refused = add_room_slots(app, workspace, room, 1)) {
    app.status = *refused;
    return;
  }
  // The located command's own arguments (with what the account's home added): the options
  // a key calls for go after them, before the sign-in's subcommand.
  const std::size_t command_arguments = command.args.size();
  switch (cli) {
    case ProviderCli::Codex:
    case ProviderCli::KiroCli:
    case ProviderCli::Cursor: command.args.emplace_back("login"); break;
    case ProviderCli::ClaudeCode: command.args.insert(command.args.end(), {"auth", "login", "--claudeai"}); break;
    case ProviderCli::OpenCode: command.args.insert(command.args.end(), {"auth", "login"}); break;
  }
  std::string name = display(cli) + " sign-in";
  for (std::size_t n = 2; terminal_name_taken(app, workspace, name); ++n)
    name = display(cli) + " sign-in " + std::to_string(n);
  const std::string folder = app.settings.workspaces[workspace].directory;
  if (cli == ProviderCli::Codex) {
    auto location = providers::parse_wsl_location(folder);
    if (!location) {
      app.status = location.error();
      return;
    }
    if (*location) {
      app.status = std::string(providers::kWslUnavailable);
      return;
    }
    if (device_code) command.args.emplace_back("--device-auth");
  }
  auto started = terminal_start_arguments(cli, command_arguments, command.args, environment);
  if (!started) {
    app.status = started.error();
    return;
  }
  TerminalLaunch launch;
  launch.name = std::move(name);
  launch.executable = command.executable;
  launch.arguments = std::move(command.args);
  launch.started_arguments = std::move(*started);
  launch.command_arguments = command_arguments;
  launch.folder = folder;
  launch.environment = std::move(environment);
  launch.keeps_environment = true;
  launch.account = account;
  launch.workspace = workspace;
  launch.room = room;
  launch.provider = cli;
  queue_terminal_launch(app, std::move(launch));
  app.provider_panel_status = "Opening " + display(cli) +
                              "\xE2\x80\x99s provider-owned subscription sign-in in a temporary terminal\xE2\x80\xA6";
}

// ---- Frame steps -------------------------------------------------------------------

bool restore_saved_agents(App& app) {
  if (discovery_running(app) || !app.saving_enabled || app.smoke_started) return false;
  if (!app.restore_queue) {
    std::vector<store::AgentId> not_restored;
    for (const auto& profile : app.settings.conversations)
      if (!profile.runtime.restore) not_restored.push_back(profile.agent_id);
    bool dropped = false;
    for (const store::AgentId id : not_restored) dropped = console::drop_saved_agent(app.settings, id) || dropped;
    if (dropped) app.save_settings_reporting();
    // A saved agent whose loading at start-up is switched off stays saved (its grey card
    // starts it), but is not started now.
    app.restore_queue.emplace();
    for (const auto& profile : app.settings.conversations)
      if (!profile.runtime.startup_disabled) app.restore_queue->push_back(profile);
  }
  for (const auto& c : app.conversations)
    if (const auto* codex = as_structured(c.get()); codex && codex->conversation().codex_startup && !c->ended())
      return false;
  if (app.restore_queue->empty()) return false;
  // An agent of an API-key account waits for its saved key, which is read on a worker
  // from the start (at most the keyring's deadline), instead of failing to restore.
  const std::optional<store::AccountId>& account = app.restore_queue->front().runtime.account_id;
  if (account && key_read_running(app, *account)) return false;
  const store::ConversationProfile profile = std::move(app.restore_queue->front());
  app.restore_queue->pop_front();
  // A restore runs whenever start-up reaches it, seconds after the window opened: it opens
  // no inspector and keeps whatever the user selected meanwhile, a terminal as much as an
  // agent (the launch selects the restored conversation and drops the terminal).
  const std::optional<std::size_t> selected = app.selected_agent;
  const std::optional<std::size_t> terminal = app.selected_terminal;
  launch_saved_agent(app, profile);
  app.selected_agent = selected;
  app.selected_terminal = terminal;
  return true;
}

void remove_marked_conversations(App& app) {
  for (std::size_t i = app.conversations.size(); i-- > 0;) {
    const auto* codex = as_structured(app.conversations[i].get());
    if (!codex || !codex->conversation().remove_requested) continue;
    // Dropping the conversation ends its provider process.
    app.conversations.erase(app.conversations.begin() + static_cast<std::ptrdiff_t>(i));
    for (std::optional<std::size_t>* index :
         {&app.selected_agent, &app.forms.task_target, &app.account_switch_dialog_agent}) {
      if (!*index) continue;
      if (**index == i) index->reset();
      else if (**index > i) --**index;
    }
    // A rename under way follows its agent, as it does when a stopped agent is removed.
    if (app.rename_edit && app.rename_edit->kind == AgentKind::Conversation) {
      if (app.rename_edit->index == i) app.rename_edit.reset();
      else if (app.rename_edit->index > i) --app.rename_edit->index;
    }
  }
}

void record_switched_sessions(App& app) {
  if (!app.saving_enabled || !app.context.settings_file || !manager_state_settled(app_manager_facts(app))) return;
  for (std::size_t i = 0; i < app.conversations.size(); ++i) {
    auto* codex = as_structured(app.conversations[i].get());
    if (!codex || app.conversations[i]->ended()) continue;
    auto& conversation = codex->conversation();
    const bool effort_waits = !conversation.reasoning_effort.empty() && !conversation.effort_acknowledged;
    const std::optional<std::string> session = console::active_session_id(conversation);
    const bool records = !conversation.codex_startup && !effort_waits &&
                         !console::conversation_turn_running(conversation) && session &&
                         conversation.pending_handoff;
    // A conversation the recording does not take goes on to the automatic account switch,
    // one attempt per frame.
    if (!records) {
      if (automatic_account_switch(app, i)) return;
      continue;
    }
    store::Settings before = app.settings;
    auto profile = std::find_if(app.settings.conversations.begin(), app.settings.conversations.end(),
                                [&](const store::ConversationProfile& p) { return p.agent_id == conversation.agent_id; });
    if (profile == app.settings.conversations.end()) continue;
    profile->thread_id = *session;
    profile->runtime.account_switch.new_session_pending = false;
    if (auto saved = app.context.settings_file->save(app.settings); !saved) {
      app.settings = std::move(before);
      app.report_refusal("Could not save workspace: " + saved.error());
    } else {
      conversation.awaiting_new_session = false;
      conversation.recorded_switch_handoff = std::move(*conversation.pending_handoff);
      conversation.pending_handoff.reset();
    }
    return;
  }
}

void poll_terminal_startups(App& app) {
  for (std::size_t i = 0; i < app.terminal_launches.size();) {
    TerminalLaunch& launch = app.terminal_launches[i];
    std::optional<TerminalStartResult> result = launch.result->try_recv();
    if (!result && !launch.result->is_closed()) {
      ++i;
      continue;
    }
    // The worker sends before it closes: a last look tells a late result apart.
    if (!result) result = launch.result->try_recv();
    TerminalLaunch done = std::move(launch);
    app.terminal_launches.erase(app.terminal_launches.begin() + static_cast<std::ptrdiff_t>(i));
    if (!result) {
      app.status = std::string(launch_text::kStartupDisconnected);
      continue;
    }
    if (!*result) {
      app.status = done.name + " failed to start: " + result->error();
      continue;
    }
    // A self-check run greets each new terminal once (its result does not matter).
    if (app.smoke_started)
      if (auto* terminal = (**result)->terminal()) (void)terminal::send_terminal_input(*terminal, "kestrane\n");
    if (done.save && app.saving_enabled) remember_launch_settings(app, done);
    app.terminals.push_back(std::make_unique<TerminalEntry>(std::move(done), std::move(**result)));
    app.selected_terminal = app.terminals.size() - 1;
    app.selected_agent.reset();
  }
}

}  // namespace kestrane::app
