// The candidate profile root: option parsing, preparation and reopening, the
// owner lock across processes, the refusals of foreign or altered roots, the
// identity file, and the profile directories with the active-profile cell.
#include "store/profile.h"

#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/profile_fixture.h"

namespace kestrane::store {
namespace {

using testing::TempDir;
using testing::entries_of;
using testing::fake_env;
using testing::in_child;
using testing::mode_of;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

// A success carries the id, so a test can also see which identity was opened. When the argument is
// a temporary, its owner lock is freed at the end of the calling statement, and the root can be
// opened again on the next line.
std::string prepared_outcome(const std::expected<CandidateProfile, std::string>& prepared) {
  return prepared ? "ok:" + prepared->id : prepared.error();
}

// Prepares roots as siblings of a fake home. Because that home is known, each preparation through
// env_ also runs the check against the ordinary profile's folders. tmp_ must stay declared before
// env_, whose initializer uses it.
class CandidateRootTest : public ::testing::Test {
 protected:
  // The ordinary profile lives under a home of its own, apart from the roots.
  CandidateRootTest() : env_(fake_env({{"HOME", (tmp_ / "home").string()}})) {
    fs::create_directory(tmp_ / "home");
  }

  // Opens or creates a root under the fixture's environment. The result owns the lock, so a test
  // that wants the root to stay held must keep it in a variable.
  std::expected<CandidateProfile, std::string> prepare(const fs::path& root) {
    return prepare_candidate_root(root.string(), env_);
  }

  // A root prepared once and closed again.
  fs::path prepared_root(std::string_view name = "root") {
    // The name becomes a folder name; the table tests pass their case names, which gives each case
    // a root of its own.
    fs::path root = tmp_ / name;
    auto first = prepare(root);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a path. The local profile closes on return, which frees the root for
    // the caller.
    EXPECT_TRUE(first) << first.error();
    return root;
  }

  TempDir tmp_;
  platform::EnvLookup env_;
};

// --- Options ------------------------------------------------------------------

TEST(CandidateOptions, OnlyTheRootOptionSelectsAndEverythingElseIsLeftAlone) {
  // The expected value has three states: an error text, success without a root for the ordinary
  // profile, and success with the chosen root.
  struct Case {
    std::vector<std::string> args;
    std::expected<std::optional<std::string>, std::string> expected;
  };
  using Root = std::optional<std::string>;
  const auto refused = [](const char* text) { return std::unexpected(std::string(text)); };
  // An option that merely begins with "--candidate-profile" is an error, even after a valid root
  // option, while unrelated options are passed over. An option in the place of the value counts as
  // a missing value. Giving the root twice is refused even when both values are equal.
  const std::vector<Case> cases = {
      {{"kestrane"}, Root{}},
      {{"--candidate-profile"}, Root{}},  // the program path is never examined
      {{"kestrane", "--mcp-server", "--verify-codex"}, Root{}},
      {{"kestrane", "--candidate-profile-root", "/r"}, Root{"/r"}},
      {{"kestrane", "--mcp-server", "--candidate-profile-root", "/r", "--demo-smoke"}, Root{"/r"}},
      {{"kestrane", "--candidate-profile-root"}, refused("Candidate profile root is missing")},
      {{"kestrane", "--candidate-profile-root", "--demo-smoke"},
       refused("Candidate profile root is missing")},
      {{"kestrane", "--candidate-profile-root", "/r", "--candidate-profile-root", "/r"},
       refused("Candidate profile specified more than once")},
      {{"kestrane", "--candidate-profile"}, refused("Unknown candidate profile option")},
      {{"kestrane", "--candidate-profile=/x"}, refused("Unknown candidate profile option")},
      {{"kestrane", "--candidate-profile-root=/x"}, refused("Unknown candidate profile option")},
      {{"kestrane", "--candidate-profiles", "/x"}, refused("Unknown candidate profile option")},
      {{"kestrane", "--candidate-profile-root", "/r", "--candidate-profile"},
       refused("Unknown candidate profile option")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_candidate_profile_args(c.args), c.expected)
        << ::testing::PrintToString(c.args);
  }
}

TEST(CandidateOptions, DemoSmokeNeedsAnIsolatedProfile) {
  // A home that does not exist, so the test cannot touch a real profile.
  const auto env = fake_env({{"HOME", "/nonexistent-home"}});
  const std::vector<std::string> demo = {"kestrane", "--demo-smoke"};
  // The demo run is refused for the ordinary profile; the test after the next one shows the same
  // option accepted once a root is given.
  EXPECT_EQ(select_candidate_profile(demo, env).error(),
            "--demo-smoke requires --candidate-profile-root with an isolated directory");
  // A refused option is reported first.
  const std::vector<std::string> both = {"kestrane", "--demo-smoke", "--candidate-profile"};
  EXPECT_EQ(select_candidate_profile(both, env).error(), "Unknown candidate profile option");
  // Without any candidate option the ordinary profile is kept and nothing is touched.
  const std::vector<std::string> plain = {"kestrane", "--smoke-check"};
  auto selected = select_candidate_profile(plain, env);
  ASSERT_TRUE(selected);
  // Success with an empty optional means that the ordinary profile was chosen, which is different
  // from an error.
  EXPECT_FALSE(selected->has_value());
}

TEST_F(CandidateRootTest, DemoSmokeRunsWithACandidateRoot) {
  // The root itself does not exist yet; just its parent has to.
  const std::vector<std::string> args = {"kestrane", "--demo-smoke", "--candidate-profile-root",
                                         (tmp_ / "demo").string()};
  auto selected = select_candidate_profile(args, env_);
  ASSERT_TRUE(selected) << selected.error();
  ASSERT_TRUE(selected->has_value());
  EXPECT_EQ((*selected)->root, tmp_ / "demo");
}

// --- Preparation --------------------------------------------------------------

TEST_F(CandidateRootTest, NewRootHoldsExactlyTheFiveEntriesAndItsIdentity) {
  const fs::path root = tmp_ / "fresh";
  auto profile = prepare(root);
  ASSERT_TRUE(profile) << profile.error();

  EXPECT_EQ(profile->root, root);
  // The pattern has to match the whole id: exactly 32 lower-case hexadecimal digits.
  EXPECT_THAT(profile->id, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_TRUE(profile->owner_lock.held());
  // Comparing the whole set also shows that no temporary file from writing the identity is left
  // behind.
  EXPECT_EQ(entries_of(root),
            (std::set<std::string>{"config", "data", "scratch", "owner.lock", "profile.json"}));
  EXPECT_EQ(mode_of(root), 0700u);
  for (const char* folder : {"config", "data", "scratch"}) {
    // The status is taken without following links, so a link to a folder would not pass as one of
    // the three.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / folder))) << folder;
    EXPECT_EQ(mode_of(root / folder), 0700u) << folder;
  }
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "owner.lock")));
  // The bytes are compared exactly: compact, with the keys in this order and no newline at the
  // end. The root is inserted unescaped, which works because the temporary path has no character
  // that JSON must escape.
  EXPECT_EQ(read_text(root / "profile.json"),
            R"({"version":1,"id":")" + profile->id + R"(","root":")" + root.string() + R"("})");
  EXPECT_EQ(mode_of(root / "profile.json"), 0600u);
  EXPECT_TRUE(entries_of(root / "config").empty());
}

