// Opening an address in the browser through a real opener program: the address reaches it
// as one argument whatever it holds (no shell reads it), a non-zero end is a failure, an
// opener still running after the bound counts as opened without being waited for, and a
// missing opener is said so.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "platform/url_opener.h"
#include "test_support.h"

namespace kestrane::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::filesystem::path script(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
    const std::filesystem::path path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UrlOpener, TheAddressIsOneArgumentAndTheOpenersEndDecides) {
    TempDir dir;
    const std::filesystem::path args = dir.path() / "args";
    const std::filesystem::path marker = dir.path() / "marker";
    // Each argument on a line of its own, then the count.
    const auto recorder = script(dir.path(), "record",
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args.string() +
                                     "'; echo \"$#\" >> '" + args.string() + "'");
    const std::string url = "https://accounts.example.test/oauth/authorize?a=1&b=2 $(touch " + marker.string() +
                            ");touch " + marker.string() + "|x`id`";
    OpenUrlOptions options;
    options.opener = recorder.string();
    options.bound = 20s;  // the recorder ends at once; the bound only caps a hung one
    ASSERT_TRUE(open_url(url, options));
    EXPECT_EQ(file_text(args), url + "\n1\n");
    EXPECT_FALSE(std::filesystem::exists(marker)) << "no shell read the address";

    struct Case {
        const char* name;
        std::string body;
        std::optional<OpenUrlFailure> failure;
    };
    const std::vector<Case> cases = {
        {"ends with 0", "exit 0", std::nullopt},
        {"ends with 3", "exit 3", OpenUrlFailure::Failed},
        {"ends by a signal", "kill -TERM $$", OpenUrlFailure::Failed},
    };
    for (const auto& c : cases) {
        options.opener = script(dir.path(), "opener", c.body).string();
        auto opened = open_url(url, options);
        if (!c.failure) {
            EXPECT_TRUE(opened) << c.name;
        } else {
            ASSERT_FALSE(opened) << c.name;
            EXPECT_EQ(opened.error(), *c.failure) << c.name;
        }
    }

    options.opener = (dir.path() / "no-such-opener").string();
    auto missing = open_url(url, options);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), OpenUrlFailure::NoOpener);
}

TEST(UrlOpener, AnOpenerStillRunningAfterTheBoundCountsAsOpenedAndGoesOn) {
    TempDir dir;
    const std::filesystem::path pid_file = dir.path() / "pid";
    const std::filesystem::path release = dir.path() / "release";
    // Writes its pid, then waits for the test to let it end (a browser started in its place).
    OpenUrlOptions options;
    options.opener = script(dir.path(), "browser",
                            "echo $$ > '" + pid_file.string() + ".tmp'; mv '" + pid_file.string() + ".tmp' '" +
                                pid_file.string() + "'; while [ ! -e '" + release.string() +
                                "' ]; do sleep 0.05; done; exit 7")
                         .string();
    options.bound = 300ms;
    ASSERT_TRUE(open_url("https://accounts.example.test/", options));
    // It was not waited for: it is still there.
    for (int i = 0; i < 400 && !std::filesystem::exists(pid_file); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(pid_file));
    const pid_t pid = static_cast<pid_t>(std::stol(file_text(pid_file)));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), 0) << "the opener goes on after open_url returned";
    std::ofstream(release) << "go";
    // Once it ends, its late status changes nothing; reap it if it is ours.
    for (int i = 0; i < 400 && ::kill(pid, 0) == 0; ++i) {
        (void)::waitpid(pid, nullptr, WNOHANG);
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace
}  // namespace kestrane::platform
