// Containment of paths in a candidate profile and the creation of provider
// homes, on a real prepared root with real links and files.
#include "store/profile_paths.h"

#include <gtest/gtest.h>

#include "store/profile_fixture.h"

namespace kestrane::store {
namespace {

using testing::TempDir;
using testing::fake_env;
using testing::mode_of;
using testing::write_text;
namespace fs = std::filesystem;

// Turns a result without a value into text, so that one comparison covers success and the exact
// refusal.
std::string outcome(const std::expected<void, std::string>& result) {
  return result ? "ok" : result.error();
}

// Gives each test a prepared root with its data folder, the part of the root in which homes are
// allowed without registration. The profile, and so its owner lock, lives until the test ends, and
// tmp_ is declared first so that the folder outlasts it.
class CandidatePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto prepared = prepare_candidate_root((tmp_ / "root").string(), fake_env({}));
    ASSERT_TRUE(prepared) << prepared.error();
    profile_.emplace(std::move(*prepared));
    data_ = profile_->root / "data";
  }

  // The checks take a pointer because null stands for the ordinary profile. This one stays valid
  // for the whole test, as profile_ is filled once in SetUp.
  const CandidateProfile* candidate() const { return &*profile_; }

  TempDir tmp_;
  std::optional<CandidateProfile> profile_;
  fs::path data_;
};

TEST_F(CandidatePathsTest, ResolvingKeepsTheMissingTailAndRefusesWhatCouldEscape) {
  // Sets up the three kinds of existing component that resolving must tell apart: a folder, a file
  // and a link to a folder.
  fs::create_directories(data_ / "a");
  write_text(data_ / "file", "");
  fs::create_directory_symlink(data_ / "a", data_ / "link");

  // The "." disappears, while "new/deeper", which does not exist, is kept as written. Joining an
  // empty name adds just the separator that "new" needs, so it leaves no trace.
  EXPECT_EQ(resolve_candidate_path(data_ / "." / "a" / "" / "new" / "deeper").value(),
            data_ / "a/new/deeper");
  // A file is accepted as the last component; it is refused as an ancestor, as in "file/below"
  // further down.
  EXPECT_EQ(resolve_candidate_path(data_ / "file").value(), data_ / "file");
  // Resolving judges the form of a path and what lies on the way, not whether it is inside the
  // profile, so even "/" passes.
  EXPECT_EQ(resolve_candidate_path("/").value(), "/");

  struct Case {
    fs::path path;
    const char* expected;
  };
  // "a/../a" is refused although it would lead back to an existing folder: ".." is not worked out
  // but rejected. A link is refused both as the last component and in the middle.
  const std::vector<Case> cases = {
      {"relative/path", "Candidate path must be absolute without parent traversal"},
      {data_ / "a/../a", "Candidate path must be absolute without parent traversal"},
      {data_ / "link", "Candidate path contains a reparse point"},
      {data_ / "link/new", "Candidate path contains a reparse point"},
      {data_ / "file/below", "Candidate path ancestor is not a directory"},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_candidate_path(c.path);
    EXPECT_EQ(resolved ? "ok" : resolved.error(), c.expected) << c.path;
  }
}

