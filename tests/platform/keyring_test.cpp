// The vault on a real Secret Service: gnome-keyring on a private session bus, started by
// tests/fixtures/signin/with-keyring.sh, which runs this whole program once. The tests
// run in order: the last ones stop, lock and replace the daemon.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "support/command_output.h"
#include "support/eventually.h"
#include "support/keyring_daemon.h"
#include "platform/credential_vault.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "test_support.h"

namespace kestrane::platform {
namespace {

using testing::TempDir;

using kestrane::testing::command_output;
using kestrane::testing::eventually;
using kestrane::testing::kPatience;
using kestrane::testing::lock_keyring;
using kestrane::testing::login_locked;

VaultPlace keyring_place(const std::filesystem::path& folder) {
    VaultPlace place;
    place.folder = folder;
    place.file_name = [](std::string_view t) { return "f" + std::to_string(std::hash<std::string_view>{}(t)); };
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) place.bus_address = bus;
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR")) place.runtime_dir = dir;
    return place;
}

class Keyring : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under with-keyring.sh";
        ASSERT_EQ(login_locked(), "(<false>,)");
    }
    TempDir tmp;
};

TEST_F(Keyring, ChosenWhenTheServiceAnswersAndKeepsOneItemPerTarget) {
    auto place = keyring_place(tmp / "credentials");
    EXPECT_EQ(probe_keyring(place), KeyringProbe::Answered);
    auto vault = open_secret_vault(place);
    ASSERT_EQ(vault->backend(), VaultBackend::SystemKeyring);

    const std::string target = "Vantorell.Kestrane.account.41";
    const std::string binary("k\0e\xffy", 5);
    EXPECT_EQ(vault->read(target).outcome, VaultOutcome::Missing);
    EXPECT_EQ(vault->remove(target), VaultOutcome::Missing);
    ASSERT_EQ(vault->write(target, binary), VaultOutcome::Found);
    EXPECT_EQ(vault->read(target).blob.view(), binary);
    ASSERT_EQ(vault->write(target, "second-value"), VaultOutcome::Found);
    EXPECT_EQ(vault->read(target).blob.view(), "second-value");

    // One item, in the default collection, whose attributes name the target and nothing
    // secret; the keyring is the only place it went (no file in the fallback folder).
    std::string items = command_output("gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets/aliases/default "
                            "-m org.freedesktop.Secret.Collection.SearchItems \"{'target': '" + target + "'}\"");
    auto first = items.find("'/org/freedesktop/secrets/collection/login/");
    ASSERT_NE(first, std::string::npos) << items;
    EXPECT_EQ(items.find("'/org/", first + 1), std::string::npos) << "one item: " << items;
    std::string path = items.substr(first + 1, items.find('\'', first + 1) - first - 1);
    std::string attributes = command_output("gdbus call --session -d org.freedesktop.secrets -o " + path +
                                 " -m org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Item Attributes");
    EXPECT_NE(attributes.find("'target': '" + target + "'"), std::string::npos) << attributes;
    EXPECT_EQ(attributes.find("second-value"), std::string::npos) << attributes;
    EXPECT_FALSE(std::filesystem::exists(tmp / "credentials"));

    // Another process reads what this one stored.
    std::string other = command_output("VAULT_FOLDER='" + (tmp / "other").string() + "' '" VAULT_TOOL "' read " + target);
    EXPECT_EQ(other, "Found 7365636f6e642d76616c7565");
    EXPECT_EQ(command_output("VAULT_FOLDER='" + (tmp / "other").string() + "' '" VAULT_TOOL "' probe"), "Answered SystemKeyring");

    EXPECT_EQ(vault->remove(target), VaultOutcome::Found);
    EXPECT_EQ(vault->read(target).outcome, VaultOutcome::Missing);
}

