// Records, envelopes and the credential store on vaults in memory, and the owner marks between processes.
#include <gtest/gtest.h>

#include <functional>

#include "json/record.h"
#include "json/text_reader.h"
#include "signin/credential_store.h"
#include "signin/records.h"
#include "signin/signin_support.h"
#include "signin/store_table.h"
#include "support/temp_dir.h"

namespace kestrane::signin {
namespace {

using testing::make_record;
using testing::OtherOwner;
using testing::run_store_table;
using testing::test_config;
using testing::TurnableVault;
using kestrane::testing::TempDir;

// The array form is positional, so a record is accepted only with all its values. Here the
// seventh, the generation, is left off, and the error has to give both the length found and the
// length wanted.
TEST(SignInRecords, ARecordArrayOfSixValuesIsRefusedByLength) {
    auto read = json::read_json<ProductCredentialRecord>(R"(["user-0001","Ada","a","r",1,["identity.basic"]])");
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().text().find("invalid length 6, expected struct ProductCredentialRecord with 7 elements"),
              std::string::npos)
        << read.error().text();
}

// The exact text is compared, so renaming or reordering a key in the encoder fails here. The
// second half feeds in records that break after a token has already been read, which is when an
// error message could leak one.
TEST(SignInRecords, ARecordKeepsItsSevenKeysInOrderAndNeverQuotesATokenInAnError) {
    const ProductCredentialRecord record = make_record(2);
    const platform::SecretBytes text = encode_product_credential_record(record);
    EXPECT_EQ(text.view(),
              R"({"subject":"user-0001","display_name":"Ada Lovelace","access_token":"access-token-2",)"
              R"("refresh_token":"refresh-token-2","expires_at_epoch_seconds":2000000000,)"
              R"("scopes":["identity.basic"],"generation":2})");
    // Reading the encoder's own output back must give an equal record, so writer and reader have
    // to change together.
    auto back = json::read_json<ProductCredentialRecord>(text.view());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, record);
    // A token of the wrong type is reported without its value.
    auto bad = json::read_json<ProductCredentialRecord>(
        R"({"subject":"user-0001","display_name":"A","access_token":"planted-token-abc","refresh_token":7,)"
        R"("expires_at_epoch_seconds":1,"scopes":[],"generation":1})");
    // The access token is read without trouble before the number 7 in refresh_token stops the
    // read, so the secret is already in memory when the error text is built.
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text().find("planted"), std::string::npos) << bad.error().text();
    // A string where a token's record wants something else is not quoted either.
    auto wrong = json::read_json<WireTokenResponse>(R"({"access_token":"x","token_type":"Bearer","expires_in":1,)"
                                                    R"("refresh_token":"planted-token-def","scope":"a","user":"planted-user"})");
    // The read fails at user, which is a string where an object or array is wanted. The refresh
    // token stands before it in the text, and it is the value that must stay out of the message.
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text().find("planted-token"), std::string::npos) << wrong.error().text();
}

