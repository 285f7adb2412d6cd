// One run of the real program as a window test's person sees it: started under the test's
// X display, its own window found, pointer and keyboard aimed at that window, one click on
// a control the diagnostic trace (KESTRANE_AGENT_TRACE) reported, waits for what the trace
// says, and the program gone again at the end.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui_harness.h"
#include "gui/x_input.h"

namespace kestrane::testing {

class WindowSession {
 public:
  // Waiting longer only costs time when the window never comes; a loaded machine may take
  // long to draw a first frame.
  static constexpr std::chrono::seconds kStartup{60};
  static constexpr std::chrono::seconds kBound{20};

  // Starts argv with `env` (replacing inherited variables of the same names) in `cwd` and
  // waits for its window titled exactly `title`; `geometry` and `input` stay empty when
  // none came.
  WindowSession(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& title,
                const std::filesystem::path& cwd = {});
  // The program is gone once this returns (asked to close, killed after a grace period,
  // reaped), so a next session on the same profile never overlaps it; how it ended is then
  // checked as RunningProgram checks it (program.expect_end names another ending).
  ~WindowSession();
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  RunningProgram program;
  std::optional<WindowGeometry> geometry;
  std::optional<Input> input;

  // The program's standard error, the trace included.
  std::string log() const { return program.stderr_text(); }

  // One click on the centre of a control once the trace reported it, its layout settled
  // and it is drawn enabled; false, with a test failure that names the control (and the
  // line that says why it is disabled), when it never showed within `bound` or stayed
  // drawn disabled for `bound` after.
  bool click(const std::string& control, std::chrono::milliseconds bound = kBound);
  // One click on a control the trace says is drawn disabled, for a test that shows such a
  // click does nothing; false, with a test failure, when it is not drawn disabled within
  // `bound`.
  bool click_disabled(const std::string& control, std::chrono::milliseconds bound = kBound);
  // Waits until the trace wrote exactly `line` (without its "agent-trace " prefix).
  bool traced(const std::string& line, std::chrono::milliseconds bound = kBound) const;
  // Waits until the trace's text under `key` was `text` (a JSON string, or "-") at some
  // point of the run, whatever it says now (newest_text_is reads it now).
  bool text_is(const std::string& key, const std::string& text, std::chrono::milliseconds bound = kBound) const;
  // Waits until a trace text line starting "text <prefix>" satisfies pred (given the line),
  // at some point of the run (newest_text_holds and wait_for_newest_text read it now).
  bool text_matches(const std::string& prefix, const std::function<bool(const std::string&)>& pred,
                    std::chrono::milliseconds bound = kBound) const;
  // Waits until the status bar said `text`.
  bool status_is(const std::string& text, std::chrono::milliseconds bound = kBound) const;
  // Waits until the page shown now is `page`: a page shown earlier in the run and left
  // does not count.
  bool page_is(const std::string& page, std::chrono::milliseconds bound = kBound) const;

  // The window's pixels as a PNG in the build tree (the path is printed for a look).
  bool screenshot(const std::string& file_name) const;

  // Asks the window to close, as a click on a window manager's close button does; false
  // when there is no window to ask.
  bool request_close();
  // request_close, then waits; its exit status, or nullopt when it did not close (running
  // work keeps it open behind "Stop agents and exit?").
  std::optional<int> close(std::chrono::milliseconds bound = std::chrono::seconds(10));
};

// A child's environment: its profile's home, config and data below `base`, the trace on, then `more`.
std::vector<std::string> profile_env(const std::filesystem::path& base, std::vector<std::string> more = {});

// One click into agent `id`'s composer where the trace last reported it (the caller lets
// the inspector's layout settle first); false when it was never reported.
bool click_composer(WindowSession& w, const std::string& id);

}  // namespace kestrane::testing
