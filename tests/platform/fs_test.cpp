#include "platform/fs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/directory_files.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "test_support.h"

namespace kestrane::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// ----- replace_file ---------------------------------------------------------------------

TEST(ReplaceFile, CreatesThenReplacesWithOwnerOnlyFileAndNoTemporary) {
    TempDir dir;
    const fs::path target = dir / "workspaces.json";
    ASSERT_TRUE(replace_file(target, "first").has_value());
    EXPECT_EQ(read_text(target), "first");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_TRUE(replace_file(target, "second, longer").has_value());
    EXPECT_EQ(read_text(target), "second, longer");
    EXPECT_EQ(mode_of(target), 0600u);
    ASSERT_TRUE(replace_file(target, "").has_value());
    EXPECT_EQ(read_text(target), "");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"workspaces.json"});
}

TEST(ReplaceFile, ModeIsExactlyOwnerReadWriteUnderNarrowUmask) {
    TempDir dir;
    mode_t old = ::umask(0277);
    auto ok = replace_file(dir / "f", "x");
    ::umask(old);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(mode_of(dir / "f"), 0600u);
}

TEST(ReplaceFile, FailedRenameKeepsTargetAndRemovesTemporary) {
    TempDir dir;
    // A non-empty folder cannot be replaced by a file.
    fs::create_directory(dir / "target");
    write_text(dir / "target" / "inside", "old");
    auto result = replace_file(dir / "target", "new");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, EISDIR);
    EXPECT_EQ(read_text(dir / "target" / "inside"), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
}

TEST(ReplaceFile, MissingFolderIsAnOsError) {
    TempDir dir;
    auto result = replace_file(dir / "missing" / "f", "x");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "No such file or directory (os error 2)");
}

// A write that fails half-way (file size limit) must leave the old file and no temporary.
TEST(ReplaceFile, FailedWriteKeepsTargetAndRemovesTemporary) {
    TempDir dir;
    const fs::path target = dir / "f";
    write_text(target, "old content");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto result = replace_file(target, std::string(100000, 'n'));
        ::_exit(!result && result.error().code == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "replace did not report EFBIG";
    EXPECT_EQ(read_text(target), "old content");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"f"});
}

// A writer, forked from this test, that replaces target with size bytes of 'a' or 'b',
// alternating, starting with the version the file does not hold; it writes one byte to
// ready after its first replace. Forked rather than executed: each round then costs no
// program start-up, which keeps hundreds of rounds quick.
pid_t start_writer(const fs::path& target, std::size_t size, int ready) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    const std::string contents[2] = {std::string(size, 'a'), std::string(size, 'b')};
    unsigned i = read_text(target).starts_with("a") ? 1 : 0;
    for (bool first = true;; ++i, first = false) {
        if (!replace_file(target, contents[i % 2])) ::_exit(2);
        if (first && ::write(ready, "r", 1) != 1) ::_exit(3);
    }
}

// Killing a writer at arbitrary moments never leaves a partial file: the target always
// holds one whole version.
TEST(ReplaceFile, KilledWriterNeverLeavesPartialContent) {
    // In memory when possible: a disk's fsync would make each replace take milliseconds,
    // and what is tested here is what a killed writer leaves, not durability.
    std::error_code ec;
    TempDir dir(fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path());
    const fs::path target = dir / "doc";
    constexpr std::size_t size = 32 * 1024;
    const std::string a(size, 'a'), b(size, 'b');
    write_text(target, a);
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 2000);
    int interrupted = 0;  // rounds whose kill landed inside a replace (a temporary was left)
    for (int round = 0; round < 200; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t writer = start_writer(target, size, ready[1]);
        ASSERT_GT(writer, 0);
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "writer failed before its first replace";
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with " << WEXITSTATUS(status);
        const std::string now = read_text(target);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes, partial";
        // A kill inside a replace may leave its temporary (never the target half-written);
        // clear them between rounds.
        // The sweep of a later start knows each of them by its name.
        bool left_temporary = false;
        for (const auto& name : entries(dir.path())) {
            if (name == "doc") continue;
            EXPECT_TRUE(is_temporary_name(name)) << name;
            left_temporary = true;
        }
        auto swept = sweep_temporaries(dir.path());
        ASSERT_TRUE(swept) << swept.error().text();
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"doc"});
        interrupted += left_temporary;
    }
    // Some kills must have hit a replace in progress for the rounds to mean anything.
    EXPECT_GT(interrupted, 0);
}

