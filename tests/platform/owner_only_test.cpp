/*
 * These tests run the owner-only folder functions against real directories in a temporary folder,
 * setting modes, owners, ACLs and links and then reading back the result or the error. The first
 * group covers creating one folder without touching an existing one, the second covers each ground
 * on which the check refuses a folder, and the last covers a held folder that is worked in through
 * its descriptor. The umask and the current directory belong to the whole process, so tests that
 * change them put them back. Cases that need another owner are skipped unless the effective user
 * is root.
 */
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "platform/owner_only_dir.h"
#include "test_support.h"

namespace kestrane::platform {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The mode of the entry itself: a link is not followed.
mode_t entry_mode_of(const fs::path& path) {
    // Zeroed first, so a failed lstat yields mode 0 instead of stack garbage. The 07777 mask drops
    // the file type but keeps the sticky, setuid and setgid bits, so 01700 does not pass for 0700.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Masks 0277 and 0777 also take bits from the owner: a plain mkdir with 0700 would give 0500 and
// 0000, so the exact mode cannot come from the mkdir argument alone.
TEST(EnsureOwnerOnlyDir, CreatesExactly0700WhateverTheUmask) {
    TempDir dir;
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277), mode_t(0777)}) {
        SCOPED_TRACE(mask);
        // The mask goes into the name in decimal (022 gives "d18"), so each round makes a new
        // folder and can expect Created.
        const fs::path path = dir / ("d" + std::to_string(mask));
        // Restored right after the call and before the first ASSERT, which would leave the test
        // with the mask still in force for later tests.
        mode_t old = ::umask(mask);
        auto created = ensure_owner_only_dir(path);
        ::umask(old);
        ASSERT_TRUE(created.has_value());
        EXPECT_EQ(*created, DirCreation::Created);
        EXPECT_EQ(entry_mode_of(path), 0700u);
        EXPECT_TRUE(check_owner_only_dir(path).has_value());
    }
}

TEST(EnsureOwnerOnlyDir, LeavesExistingEntryUntouched) {
    TempDir dir;
    fs::create_directory(dir / "wide");
    // An explicit chmod, because the mode that create_directory gives depends on the umask.
    ASSERT_EQ(::chmod((dir / "wide").c_str(), 0755), 0);
    auto again = ensure_owner_only_dir(dir / "wide");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, DirCreation::AlreadyExisted);
    EXPECT_EQ(entry_mode_of(dir / "wide"), 0755u);

    // A link in the last place is neither followed nor changed.
    fs::create_directory(dir / "target");
    ASSERT_EQ(::chmod((dir / "target").c_str(), 0755), 0);
    fs::create_directory_symlink(dir / "target", dir / "link");
    EXPECT_EQ(ensure_owner_only_dir(dir / "link").value(), DirCreation::AlreadyExisted);
    EXPECT_EQ(entry_mode_of(dir / "target"), 0755u);
}

TEST(EnsureOwnerOnlyDir, MissingParentIsAnOsError) {
    TempDir dir;
    // Two levels are missing: this function makes only the last component, unlike
    // OwnerOnlyDir::make.
    auto created = ensure_owner_only_dir(dir / "no" / "such");
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind, OwnerOnlyError::Os);
    EXPECT_EQ(created.error().os.code, ENOENT);
}

class CheckOwnerOnlyDir : public ::testing::Test {
protected:
    fs::path make_private(const std::string& name) {
        fs::path path = dir_ / name;
        EXPECT_TRUE(ensure_owner_only_dir(path).has_value());
        return path;
    }
    // `about` is the component the error must blame, which can be an ancestor of `path`. A failed
    // ASSERT returns from this helper only, and the calling test goes on.
    void expect_refused(const fs::path& path, OwnerOnlyError kind, const fs::path& about) {
        auto result = check_owner_only_dir(path);
        ASSERT_FALSE(result.has_value()) << path;
        EXPECT_EQ(result.error().kind, kind) << path;
        EXPECT_EQ(result.error().path, about);
    }
    TempDir dir_;
};

TEST_F(CheckOwnerOnlyDir, AcceptsPrivateFolderAndRelativePath) {
    fs::path path = make_private("ok");
    EXPECT_TRUE(check_owner_only_dir(path).has_value());
    // A trailing slash leaves an empty last component, which must not change the verdict.
    EXPECT_TRUE(check_owner_only_dir(path.string() + "/").has_value());
    auto old = fs::current_path();
    fs::current_path(dir_.path());
    EXPECT_TRUE(check_owner_only_dir("ok").has_value());
    fs::current_path(old);
}

