#include <gtest/gtest.h>

#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "support/command_output.h"
#include "platform/credential_vault.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "test_support.h"

namespace kestrane::platform {

// Readable outcomes in test failures.
inline void PrintTo(VaultOutcome outcome, std::ostream* out) { *out << vault_outcome_name(outcome); }

namespace {

using testing::TempDir;

std::string file_name_of(std::string_view target) { return "d" + std::to_string(std::hash<std::string_view>{}(target)); }

VaultPlace place_in(const std::filesystem::path& folder) {
    VaultPlace place;
    place.folder = folder;
    place.file_name = file_name_of;
    return place;
}

unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

struct Backend {
    const char* name;
    std::function<std::shared_ptr<SecretVault>(const std::filesystem::path&)> open;
};

class VaultContract : public ::testing::TestWithParam<Backend> {};

TEST_P(VaultContract, StoresReplacesAndRemovesOneBlobPerTarget) {
    TempDir tmp;
    auto vault = GetParam().open(tmp / "credentials");
    const std::string binary("a\0b\xff\n", 5);
    EXPECT_EQ(vault->read("Vantorell.Kestrane.account.1").outcome, VaultOutcome::Missing);
    EXPECT_EQ(vault->remove("Vantorell.Kestrane.account.1"), VaultOutcome::Missing);
    EXPECT_EQ(vault->write("Vantorell.Kestrane.account.1", binary), VaultOutcome::Found);
    EXPECT_EQ(vault->write("a/../b:c", "other"), VaultOutcome::Found);
    auto read = vault->read("Vantorell.Kestrane.account.1");
    ASSERT_EQ(read.outcome, VaultOutcome::Found);
    EXPECT_EQ(read.blob.view(), binary);
    EXPECT_EQ(vault->write("Vantorell.Kestrane.account.1", "second"), VaultOutcome::Found);
    EXPECT_EQ(vault->read("Vantorell.Kestrane.account.1").blob.view(), "second");
    EXPECT_EQ(vault->remove("Vantorell.Kestrane.account.1"), VaultOutcome::Found);
    EXPECT_EQ(vault->read("Vantorell.Kestrane.account.1").outcome, VaultOutcome::Missing);
    EXPECT_EQ(vault->read("a/../b:c").blob.view(), "other") << "targets are kept apart";

    // A long target name (a sign-in slot's can pass 8 KiB) is fine; its file name is short.
    std::string long_target(9000, 'x');
    EXPECT_EQ(vault->write(long_target, "long"), VaultOutcome::Found);
    EXPECT_EQ(vault->read(long_target).blob.view(), "long");
}

TEST_P(VaultContract, OutOfRangeNamesAndBlobsAreRefusedUntouched) {
    TempDir tmp;
    auto vault = GetParam().open(tmp / "credentials");
    for (std::string bad : {std::string(), std::string("with space"), std::string("tab\t"), std::string("\xc3\xa9"),
                            std::string(kMaxVaultTarget + 1, 'x')}) {
        EXPECT_EQ(vault->write(bad, "v"), VaultOutcome::Unavailable) << bad;
        EXPECT_EQ(vault->read(bad).outcome, VaultOutcome::Unavailable) << bad;
        EXPECT_EQ(vault->remove(bad), VaultOutcome::Unavailable) << bad;
    }
    EXPECT_EQ(vault->write("t", ""), VaultOutcome::Unavailable);
    EXPECT_EQ(vault->write("t", std::string(kMaxVaultBlob + 1, 'x')), VaultOutcome::Unavailable);
    EXPECT_EQ(vault->read("t").outcome, VaultOutcome::Missing);
    EXPECT_EQ(vault->write("t", std::string(kMaxVaultBlob, 'x')), VaultOutcome::Found);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, VaultContract,
    ::testing::Values(Backend{"Memory", [](const std::filesystem::path&) { return open_memory_vault(); }},
                      Backend{"Files", [](const std::filesystem::path& f) { return open_file_vault(place_in(f)); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileVault, PrivateFilesNamedByDigestAndEarlierKeyFilesStayReadable) {
    TempDir tmp;
    auto folder = tmp / "credentials";
    auto vault = open_file_vault(place_in(folder));
    ASSERT_EQ(vault->write("Vantorell.Kestrane.account.7", "sk-new"), VaultOutcome::Found);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / file_name_of("Vantorell.Kestrane.account.7")), 0600u);
    EXPECT_EQ(mode_of(folder / "credentials.lock"), 0600u);

    // A key file an earlier version named by the raw target name.
    testing::write_text(folder / "Vantorell.Kestrane.account.8", "sk-old");
    ::chmod((folder / "Vantorell.Kestrane.account.8").c_str(), 0600);
    EXPECT_EQ(vault->read("Vantorell.Kestrane.account.8").blob.view(), "sk-old");
    // Writing moves it to its digest name, so removing it later leaves nothing to come back.
    ASSERT_EQ(vault->write("Vantorell.Kestrane.account.8", "sk-newer"), VaultOutcome::Found);
    EXPECT_FALSE(std::filesystem::exists(folder / "Vantorell.Kestrane.account.8"));
    EXPECT_EQ(vault->read("Vantorell.Kestrane.account.8").blob.view(), "sk-newer");
    testing::write_text(folder / "Vantorell.Kestrane.account.9", "sk-old");
    EXPECT_EQ(vault->remove("Vantorell.Kestrane.account.9"), VaultOutcome::Found);
    EXPECT_EQ(vault->read("Vantorell.Kestrane.account.9").outcome, VaultOutcome::Missing);
    // Only provider key names were ever raw files: the lock file is no target's blob.
    EXPECT_EQ(vault->read("credentials.lock").outcome, VaultOutcome::Missing);
}

TEST(FileVault, AFolderThatIsNotPrivateIsNeverReadAsEmpty) {
    TempDir tmp;
    auto folder = tmp / "credentials";
    auto vault = open_file_vault(place_in(folder));
    EXPECT_EQ(vault->read("t").outcome, VaultOutcome::Missing) << "no folder yet: nothing stored";
    ASSERT_EQ(vault->write("t", "secret"), VaultOutcome::Found);
    ::chmod(folder.c_str(), 0750);
    EXPECT_EQ(vault->read("t").outcome, VaultOutcome::Unavailable);
    EXPECT_EQ(vault->write("t", "other"), VaultOutcome::Unavailable);
    EXPECT_EQ(vault->remove("t"), VaultOutcome::Unavailable);
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(vault->read("t").blob.view(), "secret") << "a refused write leaves the old blob";

    // A file over the bound was not written by the vault: it is unreadable, not missing.
    testing::write_text(folder / file_name_of("big"), std::string(kMaxVaultBlob + 1, 'x'));
    EXPECT_EQ(vault->read("big").outcome, VaultOutcome::Unavailable);
}

// The folder swapped for a link after the vault checked it, or its parent swapped so: the
// write is refused, nothing appears at the link's target (a private folder there would pass
// a check by the path), and the folder moved away keeps its earlier blob whole.
TEST(FileVault, AFolderSwappedForALinkAfterItsCheckTakesNoWrite) {
    namespace fs = std::filesystem;
    for (const std::string swapped : {"data/credentials", "data"}) {
        SCOPED_TRACE(swapped);
        TempDir tmp;
        VaultPlace place = place_in(tmp / "data" / "credentials");
        ASSERT_EQ(open_file_vault(place)->write("Vantorell.Kestrane.account.3", "sk-first"), VaultOutcome::Found);
        const fs::path target = tmp / "elsewhere";
        const fs::path landing = swapped == "data" ? target / "credentials" : target;
        fs::create_directories(landing);
        ::chmod(target.c_str(), 0700);
        ::chmod(landing.c_str(), 0700);
        bool swap = true;
        place.after_folder_check = [&] {
            if (!std::exchange(swap, false)) return;
            fs::rename(tmp / swapped, tmp / "moved");
            fs::create_directory_symlink(target, tmp / swapped);
        };
        EXPECT_EQ(open_file_vault(place)->write("Vantorell.Kestrane.account.3", "sk-second"), VaultOutcome::Unavailable);
        EXPECT_FALSE(swap) << "the folder was swapped after its check";
        EXPECT_TRUE(fs::is_empty(landing)) << "nothing at the link's target";
        const fs::path moved = swapped == "data" ? tmp / "moved" / "credentials" : tmp / "moved";
        EXPECT_EQ(open_file_vault(place_in(moved))->read("Vantorell.Kestrane.account.3").blob.view(), "sk-first");
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(moved)) ++entries;
        EXPECT_EQ(entries, 2u) << "the blob and the lock file, no temporary";
    }
}

// A folder reached through a symbolic link is never taken as private, whether the link is
// the folder itself or one above it, and the refusal says that, not that another holder
// has the name (nobody does). The link is refused before anything is made: the folder it
// points at stays empty, for the owner's lock as for a vault's write, also where the
// folders below the link are still to be made.
TEST(VaultOwner, AFolderReachedThroughALinkIsRefusedAsLinkedAndNothingIsMadeBeyondIt) {
    namespace fs = std::filesystem;
    struct Use {
        const char* name;
        std::function<bool(const fs::path&)> refused_as_linked;
    };
    const Use uses[] = {
        {"the owner's lock",
         [](const fs::path& folder) {
             auto owner = acquire_vault_owner(folder, "product-login");
             return !owner && owner.error() == VaultOwnerRefusal::LinkedFolder;
         }},
        {"a write of the file vault",
         [](const fs::path& folder) {
             return open_file_vault(place_in(folder))->write("Vantorell.Kestrane.account.1", "sk-secret") ==
                    VaultOutcome::Unavailable;
         }},
    };
    for (const Use& use : uses) {
        for (const char* below : {"", "credentials", "data/credentials"}) {
            SCOPED_TRACE(std::string(use.name) + ", link/" + below);
            TempDir tmp;
            fs::create_directories(tmp / "real");
            ::chmod((tmp / "real").c_str(), 0700);
            fs::create_directory_symlink(tmp / "real", tmp / "link");
            const fs::path folder = *below ? tmp / "link" / below : tmp / "link";
            EXPECT_TRUE(use.refused_as_linked(folder));
            EXPECT_TRUE(fs::is_empty(tmp / "real")) << "made at the link's target";
            EXPECT_EQ(mode_of(tmp / "real"), 0700u) << "the target is left as it is";
        }
    }
    // The same folder reached without the link is taken.
    TempDir tmp;
    EXPECT_TRUE(acquire_vault_owner(tmp / "real" / "credentials", "product-login"));
    EXPECT_EQ(mode_of(tmp / "real" / "credentials"), 0700u);
}

// A folder that is there but not private to this user is never taken, and the refusal says
// what is wrong with it: its owner, its mode, an access-control list, or that it is no
// folder. None of them is another holder of the name; nothing is written into the folder.
TEST(VaultOwner, AFolderNotPrivateIsRefusedForWhatIsWrongWithIt) {
    struct Case {
        const char* name;
        std::function<bool(const std::filesystem::path&)> spoil;  // false: not on this host
        VaultOwnerRefusal refusal;
    };
    const Case cases[] = {
        {"open to the group", [](const auto& f) { return ::chmod(f.c_str(), 0750) == 0; }, VaultOwnerRefusal::FolderMode},
        {"read-only", [](const auto& f) { return ::chmod(f.c_str(), 0500) == 0; }, VaultOwnerRefusal::FolderMode},
        {"another user's",
         [](const auto& f) { return ::geteuid() == 0 && ::chown(f.c_str(), 65534, 65534) == 0; },
         VaultOwnerRefusal::FolderOwner},
        {"with an access-control list",
         [](const auto& f) {
             acl_t acl = ::acl_from_text("u::rwx,g::---,o::---,u:65534:r-x,m::r-x");
             const bool set = acl && ::acl_set_file(f.c_str(), ACL_TYPE_ACCESS, acl) == 0;
             if (acl) ::acl_free(acl);
             return set;
         },
         VaultOwnerRefusal::FolderAcl},
        {"a file",
         [](const auto& f) {
             std::filesystem::remove(f);
             std::ofstream(f) << "x";
             return std::filesystem::is_regular_file(f);
         },
         VaultOwnerRefusal::NotAFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::filesystem::path folder = tmp / "credentials";
        std::filesystem::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
        ASSERT_TRUE(acquire_vault_owner(folder, "product-login")) << "private, it is taken";
        std::filesystem::remove(folder / "owner.product-login.lock");
        if (!c.spoil(folder)) {
            // Another owner needs root, an ACL a file system that keeps them.
            std::printf("not on this host: a folder %s\n", c.name);
            continue;
        }
        auto owner = acquire_vault_owner(folder, "product-login");
        ASSERT_FALSE(owner);
        EXPECT_EQ(owner.error(), c.refusal);
        EXPECT_FALSE(std::filesystem::exists(folder / "owner.product-login.lock"));
    }
}

TEST(VaultOwner, OneHolderPerNameAcrossOpensAndProcesses) {
    TempDir tmp;
    auto folder = tmp / "credentials";
    for (std::string bad : {std::string(), std::string("has space"), std::string("a/b"), std::string(65, 'n')})
        EXPECT_EQ(acquire_vault_owner(folder, bad).error(), VaultOwnerRefusal::InvalidName) << bad;
    auto first = acquire_vault_owner(folder, "product-login.p.cand-1");
    ASSERT_TRUE(first);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(acquire_vault_owner(folder, "product-login.p.cand-1").error(), VaultOwnerRefusal::AlreadyOwned);
    EXPECT_TRUE(acquire_vault_owner(folder, "product-login"));
    first->unlock();
    auto again = acquire_vault_owner(folder, "product-login.p.cand-1");
    ASSERT_TRUE(again);
    again->unlock();

    // Another process holding the mark (flock(1) takes the same kind of lock).
    SpawnOptions options;
    options.argv = {"flock", (folder / "owner.product-login.lock").string(), "sleep", "30"};
    options.env = current_environment();
    options.pipe_stdin = options.pipe_stdout = options.pipe_stderr = false;
    auto holder = spawn(options);
    ASSERT_TRUE(holder) << holder.error().text();
    std::expected<FileLock, VaultOwnerRefusal> taken = std::unexpected(VaultOwnerRefusal::Unavailable);
    for (int i = 0; i < 200; ++i) {
        taken = acquire_vault_owner(folder, "product-login");
        if (!taken && taken.error() == VaultOwnerRefusal::AlreadyOwned) break;
        if (taken) taken->unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), VaultOwnerRefusal::AlreadyOwned);
}

using kestrane::testing::command_output;

TEST(KeyringProbe, WithoutABusTheFilesAreChosen) {
    TempDir tmp;
    auto place = place_in(tmp / "credentials");
    EXPECT_EQ(probe_keyring(place), KeyringProbe::NoBus) << "nothing names a bus";
    EXPECT_EQ(open_secret_vault(place)->backend(), VaultBackend::OwnerOnlyFiles);
    place.runtime_dir = tmp.path().string();  // no "bus" socket in it
    EXPECT_EQ(probe_keyring(place), KeyringProbe::NoBus);
    place.bus_address = "unix:path=" + (tmp / "gone").string();
    EXPECT_EQ(probe_keyring(place), KeyringProbe::NoBus) << "a stale address, or another bus than ours";
    EXPECT_EQ(open_secret_vault(place)->backend(), VaultBackend::OwnerOnlyFiles);

    // Asked directly, a keyring with no bus fails its calls; it never reads as empty.
    auto keyring = open_keyring_vault(place);
    EXPECT_EQ(keyring->read("t").outcome, VaultOutcome::Unavailable);
    EXPECT_EQ(keyring->write("t", "v"), VaultOutcome::Unavailable);

    // A process with no session bus in its environment at all (and a display, which must
    // not make GLib autolaunch one).
    std::string folder = (tmp / "tool").string();
    std::string env = "env -u DBUS_SESSION_BUS_ADDRESS DISPLAY=:99 XDG_RUNTIME_DIR='" + tmp.path().string() +
                      "' VAULT_FOLDER='" + folder + "' '" VAULT_TOOL "' ";
    EXPECT_EQ(command_output(env + "probe"), "NoBus OwnerOnlyFiles");
    EXPECT_EQ(command_output(env + "write t v"), "Found");
    EXPECT_EQ(mode_of(folder), 0700u);
}

TEST(KeyringProbe, ABusWithoutAProviderGetsTheFiles) {
    TempDir tmp;
    std::string folder = (tmp / "tool").string();
    std::string bus = "env -u DISPLAY XDG_RUNTIME_DIR='" + tmp.path().string() + "' VAULT_FOLDER='" + folder +
                      "' dbus-run-session --config-file='" KESTRANE_SOURCE_DIR
                      "/tests/fixtures/signin/no-provider-bus.conf' -- '" VAULT_TOOL "' ";
    EXPECT_EQ(command_output(bus + "probe 2>/dev/null"), "NoProvider OwnerOnlyFiles");
    EXPECT_EQ(command_output(bus + "write t v 2>/dev/null"), "Found");
    EXPECT_EQ(mode_of(folder), 0700u);
    std::size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().filename() == "credentials.lock") continue;
        ++files;
        EXPECT_EQ(mode_of(e.path()), 0600u);
    }
    EXPECT_EQ(files, 1u);
}

