// The self-check run's decisions, free of the window: which screenshot file a run writes,
// when it asks for its screenshot, and when it passes or fails. The application feeds it
// the elapsed time and the checks it evaluated in the frame.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrane::app {

// The visible facts a run can be judged by, evaluated every frame.
struct SmokeChecks {
  bool terminal = false;
  bool conversation = false;
  bool acp = false;
  bool providers = false;
  bool managers = false;
  bool coordination = false;
};

// The run's flags, read once from the arguments and environment.
struct SmokeFlags {
  bool demo = false;          // "--demo-smoke"
  bool coordination = false;  // "--coordination-smoke"
  bool recording = false;     // a demo run with CORVANE_DEMO_RECORDING set
};
SmokeFlags smoke_flags(const std::vector<std::string>& args, bool demo_recording);

// "target/…png" by the first rule that applies to the arguments (their order does not
// matter).
std::string screenshot_file_for(const std::vector<std::string>& args);

enum class SmokeOutcome { Running, Passed, Failed };

struct SmokeStep {
  bool request_screenshot = false;
  SmokeOutcome outcome = SmokeOutcome::Running;
};

// One frame of a run. `since_settled` is the time since the demo scene settled (absent
// until it has).
SmokeStep smoke_step(std::chrono::steady_clock::duration since_start,
                     std::optional<std::chrono::steady_clock::duration> since_settled,
                     bool screenshot_requested, const SmokeFlags& flags,
                     const SmokeChecks& checks);

// "KESTRANE_SMOKE_PASS: GUI updated; terminal=…, conversation=…, …" (without line break).
std::string smoke_pass_line(const SmokeChecks& checks);

}  // namespace kestrane::app
