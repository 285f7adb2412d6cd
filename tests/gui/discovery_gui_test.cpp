// Workspace discovery in the real program under Xvfb, on a throw-away gnome-keyring
// (this program runs under tests/fixtures/signin/with-keyring.sh), with a candidate profile
// whose account-service.json names the fake account service, which serves the fake
// discovery service too; no discovery address is set, so the sign-in's service is used.
// Signed in (headless Chromium), the user ticks the checkbox and sees this computer's and
// the other computers' workspaces; a restart keeps the key. Then the key's safety: a second
// instance, an unreadable key and its discard, and a locked keyring.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "discovery/discovery_support.h"
#include "discovery/records.h"
#include "gui/signin_scene.h"
#include "gui/trace.h"
#include "gui/window_session.h"
#include "json/digest.h"
#include "signin/credential_store.h"

namespace kestrane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Started : WindowSession {
  explicit Started(const SignInScene& scene)
      : WindowSession(scene.args(), scene.env, kCandidateTitle) {}
};

std::string view(const RunningProgram& p) { return trace_text(p, "discovery-view").value_or(""); }

// Waits until the view as it is now holds every one of `texts`.
bool view_shows(const RunningProgram& p, const std::vector<std::string>& texts, std::chrono::milliseconds bound = 60s) {
  return newest_text_holds(p, "discovery-view", texts, bound);
}

// A click on a control of the settings page that may lie below the first screen: the page
// is scrolled down until the control is in sight, as a person would.
bool click_below(WindowSession& s, const std::string& control) {
  const int bottom = s.geometry ? s.geometry->height - 120 : 700;
  for (int turn = 0; turn < 12; ++turn) {
    const auto r = wait_for_control(s.program, control, 20s);
    if (!r) return false;
    if ((*r)[1] + (*r)[3] < static_cast<float>(bottom) && (*r)[1] > 90) break;
    s.input->scroll_down(800, 500, 2);
  }
  return s.click(control);
}

bool signed_in(WindowSession& s) {
  if (!s.click("account-entry")) return false;
  return newest_text_holds(s.program, "signin-panel", {"| Signed in"}, 90s);
}

// The device key's namespace of this candidate profile, and its slot's target name.
std::string device_namespace(const fs::path& root) {
  const std::string identity = read_file(root / "profile.json");
  const auto at = identity.find("\"id\":\"");
  return discovery::device_identity_namespace(identity.substr(at + 6, 32));
}
std::string device_target(const fs::path& root) {
  return signin::credential_target_name(device_namespace(root),
                                        {std::string(discovery::kDeviceKeyId), signin::CredentialKind::Device});
}

// What the vault tool reads from the keyring: the outcome and the blob.
std::pair<std::string, std::string> keyring_read(const std::string& target) {
  const std::string out = command_output(std::string(VAULT_TOOL) + " read '" + target + "' 2>&1");
  std::istringstream words(out);
  std::string outcome, hex;
  words >> outcome >> hex;
  std::string blob;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) blob.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return {outcome, blob};
}

std::string hex_of(std::string_view bytes) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// The keyring's daemon after a test unlocked it, kept for the tests after it.
std::optional<platform::Child> g_unlocked_daemon;

std::string fake_state(const signin::testing::FakeAccountService& fake) {
  return discovery::testing::fake_call(fake, "GET", "/test/discovery/state");
}