// ----- sweep_temporaries ----------------------------------------------------------------

TEST(SweepTemporaries, RemovesOnlyRegularFilesOfTheTemporaryForm) {
    TempDir dir;
    TempDir outside;
    write_text(outside / "kept", "outside the folder");
    enum class Kind { File, Folder, Link };
    struct Case {
        std::string name;
        Kind kind;
        bool removed;
    };
    const Case cases[] = {
        {".tmpa1b2c3.tmp", Kind::File, true},   // what a killed save leaves
        {".tmp000000.tmp", Kind::File, true},
        {".tmpzzzzzz.tmp", Kind::File, true},
        {".tmpabc.tmp", Kind::File, false},     // too short
        {".tmpabcdefg.tmp", Kind::File, false}, // too long
        {".tmpABCDEF.tmp", Kind::File, false},  // not of the alphabet
        {".tmpab-c_d.tmp", Kind::File, false},
        {".tmpab cd .tmp", Kind::File, false},
        {".tmpabcdef.tmp~", Kind::File, false},
        {"x.tmpabcdef.tmp", Kind::File, false},
        {".tmpabcdef.tmpx", Kind::File, false},
        {"tmpabcdef.tmp", Kind::File, false},
        {"notes.tmp", Kind::File, false},
        {".download-0123456789abcdef.tmp", Kind::File, false},
        {"download-abcdef.part", Kind::File, false},
        {"workspaces.json", Kind::File, false},
        {".tmpd1r000.tmp", Kind::Folder, false},  // a folder of the same name
        {".tmpl1nk00.tmp", Kind::Link, false},    // a link: neither it nor its target goes
    };
    for (const auto& c : cases) {
        // The folder and the link have the name's form; their kind keeps them.
        EXPECT_EQ(is_temporary_name(c.name), c.removed || c.kind != Kind::File) << c.name;
        const fs::path at = dir / c.name;
        switch (c.kind) {
            case Kind::File: write_text(at, "left by " + c.name); break;
            case Kind::Folder:
                fs::create_directory(at);
                write_text(at / ".tmpinside.tmp", "inside");
                break;
            case Kind::Link: fs::create_symlink(outside / "kept", at); break;
        }
    }
    auto swept = sweep_temporaries(dir.path());
    ASSERT_TRUE(swept) << swept.error().text();
    EXPECT_EQ(swept->removed, 3u);
    EXPECT_FALSE(swept->stopped_at_bound);
    for (const auto& c : cases) {
        std::error_code ec;
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name, ec)), !c.removed) << c.name;
    }
    EXPECT_EQ(read_text(dir / ".tmpd1r000.tmp" / ".tmpinside.tmp"), "inside");
    EXPECT_EQ(read_text(outside / "kept"), "outside the folder");
    EXPECT_EQ(read_text(dir / "notes.tmp"), "left by notes.tmp");
}

// Every name the saves make is one the sweep knows.
TEST(SweepTemporaries, KnowsTheNamesTheSavesMake) {
    for (int i = 0; i < 200; ++i) {
        auto name = random_file_name(".tmp", ".tmp");
        ASSERT_TRUE(name);
        EXPECT_TRUE(is_temporary_name(*name)) << *name;
    }
}

TEST(SweepTemporaries, StopsAfterItsBoundAndRefusesALinkedFolder) {
    // Every entry is a leftover, so a sweep that read past its bound would remove more.
    TempDir dir;
    constexpr std::size_t kLeftovers = 21, kBound = 5;
    for (std::size_t i = 0; i < kLeftovers; ++i) {
        auto name = random_file_name(".tmp", ".tmp");
        ASSERT_TRUE(name);
        write_text(dir / *name, "");
    }
    ASSERT_EQ(entries(dir.path()).size(), kLeftovers) << "two random names were the same";
    auto bounded = sweep_temporaries(dir.path(), kBound);
    ASSERT_TRUE(bounded);
    EXPECT_TRUE(bounded->stopped_at_bound);
    EXPECT_LE(bounded->removed, kBound);
    EXPECT_GT(bounded->removed, 0u);
    EXPECT_EQ(entries(dir.path()).size(), kLeftovers - bounded->removed);
    auto whole = sweep_temporaries(dir.path(), 1000);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->stopped_at_bound);
    EXPECT_EQ(bounded->removed + whole->removed, kLeftovers);
    EXPECT_TRUE(entries(dir.path()).empty());

    // A missing folder has nothing to sweep; a folder reached through a link is not swept.
    auto missing = sweep_temporaries(dir / "missing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->removed, 0u);
    TempDir real;
    write_text(real / ".tmprrrrrr.tmp", "");
    fs::create_directory_symlink(real.path(), dir / "linked");
    auto linked = sweep_temporaries(dir / "linked");
    ASSERT_FALSE(linked);
    EXPECT_TRUE(linked.error().code == ELOOP || linked.error().code == ENOTDIR) << linked.error().text();
    EXPECT_TRUE(fs::exists(real / ".tmprrrrrr.tmp"));
}

