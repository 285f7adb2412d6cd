/*
 * Turns a self-check run's arguments, elapsed times and checks into its flags, screenshot file,
 * per-frame step and pass line. The flags are worked out first and handed to each step. A step
 * remembers nothing between frames, so the caller must report whether the screenshot was already
 * requested, or the request comes up again.
 */
#include "app/self_check.h"

#include "app/entry.h"

namespace kestrane::app {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// "At least N whole seconds": the elapsed time counted in whole seconds.
bool whole_seconds_at_least(std::chrono::steady_clock::duration d, long n) {
  // The cast drops the fraction, so 1.9 s counts as 1 and does not reach 2.
  return duration_cast<seconds>(d).count() >= n;
}

const char* word(bool b) { return b ? "true" : "false"; }

}  // namespace

SmokeFlags smoke_flags(const std::vector<std::string>& args, bool demo_recording) {
  SmokeFlags flags;
  flags.demo = demo_smoke_requested(args);
  flags.coordination = has_argument(args, "--coordination-smoke");
  flags.recording = flags.demo && demo_recording;
  return flags;
}

std::string screenshot_file_for(const std::vector<std::string>& args) {
  // Table order settles a run with several flags: demo and conversation together give the demo
  // file.
  static const std::pair<const char*, const char*> kTable[] = {
      {"--demo-smoke", "target/kestrane-native-demo.png"},
      {"--manager-smoke", "target/kestrane-manager-smoke.png"},
      {"--coordination-smoke", "target/kestrane-coordination-smoke.png"},
      {"--provider-library-smoke", "target/kestrane-provider-library-smoke.png"},
      {"--acp-conversation-smoke", "target/kestrane-acp-conversation-smoke.png"},
      {"--conversation-smoke", "target/kestrane-conversation-smoke.png"},
  };
  for (const auto& [flag, file] : kTable)
    if (has_argument(args, flag)) return file;
  return "target/kestrane-smoke.png";
}

SmokeStep smoke_step(std::chrono::steady_clock::duration since_start,
                     std::optional<std::chrono::steady_clock::duration> since_settled,
                     bool screenshot_requested, const SmokeFlags& flags,
                     const SmokeChecks& checks) {
  SmokeStep step;
  if (!screenshot_requested && !flags.recording) {
    // A demo waits 1.5 s after its scene settles; until then `since_settled` is empty and no
    // request is made.
    if (flags.demo)
      step.request_screenshot =
          since_settled && *since_settled >= std::chrono::milliseconds(1500);
    else
      step.request_screenshot = whole_seconds_at_least(since_start, 1);
  }
  // A demo run is ended by its script, never by this decision.
  if (flags.demo) return step;
  // In a coordination run a conversation alone is not enough, though any other check still is.
  const bool holds = checks.terminal || checks.acp || checks.providers || checks.managers ||
                     checks.coordination || (checks.conversation && !flags.coordination);
  // Passing is tested before failing, so a check that first holds at 9 s still passes. Before 2 s
  // the run goes on even if one holds, and from 2 s up to 9 s it goes on while none does.
  if (whole_seconds_at_least(since_start, 2) && holds)
    step.outcome = SmokeOutcome::Passed;
  else if (whole_seconds_at_least(since_start, 9))
    step.outcome = SmokeOutcome::Failed;
  return step;
}

std::string smoke_pass_line(const SmokeChecks& c) {
  std::string line = "KESTRANE_SMOKE_PASS: GUI updated; terminal=";
  line += word(c.terminal);
  line += ", conversation=";
  line += word(c.conversation);
  line += ", acp=";
  line += word(c.acp);
  line += ", managers=";
  line += word(c.managers);
  line += ", providers=";
  line += word(c.providers);
  line += ", coordination=";
  line += word(c.coordination);
  return line;
}

}  // namespace kestrane::app
