#include "signin/records.h"

namespace kestrane::signin {

platform::SecretBytes encode_product_credential_record(const ProductCredentialRecord& record) {
    // Sized once up front, so no reallocation leaves a copy of a token behind; a token
    // escapes to at most six bytes per byte.
    std::size_t room = 256 + 6 * (record.subject.size() + record.display_name.size() + record.access_token.size() +
                                  record.refresh_token.size());
    for (const auto& scope : record.scopes) room += 6 * scope.size() + 3;
    std::string out;
    out.reserve(room);
    json::TextWriter w(out, json::Style::compact);
    json::Codec<ProductCredentialRecord>::write(w, record, json::FieldOptions{});
    platform::SecretBytes encoded(out);
    platform::wipe(out);
    return encoded;
}

}  // namespace kestrane::signin
