// A terminal session: one interactive command-line program (an agent CLI, a shell, a
// provider's sign-in) on a pseudo terminal inside a kill-on-close job, with the screen
// it draws and a bounded queue that carries the user's keystrokes to it.
//
// Threads: a reader thread reads the terminal's output in chunks of at most 4096 bytes
// and feeds the screen under the session's screen lock (answers the screen gives to the
// program's queries go back through the input queue); a writer thread takes buffers
// from the input queue (16 buffers of at most 16 KiB) and writes each whole. Both end
// when the child's side hangs up or the terminal is closed, and nothing waits for
// them. A process-wide exit watcher thread polls the running children whose sessions
// asked for it (polling walks the job's processes in /proc, which can block for a while
// when one of them is forking or execing) and publishes the exits it finds. Every other
// operation is made by one thread at a time (the UI thread, or the worker that launched
// the session before handing it over); none of them blocks on the child: stopping and
// releasing hand it to a reaper thread of its own (one per session: a release after a
// stop hands the terminal to the stop's), which kills the job and reaps it
// however long that takes (a child held by a debugger, or stuck in the kernel, is not
// gone at once); a program that drops its sessions as it ends waits for the reapers
// (finish_released_sessions). The exit is recorded on the session when
// refresh_terminal_exit_status takes what the watcher or the reaper published.
//
// Lifecycle: Running from the launch until the exit status is first recorded; Exited
// afterwards (input refused, the screen, scrollback and resizing still work); once the
// output has ended the reader compacts the screen (Screen::compact), so a retained
// exited terminal keeps its rows and scrollback but no emulator; Released
// when dropped: the job killed and the child reaped by the reaper, which then closes the
// terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel.h"
#include "providers/environment.h"
#include "store/profile.h"
#include "terminal/console.h"
#include "terminal/screen.h"

