// The voice settings file on real folders: what loading makes of every kind of entry, and
// that saving replaces the file whole or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dictation/preferences.h"
#include "dictation/test_files.h"
#include "support/temp_dir.h"

namespace kestrane::dictation {
namespace {

namespace fs = std::filesystem;

using test_files::names;
using test_files::read;
using test_files::write;

// Covers a folder that does not exist and an empty one that does. Neither counts as unusable, so
// allow_remote keeps its default of true, unlike in the next test.
TEST(VoiceSettingsFile, AMissingFileGivesTheDocumentedDefaults) {
    testing::TempDir dir;
    for (const fs::path& folder : {dir / "absent", dir.path()}) {
        const LoadedPreferences loaded = load_voice_settings(folder);
        EXPECT_FALSE(loaded.unusable);
        EXPECT_EQ(loaded.preferences, default_voice_preferences());
        EXPECT_TRUE(loaded.preferences.allow_remote);
    }
}

TEST(VoiceSettingsFile, AnUnusableFileKeepsViewerDictationOffAndStaysInPlace) {
    testing::TempDir dir;
    const fs::path file = dir / "settings.json";
    // Says enabled false while the default is true, so a row that loads enabled as true shows that
    // this content was not used.
    const std::string valid = "{\"enabled\":false,\"allow_remote\":true}";
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // The first row is valid JSON padded with spaces to one byte over the limit, so its size alone
    // makes it fail. The "invalid" row parses, but its language breaks the validation rules.
    const Case cases[] = {
        {"8193 bytes", [&] { write(file, valid + std::string(8193 - valid.size(), ' ')); }},
        {"malformed", [&] { write(file, "{\"enabled\":"); }},
        {"invalid", [&] { write(file, "{\"language\":\"pt-BR\"}"); }},
        {"a folder", [&] { fs::create_directory(file); }},
        {"a link to a valid file",
         [&] {
             // The target is a valid file, so the refusal can only come from the entry being a
             // link.
             write(dir / "elsewhere.json", valid);
             fs::create_symlink(dir / "elsewhere.json", file);
         }},
    };
    for (const Case& c : cases) {
        // Clears whatever the previous row left, file or folder. For a link it would remove the
        // link and not its target.
        fs::remove_all(file);
        c.make();
        const LoadedPreferences loaded = load_voice_settings(dir.path());
        EXPECT_TRUE(loaded.unusable) << c.what;
        EXPECT_FALSE(loaded.preferences.allow_remote) << c.what;
        EXPECT_TRUE(loaded.preferences.enabled) << c.what;
        // symlink_status looks at the entry itself, so the link is checked and not the file it
        // points to.
        EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << c.what << ": the file is kept until the next save";
    }
    fs::remove_all(file);
    // At exactly 8192 bytes the same text is accepted, and enabled is false because it now comes
    // from the file.
    write(file, valid + std::string(8192 - valid.size(), ' '));
    const LoadedPreferences padded = load_voice_settings(dir.path());
    EXPECT_FALSE(padded.unusable);
    EXPECT_FALSE(padded.preferences.enabled);
}

TEST(VoiceSettingsFile, SavingWritesTheCompactRecordAndLeavesNoTemporary) {
    testing::TempDir dir;
    // None of these three levels exists yet, so saving has to create them all.
    const fs::path folder = dir / "profile" / "data" / "dictation";
    Preferences p = default_voice_preferences();
    p.engine = "streaming-en";
    p.push_key = "F9";
    ASSERT_TRUE(persist_voice_settings(folder, p));
    // The listing would show a temporary file left beside the settings.
    EXPECT_EQ(names(folder), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(read(folder / "settings.json"), *write_voice_preferences_json(p));
    EXPECT_EQ(load_voice_settings(folder).preferences, p);
    // Only the owner may read or write the file, whatever the umask of the process would otherwise
    // allow.
    EXPECT_EQ(fs::status(folder / "settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // An invalid record writes nothing; the old file stays whole.
    Preferences bad = p;
    // Saving validates first and passes on the validation error, so the file from the earlier save
    // still loads as p.
    bad.language = "EN";
    auto refused = persist_voice_settings(folder, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kLanguageHint);
    EXPECT_EQ(load_voice_settings(folder).preferences, p);
}

TEST(VoiceSettingsFile, AFailedRenameNamesItsStepAndLeavesTheOldEntry) {
    testing::TempDir dir;
    // A non-empty folder where the file belongs cannot be renamed over.
    fs::create_directories(dir / "settings.json" / "inner");
    // The rename is the last step, so the new content has already been written elsewhere when it
    // fails. The listing below shows that this temporary file is removed again.
    auto failed = persist_voice_settings(dir.path(), default_voice_preferences());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Cannot activate Voice settings");
    EXPECT_TRUE(fs::is_directory(dir / "settings.json" / "inner"));
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(VoiceSettingsFile, AFolderThatIsALinkIsRefused) {
    testing::TempDir dir;
    fs::create_directory(dir / "real");
    // The link leads to a real, writable folder, so only the link itself can be the reason for
    // refusing. The empty target afterwards shows that nothing was written through it.
    fs::create_directory_symlink(dir / "real", dir / "dictation");
    auto refused = persist_voice_settings(dir / "dictation", default_voice_preferences());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Model directory must not be a symlink");
    EXPECT_TRUE(fs::is_empty(dir / "real"));
}

}  // namespace
}  // namespace kestrane::dictation