TEST_F(CheckOwnerOnlyDir, RefusesSymbolicLinkOnAnyComponent) {
    fs::path real = make_private("real");
    // Works only because "real" was made just before.
    fs::path inner = make_private("real/inner");
    fs::create_directory_symlink(real, dir_ / "link");
    // The link is the last component, and then a component in the middle.
    expect_refused(dir_ / "link", OwnerOnlyError::SymbolicLink, dir_ / "link");
    // The error names the link itself, not the full path asked for. The same inner folder passes
    // below by its real path, so the link alone causes the refusal.
    expect_refused(dir_ / "link" / "inner", OwnerOnlyError::SymbolicLink, dir_ / "link");
    EXPECT_TRUE(check_owner_only_dir(inner).has_value());
}

TEST_F(CheckOwnerOnlyDir, RefusesWrongMode) {
    // The mode must equal 0700, not merely be no wider: 0500 is narrower and 01700 adds only the
    // sticky bit, yet both are refused.
    for (mode_t mode : {mode_t(0750), mode_t(0701), mode_t(0500), mode_t(01700), mode_t(0777)}) {
        SCOPED_TRACE(mode);
        fs::path path = make_private("m" + std::to_string(mode));
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        expect_refused(path, OwnerOnlyError::Mode, path);
    }
}

TEST_F(CheckOwnerOnlyDir, RefusesAnotherOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    fs::path path = make_private("theirs");
    // The mode stays 0700, so the owner is the only thing wrong.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    expect_refused(path, OwnerOnlyError::Owner, path);
}

TEST_F(CheckOwnerOnlyDir, RefusesAcl) {
    fs::path path = make_private("acl");
    // The mask entry m::r-x shows up as the group bits, so the mode reads 0750 as well. Expecting
    // Acl therefore also pins that the ACL is reported ahead of the mode.
    acl_t acl = ::acl_from_text("u::rwx,g::---,o::---,u:65534:r-x,m::r-x");
    ASSERT_NE(acl, nullptr);
    int set = ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl);
    ::acl_free(acl);
    if (set != 0 && errno == ENOTSUP) GTEST_SKIP() << "the temporary folder's file system has no ACLs";
    ASSERT_EQ(set, 0);
    expect_refused(path, OwnerOnlyError::Acl, path);

    // A default ACL alone (inherited by new entries) counts too, with the mode still 0700.
    fs::path inherit = make_private("default-acl");
    acl_t def = ::acl_from_text("u::rwx,g::---,o::---,u:65534:rwx,m::rwx");
    // A default ACL leaves the folder's own mode bits alone, so a check of the mode by itself
    // would miss it.
    ASSERT_EQ(::acl_set_file(inherit.c_str(), ACL_TYPE_DEFAULT, def), 0);
    ::acl_free(def);
    EXPECT_EQ(entry_mode_of(inherit), 0700u);
    expect_refused(inherit, OwnerOnlyError::Acl, inherit);
}

TEST_F(CheckOwnerOnlyDir, RefusesFileAndReportsMissing) {
    testing::write_text(dir_ / "file", "x");
    // With 0700 on the file, only its type can be the reason for the refusal.
    ASSERT_EQ(::chmod((dir_ / "file").c_str(), 0700), 0);
    expect_refused(dir_ / "file", OwnerOnlyError::NotDirectory, dir_ / "file");
    auto missing = check_owner_only_dir(dir_ / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, OwnerOnlyError::Os);
    EXPECT_EQ(missing.error().os.code, ENOENT);
}

// Parents made on the way are never wider than 0755, whatever the umask (it may narrow
// them); the folder itself is exactly 0700.
TEST(OwnerOnlyDir, MakesParentsNoWiderThan0755AndTheFolderExactly0700) {
    TempDir dir;
    for (mode_t mask : {mode_t(0), mode_t(002), mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        const fs::path top = dir / ("u" + std::to_string(mask));
        mode_t old = ::umask(mask);
        auto made = OwnerOnlyDir::make(top / "b" / "c");
        ::umask(old);
        ASSERT_TRUE(made) << made.error().path;
        // Mask 0 still gives 0755, not 0777, and 077 narrows it to 0700.
        EXPECT_EQ(entry_mode_of(top), 0755u & ~mask);
        EXPECT_EQ(entry_mode_of(top / "b"), 0755u & ~mask);
        EXPECT_EQ(entry_mode_of(top / "b" / "c"), 0700u);
        EXPECT_EQ(made->path(), top / "b" / "c");
        EXPECT_TRUE(made->still_at_path());
    }
}

// Opening makes nothing; an existing folder is checked as it is, or narrowed first when
// asked (the update cache), but never another user's.
TEST(OwnerOnlyDir, OpenMakesNothingAndAWiderFolderIsRefusedOrNarrowed) {
    TempDir dir;
    auto missing = OwnerOnlyDir::open(dir / "no" / "such");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, OwnerOnlyError::Os);
    EXPECT_EQ(missing.error().os.code, ENOENT);
    // The error blames the first missing component, "no", not the whole path.
    EXPECT_EQ(missing.error().path, dir / "no");
    EXPECT_FALSE(fs::exists(dir / "no"));

    fs::create_directory(dir / "wide");
    ASSERT_EQ(::chmod((dir / "wide").c_str(), 0755), 0);
    // Without Narrow, make treats an existing wide folder just as open does: it refuses and leaves
    // the mode alone.
    for (bool make : {false, true}) {
        auto refused = make ? OwnerOnlyDir::make(dir / "wide") : OwnerOnlyDir::open(dir / "wide");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, OwnerOnlyError::Mode);
    }
    EXPECT_EQ(entry_mode_of(dir / "wide"), 0755u);
    EXPECT_TRUE(OwnerOnlyDir::make(dir / "wide", OwnerOnlyDir::Existing::Narrow));
    EXPECT_EQ(entry_mode_of(dir / "wide"), 0700u);
    EXPECT_TRUE(OwnerOnlyDir::open(dir / "wide"));

    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    fs::create_directory(dir / "theirs");
    ASSERT_EQ(::chmod((dir / "theirs").c_str(), 0755), 0);
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    // Root could change this mode, so the unchanged 0755 shows that ownership is settled before
    // any narrowing.
    auto theirs = OwnerOnlyDir::make(dir / "theirs", OwnerOnlyDir::Existing::Narrow);
    ASSERT_FALSE(theirs);
    EXPECT_EQ(theirs.error().kind, OwnerOnlyError::Owner);
    EXPECT_EQ(entry_mode_of(dir / "theirs"), 0755u);
}