namespace kestrane::terminal {

inline constexpr std::uint16_t kInitialRows = 28;
inline constexpr std::uint16_t kInitialColumns = 90;
inline constexpr std::size_t kScrollbackLines = 500;
inline constexpr std::size_t kInputLimit = 16'384;
inline constexpr std::size_t kInputQueueCapacity = 16;
inline constexpr std::size_t kReadChunk = 4096;

namespace session_text {
inline constexpr std::string_view kChooseExecutable = "Choose an executable";
inline constexpr std::string_view kNoProjectFolder = "Project folder does not exist";
inline constexpr std::string_view kProcessExited = "Process has exited";
inline constexpr std::string_view kInputTooLong = "Input exceeds 16 KiB; split the paste";
inline constexpr std::string_view kNotQueued = "Terminal input not queued: ";
inline constexpr std::string_view kQueueFull = "sending on a full channel";
inline constexpr std::string_view kQueueClosed = "sending on a closed channel";
inline constexpr std::string_view kScreenUnavailable = "Terminal screen unavailable";
}  // namespace session_text

struct ScreenSize {
    std::uint16_t rows = 0;
    std::uint16_t columns = 0;
    bool operator==(const ScreenSize&) const = default;
};

// What the keyboard step needs of the screen shown: the keyboard modes, which screen is
// up, its height and how far it is scrolled back.
struct TerminalInputModes {
    bool application_cursor_keys = false;
    bool bracketed_paste = false;
    bool alternate_screen = false;
    std::uint16_t page_rows = 0;
    std::size_t scrollback_offset = 0;
    bool operator==(const TerminalInputModes&) const = default;
};

// What a launch reads of the process: the active candidate profile and the environment
// the child's starts from. Tests pass their own.
struct LaunchEnvironment {
    const store::CandidateProfile* candidate = nullptr;
    providers::EnvBlock base;
};
LaunchEnvironment process_launch_environment();

class TerminalSession;

// Starts `executable` with `args` in `project_folder` on a new 28 × 90 terminal. The
// child's environment: `base` without the provider key variables (and, in a candidate
// profile, without every inherited variable that could load outside configuration),
// TERM=xterm-256color, the isolated and OpenCode accounts' removals, then the
// account's variables as the profile layer gives them (inside a candidate profile its
// homes). `on_output` (optional) is called from the reader thread when output arrives
// and no earlier call is still unacknowledged (take_output_notice); it must not block.
std::expected<std::unique_ptr<TerminalSession>, std::string> launch_terminal_session(
    std::string executable, std::vector<std::string> args, std::string project_folder,
    providers::EnvPairs account_variables, const LaunchEnvironment& environment = process_launch_environment(),
    std::function<void()> on_output = {});
// The same without account variables (provider sign-ins and installers).
std::expected<std::unique_ptr<TerminalSession>, std::string> launch_plain_terminal_session(
    std::string executable, std::vector<std::string> args, std::string project_folder);

// Queues the bytes for the child without waiting (at most 16 KiB; an empty input is
// queued as an empty buffer). Refused once the exit is recorded.
std::expected<void, std::string> send_terminal_input(TerminalSession& session, std::string_view bytes);
// Clamps to 4..100 rows and 20..240 columns; does nothing for the current size;
// otherwise resizes the terminal (the child gets SIGWINCH), then the screen.
std::expected<void, std::string> resize_terminal_session(TerminalSession& session, std::uint16_t rows,
                                                         std::uint16_t columns);
// Records the exit status the exit watcher found, and asks it to look again while none
// is found (so the exit is recorded by a call soon after the one that asked); never
// changes it afterwards. Never blocks on the child.
void refresh_terminal_exit_status(TerminalSession& session);
// Hands the job to the reaper, which kills it at once and publishes the exit for
// refresh_terminal_exit_status; returns without waiting for either.
std::expected<void, std::string> stop_terminal_session(TerminalSession& session);
// The shown rows as text joined by line feeds; empty when the screen is unavailable.
std::string terminal_screen_contents(const TerminalSession& session);
// Scrolls the screen back by at most 500 lines (the screen caps it at what it holds).
void set_terminal_scrollback(TerminalSession& session, std::size_t offset);
std::expected<ScreenSnapshot, std::string> snapshot_terminal_screen(const TerminalSession& session);
// A copy scrolled back by min(offset, 500) lines; the session's own offset is unchanged.
std::expected<ScreenSnapshot, std::string> snapshot_terminal_screen_at(const TerminalSession& session,
                                                                      std::size_t offset);
// The screen as a view draws it: a shared copy, read outside the lock. While the reader
// thread is feeding the screen the view does not wait for it: it gets the copy it was
// given last (current false), and the output's notice brings the next frame, which
// reads the new output. The first call, or one after the screen changed, copies it.
struct ShownScreen {
    std::shared_ptr<const ScreenSnapshot> screen;
    bool current = true;
};
std::expected<ShownScreen, std::string> shown_terminal_screen(TerminalSession& session);
// For a view that stopped drawing the session: once its output has ended (the screen
// kept in its compact form), the full copy the view drew last is let go, the screen's as
// well as the session's, and the next draw builds it again from the compact rows. A live
// screen keeps its copy. Never waits for the reader thread.
void release_shown_screen(TerminalSession& session);
// None when the screen is unavailable.
std::optional<TerminalInputModes> terminal_input_modes(const TerminalSession& session);
// Whether output arrived since the last call; re-arms on_output.
bool take_output_notice(TerminalSession& session);
// How many reads of output the screen has taken so far.
std::uint64_t terminal_output_count(const TerminalSession& session);
// Whether the output has ended (the child closed the terminal, or reading failed); the
// exit itself may be recorded a moment later. on_output is called once more then.
bool terminal_output_ended(const TerminalSession& session);
// Whether the session was launched with an on_output callback.
bool terminal_wakes_on_output(const TerminalSession& session);
// Waits until every session stopped or released so far has had its job killed and reaped,
// at most until `deadline`; false when a reaper was still at work then. A program that
// drops its sessions as it ends calls it last: the end of the process ends the reapers'
// threads wherever they are, leaving the processes a reaper had frozen stopped for good
// and those it had not reached yet running on (a CLI's background server that left its
// session among them), adopted by init.
bool finish_released_sessions(std::chrono::steady_clock::time_point deadline);

class TerminalSession {
public:
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // From one process-wide counter: 1, 2, 3, ... for successive successful launches.
    std::uint64_t id() const { return id_; }
    // Absent while the child runs; "Success", "Exited with code N", "Ended by signal N".
    const std::optional<std::string>& exit_status() const { return exit_status_; }
    ScreenSize size() const { return size_; }
    pid_t pid() const { return pid_; }
    // What masks the child's secrets where its screen is written out (the diagnostic
    // trace): the secrets of the environment it was started with, the inherited ones
    // included, as a structured agent's output is masked (Redactor::for_child). Kept in
    // memory only, and no longer than the session.
    const providers::Redactor& redactor() const { return redactor_; }

