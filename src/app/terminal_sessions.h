// The window application's share of the terminals: the launcher the real program hands
// to AppContext (terminal sessions on pseudo terminals), the keyboard of the open
// terminal taken before widgets see it, the per-frame poll of the terminals, and the
// terminals' lines of the diagnostic agent trace.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "imgui_internal.h"
#include "app/terminal_launch.h"
#include "terminal/session.h"

namespace kestrane::app {

class TerminalEntry;

// A terminal layer session as the shell holds it.
class LocalTerminalSession final : public TerminalSession {
 public:
  explicit LocalTerminalSession(std::unique_ptr<terminal::TerminalSession> session)
      : session_(std::move(session)) {}
  bool poll_exited() override;
  bool exited() const override { return session_->exit_status().has_value(); }
  std::optional<std::string> exit_text() const override { return session_->exit_status(); }
  terminal::TerminalSession* terminal() override { return session_.get(); }

 private:
  std::unique_ptr<terminal::TerminalSession> session_;
};

// Starts terminal sessions in this process's profile (the active candidate profile's
// environment included). `wake` is called from a session's reader thread when output
// arrives for a terminal whose notices are being taken (see poll_terminals); it must be
// callable from any thread.
TerminalSessionLauncher local_terminal_launcher(std::function<void()> wake);

// The entry at that index when it is a launched terminal; none otherwise.
TerminalEntry* terminal_entry(App& app, std::size_t index);
// Its terminal layer session, if it has one.
terminal::TerminalSession* terminal_session(App& app, std::size_t index);

// Frame step after the views: the terminal drawn in the previous frame but not in this
// one lets go of the copy of its screen it was drawn from, once its output has ended.
void release_undrawn_terminal_screen(App& app);

// Keyboard capture of the open terminal (before widgets see the input): with the
// keyboard captured, every key, text and paste of the frame goes to the terminal as
// bytes, Shift+Page Up and Page Down page through the scrollback, and a copy request
// copies the selection; while not captured, a copy command copies the selection. The
// modal windows suspend it.
void consume_terminal_keys(App& app, ui::FrameInput& frame);

// The same for the shown terminal of the open remote workspace: a captured terminal's
// keys of one frame become one input queued on its view, which the remote window sends
// as one terminal action; Shift+Page Up and Page Down move the offset asked of the host.
void consume_remote_terminal_keys(App& app, ui::FrameInput& frame);

// Frame step: every terminal's exit is recorded once its process has ended; the open
// terminal's output notice is taken, so its next output wakes the window again. The
// others wake it once when they print after a quiet spell, then are looked at on the
// clock while they go on printing. True while a running terminal needs the clock: it
// printed since the last look (and is not the open one), it cannot wake the window, or
// its output ended and its exit is still to be recorded.
bool poll_terminals(App& app);

// The terminals' lines of the agent trace (KESTRANE_AGENT_TRACE), one per change:
//   agent-trace terminal <id> status <Running | exit text>
//   agent-trace terminal <id> screen <json text of the shown screen, its secrets masked>
//   agent-trace control <name> <x> <y> <width> <height>   where a control was drawn, and
//     [disabled [<json text>]]                            whether it was drawn disabled,
//                                                         with the line that said why
//   agent-trace page <name>                               the page the window shows
//   agent-trace message <json text>                       the status line's text
//   agent-trace field <name> <json text>                  the text field that has the keyboard
//                                                         (the control noted over it,
//                                                         composer-<agent id>, or unnamed)
//                                                         and what it holds, "*" for each
//                                                         character of a hidden one
//   agent-trace field terminal-view                       the open terminal took the keyboard
//   agent-trace field -                                   neither has it
//   agent-trace located <executables, comma-separated>    the provider CLIs found
//   agent-trace drawn <count> ran <count>                 a frame the window ran and drew
//   agent-trace ran <count>                               a frame it ran and did not draw
//                                                         (both counted by App::frame_done)
//   agent-trace served <count>                            a wake-up that served the viewers'
//                                                         requests without a frame
//                                                         (App::served_between_frames)
// The controls named by note_control, and those the views and the dialogs note into
// App::control_rects (ui::note_control_rect), are those a window test clicks. A control
// noted in no frame since the trace's last pass was not drawn in this one: it leaves the
// controls traced with its state, and a line is written again once it is drawn other than
// the trace last said.
void trace_terminals(App& app);
bool agent_trace_enabled(const App& app);
// Remembers where the last item was drawn under `name` (only while the trace is on).
void note_control(App& app, std::string_view name);
// The same for a rectangle of a hand-drawn control (a part of a card).
void note_control(App& app, std::string_view name, const ImRect& rect);
// The same for a part not always drawn (a scroll bar, a tab left out of its strip): none
// takes `name` out at once, rather than at the trace's next pass.
void note_control(App& app, std::string_view name, const std::optional<ImRect>& rect);
// The rectangle alone, for a control whose disabled state was noted where it was drawn.
void note_control_rect(App& app, std::string_view name, const ImRect& rect);
// "text <key> <json text>" when `now` differs from what the trace wrote last (`last`).
void trace_text(App& app, std::string_view key, std::string& last, const std::string& now);
// A view's lines as one text for trace_text, " | " between them.
std::string trace_joined(const std::vector<std::string>& lines);
// The texts that changed since the trace wrote them into `traced`: "text <key> <json
// text>", or "text <key> -" once a key is gone.
void trace_text_changes(App& app, std::map<std::string, std::string>& traced,
                        const std::map<std::string, std::string>& now);

}  // namespace kestrane::app
