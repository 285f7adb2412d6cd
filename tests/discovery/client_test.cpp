// The discovery client against the fake discovery service on loopback: the configuration
// from the environment and the address rules, signed requests the fake verifies (and
// refuses when replayed), what is never sent, how every failure status is mapped, the
// reply size cap, the presence lease's rounding and the listing's limits.
#include <gtest/gtest.h>

#include "discovery/client.h"
#include "discovery/identity.h"
#include "discovery_support.h"
#include "json/digest.h"
#include "json/ed25519.h"
#include "support/temp_dir.h"

namespace kestrane::discovery {
namespace {

using testing::all_requests;
using testing::client_for;
using testing::client_options;
using testing::discovery_knobs;
using testing::discovery_log;
using testing::FakeAccountService;
using testing::requests;
using testing::seed;
using testing::SignedIn;
using testing::six_scopes;
using kestrane::testing::TempDir;
using E = DiscoveryClientError;

// Two optional settings decide the address. Without a URL, a missing flag or "1" gives the
// built-in address; with a URL, the flag must be present and exactly "1". Other flag values give
// no address at all.
TEST(DiscoveryConfiguration, TheEnvironmentChoosesTheAddress) {
  const std::string built_in = "https://accounts.example";
  struct Case {
    // Unset and set to something are different inputs here, hence optionals rather than empty
    // strings.
    std::optional<std::string> url, ready;
    std::optional<std::string> chosen;
  } cases[] = {
      {std::nullopt, std::nullopt, built_in},
      {std::nullopt, "1", built_in},
      {std::nullopt, "0", std::nullopt},
      {std::nullopt, "true", std::nullopt},
      {std::nullopt, "1 ", std::nullopt},
      {"https://d.example", "1", "https://d.example"},
      {"https://d.example", std::nullopt, std::nullopt},
      {"https://d.example", "yes", std::nullopt},
  };
  // The flag is compared as it stands: "1 " with its trailing space is not trimmed and gives no
  // address.
  for (const auto& c : cases) EXPECT_EQ(chosen_service_address({c.url, c.ready, {}}, built_in), c.chosen);
  // A missing name and one that is not valid UTF-8 fall back to a default, while an empty name is
  // passed through as empty and is then refused by the configuration below.
  EXPECT_EQ(computer_name_from(std::nullopt), "This computer");
  EXPECT_EQ(computer_name_from(std::string("\xff")), "This computer");
  EXPECT_EQ(computer_name_from(std::string("")), "");

  DiscoveryHttpOptions options;
  // Varies the name alone over a good address and default options, so a refusal can only be due to
  // the name.
  auto config = [&](std::string name) {
    return build_discovery_configuration("https://d.example", std::move(name), options, {});
  };
  // 160 letters is the longest name accepted. Spaces at either end are refused, not trimmed away.
  EXPECT_TRUE(config(std::string(160, 'n')));
  EXPECT_FALSE(config(std::string(161, 'n')));
  EXPECT_FALSE(config(""));
  EXPECT_FALSE(config(" Build box"));
  EXPECT_FALSE(config("Build box "));
  // The origin keeps scheme, host and an explicit port, and drops the path.
  EXPECT_EQ(origin_of("https://accounts.example:8443/oauth"), "https://accounts.example:8443");
}

// There are two kinds of refusal: text that does not parse as a URL, and a URL that parses but is
// more than a plain https origin. A lone "/" and a port are allowed; a path, query, fragment or
// user part is not.
TEST(DiscoveryConfiguration, TheAddressRules) {
  struct Case {
    const char* url;
    const char* refusal;  // "" when accepted
  } cases[] = {
      {"https://d.example", ""},
      {"https://d.example/", ""},
      {"https://127.0.0.1:8443", ""},
      {"http://d.example", "invalid discovery client configuration"},
      {"https://d.example/v1", "invalid discovery client configuration"},
      {"https://d.example/?q=1", "invalid discovery client configuration"},
      {"https://d.example/#f", "invalid discovery client configuration"},
      {"https://user@d.example", "invalid discovery client configuration"},
      {"https://user:pw@d.example", "invalid discovery client configuration"},
      {"not a url", "invalid service URL"},
      {"", "invalid service URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto client = build_discovery_http_client(c.url, {});
    if (std::string_view(c.refusal).empty()) {
      EXPECT_TRUE(client);
    } else {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error(), c.refusal);
    }
  }
  DiscoveryHttpOptions bad;
  // The options are checked along with the address, so a good address does not help a platform
  // name of 65 letters or a protocol version of zero.
  bad.platform = std::string(65, 'p');
  EXPECT_EQ(build_discovery_http_client("https://d.example", bad).error(), "invalid discovery client configuration");
  bad = {};
  bad.protocol_version = 0;
  EXPECT_FALSE(build_discovery_http_client("https://d.example", bad));
}

// Gives each test its own fake service, signed-in account and fresh device key, but no enrolled
// device. Tests that need one call enroll() first, and enable() after it, because enable() uses
// the device id that enroll() stores.
class DiscoveryClientTest : public ::testing::Test {
 protected:
  TempDir dir{"discovery-client"};
  // Built from dir's path, so it has to be declared after dir; members are destroyed in reverse
  // order, so the folder outlives the service.
  FakeAccountService fake{dir.path()};
  std::shared_ptr<DiscoveryServiceClient> client;
  // Empty until SetUp, since signing in needs a fake that has started.
  std::optional<SignedIn> account;
  DeviceIdentityMaterial identity;
  std::string device_id;

  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a fake
    // that did not start.
    ASSERT_TRUE(fake.ok());
    client = client_for(fake);
    account.emplace(fake, six_scopes(fake));
    auto key = client->create_device_key();
    ASSERT_TRUE(key);
    // Moved out of the result. Tests that want a second, altered copy make it with
    // clone_device_identity.
    identity = std::move(*key);
  }
  std::string token() const { return account->token(); }
  // ASSERT_TRUE returns from this helper alone, not from the test that called it; device_id then
  // stays empty.
  void enroll() {
    auto outcome = client->enroll(token(), identity, {"enroll-0001", "Build box"});
    ASSERT_TRUE(outcome) << client_error_name(outcome.error());
    device_id = outcome->device_id;
  }
  // Expects policy revision 1, which a first enrollment leaves, and moves it to 2. A second call
  // with the same revision would be a conflict.
  void enable() {
    auto on = client->set_availability(token(), identity, {"availability-1", device_id, 1, true});
    ASSERT_TRUE(on) << client_error_name(on.error());
  }
  // Builds a request for a new registration: no remote id and no expected revision. The operation
  // id comes from `local`, so registration(3, ...) is "workspace-3" each time and counts as the
  // same operation. The default policy revision 2 is the one enable() leaves behind.
  WorkspaceOperationRequest registration(std::uint64_t local, std::string name, std::uint64_t policy = 2) const {
    return WorkspaceOperationRequest{std::nullopt, "workspace-" + std::to_string(local), "installation-x", device_id,
                                     std::move(name), std::nullopt, policy, local, DesiredState::present};
  }
};

TEST_F(DiscoveryClientTest, SignedRequestsAreVerifiedAndAReplayedOperationIsExisting) {
  ASSERT_EQ(identity.scheme, "ed25519-pkcs8-v1");
  // An Ed25519 public key is 32 bytes long.
  ASSERT_EQ(identity.public_key.size(), 32u);
  auto first = client->enroll(token(), identity, {"enroll-0001", "Build box"});
  ASSERT_TRUE(first) << client_error_name(first.error());
  EXPECT_FALSE(first->availability_enabled);
  // The same operation id and content again: the service must find the device it made the first
  // time instead of making a second.
  auto again = client->enroll(token(), identity, {"enroll-0001", "Build box"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->device_id, first->device_id);
  // A snapshot taken before the deliberately refused calls further down, so the search for an
  // unverified request covers the two enrollments and nothing later.
  const std::string log = discovery_log(fake);
  EXPECT_NE(log.find("\"enrollmentStatus\":\"created\""), std::string::npos);
  EXPECT_NE(log.find("\"enrollmentStatus\":\"existing\""), std::string::npos);
  EXPECT_EQ(log.find("\"verified\":false"), std::string::npos) << log;
  // The device header names the key; the body carries it in base64url.
  const auto digest = json::sha256_bytes(std::string_view(reinterpret_cast<const char*>(identity.public_key.data()), 32));
  // Before enrollment there is no device id to send, so the header carries "enroll:" and the
  // base64url form of the key's SHA-256 digest.
  EXPECT_NE(log.find("\"device\":\"enroll:" + json::base64url(digest) + "\""), std::string::npos);
  EXPECT_NE(log.find("\"platform\":\"linux\""), std::string::npos);
  device_id = first->device_id;
  // Availability: the expected revision must hold; the confirmed one is newer.
  auto on = client->set_availability(token(), identity, {"availability-1", device_id, 1, true});
  ASSERT_TRUE(on);
  // The first change expected revision 1 and produced 2, so the next line, still expecting 1, is a
  // conflict.
  EXPECT_EQ(on->policy_revision, 2u);
  EXPECT_EQ(client->set_availability(token(), identity, {"availability-2", device_id, 1, false}).error(), E::Conflict);
  // Another key signing for this device is refused by the service.
  DeviceIdentityMaterial other = *client->create_device_key();
  // Revision 2 is the current one here, so the refusal comes from the signature and not from a
  // stale revision.
  EXPECT_EQ(client->set_availability(token(), other, {"availability-3", device_id, 2, false}).error(),
            E::AuthenticationRequired);
}

// Each call below has one defect that the client must notice by itself. The request count at the
// end shows that none of them reached the service, whatever error was returned.
TEST_F(DiscoveryClientTest, WhatIsNeverSent) {
  enroll();
  // Counted after enroll(), so that its own request is left out of the comparison.
  const std::size_t before = all_requests(fake);
  // An empty token or one with a space.
  EXPECT_EQ(client->enroll("", identity, {"enroll-0002", "Build box"}).error(), E::AuthenticationRequired);
  EXPECT_EQ(client->enroll("a b", identity, {"enroll-0002", "Build box"}).error(), E::AuthenticationRequired);
  EXPECT_EQ(client->list_directory("", device_id, {}).error(), E::AuthenticationRequired);
  // Ids that a path would resolve away.
  EXPECT_EQ(client->set_availability(token(), identity, {"availability-1", "..", 1, true}).error(), E::InvalidResponse);
  EXPECT_EQ(client->set_availability(token(), identity, {"availability-1", ".", 1, true}).error(), E::InvalidResponse);
  // Starts from a well-formed request. The revision is filled in too, so that the id ".." is the
  // one thing wrong with it.
  WorkspaceOperationRequest withdrawal = registration(3, "Repo");
  withdrawal.desired_state = DesiredState::absent;
  withdrawal.remote_workspace_id = "..";
  withdrawal.expected_revision = 1;
  EXPECT_EQ(client->reconcile_workspace(token(), identity, withdrawal).error(), E::InvalidResponse);
  // A withdrawal without its remote id or expected revision.
  withdrawal.remote_workspace_id.reset();
  // The expected revision is still 1 here and just the remote id is missing; the next check has it
  // the other way round. A withdrawal needs both.
  EXPECT_EQ(client->reconcile_workspace(token(), identity, withdrawal).error(), E::Conflict);
  withdrawal.remote_workspace_id = "ws-1";
  withdrawal.expected_revision.reset();
  EXPECT_EQ(client->reconcile_workspace(token(), identity, withdrawal).error(), E::Conflict);
  // A line feed in a header value.
  EXPECT_EQ(client->set_availability(token(), identity, {"availability-1", "dev\nice", 1, true}).error(),
            E::TransportFailed);
  // Material that cannot sign: another scheme, a public key of another pair.
  DeviceIdentityMaterial wrong = clone_device_identity(identity);
  // The key pair itself is unchanged; the scheme name alone differs from "ed25519-pkcs8-v1".
  wrong.scheme = "ed25519";
  EXPECT_EQ(client->enroll(token(), wrong, {"enroll-0003", "Build box"}).error(), E::InvalidResponse);
  // Cloned afresh to get the right scheme back, leaving the public key as the one difference.
  wrong = clone_device_identity(identity);
  // One flipped bit is enough for the public key to no longer belong to the private one.
  wrong.public_key[0] ^= 1;
  EXPECT_EQ(client->enroll(token(), wrong, {"enroll-0003", "Build box"}).error(), E::InvalidResponse);
  EXPECT_EQ(all_requests(fake), before);
}

// For a 403 the "error" code in the body decides between revoked, missing scope and plain denial;
// a body without a usable code, such as a number or text that is not JSON, counts as plain denial.
// For the other statuses in the table the status decides.
TEST_F(DiscoveryClientTest, FailureStatusesAreMappedToOneKindEach) {
  // A device that is enrolled and enabled leaves the scripted reply as the one reason for a
  // failure.
  enroll();
  enable();
  struct Case {
    const char* knob;
    E expected;
  } cases[] = {
      {R"({"status":403,"body":{"error":"revoked","message":"gone"}})", E::DeviceRevoked},
      {R"({"status":403,"body":{"error":"revoked"}})", E::DeviceRevoked},
      {R"({"status":403,"body":{"error":"missing_scope"}})", E::MissingScope},
      {R"({"status":403,"body":{"error":"other"}})", E::PermissionDenied},
      {R"({"status":403,"body":{"message":"no code"}})", E::PermissionDenied},
      {R"({"status":403,"body":{"error":7,"message":"m"}})", E::PermissionDenied},
      {R"({"status":403,"body":"not json"})", E::PermissionDenied},
      {R"({"status":403,"body":{"error":"missing_scope","message":"m","currentRevision":null,"more":1}})", E::MissingScope},
      {R"({"status":401})", E::AuthenticationRequired},
      {R"({"status":404})", E::InvalidResponse},
      {R"({"status":409})", E::Conflict},
      {R"({"status":429})", E::ServiceUnavailable},
      {R"({"status":503})", E::ServiceUnavailable},
      {R"({"status":202,"body":{}})", E::InvalidResponse},
      {R"({"status":302,"location":"/v1/elsewhere"})", E::InvalidResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.knob);
    // The same failure is set for both endpoints, so the expected error holds whichever of them
    // the call reaches.
    discovery_knobs(fake, std::string(R"({"fail":{"reconcile":)") + c.knob + R"(,"registration_state":)" + c.knob + "}}");
    auto result = client->reconcile_workspace(token(), identity, registration(1, "Repo"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected) << client_error_name(result.error());
  }
  // A redirect is not followed.
  EXPECT_EQ(discovery_log(fake).find("/v1/elsewhere\",\"endpoint\""), std::string::npos);
  // The registration state's 404 and 405 are the service being unavailable.
  discovery_knobs(fake, R"({"fail":{"registration_state":{"status":404}}})");
  // A 404 met while reconciling was InvalidResponse in the table above; asked for through
  // get_registration_state, the same status means ServiceUnavailable.
  EXPECT_EQ(client->get_registration_state(token(), identity, registration(1, "Repo")).error(), E::ServiceUnavailable);
  discovery_knobs(fake, R"({"fail":{"registration_state":{"status":405}}})");
  EXPECT_EQ(client->get_registration_state(token(), identity, registration(1, "Repo")).error(), E::ServiceUnavailable);
  // A token without the scope of the endpoint.
  discovery_knobs(fake, R"({"fail":{}})");
  // Set before the second sign-in, so that the token of `narrow` is issued with these scopes,
  // which do not cover presence.
  ASSERT_TRUE(fake.knobs(R"({"scope":"identity.basic workspace.directory.read"})"));
  SignedIn narrow(fake, signin::with_issuer(signin::default_product_login_environment(), fake.issuer()),
                  "discovery-narrow");
  EXPECT_EQ(client->presence_start(narrow.token(), identity, {device_id, "inc-1", "connection-1"}).error(), E::MissingScope);
  // The same token still lists the directory: a missing scope blocks the endpoint that needs it,
  // not the whole account.
  EXPECT_TRUE(client->list_directory(narrow.token(), device_id, {}));
}

// Follows one workspace through its revisions: registered at 1, renamed to 2, then withdrawn by a
// request that expects 2. Each step passes on what the step before returned.
TEST_F(DiscoveryClientTest, ARegistrationItsRenameAndItsWithdrawalAtTheirRevisions) {
  enroll();
  enable();
  auto registered = client->reconcile_workspace(token(), identity, registration(3, "Repo"));
  ASSERT_TRUE(registered) << client_error_name(registered.error());
  EXPECT_EQ(registered->revision, 1u);
  // The same operation again is answered as before; a rename needs the revision.
  EXPECT_EQ(client->reconcile_workspace(token(), identity, registration(3, "Repo")), registered);
  WorkspaceOperationRequest rename = registration(3, "Repo 2");
  // A new operation id makes this a new request and not a repeat of "workspace-3".
  rename.operation_id = "workspace-rename";
  EXPECT_EQ(client->reconcile_workspace(token(), identity, rename).error(), E::Conflict);
  // The revision the registration returned. With it the rename goes through and yields 2; without
  // it the same request was a conflict.
  rename.expected_revision = 1;
  auto renamed = client->reconcile_workspace(token(), identity, rename);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->revision, 2u);
  const std::string log = discovery_log(fake);
  // The closing brace is part of the text searched for, which pins these two members, in this
  // order, as the end of the object. 2 is the policy revision from enable(), 1 the revision set
  // just above.
  EXPECT_NE(log.find(R"("policyRevision":2,"expectedRevision":1})"), std::string::npos) << log;
  // Asks with the old name and operation id and still gets the renamed state, so the reply
  // describes what the service holds and does not echo the request.
  auto state = client->get_registration_state(token(), identity, registration(3, "Repo"));
  // Two layers: the outer result says whether the call worked, the inner optional whether there is
  // a registration. The order matters, as the inner one may be read only after the outer one
  // holds.
  ASSERT_TRUE(state && *state);
  EXPECT_EQ(**state, *renamed);
  auto none = client->get_registration_state(token(), identity, registration(4, "Other"));
  ASSERT_TRUE(none);
  // A workspace that was not registered is a successful answer with nothing in it, not an error.
  EXPECT_FALSE(*none);
  WorkspaceOperationRequest withdrawal = registration(3, "Repo 2");
  withdrawal.operation_id = "workspace-close";
  withdrawal.desired_state = DesiredState::absent;
  // The withdrawal names the workspace by the id the service gave it, together with the revision
  // left by the rename.
  withdrawal.remote_workspace_id = renamed->id;
  withdrawal.expected_revision = 2;
  auto withdrawn = client->reconcile_workspace(token(), identity, withdrawal);
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ(withdrawn->id, renamed->id);
  // The remote id becomes a segment of the path, the place where an id such as ".." would change
  // the address.
  EXPECT_NE(discovery_log(fake).find("\"method\":\"DELETE\",\"path\":\"/v1/workspaces/" + renamed->id + "\""),
            std::string::npos);
}

// The service answers in milliseconds and the client returns whole seconds, rounded up: 1500 gives
// 2, 1000 gives 1, 1001 gives 2.
TEST_F(DiscoveryClientTest, PresenceLeasesAreRoundedUpAndChecked) {
  enroll();
  // The clock is fetched once and looked at again later: it is empty after enrolling and has a
  // sample once presence has started.
  auto clock = client->server_clock();
  EXPECT_FALSE(clock->sample());
  discovery_knobs(fake, R"({"heartbeat_after_ms":1500})");
  EXPECT_EQ(client->presence_start(token(), identity, {device_id, "inc-1", "connection-1"}), 2u);
  ASSERT_TRUE(clock->sample());
  // The bound tells milliseconds from seconds: the present time in seconds is a number of ten
  // digits and would fail it.
  EXPECT_GT(clock->sample()->server_time_ms, 1'600'000'000'000u);
  discovery_knobs(fake, R"({"heartbeat_after_ms":1000})");
  EXPECT_EQ(client->presence_heartbeat(token(), identity, {device_id, "inc-1", "connection-1"}), 1u);
  discovery_knobs(fake, R"({"heartbeat_after_ms":1})");
  // One millisecond still becomes a whole second, so the caller does not get an interval of zero.
  EXPECT_EQ(client->presence_heartbeat(token(), identity, {device_id, "inc-1", "connection-1"}), 1u);
  discovery_knobs(fake, R"({"heartbeat_after_ms":30000,"lease_ms":30000})");  // due when the lease ends
  EXPECT_EQ(client->presence_heartbeat(token(), identity, {device_id, "inc-1", "connection-1"}).error(), E::InvalidResponse);
  discovery_knobs(fake, R"({"heartbeat_after_ms":1001,"lease_ms":30000})");
  // Well inside the lease of 30000, so the reply is accepted again and 1001 is rounded up to 2.
  EXPECT_EQ(client->presence_heartbeat(token(), identity, {device_id, "inc-1", "connection-1"}), 2u);
  // Presence was started as "inc-1"; a heartbeat under another incarnation is a conflict even
  // though device and connection match.
  EXPECT_EQ(client->presence_heartbeat(token(), identity, {device_id, "inc-2", "connection-1"}).error(), E::Conflict);
  // A member the client does not know makes the whole reply invalid instead of being skipped.
  discovery_knobs(fake, R"({"extra_member":true})");
  EXPECT_EQ(client->presence_heartbeat(token(), identity, {device_id, "inc-1", "connection-1"}).error(), E::InvalidResponse);
}

TEST_F(DiscoveryClientTest, RepliesOverTheCapAreRefused) {
  enroll();
  enable();
  // An error body of exactly 262,144 bytes is read (409); one byte more is refused.
  const std::string head = R"({"error":"stale","message":")";
  const std::string tail = R"("})";
  for (const std::size_t size : {kMaxReplyBytes, kMaxReplyBytes + 1}) {
    SCOPED_TRACE(size);
    // The head takes 28 bytes and the tail 2, so at the cap the filler is 262,144 - 30 = 262,114
    // letters.
    const std::string body = head + std::string(size - head.size() - tail.size(), 'm') + tail;
    discovery_knobs(fake, R"({"fail":{"reconcile":{"status":409,"body":)" + body + "}}}");
    // The two errors tell the cases apart: Conflict shows that the 409 was taken as such, while an
    // oversized reply gives InvalidResponse in spite of its status.
    EXPECT_EQ(client->reconcile_workspace(token(), identity, registration(1, "Repo")).error(),
              size == kMaxReplyBytes ? E::Conflict : E::InvalidResponse);
  }
}

