// The discovery records as read from and written to text: the journal's records with
// their defaulted trailing values and skipped keys, the service's replies with unknown keys
// refused, the enumerations in both forms, the device material's byte arrays, and the
// request bodies and device proof in their exact bytes.
#include <gtest/gtest.h>

#include <string>

#include "discovery/records.h"
#include "discovery/wire.h"
#include "json/digest.h"

namespace kestrane::discovery {
namespace {

// Reads `text` as a `T` and reduces the result to one string: the marker `<read>` when it
// succeeds, the reader's own message when it fails. The value itself is dropped, so this suits
// tests that ask only whether and why a text is refused.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::read_json<T>(text);
  return r ? std::string("<read>") : r.error().message;
}

// One row of the read table. `read` is a plain function pointer, so a lambda without captures
// converts to it and fixes the record type for its row; that lets a single array hold rows for
// many different types.
struct ErrorCase {
  const char* what;
  std::string (*read)(std::string_view);
  const char* text;
  const char* error;  // a part of the message; "" when the text reads
};

// Turns the success marker of `read_error` into the empty string, which is how a row of the table
// spells "this text reads". A failure message passes through unchanged.
std::string ok_or(std::string message) { return message == "<read>" ? "" : message; }

// The numeric rows sit one step past the type: 256 for u8, 65536 for u16, 4294967296 for u32, -1
// for an unsigned offset. In array form an operation reads from four values, but the message for
// three still counts all seven fields. A seventh account element is reported as trailing
// characters, not as a wrong length. Unknown keys are refused for the withdrawn registration, the
// workspace projection and the lease, yet pass in an error body, whose `message` is still
// required. A registration state may lack its workspace but not its policy revision.
const ErrorCase kCases[] = {
    {"operation as 4 values", [](std::string_view t) { return ok_or(read_error<WorkspaceOperationIntent>(t)); },
     R"(["workspace-1","Repo","present",2])", ""},
    {"operation as 3 values", [](std::string_view t) { return ok_or(read_error<WorkspaceOperationIntent>(t)); },
     R"(["workspace-1","Repo","present"])", "invalid length 3, expected struct WorkspaceOperationIntent with 7 elements"},
    {"unknown desired state", [](std::string_view t) { return ok_or(read_error<WorkspaceOperationIntent>(t)); },
     R"({"operation_id":"w","display_name":"R","desired_state":"gone","local_revision":1})",
     "unknown variant `gone`, expected `present` or `absent`"},
    {"unknown presence", [](std::string_view t) { return ok_or(read_error<CachedWorkspace>(t)); },
     R"({"row_key":"w","display_name":"R","presence":"away"})",
     "unknown variant `away`, expected one of `online`, `offline`, `revoked`"},
    {"byte 256", [](std::string_view t) { return ok_or(read_error<DeviceIdentityMaterial>(t)); },
     R"({"scheme":"s","public_key":[256],"private_key":[1]})", "invalid value: integer `256`, expected u8"},
    {"key as text", [](std::string_view t) { return ok_or(read_error<DeviceIdentityMaterial>(t)); },
     R"({"scheme":"s","public_key":"ab","private_key":[1]})", "invalid type: string"},
    {"withdrawn registration with a note", [](std::string_view t) { return ok_or(read_error<WithdrawnRegistration>(t)); },
     R"({"id":"w","revision":1,"note":1})", "unknown field `note`, expected `id` or `revision`"},
    {"status Existing", [](std::string_view t) { return ok_or(read_error<EnrollmentStatus>(t)); }, R"("Existing")",
     "unknown variant `Existing`, expected `created` or `existing`"},
    {"status with a value", [](std::string_view t) { return ok_or(read_error<EnrollmentStatus>(t)); },
     R"({"existing":1})", "expected unit"},
    {"device without clientVersion", [](std::string_view t) { return ok_or(read_error<EnrollmentResult>(t)); },
     R"({"device":{"id":"d","displayName":"n","platform":"p","revision":1,"revoked":false,"online":true,)"
     R"("availabilityEnabled":true,"policyRevision":1},"enrollmentStatus":"created","serverTimeMs":5})",
     "missing field `clientVersion`"},
    {"enrolment as 2 values", [](std::string_view t) { return ok_or(read_error<EnrollmentResult>(t)); },
     R"([["d","n","p","v",1,false,true,true,1],"created"])", "invalid length 2, expected struct EnrollmentResult with 3 elements"},
    {"protocol 65536", [](std::string_view t) { return ok_or(read_error<WorkspaceProjection>(t)); },
     R"(["w","d","n",65536,1,1,true,true,true,5])", "invalid value: integer `65536`, expected u16"},
    {"eleventh key", [](std::string_view t) { return ok_or(read_error<WorkspaceProjection>(t)); },
     R"({"id":"w","hostDeviceId":"d","displayName":"n","protocolVersion":1,"revision":1,"grantRevision":1,)"
     R"("published":true,"remoteAccessEnabled":true,"hostOnline":true,"serverTimeMs":5,"extra":1})",
     "unknown field `extra`"},
    {"journal as 2 values", [](std::string_view t) { return ok_or(read_error<DiscoveryJournal>(t)); }, R"([1,0])",
     "invalid length 2, expected struct DiscoveryJournal with 4 elements"},
    {"version 2^32", [](std::string_view t) { return ok_or(read_error<DiscoveryJournal>(t)); },
     R"({"version":4294967296,"revision":0,"installation_id":"i"})", "expected u32"},
    {"workspace key w42", [](std::string_view t) { return ok_or(read_error<AccountJournal>(t)); },
     R"({"workspaces":{"w42":{}}})", "expected key to be a number in quotes"},
    {"enrolment false", [](std::string_view t) { return ok_or(read_error<AccountJournal>(t)); },
     R"({"enrollment":false})", "expected struct EnrollmentIntent"},
    {"availability twice", [](std::string_view t) { return ok_or(read_error<AccountJournal>(t)); },
     R"({"availability_enabled":true,"availability_enabled":false})", "duplicate field `availability_enabled`"},
    {"seventh account element", [](std::string_view t) { return ok_or(read_error<AccountJournal>(t)); },
     R"([false,[],null,{},null,null,1])", "trailing characters"},
    {"page offset -1", [](std::string_view t) { return ok_or(read_error<Page<DeviceProjection>>(t)); },
     R"({"items":[],"nextOffset":-1,"serverTimeMs":1})", "expected usize"},
    {"page as 2 values", [](std::string_view t) { return ok_or(read_error<Page<DeviceProjection>>(t)); },
     R"([[],5])", "invalid length 2, expected struct Page with 3 elements"},
    {"error body with extra", [](std::string_view t) { return ok_or(read_error<ErrorWire>(t)); },
     R"({"error":"revoked","message":"m","extra":[1]})", ""},
    {"error body without message", [](std::string_view t) { return ok_or(read_error<ErrorWire>(t)); },
     R"({"error":"revoked"})", "missing field `message`"},
    {"lease with an extra member", [](std::string_view t) { return ok_or(read_error<PresenceLease>(t)); },
     R"({"serverTimeMs":1,"leaseExpiresAtMs":2,"heartbeatAfterMs":1,"x":0})", "unknown field `x`"},
    {"registration state without workspace", [](std::string_view t) { return ok_or(read_error<RegistrationStateResponse>(t)); },
     R"({"deviceId":"d","localWorkspaceRef":"i:1","policyRevision":3})", ""},
    {"registration state without policy", [](std::string_view t) { return ok_or(read_error<RegistrationStateResponse>(t)); },
     R"({"deviceId":"d","localWorkspaceRef":"i:1"})", "missing field `policyRevision`"},
};

// Runs every row through its own reader. The checks are EXPECT rather than ASSERT, so one failing
// row does not hide the rows after it.
TEST(DiscoveryRecords, ReadTable) {
  for (const auto& c : kCases) {
    // Adds the row's name to a failure, since all rows share the same two checks.
    SCOPED_TRACE(c.what);
    const std::string message = c.read(c.text);
    // The empty text needs a branch of its own: `find("")` returns 0 on any string, so the search
    // below would pass for a row that should read but was refused.
    if (std::string_view(c.error).empty()) {
      EXPECT_EQ(message, "");
    } else {
      // Only a part of the message is compared, so position details or a longer list of expected
      // names around it do not matter.
      EXPECT_NE(message.find(c.error), std::string::npos) << message;
    }
  }
}

// An array may stop early when the fields after its end have defaults, while an object may leave
// such fields out and carry keys the record does not know.
TEST(DiscoveryRecords, MissingValuesTakeTheirDefaultsAndUnknownKeysAreSkipped) {
  // Four of seven values, with the state in its object form: the variant name as the key and null
  // as its value. The three values left out take their defaults.
  auto op = json::read_json<WorkspaceOperationIntent>(R"(["workspace-1","Repo",{"absent":null},2])");
  ASSERT_TRUE(op);
  EXPECT_EQ(op->desired_state, DesiredState::absent);
  EXPECT_FALSE(op->remote_workspace_id);
  EXPECT_FALSE(op->registration_state_checked);
  auto presence = json::read_json<PresenceIntent>(R"(["inc-1","connection-1",4])");
  ASSERT_TRUE(presence);
  EXPECT_FALSE(presence->started);
  // `note` is no field of the intent and is passed over, whereas the same key in a withdrawn
  // registration is an error in the table above.
  auto enrollment = json::read_json<EnrollmentIntent>(R"({"operation_id":"e","host_incarnation":"i","note":3})");
  ASSERT_TRUE(enrollment);
  EXPECT_FALSE(enrollment->registration_id);
  // Every account value has a default, so even an empty array reads and equals a
  // default-constructed journal.
  auto empty = json::read_json<AccountJournal>("[]");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, AccountJournal{});
  // Three of the four values are enough because the accounts default to an empty map; the table
  // shows that two are refused.
  auto journal = json::read_json<DiscoveryJournal>(R"([1,4,"installation-x"])");
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->accounts.empty());
  // The later of two equal account keys replaces the earlier.
  auto twice = json::read_json<DiscoveryJournal>(
      R"({"version":1,"revision":1,"installation_id":"i","accounts":{"a":{"availability_enabled":true},"a":{}}})");
  ASSERT_TRUE(twice);
  // The second `a` is an empty object. Merging it into the first would leave availability true;
  // replacing gives false. Equal map keys are thus allowed, while a record field given twice is
  // refused.
  EXPECT_FALSE(twice->accounts.at("a").availability_enabled);
  // Both forms of a status read alike.
  EXPECT_EQ(json::read_json<EnrollmentStatus>(R"("existing")"), EnrollmentStatus::existing);
  // The object form takes null only; the table has the same variant with the value 1 refused.
  EXPECT_EQ(json::read_json<EnrollmentStatus>(R"({"existing":null})"), EnrollmentStatus::existing);
}