TEST(DiscoveryWindow, SharingShowsTheOtherComputersAndARestartKeepsTheKey) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under with-keyring.sh";
  const fs::path tmp = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("discovery-fake-" + std::to_string(getpid()));
  fs::create_directories(tmp);
  signin::testing::FakeAccountService fake(tmp);
  ASSERT_TRUE(fake.ok());
  discovery::testing::seed(fake, R"({"devices":[{"id":"studio-pc","displayName":"Studio PC","online":true,)"
                                 R"("workspaces":[{"id":"ws-api","displayName":"api-server"}]}]})");
  SignInScene scene("discovery", fake, {"CORVANE_COMPUTER_NAME=Build box"});
  {
    Started first(scene);
    ASSERT_TRUE(first.geometry) << first.log();
  }
  scene.name_the_service(fake);
  std::string public_key;
  {
    Started s(scene);
    ASSERT_TRUE(s.geometry) << s.log();
    ASSERT_TRUE(signed_in(s)) << s.log();
    ASSERT_TRUE(view_shows(s.program, {"Local work continues normally while sharing is off."})) << view(s.program);
    ASSERT_TRUE(s.click("discovery-availability")) << s.log();
    // The first drawing after the tick prepares; then the directory is live.
    EXPECT_TRUE(wait_for_trace(
        s.program,
        [&](const std::string& l) {
          return l.rfind("text discovery-view ", 0) == 0 && l.find("Preparing secure workspace discovery\xE2\x80\xA6") != std::string::npos;
        },
        30s));
    ASSERT_TRUE(view_shows(s.program, {"Discovery is live", "This computer", "Build box", "Other workspace hosts",
                                       "Studio PC", "Online", "\xE2\x80\xA2 api-server"}))
        << view(s.program);
    // Each of this computer's workspaces is listed under it.
    const std::string shown = view(s.program);
    EXPECT_NE(shown.find("| \xE2\x80\xA2 "), std::string::npos) << shown;
    // The side panel lists the other computer's workspace, disabled; hovering tells its presence.
    ASSERT_TRUE(s.text_matches("discovery-side-panel ", [](const std::string& l) {
      return l.find("api-server \xC2\xB7 Studio PC (disabled)") != std::string::npos;
    }, 30s));
    const auto row = control_centre(s.program, "remote-row-ws-api");
    ASSERT_TRUE(row);
    s.input->move(row->first, row->second);
    EXPECT_TRUE(s.text_matches("discovery-side-panel ", [](const std::string& l) {
      return l.find("hover Remote device registration \xC2\xB7 Online") != std::string::npos;
    }, 20s));
    EXPECT_TRUE(eventually([&] { return s.log().find("discovery=Ready discovery_error=None") != std::string::npos; }, 100ms));
    EXPECT_TRUE(s.screenshot("discovery-live.png"));
    // The fake verified the enrolment and saw a reconcile per workspace, the presence and the pages.
    const std::string log = discovery::testing::discovery_log(fake);
    EXPECT_EQ(discovery::testing::requests(fake, "enroll"), 1u);
    EXPECT_NE(log.find("\"endpoint\":\"enroll\",\"device\":\"enroll:"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"refused\""), std::string::npos) << log;
    EXPECT_GE(discovery::testing::requests(fake, "reconcile"), 1u);
    EXPECT_EQ(discovery::testing::requests(fake, "presence_start"), 1u);
    EXPECT_GE(discovery::testing::requests(fake, "list_devices"), 1u);
    EXPECT_GE(discovery::testing::requests(fake, "list_workspaces"), 1u);
    // The key is in the keyring alone: not in a file of the profile, the trace or the journal.
    const auto [outcome, blob] = keyring_read(device_target(scene.root));
    ASSERT_EQ(outcome, "Found");
    auto envelope = signin::decode_envelope(blob);
    ASSERT_TRUE(envelope);
    auto material = json::read_json<discovery::DeviceIdentityMaterial>(envelope->secret.view());
    ASSERT_TRUE(material);
    const std::string secret(material->private_key.bytes.view());
    public_key = json::base64url(material->public_key);
    const std::string seed = secret.substr(secret.size() - 32);
    const std::vector<std::string> forms = {hex_of(seed), json::base64url(std::span(reinterpret_cast<const unsigned char*>(seed.data()), seed.size())),
                                            std::string(envelope->secret.view()).substr(std::string(envelope->secret.view()).find("private_key"))};
    for (const auto& entry : fs::recursive_directory_iterator(scene.base)) {
      if (!entry.is_regular_file() || entry.file_size() > 8 * 1024 * 1024) continue;
      const std::string content = read_file(entry.path());
      for (const auto& f : forms) EXPECT_EQ(content.find(f), std::string::npos) << entry.path();
      EXPECT_EQ(content.find(seed), std::string::npos) << entry.path();
    }
    for (const auto& f : forms) EXPECT_EQ(s.log().find(f), std::string::npos);
  }
  EXPECT_NE(fake_state(fake).find(public_key), std::string::npos);
  const std::string first_incarnation = [&] {
    const std::string state = fake_state(fake);
    const auto at = state.find("\"incarnation\":\"");
    return state.substr(at + 15, state.find('"', at + 15) - at - 15);
  }();
  {
    // A restart: signed in again, the same key, no second enrolment, a new incarnation.
    Started s(scene);
    ASSERT_TRUE(s.geometry) << s.log();
    ASSERT_TRUE(signed_in(s)) << s.log();
    ASSERT_TRUE(view_shows(s.program, {"Discovery is live", "Studio PC"})) << view(s.program);
    EXPECT_EQ(discovery::testing::requests(fake, "enroll"), 1u);
    EXPECT_TRUE(eventually([&] { return discovery::testing::requests(fake, "presence_start") == 2u; }, 100ms));
    const std::string state = fake_state(fake);
    EXPECT_NE(state.find(public_key), std::string::npos);
    EXPECT_EQ(state.find(first_incarnation), std::string::npos) << state;
  }
  std::error_code ec;
  fs::remove_all(scene.base, ec);
  fs::remove_all(tmp, ec);
}