// On the wire the user's name is spelled displayName, while the stored record spells it
// display_name. The two layouts are separate and must not be merged.
TEST(SignInRecords, ATokenReplyReadsItsUserAndSkipsUnknownKeys) {
    auto reply = json::read_json<WireTokenResponse>(
        R"({"access_token":"at-12345678","token_type":"Bearer","expires_in":3600,"refresh_token":"rt-12345678",)"
        R"("scope":"identity.basic","user":{"subject":"user-0001","displayName":"Ada"},"extra":1})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->access_token.view(), "at-12345678");
    EXPECT_EQ(reply->user.display_name, "Ada");
    EXPECT_EQ(reply->expires_in, 3600u);
}

// The records' layouts: what reads, and the first error of what does not.
TEST(SignInRecords, EachLayoutReadsItsFormsAndNamesItsFirstError) {
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> read;  // none: it read
        const char* error;                                   // a part of the error text; empty: reads
    };
    // Turns results of different record types into one shape: none for a successful read,
    // otherwise the error text. That lets a single table hold cases for all four layouts.
    auto err = [](auto result) -> std::optional<std::string> {
        if (result) return std::nullopt;
        return result.error().text();
    };
    // Both heads end in a comma and have no opening brace, so each case adds the brace and at
    // least one more key. The lambdas capture these strings by reference, which holds because they
    // run before the test body ends.
    const std::string record_head =
        R"("subject":"user-0001","display_name":"Ada","access_token":"at-12345678","refresh_token":"rt-12345678",)";
    const std::string reply_head = R"("access_token":"at-12345678","token_type":"Bearer",)";
    // Each case departs from a readable text in one respect where it can, so the expected error
    // names that departure. Unknown keys are skipped in objects, yet an array with a surplus value
    // is refused, as the two-string error body shows.
    const std::vector<Case> cases = {
        {"a record without its generation",
         [&] { return err(json::read_json<ProductCredentialRecord>("{" + record_head + R"("expires_at_epoch_seconds":1,"scopes":[]})")); },
         "missing field `generation`"},
        {"a record with an extra key",
         [&] { return err(json::read_json<ProductCredentialRecord>("{" + record_head + R"("expires_at_epoch_seconds":1,"scopes":[],"generation":0,"x":1})")); },
         ""},
        {"a negative expiry",
         [&] { return err(json::read_json<ProductCredentialRecord>("{" + record_head + R"("expires_at_epoch_seconds":-1,"scopes":[],"generation":0})")); },
         "invalid value: integer `-1`, expected u64"},
        {"a fractional expiry",
         [&] { return err(json::read_json<ProductCredentialRecord>("{" + record_head + R"("expires_at_epoch_seconds":1.5,"scopes":[],"generation":0})")); },
         "invalid type: floating point"},
        {"scopes as one string",
         [&] { return err(json::read_json<ProductCredentialRecord>("{" + record_head + R"("expires_at_epoch_seconds":1,"scopes":"a b","generation":0})")); },
         "expected a sequence"},
        {"a user as an array of two strings",
         [&] { return err(json::read_json<WireUser>(R"(["user-0001","Ada"])")); },
         ""},
        {"a user with display_name instead of displayName",
         [&] { return err(json::read_json<WireUser>(R"({"subject":"user-0001","display_name":"Ada"})")); },
         "missing field `displayName`"},
        {"a reply without its refresh token and scope (the client keeps those it has)",
         [&] { return err(json::read_json<WireTokenResponse>("{" + reply_head + R"("expires_in":1,"user":["s","n"]})")); },
         ""},
        {"a reply whose lifetime is a string of digits",
         [&] { return err(json::read_json<WireTokenResponse>("{" + reply_head + R"("expires_in":"60","refresh_token":"rt-12345678","scope":"a","user":["s","n"]})")); },
         "invalid type: string"},
        {"a reply whose user lacks displayName",
         [&] { return err(json::read_json<WireTokenResponse>("{" + reply_head + R"("expires_in":1,"refresh_token":"rt-12345678","scope":"a","user":{"subject":"s"}})")); },
         "missing field `displayName`"},
        {"a lower-case bearer reads",
         [&] { return err(json::read_json<WireTokenResponse>(R"({"access_token":"at-12345678","token_type":"bearer","expires_in":1,"refresh_token":"rt-12345678","scope":"a","user":["s","n"]})")); },
         ""},
        {"an error body with further keys",
         [&] { return err(json::read_json<WireOAuthError>(R"({"error":"invalid_grant","error_description":"gone"})")); },
         ""},
        {"an error body without its error",
         [&] { return err(json::read_json<WireOAuthError>(R"({"error_description":"gone"})")); },
         "missing field `error`"},
        {"an error body as an array of one string",
         [&] { return err(json::read_json<WireOAuthError>(R"(["invalid_grant"])")); },
         ""},
        {"an error body as an array of two strings",
         [&] { return err(json::read_json<WireOAuthError>(R"(["invalid_grant","again"])")); },
         "trailing characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = c.read();
        // An empty expected text means the case must read. The streamed *got is evaluated only
        // when the expectation fails, and then it does hold a text.
        if (std::string_view(c.error).empty()) {
            EXPECT_FALSE(got) << *got;
        } else {
            // This has to stop the test rather than just record a failure, because the next line
            // dereferences got.
            ASSERT_TRUE(got);
            EXPECT_NE(got->find(c.error), std::string::npos) << *got;
        }
    }
}

// Stored credentials are found again by these exact names, so a change in the format would leave
// existing entries unreachable.
TEST(CredentialStore, TargetNamesFollowTheHexForm) {
    ProductAuthConfig config;
    config.issuer = "a";
    config.client_id = "b";
    config.environment = "c";
    auto key = product_credential_key(config);
    ASSERT_TRUE(key);
    // Issuer, client id and environment are each written as hex and joined with dots: a, b and c
    // become 61, 62 and 63.
    EXPECT_EQ(key->id, "61.62.63");
    // The id is encoded a second time as a whole, dots included: 61.62.63 becomes
    // 36312e36322e3633. Since hex holds no dot, the dots in the full name can only be separators.
    // The kind stands between namespace and id as a plain word.
    EXPECT_EQ(credential_target_name("product-login", *key),
              "Vantorell.Kestrane.credential.v2.70726f647563742d6c6f67696e.product.36312e36322e3633");
    EXPECT_EQ(credential_target_name("workspace-discovery-device-v1",
                                     CredentialKey{"installation-device-identity", CredentialKind::Device}),
              "Vantorell.Kestrane.credential.v2.776f726b73706163652d646973636f766572792d6465766963652d7631.device."
              "696e7374616c6c6174696f6e2d6465766963652d6964656e74697479");
}

TEST(CredentialStore, NamespacesAreCheckedAndOpenOncePerProcess) {
    // Empty, 65 characters long, or holding a space or a slash: each is refused. The accepted name
    // is 48 characters long and shows that letters, digits, hyphens and dots are allowed.
    EXPECT_FALSE(valid_credential_namespace(""));
    EXPECT_FALSE(valid_credential_namespace(std::string(65, 'a')));
    EXPECT_FALSE(valid_credential_namespace("a b"));
    EXPECT_FALSE(valid_credential_namespace("a/b"));
    EXPECT_TRUE(valid_credential_namespace("product-login.p.0123456789abcdef0123456789abcdef"));
    TempDir dir("signin-store");
    auto first = open_native_credential_store("ns-once", platform::open_memory_vault(), dir.path());
    ASSERT_TRUE(first);
    // The session store is refused too, so both kinds of store share one claim on a namespace
    // within the process. The native attempt below brings a vault of its own, which shows that the
    // claim follows the namespace and not the vault.
    EXPECT_EQ(open_session_credential_store("ns-once").error(), CredentialFailure::AlreadyOwned);
    EXPECT_EQ(open_native_credential_store("ns-once", platform::open_memory_vault(), dir.path()).error(),
              CredentialFailure::AlreadyOwned);
    // Destroying the store gives up its claim, and the same namespace opens again at once.
    first->reset();
    EXPECT_TRUE(open_session_credential_store("ns-once"));
}

TEST(CredentialStore, AnotherProcessHoldingTheOwnerMarkMakesTheNativeOpenBusyButNotTheSessionOne) {
    TempDir dir("signin-owner");
    OtherOwner other("ns-shared", dir.path());
    // The other process must be known to hold the mark before the native open is tried, or this
    // process could take it first.
    ASSERT_EQ(other.answer(), 'y');
    EXPECT_EQ(open_native_credential_store("ns-shared", platform::open_memory_vault(), dir.path()).error(),
              CredentialFailure::AlreadyOwned);
    {
        // A session store does not look at the mark of another process. The braces end its life
        // here, so the native open at the end meets no other store of this namespace in this
        // process.
        auto session = open_session_credential_store("ns-shared");
        EXPECT_TRUE(session);
    }
    other.release();
    EXPECT_TRUE(open_native_credential_store("ns-shared", platform::open_memory_vault(), dir.path()));
}

TEST(CredentialStore, EnvelopesDecodeTheirBinaryAndJsonForms) {
    // The binary form is VTCR, a byte 0x01, the revision as eight bytes with the highest first,
    // then the secret: 4 + 1 + 8 + 1 = 14 bytes. The length is passed because the text holds zero
    // bytes, at which a plain literal would be cut off.
    EXPECT_EQ(encode_envelope(7, "x").view(), std::string_view("VTCR\x01\0\0\0\0\0\0\0\x07x", 14));
    // Thirteen bytes are a complete head with no secret after it, and an empty secret is not a
    // valid envelope.
    EXPECT_FALSE(decode_envelope(std::string_view("VTCR\x01\0\0\0\0\0\0\0\x07", 13)));
    auto one = decode_envelope(std::string_view("VTCR\x01\0\0\0\0\0\0\0\x07x", 14));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->secret.view(), "x");
    // In the JSON form the secret is an array of byte values, not a string, so 1, 2, 3 become
    // three raw bytes.
    auto json_form = decode_envelope(R"({"revision":7,"secret":[1,2,3]})");
    ASSERT_TRUE(json_form);
    EXPECT_EQ(json_form->revision, 7u);
    EXPECT_EQ(json_form->secret.view(), std::string_view("\x01\x02\x03", 3));
    EXPECT_FALSE(decode_envelope("twenty bytes of text"));
    EXPECT_FALSE(decode_envelope(""));
    EXPECT_FALSE(decode_envelope(std::string(kMaxEnvelopeBlob + 1, 'V')));
}