TEST_F(CandidateRootTest, RootNamesAreTakenApartLikePaths) {
  // Repeated and trailing separators and "." components name the same root.
  auto profile = prepare_candidate_root((tmp_.path().string() + "//./spaced/."), env_);
  ASSERT_TRUE(profile) << profile.error();
  // The spelling ending in "//./spaced/." becomes plain "/spaced". The cleaned form matters
  // because the root's text is stored in profile.json and compared at the next opening.
  EXPECT_EQ(profile->root, tmp_ / "spaced");
}

TEST_F(CandidateRootTest, ReopeningKeepsTheIdentityAndRecreatesMissingFolders) {
  const fs::path root = tmp_ / "again";
  std::string id;
  {
    // The inner block closes the first profile, and its lock with it, before the root is altered;
    // only the id is carried out.
    auto first = prepare(root);
    ASSERT_TRUE(first) << first.error();
    id = first->id;
  }
  const std::string identity = read_text(root / "profile.json");
  // remove takes away an empty folder but not a full one; scratch is still empty here. Folders and
  // lock file can be made anew, whereas a missing profile.json makes the root unacceptable, as a
  // later case shows.
  fs::remove(root / "scratch");
  fs::remove(root / "owner.lock");

  auto second = prepare(root);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->id, id);
  // The identity is read back and not drawn again, so its bytes stay the same.
  EXPECT_EQ(read_text(root / "profile.json"), identity);
  EXPECT_EQ(mode_of(root / "scratch"), 0700u);
  EXPECT_TRUE(fs::exists(root / "owner.lock"));
}

TEST_F(CandidateRootTest, ASecondProcessIsRefusedWhileTheFirstHoldsTheRoot) {
  const fs::path root = tmp_ / "shared";
  auto first = prepare(root);
  ASSERT_TRUE(first) << first.error();
  // Run in a forked child, this opens the lock file afresh. That new opening competes with the
  // parent's lock even though the child also has a copy of the parent's descriptor.
  auto other_process = [&] { return prepared_outcome(prepare(root)); };

  EXPECT_EQ(in_child(other_process), "Candidate profile is already open");
  // The lock is on the open file itself, so even this process cannot take it twice.
  EXPECT_EQ(prepared_outcome(prepare(root)), "Candidate profile is already open");

  // The unlock frees the root while the profile object still exists. The child then opens it and
  // reports the same id, as the identity lies in the root and not in the process.
  first->owner_lock.unlock();
  EXPECT_EQ(in_child(other_process), "ok:" + first->id);
}

