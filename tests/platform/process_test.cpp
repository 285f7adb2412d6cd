/*
 * Starts real programs through spawn and checks what they see and how they end: environment,
 * working folder, descriptors, signals, process group and exit status. A typical test builds
 * SpawnOptions, reads the child's output to end of file through its pipe, then compares the text
 * or the status from wait. Failures to start are expected in spawn's own return value, as an
 * errno. Later tests cover the steps of terminate and the PATH lookup of find_executable. Many
 * children block in the shell's read, so closing their stdin is what lets them go on.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/dirs.h"
#include "test_support.h"

namespace kestrane::platform {
namespace {

using namespace std::chrono_literals;
using testing::read_all;
using testing::TempDir;
namespace fs = std::filesystem;

// Passes the test's own environment on explicitly, since spawn uses the env list exactly as given;
// the scripts below need its PATH to find grep, cut and readlink.
SpawnOptions with_env(std::vector<std::string> argv) {
    SpawnOptions options;
    options.argv = std::move(argv);
    options.env = current_environment();
    return options;
}

TEST(Spawn, ExecFailureIsReportedAsOsError) {
    TempDir dir;
    testing::write_text(dir / "not-executable", "#!/bin/sh\n");
    ::chmod((dir / "not-executable").c_str(), 0644);
    struct Case {
        std::string program;
        int code;
    };
    // Four ways to fail: a missing path, a file of mode 0644, a directory, and a bare name found
    // nowhere on PATH. The directory gives EACCES, as the file without execute permission does.
    for (const Case& c : {Case{"/nonexistent/program", ENOENT}, Case{(dir / "not-executable").string(), EACCES},
                          Case{dir.path().string(), EACCES}, Case{"no-such-program-kestrane", ENOENT}}) {
        SCOPED_TRACE(c.program);
        auto child = spawn(with_env({c.program}));
        ASSERT_FALSE(child.has_value());
        EXPECT_EQ(child.error(), OsError::from_errno(c.code));
    }
    EXPECT_EQ(spawn(with_env({"/nonexistent/program"})).error().text(),
              "No such file or directory (os error 2)");
    // Default options name no program at all, which is an invalid argument rather than a failed
    // exec.
    EXPECT_EQ(spawn(SpawnOptions{}).error().code, EINVAL);
}

TEST(Spawn, EnvironmentBlockIsUsedExactly) {
    SpawnOptions options;
    options.argv = {"/usr/bin/env"};
    // Covers a value with a space, an empty value and bytes outside ASCII; the child has to print
    // them unchanged and in this order.
    options.env = {"A=1", "B=two words", "EMPTY=", "UTF=\xc3\xa9"};
    auto child = spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error().text();
    EXPECT_EQ(read_all(child->stdout_fd().get()), "A=1\nB=two words\nEMPTY=\nUTF=\xc3\xa9\n");
    EXPECT_EQ(child->wait().value(), (ExitStatus{0, 0}));

    // An empty list means an empty environment, not an inherited one.
    options.env = {};
    auto bare = spawn(options);
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(read_all(bare->stdout_fd().get()), "");
}

TEST(Spawn, ProgramIsSearchedInTheChildsPath) {
    TempDir dir;
    testing::write_text(dir / "kestrane-hello", "#!/bin/sh\necho hello from path\n");
    ::chmod((dir / "kestrane-hello").c_str(), 0755);
    SpawnOptions options;
    options.argv = {"kestrane-hello"};
    // The folder is only on the PATH handed to the child, so a lookup in the parent's PATH would
    // miss the script. The missing first entry must not stop the search.
    options.env = {"PATH=/nonexistent:" + dir.path().string() + ":/usr/bin:/bin"};
    auto child = spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error().text();
    EXPECT_EQ(read_all(child->stdout_fd().get()), "hello from path\n");
}

TEST(Spawn, WorkingFolderIsHonoured) {
    TempDir dir;
    SpawnOptions options = with_env({"/bin/pwd", "-P"});
    options.cwd = dir.path();
    auto child = spawn(options);
    ASSERT_TRUE(child.has_value());
    // pwd -P prints the path with links resolved, so the expected side is made canonical too; the
    // temporary folder may lie behind a link.
    EXPECT_EQ(read_all(child->stdout_fd().get()), fs::canonical(dir.path()).string() + "\n");

    options.cwd = dir / "missing";
    auto missing = spawn(options);
    ASSERT_FALSE(missing.has_value());
    // /bin/pwd itself exists, so this ENOENT is the failed change of folder, reported through
    // spawn like an exec error.
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(Spawn, OnlyTheThreeStandardDescriptorsReachTheChild) {
    // A descriptor deliberately left inheritable must still not reach the child.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // F_DUPFD picks the lowest free number from 200 up and leaves close-on-exec off, so cleaning
    // up only the low descriptors would not be enough.
    int leaked_high = ::fcntl(leaked, F_DUPFD, 200);
    auto child = spawn(with_env({PLATFORM_TEST_HELPER, "list-fds"}));
    ::close(leaked);
    ::close(leaked_high);
    ASSERT_TRUE(child.has_value()) << child.error().text();
    EXPECT_EQ(read_all(child->stdout_fd().get()), "0 1 2\n");
}

TEST(Spawn, AProgramDescriptorRunsTheFileItOpenedNotThePath) {
    TempDir dir;
    const fs::path script = dir / "program";
    testing::write_text(script, "#!/bin/sh\necho opened \"$@\"\n");
    ::chmod(script.c_str(), 0700);
    // Opened before the rename below. The descriptor keeps referring to the first script's inode,
    // while the path comes to name the second script.
    int fd = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    UniqueFd opened(fd);
    testing::write_text(dir / "other", "#!/bin/sh\necho other\n");
    ::chmod((dir / "other").c_str(), 0700);
    fs::rename(dir / "other", script);
    // Rows one and two run the opened file whatever the path says, even one that does not exist.
    // Row three, with -1, goes by the path and gets the replacement. The "a" in the output is the
    // argument after argv[0].
    struct Case {
        int program_fd;
        std::string path;
        std::string out;
    } const cases[] = {{opened.get(), script.string(), "opened a\n"},
                       {opened.get(), "/nonexistent/program", "opened a\n"},
                       {-1, script.string(), "other\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SpawnOptions options = with_env({c.path, "a"});
        options.program_fd = c.program_fd;
        auto child = spawn(options);
        ASSERT_TRUE(child.has_value()) << child.error().text();
        EXPECT_EQ(read_all(child->stdout_fd().get()), c.out);
    }
    // A binary through its descriptor, and one that cannot run: the system's reason.
    UniqueFd echo(::open("/bin/echo", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(echo);
    SpawnOptions binary = with_env({"echo", "binary"});
    binary.program_fd = echo.get();
    auto child = spawn(binary);
    ASSERT_TRUE(child.has_value()) << child.error().text();
    EXPECT_EQ(read_all(child->stdout_fd().get()), "binary\n");
    testing::write_text(dir / "data", "not a program");
    ::chmod((dir / "data").c_str(), 0700);
    UniqueFd data(::open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC));
    SpawnOptions bad = with_env({"data"});
    bad.program_fd = data.get();
    // The file is executable but has neither a known binary format nor a #! line. The kernel's
    // refusal is passed on, with no fallback to running it as a shell script as execvp would do.
    EXPECT_EQ(spawn(bad).error(), OsError::from_errno(ENOEXEC));
}

TEST(Spawn, PipesCarryAllThreeStreams) {
    // Uses each stream once: a line in through stdin, one out on stdout, one on stderr, then a
    // code that is not zero.
    auto child = spawn(with_env({"/bin/sh", "-c", "read line; echo \"out:$line\"; echo err >&2; exit 3"}));
    ASSERT_TRUE(child.has_value());
    for (int fd : {child->stdin_fd().get(), child->stdout_fd().get(), child->stderr_fd().get()})
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    const char input[] = "hello\n";
    // The minus 1 leaves out the terminating NUL, so six bytes are sent.
    ASSERT_EQ(::write(child->stdin_fd().get(), input, sizeof input - 1), ssize_t(sizeof input - 1));
    // Reading stdout to its end before stderr works because the few bytes on stderr fit in the
    // pipe. A child writing more than a pipe holds there would block, and both sides would wait.
    EXPECT_EQ(read_all(child->stdout_fd().get()), "out:hello\n");
    EXPECT_EQ(read_all(child->stderr_fd().get()), "err\n");
    EXPECT_EQ(child->wait().value(), (ExitStatus{3, 0}));
}

TEST(Spawn, UnpipedStreamsAreNullDevice) {
    // Inside $( ) the variable $$ is still the outer shell's pid, so readlink reports the shell's
    // own stdin and stdout, not those of the substitution. Reading the null device hits end of
    // file, which leaves x empty and prints [].
    SpawnOptions options =
        with_env({"/bin/sh", "-c", "read x; o=$(readlink /proc/$$/fd/0 /proc/$$/fd/1); echo \"[$x]\" $o >&2"});
    options.pipe_stdin = false;
    options.pipe_stdout = false;
    auto child = spawn(options);
    ASSERT_TRUE(child.has_value());
    EXPECT_FALSE(child->stdin_fd());
    EXPECT_FALSE(child->stdout_fd());
    EXPECT_EQ(read_all(child->stderr_fd().get()), "[] /dev/null /dev/null\n");
    EXPECT_TRUE(child->wait().value().success());
}

TEST(Spawn, ChildStartsWithDefaultSignalsEvenWhenWeIgnoreThem) {
    struct sigaction ignore {}, old {};
    // An ignored signal stays ignored across exec, so without a reset in spawn the child would
    // show SIGPIPE in its SigIgn mask. The old disposition returns right after the spawn, before
    // any assertion can leave the test.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    auto child = spawn(with_env({"/bin/sh", "-c", "grep '^SigIgn' /proc/self/status"}));
    ::sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(read_all(child->stdout_fd().get()), "SigIgn:\t0000000000000000\n");
}

TEST(Spawn, ChildLeadsItsOwnProcessGroup) {
    // Field 5 of stat is the process group. It is read for cut itself, which inherits the shell's
    // group. The final read keeps the shell alive while getpgid asks about it.
    auto child = spawn(with_env({"/bin/sh", "-c", "cut -d' ' -f5 /proc/self/stat; read x"}));
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(testing::read_line(child->stdout_fd().get()), std::to_string(::getpgid(child->pid())));
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
}

TEST(Spawn, WorksFromShortLivedThreadAndChildOutlivesIt) {
    // Lives outside the thread, so the child can be moved out and survive the thread that forked
    // it.
    std::optional<Child> child;
    std::thread([&] {
        auto started = spawn(with_env({"/bin/sh", "-c", "read x; echo alive"}));
        if (started) child = std::move(*started);
    }).join();
    ASSERT_TRUE(child.has_value());
    // The forking thread has exited; PDEATHSIG must not have fired.
    std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(child->try_wait().value().has_value());
    // End of file on stdin ends the shell's read, and only then does it print.
    child->stdin_fd().reset();
    EXPECT_EQ(read_all(child->stdout_fd().get()), "alive\n");
}

TEST(Spawn, ManyThreadsSpawnAtOnce) {
    constexpr int threads = 8;
    // Sized before the threads start and indexed by thread number, so each worker writes to its
    // own string and no lock is needed.
    std::vector<std::string> outputs(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                auto child = spawn(with_env({"/bin/echo", std::to_string(t)}));
                // A worker that fails just stops; its output comes up short and the comparison
                // after the joins reports it.
                if (!child) return;
                outputs[t] += read_all(child->stdout_fd().get());
                if (!child->wait()) return;
            }
        });
    for (auto& w : workers) w.join();
    for (int t = 0; t < threads; ++t) {
        // For t = 3 this is "3\n" five times; a line from another thread's child would break the
        // match.
        std::string expected;
        for (int round = 0; round < 5; ++round) expected += std::to_string(t) + "\n";
        EXPECT_EQ(outputs[t], expected);
    }
}

TEST(ChildWait, TryWaitIsNonBlockingThenReportsExit) {
    auto child = spawn(with_env({"/bin/sh", "-c", "read x; exit 7"}));
    ASSERT_TRUE(child.has_value());
    // The shell is still blocked in read, so there is no status yet.
    EXPECT_EQ(child->try_wait().value(), std::nullopt);
    child->stdin_fd().reset();
    EXPECT_EQ(child->wait().value(), (ExitStatus{7, 0}));
    // A process can be reaped only once, so asking again after wait relies on the child object
    // having kept the status.
    EXPECT_EQ(child->try_wait().value(), (ExitStatus{7, 0}));
}

TEST(ChildTerminate, ClosingStdinIsEnoughForAWellBehavedChild) {
    auto child = spawn(with_env({"/bin/cat"}));
    ASSERT_TRUE(child.has_value());
    // cat leaves with code 0 at end of file on stdin. A signal number of 0 shows that it was not
    // SIGTERM that ended it.
    EXPECT_EQ(child->terminate(5s), (ExitStatus{0, 0}));
}

TEST(ChildTerminate, SigtermAfterGrace) {
    auto child = spawn(with_env({"/bin/sleep", "1000"}));
    ASSERT_TRUE(child.has_value());
    // sleep does not read stdin, so closing it changes nothing and the 50 ms run out. In
    // ExitStatus the second value is the signal, and the code stays 0.
    EXPECT_EQ(child->terminate(50ms), (ExitStatus{0, SIGTERM}));
}

TEST(ChildTerminate, SigkillWhenSigtermIsIgnored) {
    auto child = spawn(with_env({PLATFORM_TEST_HELPER, "ignore-term"}));
    ASSERT_TRUE(child.has_value());
    // Waiting for this line keeps SIGTERM from arriving before the helper is prepared for it,
    // which would end it with SIGTERM instead of SIGKILL.
    ASSERT_EQ(testing::read_line(child->stdout_fd().get()), "ready");
    pid_t pid = child->pid();
    EXPECT_EQ(child->terminate(50ms), (ExitStatus{0, SIGKILL}));
    EXPECT_FALSE(testing::process_listed(pid));
}

TEST(FindExecutable, ExactNameExecutableRegularFileOnly) {
    TempDir dir;
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    fs::create_directory(dir / "a" / "tool-dir");
    testing::write_text(dir / "a" / "tool", "");
    ::chmod((dir / "a" / "tool").c_str(), 0644);  // not executable: skipped
    testing::write_text(dir / "b" / "tool", "");
    ::chmod((dir / "b" / "tool").c_str(), 0755);
    testing::write_text(dir / "b" / "Tool2", "");
    ::chmod((dir / "b" / "Tool2").c_str(), 0755);
    // Four entries: a, an empty one, a relative one, and b. The lookup for "tool" has to pass over
    // the file of mode 0644 in a and go on to b.
    const std::string path = (dir / "a").string() + "::relative:" + (dir / "b").string();
    EXPECT_EQ(find_executable("tool", path), dir / "b" / "tool");
    EXPECT_EQ(find_executable("tool2", path), std::nullopt);  // exact case
    EXPECT_EQ(find_executable("Tool2", path), dir / "b" / "Tool2");
    // A folder usually carries execute bits as well, so the permission test alone would accept it.
    EXPECT_EQ(find_executable("tool-dir", path), std::nullopt);
    EXPECT_EQ(find_executable("missing", path), std::nullopt);
    EXPECT_EQ(find_executable("", path), std::nullopt);
    // A name containing a slash is taken as a path, which is why an empty search path does not
    // matter; the file must still be executable, as the next line shows.
    EXPECT_EQ(find_executable((dir / "b" / "tool").string(), ""), dir / "b" / "tool");
    EXPECT_EQ(find_executable((dir / "a" / "tool").string(), ""), std::nullopt);

    // An empty entry would mean the current folder to a shell; it is not searched.
    auto old = fs::current_path();
    // This folder holds an executable "tool", so searching the current folder would find it. The
    // current folder is shared by the whole process and is put back afterwards.
    fs::current_path(dir / "b");
    EXPECT_EQ(find_executable("tool", ":"), std::nullopt);
    fs::current_path(old);
}

}  // namespace
}  // namespace kestrane::platform
