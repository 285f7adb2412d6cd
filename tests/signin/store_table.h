// The credential store's table of cases, run on any vault: the memory vault in the unit tests,
// the real keyring in the keyring tests (where a second process reads the slot too).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/record.h"
#include "signin/credential_store.h"
#include "signin/signin_support.h"

namespace kestrane::signin::testing {

// The hexadecimal bytes of a slot as another process reads them; none: not checked.
using SecondReader = std::function<std::optional<std::string>(const std::string& target)>;

inline void run_store_table(const std::shared_ptr<CredentialStore>& store, const SecondReader& second) {
    const ProductAuthConfig config = test_config();
    auto key = product_credential_key(config);
    ASSERT_TRUE(key);
    const std::string target = credential_target_name(store->name_space(), *key);

    // Empty slot.
    auto loaded = store->load(config);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
    EXPECT_EQ(store->remove(config, 1).error(), CredentialStoreError::Conflict);
    EXPECT_EQ(store->discard_unreadable(config, UnreadableCredential{target, {}}).error(),
              CredentialStoreError::Conflict);

    // Revision = generation on an empty slot; again: Conflict.
    ASSERT_TRUE(store->save(config, std::nullopt, make_record(3)));
    EXPECT_EQ(store->save(config, std::nullopt, make_record(3)).error(), CredentialStoreError::Conflict);
    if (second) {
        auto seen = second(target);
        ASSERT_TRUE(seen);
        // "VTCR", version 1, revision 3.
        EXPECT_TRUE(seen->starts_with("5654435201" "0000000000000003")) << *seen;
    }
    // Expected 3 at revision 3: generation 4 is taken; 3 and 2 are refused; expected 2 too.
    EXPECT_EQ(store->save(config, 3, make_record(3)).error(), CredentialStoreError::Conflict);
    EXPECT_EQ(store->save(config, 3, make_record(2)).error(), CredentialStoreError::Conflict);
    EXPECT_EQ(store->save(config, 2, make_record(5)).error(), CredentialStoreError::Conflict);
    ASSERT_TRUE(store->save(config, 3, make_record(4)));
    loaded = store->load(config);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->generation, 4u);
    EXPECT_EQ((*loaded)->refresh_token.view(), "refresh-token-4");
    ASSERT_TRUE(store->remove(config, 4));
    loaded = store->load(config);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);

    // Generation 5 inside revision 6: Corrupt, the exact bytes observed.
    const platform::SecretBytes inner = encode_product_credential_record(make_record(5));
    ASSERT_TRUE(store->write_envelope(*key, std::nullopt, 6, inner.view()));
    EXPECT_EQ(store->load(config).error(), CredentialStoreError::Corrupt);
    RawCredentialLoad raw = store->load_raw(config);
    auto* unreadable = std::get_if<RawUnreadable>(&raw);
    ASSERT_NE(unreadable, nullptr);
    EXPECT_EQ(unreadable->observed.target, target);
    const platform::SecretBytes expected_blob = encode_envelope(6, inner.view());
    EXPECT_EQ(unreadable->observed.raw.view(), expected_blob.view());
    if (second) {
        auto seen = second(target);
        ASSERT_TRUE(seen);
        EXPECT_EQ(*seen, hex_lower(expected_blob.view()));
    }
    // One byte off, or another target: Conflict, the slot as it was.
    UnreadableCredential off{target, {}};
    std::string bytes(unreadable->observed.raw.view());
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    off.raw.assign(bytes);
    EXPECT_EQ(store->discard_unreadable(config, std::move(off)).error(), CredentialStoreError::Conflict);
    UnreadableCredential elsewhere{target + "x", {}};
    elsewhere.raw.assign(unreadable->observed.raw.view());
    EXPECT_EQ(store->discard_unreadable(config, std::move(elsewhere)).error(), CredentialStoreError::Conflict);
    EXPECT_EQ(store->load(config).error(), CredentialStoreError::Corrupt);
    // The exact bytes remove it.
    ASSERT_TRUE(store->discard_unreadable(config, std::move(unreadable->observed)));
    loaded = store->load(config);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
    if (second) {
        auto seen = second(target);
        EXPECT_TRUE(!seen || seen->empty());
    }

    // Replacing an unreadable slot with expected 6 and generation 7 works.
    ASSERT_TRUE(store->write_envelope(*key, std::nullopt, 6, inner.view()));
    ASSERT_TRUE(store->save(config, 6, make_record(7)));
    loaded = store->load(config);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->generation, 7u);
    ASSERT_TRUE(store->remove(config, 7));
}

}  // namespace kestrane::signin::testing
