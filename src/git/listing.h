// The git changes of one workspace as every git view draws them: `Listing` (the changed
// files inside the workspace folder, with the text of at most one selected file) and
// `File` (one changed file). Both travel to remote viewers as JSON values, so their record
// declarations live here too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace kestrane::git {

struct File {
    std::string path;    // relative to the repository's top folder, "/" separators
    std::string status;  // git's two-column short status: "M ", " M", "R ", "??", ...
    std::optional<std::string> old_path;  // the source of a rename or copy
    bool operator==(const File&) const = default;
};

struct Listing {
    std::string root;   // the repository's top folder, canonical, as text
    std::string scope;  // the workspace folder relative to root ("/"), empty at the top
    std::vector<File> files;           // in git's order
    std::optional<std::string> error;  // set: the read failed and every other field is empty
    bool loading = false;              // the placeholder before the first read finished
    std::optional<std::string> text;   // the selected file's diff or preview
    bool operator==(const Listing&) const = default;
};

// The listing shown until a first read has finished: empty, loading.
Listing placeholder_listing();
// A failed read: only the error text.
Listing error_listing(std::string text);

// The JSON value of a listing: every key, absent optional texts as null.
json::Value listing_to_value(const Listing& listing);
// Reads a listing from a received JSON value (object or six-element array form); none
// when the value does not read as one.
std::optional<Listing> read_listing_value(json::Value value);

}  // namespace kestrane::git

namespace kestrane::json {

// Unknown keys are skipped: a newer host may send more.
template <>
struct Record<git::File> {
    using T = git::File;
    static constexpr std::string_view name = "File";
    static constexpr Unknown unknown = Unknown::skip;
    static constexpr auto fields = Fields{
        field<&T::path>("path"),
        field<&T::status>("status"),
        field<&T::old_path>("old_path", optional),
    };
};

template <>
struct Record<git::Listing> {
    using T = git::Listing;
    static constexpr std::string_view name = "Listing";
    static constexpr Unknown unknown = Unknown::skip;
    static constexpr auto fields = Fields{
        field<&T::root>("root"),
        field<&T::scope>("scope"),
        field<&T::files>("files"),
        field<&T::error>("error", optional),
        field<&T::loading>("loading"),
        field<&T::text>("text", optional),
    };
};

}  // namespace kestrane::json
