// The program's entry: turns the command line into exactly one mode (an early refusal,
// an agent tool mode, a provider check, or the window) and the window's outcome into the
// process exit code. Everything the modes need from the rest of the program comes in
// through `EntryHooks`, so the decision logic runs in tests without a window.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ui/window_host.h"

namespace kestrane::app {

inline constexpr std::string_view kProductTitle = "Vantorell Crewstead";
inline constexpr std::string_view kCandidateTitleSuffix = " — isolated candidate";

// The seven self-check flags. Only an exact match of one of them counts: an argument that
// merely contains "smoke" (a path, a workspace name) is not a self-check.
inline constexpr std::string_view kSelfCheckFlags[] = {
    "--demo-smoke",          "--manager-smoke",          "--smoke-check",
    "--conversation-smoke",  "--coordination-smoke",     "--acp-conversation-smoke",
    "--provider-library-smoke"};

// Any element of args (the program path included) equal to flag.
bool has_argument(const std::vector<std::string>& args, std::string_view flag);
// Any of the seven self-check flags is an argument.
bool self_check_requested(const std::vector<std::string>& args);
// "--demo-smoke" is an argument.
bool demo_smoke_requested(const std::vector<std::string>& args);

// Reads a window dimension from an environment value: used only when it parses whole as a
// finite decimal number (no blanks around it); clamped to what a window can be. Anything
// else gives `fallback`.
int window_dimension(const std::optional<std::string>& value, int fallback);
// Reads how long a window stays unseen before the toolkit frees its buffers, in seconds,
// from an environment value: a positive number written as window_dimension takes one;
// anything else gives the toolkit's default.
float memory_compact_seconds(const std::optional<std::string>& value);

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The window options of the table: title, inner size from KESTRANE_SMOKE_WIDTH and
// KESTRANE_SMOKE_HEIGHT, minimum size, borderless, full screen for the demo run, the
// toolkit's compact time from KESTRANE_MEMORY_COMPACT_SECONDS.
ui::WindowOptions window_options(const std::vector<std::string>& args, bool candidate_active,
                                 const EnvLookup& env);

// Mode results: exit code decided by the mode, with nothing more to print.
struct ModeResult {
  int exit_code = 0;
};

struct EntryHooks {
  // Checks the form of the candidate-profile options and touches nothing; an error is one
  // line printed with exit code 2. Help and version come after it, before any profile is
  // prepared.
  std::function<std::expected<void, std::string>(const std::vector<std::string>& args)>
      check_candidate_profile_options;
  // Parses the candidate-profile options and installs the active candidate profile; an
  // error is one line printed with exit code 2.
  std::function<std::expected<void, std::string>(const std::vector<std::string>& args)>
      parse_candidate_profile_options;
  // Whether a candidate profile is active (after the parse above).
  std::function<bool()> candidate_active;
  // Removes what saves cut short by a kill left in the active profile. Called once, before
  // a check mode or the window, and never for the tool modes: agents start one of those
  // for each tool call, and they keep no state in the profile.
  std::function<void()> sweep_profile_leftovers;
  // The tool modes; an error text is printed with exit code 1. Empty: not available.
  std::function<std::expected<void, std::string>()> run_mcp_server;
  std::function<std::expected<void, std::string>(const std::vector<std::string>& rest)>
      run_kestrane_tool_command;
  // The provider checks return their own exit code. Empty: not available.
  std::function<int()> verify_codex;
  std::function<int()> verify_kiro_acp;
  std::function<void()> diagnose_providers;
  // "--workspace-sync-check": a host server and a viewer in this process keep shared
  // documents and the record stream in step; its own exit code. Empty: not available.
  std::function<int()> workspace_sync_check;
  // "--remote-loopback-check": the application hosts its first workspace to a viewer in
  // this process (app/remote_loopback_check.h); its own exit code. Empty: not available.
  std::function<int()> remote_loopback_check;
  // Runs the window until it closes; an error is the window host's description.
  std::function<std::expected<void, std::string>(const ui::WindowOptions&)> run_window;
  // Whether the self-check run passed (read once after the window closed).
  std::function<bool()> smoke_passed;
  EnvLookup env;
};

// The running build's version, as "--version" prints it.
std::string_view program_version();

// What "--help" prints: the modes and options, one per line.
std::string usage_text();

// Every argument of args (the program path excepted) that begins with "--" and that no
// mode or option names at any position; each is named on standard error before the
// window or a check mode starts, so a mistyped mode is seen.
std::vector<std::string> unknown_options(const std::vector<std::string>& args);

// The whole command-line handling; returns the process exit code. The help and version
// texts go to out; failure and warning lines go to err.
int run_entry(const std::vector<std::string>& args, const EntryHooks& hooks, std::ostream& out,
              std::ostream& err);

}  // namespace kestrane::app
