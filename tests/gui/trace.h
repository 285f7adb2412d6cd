// The program's diagnostic trace (KESTRANE_AGENT_TRACE) as a window test reads it: the
// "agent-trace " lines of its standard error, the controls it reports drawing, and waits
// for a line; and the Codex home that points a candidate profile's Codex agents at our
// loopback fake of the model API.
#pragma once

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui/gui_harness.h"
#include "support/fake_codex.h"

namespace kestrane::testing {

// The trace lines so far, without their "agent-trace " prefix. A line the program is
// still writing (no newline yet) is left for the next look: read as the newest text, its
// head could pass for a text without what the rest of the line holds.
inline std::vector<std::string> trace_lines(const RunningProgram& program) {
  std::vector<std::string> out;
  std::string text = program.stderr_text();
  const auto whole = text.rfind('\n');
  text.resize(whole == std::string::npos ? 0 : whole + 1);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("agent-trace ", 0) == 0) out.push_back(line.substr(12));
  return out;
}

// Waits (at most `bound`, looking at least once) until a trace line satisfies pred;
// returns the first that does.
inline std::optional<std::string> wait_for_trace(const RunningProgram& program,
                                                 const std::function<bool(const std::string&)>& pred,
                                                 std::chrono::milliseconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  for (;;) {
    for (const auto& line : trace_lines(program))
      if (pred(line)) return line;
    if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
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

// Waits (at most `bound`, looking at least once) until the newest trace line starting
// `prefix` satisfies pred (given the rest of the line); returns that rest. Only the newest
// line of its kind is looked at, one written earlier and since followed by another does not
// count: this reads what the window shows now, where wait_for_trace finds what happened at
// some point.
inline std::optional<std::string> wait_for_newest_line(const RunningProgram& program, const std::string& prefix,
                                                       const std::function<bool(const std::string&)>& pred,
                                                       std::chrono::milliseconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::optional<std::string> newest;
    for (const auto& line : trace_lines(program))
      if (line.starts_with(prefix)) newest = line.substr(prefix.size());
    if (newest && pred(*newest)) return newest;
    if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The same for the newest text under `key` (its JSON text, or "-" once the key is gone).
inline std::optional<std::string> wait_for_newest_text(const RunningProgram& program, const std::string& key,
                                                       const std::function<bool(const std::string&)>& pred,
                                                       std::chrono::milliseconds bound) {
  return wait_for_newest_line(program, "text " + key + " ", pred, bound);
}

// Waits until the newest text under `key` is exactly `text` (its JSON text, or "-").
inline bool newest_text_is(const RunningProgram& program, const std::string& key, const std::string& text,
                           std::chrono::milliseconds bound) {
  return wait_for_newest_text(program, key, [&](const std::string& t) { return t == text; }, bound).has_value();
}

// Waits until the newest text under `key` holds every one of `texts` and none of `gone`
// (a key that is gone holds nothing).
inline bool newest_text_holds(const RunningProgram& program, const std::string& key,
                              const std::vector<std::string>& texts, std::chrono::milliseconds bound,
                              const std::vector<std::string>& gone = {}) {
  return wait_for_newest_text(
             program, key,
             [&](const std::string& text) {
               if (text == "-") return false;
               for (const auto& t : texts)
                 if (text.find(t) == std::string::npos) return false;
               for (const auto& t : gone)
                 if (text.find(t) != std::string::npos) return false;
               return true;
             },
             bound)
      .has_value();
}

// The frames the program's window drew so far, as its trace counts them: a frame drawn
// writes "drawn <count> ran <count>", one built and not drawn (it would draw what the screen
// already shows) "ran <count>". Read from `lines` (trace_lines), so that both counts and the
// lines around them can come from one reading.
inline long long frames_drawn(const std::vector<std::string>& lines) {
  long long frames = 0;
  for (const auto& line : lines)
    if (line.rfind("drawn ", 0) == 0) frames = std::atoll(line.c_str() + 6);
  return frames;
}
inline long long frames_drawn(const RunningProgram& program) { return frames_drawn(trace_lines(program)); }

// The frames the program's window ran so far, drawn or not.
inline long long frames_run(const std::vector<std::string>& lines) {
  long long frames = 0;
  for (const auto& line : lines) {
    if (line.rfind("ran ", 0) == 0) frames = std::atoll(line.c_str() + 4);
    else if (const auto at = line.find(" ran "); line.rfind("drawn ", 0) == 0 && at != std::string::npos)
      frames = std::atoll(line.c_str() + at + 5);
  }
  return frames;
}
inline long long frames_run(const RunningProgram& program) { return frames_run(trace_lines(program)); }

// The newest of the trace lines satisfying pred, once there is one (looking at least once):
// any line so far may be it, so it tells where a control was last put, not whether a text
// is shown now (wait_for_newest_line).
inline std::optional<std::string> wait_for_newest_trace(const RunningProgram& program,
                                                        const std::function<bool(const std::string&)>& pred,
                                                        std::chrono::milliseconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::optional<std::string> found;
    for (const auto& line : trace_lines(program))
      if (pred(line)) found = line;
    if (found || std::chrono::steady_clock::now() >= give_up) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The newest rectangle (x, y, width, height) the trace reported for a control, once there
// is one (within `bound`).
inline std::optional<std::array<float, 4>> wait_for_control(const RunningProgram& program, const std::string& name,
                                                            std::chrono::milliseconds bound) {
  const std::string prefix = "control " + name + " ";
  auto line = wait_for_newest_trace(program, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, bound);
  if (!line) return std::nullopt;
  std::istringstream numbers(line->substr(prefix.size()));
  std::array<float, 4> r{};
  if (!(numbers >> r[0] >> r[1] >> r[2] >> r[3])) return std::nullopt;
  return r;
}

// The centre of a control, read once the layout of what just appeared has settled.
inline std::optional<std::pair<int, int>> control_centre(const RunningProgram& program, const std::string& name,
                                                         std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  if (!wait_for_control(program, name, bound)) return std::nullopt;
  // The layout of a window that just appeared settles within a few frames.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto r = wait_for_control(program, name, std::chrono::seconds(1));
  if (!r) return std::nullopt;
  return std::pair{static_cast<int>((*r)[0] + (*r)[2] / 2), static_cast<int>((*r)[1] + (*r)[3] / 2)};
}

// What the trace's newest line of a control said: where it is, whether it was drawn
// disabled, and the line drawn above it that says why ("" when none did).
struct TracedControl {
  std::array<float, 4> rect{};
  bool disabled = false;
  std::string reason;
};

// A control line's rest after "control <name> ": "<x> <y> <w> <h>[ disabled[ <json text>]]".
inline std::optional<TracedControl> parse_control_line(const std::string& rest) {
  std::istringstream fields(rest);
  TracedControl c;
  if (!(fields >> c.rect[0] >> c.rect[1] >> c.rect[2] >> c.rect[3])) return std::nullopt;
  std::string word;
  c.disabled = fields >> word && word == "disabled";
  if (c.disabled) {
    std::getline(fields, c.reason);
    if (const auto from = c.reason.find_first_not_of(' '); from != std::string::npos) c.reason.erase(0, from);
    else c.reason.clear();
  }
  return c;
}

// The newest that the trace said of a control, if it was drawn.
inline std::optional<TracedControl> traced_control(const RunningProgram& program, const std::string& name) {
  const std::string prefix = "control " + name + " ";
  std::optional<std::string> newest;
  for (const auto& line : trace_lines(program))
    if (line.starts_with(prefix)) newest = line.substr(prefix.size());
  return newest ? parse_control_line(*newest) : std::nullopt;
}

// The centre of a control to click, as a person finds it: once it is drawn (within
// `bound`) and its layout settled, and once it is drawn enabled (within `bound` again: a
// person waits for a greyed control to light up, and does not click it meanwhile).
// Otherwise why not: the control's name, and the line that says why it is disabled.
// (wait_until_enabled leaves out the wait for it to be drawn and settle, for a caller that
// has just seen it settle.)
inline std::expected<std::pair<int, int>, std::string> wait_until_enabled(const RunningProgram& program,
                                                                          const std::string& name,
                                                                          std::chrono::milliseconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const std::optional<TracedControl> c = traced_control(program, name);
    if (!c) return std::unexpected("control " + name + " has no rectangle in its trace line");
    if (!c->disabled)
      return std::pair{static_cast<int>(c->rect[0] + c->rect[2] / 2), static_cast<int>(c->rect[1] + c->rect[3] / 2)};
    if (std::chrono::steady_clock::now() >= give_up)
      return std::unexpected("control " + name + " stayed drawn disabled for " + std::to_string(bound.count()) +
                             " ms, not clicked; " + (c->reason.empty() ? "no line said why" : "why: " + c->reason));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}
inline std::expected<std::pair<int, int>, std::string> enabled_control_centre(
    const RunningProgram& program, const std::string& name, std::chrono::milliseconds bound) {
  if (!control_centre(program, name, bound))
    return std::unexpected("control " + name + " was never drawn within " + std::to_string(bound.count()) + " ms");
  return wait_until_enabled(program, name, bound);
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