// What a run without a Secret Service, or an earlier version's plain key file, left in the
// folder moves into the keyring on its first read, and its file goes.
TEST_F(Keyring, SecretsLeftInTheFilesMoveIntoTheKeyring) {
    auto place = keyring_place(tmp / "credentials");
    ASSERT_EQ(open_file_vault(place)->write("moved.target", "from-files"), VaultOutcome::Found);
    const std::string legacy = "Vantorell.Kestrane.account.42";
    std::ofstream(tmp / "credentials" / legacy) << "sk-legacy";
    std::filesystem::permissions(tmp / "credentials" / legacy, std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_write);

    auto vault = open_secret_vault(place);
    ASSERT_EQ(vault->backend(), VaultBackend::SystemKeyring);
    EXPECT_EQ(vault->read("moved.target").blob.view(), "from-files");
    EXPECT_EQ(vault->read(legacy).blob.view(), "sk-legacy");
    EXPECT_FALSE(std::filesystem::exists(tmp / "credentials" / place.file_name("moved.target")));
    EXPECT_FALSE(std::filesystem::exists(tmp / "credentials" / legacy));
    // The keyring holds them now: a keyring vault of another folder reads them.
    auto elsewhere = open_keyring_vault(keyring_place(tmp / "elsewhere"));
    EXPECT_EQ(elsewhere->read("moved.target").blob.view(), "from-files");
    EXPECT_EQ(elsewhere->read(legacy).blob.view(), "sk-legacy");

    // A removal takes the keyring's item and any file of the name, so nothing comes back.
    ASSERT_EQ(open_file_vault(place)->write("moved.target", "stale"), VaultOutcome::Found);
    EXPECT_EQ(vault->remove("moved.target"), VaultOutcome::Found);
    EXPECT_EQ(vault->read("moved.target").outcome, VaultOutcome::Missing);
    EXPECT_EQ(vault->remove(legacy), VaultOutcome::Found);

    // Files in a folder that is not private are never taken up.
    ASSERT_EQ(open_file_vault(place)->write("planted.target", "planted"), VaultOutcome::Found);
    std::filesystem::permissions(tmp / "credentials", std::filesystem::perms::group_read |
                                                          std::filesystem::perms::group_exec,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(vault->read("planted.target").outcome, VaultOutcome::Missing);
    EXPECT_EQ(elsewhere->read("planted.target").outcome, VaultOutcome::Missing);
    EXPECT_EQ(vault->remove("planted.target"), VaultOutcome::Missing);
}

TEST_F(Keyring, AProviderThatDoesNotAnswerTimesOutAtTheDeadline) {
    // Only the calls to the stopped provider get the short deadline: the others get the
    // usual one, so a loaded machine does not time them out too.
    ASSERT_EQ(open_secret_vault(keyring_place(tmp / "credentials"))->write("hung.target", "kept"), VaultOutcome::Found);
    auto place = keyring_place(tmp / "credentials");
    place.deadline = std::chrono::milliseconds(400);
    // The vault's probe asks the bus, under the short deadline too: on a loaded machine it
    // may miss it, and the vault opened is then the files'. It is opened until it answers.
    std::shared_ptr<SecretVault> vault;
    ASSERT_TRUE(eventually(
        [&] {
            vault = open_secret_vault(place);
            return vault->backend() == VaultBackend::SystemKeyring;
        },
        std::chrono::milliseconds(100), kPatience))
        << "the keyring's probe never answered within 400 ms";
    pid_t pid = kestrane::testing::keyring_daemon_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    auto read = vault->read("hung.target");
    auto write = vault->write("hung.target", "lost?");
    ::kill(pid, SIGCONT);
    EXPECT_EQ(read.outcome, VaultOutcome::TimedOut) << "never Missing";
    EXPECT_EQ(write, VaultOutcome::TimedOut);
    // The resumed provider first works off the calls that timed out.
    auto resumed = open_secret_vault(keyring_place(tmp / "credentials"));
    EXPECT_EQ(resumed->read("hung.target").blob.view(), "kept") << "the vault answers again once the provider does";
    EXPECT_EQ(resumed->remove("hung.target"), VaultOutcome::Found);
}

TEST_F(Keyring, ALockedCollectionIsReportedNeverUnlockedOrBypassed) {
    auto place = keyring_place(tmp / "credentials");
    auto vault = open_secret_vault(place);
    ASSERT_EQ(vault->write("locked.target", "kept"), VaultOutcome::Found);
    lock_keyring();
    ASSERT_EQ(login_locked(), "(<true>,)");

    EXPECT_EQ(vault->read("locked.target").outcome, VaultOutcome::Locked) << "not Missing";
    EXPECT_EQ(vault->read("never.written").outcome, VaultOutcome::Locked);
    EXPECT_EQ(vault->write("locked.target", "overwritten"), VaultOutcome::Locked);
    EXPECT_EQ(vault->remove("locked.target"), VaultOutcome::Locked);
    EXPECT_EQ(login_locked(), "(<true>,)") << "nothing unlocked it";
    EXPECT_FALSE(std::filesystem::exists(tmp / "credentials")) << "nothing went to files instead";

    // Unlocked by the user (here: the daemon replaced with one fed the password), the same
    // vault reads the item intact.
    auto replacement = kestrane::testing::replace_keyring_daemon();
    ASSERT_TRUE(replacement) << replacement.error();
    auto read = vault->read("locked.target");
    EXPECT_EQ(read.outcome, VaultOutcome::Found);
    EXPECT_EQ(read.blob.view(), "kept");
    EXPECT_EQ(vault->remove("locked.target"), VaultOutcome::Found);
}

}  // namespace
}  // namespace kestrane::platform