TEST(CredentialStore, TheTableHoldsOnAMemoryVault) {
    TempDir dir("signin-table");
    auto store = open_native_credential_store("ns-table", platform::open_memory_vault(), dir.path());
    ASSERT_TRUE(store);
    // The same table runs against both kinds of store, so callers can rely on one behaviour
    // whichever they hold.
    run_store_table(*store, {});
    auto session = open_session_credential_store("ns-table-session");
    ASSERT_TRUE(session);
    run_store_table(*session, {});
}

TEST(CredentialStore, TwentyBytesOfTextAreCorruptForLoadAndSave) {
    TempDir dir("signin-corrupt");
    auto vault = std::make_shared<TurnableVault>();
    auto store = open_native_credential_store("ns-corrupt", vault, dir.path());
    ASSERT_TRUE(store);
    const ProductAuthConfig config = test_config();
    // The name is computed just as the store does it. Otherwise the text planted below would lie
    // under another name and the store would report nothing there.
    const std::string target = credential_target_name("ns-corrupt", *product_credential_key(config));
    // Writing to the inner vault goes past the store, so the bytes lie there without an envelope.
    ASSERT_EQ(vault->inner->write(target, "twenty bytes of text"), platform::VaultOutcome::Found);
    EXPECT_EQ((*store)->load(config).error(), CredentialStoreError::Corrupt);
    // The save expects no earlier record, yet must not treat unreadable bytes as an empty place
    // and write over them.
    EXPECT_EQ((*store)->save(config, std::nullopt, make_record(1)).error(), CredentialStoreError::Corrupt);
}

