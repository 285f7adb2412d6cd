// The candidate profile from the command line of the real program: what a start
// leaves in a new root, and each refusal's exit code and text on standard error.
//
// Every run asks for the provider diagnosis, a mode without a window, and the
// child gets no display in its environment, so even a run that wrongly went on
// to the window could not open one; a run that does not end in time is killed.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/process.h"
#include "profile_fixture.h"

namespace kestrane::store::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunTimeout = 30s;
const std::string kQuietMode = "--diagnose-providers";
const std::string kDiagnosisUnavailable = "--diagnose-providers is not available in this build\n";

struct ProgramRun {
  int code = -1;  // exit code, or -1 when killed by a signal or timed out
  std::string out;
  std::string err;
  bool timed_out = false;
};

void PrintTo(const ProgramRun& run, std::ostream* out) {
  *out << "{code " << run.code << (run.timed_out ? ", timed out" : "") << ", stderr \"" << run.err
       << "\"}";
}

// Reads both pipes until both end or the deadline passes.
void drain(platform::Child& child, ProgramRun& run, std::chrono::steady_clock::time_point deadline) {
  struct Stream {
    int fd;
    std::string* into;
  };
  std::vector<Stream> open = {{child.stdout_fd().get(), &run.out},
                              {child.stderr_fd().get(), &run.err}};
  while (!open.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      run.timed_out = true;
      return;
    }
    std::vector<pollfd> fds;
    for (const Stream& s : open) fds.push_back({s.fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      open[i].into->append(buffer, static_cast<std::size_t>(n));
    }
  }
}

// Runs the program with args after its path. HOME and the XDG folders point into
// `home`, so the ordinary profile is a throwaway folder of the test's own.
ProgramRun run_kestrane(const std::vector<std::string>& args, const fs::path& home) {
  platform::SpawnOptions options;
  options.argv = {KESTRANE_EXE};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                 "XDG_DATA_HOME=" + (home / "data").string(), "PATH=/usr/bin:/bin"};
  options.pipe_stdin = false;
  ProgramRun run;
  auto child = platform::spawn(options);
  if (!child) {
    run.err = "spawn failed: " + child.error().text();
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  drain(*child, run, deadline);
  const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now()),
                             0ms);
  auto status = run.timed_out ? std::expected<std::optional<platform::ExitStatus>,
                                              platform::OsError>(std::nullopt)
                              : child->job().wait_for(left);
  if (!status || !*status) {
    run.timed_out = true;
    child->kill();
    return run;
  }
  if ((*status)->signal == 0) run.code = (*status)->code;
  return run;
}

// The quiet mode ran: it printed its diagnosis, or this build has none.
bool quiet_mode_ran(const ProgramRun& run) {
  return !run.timed_out && ((run.code == 0 && run.err.empty()) ||
                            (run.code == 1 && run.err == kDiagnosisUnavailable));
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> with_root(const fs::path& root) {
  return {"--candidate-profile-root", root.string(), kQuietMode};
}

const std::vector<std::string> kPreparedRoot = {"config", "data", "owner.lock", "profile.json",
                                                "scratch"};

class CandidateCli : public ::testing::Test {
 protected:
  // A root prepared by a first run of the program.
  fs::path prepared_root() {
    const fs::path root = base_ / "root";
    const ProgramRun first = run_kestrane(with_root(root), home_.path());
    EXPECT_TRUE(quiet_mode_ran(first)) << ::testing::PrintToString(first);
    EXPECT_EQ(entries(root), kPreparedRoot);
    return root;
  }

  TempDir home_;
  TempDir base_;
};

TEST_F(CandidateCli, NewRootIsPreparedBeforeTheModeRunsAndReopensUnchanged) {
  const fs::path root = base_ / "root";
  const ProgramRun first = run_kestrane(with_root(root), home_.path());
  ASSERT_TRUE(quiet_mode_ran(first)) << ::testing::PrintToString(first);

  EXPECT_EQ(entries(root), kPreparedRoot);
  for (const fs::path& dir : {root, root / "config", root / "data", root / "scratch"}) {
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir))) << dir;
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "owner.lock")));
  EXPECT_EQ(mode_of(root / "profile.json"), 0600u);

  const std::string identity = read_text(root / "profile.json");
  const std::regex layout(R"re(\{"version":1,"id":"([0-9a-f]{32})","root":"(.*)"\})re");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(identity, match, layout)) << identity;
  EXPECT_EQ(match[2].str(), fs::canonical(root).string());

  // A second start takes the prepared root into use and never rewrites the identity.
  const ProgramRun second = run_kestrane(with_root(root), home_.path());
  EXPECT_TRUE(quiet_mode_ran(second)) << ::testing::PrintToString(second);
  EXPECT_EQ(entries(root), kPreparedRoot);
  EXPECT_EQ(read_text(root / "profile.json"), identity);

  // The ordinary profile of the run was never touched.
  EXPECT_TRUE(entries(home_.path()).empty());
}

