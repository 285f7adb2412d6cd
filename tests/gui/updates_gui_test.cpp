// Updates in the real program under Xvfb, on a candidate profile whose
// "update-channel.json" names the fake update channel (tests/fixtures/updates), which
// offers release 0.2.0 with the fake installer as its "linux-x86_64" asset. A person sees
// "Update 0.2.0 available" in the title bar after the first check, opens "Update Corvane",
// downloads, and chooses "Close Corvane and install": the window closes and the installer
// runs without arguments in a session of its own, after the program has exited. "Later"
// and an ordinary close run no installer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gui/trace.h"
#include "gui/window_session.h"
#include "support/eventually.h"
#include "json/ed25519.h"
#include "updates/fake_channel.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using updates::testing::FakeChannel;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";
const fs::path kInstaller = fs::path(KESTRANE_SOURCE_DIR) / "tests/fixtures/updates/fake_installer.sh";

struct Scene {
  fs::path base, root, marker;
  std::vector<std::string> env;
  explicit Scene(const std::string& name) {
    base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / (name + "-" + std::to_string(getpid()));
    fs::remove_all(base);
    root = base / "root";
    marker = base / "installer";
    const fs::path home = base / "home";
    fs::create_directories(home);
    env = profile_env(base, {"XDG_CACHE_HOME=" + (home / ".cache").string(), "PATH=/usr/bin:/bin",
                             "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + base.string(),
                             "FAKE_INSTALLER_OUT=" + marker.string()});
  }
  std::vector<std::string> args() const { return {KESTRANE_EXE, "--candidate-profile-root", root.string()}; }
  // The candidate root exists after a first start; its config folder then names the fake.
  void name_the_channel(const FakeChannel& fake) const {
    const auto key = updates::testing::test_key();
    std::ofstream(root / "config" / "update-channel.json")
        << "{\"domain\":\"" << updates::testing::kDomain << "\",\"public_key\":\""
        << updates::testing::hex(key.data(), key.size()) << "\",\"ca_file\":\"" << fake.ca_file().string()
        << "\",\"connect_to\":\"" << fake.connect_to() << "\"}";
  }
};

bool window_says(const WindowSession& w, const std::string& part, std::chrono::milliseconds bound = 30s) {
  return w.text_matches("update-window ", [&](const std::string& l) { return l.find(part) != std::string::npos; },
                        bound);
}

std::string field(const std::string& text, const std::string& name) {
  const auto at = ("\n" + text).find("\n" + name + " ");
  if (at == std::string::npos) return "?";
  const auto start = at + name.size() + 1;
  return text.substr(start, text.find('\n', start) - start);
}

struct Offered {
  fs::path tmp;
  FakeChannel fake;
  Scene scene;
  explicit Offered(const std::string& name)
      : tmp(fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / (name + "-fake-" + std::to_string(getpid()))),
        fake((fs::create_directories(tmp), tmp)),
        scene(name) {
    EXPECT_TRUE(fake.ok());
    EXPECT_TRUE(fake.release("0.2.0", "Faster start", "Corvane-Setup", kInstaller));
    // The download takes long enough for a person to see it under way.
    EXPECT_TRUE(fake.knobs(R"({"delay_ms":1500})"));
    {
      WindowSession first(scene.args(), scene.env, kCandidateTitle);
      EXPECT_TRUE(first.geometry) << first.log();
    }
    scene.name_the_channel(fake);
  }
};

// From the offer to a verified installer, as a person clicks.
void download(WindowSession& w) {
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(newest_text_is(w.program, "update-entry", "\"Update 0.2.0 available\"", 60s)) << w.log();
  ASSERT_TRUE(w.click("update-entry"));
  ASSERT_TRUE(newest_text_is(w.program, "update-window", "\"Version 0.2.0 | Faster start | Download update | Later\"",
                             WindowSession::kBound))
      << w.log();
  ASSERT_TRUE(w.click("update-download"));
  // The download is under way for a moment only: a line of it at any point counts.
  EXPECT_TRUE(w.text_is("update-entry", "\"Downloading update\xE2\x80\xA6\"")) << w.log();
  EXPECT_TRUE(window_says(w, "Downloading and verifying the installer. You can keep working.")) << w.log();
  ASSERT_TRUE(window_says(w, "Installation will close Corvane and stop its local agents and application connections. "
                             "Save your work before continuing. | Close Corvane and install | Later"))
      << w.log();
  // The entry said so before the download too: only what it says now counts.
  EXPECT_TRUE(newest_text_is(w.program, "update-entry", "\"Update 0.2.0 available\"", WindowSession::kBound))
      << w.log();
}