// When a file last changed, as the sweep reads it.
std::chrono::system_clock::time_point changed_at(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
}

// A folder another program may be saving into is swept by age, the time since a file last
// changed: what a save is writing now stays, what a save left long ago goes. A change time
// cannot be set back, so each case's sweep looks from a later (or earlier) present.
TEST(SweepTemporaries, WithAnAgeRemovesOnlyWhatIsOlder) {
    struct Case {
        std::string name;
        std::chrono::system_clock::duration since_change;
        bool removed;
    };
    const Case cases[] = {
        {".tmpfresh0.tmp", 0min, false},  // a save writing now
        {".tmpm1nute.tmp", 59min, false},  // within the hour
        {".tmp2hours.tmp", 2h, true},      // left by a kill
        {".tmp1dayxx.tmp", 24h, true},
        {".tmpfuture.tmp", -2h, false},  // a clock set back
        {"notes.tmp", 24h, false},       // not of the form
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_text(dir / c.name, "left by " + c.name);
        const auto now = changed_at(dir / c.name) + c.since_change;
        auto swept = sweep_temporaries(dir.path(), kSweepEntryLimit, std::chrono::hours(1), now);
        ASSERT_TRUE(swept) << swept.error().text();
        EXPECT_EQ(swept->removed, c.removed ? 1u : 0u) << c.name;
        EXPECT_EQ(swept->kept_as_recent, !c.removed && is_temporary_name(c.name) ? 1u : 0u) << c.name;
        EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
        // Without an age the same folder loses every leftover.
        auto all = sweep_temporaries(dir.path());
        ASSERT_TRUE(all);
        EXPECT_EQ(fs::exists(dir / c.name), !is_temporary_name(c.name)) << c.name;
    }
}

// A leftover's age is that of its last change, not of its content: the link that
// replace_files_in_order makes of the current plans index under a temporary name, before
// it moves it over the kept name, is a save in progress, however old the index it links.
TEST(SweepTemporaries, ALinkJustMadeToAnOldFileIsASaveInProgress) {
    TempDir dir;
    write_text(dir / "plans-index.json", "the index of an older save");
    fs::last_write_time(dir / "plans-index.json", fs::file_time_type::clock::now() - std::chrono::hours(24));
    ASSERT_EQ(::link((dir / "plans-index.json").c_str(), (dir / ".tmpl1nked.tmp").c_str()), 0);
    auto swept = sweep_temporaries(dir.path(), kSweepEntryLimit, std::chrono::hours(1));
    ASSERT_TRUE(swept) << swept.error().text();
    EXPECT_EQ(swept->removed, 0u);
    EXPECT_EQ(swept->kept_as_recent, 1u);
    EXPECT_TRUE(fs::exists(dir / ".tmpl1nked.tmp"));
    // An hour on, it is a leftover.
    auto later = sweep_temporaries(dir.path(), kSweepEntryLimit, std::chrono::hours(1),
                                   std::chrono::system_clock::now() + std::chrono::hours(2));
    ASSERT_TRUE(later) << later.error().text();
    EXPECT_EQ(later->removed, 1u);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"plans-index.json"});
}

// ----- replace_files_in_order -----------------------------------------------------------

