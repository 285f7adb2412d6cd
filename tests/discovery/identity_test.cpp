// The device identity store over a vault a test can lock: a key is made only into an
// empty slot and read back unchanged, a stored key is never replaced, material that breaks
// the rules is never written, an unreadable slot keeps its exact bytes for a discard that
// is refused once the slot changed, and another process owning the namespace is a conflict.
#include <gtest/gtest.h>

#include "discovery/client.h"
#include "discovery/identity.h"
#include "signin/signin_support.h"

namespace kestrane::discovery {
namespace {

using signin::testing::OtherOwner;
using signin::testing::TurnableVault;
using kestrane::testing::TempDir;
using S = DeviceIdentityStoreError;

struct VaultRig {
  TempDir dir{"discovery-identity"};
  std::shared_ptr<TurnableVault> vault = std::make_shared<TurnableVault>();
  std::string ns = device_identity_namespace(std::nullopt);
  DeviceIdentityOpener opener() const {
    auto v = vault;
    auto folder = dir.path();
    return native_device_identity_opener(
        [v, folder] { return std::optional<signin::NativeVault>(signin::NativeVault{v, folder}); }, ns);
  }
  std::string target() const {
    return signin::credential_target_name(ns, {std::string(kDeviceKeyId), signin::CredentialKind::Device});
  }
};

DeviceIdentityMaterial made_key() {
  DiscoveryHttpOptions options;
  options.random = [](std::span<std::byte> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::byte(i);
    return true;
  };
  auto client = build_discovery_http_client("https://d.example", options);
  return *(*client)->create_device_key();
}

TEST(DeviceIdentity, AKeyIsMadeOnlyIntoAnEmptySlotAndReadBackUnchanged) {
  VaultRig rig;
  EXPECT_EQ(rig.ns, "workspace-discovery-device-v1");
  auto store = rig.opener()();
  ASSERT_TRUE(store);
  auto first = (*store)->load();
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  const DeviceIdentityMaterial key = made_key();
  ASSERT_TRUE((*store)->save(key));
  auto back = (*store)->load();
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, key);
  // The slot holds the envelope at revision 1 with the compact material.
  auto raw = rig.vault->inner->read(rig.target());
  auto envelope = signin::decode_envelope(raw.blob.view());
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->revision, 1u);
  EXPECT_EQ(envelope->secret.view().substr(0, 31), R"({"scheme":"ed25519-pkcs8-v1","p)");
  // A second save never replaces it.
  DeviceIdentityMaterial other = key;
  other.public_key[0] ^= 1;
  EXPECT_EQ((*store)->save(other).error(), S::Conflict);
  EXPECT_EQ(**(*store)->load(), key);
}

TEST(DeviceIdentity, MaterialThatBreaksTheRulesIsNeverWritten) {
  VaultRig rig;
  auto store = *rig.opener()();
  const DeviceIdentityMaterial key = made_key();
  std::vector<DeviceIdentityMaterial> bad(5, key);
  bad[0].scheme = "";
  bad[1].scheme = std::string(65, 's');
  bad[2].scheme = "ed25519/pkcs8";
  bad[3].public_key.clear();
  bad[4].private_key.bytes.assign(std::string(16385, 'k'));
  const int writes = rig.vault->writes;
  for (const auto& m : bad) EXPECT_EQ(store->save(m).error(), S::Invalid);
  EXPECT_EQ(rig.vault->writes, writes);
  EXPECT_FALSE(*store->load());
}

TEST(DeviceIdentity, ALockedKeyringIsNeverAnEmptySlot) {
  VaultRig rig;
  auto store = *rig.opener()();
  for (auto outcome : {platform::VaultOutcome::Locked, platform::VaultOutcome::TimedOut, platform::VaultOutcome::Unavailable}) {
    rig.vault->forced = outcome;
    auto loaded = store->load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), outcome == platform::VaultOutcome::Locked ? S::NoLogonSession : S::PlatformFailure);
  }
  rig.vault->forced = platform::VaultOutcome::Found;
  EXPECT_FALSE(*store->load());
}

TEST(DeviceIdentity, AnUnreadableSlotIsDiscardedOnlyWhileItHoldsTheBytesFound) {
  VaultRig rig;
  auto store = *rig.opener()();
  ASSERT_EQ(rig.vault->inner->write(rig.target(), "garbage"), platform::VaultOutcome::Found);
  EXPECT_EQ(store->load().error(), S::Unreadable);
  ASSERT_TRUE(store->unreadable());
  EXPECT_EQ(store->unreadable()->raw.view(), "garbage");
  // Another writer changed the slot meanwhile: nothing is removed.
  ASSERT_EQ(rig.vault->inner->write(rig.target(), "other garbage"), platform::VaultOutcome::Found);
  EXPECT_EQ(store->discard_unreadable().error(), S::Conflict);
  EXPECT_EQ(rig.vault->inner->read(rig.target()).blob.view(), "other garbage");
  // A readable envelope whose material breaks a rule is kept for the discard too.
  std::string big_key = R"({"scheme":"s","public_key":[)";
  for (int i = 0; i < 16385; ++i) big_key += i ? ",1" : "1";
  big_key += R"(],"private_key":[1]})";
  ASSERT_EQ(rig.vault->inner->write(rig.target(), signin::encode_envelope(1, big_key).view()), platform::VaultOutcome::Found);
  EXPECT_EQ(store->load().error(), S::Invalid);
  ASSERT_TRUE(store->discard_unreadable());
  EXPECT_EQ(rig.vault->inner->read(rig.target()).outcome, platform::VaultOutcome::Missing);
  EXPECT_FALSE(*store->load());
}

TEST(DeviceIdentity, NamespacesPerProfileAndOneOwnerAtATime) {
  VaultRig rig;
  EXPECT_EQ(device_identity_namespace(std::string_view("cand")), "workspace-discovery-device-v1.p.cand");
  // 29 + 3 + 32 = 64 bytes open; one more byte does not.
  rig.ns = device_identity_namespace(std::string(32, 'c'));
  EXPECT_TRUE(rig.opener()());
  rig.ns = device_identity_namespace(std::string(33, 'c'));
  EXPECT_EQ(rig.opener()().error(), S::Invalid);
  rig.ns = device_identity_namespace(std::nullopt);
  {
    auto held = rig.opener()();
    ASSERT_TRUE(held);
    EXPECT_EQ(rig.opener()().error(), S::Conflict);  // this process holds it
  }
  OtherOwner other(rig.ns, rig.dir.path());
  ASSERT_EQ(other.answer(), 'y');
  EXPECT_EQ(rig.opener()().error(), S::Conflict);  // another process holds it
  other.release();
  EXPECT_TRUE(rig.opener()());
}

}  // namespace
}  // namespace kestrane::discovery
