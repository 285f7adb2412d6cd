/*
 * Starts one program, finds its window and then works through two channels: clicks go out through
 * `input`, and answers come back as lines of the program's trace. `program` is initialised first
 * because the search for the window needs its pid, and `input` exists only when `geometry` was
 * found. Whatever needs the window checks one of these two first, while the waits on the trace
 * need only `program`. Some of those waits accept a line from any point of the run, others judge
 * the newest line alone.
 */
#include "gui/window_session.h"

#include <iostream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "gui/trace.h"

namespace kestrane::testing {

namespace {

// Adds the surrounding quotes and escapes nothing: Ready becomes "Ready".
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

WindowSession::WindowSession(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             const std::string& title, const std::filesystem::path& cwd)
    : program(argv, env, cwd) {
  // With no process there is nothing to wait for, so the long startup wait is skipped. The pid
  // keeps the search off another program's window with the same title.
  if (program.pid() > 0) geometry = wait_for_window(title, kStartup, program.pid());
  if (geometry) input.emplace(geometry->id);
}

WindowSession::~WindowSession() { program.stop(std::chrono::seconds(10)); }

bool WindowSession::click(const std::string& control, std::chrono::milliseconds bound) {
  if (!input) return false;
  const auto centre = enabled_control_centre(program, control, bound);
  if (!centre) {
    // A missing window returns false without a test failure; only this case records one.
    ADD_FAILURE() << centre.error();
    return false;
  }
  input->click(centre->first, centre->second);
  return true;
}

bool WindowSession::click_disabled(const std::string& control, std::chrono::milliseconds bound) {
  if (!input) return false;
  // The closing space keeps `save` from matching a line about `save-as`.
  const std::string prefix = "control " + control + " ";
  const auto line = wait_for_newest_line(
      program, prefix, [](const std::string& rest) { return parse_control_line(rest).value_or(TracedControl{}).disabled; },
      bound);
  if (!line) {
    ADD_FAILURE() << "control " << control << " was not drawn disabled within " << bound.count() << " ms";
    return false;
  }
  // Held by value, as the click reads its place after the statement that parsed it (the
  // wait parsed the line as a disabled control's).
  const TracedControl drawn = parse_control_line(*line).value();
  // The rect is x, y, width, height: {100, 40, 80, 20} is clicked at 140, 50.
  const auto& r = drawn.rect;
  input->click(static_cast<int>(r[0] + r[2] / 2), static_cast<int>(r[1] + r[3] / 2));
  return true;
}

bool WindowSession::traced(const std::string& line, std::chrono::milliseconds bound) const {
  return wait_for_trace(program, [&](const std::string& l) { return l == line; }, bound).has_value();
}

// `text` must arrive already in its JSON quotes, whereas status_is adds them itself.
bool WindowSession::text_is(const std::string& key, const std::string& text, std::chrono::milliseconds bound) const {
  return traced("text " + key + " " + text, bound);
}

// `pred` runs only on lines that passed the prefix test, and gets them whole, with the leading
// `text `.
bool WindowSession::text_matches(const std::string& prefix, const std::function<bool(const std::string&)>& pred,
                                 std::chrono::milliseconds bound) const {
  return wait_for_trace(program, [&](const std::string& l) { return l.starts_with("text " + prefix) && pred(l); },
                        bound)
      .has_value();
}

bool WindowSession::status_is(const std::string& text, std::chrono::milliseconds bound) const {
  return traced("message " + quoted(text), bound);
}

bool WindowSession::page_is(const std::string& page, std::chrono::milliseconds bound) const {
  return wait_for_newest_line(program, "page ", [&](const std::string& p) { return p == page; }, bound).has_value();
}

bool WindowSession::screenshot(const std::string& file_name) const {
  if (!geometry) return false;
  // An absolute `file_name` would replace the build folder, as `/` on paths does.
  const std::filesystem::path file = std::filesystem::path(KESTRANE_BINARY_DIR) / file_name;
  if (!capture_window(geometry->id, file)) return false;
  std::cerr << "screenshot: " << file << "\n";
  return true;
}

bool WindowSession::request_close() { return geometry && request_window_close(geometry->id); }

std::optional<int> WindowSession::close(std::chrono::milliseconds bound) {
  if (program.pid() <= 0) return std::nullopt;
  // A zero wait picks up a program that has already ended, so its status is returned without
  // asking its window to close.
  if (auto status = program.wait_exit(std::chrono::milliseconds(0))) return status;
  if (!request_close()) return std::nullopt;
  return program.wait_exit(bound);
}

std::vector<std::string> profile_env(const std::filesystem::path& base, std::vector<std::string> more) {
  std::vector<std::string> env = {"HOME=" + (base / "home").string(),
                                  "XDG_CONFIG_HOME=" + (base / "home" / ".config").string(),
                                  "XDG_DATA_HOME=" + (base / "home" / ".local" / "share").string(),
                                  "KESTRANE_AGENT_TRACE=1"};
  // `more` is a copy of the caller's vector, so its strings can be moved out.
  env.insert(env.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return env;
}

bool click_composer(WindowSession& w, const std::string& id) {
  if (!w.input) return false;
  const std::string prefix = "composer " + id + " ";
  std::optional<std::string> composer;
  // There is no break, so the last matching line wins. The trace is read once, without waiting.
  for (const auto& line : trace_lines(w.program))
    if (line.rfind(prefix, 0) == 0) composer = line;
  if (!composer) return false;
  std::istringstream rect(composer->substr(prefix.size()));
  float x = 0, y = 0, width = 0, height = 0;
  // Fewer than four numbers means no click. `40 600 300 60` is clicked at 190, 630.
  if (!(rect >> x >> y >> width >> height)) return false;
  w.input->click(static_cast<int>(x + width / 2), static_cast<int>(y + height / 2));
  return true;
}

}  // namespace kestrane::testing