TEST_F(DiscoveryClientTest, TheListingAndItsLimits) {
  enroll();
  enable();
  ASSERT_TRUE(client->reconcile_workspace(token(), identity, registration(1, "Repo")));
  // Two more devices beside the enrolled one, three in all. "old-laptop" is both online and
  // revoked, to show which of the two wins.
  seed(fake, R"({"devices":[{"id":"studio-pc","displayName":"Studio PC","online":true,"workspaces":[{"id":"ws-api","displayName":"api-server"}]},)"
             R"({"id":"old-laptop","displayName":"Old laptop","online":true,"revoked":true,"workspaces":[]}]})");
  auto directory = client->list_directory(token(), device_id, {});
  ASSERT_TRUE(directory) << client_error_name(directory.error());
  ASSERT_EQ(directory->devices.size(), 3u);
  // This computer is expected first, ahead of the seeded devices.
  const CachedDevice& me = directory->devices[0];
  EXPECT_TRUE(me.is_this_computer);
  EXPECT_EQ(me.display_name, "Build box");
  ASSERT_EQ(me.workspaces.size(), 1u);
  EXPECT_EQ(me.workspaces[0].display_name, "Repo");
  EXPECT_EQ(directory->devices[1].workspaces.at(0).display_name, "api-server");
  EXPECT_EQ(directory->devices[1].presence, CachedPresence::online);
  EXPECT_EQ(directory->devices[2].presence, CachedPresence::revoked);  // revoked though online
  // Both bounds together pin the unit to seconds: the present time in milliseconds would be above
  // the upper one.
  EXPECT_GT(directory->confirmed_at_epoch_seconds, 1'600'000'000u);
  EXPECT_LT(directory->confirmed_at_epoch_seconds, 1'000'000'000'000u);

  // 3 + 125 = 128 devices over two pages pass; one more fails.
  discovery_knobs(fake, R"({"devices_limit_extra":125})");
  auto full = client->list_directory(token(), device_id, {});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->devices.size(), 128u);
  discovery_knobs(fake, R"({"devices_limit_extra":126})");
  EXPECT_EQ(client->list_directory(token(), device_id, {}).error(), E::InvalidResponse);
  // Each reply is broken in one way. A row also switches off the setting of the row before, so
  // that the earlier cause cannot produce the failure again.
  struct Case {
    const char* knob;
  } failing[] = {
      {R"({"devices_limit_extra":0,"page_size":2,"stuck_next_offset":true})"},
      {R"({"stuck_next_offset":false,"page_size":100,"unknown_host":true})"},
      {R"({"unknown_host":false,"unpublished":true})"},
      {R"({"unpublished":false,"extra_member":true})"},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.knob);
    discovery_knobs(fake, c.knob);
    EXPECT_EQ(client->list_directory(token(), device_id, {}).error(), E::InvalidResponse);
  }
  // One device per page, so that the three devices take several requests and the callback has a
  // next page to stop.
  discovery_knobs(fake, R"({"extra_member":false,"page_size":1})");
  // A sign-in that moves on stops the listing before its next page.
  int pages = 0;
  // The callback agrees on its first call and declines on its second, when `pages` reaches 2.
  EXPECT_EQ(client->list_directory(token(), device_id, [&] { return ++pages < 2; }).error(), E::ServiceUnavailable);
  const std::size_t listed_before = requests(fake, "list_devices");
  // Reset for the second run; left at 2, the callback would decline at its first call.
  pages = 0;
  (void)client->list_directory(token(), device_id, [&] { return ++pages < 2; });
  // Exactly one page was requested, so the callback is asked before a page is fetched and not
  // after it.
  EXPECT_EQ(requests(fake, "list_devices"), listed_before + 1);
  // A request that cannot be sent is the service being unavailable.
  DiscoveryHttpOptions nowhere = client_options(fake);
  // Building the client succeeds because the address itself meets the rules; the failure shows up
  // in the calls.
  auto unreachable = build_discovery_http_client("https://127.0.0.1:1", nowhere);
  ASSERT_TRUE(unreachable);
  EXPECT_EQ((*unreachable)->list_directory(token(), device_id, {}).error(), E::ServiceUnavailable);
  // For the same unreachable address, starting presence reports the transport failure itself,
  // whereas the listing reports the service as unavailable.
  EXPECT_EQ((*unreachable)->presence_start(token(), identity, {device_id, "inc-1", "connection-1"}).error(),
            E::TransportFailed);
}

