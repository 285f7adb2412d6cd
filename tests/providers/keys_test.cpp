/*
 * Saves account keys through a profile's vault and loads them back, checking the stored files,
 * their modes and the exact refusal texts. The tests use three kinds of vault: the owner-only
 * files chosen when there is no session bus, a stub that refuses every call, and one that keeps
 * keys in memory. Tests that damage the store save a key first, because that save creates the
 * credentials folder with the right mode. Messages are compared whole, so a change of wording in
 * the key functions must be made here too.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "json/digest.h"
#include "providers/keys.h"
#include "support.h"

namespace kestrane::providers {
namespace {

using testing::mode_of;
using testing::TestProfile;

// 5000 bytes is the longest key accepted; the refusal test below tries 5001.
TEST(ProviderKeys, FiveThousandBytesRoundTripInPrivateFiles) {
    TestProfile profile;
    std::string key(5000, 'k');
    // With a first byte unlike the rest, a shifted or reordered copy no longer compares equal.
    key[0] = 's';
    ASSERT_TRUE(save_provider_api_key(*profile, 7, key));
    auto loaded = load_provider_api_key(*profile, 7);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, key);

    auto folder = profile->dirs->data / "credentials";
    EXPECT_EQ(mode_of(folder), 0700u);
    // The file name is the SHA-256 hex of the target name, so the account id does not show in a
    // directory listing. A change to the target name or to the hash would leave keys already saved
    // under names that no lookup tries.
    EXPECT_EQ(mode_of(folder / json::sha256_hex("Vantorell.Kestrane.account.7")), 0600u);
    EXPECT_EQ(mode_of(folder / "credentials.lock"), 0600u);

    // Saving again leaves one file holding the second key.
    ASSERT_TRUE(save_provider_api_key(*profile, 7, "second-key"));
    EXPECT_EQ(*load_provider_api_key(*profile, 7), "second-key");
    std::size_t files = 0;
    // The comparison adds 1 for an entry that is not the lock file and 0 for the lock file. A
    // temporary file left behind by the second save would raise the count to 2.
    for (auto& e : std::filesystem::directory_iterator(folder)) files += e.path().filename() != "credentials.lock";
    EXPECT_EQ(files, 1u);
}

TEST(ProviderKeys, RefusalsAndTheirTexts) {
    TestProfile profile;
    // The literal is split because a hex escape takes in all hex digits that follow, and the 5 of
    // 5000 would otherwise join the last byte.
    const std::string bad = "Enter a key of 1\xE2\x80\x93" "5000 bytes";
    EXPECT_EQ(save_provider_api_key(*profile, 7, std::string(5001, 'k')).error(), bad);
    EXPECT_EQ(save_provider_api_key(*profile, 7, "").error(), bad);
    // Account id 0 is refused with the same text as a bad length, even though the key itself is
    // fine.
    EXPECT_EQ(save_provider_api_key(*profile, 0, "key").error(), bad);
    EXPECT_FALSE(std::filesystem::exists(profile->dirs->data / "credentials"))
        << "a refused key never touches the store";

    EXPECT_EQ(load_provider_api_key(*profile, 8).error(),
              "Reconnect needed: no saved key is available for this account");

    // Written by another tool (or an earlier version, under the raw target name): not
    // UTF-8, empty, or too long.
    ASSERT_TRUE(save_provider_api_key(*profile, 1, "placeholder"));
    // The save above has already created this folder, so the files written by hand below land in
    // one that the store accepts.
    auto folder = profile->dirs->data / "credentials";
    testing::write_file(folder / "Vantorell.Kestrane.account.2", "\xff\xfe");
    testing::write_file(folder / "Vantorell.Kestrane.account.3", "");
    testing::write_file(folder / "Vantorell.Kestrane.account.4", std::string(5001, 'x'));
    // The three files carry raw target names, so a load must look there as well as under the
    // hashed name. A damaged key gets its own text and not the reconnect text, which is kept for
    // an account with nothing saved.
    for (std::uint64_t id : {2, 3, 4}) EXPECT_EQ(load_provider_api_key(*profile, id).error(), "Saved key is invalid");
}

// A credentials folder refused for what it is (open to the group, a link, a link above it)
// is never read or written, and a lookup that fails is never "no key": the user is not sent
// to reconnect. Each text names the folder and what is wrong with it, in the words of the
// credential storage card, and the storage line says the keys now last for this session
// only. Nothing is written through the link or into the folder.
TEST(ProviderKeys, AFolderThatIsNotPrivateIsNotTrustedAndTheTextsSayWhy) {
    namespace fs = std::filesystem;
    const std::string not_private = "; protected storage refuses folders that are not private to this user.";
    struct Case {
        const char* name;
        // Damages the store after a key has been saved. It gets the profile's data folder and a
        // separate private folder that a link can point to.
        std::function<void(const fs::path& data, const fs::path& elsewhere)> spoil;
        std::string wrong;
    };
    const Case cases[] = {
        {"open to the group",
         [](const fs::path& data, const fs::path&) {
             // Adding keeps the owner's bits, so 0700 becomes 0750 and the group bits are the one
             // thing wrong.
             fs::permissions(data / "credentials", fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
         },
         " has permissions other than owner-only (mode 0700)" + not_private},
        {"a link",
         [](const fs::path& data, const fs::path& elsewhere) {
             // The real folder is moved and not deleted: this frees its name for the link and
             // keeps the saved key on disk for the scan at the end of the loop.
             fs::rename(data / "credentials", data / "moved");
             fs::create_directory_symlink(elsewhere, data / "credentials");
         },
         " is reached through a symbolic link; protected storage refuses linked folders."},
        {"a link above it",
         [](const fs::path& data, const fs::path& elsewhere) {
             fs::rename(data, data.parent_path() / "moved");
             // The link's target gets a credentials folder of its own, set to 0700 on the next
             // line whatever the umask. Everything but the link in the path is then acceptable, so
             // the refusal can come from nothing else.
             fs::create_directories(elsewhere / "credentials");
             fs::permissions(elsewhere / "credentials", fs::perms::owner_all, fs::perm_options::replace);
             fs::create_directory_symlink(elsewhere, data);
         },
         " is reached through a symbolic link; protected storage refuses linked folders."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new profile for each case, since the damage done by one would carry over into the
        // next.
        TestProfile profile;
        const fs::path data = profile->dirs->data;
        const fs::path folder = data / "credentials";
        ASSERT_TRUE(save_provider_api_key(*profile, 7, "sk-secret"));
        const fs::path elsewhere = data.parent_path() / "elsewhere";
        fs::create_directories(elsewhere);
        // Owner-only mode here rules out a refusal over permissions in the two link cases.
        fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
        c.spoil(data, elsewhere);
        // The text names the path as the profile spells it, data/credentials, even when the link
        // is one level higher, and not the place the link leads to.
        const std::string refused = "The credential folder " + folder.string() + c.wrong;

        auto loaded = load_provider_api_key(*profile, 7);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "The key files could not be read. " + refused);
        EXPECT_EQ(save_provider_api_key(*profile, 7, "sk-other").error(), "The key files could not save the key. " + refused);
        // A vault is still handed out for a refused folder. The refusal shows in the calls that
        // use it and in the storage line, so callers cannot take a vault as proof that keys will
        // be kept.
        auto vault = profile_secret_vault(*profile);
        ASSERT_TRUE(vault);
        EXPECT_EQ(key_storage_now(*profile, *vault), "Keys are kept for this session only. " + refused);
        // Nothing was written where the folder now leads, and the key saved before is whole.
        std::vector<fs::path> there;
        // The iterator does not follow directory links by default, so this lists what really lies
        // in the link's target.
        for (const auto& entry : fs::recursive_directory_iterator(elsewhere)) there.push_back(entry.path());
        // The name is wrapped in a string_view because comparing two C strings with == would
        // compare addresses. The third case created a credentials folder there itself, so that one
        // entry is expected; the other two expect none.
        const std::vector<fs::path> left = std::string_view(c.name) == "a link above it"
                                               ? std::vector<fs::path>{elsewhere / "credentials"}
                                               : std::vector<fs::path>{};
        EXPECT_EQ(there, left);
        // Starting at the parent of the data folder takes in the moved originals and the link's
        // target, so the refused key would be found wherever it had been written.
        for (const auto& entry : fs::recursive_directory_iterator(data.parent_path()))
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path(), std::ios::binary);
                const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(text.find("sk-other"), std::string::npos) << entry.path();
            }
    }
}

TEST(ProviderKeys, TheFallbackIsChosenWithoutABusAndSaysSo) {
    TestProfile profile;  // its environment names no session bus
    auto vault = profile_secret_vault(*profile);
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault->backend(), platform::VaultBackend::OwnerOnlyFiles);
    EXPECT_EQ(key_storage_text(vault->backend()), "Keys are stored in files protected by your user's permissions only");
    EXPECT_EQ(key_storage_now(*profile, *vault), "Keys are stored in files protected by your user's permissions only")
        << "a folder not made yet is no refused one";
    // A second call must return the same vault object, not an equal one. With the memory vault,
    // for instance, a new object per call would lose the session's keys.
    EXPECT_EQ(profile_secret_vault(*profile), vault) << "one vault per profile for the run";

    // A key planted through the vault appears in no text the functions return.
    ASSERT_TRUE(save_provider_api_key(*profile, 3, "sk-planted-secret"));
    // The key comes back as the value of its own account. The failed lookup of account 4 next to
    // it is compared whole, which leaves no room for the planted key in the error.
    EXPECT_EQ(*load_provider_api_key(*profile, 3), "sk-planted-secret");
    auto other = load_provider_api_key(*profile, 4);
    EXPECT_EQ(other.error(), "Reconnect needed: no saved key is available for this account");
}

// The vault a profile carries (session-only use, tests) is the one used, and its
// refusals come back in the keyring's words.
class RefusingVault : public platform::SecretVault {
public:
    explicit RefusingVault(platform::VaultOutcome outcome) : outcome_(outcome) {}
    // Claims to be the system keyring, so that the refusals come back in the keyring's wording and
    // not in that of the key files.
    platform::VaultBackend backend() const override { return platform::VaultBackend::SystemKeyring; }
    // Gives the outcome with an empty value, as a failed read has no key to hand over.
    platform::VaultRead read(std::string_view) override { return {outcome_, {}}; }
    platform::VaultOutcome write(std::string_view, std::string_view) override { return outcome_; }
    platform::VaultOutcome remove(std::string_view) override { return outcome_; }

private:
    platform::VaultOutcome outcome_;
};

// Locked and TimedOut give the same text for saving and loading, because the user's next step is
// the same. Unavailable names the operation that failed, so its two texts differ.
TEST(ProviderKeys, KeyringRefusalsAreReportedNeverReadAsNoKey) {
    TestProfile base;
    struct Case {
        platform::VaultOutcome outcome;
        const char* save;
        const char* load;
    } cases[] = {
        {platform::VaultOutcome::Locked, "The system keyring is locked; unlock it and retry",
         "The system keyring is locked; unlock it and retry"},
        {platform::VaultOutcome::TimedOut, "The system keyring did not answer; retry",
         "The system keyring did not answer; retry"},
        {platform::VaultOutcome::Unavailable, "The system keyring could not save the key",
         "The system keyring could not read the saved key"},
    };
    for (const auto& c : cases) {
        // Each case works on a copy, so the vault set on it does not reach the base profile, whose
        // folder is checked at the end.
        ProviderProfile profile = *base;
        profile.vault = std::make_shared<RefusingVault>(c.outcome);
        EXPECT_EQ(save_provider_api_key(profile, 5, "sk-x").error(), c.save);
        EXPECT_EQ(load_provider_api_key(profile, 5).error(), c.load);
    }
    ProviderProfile memory = *base;
    memory.vault = platform::open_memory_vault();
    ASSERT_TRUE(save_provider_api_key(memory, 5, "sk-session"));
    EXPECT_EQ(*load_provider_api_key(memory, 5), "sk-session");
    // The copies share the base profile's folders, so a key written to disk by the stub cases or
    // the memory vault would have created this one.
    EXPECT_FALSE(std::filesystem::exists(base->dirs->data / "credentials"));
    EXPECT_EQ(key_storage_text(memory.vault->backend()), "Keys are kept for this session only");
}

// Account ids may repeat between an ordinary and a candidate profile, so the candidate's id
// becomes part of the target name. Account 7 then has two names, and a save under one cannot be
// read or replaced through the other.
TEST(ProviderKeys, CandidateTargetsKeepKeysApart) {
    TestProfile candidate(true);
    EXPECT_EQ(provider_key_target(7, nullptr), "Vantorell.Kestrane.account.7");
    EXPECT_EQ(provider_key_target(7, candidate.candidate()),
              "Vantorell.Kestrane.candidate." + candidate.candidate()->id + ".account.7");
    // A key saved for the same id in the ordinary profile's store is not found.
    ProviderProfile ordinary = *candidate;
    // The copy differs from the candidate profile in this pointer alone, so the failed lookup
    // below comes from the pointer and not from other settings.
    ordinary.candidate = nullptr;
    ASSERT_TRUE(save_provider_api_key(ordinary, 7, "ordinary-key"));
    EXPECT_EQ(load_provider_api_key(*candidate, 7).error(),
              "Reconnect needed: no saved key is available for this account");
    ASSERT_TRUE(save_provider_api_key(*candidate, 7, "candidate-key"));
    EXPECT_EQ(*load_provider_api_key(*candidate, 7), "candidate-key");
}

}  // namespace
}  // namespace kestrane::providers
