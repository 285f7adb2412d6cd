// The program's diagnostic trace (KESTRANE_AGENT_TRACE) as a window test reads it: the
// "agent-trace " lines of its standard error, the controls it reports drawing, and waits
// for a line; and the Codex home that points a candidate profile's Codex agents at our
// loopback fake of the model API.
#pragma once

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui_harness.h"
#include "support/fake_codex.h"

namespace kestrane::testing {

// The trace lines so far, without their "agent-trace " prefix.
inline std::vector<std::string> trace_lines(const RunningProgram& program) {
  std::vector<std::string> out;
  std::istringstream lines(program.stderr_text());
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("agent-trace ", 0) == 0) out.push_back(line.substr(12));
  return out;
}

// Waits until a trace line satisfies pred; returns the first that does.
inline std::optional<std::string> wait_for_trace(const RunningProgram& program,
                                                 const std::function<bool(const std::string&)>& pred,
                                                 std::chrono::seconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < give_up) {
    for (const auto& line : trace_lines(program))
      if (pred(line)) return line;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// The last rectangle (x, y, width, height) the trace reported for a control.
inline std::optional<std::array<float, 4>> control_rect(const RunningProgram& program, const std::string& name) {
  std::optional<std::array<float, 4>> rect;
  const std::string prefix = "control " + name + " ";
  for (const auto& line : trace_lines(program)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::istringstream fields(line.substr(prefix.size()));
    std::array<float, 4> r{};
    if (fields >> r[0] >> r[1] >> r[2] >> r[3]) rect = r;
  }
  return rect;
}

// The last text the trace reported under a key ("-" once it is gone).
inline std::optional<std::string> trace_text(const RunningProgram& program, const std::string& key) {
  std::optional<std::string> text;
  const std::string prefix = "text " + key + " ";
  for (const auto& line : trace_lines(program))
    if (line.rfind(prefix, 0) == 0) text = line.substr(prefix.size());
  return text;
}

// The newest trace line satisfying pred, once there is one.
inline std::optional<std::string> wait_for_newest_trace(const RunningProgram& program,
                                                        const std::function<bool(const std::string&)>& pred,
                                                        std::chrono::seconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < give_up) {
    std::optional<std::string> found;
    for (const auto& line : trace_lines(program))
      if (pred(line)) found = line;
    if (found) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// Makes every missing folder of `path` owner-only, as a candidate profile's folders are.
inline void make_private_dirs(const std::filesystem::path& path) {
  std::filesystem::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    if (!std::filesystem::exists(prefix)) ::mkdir(prefix.c_str(), 0700);
  }
}

// The candidate's default Codex home (agents started with no account chosen), configured
// for the fake model API on `port` with the key in FAKE_API_KEY.
inline void write_fake_codex_home(const std::filesystem::path& candidate_root, int port) {
  const std::filesystem::path home = candidate_root / "data" / "provider-defaults" / "codex-0";
  make_private_dirs(home);
  std::ofstream(home / "config.toml") << fake_codex_config(port);
}

}  // namespace kestrane::testing
