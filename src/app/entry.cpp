#include "app/entry.h"

#include <charconv>
#include <cmath>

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
  if (!value || value->empty()) return fallback;
  const char* first = value->data();
  const char* last = first + value->size();
  if (*first == '+') ++first;  // from_chars takes no plus sign; a number may have one
  float parsed = 0;
  const auto [end, ec] = std::from_chars(first, last, parsed, std::chars_format::general);
  if (ec != std::errc() || end != last) return fallback;
  // A size that is not a positive finite number cannot be a window; such values fall
  // back like any other text that does not describe one.
  if (!std::isfinite(parsed) || parsed <= 0) return fallback;
  const double rounded = std::round(static_cast<double>(parsed));
  if (rounded < 1) return 1;
  if (rounded > kLargestDimension) return kLargestDimension;
  return static_cast<int>(rounded);
}

ui::WindowOptions window_options(const std::vector<std::string>& args, bool candidate_active,
                                 const EnvLookup& env) {
  ui::WindowOptions options;
  options.title = std::string(kProductTitle);
  if (candidate_active) options.title += kCandidateTitleSuffix;
  options.width = window_dimension(env ? env("KESTRANE_SMOKE_WIDTH") : std::nullopt, kDefaultWidth);
  options.height =
      window_dimension(env ? env("KESTRANE_SMOKE_HEIGHT") : std::nullopt, kDefaultHeight);
  options.min_width = 960;
  options.min_height = 600;
  options.borderless = true;
  options.fullscreen = demo_smoke_requested(args);
  return options;
}

int run_entry(const std::vector<std::string>& args, const EntryHooks& hooks, std::ostream& err) {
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
