// Environments of provider child processes inside a candidate profile.
#include "store/profile_env.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "store/profile_fixture.h"

namespace kestrane::store {
namespace {

using testing::TempDir;
using testing::fake_env;
using testing::mode_of;
namespace fs = std::filesystem;

// Each test works on a real root prepared below its own temporary folder. Members are destroyed in
// reverse order, so profile_ gives up its owner lock before tmp_ removes the folder; keep tmp_
// declared first.
class CandidateEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment has no HOME, so no ordinary profile can be determined and the separation
    // check is skipped. A failed ASSERT here makes gtest skip the test body, which is why the
    // tests may dereference profile_ unchecked.
    auto prepared = prepare_candidate_root((tmp_ / "root").string(), fake_env({}));
    ASSERT_TRUE(prepared) << prepared.error();
    profile_.emplace(std::move(*prepared));
    // This is a path and nothing more: the folder does not exist yet, and two tests below rely on
    // that to show that building and checking leave the disk alone.
    defaults_ = profile_->root / "data/provider-defaults";
  }

  // Folds both results into one text, so a test can compare a success and a refusal in the same
  // way.
  std::string refusal(const std::vector<EnvPair>& pairs) {
    auto built = build_candidate_environment(&*profile_, pairs);
    return built ? "ok" : built.error();
  }

  TempDir tmp_;
  std::optional<CandidateProfile> profile_;
  fs::path defaults_;
};

TEST_F(CandidateEnvTest, AnEmptyListGetsEveryHomeInsideTheProfile) {
  auto built = build_candidate_environment(&*profile_, {});
  ASSERT_TRUE(built) << built.error();
  const std::string d = defaults_.string();
  const std::string h = d + "/home";
  // The comparison is of whole vectors, so the order of the defaults is fixed here along with
  // their values.
  const std::vector<EnvPair> expected = {
      {"HOME", h},
      {"XDG_CONFIG_HOME", h + "/.config"},
      {"XDG_DATA_HOME", h + "/.local/share"},
      {"XDG_CACHE_HOME", h + "/.cache"},
      {"XDG_STATE_HOME", h + "/.local/state"},
      {"XDG_RUNTIME_DIR", d + "/runtime"},
      {"TEMP", d + "/tmp"},
      {"TMP", d + "/tmp"},
      {"TMPDIR", d + "/tmp"},
      {"CODEX_HOME", d + "/codex-0"},
      {"KIRO_HOME", d + "/kiro-0"},
      {"CURSOR_CONFIG_DIR", d + "/cursor-0"},
      {"CLAUDE_CONFIG_DIR", d + "/claude-0"},
      {"NPM_CONFIG_PREFIX", d + "/npm/prefix"},
      {"NPM_CONFIG_CACHE", d + "/npm/cache"},
      {"NPM_CONFIG_USERCONFIG", d + "/npm/user.npmrc"},
      {"NPM_CONFIG_GLOBALCONFIG", d + "/npm/global.npmrc"},
      {"VANTORELL_ISOLATED_ACCOUNT", "1"},
  };
  EXPECT_EQ(built->pairs, expected);
  // One folder per default home, repeats included (TEMP, TMP and TMPDIR share one).
  ASSERT_EQ(built->folders.size(), 15u);
  // The 15 folders are the 18 pairs less the marker and the two .npmrc names, which stand for
  // files.
  EXPECT_EQ(built->folders.front(), fs::path(h));
  // Index 8 is TMPDIR, the third user of the same folder after TEMP at 6 and TMP at 7. If repeats
  // were merged, index 8 would hold the KIRO_HOME folder instead.
  EXPECT_EQ(built->folders[8], fs::path(d + "/tmp"));
  // Building creates nothing.
  EXPECT_FALSE(fs::exists(defaults_));
}

TEST_F(CandidateEnvTest, TheProviderEnvironmentCreatesItsFoldersUnderTheRoot) {
  auto pairs = provider_environment(&*profile_, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_TRUE(pairs) << pairs.error();
  // The caller's one pair plus the 18 defaults; the caller's pairs come first.
  ASSERT_EQ(pairs->size(), 19u);
  EXPECT_EQ(pairs->front(), (EnvPair{"PATH", "/usr/bin:/bin"}));
  for (const EnvPair& pair : *pairs) {
    if (pair.name == "PATH" || pair.name == "VANTORELL_ISOLATED_ACCOUNT") continue;
    const fs::path path = pair.value;
    // Searching backwards from position 0 can match at the start alone, so a result of 0 means
    // that the value begins with the defaults folder.
    EXPECT_EQ(path.string().rfind(defaults_.string(), 0), 0u) << pair.name;
    if (pair.name.starts_with("NPM_CONFIG_") && path.extension() == ".npmrc") {
      EXPECT_FALSE(fs::exists(path)) << pair.name;  // named, never created
    } else {
      // symlink_status does not follow a final link, so a link to a folder would fail here.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(path))) << pair.name;
      EXPECT_EQ(mode_of(path), 0700u) << pair.name;
    }
  }
  // The root still holds only its five entries.
  std::size_t entries = 0;
  // The new folders lie below data. A sixth entry in the root would make the next opening fail
  // with "Unexpected file in candidate profile root".
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(profile_->root)) ++entries;
  EXPECT_EQ(entries, 5u);
}

