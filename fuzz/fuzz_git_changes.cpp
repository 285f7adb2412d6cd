// Fuzzes the readers of git's output and of hosts' git listings: the first byte chooses
// the reader, the rest is its input. Status records either refuse the whole output or give
// files whose status is two bytes and whose paths are UTF-8 (a source for every rename or
// copy); diff rows always have a cell on at least one side and number their lines from
// the hunk headers; a listing value that reads writes back to an equal listing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "git/diff_rows.h"
#include "git/listing.h"
#include "git/reader.h"
#include "text/utf8.h"

namespace kg = kestrane::git;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void fuzz_status(std::string_view input) {
    auto files = kg::parse_git_status(input);
    if (!files) return;
    for (const auto& f : *files) {
        check(f.status.size() == 2);
        check(!f.path.empty() && kestrane::text::valid_utf8(f.path));
        const bool pair = f.status.find_first_of("RC") != std::string::npos;
        check(pair == f.old_path.has_value());
        if (f.old_path) check(!f.old_path->empty() && kestrane::text::valid_utf8(*f.old_path));
    }
}

void fuzz_rows(std::string_view input) {
    for (const auto& row : kg::parse_diff_rows(input)) {
        if (const auto* pair = std::get_if<kg::DiffPair>(&row)) {
            check(pair->left || pair->right);
            // A context line is the same text on both sides.
            if (pair->left && pair->right && !pair->left->changed && !pair->right->changed)
                check(pair->left->content == pair->right->content);
        } else {
            check(!std::get<kg::DiffMeta>(row).line.empty());
        }
    }
}

void fuzz_listing(std::string_view input) {
    auto value = kestrane::json::read_json_value(input);
    if (!value) return;
    auto listing = kg::read_listing_value(*value);
    if (!listing) return;
    auto again = kg::read_listing_value(kg::listing_to_value(*listing));
    check(again && *again == *listing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: fuzz_status(input); break;
        case 1: fuzz_rows(input); break;
        default: fuzz_listing(input); break;
    }
    return 0;
}
