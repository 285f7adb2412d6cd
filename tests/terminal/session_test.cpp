// Terminal sessions with real children on real pseudo terminals: what the child writes
// reaches the screen (escape sequences resolved, the last words before the hang-up
// included), input reaches the child in order and within its limits, resizing reaches
// the child, the exit is recorded once, stopping kills a child that ignores SIGTERM and
// everything it started, and the child's environment is the one its launch builds.
#include "terminal/session.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dirs.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "store/profile.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

// The hold of the sessions' reapers, kept in this test program: a reaper's kill of its job
// begins by freezing the job's group with killpg, and in this program killpg is the one
// below, which keeps a reaper's thread there while the hold is on, as a reaper the
// scheduler has not run yet would wait. Every other call goes straight through.
namespace {
struct ReaperHold {
    std::mutex mutex;
    std::condition_variable released;
    bool on = false;
    int held = 0;  // the reapers' calls that waited since the hold was put on
};
// Never destroyed: a reaper may still be at work as the program ends.
ReaperHold& reaper_hold() {
    static auto* hold = new ReaperHold();
    return *hold;
}
bool on_a_reaper_thread() {
    char name[16] = {};
    return ::pthread_getname_np(::pthread_self(), name, sizeof name) == 0 && std::string_view(name) == "terminal-reap";
}
}  // namespace

extern "C" int killpg(pid_t group, int signal) noexcept {
    if (group < 0) {
        errno = EINVAL;
        return -1;
    }
    if (on_a_reaper_thread()) {
        ReaperHold& hold = reaper_hold();
        std::unique_lock lock(hold.mutex);
        if (hold.on) {
            ++hold.held;
            hold.released.wait(lock, [&] { return !hold.on; });
        }
    }
    return ::kill(-group, signal);
}

namespace kestrane::terminal {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::kill_if_still_running;
using kestrane::testing::process_running;
using kestrane::testing::see_process;
using kestrane::testing::still_running;
using kestrane::testing::TempDir;

// Waits (at most 10 s) until pred holds; true when it did.
bool eventually(const std::function<bool()>& pred) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

bool process_alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

struct Sessions : ::testing::Test {
    TempDir folder{"kestrane-terminal"};

    std::unique_ptr<TerminalSession> shell(const std::string& script, providers::EnvPairs account = {},
                                           LaunchEnvironment environment = process_launch_environment()) {
        auto session = launch_terminal_session("/bin/sh", {"-c", script}, folder.path().string(), std::move(account),
                                               environment);
        EXPECT_TRUE(session) << (session ? "" : session.error());
        return session ? std::move(*session) : nullptr;
    }
    // Waits until the screen shows `text` somewhere.
    bool shows(const TerminalSession& session, const std::string& text) {
        return eventually([&] { return terminal_screen_contents(session).find(text) != std::string::npos; });
    }
    bool exits(TerminalSession& session) {
        return eventually([&] {
            refresh_terminal_exit_status(session);
            return session.exit_status().has_value();
        });
    }
};

TEST_F(Sessions, OutputReachesTheScreenWithItsEscapeSequencesResolved) {
    auto session = shell("printf 'plain \\033[1;31mred\\033[0m \\033[38;5;208mdone\\n'; stty size; "
                         "echo \"TERM=$TERM\"; printf 'last words'");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->size(), (ScreenSize{28, 90}));
    // The last words were written just before the hang-up (EIO) and are still read.
    ASSERT_TRUE(exits(*session));
    ASSERT_TRUE(shows(*session, "last words")) << terminal_screen_contents(*session);
    const std::string text = terminal_screen_contents(*session);
    EXPECT_EQ(text.substr(0, text.find("last words") + 10), "plain red done\n28 90\nTERM=xterm-256color\nlast words");
    auto screen = snapshot_terminal_screen(*session);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->rows, 28);
    EXPECT_EQ(screen->columns, 90);
    EXPECT_EQ(screen->at(0, 6).text, "r");
    EXPECT_EQ(screen->at(0, 6).foreground, (CellColor{CellColor::Kind::Indexed, 1}));
    EXPECT_TRUE(screen->at(0, 6).bold);
    EXPECT_EQ(screen->at(0, 10).foreground, (CellColor{CellColor::Kind::Indexed, 208}));
    EXPECT_EQ(session->exit_status(), "Success");
}