// The program on the offered scene, with the installer downloaded.
struct Downloaded : Offered {
  WindowSession w;
  explicit Downloaded(const std::string& name) : Offered(name), w(scene.args(), scene.env, kCandidateTitle) {
    EXPECT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
    download(w);
  }
};

TEST(UpdatesWindow, OfferedDownloadedAndInstalledAfterTheWindowCloses) {
  Downloaded offered("updates-install");
  const Scene& scene = offered.scene;
  WindowSession& w = offered.w;
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  EXPECT_TRUE(w.screenshot("updates-ready.png"));
  ASSERT_TRUE(w.click("update-install"));
  const auto exited = w.program.wait_exit(30s);
  ASSERT_TRUE(exited) << w.log();
  EXPECT_EQ(*exited, 0) << w.log();
  ASSERT_TRUE(eventually([&] { return fs::exists(scene.marker.string() + ".done"); }, 100ms)) << w.log();
  const std::string started = read_file(scene.marker.string() + ".start");
  EXPECT_EQ(field(started, "argc"), "0") << started;
  EXPECT_EQ(field(started, "sid"), field(started, "pid")) << "a session of its own: " << started;
  EXPECT_NE(field(started, "sid"), field(started, "parent_sid")) << started;
  EXPECT_EQ(field(started, "parent"), std::to_string(w.program.pid())) << started;
  EXPECT_EQ(read_file(scene.marker.string() + ".done"), "after " + std::to_string(w.program.pid()) + "\n");
  // The manifest once, the installer once.
  EXPECT_EQ(offered.fake.count("/downloads/stable.json"), 1u);
  EXPECT_EQ(offered.fake.count("/downloads/Corvane-Setup"), 1u);
}

// A manifest signed by another key fails verification: the title bar offers nothing and
// standard error says why.
TEST(UpdatesWindow, AManifestThatFailsVerificationIsNamedOnStandardError) {
  EXPECT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path tmp = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("updates-unsigned-fake-" + std::to_string(getpid()));
  fs::create_directories(tmp);
  FakeChannel fake(tmp);
  ASSERT_TRUE(fake.ok());
  ASSERT_TRUE(fake.release("0.2.0", "Faster start", "Corvane-Setup", kInstaller));
  Scene scene("updates-unsigned");
  {
    WindowSession first(scene.args(), scene.env, kCandidateTitle);
    ASSERT_TRUE(first.geometry) << first.log();
  }
  // The channel names a key the manifest was not signed with.
  updates::testing::Seed other = updates::testing::test_seed();
  other[0] ^= 0x01;
  std::string pkcs8;
  const auto key = *json::ed25519_from_seed(other, pkcs8);
  std::ofstream(scene.root / "config" / "update-channel.json")
      << "{\"domain\":\"" << updates::testing::kDomain << "\",\"public_key\":\""
      << updates::testing::hex(key.data(), key.size()) << "\",\"ca_file\":\"" << fake.ca_file().string()
      << "\",\"connect_to\":\"" << fake.connect_to() << "\"}";
  WindowSession w(scene.args(), scene.env, kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  const std::string said = "Update check failed: Update signature verification failed\n";
  ASSERT_TRUE(eventually([&] { return w.program.stderr_text().find(said) != std::string::npos; }, 100ms)) << w.log();
  EXPECT_EQ(fake.count("/downloads/stable.json"), 1u);
  EXPECT_EQ(w.log().find("update-entry \"Update"), std::string::npos) << w.log();
  EXPECT_EQ(count(w.program.stderr_text(), "Update check failed"), 1u);
}

TEST(UpdatesWindow, LaterAndAnOrdinaryCloseRunNoInstaller) {
  Downloaded offered("updates-later");
  const Scene& scene = offered.scene;
  WindowSession& w = offered.w;
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(w.click("update-later"));
  ASSERT_TRUE(newest_text_is(w.program, "update-window", "-", WindowSession::kBound)) << w.log();
  EXPECT_EQ(w.close(), 0) << w.log();
  EXPECT_FALSE(fs::exists(scene.marker.string() + ".start"));
  // The verified installer stays in the candidate's data folder, private to the user.
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(scene.root / "data" / "corvane-updates"))
    kept |= fs::exists(entry.path() / "Corvane-Setup");
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace kestrane::testing