TEST(DiscoveryWindow, TheKeyIsSafeFromASecondInstanceAnUnreadableSlotAndALockedKeyring) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path tmp = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("discovery-safety-fake-" + std::to_string(getpid()));
  fs::create_directories(tmp);
  signin::testing::FakeAccountService fake(tmp);
  ASSERT_TRUE(fake.ok());
  SignInScene scene("discovery-safety", fake, {"CORVANE_COMPUTER_NAME=Build box"});
  {
    Started first(scene);
    ASSERT_TRUE(first.geometry) << first.log();
  }
  scene.name_the_service(fake);
  {
    Started s(scene);
    ASSERT_TRUE(signed_in(s)) << s.log();
    ASSERT_TRUE(s.click("discovery-availability")) << s.log();
    ASSERT_TRUE(view_shows(s.program, {"Discovery is live"})) << view(s.program);
  }
  {
    // Another process owns the profile's device key (a candidate profile opens once, so a
    // second program of it never gets this far; any other owner of the namespace does).
    platform::SpawnOptions options;
    options.argv = {VAULT_TOOL, "hold", device_namespace(scene.root)};
    options.env = platform::current_environment();
    options.env.push_back("VAULT_FOLDER=" + (scene.root / "data" / "credentials").string());
    auto holder = platform::spawn(options);
    ASSERT_TRUE(holder);
    std::string said;
    char c = 0;
    while (::read(holder->stdout_fd().get(), &c, 1) == 1 && c != '\n') said.push_back(c);
    ASSERT_EQ(said, "held");
    Started s(scene);
    ASSERT_TRUE(signed_in(s)) << s.log();
    EXPECT_TRUE(view_shows(s.program, {"Another process owns the protected workspace discovery credentials."}))
        << view(s.program);
    (void)holder->kill();
    ASSERT_TRUE(click_below(s, "discovery-retry")) << s.log();
    EXPECT_TRUE(view_shows(s.program, {"Discovery is live"})) << view(s.program);
  }
  EXPECT_EQ(discovery::testing::requests(fake, "enroll"), 1u);

  // The saved key becomes unreadable: the view says so, nothing is made over it, and its
  // discard leads to a new enrolment.
  const std::string target = device_target(scene.root);
  ASSERT_EQ(command_output(std::string(VAULT_TOOL) + " write '" + target + "' garbage 2>&1"), "Found");
  {
    Started s(scene);
    ASSERT_TRUE(signed_in(s)) << s.log();
    ASSERT_TRUE(view_shows(s.program, {"This computer's saved device key cannot be read.",
                                       "The workspace discovery service returned an invalid response."}))
        << view(s.program);
    EXPECT_EQ(keyring_read(target).second, "garbage");
    ASSERT_TRUE(click_below(s, "discovery-discard-key")) << s.log();
    ASSERT_TRUE(view_shows(s.program, {"Discovery is live"})) << view(s.program);
    EXPECT_EQ(discovery::testing::requests(fake, "enroll"), 2u);
    EXPECT_NE(keyring_read(target).second, "garbage");
  }
  const std::string key_blob = keyring_read(target).second;

  // A locked keyring when the key is first needed in a run (the journal starts afresh, so
  // no pass of this run has read the key yet): the pass says so, writes no key and sends
  // nothing; unlocked, "Retry" signs with the earlier key.
  fs::remove(scene.root / "config" / "workspace-discovery.json");
  {
    Started s(scene);
    ASSERT_TRUE(signed_in(s)) << s.log();
    ASSERT_TRUE(view_shows(s.program, {"Local work continues normally while sharing is off."})) << view(s.program);
    lock_keyring();
    ASSERT_EQ(login_locked(), "(<true>,)");
    const std::size_t sent = discovery::testing::all_requests(fake);
    ASSERT_TRUE(s.click("discovery-availability")) << s.log();
    const bool reported = view_shows(s.program, {"Protected device storage is unavailable on this computer."});
    const std::size_t after = discovery::testing::all_requests(fake);
    auto replacement = unlock_keyring();
    ASSERT_TRUE(replacement) << replacement.error();
    g_unlocked_daemon = std::move(*replacement);
    ASSERT_TRUE(reported) << view(s.program);
    EXPECT_EQ(after, sent);
    EXPECT_EQ(keyring_read(target).second, key_blob);  // nothing was written over it
    ASSERT_TRUE(click_below(s, "discovery-retry")) << s.log();
    ASSERT_TRUE(view_shows(s.program, {"Discovery is live"})) << view(s.program);
    EXPECT_EQ(discovery::testing::requests(fake, "enroll"), 3u);
    const std::string log = discovery::testing::discovery_log(fake);
    EXPECT_EQ(log.rfind("\"enrollmentStatus\":\"existing\""), log.rfind("\"enrollmentStatus\":")) << log;
    EXPECT_EQ(log.find("\"refused\""), std::string::npos);
  }
  std::error_code ec;
  fs::remove_all(scene.base, ec);
  fs::remove_all(tmp, ec);
}