TEST_F(CandidateRootTest, TheOwnerLockIsNotInheritedAcrossExec) {
  auto profile = prepare(tmp_ / "cloexec");
  ASSERT_TRUE(profile) << profile.error();
  const int flags = ::fcntl(profile->owner_lock.fd(), F_GETFD);
  // fcntl returns -1 on failure, and -1 has every bit set, so without this check a failed call
  // would pass the flag test below.
  ASSERT_GE(flags, 0);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST_F(CandidateRootTest, RootPathsThatCannotBeACandidateRoot) {
  // Both ordinary folders are made beforehand so that the case inside one of them gets past the
  // rule that the parent must exist and reaches the separation check.
  fs::create_directories(tmp_ / "home/.config/Vantorell/AgentKestrane");
  fs::create_directories(tmp_ / "home/.local/share/Vantorell/AgentKestrane");
  struct Case {
    std::string root;
    const char* expected;
  };
  // "//." reduces to "/" and is refused like it. Separation holds in both directions: a root may
  // not lie inside an ordinary folder, nor may it contain one, as ".local/share/Vantorell" and the
  // home itself do. The ".." case is refused by its form, before it matters whether its folders
  // exist.
  const std::vector<Case> cases = {
      {"", "Candidate profile root must be an absolute path without parent traversal"},
      {"relative/root", "Candidate profile root must be an absolute path without parent traversal"},
      {(tmp_ / "a/../b").string(),
       "Candidate profile root must be an absolute path without parent traversal"},
      {"/", "Candidate profile needs a private directory"},
      {"//.", "Candidate profile needs a private directory"},
      {(tmp_ / "missing/root").string(), "Candidate profile parent must already exist"},
      {(tmp_ / "home/.config/Vantorell/AgentKestrane/inside").string(),
       "Candidate profile must be separate from default profile storage"},
      {(tmp_ / "home/.local/share/Vantorell").string(),
       "Candidate profile must be separate from default profile storage"},
      {(tmp_ / "home").string(), "Candidate profile must be separate from default profile storage"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prepared_outcome(prepare_candidate_root(c.root, env_)), c.expected) << c.root;
  }
  // A refusal must leave no trace: neither the folder that "a/../b" would lead to nor an identity
  // in the ordinary data folder.
  EXPECT_FALSE(fs::exists(tmp_ / "b"));
  EXPECT_FALSE(fs::exists(tmp_ / "home/.local/share/Vantorell/AgentKestrane/profile.json"));
}

TEST_F(CandidateRootTest, SeparationFollowsTheXdgFoldersOfTheEnvironment) {
  // The root to be tried is the parent of this folder. With XDG_CONFIG_HOME set, the ordinary
  // configuration lies below it, although HOME points elsewhere.
  fs::create_directories(tmp_ / "xdg/config");
  const auto env = fake_env({{"HOME", (tmp_ / "home").string()},
                             {"XDG_CONFIG_HOME", (tmp_ / "xdg/config").string()}});
  EXPECT_EQ(prepared_outcome(prepare_candidate_root((tmp_ / "xdg").string(), env)),
            "Candidate profile must be separate from default profile storage");
  // Without a determinable ordinary profile the check is skipped.
  auto no_home = prepare_candidate_root((tmp_ / "xdg-free").string(), fake_env({}));
  // With neither HOME nor XDG variables there is nothing to compare with, and preparation goes on
  // instead of failing.
  EXPECT_TRUE(no_home) << no_home.error();
}

TEST_F(CandidateRootTest, SeparationSeesThroughALinkedHomeWhoseFoldersDoNotExistYet) {
  // The ordinary data folder does not exist yet, and HOME reaches it through a link.
  fs::create_directories(tmp_ / "real-home/.local/share/Vantorell");
  // The same place now has two spellings, through home-link and through real-home. Comparing texts
  // would find them separate. The last folder is missing, so it also cannot be resolved as a
  // whole; the part that exists has to be.
  fs::create_directory_symlink(tmp_ / "real-home", tmp_ / "home-link");
  const auto env = fake_env({{"HOME", (tmp_ / "home-link").string()}});
  EXPECT_EQ(prepared_outcome(prepare_candidate_root(
                (tmp_ / "real-home/.local/share/Vantorell/AgentKestrane").string(), env)),
            "Candidate profile must be separate from default profile storage");
  // The overlap is found before the root is created, so the ordinary data folder is not brought
  // into being by the attempt.
  EXPECT_FALSE(fs::exists(tmp_ / "real-home/.local/share/Vantorell/AgentKestrane"));
}

TEST_F(CandidateRootTest, ExistingFoldersThatAreNotCandidateRoots) {
  const fs::path plain = tmp_ / "plain";
  fs::create_directory(plain);
  ::chmod(plain.c_str(), 0755);
  // The permissions are judged before the identity: the same folder gets the second message once
  // its mode is right.
  EXPECT_EQ(prepared_outcome(prepare(plain)),
            "Candidate directory must have its private owner-only permissions");

  ::chmod(plain.c_str(), 0700);
  EXPECT_EQ(prepared_outcome(prepare(plain)),
            "Existing folder is not a candidate profile; choose a new directory");
  // An empty private folder is not adopted, and no lock file or subfolder is put into it on the
  // way to the refusal.
  EXPECT_TRUE(entries_of(plain).empty());

  write_text(tmp_ / "file", "x");
  EXPECT_EQ(prepared_outcome(prepare(tmp_ / "file")),
            "Profile entries must be ordinary owned files/directories");
}

TEST_F(CandidateRootTest, PreparedRootsAlteredAfterwardsAreRefused) {
  struct Case {
    const char* name;
    // Runs on a root that has been prepared and closed, just before it is opened again.
    std::function<void(const fs::path&)> alter;
    const char* expected;
  };
  // The whole mode has to be 0700: one extra bit for others or a set-group-ID bit is enough for a
  // refusal. Names in the root are matched exactly, so "Data" beside "data" is an extra entry.
  const std::vector<Case> cases = {
      {"mode 0750", [](const fs::path& r) { ::chmod(r.c_str(), 0750); },
       "Candidate directory must have its private owner-only permissions"},
      {"mode 0701", [](const fs::path& r) { ::chmod(r.c_str(), 0701); },
       "Candidate directory must have its private owner-only permissions"},
      {"set-group-ID bit", [](const fs::path& r) { ::chmod(r.c_str(), 02700); },
       "Candidate directory must have its private owner-only permissions"},
      {"another owner",
       [](const fs::path& r) {
         // Only root can give a folder away; otherwise the case is covered by
         // the platform tests and here checks the mode alone.
         if (::geteuid() == 0) {
           (void)::chown(r.c_str(), 65534, 65534);
         } else {
           ::chmod(r.c_str(), 0770);
         }
       },
       "Candidate directory must have its private owner-only permissions"},
      {"extra file", [](const fs::path& r) { write_text(r / "notes.txt", "x"); },
       "Unexpected file in candidate profile root"},
      {"data in other case", [](const fs::path& r) { fs::create_directory(r / "Data"); },
       "Unexpected file in candidate profile root"},
      {"name that is not UTF-8", [](const fs::path& r) { write_text(r / "\xff", ""); },
       "Unexpected file in candidate profile root"},
      {"scratch as a link",
       [](const fs::path& r) {
         fs::remove(r / "scratch");
         // The target is a proper folder of the same root, and the link is refused all the same.
         fs::create_directory_symlink(r / "data", r / "scratch");
       },
       "Profile reparse points are not allowed"},
      {"scratch as a file",
       [](const fs::path& r) {
         fs::remove(r / "scratch");
         write_text(r / "scratch", "");
       },
       "Profile entries must be ordinary owned files/directories"},
      {"owner.lock as a folder",
       [](const fs::path& r) {
         fs::remove(r / "owner.lock");
         fs::create_directory(r / "owner.lock");
       },
       "Profile entries must be ordinary owned files/directories"},
      {"owner.lock as a dangling link",
       [](const fs::path& r) {
         fs::remove(r / "owner.lock");
         // The target does not exist. A check that followed links would take the lock file for
         // missing, a state that is otherwise repaired by making it again.
         fs::create_symlink(r / "elsewhere", r / "owner.lock");
       },
       "Profile reparse points are not allowed"},
      {"identity removed", [](const fs::path& r) { fs::remove(r / "profile.json"); },
       "Existing folder is not a candidate profile; choose a new directory"},
      {"identity as a link",
       [](const fs::path& r) {
         // The link leads to the genuine identity, so its content would pass; the refusal is for
         // the link alone.
         fs::rename(r / "profile.json", r / "config/profile.json");
         fs::create_symlink(r / "config/profile.json", r / "profile.json");
       },
       "Profile reparse points are not allowed"},
  };
  for (const Case& c : cases) {
    const fs::path root = prepared_root(c.name);
    c.alter(root);
    EXPECT_EQ(prepared_outcome(prepare(root)), c.expected) << c.name;
  }
}

TEST_F(CandidateRootTest, AnAclOnTheRootIsRefusedEvenWithMode0700) {
  // An access list applies to the folder itself, while a default list is what new entries in it
  // inherit. Either one is enough for a refusal, and each gets a fresh root so that the first
  // cannot hide the second.
  for (acl_type_t type : {ACL_TYPE_ACCESS, ACL_TYPE_DEFAULT}) {
    const fs::path root = prepared_root(type == ACL_TYPE_ACCESS ? "access-acl" : "default-acl");
    // Another user's entry; the mask keeps the group bits, and so the mode, at 0700.
    acl_t acl = ::acl_from_text("u::rwx,g::---,o::---,u:65534:r-x,m::---");
    ASSERT_NE(acl, nullptr);
    // The result is kept so that the list can be freed before the skip below leaves the test.
    const int set = ::acl_set_file(root.c_str(), type, acl);
    ::acl_free(acl);
    if (set != 0) GTEST_SKIP() << "this file system takes no ACLs";
    // Shows that the mode bits give no hint of the list: a check of the mode alone would accept
    // this root.
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(prepared_outcome(prepare(root)),
              "Candidate directory must have its private owner-only permissions");
  }
}

TEST_F(CandidateRootTest, ALinkToAPreparedRootIsRefused) {
  const fs::path root = prepared_root("real");
  // The target is a valid root that is closed, so the link is the one thing left to refuse.
  fs::create_directory_symlink(root, tmp_ / "link");
  EXPECT_EQ(prepared_outcome(prepare(tmp_ / "link")), "Profile reparse points are not allowed");
}

TEST_F(CandidateRootTest, IdentityFilesThatDoNotProveTheRoot) {
  // A well-formed id that differs from the one drawn at preparation, so an accepted case also
  // proves that the id came from the file.
  const std::string id(32, 'a');
  struct Case {
    const char* name;
    std::function<std::string(const fs::path&)> identity;
    const char* expected;  // nullptr: accepted
  };
  // The parts are pasted in as text, which lets a case supply a version such as -1. Nothing is
  // escaped, so the caller must pass text that is valid inside JSON strings.
  const auto object = [](std::string version, std::string id_text, std::string root_text) {
    return R"({"version":)" + version + R"(,"id":")" + id_text + R"(","root":")" + root_text +
           R"("})";
  };
  // There are two kinds of refusal. Text that cannot be read as an identity gives "Invalid profile
  // metadata"; a readable one with the wrong root, id or version gives the mismatch. So version 2
  // is a mismatch, while -1 and 4294967296, one past the largest unsigned 32-bit number, are
  // invalid. Key order, spacing and the array form do not matter.
  const std::vector<Case> cases = {
      {"exact", [&](const fs::path& r) { return object("1", id, r.string()); }, nullptr},
      {"keys in another order, spaced",
       [&](const fs::path& r) {
         return "{ \"root\" : \"" + r.string() + "\", \"id\": \"" + id + "\", \"version\": 1 }\n";
       },
       nullptr},
      {"array form", [&](const fs::path& r) { return "[1,\"" + id + "\",\"" + r.string() + "\"]"; },
       nullptr},
      {"exactly 4096 bytes",
       [&](const fs::path& r) {
         std::string text = object("1", id, r.string());
         // Trailing spaces are valid JSON whitespace, so this changes the size and nothing else.
         // The limit of 4096 bytes is itself allowed, and the next case goes one byte over it.
         return text + std::string(4096 - text.size(), ' ');
       },
       nullptr},
      {"4097 bytes",
       [&](const fs::path& r) {
         std::string text = object("1", id, r.string());
         return text + std::string(4097 - text.size(), ' ');
       },
       "Invalid profile metadata"},
      {"moved root", [&](const fs::path& r) { return object("1", id, r.string() + "-old"); },
       "Candidate profile identity/root mismatch"},
      {"root in other case",
       [&](const fs::path& r) {
         std::string text = r.string();
         // Only the case of the letters changes; the root is compared exactly, so this counts as a
         // different folder.
         std::transform(text.begin(), text.end(), text.begin(), ::toupper);
         return object("1", id, text);
       },
       "Candidate profile identity/root mismatch"},
      {"uppercase id", [&](const fs::path& r) { return object("1", std::string(32, 'A'), r.string()); },
       "Candidate profile identity/root mismatch"},
      {"31-digit id", [&](const fs::path& r) { return object("1", std::string(31, 'a'), r.string()); },
       "Candidate profile identity/root mismatch"},
      {"version 2", [&](const fs::path& r) { return object("2", id, r.string()); },
       "Candidate profile identity/root mismatch"},
      {"version -1", [&](const fs::path& r) { return object("-1", id, r.string()); },
       "Invalid profile metadata"},
      {"version 2^32", [&](const fs::path& r) { return object("4294967296", id, r.string()); },
       "Invalid profile metadata"},
      {"unknown key",
       [&](const fs::path& r) {
         // The three required members are present and right, so the extra key alone causes the
         // refusal.
         return R"({"version":1,"id":")" + id + R"(","root":")" + r.string() + R"(","extra":1})";
       },
       "Invalid profile metadata"},
      {"missing root", [&](const fs::path&) { return R"({"version":1,"id":")" + id + R"("})"; },
       "Invalid profile metadata"},
      {"duplicate key",
       [&](const fs::path& r) {
         // Both values are equal and correct: repeating a key is refused in itself, not because
         // the values conflict.
         return R"({"version":1,"version":1,"id":")" + id + R"(","root":")" + r.string() + R"("})";
       },
       "Invalid profile metadata"},
      {"trailing value", [&](const fs::path& r) { return object("1", id, r.string()) + "{}"; },
       "Invalid profile metadata"},
      {"truncated", [&](const fs::path& r) { return object("1", id, r.string()).substr(0, 20); },
       "Invalid profile metadata"},
      {"empty", [&](const fs::path&) { return std::string(); }, "Invalid profile metadata"},
      {"root not a string", [&](const fs::path&) { return R"({"version":1,"id":")" + id + R"(","root":5})"; },
       "Invalid profile metadata"},
  };
  for (const Case& c : cases) {
    const fs::path root = prepared_root(c.name);
    // Overwrites the identity in place. The file already exists, so it keeps its mode of 0600, and
    // the content is what differs from a valid root.
    write_text(root / "profile.json", c.identity(root));
    const std::string result = prepared_outcome(prepare(root));
    // An accepted case must report the id from the file just written, not the one that preparation
    // had drawn.
    EXPECT_EQ(result, c.expected ? c.expected : "ok:" + id) << c.name;
  }
}

