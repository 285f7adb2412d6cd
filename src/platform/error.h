// Operating-system errors as values: the error number and the platform's one-line text,
// e.g. "Permission denied (os error 13)", which callers show unchanged.
#pragma once

#include <string>

namespace kestrane::platform {

struct OsError {
    int code = 0;
    std::string message;

    // The text for an errno value, in the C library's untranslated wording.
    static OsError from_errno(int code);
    // from_errno(errno), read at the call.
    static OsError last();

    const std::string& text() const { return message; }
    bool operator==(const OsError&) const = default;
};

}  // namespace kestrane::platform