// The files are replaced in order, the first one's earlier version kept under its kept
// name, and no temporary is left: also when the kept name already is a link to the
// current file, as a kill between the kept name's rename and the file's own leaves it.
TEST(ReplaceFilesInOrder, KeepsThePreviousVersionAndLeavesNoTemporary) {
    enum class Kept { None, Older, LinkToCurrent };
    for (Kept kept : {Kept::None, Kept::Older, Kept::LinkToCurrent}) {
        SCOPED_TRACE(static_cast<int>(kept));
        TempDir dir;
        write_text(dir / "index", "index 1");
        write_text(dir / "state", "state 1");
        if (kept == Kept::Older) write_text(dir / "index.prev", "index 0");
        if (kept == Kept::LinkToCurrent) {
          ASSERT_EQ(::link((dir / "index").c_str(), (dir / "index.prev").c_str()), 0);
        }
        const FileContents files[] = {{"index", "index 2", "index.prev"}, {"state", "state 2", ""}};
        auto replaced = replace_files_in_order(dir.path(), files);
        ASSERT_TRUE(replaced) << replaced.error().text();
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"index", "index.prev", "state"}));
        EXPECT_EQ(read_text(dir / "index"), "index 2");
        EXPECT_EQ(read_text(dir / "index.prev"), "index 1");
        EXPECT_EQ(read_text(dir / "state"), "state 2");
    }
}

// ----- write_new_file -------------------------------------------------------------------

TEST(WriteNewFile, CreatesWholeFileWithModeExactlyOwnerReadWrite) {
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        TempDir dir;
        const mode_t old = ::umask(mask);
        auto written = write_new_file(dir / "profile.json", "{\"version\":1}");
        ::umask(old);
        ASSERT_TRUE(written.has_value()) << written.error().os.text();
        EXPECT_EQ(read_text(dir / "profile.json"), "{\"version\":1}");
        EXPECT_EQ(mode_of(dir / "profile.json"), 0600u) << "umask " << mask;
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"profile.json"});
    }
}

// Whatever is at the path already stays as it was, and nothing is written through a link.
TEST(WriteNewFile, RefusesAnyExistingEntryAndChangesNothing) {
    struct Case {
        const char* what;
        void (*make)(const fs::path& dir);
        std::vector<std::string> entries;
        std::string content;  // of "f" when it is (or leads to) a regular file
    };
    const Case cases[] = {
        {"file", [](const fs::path& d) { write_text(d / "f", "old"); }, {"f"}, "old"},
        {"empty file", [](const fs::path& d) { write_text(d / "f", ""); }, {"f"}, ""},
        {"folder", [](const fs::path& d) { fs::create_directory(d / "f"); }, {"f"}, ""},
        {"dangling link", [](const fs::path& d) { fs::create_symlink(d / "target", d / "f"); },
         {"f"}, ""},
        {"link to a file",
         [](const fs::path& d) {
             write_text(d / "target", "old");
             fs::create_symlink(d / "target", d / "f");
         },
         {"f", "target"}, "old"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        c.make(dir.path());
        auto written = write_new_file(dir / "f", "new");
        ASSERT_FALSE(written.has_value()) << c.what;
        EXPECT_EQ(written.error().step, NewFileError::Step::Create) << c.what;
        EXPECT_EQ(written.error().os.code, EEXIST) << c.what;
        EXPECT_EQ(entries(dir.path()), c.entries) << c.what;
        // Through a link to a file, read_text sees the target: "old" in both cases.
        if (fs::is_regular_file(dir / "f")) {
          EXPECT_EQ(read_text(dir / "f"), c.content) << c.what;
        }
        EXPECT_FALSE(fs::exists(dir / "target") && read_text(dir / "target") != "old") << c.what;
    }
    TempDir dir;
    auto missing = write_new_file(dir / "missing" / "f", "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().step, NewFileError::Step::Create);
    EXPECT_EQ(missing.error().os.text(), "No such file or directory (os error 2)");
}

// A write that fails half-way (file size limit) reports the write step and removes the
// partial file.
TEST(WriteNewFile, FailedWriteLeavesNothing) {
    TempDir dir;
    const fs::path target = dir / "profile.json";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto result = write_new_file(target, std::string(100000, 'n'));
        const bool reported = !result && result.error().step == NewFileError::Step::Write &&
                              result.error().os.code == EFBIG;
        ::_exit(reported ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "write_new_file did not report EFBIG in the write step";
    EXPECT_TRUE(entries(dir.path()).empty());
}

// ----- fsync_dir, open_nofollow ---------------------------------------------------------

TEST(FsyncDir, FlushesFolderAndRefusesFile) {
    TempDir dir;
    EXPECT_TRUE(fsync_dir(dir.path()).has_value());
    write_text(dir / "f", "x");
    auto result = fsync_dir(dir / "f");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ENOTDIR);
}

TEST(OpenNofollow, RefusesLinkAndSetsCloseOnExec) {
    TempDir dir;
    write_text(dir / "real", "x");
    fs::create_symlink(dir / "real", dir / "link");
    auto link = open_nofollow(dir / "link", O_RDONLY);
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().code, ELOOP);
    auto real = open_nofollow(dir / "real", O_RDONLY);
    ASSERT_TRUE(real.has_value());
    EXPECT_TRUE(::fcntl(real->get(), F_GETFD) & FD_CLOEXEC);
}

// ----- read_file_bounded ----------------------------------------------------------------

TEST(ReadFileBounded, ReadsUpToTheBoundAndFlagsOneByteMore) {
    TempDir dir;
    constexpr std::size_t bound = 1024 * 1024;
    struct Case {
        std::size_t size;
        bool exceeded;
    };
    for (const Case& c : {Case{0, false}, Case{10, false}, Case{bound, false}, Case{bound + 1, true},
                          Case{3 * bound, true}}) {
        SCOPED_TRACE(c.size);
        std::string content(c.size, 'x');
        if (c.size) content.back() = 'y';
        write_text(dir / "f", content);
        auto read = read_file_bounded(dir / "f", bound);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->exceeded, c.exceeded);
        if (!c.exceeded) {
            EXPECT_EQ(read->bytes, content);
        }
    }
}