TEST(IdentityJson, WritesCompactKeysInOrderWithEscapes) {
  // The root holds plain quotes and one backslash, which the output must escape, and an é, which
  // must stay as it is.
  Identity identity{1, std::string(32, '0'), "/tmp/a \"quoted\" \\ é"};
  EXPECT_EQ(write_identity_json(identity).value(),
            R"({"version":1,"id":"00000000000000000000000000000000","root":"/tmp/a \"quoted\" \\ é"})");
  // Reading undoes the escapes, so the identity that comes back equals the original.
  EXPECT_EQ(read_identity_json(write_identity_json(identity).value()).value(), identity);
  // The byte 0xff cannot occur in UTF-8. Writing fails instead of replacing it, since a changed
  // text would no longer name the root.
  identity.root = "/tmp/\xff";
  EXPECT_EQ(write_identity_json(identity).error(), "path contains invalid UTF-8 characters");
}

TEST_F(CandidateRootTest, ARootWhoseNameIsNotUtf8CannotBeCreated) {
  const fs::path root = tmp_ / "bad\xff";
  // The folder can be created, as the file system takes any such byte; the failure comes later,
  // when the name has to go into JSON.
  EXPECT_EQ(prepared_outcome(prepare(root)), "Cannot encode profile identity");
  // The lock file was made before the identity; nothing is taken for a partial identity.
  EXPECT_EQ(entries_of(root), (std::set<std::string>{"owner.lock"}));
  // The retry fails differently: the folder now exists but has no profile.json, so it is treated
  // as someone else's.
  EXPECT_EQ(prepared_outcome(prepare(root)),
            "Existing folder is not a candidate profile; choose a new directory");
}