TEST_F(DiscoveryClientTest, NoncesAndTimestampsDifferBetweenRequests) {
  enroll();
  (void)client->presence_start(token(), identity, {device_id, "inc-1", "connection-1"});
  (void)client->presence_start(token(), identity, {device_id, "inc-1", "connection-1"});
  // The fake accepts each nonce once; both were accepted, so they differed.
  EXPECT_EQ(requests(fake, "presence_start"), 2u);
  EXPECT_EQ(discovery_log(fake).find("replayed"), std::string::npos);
  EXPECT_EQ(discovery_log(fake).find("\"status\":401"), std::string::npos);
  // A client whose random source repeats itself sends a nonce twice: the second is refused.
  DiscoveryHttpOptions repeating = client_options(fake);
  // Fills each byte with the same value and reports success, so the client has no reason to stop.
  repeating.random = [](std::span<std::byte> out) {
    for (auto& b : out) b = std::byte{7};
    return true;
  };
  auto same = build_discovery_http_client(fake.issuer(), repeating);
  ASSERT_TRUE(same);
  // The first use of the repeated nonce is accepted, which shows that the new client is otherwise
  // in order.
  EXPECT_TRUE((*same)->presence_start(token(), identity, {device_id, "inc-1", "connection-1"}));
  // Token, key and request are the same as a moment ago, so the refusal is due to the nonce; to
  // the caller it looks like a failed authentication.
  EXPECT_EQ((*same)->presence_start(token(), identity, {device_id, "inc-1", "connection-1"}).error(),
            E::AuthenticationRequired);
  EXPECT_NE(discovery_log(fake).find("replayed nonce"), std::string::npos);
}

}  // namespace
}  // namespace kestrane::discovery