TEST_F(CandidatePathsTest, ContainmentIsByComponentsNotByText) {
  // The text of this folder's path begins with the text of the root's path, so a comparison of
  // prefixes would take it for inside. "data2" sets the same trap for the data folder.
  fs::create_directory(profile_->root.parent_path() / "root-sibling");
  struct Case {
    fs::path path;
    const char* expected;
  };
  // The data folder itself counts as inside. "config" belongs to the root but is still refused,
  // since the limit is data and not the root.
  const std::vector<Case> cases = {
      {data_, "ok"},
      {data_ / "x/y", "ok"},
      {profile_->root / "data2", "Candidate path is outside its selected root"},
      {profile_->root / "config", "Candidate path is outside its selected root"},
      {profile_->root.parent_path() / "root-sibling/data", "Candidate path is outside its selected root"},
      {"/etc", "Candidate path is outside its selected root"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(check_candidate_data_path(candidate(), c.path)), c.expected) << c.path;
}

TEST_F(CandidatePathsTest, ALinkOnTheWayIsRefusedEvenWhenItPointsBackInside) {
  // Both the link and its target are inside data, so the refusal comes from the link itself and
  // not from where it leads.
  fs::create_directory(data_ / "real");
  fs::create_directory_symlink(data_ / "real", data_ / "alias");
  EXPECT_EQ(outcome(check_candidate_home(candidate(), data_ / "alias")),
            "Candidate path contains a reparse point");
  EXPECT_EQ(outcome(candidate_home_dir(candidate(), data_ / "alias/home")),
            "Candidate path contains a reparse point");
  // Looks through the real folder, where a creation that had followed the alias would have left
  // its mark.
  EXPECT_FALSE(fs::exists(data_ / "real/home"));
}

TEST_F(CandidatePathsTest, HomesAreFoldersInsideTheDataFolderAndAreCreatedPrivate) {
  write_text(data_ / "a-file", "");
  EXPECT_EQ(outcome(check_candidate_home(candidate(), data_ / "a-file")),
            "Candidate home must be a directory");
  // A home whose parents are missing too passes the check, and the next line shows that checking
  // did not create them.
  EXPECT_EQ(outcome(check_candidate_home(candidate(), data_ / "not/yet")), "ok");
  EXPECT_FALSE(fs::exists(data_ / "not"));

  ASSERT_EQ(outcome(candidate_home_dir(candidate(), data_ / "not/yet")), "ok");
  EXPECT_TRUE(fs::is_directory(data_ / "not/yet"));
  // The parent made on the way gets the same private mode as the home itself.
  EXPECT_EQ(mode_of(data_ / "not"), 0700u);
  EXPECT_EQ(mode_of(data_ / "not/yet"), 0700u);
  // Creating an existing home succeeds and changes nothing.
  EXPECT_EQ(outcome(candidate_home_dir(candidate(), data_ / "not/yet")), "ok");

  // scratch is inside the root but outside data, so the home is refused before anything is
  // created.
  EXPECT_EQ(outcome(candidate_home_dir(candidate(), profile_->root / "scratch/home")),
            "Candidate path is outside its selected root");
  EXPECT_FALSE(fs::exists(profile_->root / "scratch/home"));
}

TEST_F(CandidatePathsTest, ProviderHomesOutsideTheDataFolderNeedARegisteredPath) {
  ProviderPathRegistry registry;
  const fs::path tool = profile_->root / "scratch/tools/codex";
  // data needs no registration: the registry is still empty here.
  EXPECT_EQ(outcome(candidate_provider_home(candidate(), registry, data_ / "codex")), "ok");
  EXPECT_EQ(outcome(candidate_provider_home(candidate(), registry, tool)),
            "Provider path must stay inside the selected candidate profile");

  // The folder has not been made by this test, so a path can be registered before it exists. The
  // second spelling, with "." and a trailing separator, resolves to the same path and adds no
  // second entry.
  ASSERT_EQ(outcome(registry.add(candidate(), profile_->root / "scratch/tools")), "ok");
  ASSERT_EQ(outcome(registry.add(candidate(), profile_->root / "scratch/./tools/")), "ok");
  EXPECT_EQ(registry.paths(), std::vector<fs::path>{profile_->root / "scratch/tools"});
  EXPECT_EQ(outcome(candidate_provider_home(candidate(), registry, tool)), "ok");
  // Registration covers what lies below the path, not its parent.
  EXPECT_EQ(outcome(candidate_provider_home(candidate(), registry, profile_->root / "scratch")),
            "Provider path must stay inside the selected candidate profile");
  EXPECT_EQ(outcome(registry.add(candidate(), "relative")),
            "Candidate path must be absolute without parent traversal");
}

TEST(OrdinaryProfilePaths, EveryCheckSucceedsAndNothingIsRegisteredOrCreated) {
  TempDir tmp;
  ProviderPathRegistry registry;
  // These paths would each be refused for a candidate: one is outside and the next is relative
  // with "..". A null profile switches the checks off, and the creating call then succeeds without
  // creating.
  EXPECT_EQ(outcome(check_candidate_data_path(nullptr, "/etc/passwd")), "ok");
  EXPECT_EQ(outcome(check_candidate_home(nullptr, "relative/../path")), "ok");
  EXPECT_EQ(outcome(candidate_home_dir(nullptr, tmp / "home")), "ok");
  EXPECT_FALSE(fs::exists(tmp / "home"));
  EXPECT_EQ(outcome(registry.add(nullptr, "/anywhere")), "ok");
  EXPECT_TRUE(registry.paths().empty());
  EXPECT_EQ(outcome(candidate_provider_home(nullptr, registry, "/anywhere")), "ok");
  // The forms for the active profile, with no candidate selected in this process.
  EXPECT_EQ(outcome(candidate_provider_home("/anywhere")), "ok");
  EXPECT_EQ(outcome(resolve_candidate_provider_path("/anywhere")), "ok");
  EXPECT_TRUE(provider_path_registry().paths().empty());
}

}  // namespace
}  // namespace kestrane::store
