/*
 * Checks that an OsError made from an errno value keeps the number and renders it as the system's
 * message followed by the code.
 */
#include "platform/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace kestrane::platform {
namespace {

TEST(OsError, TextIsPlatformWordingWithCode) {
    struct Case {
        int code;
        const char* text;
    };
    for (const Case& c : {Case{EACCES, "Permission denied (os error 13)"},
                          Case{ENOENT, "No such file or directory (os error 2)"},
                          Case{EEXIST, "File exists (os error 17)"}}) {
        OsError e = OsError::from_errno(c.code);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.text(), c.text);
    }
}

TEST(OsError, UnknownCodeStillGivesOneLine) {
    OsError e = OsError::from_errno(99999);
    // The number appears twice: once in the system's own wording, once in the suffix.
    EXPECT_EQ(e.text(), "Unknown error 99999 (os error 99999)");
}

TEST(OsError, LastReadsErrno) {
    // Set directly before last(), as a library call in between could overwrite errno.
    errno = ENOTDIR;
    EXPECT_EQ(OsError::last(), OsError::from_errno(ENOTDIR));
}

}  // namespace
}  // namespace kestrane::platform
