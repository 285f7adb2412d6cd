// The records of product sign-in: the saved sign-in (ProductCredentialRecord, the secret of
// the product credential), the account service's token reply and its parts (WireUser,
// WireTokenResponse), its error reply (WireOAuthError), and the JSON form of the credential
// envelope, which the credential store still reads. Tokens are SecretBytes everywhere: read
// straight into wiping storage, never quoted in an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "platform/secret_bytes.h"

namespace kestrane::signin {

struct ProductCredentialRecord {
    std::string subject;
    std::string display_name;
    platform::SecretBytes access_token;
    platform::SecretBytes refresh_token;
    std::uint64_t expires_at_epoch_seconds = 0;
    std::vector<std::string> scopes;
    std::uint64_t generation = 0;
    bool operator==(const ProductCredentialRecord&) const = default;
};

struct WireUser {
    std::string subject;
    std::string display_name;  // "displayName" on the wire
};

// A reply may leave out its refresh token and its scope (RFC 6749 §5.1, §6): the client
// then keeps the refresh token it sent and the scopes it holds or asked for.
struct WireTokenResponse {
    platform::SecretBytes access_token;
    std::string token_type;
    std::uint64_t expires_in = 0;
    std::optional<platform::SecretBytes> refresh_token;
    std::optional<std::string> scope;
    WireUser user;
};

struct WireOAuthError {
    std::string error;
};

// The JSON form of an envelope: {"revision": u64, "secret": [bytes]} or [revision, secret].
struct CredentialEnvelopeJson {
    std::uint64_t revision = 0;
    std::vector<std::uint8_t> secret;
};

// The record as compact JSON with its seven keys in order: the product credential's secret.
platform::SecretBytes encode_product_credential_record(const ProductCredentialRecord& record);

}  // namespace kestrane::signin

// SecretBytes read and written as a JSON string; the reader's copy is wiped.
template <>
struct kestrane::json::Codec<kestrane::platform::SecretBytes> {
    static bool read(TextReader& r, platform::SecretBytes& out, const FieldOptions& o) {
        std::string s;
        bool ok = Codec<std::string>::read(r, s, o);
        if (ok) out.assign(s);
        platform::wipe(s);
        return ok;
    }
    static bool read(Content&& c, platform::SecretBytes& out, ContentContext& ctx, const FieldOptions& o) {
        std::string s;
        bool ok = Codec<std::string>::read(std::move(c), s, ctx, o);
        if (ok) out.assign(s);
        platform::wipe(s);
        return ok;
    }
    static bool write(TextWriter& w, const platform::SecretBytes& v, const FieldOptions&) {
        w.string(v.view());
        return true;
    }
    static bool to_value(const platform::SecretBytes&, Value&, Error& e, const FieldOptions&) {
        // Secrets never go into a free-form value tree (it is logged and compared freely).
        e.message = "a secret is not written as a value";
        return false;
    }
};

template <>
struct kestrane::json::Record<kestrane::signin::ProductCredentialRecord> {
    using R = kestrane::signin::ProductCredentialRecord;
    static constexpr std::string_view name = "ProductCredentialRecord";
    static constexpr Unknown unknown = Unknown::skip;
    static constexpr auto fields = Fields{
        field<&R::subject>("subject"),
        field<&R::display_name>("display_name"),
        field<&R::access_token>("access_token", secret),
        field<&R::refresh_token>("refresh_token", secret),
        field<&R::expires_at_epoch_seconds>("expires_at_epoch_seconds"),
        field<&R::scopes>("scopes"),
        field<&R::generation>("generation")};
};

template <>
struct kestrane::json::Record<kestrane::signin::WireUser> {
    using R = kestrane::signin::WireUser;
    static constexpr std::string_view name = "WireUser";
    static constexpr Unknown unknown = Unknown::skip;
    static constexpr auto fields = Fields{field<&R::subject>("subject"),
                                              field<&R::display_name>("displayName")};
};

template <>
struct kestrane::json::Record<kestrane::signin::WireTokenResponse> {
    using R = kestrane::signin::WireTokenResponse;
    static constexpr std::string_view name = "WireTokenResponse";
    static constexpr Unknown unknown = Unknown::skip;
    static constexpr auto fields = Fields{
        field<&R::access_token>("access_token", secret),
        field<&R::token_type>("token_type"),
        field<&R::expires_in>("expires_in"),
        field<&R::refresh_token>("refresh_token", secret | optional),
        field<&R::scope>("scope", optional),
        field<&R::user>("user")};
};

template <>
struct kestrane::json::Record<kestrane::signin::WireOAuthError> {
    using R = kestrane::signin::WireOAuthError;
    static constexpr std::string_view name = "WireOAuthError";
    static constexpr Unknown unknown = Unknown::skip;
    static constexpr auto fields = Fields{field<&R::error>("error")};
};

template <>
struct kestrane::json::Record<kestrane::signin::CredentialEnvelopeJson> {
    using R = kestrane::signin::CredentialEnvelopeJson;
    static constexpr std::string_view name = "CredentialEnvelope";
    static constexpr Unknown unknown = Unknown::skip;
    static constexpr auto fields = Fields{field<&R::revision>("revision"), field<&R::secret>("secret", secret)};
};