// A held folder whose path is swapped for a link after its check, or whose parent is: the
// lock, the write, the read and the removal still go to the folder that was checked (now
// moved away), nothing appears at the link's target, and the path is refused afresh.
TEST(OwnerOnlyDir, WorkInAHeldFolderStaysInItWhenItsPathIsSwappedForALink) {
    for (const std::string swapped : {"data/vault", "data"}) {
        SCOPED_TRACE(swapped);
        TempDir dir;
        auto held = OwnerOnlyDir::make(dir / "data" / "vault");
        ASSERT_TRUE(held);
        // The link's target is private too, so a check by the path would pass it.
        const fs::path target = dir / "elsewhere";
        // With "data" swapped, data/vault resolves to elsewhere/vault; with "data/vault" swapped,
        // it resolves to elsewhere itself. This is where work done by path would land.
        const fs::path landing = swapped == "data" ? target / "vault" : target;
        ASSERT_TRUE(OwnerOnlyDir::make(landing));
        // A rename does not disturb an open descriptor, so held->fd() still refers to the folder
        // now under "moved".
        fs::rename(dir / swapped, dir / "moved");
        fs::create_directory_symlink(target, dir / swapped);
        const fs::path moved = swapped == "data" ? dir / "moved" / "vault" : dir / "moved";

        EXPECT_FALSE(held->still_at_path());
        auto lock = FileLock::try_lock_at(held->fd(), "vault.lock");
        ASSERT_TRUE(lock);
        ASSERT_TRUE(held->replace("secret", "s3cret"));
        auto read = read_file_bounded_at(held->fd(), "secret", 64);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->bytes, "s3cret");
        EXPECT_TRUE(fs::is_empty(landing)) << "nothing at the link's target";
        EXPECT_TRUE(fs::exists(moved / "vault.lock"));
        EXPECT_TRUE(fs::exists(moved / "secret"));
        ASSERT_TRUE(held->remove("secret"));
        EXPECT_FALSE(fs::exists(moved / "secret"));

        auto again = OwnerOnlyDir::open(dir / "data" / "vault");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().kind, OwnerOnlyError::SymbolicLink);
        // When the parent was swapped, the blamed path is data, although data/vault was asked for.
        EXPECT_EQ(again.error().path, dir / swapped);
    }
}

// An entry that is a link is neither locked nor read through.
TEST(OwnerOnlyDir, EntriesThatAreLinksAreNotFollowed) {
    TempDir dir;
    auto held = OwnerOnlyDir::make(dir / "vault");
    ASSERT_TRUE(held);
    testing::write_text(dir / "outside", "outside");
    // The target exists and is readable, so following the link would succeed and the refusals
    // below can only come from the link.
    fs::create_symlink(dir / "outside", dir / "vault" / "link");
    auto lock = FileLock::try_lock_at(held->fd(), "link");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().os.code, ELOOP);
    auto read = read_file_bounded_at(held->fd(), "link", 64);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ReadFileError::Kind::SymbolicLink);
    // A name must be one entry directly inside the held folder: ".." would lead out of it and
    // "a/b" would pass through another component.
    for (const char* bad : {"", ".", "..", "a/b"}) {
        EXPECT_FALSE(FileLock::try_lock_at(held->fd(), bad)) << bad;
        EXPECT_FALSE(read_file_bounded_at(held->fd(), bad, 64)) << bad;
    }
}

}  // namespace
}  // namespace kestrane::platform