TEST(SharedVault, TheFirstChoiceHoldsForTheRun) {
    TempDir tmp;
    auto place = place_in(tmp / "credentials");
    auto first = shared_secret_vault(place);
    EXPECT_EQ(first->backend(), VaultBackend::OwnerOnlyFiles);
    place.bus_address = "unix:path=/nonexistent";
    EXPECT_EQ(shared_secret_vault(place), first);
}

// A worker may ask for its vault while the program exits (a sign-in still running when
// the window closes): the shared vaults outlive the program's statics. Freed memory is
// scribbled over, so a use of a destroyed registry does not pass unseen.
TEST(SharedVault, AskedForWhileTheProgramExitsItIsStillThere) {
    TempDir tmp;
    const std::string env = "env -u DBUS_SESSION_BUS_ADDRESS MALLOC_PERTURB_=165 XDG_RUNTIME_DIR='" +
                            tmp.path().string() + "' VAULT_FOLDER='" + (tmp / "tool").string() + "' '" VAULT_TOOL "' ";
    for (int run = 0; run < 5; ++run)
        EXPECT_EQ(command_output(env + "shared-at-exit; echo \"exit $?\""), "OwnerOnlyFiles\nOwnerOnlyFiles\nexit 0")
            << "run " << run;
}

TEST(SecretBytes, CopiesMovesAndAppendsKeepTheBytes) {
    SecretBytes a("token");
    SecretBytes b = a;
    SecretBytes c = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.view(), "token");
    c.append("-more");
    EXPECT_EQ(c.view(), "token-more");
    c = b;
    EXPECT_EQ(c.view(), "token");
    c.clear();
    EXPECT_TRUE(c.empty());
}

}  // namespace
}  // namespace kestrane::platform