    // The screen shared with the reader thread. usable turns false for good when feeding
    // the screen failed (an exception in the emulator).
    struct SharedScreen {
        std::mutex mutex;
        Screen screen{kInitialRows, kInitialColumns, kScrollbackLines};
        bool usable = true;
    };
    // The child, shared with the exit watcher. exit_text is written once, under the
    // mutex, before exited turns true; neither changes afterwards (a released session's
    // stays empty). wanted: a look was asked for and not yet taken.
    // reaping: a worker has been given the child to kill and reap. Under terminal_mutex
    // (never held for long): the terminal a release handed to that worker, which closes it
    // once it has killed the job (killed).
    struct ChildWatch {
        std::mutex mutex;
        ConsoleChild child;
        std::optional<std::string> exit_text;
        std::atomic<bool> exited{false};
        std::atomic<bool> wanted{false};
        std::atomic<bool> reaping{false};
        std::mutex terminal_mutex;
        ConsoleControl terminal;
        bool killed = false;
    };
    using InputQueue = platform::Channel<std::string>;
    // What the reader thread tells of the output: an unacknowledged notice, the reads so
    // far, and whether the output has ended.
    struct OutputNotices {
        std::atomic<bool> noticed{false};
        std::atomic<std::uint64_t> count{0};
        std::atomic<bool> ended{false};
    };

private:
    TerminalSession() = default;
    friend std::expected<std::unique_ptr<TerminalSession>, std::string> launch_terminal_session(
        std::string, std::vector<std::string>, std::string, providers::EnvPairs, const LaunchEnvironment&,
        std::function<void()>);
    friend std::expected<void, std::string> send_terminal_input(TerminalSession&, std::string_view);
    friend std::expected<void, std::string> resize_terminal_session(TerminalSession&, std::uint16_t, std::uint16_t);
    friend void refresh_terminal_exit_status(TerminalSession&);
    friend std::expected<void, std::string> stop_terminal_session(TerminalSession&);
    friend std::string terminal_screen_contents(const TerminalSession&);
    friend void set_terminal_scrollback(TerminalSession&, std::size_t);
    friend std::expected<ScreenSnapshot, std::string> snapshot_terminal_screen(const TerminalSession&);
    friend std::expected<ScreenSnapshot, std::string> snapshot_terminal_screen_at(const TerminalSession&,
                                                                                 std::size_t);
    friend std::expected<ShownScreen, std::string> shown_terminal_screen(TerminalSession&);
    friend void release_shown_screen(TerminalSession&);
    friend std::optional<TerminalInputModes> terminal_input_modes(const TerminalSession&);
    friend bool take_output_notice(TerminalSession&);
    friend std::uint64_t terminal_output_count(const TerminalSession&);
    friend bool terminal_output_ended(const TerminalSession&);
    friend bool terminal_wakes_on_output(const TerminalSession&);

    std::shared_ptr<InputQueue> input_;
    std::optional<std::string> exit_status_;
    std::shared_ptr<SharedScreen> screen_;
    std::shared_ptr<const ScreenSnapshot> shown_;  // what shown_terminal_screen gave last
    std::shared_ptr<ChildWatch> child_;
    pid_t pid_ = -1;
    providers::Redactor redactor_;
    ConsoleControl console_;
    std::uint64_t id_ = 0;
    ScreenSize size_{kInitialRows, kInitialColumns};
    std::shared_ptr<OutputNotices> notices_;
    bool wakes_ = false;
};

}  // namespace kestrane::terminal
