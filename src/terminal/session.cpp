#include "terminal/session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/dirs.h"
#include "platform/thread.h"
#include "store/profile_env.h"
#include "text/white_space.h"

namespace kestrane::terminal {

namespace {

std::atomic<std::uint64_t> g_next_id{1};

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// Feeds the screen until the terminal's output ends; the screen's own answers to the
// program's queries are queued as input (dropped when the queue is full: the program
// then times its query out, as with a slow terminal).
void run_reader(ConsoleReader reader, std::shared_ptr<TerminalSession::SharedScreen> screen,
                std::shared_ptr<TerminalSession::InputQueue> input, std::shared_ptr<TerminalSession::OutputNotices> notices,
                std::function<void()> on_output) {
    std::array<char, kReadChunk> buffer;
    // The end of the output is news too: the window looks for the exit then.
    struct AtEnd {
        TerminalSession::OutputNotices& notices;
        std::function<void()>& on_output;
        ~AtEnd() {
            notices.ended.store(true);
            notices.noticed.store(true);
            if (on_output) on_output();
        }
    } at_end{*notices, on_output};
    for (;;) {
        auto n = reader.read(buffer);
        if (!n || *n == 0) break;
        std::string replies;
        {
            std::lock_guard lock(screen->mutex);
            if (!screen->usable) break;
            try {
                screen->screen.feed(std::string_view(buffer.data(), *n));
                replies = screen->screen.take_replies();
            } catch (...) {
                screen->usable = false;  // for good: a half-fed screen is not shown
                break;
            }
        }
        if (!replies.empty()) input->try_send(std::move(replies));
        notices->count.fetch_add(1);
        if (!notices->noticed.exchange(true) && on_output) on_output();
    }
    // Nothing reaches the screen any more: it keeps what it shows in its compact form
    // (a retained exited terminal then holds no emulator). Left as it is if that fails.
    std::lock_guard lock(screen->mutex);
    if (screen->usable) {
        try {
            screen->screen.compact();
        } catch (...) {
        }
    }
}

using ChildWatch = TerminalSession::ChildWatch;

// Records the child's exit once it has ended. The caller holds the watch's mutex.
void poll_child_locked(ChildWatch& watch) {
    if (watch.exited.load()) return;
    if (auto exit = watch.child.poll_exit()) {
        watch.exit_text = exit->display_text();
        watch.exited.store(true);
    }
}

// One thread for every session: polls the children whose sessions asked for it since
// its last round (each frame asks, through refresh_terminal_exit_status), off the UI
// thread. It sleeps while nobody asks, so an idle window stays idle. Never destroyed
// (its thread runs until the process ends, so nothing at exit has to wait for it).
class ExitWatcher {
public:
    static ExitWatcher& instance() {
        static ExitWatcher* watcher = new ExitWatcher();
        return *watcher;
    }
    void watch(std::weak_ptr<ChildWatch> child) {
        std::lock_guard lock(mutex_);
        watched_.push_back(std::move(child));
    }
    // Cheap enough for every frame: no lock, and a wake only when none is pending.
    void ask() {
        if (!asked_.exchange(true)) asked_.notify_one();
    }

private:
    ExitWatcher() { std::thread([this] { run(); }).detach(); }
    [[noreturn]] void run() {
        std::vector<std::shared_ptr<ChildWatch>> round;
        for (;;) {
            asked_.wait(false);
            // A frame asks for its sessions one after another: a moment's pause takes
            // them in one round rather than one round each.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            asked_.store(false);
            {
                std::lock_guard lock(mutex_);
                std::erase_if(watched_, [&](const std::weak_ptr<ChildWatch>& weak) {
                    auto child = weak.lock();
                    if (!child || child->exited.load()) return true;
                    // The reaper publishes the exit of a child it was given; its lock may
                    // be held for as long as that child takes to go.
                    if (child->reaping.load()) return false;
                    if (child->wanted.exchange(false)) round.push_back(std::move(child));
                    return false;
                });
            }
            for (auto& child : round) {
                // Held only by the reaper, which publishes that exit itself.
                std::unique_lock lock(child->mutex, std::try_to_lock);
                if (lock.owns_lock()) poll_child_locked(*child);
            }
            round.clear();  // a released session's share is not kept while waiting
        }
    }
    std::atomic<bool> asked_{false};
    std::mutex mutex_;
    std::vector<std::weak_ptr<ChildWatch>> watched_;
};

// The reapers at work (never destroyed: see WorkCount), which finish_released_sessions
// waits for.
platform::WorkCount& reapers() {
    static auto* count = new platform::WorkCount();
    return *count;
}

// Kills the child's job and reaps it on a thread of its own, once per child: a child
// that does not die at once (held by a debugger, stuck in the kernel) holds only that
// thread, never the caller nor the other sessions. The thread shares nothing but the
// watch, so it may outlive every session (finish_released_sessions waits for it).
//
// The terminal handed in goes to the reaper, the one already at work if the session was
// stopped before, which closes it once the job is killed: its hang-up would end the child
// first, and what the child had started in a session of its own, and the job had not
// seen yet, would be out of the reaper's reach. Handed in after that kill, it is closed
// here.
void reap_in_background(const std::shared_ptr<ChildWatch>& watch, ConsoleControl console = {}) {
    {
        std::lock_guard lock(watch->terminal_mutex);
        if (!watch->killed) watch->terminal = std::exchange(console, ConsoleControl());
    }
    if (watch->reaping.exchange(true)) return;
    auto reap = [watch] {
        {
            std::lock_guard lock(watch->mutex);
            watch->child.terminate();
            poll_child_locked(*watch);
            watch->child = ConsoleChild();
            // The job is gone with the child (the watcher drops a child it finds exited).
            watch->exited.store(true);
        }
        ConsoleControl terminal;
        {
            std::lock_guard lock(watch->terminal_mutex);
            watch->killed = true;
            terminal = std::exchange(watch->terminal, ConsoleControl());
        }
        // The terminal closes here, after the kill.
    };
    reapers().add();
    auto thread = platform::start_named_thread("terminal-reap", [reap] {
        reap();
        reapers().done();
    });
    if (thread) {
        thread->detach();
    } else {
        reap();  // no thread to be had: the caller waits rather than leave the job running
        reapers().done();
    }
}

// Writes the queued buffers whole, in order, until the queue closes or a write fails;
// then closes the queue so that later input is refused rather than lost.
void run_writer(ConsoleWriter writer, std::shared_ptr<TerminalSession::InputQueue> input) {
    while (auto buffer = input->recv()) {
        if (!writer.write_all(*buffer)) break;
        writer.flush();
    }
    input->close();
}

}  // namespace

LaunchEnvironment process_launch_environment() {
    return LaunchEnvironment{store::profile::active(), platform::current_environment()};
}

std::expected<std::unique_ptr<TerminalSession>, std::string> launch_terminal_session(
    std::string executable, std::vector<std::string> args, std::string project_folder,
    providers::EnvPairs account_variables, const LaunchEnvironment& environment, std::function<void()> on_output) {
    // 1. The profile layer's variables (inside a candidate profile: its homes, created).
    std::vector<store::EnvPair> requested;
    for (auto& [name, value] : account_variables) requested.push_back({name, value});
    auto profile_pairs = store::provider_environment(environment.candidate, requested);
    if (!profile_pairs) return std::unexpected(profile_pairs.error());
    providers::EnvPairs pairs;
    for (auto& pair : *profile_pairs) pairs.emplace_back(std::move(pair.name), std::move(pair.value));

    // 2-3. What can be checked before anything is opened.
    if (text::trim_white_space(executable).empty()) return refuse(session_text::kChooseExecutable);
    std::error_code ec;
    if (project_folder.empty() || !std::filesystem::is_directory(project_folder, ec))
        return refuse(session_text::kNoProjectFolder);

    // 4-5. The terminal and the threads' ends of it.
    auto console = open_pseudo_console({kInitialRows, kInitialColumns, 0, 0});
    if (!console) return std::unexpected(console.error());
    auto reader = console->control.clone_output_reader();
    if (!reader) return std::unexpected(reader.error());
    auto writer = console->control.take_input_writer();
    if (!writer) return std::unexpected(writer.error());

    // 6-10. The command and its environment.
    providers::ChildEnvironmentRequest request;
    request.base = environment.base;
    request.candidate_profile = environment.candidate != nullptr;
    request.launcher = providers::Launcher::Terminal;
    request.fixed = {{"TERM", "xterm-256color"}};
    request.pairs = pairs;
    providers::EnvBlock block = providers::build_child_environment(request);
    providers::Redactor redactor = providers::Redactor::for_child(pairs, block);
    ChildCommand command(std::move(executable), block);
    command.add_arguments(args);
    command.set_directory(std::move(project_folder));

    // 11-12. The child, inside its kill-on-close job; the child's side is ours no more.
    auto child = console->spawner.spawn_on_console(std::move(command));
    if (!child) return std::unexpected(child.error());
    console->spawner = ConsoleSpawner();

    std::unique_ptr<TerminalSession> session(new TerminalSession());
    session->pid_ = child->pid();
    session->redactor_ = std::move(redactor);
    session->child_ = std::make_shared<TerminalSession::ChildWatch>();
    session->child_->child = std::move(*child);
    session->console_ = std::move(console->control);
    session->screen_ = std::make_shared<TerminalSession::SharedScreen>();
    session->input_ = TerminalSession::InputQueue::create(kInputQueueCapacity);
    session->notices_ = std::make_shared<TerminalSession::OutputNotices>();
    session->wakes_ = static_cast<bool>(on_output);

    // 13-14. The threads; nothing waits for them.
    std::thread(run_writer, std::move(*writer), session->input_).detach();
    std::thread(run_reader, std::move(*reader), session->screen_, session->input_, session->notices_,
                std::move(on_output))
        .detach();

    // 15.
    ExitWatcher::instance().watch(session->child_);
    session->id_ = g_next_id.fetch_add(1);
    return session;
}

std::expected<std::unique_ptr<TerminalSession>, std::string> launch_plain_terminal_session(
    std::string executable, std::vector<std::string> args, std::string project_folder) {
    return launch_terminal_session(std::move(executable), std::move(args), std::move(project_folder), {});
}

std::expected<void, std::string> send_terminal_input(TerminalSession& session, std::string_view bytes) {
    if (session.exit_status_) return refuse(session_text::kProcessExited);
    if (bytes.size() > kInputLimit) return refuse(session_text::kInputTooLong);
    switch (session.input_->try_send(std::string(bytes))) {
        case platform::SendResult::Sent: return {};
        case platform::SendResult::Full:
            return std::unexpected(std::string(session_text::kNotQueued) + std::string(session_text::kQueueFull));
        case platform::SendResult::Closed:
            return std::unexpected(std::string(session_text::kNotQueued) + std::string(session_text::kQueueClosed));
    }
    return {};
}

std::expected<void, std::string> resize_terminal_session(TerminalSession& session, std::uint16_t rows,
                                                         std::uint16_t columns) {
    const ScreenSize wanted{std::clamp<std::uint16_t>(rows, 4, 100), std::clamp<std::uint16_t>(columns, 20, 240)};
    if (wanted == session.size_) return {};
    if (auto resized = session.console_.resize_console({wanted.rows, wanted.columns, 0, 0}); !resized)
        return std::unexpected(resized.error());
    {
        std::lock_guard lock(session.screen_->mutex);
        if (!session.screen_->usable) return refuse(session_text::kScreenUnavailable);
        session.screen_->screen.resize(wanted.rows, wanted.columns);
    }
    session.size_ = wanted;
    return {};
}

void refresh_terminal_exit_status(TerminalSession& session) {
    if (session.exit_status_) return;
    ChildWatch& watch = *session.child_;
    if (watch.exited.load()) {
        // Written before exited turned true and never again: no lock is needed to read it.
        session.exit_status_ = watch.exit_text;
        return;
    }
    if (!watch.wanted.exchange(true)) ExitWatcher::instance().ask();
}

std::expected<void, std::string> stop_terminal_session(TerminalSession& session) {
    // Killing the job cannot fail here (there is no job handle to lose); it also ends
    // what an exited child left running on the terminal.
    reap_in_background(session.child_);
    refresh_terminal_exit_status(session);
    return {};
}

std::string terminal_screen_contents(const TerminalSession& session) {
    std::lock_guard lock(session.screen_->mutex);
    if (!session.screen_->usable) return {};
    return session.screen_->screen.contents();
}

void set_terminal_scrollback(TerminalSession& session, std::size_t offset) {
    std::lock_guard lock(session.screen_->mutex);
    if (session.screen_->usable) session.screen_->screen.set_scrollback_offset(std::min(offset, kScrollbackLines));
}

std::expected<ScreenSnapshot, std::string> snapshot_terminal_screen(const TerminalSession& session) {
    std::lock_guard lock(session.screen_->mutex);
    if (!session.screen_->usable) return refuse(session_text::kScreenUnavailable);
    return session.screen_->screen.snapshot();
}

std::expected<ScreenSnapshot, std::string> snapshot_terminal_screen_at(const TerminalSession& session,
                                                                      std::size_t offset) {
    std::lock_guard lock(session.screen_->mutex);
    if (!session.screen_->usable) return refuse(session_text::kScreenUnavailable);
    Screen& screen = session.screen_->screen;
    const std::size_t live = screen.scrollback_offset();
    screen.set_scrollback_offset(std::min(offset, kScrollbackLines));
    ScreenSnapshot copy = screen.snapshot();
    screen.set_scrollback_offset(live);
    return copy;
}

std::expected<ShownScreen, std::string> shown_terminal_screen(TerminalSession& session) {
    std::unique_lock lock(session.screen_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (session.shown_) return ShownScreen{session.shown_, false};
        lock.lock();
    }
    if (!session.screen_->usable) return refuse(session_text::kScreenUnavailable);
    session.shown_ = session.screen_->screen.shared_snapshot();
    return ShownScreen{session.shown_, true};
}

void release_shown_screen(TerminalSession& session) {
    std::unique_lock lock(session.screen_->mutex, std::try_to_lock);
    if (!lock.owns_lock() || !session.screen_->screen.compacted()) return;
    session.shown_.reset();
    session.screen_->screen.release_shared_snapshot();
}

std::optional<TerminalInputModes> terminal_input_modes(const TerminalSession& session) {
    std::lock_guard lock(session.screen_->mutex);
    if (!session.screen_->usable) return std::nullopt;
    const Screen& screen = session.screen_->screen;
    return TerminalInputModes{screen.application_cursor_keys(), screen.bracketed_paste(), screen.alternate_screen(),
                              screen.rows(), screen.scrollback_offset()};
}

bool take_output_notice(TerminalSession& session) { return session.notices_->noticed.exchange(false); }

std::uint64_t terminal_output_count(const TerminalSession& session) { return session.notices_->count.load(); }

bool terminal_output_ended(const TerminalSession& session) { return session.notices_->ended.load(); }

bool terminal_wakes_on_output(const TerminalSession& session) { return session.wakes_; }

bool finish_released_sessions(std::chrono::steady_clock::time_point deadline) {
    return reapers().wait_idle_until(deadline);
}

TerminalSession::~TerminalSession() {
    if (!input_) return;  // never launched
    // The terminal goes with the reaper (see reap_in_background).
    reap_in_background(child_, std::move(console_));
    // The screen's share, then the queue (the writer sees it closed); the reader and the
    // writer end with the terminal.
    screen_.reset();
    child_.reset();
    input_->close();
}

}  // namespace kestrane::terminal