// Reporting a missing record here would make a caller believe the user is signed out, so a vault
// that cannot answer needs an error of its own.
TEST(CredentialStore, ALockedOrSilentKeyringIsUnavailableNeverMissing) {
    TempDir dir("signin-locked");
    auto vault = std::make_shared<TurnableVault>();
    auto store = open_native_credential_store("ns-locked", vault, dir.path());
    ASSERT_TRUE(store);
    const ProductAuthConfig config = test_config();
    ASSERT_TRUE((*store)->save(config, std::nullopt, make_record(1)));
    for (auto outcome : {platform::VaultOutcome::Locked, platform::VaultOutcome::TimedOut}) {
        vault->forced = outcome;
        EXPECT_EQ((*store)->load(config).error(), CredentialStoreError::Unavailable);
        EXPECT_TRUE(std::holds_alternative<RawFailed>((*store)->load_raw(config)));
        // The save names generation 1, which is the one stored, so it can fail only because of the
        // vault and not because of a generation conflict.
        EXPECT_EQ((*store)->save(config, 1, make_record(2)).error(), CredentialStoreError::Unavailable);
        // Both outcomes become the same Unavailable error, and the store keeps the vault's own
        // answer for whoever needs to tell them apart.
        EXPECT_EQ((*store)->last_vault_outcome(), outcome);
    }
    vault->forced = platform::VaultOutcome::Found;
    auto loaded = (*store)->load(config);
    // Two checks in one: the load succeeded, and it found a record.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->generation, 1u);  // nothing was dropped or overwritten
}

}  // namespace
}  // namespace kestrane::signin