TEST_F(Sessions, InputReachesTheChildInOrderAndTheScreenAnswersItsQueries) {
    // Without echo and line editing the shell reads exactly what was typed.
    auto session = shell("stty -echo; echo ready; while read line; do echo \"got:$line\"; done");
    ASSERT_TRUE(session);
    ASSERT_TRUE(shows(*session, "ready"));
    for (const char* line : {"one\r", "two\r", "", "three\r"})
        ASSERT_TRUE(send_terminal_input(*session, line).has_value());
    EXPECT_TRUE(shows(*session, "got:one\ngot:two\ngot:three")) << terminal_screen_contents(*session);

    // A cursor position query is answered by the screen through the input queue.
    auto asking = shell("stty raw -echo; printf '\\033[3;7H\\033[6n'; head -c 6 | od -An -c");
    ASSERT_TRUE(asking);
    EXPECT_TRUE(shows(*asking, "033   [   3   ;   7   R")) << terminal_screen_contents(*asking);
}

TEST_F(Sessions, InputLimitsAndTheQueueOfABlockedChild) {
    // The child reads nothing, so the terminal's input fills and the writer blocks.
    auto session = shell("stty raw -echo; echo ready; sleep 1000");
    ASSERT_TRUE(session);
    ASSERT_TRUE(shows(*session, "ready"));
    EXPECT_EQ(send_terminal_input(*session, std::string(16'385, 'x')).error(), "Input exceeds 16 KiB; split the paste");
    const std::string chunk(16'384, 'y');
    std::size_t queued = 0;
    std::string refusal;
    for (int i = 0; i < 200 && refusal.empty(); ++i) {
        if (auto sent = send_terminal_input(*session, chunk)) ++queued;
        else refusal = sent.error();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(refusal, "Terminal input not queued: sending on a full channel");
    // Sixteen buffers wait in the queue, besides what the terminal took before it filled.
    EXPECT_GE(queued, 16u);
    EXPECT_LE(queued, 16u + 64u);
    // Stopping a session whose writer is blocked returns at once, and releasing it too.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(stop_terminal_session(*session).has_value());
    session.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST_F(Sessions, AfterTheHangUpInputIsRefused) {
    auto session = shell("exit 0");
    ASSERT_TRUE(session);
    // The exit is not recorded yet (nobody refreshed it): input is queued, the writer
    // meets the hang-up (EIO) and closes the queue. A writer that a loaded machine runs late
    // may first let the queue fill: that refusal passes, the closed one is what comes after.
    std::string refusal;
    ASSERT_TRUE(eventually([&] {
        auto sent = send_terminal_input(*session, "x");
        if (!sent) refusal = sent.error();
        return !sent && refusal != "Terminal input not queued: sending on a full channel";
    }));
    EXPECT_EQ(refusal, "Terminal input not queued: sending on a closed channel");
    ASSERT_TRUE(exits(*session));
    EXPECT_EQ(send_terminal_input(*session, "x").error(), "Process has exited");
}

TEST_F(Sessions, TheExitIsRecordedOnceAndTheScreenStaysAvailable) {
    auto session = shell("seq 1 47; exit 3");
    ASSERT_TRUE(session);
    ASSERT_TRUE(exits(*session));
    EXPECT_EQ(session->exit_status(), "Exited with code 3");
    refresh_terminal_exit_status(*session);
    ASSERT_TRUE(stop_terminal_session(*session).has_value());
    EXPECT_EQ(session->exit_status(), "Exited with code 3");
    EXPECT_EQ(send_terminal_input(*session, "ls\r").error(), "Process has exited");
    // 47 lines and the empty line after them: 20 lines went to the scrollback.
    ASSERT_TRUE(shows(*session, "47"));
    set_terminal_scrollback(*session, 10'000);
    EXPECT_EQ(snapshot_terminal_screen(*session)->scrollback_offset, 20u);
    EXPECT_EQ(terminal_input_modes(*session)->scrollback_offset, 20u);
    EXPECT_EQ(terminal_screen_contents(*session).substr(0, 4), "1\n2\n");
    set_terminal_scrollback(*session, 0);
    ASSERT_TRUE(resize_terminal_session(*session, 40, 100).has_value());
    EXPECT_EQ(session->size(), (ScreenSize{40, 100}));
    EXPECT_EQ(snapshot_terminal_screen(*session)->rows, 40);
}

TEST_F(Sessions, ScrollbackIsCappedAndASnapshotFurtherBackLeavesTheLiveView) {
    auto session = shell("seq 1 600");
    ASSERT_TRUE(session);
    ASSERT_TRUE(exits(*session));
    ASSERT_TRUE(shows(*session, "600"));
    set_terminal_scrollback(*session, 10'000);
    EXPECT_EQ(snapshot_terminal_screen(*session)->scrollback_offset, 500u);
    set_terminal_scrollback(*session, 0);
    auto back = snapshot_terminal_screen_at(*session, 50);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->scrollback_offset, 50u);
    // The live screen shows 574..600 and an empty row; 50 lines back it starts at 524.
    EXPECT_EQ(back->at(0, 0).text + back->at(0, 1).text + back->at(0, 2).text, "524");
    EXPECT_EQ(snapshot_terminal_screen(*session)->scrollback_offset, 0u);
    EXPECT_EQ(terminal_screen_contents(*session).substr(0, 4), "574\n");
}

// The shown rows' text, trailing blanks removed.
std::vector<std::string> row_texts(const ScreenSnapshot& screen) {
    std::vector<std::string> out;
    for (std::uint16_t r = 0; r < screen.rows; ++r) {
        std::string text;
        for (std::uint16_t c = 0; c < screen.columns; ++c) text += screen.at(r, c).text;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out.push_back(std::move(text));
    }
    return out;
}

// The first number of a copy showing consecutive numbers from the top (the last of them
// may be cut where a read of the output ended), then empty rows only; 0 for an empty
// copy, nullopt for a copy of any other form.
std::optional<long> first_of_a_run(const ScreenSnapshot& screen) {
    const auto rows = row_texts(screen);
    std::optional<long> first, last;
    bool ended = false, cut = false;
    for (const auto& text : rows) {
        if (text.empty()) {
            ended = true;
            continue;
        }
        if (ended || cut || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        const long value = std::stol(text);
        if (last && value != *last + 1) {
            if (!std::to_string(*last + 1).starts_with(text)) return std::nullopt;
            cut = true;
            continue;
        }
        if (!first) first = value;
        last = value;
    }
    return first ? first : std::optional<long>(0);
}

TEST_F(Sessions, OutputArrivingWhileTheViewReadsIsNeitherTornNorReorderedNorLost) {
    auto session = shell("seq 1 20000");
    ASSERT_TRUE(session);
    // Read as a view would, as fast as it can, while the reader thread feeds the screen.
    long previous = 0;
    std::size_t reads = 0, behind = 0;
    std::shared_ptr<const ScreenSnapshot> last;
    while (!terminal_output_ended(*session)) {
        auto shown = shown_terminal_screen(*session);
        ASSERT_TRUE(shown) << shown.error();
        ++reads;
        if (!shown->current) {
            ++behind;
            // A copy given while the screen was busy is the one given before.
            EXPECT_EQ(shown->screen, last);
        }
        last = shown->screen;
        const auto first = first_of_a_run(*shown->screen);
        ASSERT_TRUE(first) << "a torn copy after " << previous;
        EXPECT_GE(*first, previous);
        previous = *first;
    }
    ASSERT_TRUE(exits(*session));
    // Once the output ended, the next read is current and shows the end: 19974..20000.
    auto shown = shown_terminal_screen(*session);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->current);
    EXPECT_EQ(first_of_a_run(*shown->screen), 19974);
    // Nothing went missing in between: the scrollback runs on from 19474.
    set_terminal_scrollback(*session, 500);
    shown = shown_terminal_screen(*session);
    ASSERT_TRUE(shown);
    EXPECT_EQ(first_of_a_run(*shown->screen), 19474);
    std::printf("%zu reads, %zu of the last copy\n", reads, behind);
}

// A view that stops drawing a terminal whose output ended lets go of the full copy it drew
// (the screen keeps only its compact rows); drawing it again shows the same cells. A
// terminal still running keeps its copy.
TEST_F(Sessions, AnEndedTerminalNoLongerDrawnLetsGoOfItsFullCopyAndDrawsTheSameAgain) {
    auto running = shell("printf 'still \\033[1;32mhere\\033[0m\\n'; read x");
    auto ended = shell("printf 'done \\033[1;31mred\\033[0m \\342\\224\\200\\342\\224\\200\\n'; exit 3");
    ASSERT_TRUE(running);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(shows(*running, "still here"));
    ASSERT_TRUE(exits(*ended));
    ASSERT_TRUE(eventually([&] { return terminal_output_ended(*ended); }));

    struct Case {
        std::string name;
        TerminalSession& session;
        bool let_go;
    };
    for (const Case& c : std::vector<Case>{{"ended", *ended, true}, {"running", *running, false}}) {
        SCOPED_TRACE(c.name);
        std::weak_ptr<const ScreenSnapshot> drawn;
        ScreenSnapshot before;
        {
            auto shown = shown_terminal_screen(c.session);
            ASSERT_TRUE(shown) << shown.error();
            drawn = shown->screen;
            before = *shown->screen;
        }
        EXPECT_FALSE(drawn.expired());  // held between frames
        release_shown_screen(c.session);
        EXPECT_EQ(drawn.expired(), c.let_go);
        auto again = shown_terminal_screen(c.session);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->screen == drawn.lock(), !c.let_go);
        EXPECT_EQ(again->screen->rows, before.rows);
        EXPECT_EQ(again->screen->columns, before.columns);
        EXPECT_TRUE(again->screen->cells == before.cells);
        EXPECT_EQ(again->screen->cursor.row, before.cursor.row);
        EXPECT_EQ(again->screen->cursor.column, before.cursor.column);
        EXPECT_EQ(again->screen->cursor_visible, before.cursor_visible);
    }
    // The ended terminal's cells are the ones it printed, colour and box drawing included.
    auto shown = shown_terminal_screen(*ended);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->screen->at(0, 0).text, "d");
    EXPECT_EQ(shown->screen->at(0, 5).text, "r");
    EXPECT_TRUE(shown->screen->at(0, 5).bold);
    EXPECT_EQ(shown->screen->at(0, 9).text, "\xE2\x94\x80");
    ASSERT_TRUE(send_terminal_input(*running, "\r").has_value());
}

TEST_F(Sessions, SessionsEndingTogetherGetTheirOwnExitsAndReleasingOneBeingWatchedIsSafe) {
    std::vector<std::unique_ptr<TerminalSession>> kept;
    for (int code = 1; code <= 8; ++code) {
        kept.push_back(shell("exit " + std::to_string(code)));
        ASSERT_TRUE(kept.back());
        // Released at once, while the exit watcher may be looking at it.
        auto released = shell("sleep 0.02; exit 9");
        ASSERT_TRUE(released);
        released.reset();
    }
    for (int code = 1; code <= 8; ++code) {
        ASSERT_TRUE(exits(*kept[code - 1]));
        EXPECT_EQ(kept[code - 1]->exit_status(), "Exited with code " + std::to_string(code));
    }
}

TEST_F(Sessions, ResizingClampsAndReachesTheChild) {
    auto session = shell("stty -echo; echo ready; while read line; do stty size; done");
    ASSERT_TRUE(session);
    ASSERT_TRUE(shows(*session, "ready"));
    struct Case {
        std::uint16_t rows, columns;
        ScreenSize applied;
        std::string stty;
    };
    const Case cases[] = {
        {2, 300, {4, 240}, "4 240"},
        {100, 240, {100, 240}, "100 240"},
        {30, 100, {30, 100}, "30 100"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(resize_terminal_session(*session, c.rows, c.columns).has_value());
        EXPECT_EQ(session->size(), c.applied);
        EXPECT_EQ(snapshot_terminal_screen(*session)->rows, c.applied.rows);
        EXPECT_EQ(snapshot_terminal_screen(*session)->columns, c.applied.columns);
        ASSERT_TRUE(send_terminal_input(*session, "\r").has_value());
        EXPECT_TRUE(shows(*session, c.stty)) << c.stty << "\n" << terminal_screen_contents(*session);
    }
    // The same size again changes nothing.
    ASSERT_TRUE(resize_terminal_session(*session, 30, 100).has_value());
    EXPECT_EQ(session->size(), (ScreenSize{30, 100}));
}

TEST_F(Sessions, StoppingKillsAChildThatIgnoresSigtermAndEverythingItStarted) {
    auto session = shell("trap '' TERM; sleep 1000 & echo \"bg=$!\"; wait");
    ASSERT_TRUE(session);
    ASSERT_TRUE(shows(*session, "bg="));
    const std::string text = terminal_screen_contents(*session);
    const pid_t background = std::stoi(text.substr(text.find("bg=") + 3));
    const pid_t shell_pid = session->pid();
    ASSERT_TRUE(process_alive(background));
    ::kill(shell_pid, SIGTERM);  // ignored
    std::this_thread::sleep_for(50ms);
    refresh_terminal_exit_status(*session);
    EXPECT_FALSE(session->exit_status());
    ASSERT_TRUE(stop_terminal_session(*session).has_value());
    ASSERT_TRUE(exits(*session));
    EXPECT_EQ(session->exit_status(), "Ended by signal 9 (SIGKILL)");
    EXPECT_FALSE(process_alive(shell_pid));
    EXPECT_TRUE(eventually([&] { return !process_alive(background); }));
    EXPECT_EQ(send_terminal_input(*session, "x").error(), "Process has exited");
}

TEST_F(Sessions, ReleasingARunningSessionEndsItsProcesses) {
    auto session = shell("sleep 1000 & echo \"bg=$!\"; wait");
    ASSERT_TRUE(session);
    ASSERT_TRUE(shows(*session, "bg="));
    const std::string text = terminal_screen_contents(*session);
    const pid_t background = std::stoi(text.substr(text.find("bg=") + 3));
    const pid_t shell_pid = session->pid();
    session.reset();
    EXPECT_TRUE(eventually([&] { return !process_alive(shell_pid); }));
    EXPECT_TRUE(eventually([&] { return !process_alive(background); }));
}

// A child that cannot be reaped at once (an idle debugger holds it, so its end is told to
// the debugger first) is reaped by a worker: stopping and releasing its session return
// without waiting for it, and the child is reaped once the debugger lets go.
TEST_F(Sessions, AChildThatDoesNotDieIsReapedByAWorkerNotWaitedFor) {
    auto session = shell("echo ready; exec sleep 1000");
    ASSERT_TRUE(session);
    ASSERT_TRUE(shows(*session, "ready"));
    const pid_t pid = session->pid();
    platform::SpawnOptions options;
    options.argv = {PTRACE_HOLD, std::to_string(pid)};
    options.env = platform::current_environment();
    auto holder = platform::spawn(options);
    ASSERT_TRUE(holder) << holder.error().text();
    std::string said;
    char buffer[16];
    while (said.find('\n') == std::string::npos) {
        auto n = platform::read_some(holder->stdout_fd().get(), buffer);
        if (!n || *n == 0) break;
        said.append(buffer, *n);
    }
    ASSERT_EQ(said, "held\n") << "the debugger's stand-in could not attach";
    auto released = std::async(std::launch::async, [&] {
        (void)stop_terminal_session(*session);
        session.reset();
    });
    const bool returned = released.wait_for(20s) == std::future_status::ready;
    // The child is killed but not reaped while it is held.
    EXPECT_TRUE(process_alive(pid));
    holder->stdin_fd().reset();  // the debugger lets go
    (void)holder->wait();
    released.wait();
    EXPECT_TRUE(returned) << "stopping or releasing the session waited for its child";
    EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
}

// Runs `argv` in `folder` to its end; what it printed, whether it succeeded, and the
// processes it said it left in sessions of their own ("bg=<pid>" lines), each looked at as
// soon as it was said, while the program that started it runs on.
struct ProgramRun {
    std::string said;
    std::string ended;  // empty on success
    std::vector<kestrane::testing::SeenProcess> left;
};
ProgramRun run_program(std::vector<std::string> argv, const std::filesystem::path& folder) {
    platform::SpawnOptions options;
    options.argv = std::move(argv);
    options.cwd = folder;
    options.env = platform::current_environment();
    options.pipe_stdin = false;
    auto program = platform::spawn(options);
    if (!program) return {"", program.error().text(), {}};
    ProgramRun run;
    char buffer[256];
    std::size_t scanned = 0;  // where the next line of what it said starts
    for (;;) {
        auto n = platform::read_some(program->stdout_fd().get(), buffer);
        if (!n || *n == 0) break;
        run.said.append(buffer, *n);
        for (std::size_t end; (end = run.said.find('\n', scanned)) != std::string::npos; scanned = end + 1) {
            const std::size_t at = run.said.find("bg=", scanned);
            if (at >= end) continue;
            pid_t pid = 0;
            const char* digits = run.said.data() + at + 3;
            if (std::from_chars(digits, run.said.data() + end, pid).ec == std::errc()) run.left.push_back(see_process(pid));
        }
    }
    auto ended = program->wait();
    if (!ended) run.ended = ended.error().text();
    else if (!ended->success()) run.ended = describe_exit_status(*ended);
    return run;
}

// None of `left` runs (nor is stopped) once the program that had them ended; a failure
// names each, which is then killed if its pid still names it.
void expect_none_outlived(const std::vector<kestrane::testing::SeenProcess>& left, const std::string& program) {
    EXPECT_TRUE(eventually([&] { return std::none_of(left.begin(), left.end(), still_running); })) << program;
    for (const auto& process : left) {
        EXPECT_FALSE(still_running(process))
            << program << ": " << process.pid << " outlived the program that released its session";
        kill_if_still_running(process);
    }
}

// The kill those checks end with reaches the process they saw, and no other that holds
// its pid by then: one whose start time is not the one seen is left running. (Each child
// is then ended here, and how it ended tells which signal came first.)
TEST(SeenProcesses, AKillReachesOnlyTheProcessFirstSeenUnderItsPid) {
    const auto sleeper = [] {
        platform::SpawnOptions options;
        options.argv = {"/bin/sleep", "1000"};
        options.env = platform::current_environment();
        return platform::spawn(options);
    };
    auto other = sleeper();
    ASSERT_TRUE(other) << other.error().text();
    const kestrane::testing::SeenProcess seen = see_process(other->pid());
    ASSERT_TRUE(seen.start_time) << "the child was not seen running";
    // What the pid would name once reused: another process than the one seen then.
    const kestrane::testing::SeenProcess earlier{seen.pid, *seen.start_time - 1};
    EXPECT_FALSE(still_running(earlier));
    kill_if_still_running(earlier);
    ::kill(other->pid(), SIGTERM);  // an unreaped child of ours: its pid is its own
    auto ended = other->wait();
    ASSERT_TRUE(ended) << ended.error().text();
    EXPECT_EQ(ended->signal, SIGTERM) << "a process that only held the pid seen was killed";

    auto same = sleeper();
    ASSERT_TRUE(same) << same.error().text();
    const kestrane::testing::SeenProcess first = see_process(same->pid());
    EXPECT_TRUE(still_running(first));
    kill_if_still_running(first);
    ended = same->wait();
    ASSERT_TRUE(ended) << ended.error().text();
    EXPECT_EQ(ended->signal, SIGKILL) << "the process seen was not killed";
}

// Sessions released as the program ends, as the window's are when it closes: each shell
// left a process in a session of its own (as the Codex CLI's background server does), and
// none of them outlives the program, neither frozen by a reaper that the end cut short
// nor running on, whether the job had seen it before the release or not.
TEST_F(Sessions, SessionsReleasedAsTheProgramEndsLeaveNoProcessBehind) {
    for (const char* mode : {"seen", "unseen"}) {
        const ProgramRun run = run_program({RELEASE_AT_EXIT, "4", mode}, folder.path());
        EXPECT_EQ(run.ended, "") << mode << "\n" << run.said;
        ASSERT_EQ(run.left.size(), 4u) << mode << ": " << run.said;
        expect_none_outlived(run.left, mode);
    }
}

// A test program that drops live sessions as its last test ends (a desk test stopped
// mid-way): it waits for their reapers before it returns, as the window does, so that
// nothing they had to kill outlives it.
TEST_F(Sessions, ATestProgramEndingWithLiveSessionsLeavesNoProcessBehind) {
    const ProgramRun run = run_program({DROP_AT_EXIT}, folder.path());
    EXPECT_EQ(run.ended, "") << run.said;
    ASSERT_EQ(run.left.size(), 8u) << run.said;
    expect_none_outlived(run.left, "the test program");
}

// A stop and a release in one step, as replacing a running installer makes them: the
// terminal goes to the stop's reaper, which closes it only once it has killed the job.
// Closed at the release, its hang-up would end the shell before the reaper froze the job,
// and what the shell had started in a session of its own (unseen by the job: nothing
// polled it) would run on. The stop's reaper is held until the release has handed over.
TEST_F(Sessions, AStopAndAReleaseInOneStepCloseTheTerminalOnlyOnceTheJobIsKilled) {
    auto session = shell("setsid sh -c 'echo \"bg=$$\"; exec sleep 1000' & wait");
    ASSERT_TRUE(session);
    kestrane::testing::SeenProcess background;
    ASSERT_TRUE(eventually([&] {
        const std::string text = terminal_screen_contents(*session);
        const std::size_t at = text.find("bg=");
        if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
        background = see_process(std::stoi(text.substr(at + 3)));
        return true;
    })) << "the shell's background process did not show\n" << terminal_screen_contents(*session);
    const pid_t shell_pid = session->pid();
    // While held, the reapers wait before they kill their jobs (see killpg above).
    struct Held {
        Held() {
            std::lock_guard lock(reaper_hold().mutex);
            reaper_hold().on = true;
            reaper_hold().held = 0;
        }
        ~Held() {
            {
                std::lock_guard lock(reaper_hold().mutex);
                reaper_hold().on = false;
            }
            reaper_hold().released.notify_all();
        }
    };
    std::optional<Held> held;
    held.emplace();
    ASSERT_TRUE(stop_terminal_session(*session).has_value());
    session.reset();
    // Nothing but a hang-up can end the shell while its reaper is held; one comes within
    // moments of the terminal's close, so the look for it ends there.
    const auto give_up = std::chrono::steady_clock::now() + 2s;
    while (process_running(shell_pid) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    const bool hung_up = !process_running(shell_pid);
    // The stop's reaper came to its kill and waits there (waited for: a loaded machine runs it late).
    const bool reached = eventually([] {
        std::lock_guard lock(reaper_hold().mutex);
        return reaper_hold().held > 0;
    });
    held.reset();
    EXPECT_TRUE(reached) << "the stop's reaper never came to its kill while held: the hold held nothing";
    EXPECT_FALSE(hung_up) << "the release closed the terminal before the stop's reaper killed the job";
    EXPECT_TRUE(finish_released_sessions(std::chrono::steady_clock::now() + 30s)) << "the reaper did not finish";
    EXPECT_FALSE(still_running(background)) << background.pid << ", started in a session of its own, outlived the job";
    kill_if_still_running(background);
}

TEST_F(Sessions, RefusedLaunchesStartNothingAndTakeNoId) {
    auto first = shell("true");
    ASSERT_TRUE(first);
    const std::string here = folder.path().string();
    EXPECT_EQ(launch_terminal_session("  \t", {}, here, {}).error(), "Choose an executable");
    EXPECT_EQ(launch_terminal_session("/bin/sh", {}, (folder / "missing").string(), {}).error(),
              "Project folder does not exist");
    auto missing = launch_terminal_session("/no/such/program", {"--flag"}, here, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Could not start \"/no/such/program\" \"--flag\" in \"" + here +
                                   "\": No such file or directory (os error 2)");
    auto nul = launch_terminal_session("/bin/sh", {std::string("a\0b", 3)}, here, {});
    EXPECT_EQ(nul.error(), "invalid encoding for command line argument \"a\\0b\"");
    auto second = shell("true");
    ASSERT_TRUE(second);
    auto third = launch_plain_terminal_session("/bin/sh", {"-c", "true"}, here);
    ASSERT_TRUE(third);
    EXPECT_EQ(second->id(), first->id() + 1);
    EXPECT_EQ((*third)->id(), second->id() + 1);
}

TEST_F(Sessions, TheChildsEnvironment) {
    const std::string script =
        "echo \"T=$TERM K=${OPENAI_API_KEY:-none} C=${CURSOR_API_KEY:-none} O=${NODE_OPTIONS:-none}\"";
    LaunchEnvironment environment;
    environment.base = {"PATH=/usr/bin:/bin", "HOME=" + folder.path().string(), "TERM=dumb",
                        "OPENAI_API_KEY=inherited-key", "cursor_api_key=lower-case", "NODE_OPTIONS=--x"};
    struct Case {
        const char* name;
        providers::EnvPairs account;
        std::string expected;
    };
    const Case cases[] = {
        // Provider keys never reach a child unasked; ordinary variables do.
        {"no account", {}, "T=xterm-256color K=none C=none O=--x"},
        // An isolated account removes the credentials in any case and sets its own.
        {"isolated account",
         {{"VANTORELL_ISOLATED_ACCOUNT", "1"}, {"OPENAI_API_KEY", "account-key"}},
         "T=xterm-256color K=account-key C=none O=--x"},
    };
    for (const Case& c : cases) {
        auto session = shell(script, c.account, environment);
        ASSERT_TRUE(session) << c.name;
        EXPECT_TRUE(shows(*session, c.expected)) << c.name << "\n" << terminal_screen_contents(*session);
    }
    // The lower-case spelling is another variable on Linux, but it is a credential all the
    // same: an isolated account must not see it.
    auto session = shell("env | grep -ci cursor_api_key", {{"VANTORELL_ISOLATED_ACCOUNT", "1"}}, environment);
    ASSERT_TRUE(session);
    EXPECT_TRUE(shows(*session, "0")) << terminal_screen_contents(*session);
}

TEST_F(Sessions, InsideACandidateProfileTheChildGetsItsHomes) {
    auto root = store::prepare_candidate_root((folder / "root").string(),
                                              [](std::string_view) { return std::optional<std::string>(); });
    ASSERT_TRUE(root) << root.error();
    LaunchEnvironment environment{&*root, {"PATH=/usr/bin:/bin", "HOME=/home/someone", "NODE_OPTIONS=--x"}};
    auto session = shell("echo \"H=$HOME O=${NODE_OPTIONS:-none}\"", {}, environment);
    ASSERT_TRUE(session);
    const std::string defaults = (root->root / "data" / "provider-defaults").string();
    EXPECT_TRUE(shows(*session, "O=none")) << terminal_screen_contents(*session);
    auto text = terminal_screen_contents(*session);
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());  // a long path wraps
    EXPECT_NE(text.find("H=" + defaults), std::string::npos) << text;

    // The profile layer's refusal comes before the launch's own checks.
    auto refused = launch_terminal_session("  ", {}, (folder / "missing").string(), {{"CODEX_HOME", "/outside"}},
                                           environment);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error(), "Choose an executable");
    EXPECT_NE(refused.error(), "Project folder does not exist");
}

}  // namespace
}  // namespace kestrane::terminal