// --- Owner-only primitives ------------------------------------------------------

TEST(ProfileEntries, KindsAndLinks) {
  TempDir tmp;
  fs::create_directory(tmp / "dir");
  write_text(tmp / "file", "");
  fs::create_directory_symlink(tmp / "dir", tmp / "dir-link");
  fs::create_symlink(tmp / "file", tmp / "file-link");
  // A FIFO is neither a folder nor a regular file, so it shows that "not a folder" does not count
  // as a file.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    EntryKind kind;
    const char* expected;  // nullptr: accepted
  };
  // The kind must match in both directions. Both links lead to a target of the wanted kind and are
  // still reported as links, and a missing entry has a message of its own.
  const std::vector<Case> cases = {
      {"dir", EntryKind::Directory, nullptr},
      {"file", EntryKind::File, nullptr},
      {"dir", EntryKind::File, "Profile entries must be ordinary owned files/directories"},
      {"file", EntryKind::Directory, "Profile entries must be ordinary owned files/directories"},
      {"fifo", EntryKind::File, "Profile entries must be ordinary owned files/directories"},
      {"dir-link", EntryKind::Directory, "Profile reparse points are not allowed"},
      {"file-link", EntryKind::File, "Profile reparse points are not allowed"},
      {"missing", EntryKind::File, "Cannot inspect profile entry"},
  };
  for (const Case& c : cases) {
    auto checked = check_profile_entry(tmp / c.name, c.kind);
    EXPECT_EQ(checked ? std::string("ok") : checked.error(), c.expected ? c.expected : "ok")
        << c.name;
  }
}