TEST_F(CandidateCli, SecondProcessIsRefusedWhileTheLockIsHeld) {
  const fs::path root = prepared_root();
  auto held = platform::FileLock::try_lock(root / "owner.lock");
  ASSERT_TRUE(held.has_value());
  const ProgramRun refused = run_kestrane(with_root(root), home_.path());
  EXPECT_EQ(refused.code, 2) << ::testing::PrintToString(refused);
  EXPECT_EQ(refused.err, "Candidate profile is already open\n");
  EXPECT_TRUE(refused.out.empty()) << "the mode ran: " << refused.out;

  // Refused for the lock alone: once it is released the same start succeeds.
  held->unlock();
  const ProgramRun after = run_kestrane(with_root(root), home_.path());
  EXPECT_TRUE(quiet_mode_ran(after)) << ::testing::PrintToString(after);
}

// Refusals decided from the command line alone: nothing is created anywhere.
TEST_F(CandidateCli, OptionsAndRootPathsAreRefusedBeforeAnythingIsCreated) {
  const std::string root = (base_ / "root").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--candidate-profile=/x", kQuietMode}, "Unknown candidate profile option\n"},
      {{"--candidate-profile", kQuietMode}, "Unknown candidate profile option\n"},
      // The options are parsed whole before a named root is prepared.
      {{"--candidate-profile-root", root, "--candidate-profile", kQuietMode},
       "Unknown candidate profile option\n"},
      {{kQuietMode, "--candidate-profile-root"}, "Candidate profile root is missing\n"},
      {{"--demo-smoke", kQuietMode},
       "--demo-smoke requires --candidate-profile-root with an isolated directory\n"},
      {{"--candidate-profile-root", "relative/root", kQuietMode},
       "Candidate profile root must be an absolute path without parent traversal\n"},
      {{"--candidate-profile-root", (base_ / "x" / ".." / "root").string(), kQuietMode},
       "Candidate profile root must be an absolute path without parent traversal\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_kestrane(c.args, home_.path());
    EXPECT_EQ(run.code, 2) << c.args[0] << " " << ::testing::PrintToString(run);
    EXPECT_EQ(run.err, c.err) << c.args[0];
    EXPECT_TRUE(run.out.empty()) << c.args[0] << ": the mode ran";
    EXPECT_TRUE(entries(base_.path()).empty()) << c.args[0];
    EXPECT_TRUE(entries(home_.path()).empty()) << c.args[0];
  }
}

// Help and version print and end before a named root is prepared: the new root is never
// made, nor anything else; a malformed option is still refused first.
TEST_F(CandidateCli, HelpAndVersionMakeNoProfile) {
  const std::string root = (base_ / "new-root").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out_start;
    std::string err;
  };
  const Case cases[] = {
      {{"--candidate-profile-root", root, "--help"}, 0, "Usage: kestrane", ""},
      {{"--candidate-profile-root", root, "-h"}, 0, "Usage: kestrane", ""},
      {{"--version", "--candidate-profile-root", root}, 0, "kestrane ", ""},
      {{"--candidate-profile-root", root, "--demo-smoke", "--version"}, 0, "kestrane ", ""},
      {{"--candidate-profile-root", root, "--help", "--candidate-profile"}, 2, "",
       "Unknown candidate profile option\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_kestrane(c.args, home_.path());
    const std::string what = c.args.back() + " " + ::testing::PrintToString(run);
    EXPECT_EQ(run.code, c.code) << what;
    EXPECT_TRUE(c.out_start.empty() ? run.out.empty() : run.out.starts_with(c.out_start)) << what << run.out;
    EXPECT_EQ(run.err, c.err) << what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root))) << what;
    EXPECT_TRUE(entries(base_.path()).empty()) << what;
    EXPECT_TRUE(entries(home_.path()).empty()) << what;
  }
}

// A prepared root changed behind the program's back is refused, and left as it is.
TEST_F(CandidateCli, DamagedRootIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    void (*damage)(const fs::path& root, const fs::path& elsewhere);
    std::string err;
  };
  const Case cases[] = {
      {"extra file", [](const fs::path& root, const fs::path&) { write_text(root / "notes", "x"); },
       "Unexpected file in candidate profile root\n"},
      {"extra folder",
       [](const fs::path& root, const fs::path&) { fs::create_directory(root / "Config"); },
       "Unexpected file in candidate profile root\n"},
      {"scratch is a link",
       [](const fs::path& root, const fs::path& elsewhere) {
         fs::remove(root / "scratch");
         fs::create_directory_symlink(elsewhere, root / "scratch");
       },
       "Profile reparse points are not allowed\n"},
      {"root mode 0750",
       [](const fs::path& root, const fs::path&) { ASSERT_EQ(::chmod(root.c_str(), 0750), 0); },
       "Candidate directory must have its private owner-only permissions\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir base;
    const fs::path root = base / "root";
    ASSERT_TRUE(quiet_mode_ran(run_kestrane(with_root(root), home_.path())));
    const fs::path elsewhere = base / "elsewhere";
    fs::create_directory(elsewhere);
    c.damage(root, elsewhere);
    const std::vector<std::string> before = entries(root);
    const std::string identity = read_text(root / "profile.json");

    const ProgramRun run = run_kestrane(with_root(root), home_.path());
    EXPECT_EQ(run.code, 2) << ::testing::PrintToString(run);
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(run.out.empty()) << "the mode ran: " << run.out;
    EXPECT_EQ(entries(root), before);
    EXPECT_EQ(read_text(root / "profile.json"), identity);
    EXPECT_TRUE(entries(elsewhere).empty());
  }
}

}  // namespace
}  // namespace kestrane::store::testing