TEST(DiscoveryWindow, TwoProgramsOfOneAccountListEachOthersWorkspaces) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path tmp = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("discovery-two-fake-" + std::to_string(getpid()));
  fs::create_directories(tmp);
  signin::testing::FakeAccountService fake(tmp);
  ASSERT_TRUE(fake.ok());
  // Leases of ten minutes: no periodic pass makes the view busy (and "Refresh" disabled)
  // while the test clicks it.
  discovery::testing::discovery_knobs(fake, R"({"lease_ms":600000,"heartbeat_after_ms":590000})");
  SignInScene a("discovery-a", fake, {"CORVANE_COMPUTER_NAME=Computer A"});
  SignInScene b("discovery-b", fake, {"CORVANE_COMPUTER_NAME=Computer B"});
  for (SignInScene* scene : {&a, &b}) {
    {
      Started first(*scene);
      ASSERT_TRUE(first.geometry) << first.log();
    }
    scene->name_the_service(fake);
  }
  std::ofstream(a.root / "config" / "workspaces.json")
      << workspaces_document(a.base / "projects", {{1, "alpha-repo"}, {2, "beta-docs"}});
  std::ofstream(b.root / "config" / "workspaces.json") << workspaces_document(b.base / "projects", {{1, "gamma-site"}});
  auto share = [](WindowSession& s) {
    s.input->raise();
    ASSERT_TRUE(signed_in(s)) << s.log();
    ASSERT_TRUE(view_shows(s.program, {"Local work continues normally while sharing is off."})) << view(s.program);
    ASSERT_TRUE(s.click("discovery-availability")) << s.log();
    ASSERT_TRUE(view_shows(s.program, {"Discovery is live"})) << view(s.program);
  };
  // One click on "Refresh", as a person makes it once the view is idle (no pass in flight,
  // so the button is enabled), then the texts the fresh directory brings.
  auto refreshed_shows = [](WindowSession& s, const std::vector<std::string>& texts, const std::vector<std::string>& gone = {}) {
    s.input->raise();
    if (!eventually([&] { return view(s.program).find("Discovery is live") != std::string::npos; }, 100ms, 60s))
      return false;
    if (!click_below(s, "discovery-refresh")) return false;
    std::vector<std::string> live = {"Discovery is live"};
    live.insert(live.end(), texts.begin(), texts.end());
    return newest_text_holds(s.program, "discovery-view", live, 60s, gone);
  };
  {
    Started sa(a);
    share(sa);
    Started sb(b);
    share(sb);
    // Each lists the other's workspaces under the other computer.
    EXPECT_TRUE(view_shows(sb.program, {"Computer A", "\xE2\x80\xA2 alpha-repo", "\xE2\x80\xA2 beta-docs"})) << view(sb.program);
    EXPECT_TRUE(refreshed_shows(sa, {"Computer B", "\xE2\x80\xA2 gamma-site"})) << view(sa.program);
  }
  // A renames a workspace and closes the other: its next start registers both changes.
  std::ofstream(a.root / "config" / "workspaces.json") << workspaces_document(a.base / "projects", {{1, "alpha-renamed"}});
  {
    Started sa(a);
    sa.input->raise();
    ASSERT_TRUE(signed_in(sa)) << sa.log();
    ASSERT_TRUE(view_shows(sa.program, {"Discovery is live", "\xE2\x80\xA2 alpha-renamed"})) << view(sa.program);
    const std::string log = discovery::testing::discovery_log(fake);
    EXPECT_NE(log.find(R"("method":"DELETE","path":"/v1/workspaces/)"), std::string::npos);
    EXPECT_NE(log.find(R"({"expectedRevision":1,"operationId":"workspace-)"), std::string::npos) << log;
    Started sb(b);
    sb.input->raise();
    ASSERT_TRUE(signed_in(sb)) << sb.log();
    EXPECT_TRUE(refreshed_shows(sb, {"\xE2\x80\xA2 alpha-renamed"}, {"beta-docs", "\xE2\x80\xA2 alpha-repo"})) << view(sb.program);
    // Sharing off in A drops A's workspaces from B; A's own work goes on.
    sa.input->raise();
    ASSERT_TRUE(sa.click("discovery-availability")) << sa.log();
    ASSERT_TRUE(view_shows(sa.program, {"Workspace sharing is off. Local work continues on this computer."})) << view(sa.program);
    EXPECT_TRUE(refreshed_shows(sb, {"\xE2\x80\xA2 gamma-site"}, {"alpha-renamed"})) << view(sb.program);
  }
  std::error_code ec;
  fs::remove_all(a.base, ec);
  fs::remove_all(b.base, ec);
  fs::remove_all(tmp, ec);
}

}  // namespace
}  // namespace kestrane::testing