TEST(PrivateDirs, CreatedPrivateAndLeftAloneWhenPresent) {
  TempDir tmp;
  // With the umask at 0 nothing is masked out, so the 0700 must come from the creation itself. The
  // old value is restored before the first ASSERT, which could otherwise leave the test with the
  // umask changed.
  const mode_t old_umask = ::umask(0);
  auto created = create_private_dir(tmp / "p");
  ::umask(old_umask);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(*created, platform::DirCreation::Created);
  EXPECT_EQ(mode_of(tmp / "p"), 0700u);
  EXPECT_TRUE(check_private_dir(tmp / "p"));

  ::chmod((tmp / "p").c_str(), 0711);
  // An existing folder is reported as such and its mode of 0711 is not corrected, so a caller that
  // needs privacy must also call check_private_dir, as the next check shows.
  EXPECT_EQ(create_private_dir(tmp / "p").value(), platform::DirCreation::AlreadyExisted);
  EXPECT_EQ(mode_of(tmp / "p"), 0711u);
  EXPECT_EQ(check_private_dir(tmp / "p").error(),
            "Candidate directory must have its private owner-only permissions");
  // One level is created at a time; a missing parent is an error.
  EXPECT_FALSE(create_private_dir(tmp / "missing/p"));
}

// --- Profile directories and the active cell -------------------------------------

