#include "app/entry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "updates/manifest.h"

namespace kestrane::app {
namespace {

constexpr int kDefaultWidth = 1380;
constexpr int kDefaultHeight = 850;
// Beyond this no display shows the window, and a larger number would overflow the
// window system's integer sizes.
constexpr int kLargestDimension = 16384;

// The self-check flags whose failed run turns into exit code 1; the demo run is not one.
constexpr std::string_view kCheckedRuns[] = {
    "--smoke-check",          "--manager-smoke",        "--conversation-smoke",
    "--coordination-smoke",   "--acp-conversation-smoke", "--provider-library-smoke"};

// Every "--" word some mode or option gives a meaning, at whatever position.
constexpr std::string_view kKnownOptions[] = {
    "--help",           "--version",           "--candidate-profile-root",
    "--mcp-server",     "--kestrane-tool",     "--verify-codex",
    "--verify-kiro-acp", "--diagnose-providers", "--workspace-sync-check",
    "--remote-loopback-check"};

// A positive finite decimal number written whole (no blanks around it, a plus sign
// allowed); none for anything else.
std::optional<float> positive_number(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  const char* first = value->data();
  const char* last = first + value->size();
  if (*first == '+') ++first;  // from_chars takes no plus sign; a number may have one
  float parsed = 0;
  const auto [end, ec] = std::from_chars(first, last, parsed, std::chars_format::general);
  if (ec != std::errc() || end != last || !std::isfinite(parsed) || parsed <= 0) return std::nullopt;
  return parsed;
}

void print_line(std::ostream& err, std::string_view text) {
  err << text << '\n';
  err.flush();
}

int not_available(std::ostream& err, std::string_view mode) {
  err << mode << " is not available in this build\n";
  err.flush();
  return 1;
}

}  // namespace

bool has_argument(const std::vector<std::string>& args, std::string_view flag) {
  for (const auto& arg : args)
    if (arg == flag) return true;
  return false;
}

bool self_check_requested(const std::vector<std::string>& args) {
  for (auto flag : kSelfCheckFlags)
    if (has_argument(args, flag)) return true;
  return false;
}

bool demo_smoke_requested(const std::vector<std::string>& args) {
  return has_argument(args, "--demo-smoke");
}

int window_dimension(const std::optional<std::string>& value, int fallback) {
  // A size that is not a positive finite number cannot be a window; such values fall
  // back like any other text that does not describe one.
  const std::optional<float> parsed = positive_number(value);
  if (!parsed) return fallback;
  const double rounded = std::round(static_cast<double>(*parsed));
  if (rounded < 1) return 1;
  if (rounded > kLargestDimension) return kLargestDimension;
  return static_cast<int>(rounded);
}

float memory_compact_seconds(const std::optional<std::string>& value) {
  return positive_number(value).value_or(ui::WindowOptions{}.memory_compact_seconds);
}

ui::WindowOptions window_options(const std::vector<std::string>& args, bool candidate_active,
                                 const EnvLookup& env) {
  ui::WindowOptions options;
  options.title = std::string(kProductTitle);
  if (candidate_active) options.title += kCandidateTitleSuffix;
  options.width = window_dimension(env ? env("KESTRANE_SMOKE_WIDTH") : std::nullopt, kDefaultWidth);
  options.height =
      window_dimension(env ? env("KESTRANE_SMOKE_HEIGHT") : std::nullopt, kDefaultHeight);
  options.memory_compact_seconds =
      memory_compact_seconds(env ? env("KESTRANE_MEMORY_COMPACT_SECONDS") : std::nullopt);
  options.min_width = 960;
  options.min_height = 600;
  options.borderless = true;
  options.fullscreen = demo_smoke_requested(args);
  return options;
}

std::string_view program_version() { return updates::kRunningVersion; }

std::string usage_text() {
  std::string text;
  text += "Usage: kestrane [--candidate-profile-root DIR] [MODE]\n";
  text += "\n";
  text += "Without a mode the window opens.\n";
  text += "\n";
  text += "Modes:\n";
  text += "  --help, -h                 print this text and exit\n";
  text += "  --version                  print the version and exit\n";
  text += "  --mcp-server               serve the agent tools over MCP on standard input and output (first argument only)\n";
  text += "  --kestrane-tool TOOL JSON_ARGUMENTS REQUEST_ID\n";
  text += "                             call one agent tool through the loopback bridge (first argument only)\n";
  text += "  --verify-codex             check that the Codex CLI starts and completes its handshake\n";
  text += "  --verify-kiro-acp          check that the Kiro CLI starts over ACP and creates a session\n";
  text += "  --diagnose-providers       print what is known about every provider CLI\n";
  text += "  --workspace-sync-check     check shared workspace documents between a host and a viewer\n";
  text += "  --remote-loopback-check    host the first workspace to a viewer in this process\n";
  text += "  --demo-smoke               run the offline demonstration (needs a candidate profile)\n";
  text += "  --smoke-check, --manager-smoke, --conversation-smoke, --coordination-smoke,\n";
  text += "  --acp-conversation-smoke, --provider-library-smoke\n";
  text += "                             open the window on prepared data and check it\n";
  text += "\n";
  text += "Options:\n";
  text += "  --candidate-profile-root DIR\n";
  text += "                             run against an isolated profile in DIR (an absolute path)\n";
  text += "\n";
  text += "Environment: KESTRANE_SMOKE_WIDTH and KESTRANE_SMOKE_HEIGHT set the window's size.\n";
  return text;
}

std::vector<std::string> unknown_options(const std::vector<std::string>& args) {
  std::vector<std::string> unknown;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) continue;
    if (std::ranges::find(kKnownOptions, arg) != std::end(kKnownOptions)) continue;
    if (std::ranges::find(kSelfCheckFlags, arg) != std::end(kSelfCheckFlags)) continue;
    unknown.push_back(arg);
  }
  return unknown;
}