TEST(ReadFileBounded, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    write_text(dir / "real", "x");
    fs::create_symlink(dir / "real", dir / "link");
    using Kind = ReadFileError::Kind;
    struct Case {
        fs::path path;
        Kind kind;
    };
    // The FIFO has no writer: a blocking open would hang the test here.
    for (const Case& c : {Case{dir / "fifo", Kind::NotRegularFile}, Case{dir / "folder", Kind::NotRegularFile},
                          Case{"/dev/null", Kind::NotRegularFile}, Case{dir / "link", Kind::SymbolicLink},
                          Case{dir / "missing", Kind::Os}}) {
        SCOPED_TRACE(c.path);
        auto read = read_file_bounded(c.path, 100);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind, c.kind);
    }
    EXPECT_EQ(read_file_bounded(dir / "missing", 100).error().os.code, ENOENT);
}

// ----- FileLock -------------------------------------------------------------------------

int run_try_lock(const fs::path& path) {
    SpawnOptions options;
    options.argv = {PLATFORM_TEST_HELPER, "try-lock", path.string()};
    options.pipe_stdin = options.pipe_stdout = options.pipe_stderr = false;
    auto child = spawn(options);
    EXPECT_TRUE(child.has_value());
    if (!child) return -1;
    auto status = child->wait();
    return status && status->signal == 0 ? status->code : -1;
}

TEST(FileLock, SecondProcessIsRefusedAtOnce) {
    TempDir dir;
    const fs::path path = dir / "owner.lock";
    write_text(path, "keep me");
    auto lock = FileLock::try_lock(path);
    ASSERT_TRUE(lock.has_value());
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(read_text(path), "keep me");
    EXPECT_EQ(run_try_lock(path), 1);
    // Within this process a second open file is refused the same way.
    auto second = FileLock::try_lock(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, FileLock::Refusal::AlreadyLocked);
    lock->unlock();
    EXPECT_EQ(run_try_lock(path), 0);
}

TEST(FileLock, ChildStartedWhileHeldDoesNotKeepIt) {
    TempDir dir;
    const fs::path path = dir / "owner.lock";
    auto lock = FileLock::try_lock(path);
    ASSERT_TRUE(lock.has_value());
    EXPECT_TRUE(::fcntl(lock->fd(), F_GETFD) & FD_CLOEXEC);
    SpawnOptions options;
    options.argv = {"sleep", "5"};
    options.env = current_environment();
    auto sleeper = spawn(options);
    ASSERT_TRUE(sleeper.has_value());
    lock->unlock();
    EXPECT_EQ(run_try_lock(path), 0);
    ASSERT_FALSE(sleeper->try_wait().value().has_value()) << "sleep ended early";
}

TEST(FileLock, RefusesLinkAndReportsOsErrors) {
    TempDir dir;
    write_text(dir / "real", "");
    fs::create_symlink(dir / "real", dir / "link");
    auto link = FileLock::try_lock(dir / "link");
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().kind, FileLock::Refusal::Os);
    EXPECT_EQ(link.error().os.code, ELOOP);
    auto missing = FileLock::try_lock(dir / "no" / "lock");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().os.code, ENOENT);
}

}  // namespace
}  // namespace kestrane::platform