TEST(ProfileDirectories, OrdinaryProfileFollowsXdgAndCreatesNothing) {
  auto dirs = profile_dirs_for(nullptr, fake_env({{"HOME", "/nonexistent-home"}}));
  ASSERT_TRUE(dirs);
  EXPECT_EQ(dirs->config, "/nonexistent-home/.config/Vantorell/AgentKestrane");
  EXPECT_EQ(dirs->data, "/nonexistent-home/.local/share/Vantorell/AgentKestrane");
  // The ordinary profile has one folder for both kinds of data when only HOME is given.
  EXPECT_EQ(dirs->local_data, dirs->data);
  EXPECT_FALSE(fs::exists("/nonexistent-home"));
  // Without HOME there is no fallback, and a relative HOME is refused as well, so folders are
  // never placed relative to the current directory.
  EXPECT_FALSE(profile_dirs_for(nullptr, fake_env({})));
  EXPECT_FALSE(profile_dirs_for(nullptr, fake_env({{"HOME", "relative"}})));
}

TEST_F(CandidateRootTest, CandidateDirectoriesLieDirectlyUnderTheRoot) {
  auto profile = prepare(tmp_ / "dirs");
  ASSERT_TRUE(profile) << profile.error();
  auto dirs = profile_dirs_for(&*profile, fake_env({}));
  ASSERT_TRUE(dirs);
  // data serves as both the data and the local data folder. The empty environment shows that a
  // candidate's folders come from its root alone.
  EXPECT_EQ(*dirs, (ProfileDirs{profile->root / "config", profile->root / "data",
                                profile->root / "data"}));
  EXPECT_EQ(candidate_scratch_dir_for(&*profile), profile->root / "scratch");
  // Without a candidate there is no scratch folder, and the current directory is used.
  EXPECT_EQ(candidate_scratch_dir_for(nullptr), fs::current_path());
}

TEST_F(CandidateRootTest, StartUpSetsTheCellOnceAndKeepsTheLock) {
  // In a child: the cell is process-wide and can be set only once.
  const fs::path first = tmp_ / "first";
  const fs::path second = tmp_ / "second";
  // The child collects its findings in one text, which the parent compares as a whole. Preparing
  // the roots touches the real disk, but the cell is set in the child's memory alone, so other
  // tests still find it unset.
  const std::string report = in_child([&] {
    std::string out;
    out += profile::active() ? "set;" : "unset;";
    const std::vector<std::string> args = {"kestrane", "--candidate-profile-root", first.string()};
    auto started = start_candidate_profile(args, env_);
    if (!started) return out + started.error();
    // Compares pointers: the start must hand back the very record held in the cell, not a copy.
    out += *started == profile::active() ? "active;" : "other;";
    // The forms without arguments read the cell, so these two lines show that the selection has
    // reached them.
    out += profile_dirs()->config == first / "config" ? "config;" : "wrong config;";
    out += candidate_scratch_dir() == first / "scratch" ? "scratch;" : "wrong scratch;";
    const std::vector<std::string> again = {"kestrane", "--candidate-profile-root", second.string()};
    // The second root is valid and free, so the failure can only come from the cell being set
    // already.
    auto refused = start_candidate_profile(again, env_);
    out += refused ? std::string("accepted twice;") : refused.error() + ";";
    // The refused record's lock was released; the first one is still held.
    out += prepare_candidate_root(second.string(), env_) ? "second free;" : "second held;";
    // Asks for the first root again and expects a refusal: its lock must have survived the failed
    // second start.
    out += prepare_candidate_root(first.string(), env_).error();
    return out;
  });
  EXPECT_EQ(report,
            "unset;active;config;scratch;Candidate profile was already selected;second free;"
            "Candidate profile is already open");
}

TEST(ProfileDirectories, NoCandidateOptionLeavesTheCellUnset) {
  const std::string report = in_child([] {
    const std::vector<std::string> args = {"kestrane", "--verify-codex"};
    auto started = start_candidate_profile(args, fake_env({{"HOME", "/nonexistent-home"}}));
    if (!started) return started.error();
    // A start without the option succeeds and yields null, in agreement with the empty cell; it is
    // not reported as an error.
    return std::string(*started == nullptr && profile::active() == nullptr ? "unset" : "set");
  });
  EXPECT_EQ(report, "unset");
}

// The ordinary profile's folders as the user may have placed them: the base folders and
// the program's own folders below them, any of them a link of the user's to elsewhere.
struct OrdinaryProfile {
  TempDir tmp;
  // Each member is built from those before it, dirs from tmp and config from dirs, so their order
  // must not change.
  ProfileDirs dirs{tmp / "config", tmp / "data", tmp / "local"};
  fs::path config = dirs.config, credentials = tmp / "elsewhere" / "keys", dictation = tmp / "elsewhere" / "voice";
  OrdinaryProfile() {
    // The link targets are created as well, so the links made next lead to real folders.
    for (const fs::path& folder : {dirs.config, dirs.data, dirs.local_data, credentials, dictation})
      fs::create_directories(folder);
    // The credentials link sits in the data folder and the dictation link in the local data
    // folder, so the two bases are tested separately. The configuration folder stays a plain one.
    fs::create_directory_symlink(credentials, dirs.data / kCredentialsFolderName);
    fs::create_directory_symlink(dictation, dirs.local_data / kDictationFolderName);
  }
};

