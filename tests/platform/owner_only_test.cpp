#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "test_support.h"

namespace kestrane::platform {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The mode of the entry itself: a link is not followed.
mode_t entry_mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(EnsureOwnerOnlyDir, CreatesExactly0700WhateverTheUmask) {
    TempDir dir;
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277), mode_t(0777)}) {
        SCOPED_TRACE(mask);
        const fs::path path = dir / ("d" + std::to_string(mask));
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
    EXPECT_TRUE(check_owner_only_dir(path.string() + "/").has_value());
    auto old = fs::current_path();
    fs::current_path(dir_.path());
    EXPECT_TRUE(check_owner_only_dir("ok").has_value());
    fs::current_path(old);
}

TEST_F(CheckOwnerOnlyDir, RefusesSymbolicLinkOnAnyComponent) {
    fs::path real = make_private("real");
    fs::path inner = make_private("real/inner");
    fs::create_directory_symlink(real, dir_ / "link");
    // The link is the last component, and then a component in the middle.
    expect_refused(dir_ / "link", OwnerOnlyError::SymbolicLink, dir_ / "link");
    expect_refused(dir_ / "link" / "inner", OwnerOnlyError::SymbolicLink, dir_ / "link");
    EXPECT_TRUE(check_owner_only_dir(inner).has_value());
}

TEST_F(CheckOwnerOnlyDir, RefusesWrongMode) {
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
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    expect_refused(path, OwnerOnlyError::Owner, path);
}

TEST_F(CheckOwnerOnlyDir, RefusesAcl) {
    fs::path path = make_private("acl");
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
    ASSERT_EQ(::acl_set_file(inherit.c_str(), ACL_TYPE_DEFAULT, def), 0);
    ::acl_free(def);
    EXPECT_EQ(entry_mode_of(inherit), 0700u);
    expect_refused(inherit, OwnerOnlyError::Acl, inherit);
}

TEST_F(CheckOwnerOnlyDir, RefusesFileAndReportsMissing) {
    testing::write_text(dir_ / "file", "x");
    ASSERT_EQ(::chmod((dir_ / "file").c_str(), 0700), 0);
    expect_refused(dir_ / "file", OwnerOnlyError::NotDirectory, dir_ / "file");
    auto missing = check_owner_only_dir(dir_ / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, OwnerOnlyError::Os);
    EXPECT_EQ(missing.error().os.code, ENOENT);
}

}  // namespace
}  // namespace kestrane::platform