TEST_F(CandidateEnvTest, CallerPairsAreUpperCasedAndReplaceTheirDefaults) {
  // The caller's folder is inside data, as a replaced home must be, but is not created beforehand.
  const fs::path own = profile_->root / "data/own-codex";
  auto built = build_candidate_environment(
      &*profile_, {{"codex_home", own.string()}, {"VANTORELL_ISOLATED_ACCOUNT", "0"}});
  ASSERT_TRUE(built) << built.error();
  // Given pairs keep their order at the front, with the name in upper case and the value
  // untouched; the caller's "0" for the marker stands.
  EXPECT_EQ(built->pairs[0], (EnvPair{"CODEX_HOME", own.string()}));
  EXPECT_EQ(built->pairs[1], (EnvPair{"VANTORELL_ISOLATED_ACCOUNT", "0"}));
  std::size_t codex = 0, marker = 0;
  for (const EnvPair& pair : built->pairs) {
    codex += pair.name == "CODEX_HOME";
    marker += pair.name == "VANTORELL_ISOLATED_ACCOUNT";
  }
  EXPECT_EQ(codex, 1u);
  EXPECT_EQ(marker, 1u);
  EXPECT_EQ(built->pairs.size(), 18u);  // 2 given, 14 homes, 2 npm files, no second marker
  // One fewer than the 15 of an empty list: the default for CODEX_HOME is gone, and the caller's
  // folder does not take its place in the list.
  EXPECT_EQ(built->folders.size(), 14u);
  EXPECT_EQ(std::count(built->folders.begin(), built->folders.end(), own), 0);
}

TEST_F(CandidateEnvTest, RefusedEntries) {
  // A value that would pass the path checks, so the cases using it can be refused for their names
  // alone.
  const std::string inside = (profile_->root / "data/x").string();
  struct Case {
    std::vector<EnvPair> pairs;
    const char* expected;
  };
  // Strings with a NUL inside are given an explicit length, since a plain literal would end at the
  // NUL. Names are compared after upper-casing, so "Home" with "HOME" is a duplicate and
  // "bash_env" is refused like its upper-case form. Each case needs at least one pair, because the
  // failure message reads pairs[0].
  const std::vector<Case> cases = {
      {{{"", "v"}}, "Invalid candidate environment entry"},
      {{{"A=B", "v"}}, "Invalid candidate environment entry"},
      {{{std::string("A\0B", 3), "v"}}, "Invalid candidate environment entry"},
      {{{"CAFÉ", "v"}}, "Invalid candidate environment entry"},
      {{{"A", std::string("v\0w", 3)}}, "Invalid candidate environment entry"},
      {{{"Home", inside}, {"HOME", inside}}, "Duplicate candidate environment key"},
      {{{"PATH", "/a"}, {"path", "/b"}}, "Duplicate candidate environment key"},
      {{{"NODE_OPTIONS", "--require /x.js"}},
       "Shell/provider configuration overrides are not supported in candidate profiles"},
      {{{"bash_env", "/x"}},
       "Shell/provider configuration overrides are not supported in candidate profiles"},
      {{{"ZDOTDIR", inside}},
       "Shell/provider configuration overrides are not supported in candidate profiles"},
      {{{"OPENCODE_CONFIG_CONTENT", "{}"}},
       "Shell/provider configuration overrides are not supported in candidate profiles"},
      {{{"HOME", "/root"}}, "Candidate path is outside its selected root"},
      {{{"CODEX_HOME", "relative"}}, "Candidate path must be absolute without parent traversal"},
      {{{"NPM_CONFIG_USERCONFIG", "/etc/npmrc"}}, "Candidate path is outside its selected root"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal(c.pairs), c.expected) << ::testing::PrintToString(c.pairs[0].name);
}

TEST_F(CandidateEnvTest, NpmConfigurationMustBeAnOrdinaryFileWhenPresent) {
  // Puts a folder where the npm file is expected. Even an empty caller list is refused then,
  // because the default npm names are checked too.
  fs::create_directories(defaults_ / "npm/user.npmrc");
  EXPECT_EQ(refusal({}), "Candidate npm configuration must be an ordinary file");
  fs::remove(defaults_ / "npm/user.npmrc");
  testing::write_text(defaults_ / "npm/user.npmrc", "prefix=x\n");
  EXPECT_EQ(refusal({}), "ok");
  // A home that does not exist is accepted, but one whose path is already an ordinary file is not.
  testing::write_text(profile_->root / "data/a-file", "");
  EXPECT_EQ(refusal({{"KIRO_HOME", (profile_->root / "data/a-file").string()}}),
            "Candidate home must be a directory");
}

TEST(OrdinaryProfileEnv, PairsComeBackUnchanged) {
  // Each of these would be refused or renamed in a candidate profile: a blocked name, one in mixed
  // case and an empty one. With a null profile they pass as they are.
  const std::vector<EnvPair> pairs = {{"node_options", "--x"}, {"Home", "/home/u"}, {"", "odd"}};
  auto built = build_candidate_environment(nullptr, pairs);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->pairs, pairs);
  EXPECT_TRUE(built->folders.empty());
  EXPECT_EQ(provider_environment(nullptr, pairs).value(), pairs);
  EXPECT_TRUE(check_candidate_provider_roots(nullptr, pairs));
}

TEST_F(CandidateEnvTest, CheckingTheRootsTouchesNothing) {
  EXPECT_TRUE(check_candidate_provider_roots(&*profile_, {}));
  // Unlike provider_environment, the check leaves the default folders uncreated even when it
  // succeeds.
  EXPECT_FALSE(fs::exists(defaults_));
  EXPECT_EQ(check_candidate_provider_roots(&*profile_, {{"ENV", "/x"}}).error(),
            "Shell/provider configuration overrides are not supported in candidate profiles");
}

}  // namespace
}  // namespace kestrane::store