// Folders that are the user's links are swept where they lead, as their saves reach them,
// with no line about a link at every start; only leftovers that changed long enough ago go.
TEST(ProfileLeftovers, TheOrdinaryProfileSweepsTheFoldersTheUsersLinksLeadTo) {
  OrdinaryProfile p;
  for (const fs::path& folder : {p.config, p.credentials, p.dictation}) {
    // Both names end in ".tmp", but just the first has the form of a save's temporary file. The
    // second must survive, since the ending alone is no proof of a leftover.
    write_text(folder / ".tmpk1ll3d.tmp", "a save cut short");
    write_text(folder / "notes.tmp", "the user's");
  }
  // Made just now: another program may be saving them.
  EXPECT_EQ(sweep_ordinary_profile_leftovers(p.dirs), std::vector<std::string>{});
  for (const fs::path& folder : {p.config, p.credentials, p.dictation})
    EXPECT_EQ(entries_of(folder), (std::set<std::string>{".tmpk1ll3d.tmp", "notes.tmp"})) << folder;
  // Two hours on they are leftovers.
  const auto later = std::chrono::system_clock::now() + std::chrono::hours(2);
  // The empty list means that the sweep had nothing to report; removing leftovers is not itself
  // reported.
  EXPECT_EQ(sweep_ordinary_profile_leftovers(p.dirs, later), std::vector<std::string>{});
  for (const fs::path& folder : {p.config, p.credentials, p.dictation})
    EXPECT_EQ(entries_of(folder), std::set<std::string>{"notes.tmp"}) << folder;
  // The sweep empties the folders behind the links and leaves the links in place.
  EXPECT_TRUE(fs::is_symlink(p.dirs.data / kCredentialsFolderName));
  EXPECT_TRUE(fs::is_symlink(p.dirs.local_data / kDictationFolderName));
}

// A held (candidate) profile stays isolated: a folder of it that is a link is not swept
// through, and its line says that is the cause, not "Not a directory" (the error that
// opening a link as a folder without following it gives).
TEST(ProfileLeftovers, AHeldProfilesLinkedFolderIsLeftAndItsLineSaysItIsALink) {
  OrdinaryProfile p;
  write_text(p.credentials / ".tmpk1ll3d.tmp", "a save cut short");
  write_text(p.config / ".tmpk1ll3d.tmp", "a save cut short");
  // Builds the expected line with the path of the link inside the profile, not with the folder it
  // leads to.
  const auto linked = [](const fs::path& folder) {
    return "Leftover temporary files were not removed from " + folder.string() +
           ": it is a symbolic link, which is not followed";
  };
  // No time is passed here, and the order of the lines is part of the check: credentials first,
  // then dictation.
  EXPECT_EQ(sweep_profile_temporaries(p.dirs),
            (std::vector<std::string>{linked(p.dirs.data / kCredentialsFolderName),
                                      linked(p.dirs.local_data / kDictationFolderName)}));
  // The file behind the link is untouched. The one in the configuration folder goes although it
  // was made a moment ago: this sweep does not wait for leftovers to age as the ordinary one does.
  EXPECT_TRUE(fs::exists(p.credentials / ".tmpk1ll3d.tmp"));
  EXPECT_FALSE(fs::exists(p.config / ".tmpk1ll3d.tmp"));
}

// A sweep that stops at its bound says so, once for the folder, and the others are swept.
TEST(ProfileLeftovers, ASweepThatStopsAtItsBoundSaysSoOnce) {
  OrdinaryProfile p;
  // The comparison is <=, so one file more than the limit is written and the sweep cannot finish
  // the folder. Their names are not those of temporaries.
  for (std::size_t i = 0; i <= platform::kSweepEntryLimit; ++i)
    write_text(p.config / ("entry-" + std::to_string(i)), "");
  write_text(p.credentials / ".tmpk1ll3d.tmp", "a save cut short");
  // The count is written out as 10000, while the loop above follows kSweepEntryLimit; the two have
  // to agree.
  const auto bound_line = [](const fs::path& folder) {
    return "Leftover temporary files may remain in " + folder.string() + ": only its first 10000 entries were looked at";
  };
  // The ordinary sweep reports the folder by its resolved path, hence canonical: the temporary
  // folder may itself be reached through a link. The held sweep below uses the path as given.
  EXPECT_EQ(sweep_ordinary_profile_leftovers(p.dirs, std::chrono::system_clock::now() + std::chrono::hours(2)),
            std::vector<std::string>{bound_line(fs::canonical(p.config))});
  // Reaching the bound in the first folder does not end the whole sweep; the credentials folder is
  // still cleaned.
  EXPECT_FALSE(fs::exists(p.credentials / ".tmpk1ll3d.tmp"));
  // A held profile's sweep says it alike (its folders are no links: those it refuses).
  const std::vector<std::string> held = sweep_profile_temporaries(p.dirs);
  // The held sweep also reports the two linked folders, so the line is counted instead of
  // comparing the whole list.
  EXPECT_EQ(std::count(held.begin(), held.end(), bound_line(p.config)), 1) << ::testing::PrintToString(held);
}

}  // namespace
}  // namespace kestrane::store
