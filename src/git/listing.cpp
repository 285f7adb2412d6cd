#include "git/listing.h"

namespace kestrane::git {

Listing placeholder_listing() {
    Listing listing;
    listing.loading = true;
    return listing;
}

Listing error_listing(std::string text) {
    Listing listing;
    listing.error = std::move(text);
    return listing;
}

json::Value listing_to_value(const Listing& listing) {
    // A listing holds only texts, flags and lists of files: building its value cannot fail.
    auto value = json::to_value(listing);
    return value ? std::move(*value) : json::Value();
}

std::optional<Listing> read_listing_value(json::Value value) {
    auto listing = json::read_value<Listing>(std::move(value));
    if (!listing) return std::nullopt;
    return std::move(*listing);
}

}  // namespace kestrane::git