// Fixes the written form of the key bytes, then reads it back to show that nothing is lost.
TEST(DiscoveryRecords, DeviceMaterialIsCompactByteArraysInOrder) {
  DeviceIdentityMaterial m;
  m.scheme = "ed25519-pkcs8-v1";
  m.public_key = {1, 2, 255};
  // The length argument is needed because the first byte is zero: built from the literal alone,
  // the string would end there and be empty.
  m.private_key.bytes.assign(std::string("\x00\x10", 2));
  auto text = json::write_json(m);
  ASSERT_TRUE(text);
  // Bytes are written as decimal numbers without spaces, so 0x10 appears as 16 and the leading
  // zero byte is kept.
  EXPECT_EQ(*text, R"({"scheme":"ed25519-pkcs8-v1","public_key":[1,2,255],"private_key":[0,16]})");
  auto back = json::read_json<DeviceIdentityMaterial>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

// Compares whole strings, so a changed key order, an added space or a renamed key fails here even
// where a JSON reader would see no difference.
TEST(DiscoveryRecords, RequestBodiesAndTheProofAreExact) {
  // The quotes in the display name must come out escaped in the body.
  auto body = enrollment_request_body("enroll-1", "PUB", "Build \"box\"", "linux", "0.1.2");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body,
            R"({"operationId":"enroll-1","publicKey":"PUB","displayName":"Build \"box\"","platform":"linux","clientVersion":"0.1.2"})");
  // The body is filled by position, so reordering the struct's fields would either stop this
  // compiling or put values under the wrong keys.
  EXPECT_EQ(*json::write_json(ReconcileRequestBody{"w-1", "d", "i:3", "Repo", 1, true, 7}),
            R"({"operationId":"w-1","hostDeviceId":"d","localWorkspaceRef":"i:3","displayName":"Repo","protocolVersion":1,"remoteAccessEnabled":true,"policyRevision":7})");
  // Same fields as the body above, with the expected revision, here 9, appended as the last key.
  EXPECT_EQ(*json::write_json(ReconcileRevisionRequestBody{"w-1", "d", "i:3", "Repo", 1, true, 7, 9}),
            R"({"operationId":"w-1","hostDeviceId":"d","localWorkspaceRef":"i:3","displayName":"Repo","protocolVersion":1,"remoteAccessEnabled":true,"policyRevision":7,"expectedRevision":9})");
  const auto body_digest = json::sha256_bytes("{}");
  const auto token_digest = json::sha256_bytes("tok");
  // The proof is eight lines joined by single line feeds, with none after the nonce. The query
  // stays part of the path line, and both digests go in as base64url text. The expected value uses
  // the same digest helpers, so this checks the layout and the order, not the hashing.
  EXPECT_EQ(device_proof_text("POST", "/v1/devices?x=1", body_digest, token_digest, "enroll:abc", 1700000000, "nonce"),
            "corvane-device-proof-v1\nPOST\n/v1/devices?x=1\n" + json::base64url(body_digest) + "\n" +
                json::base64url(token_digest) + "\nenroll:abc\n1700000000\nnonce");
}

}  // namespace
}  // namespace kestrane::discovery
