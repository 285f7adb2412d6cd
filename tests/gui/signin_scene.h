// What the window tests of product sign-in and workspace discovery share: a candidate
// profile whose https handler is headless Chromium (a test .desktop file in the program's
// own XDG folders) and whose "account-service.json" names the fake account service; and the
// throw-away gnome-keyring these tests run on (tests/fixtures/signin/with-keyring.sh): its
// items, its daemon, whether the login collection is locked, and unlocking it as a user would.
#pragma once

#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui/gui_harness.h"
#include "gui/window_session.h"
#include "platform/process.h"
#include "signin/fake_service.h"
#include "support/command_output.h"
#include "support/eventually.h"
#include "support/keyring_daemon.h"

namespace kestrane::testing {

inline std::size_t keyring_items() {
  const std::string items = command_output(
      "gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets/collection/login "
      "-m org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Items 2>&1");
  return count(items, "/org/freedesktop/secrets/collection/login/");
}

// The user unlocks the keyring (support/keyring_daemon.h), with no display for a prompter.
inline std::expected<platform::Child, std::string> unlock_keyring() { return replace_keyring_daemon(true); }

struct SignInScene {
  std::filesystem::path base;
  std::filesystem::path root;
  std::vector<std::string> env;
  std::filesystem::path browser_log;

  SignInScene(const std::string& name, const signin::testing::FakeAccountService& fake,
              std::vector<std::string> extra = {}) {
    namespace fs = std::filesystem;
    base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / (name + "-" + std::to_string(getpid()));
    fs::remove_all(base);
    root = base / "root";
    const fs::path home = base / "home", data = home / ".local" / "share", config = home / ".config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    fs::create_directories(base / "profiles");
    browser_log = base / "browser.log";
    std::ofstream(data / "applications" / "signin-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Sign-in test browser\nExec=" << KESTRANE_SOURCE_DIR
        << "/tests/fixtures/signin/headless-browser.sh %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=signin-test-browser.desktop\n";
    const std::string spki = command_output("openssl pkey -in '" + fake.key_file().string() +
                                            "' -pubout -outform der | openssl dgst -sha256 -binary | base64");
    env = profile_env(base, {"XDG_DATA_DIRS=/usr/share", "PATH=/usr/local/bin:/usr/bin:/bin",
                             "SIGNIN_BROWSER_SPKI=" + spki, "SIGNIN_BROWSER_PROFILE=" + (base / "profiles").string(),
                             "SIGNIN_BROWSER_LOG=" + browser_log.string()});
    env.insert(env.end(), extra.begin(), extra.end());
  }
  std::vector<std::string> args() const { return {KESTRANE_EXE, "--candidate-profile-root", root.string()}; }
  // The candidate profile names the fake (it exists after the first start), and an update
  // channel on a loopback port nothing listens on: no test reaches outside the machine, and
  // the check due 8 s after start fails at once ("Update check failed: ...").
  void name_the_service(const signin::testing::FakeAccountService& fake) const {
    std::ofstream(root / "config" / "account-service.json")
        << "{\"issuer\":\"" << fake.issuer() << "\",\"ca_file\":\"" << fake.ca_file().string() << "\"}";
    std::ofstream(root / "config" / "update-channel.json")
        << "{\"domain\":\"updates.invalid\",\"public_key\":\"" << std::string(64, '0')
        << "\",\"connect_to\":\"127.0.0.1:1\"}";
  }
};

// A settings document with the named workspaces (ids 1, 2, ...), each in its own folder
// under `folder` and with the rooms `rooms` (Build, Review and Research unless told, the
// third of six seats, the others of four); `administration` lets viewers on the account's
// other computers change them.
inline std::string workspaces_document(const std::filesystem::path& folder,
                                       const std::vector<std::pair<int, std::string>>& workspaces,
                                       bool administration = false,
                                       const std::vector<std::string>& rooms = {"Build", "Review", "Research"}) {
  std::string list;
  int group = 10;
  for (const auto& [id, name] : workspaces) {
    std::filesystem::create_directories(folder / std::to_string(id));
    std::string groups, group_ids, seats;
    for (std::size_t r = 0; r < rooms.size(); ++r) {
      const std::string comma = r == 0 ? "" : ", ";
      groups += comma + "\"" + rooms[r] + "\"";
      group_ids += comma + std::to_string(group++);
      seats += comma + (r == 2 ? "6" : "4");
    }
    if (!list.empty()) list += ",";
    list += R"({"collaboration": {"specialties": {}, "links": [], "rules": [], "positions": {}}, "id": )" +
            std::to_string(id) + R"(, "room_frames": {}, "name": ")" + name + R"(", "directory": ")" +
            (folder / std::to_string(id)).string() + R"(", "groups": [)" + groups + R"(], "group_ids": [)" +
            group_ids + R"(], "seats": [)" + seats + "]}";
  }
  return std::string(R"({"remote_administration": )") + (administration ? "true" : "false") +
         R"(, "campus_reduced_motion": false, "campus_provider_colors": {},
  "accounts": [], "restore_agents": true, "version": 1, "next_identity": 40, "workspaces": [)" + list +
         R"(], "remote_workspace_bindings": {}, "profiles": [], "conversations": [], "session_history": [], "tasks": []})";
}

}  // namespace kestrane::testing