int run_entry(const std::vector<std::string>& args, const EntryHooks& hooks, std::ostream& out,
              std::ostream& err) {
  // A malformed candidate-profile option is refused first, whatever else is asked.
  if (hooks.check_candidate_profile_options) {
    if (auto checked = hooks.check_candidate_profile_options(args); !checked) {
      print_line(err, checked.error());
      return 2;
    }
  }
  // Help and version come before anything that could make a profile or open a window.
  if (has_argument(args, "--help") || has_argument(args, "-h")) {
    out << usage_text();
    out.flush();
    return 0;
  }
  if (has_argument(args, "--version")) {
    out << "kestrane " << program_version() << '\n';
    out.flush();
    return 0;
  }
  if (hooks.parse_candidate_profile_options) {
    if (auto parsed = hooks.parse_candidate_profile_options(args); !parsed) {
      print_line(err, parsed.error());
      return 2;
    }
  }
  const bool candidate = hooks.candidate_active && hooks.candidate_active();
  if (demo_smoke_requested(args) && !candidate) {
    print_line(err, "--demo-smoke requires --candidate-profile-root with an isolated directory");
    return 2;
  }

  // The tool modes count only as the first argument after the program path.
  if (args.size() >= 2 && args[1] == "--mcp-server") {
    if (!hooks.run_mcp_server) return not_available(err, "--mcp-server");
    if (auto ran = hooks.run_mcp_server(); !ran) {
      print_line(err, ran.error());
      return 1;
    }
    return 0;
  }
  if (args.size() >= 2 && args[1] == "--kestrane-tool") {
    if (!hooks.run_kestrane_tool_command) return not_available(err, "--kestrane-tool");
    const std::vector<std::string> rest(args.begin() + 2, args.end());
    if (auto ran = hooks.run_kestrane_tool_command(rest); !ran) {
      print_line(err, ran.error());
      return 1;
    }
    return 0;
  }

  if (hooks.sweep_profile_leftovers) hooks.sweep_profile_leftovers();

  // The tool modes above read their own arguments; every other mode names what it ignores.
  for (const auto& unknown : unknown_options(args)) print_line(err, "Ignoring unknown option: " + unknown);

  // At most one check mode runs, the first of this order whatever the argument order.
  if (has_argument(args, "--verify-codex")) {
    if (!hooks.verify_codex) return not_available(err, "--verify-codex");
    return hooks.verify_codex();
  }
  if (has_argument(args, "--verify-kiro-acp")) {
    if (!hooks.verify_kiro_acp) return not_available(err, "--verify-kiro-acp");
    return hooks.verify_kiro_acp();
  }
  if (has_argument(args, "--workspace-sync-check")) {
    if (!hooks.workspace_sync_check) return not_available(err, "--workspace-sync-check");
    return hooks.workspace_sync_check();
  }
  if (has_argument(args, "--remote-loopback-check")) {
    if (!hooks.remote_loopback_check) return not_available(err, "--remote-loopback-check");
    return hooks.remote_loopback_check();
  }
  if (has_argument(args, "--diagnose-providers")) {
    if (!hooks.diagnose_providers) return not_available(err, "--diagnose-providers");
    hooks.diagnose_providers();
    return 0;
  }

  const ui::WindowOptions options = window_options(args, candidate, hooks.env);
  std::expected<void, std::string> ran =
      hooks.run_window ? hooks.run_window(options)
                       : std::unexpected(std::string("no window system in this build"));

  // A window that could not run says why, a checked run too.
  if (!ran) {
    err << "Error: " << ran.error() << '\n';
    err.flush();
    return 1;
  }
  const bool passed = hooks.smoke_passed && hooks.smoke_passed();
  for (auto flag : kCheckedRuns)
    if (has_argument(args, flag) && !passed) return 1;
  return 0;
}

}  // namespace kestrane::app
