// Admission of session grants, the two send lanes and the reassembly of frames.
#include <gtest/gtest.h>

#include "sync/transport.h"

namespace kestrane::sync {
namespace {

using Kind = TransportError::Kind;

// A grant that passes validation as it stands; tests copy it and spoil one part. Its lifetime is
// 61000 - 1000 = 60000 ms, the longest the validation table accepts, so moving either time alone
// can turn it into an InvalidLifetime case.
SessionGrantWire grant() {
  SessionGrantWire g;
  g.protocol_version = 1;
  g.session_id = "s-1";
  g.principal = "principal:alice";
  g.source_device = "viewer-device";
  g.destination_device = "host-device";
  g.workspace_id = "ws-1";
  g.host_incarnation = "inc-7";
  g.grant_revision = 3;
  g.nonce = "nonce-1";
  g.peer_fingerprint = "sha-256:AB:CD";
  g.connection_epoch = 9;
  g.issued_at_ms = 1000;
  g.expires_at_ms = 61000;
  return g;
}

// Agrees with grant() field by field, so a test that changes one member sees the refusal for that
// member alone. The values are positional and mostly strings: reordering the struct's members
// would still compile and quietly compare the wrong ones.
AdmissionExpectation expectation() {
  return AdmissionExpectation{"principal:alice", "viewer-device", "host-device", "ws-1", "inc-7", "sha-256:AB:CD", 9, 0};
}


TEST(Admission, GrantValidation) {
  EXPECT_TRUE(validate_session_grant(grant()));
  struct Case {
    const char* what;
    void (*change)(SessionGrantWire&);
    Kind kind;
    const char* identifier;
  };
  // Kind::InvalidFragment marks the rows that must be accepted; the loop never compares it with a
  // real error. Limits come in pairs, one value on each side: 60000 and 60001 ms, 96 and 97
  // characters.
  const Case cases[] = {
      {"lifetime 60000", [](SessionGrantWire& g) { g.expires_at_ms = g.issued_at_ms + 60000; }, Kind::InvalidFragment, ""},
      {"lifetime 60001", [](SessionGrantWire& g) { g.expires_at_ms = g.issued_at_ms + 60001; }, Kind::InvalidLifetime, ""},
      {"equal times", [](SessionGrantWire& g) { g.expires_at_ms = g.issued_at_ms; }, Kind::InvalidLifetime, ""},
      {"epoch 0", [](SessionGrantWire& g) { g.connection_epoch = 0; }, Kind::InvalidLifetime, ""},
      {"revision 0", [](SessionGrantWire& g) { g.grant_revision = 0; }, Kind::InvalidLifetime, ""},
      {"version 2", [](SessionGrantWire& g) { g.protocol_version = 2; }, Kind::UnsupportedProtocol, ""},
      {"principal 96", [](SessionGrantWire& g) { g.principal = std::string(96, 'p'); }, Kind::InvalidFragment, ""},
      {"principal 97", [](SessionGrantWire& g) { g.principal = std::string(97, 'p'); }, Kind::InvalidIdentifier, "principal"},
      {"session /", [](SessionGrantWire& g) { g.session_id = "a/b"; }, Kind::InvalidIdentifier, "session"},
      {"empty nonce", [](SessionGrantWire& g) { g.nonce = ""; }, Kind::InvalidIdentifier, "admission nonce"},
      {"bad destination", [](SessionGrantWire& g) { g.destination_device = "host device"; }, Kind::InvalidIdentifier, "device"},
      {"fingerprint 129", [](SessionGrantWire& g) { g.peer_fingerprint = std::string(129, 'f'); }, Kind::InvalidIdentifier,
       "peer fingerprint"},
  };
  for (const Case& c : cases) {
    // A fresh grant for each row, so one row's change cannot cause the next row's refusal.
    SessionGrantWire g = grant();
    c.change(g);
    auto r = validate_session_grant(g);
    if (c.kind == Kind::InvalidFragment) {
      EXPECT_TRUE(r) << c.what;  // valid
      continue;
    }
    // ASSERT rather than EXPECT, because it leaves the test before error() is read from a result
    // that holds a value.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(r.error().identifier, c.identifier) << c.what;
  }
  EXPECT_EQ(validate_session_grant(grant())->permitted, 3);
}

// One registry serves the whole test, so the steps depend on their order. The refusals before the
// first success use the same nonce, and that success shows that they did not record it.
TEST(Admission, AdmitChecksInOrderAndRemembersNonces) {
  AdmissionRegistry registry;
  const AdmissionIdentity id = *validate_session_grant(grant());
  // The window includes its start and excludes its end: 999 is one millisecond before the issue
  // time, while 61000 is the expiry itself and is already too late.
  EXPECT_EQ(admit_session(registry, id, expectation(), 999).error().kind, Kind::NotYetValid);
  EXPECT_EQ(admit_session(registry, id, expectation(), 61000).error().kind, Kind::Expired);
  AdmissionExpectation other = expectation();
  other.destination_device = "another-host";
  EXPECT_EQ(admit_session(registry, id, other, 2000).error().kind, Kind::DestinationDeviceMismatch);
  other = expectation();
  other.operation = 2;
  EXPECT_EQ(admit_session(registry, id, other, 2000).error().kind, Kind::OperationNotAllowed);
  // Operation 1 replaces the refused 2, so the fingerprint is the only thing left to object to.
  other.operation = 1;
  other.peer_fingerprint = "sha-256:EE";
  EXPECT_EQ(admit_session(registry, id, other, 2000).error().kind, Kind::PeerFingerprintMismatch);

  auto admitted = admit_session(registry, id, expectation(), 2000);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->expires_at_ms, 61000u);
  // The same nonce again before its grant expires is a replay; after, it is forgotten.
  EXPECT_EQ(admit_session(registry, id, expectation(), 3000).error().kind, Kind::Replay);
  // Carries nonce-1 again in a grant of its own lifetime, 40000 ms. Admission at 61000 falls
  // exactly on the first grant's expiry, which shows that a remembered nonce stops counting at
  // that moment and not one millisecond later.
  SessionGrantWire later = grant();
  later.issued_at_ms = 60000;
  later.expires_at_ms = 100000;
  EXPECT_TRUE(admit_session(registry, *validate_session_grant(later), expectation(), 61000));

  registry.revoked_devices["viewer-device"] = 200000;
  SessionGrantWire fresh = grant();
  // Needs a new nonce: nonce-1 was just admitted again with an expiry of 100000, so at 62000 it
  // could be answered as a replay instead of a revocation.
  fresh.nonce = "nonce-9";
  fresh.issued_at_ms = 61000;
  fresh.expires_at_ms = 120000;
  EXPECT_EQ(admit_session(registry, *validate_session_grant(fresh), expectation(), 62000).error().kind,
            Kind::DeviceRevoked);
  // The device entry has to go first, or its refusal could hide the one for the grant. The grant
  // entry is keyed by workspace and names revision 3, the revision that grant() carries.
  registry.revoked_devices.clear();
  registry.revoked_grants["ws-1"] = {3, 200000};
  EXPECT_EQ(admit_session(registry, *validate_session_grant(fresh), expectation(), 62000).error().kind,
            Kind::GrantRevoked);
}

TEST(Admission, NonceCapacity) {
  AdmissionRegistry registry;
  // These entries expire at 1000000, long after the admission at 2000, so none can be dropped to
  // make room. A full registry refuses the newcomer; pushing out a live nonce would let that nonce
  // be used again.
  for (int i = 0; i < 4096; ++i) registry.seen_nonces["n" + std::to_string(i)] = 1'000'000;
  EXPECT_EQ(admit_session(registry, *validate_session_grant(grant()), expectation(), 2000).error().kind,
            Kind::ReplayCapacity);
}

TEST(Admission, Renewal) {
  AdmissionRegistry registry;
  LiveSession live{std::nullopt, *admit_session(registry, *validate_session_grant(grant()), expectation(), 2000), false};
  // The renewal differs from the live session's grant in nonce, fingerprint and times, and still
  // passes. The session id, the parties and the revision stay the same.
  SessionGrantWire renewed = grant();
  renewed.nonce = "nonce-2";
  renewed.peer_fingerprint = "sha-256:FF";
  renewed.issued_at_ms = 30000;
  renewed.expires_at_ms = 90000;
  EXPECT_TRUE(renew_session(live, *validate_session_grant(renewed), 40000));
  EXPECT_EQ(live.session.expires_at_ms, 90000u);
  // An earlier expiry leaves it as it is; another revision is not this session.
  renewed.expires_at_ms = 70000;
  // An earlier expiry is not an error: the call succeeds and the session keeps the later of the
  // two, 90000 over 70000. Renewal can lengthen a session but not shorten it.
  EXPECT_TRUE(renew_session(live, *validate_session_grant(renewed), 40000));
  EXPECT_EQ(live.session.expires_at_ms, 90000u);
  renewed.grant_revision = 4;
  EXPECT_EQ(renew_session(live, *validate_session_grant(renewed), 40000).error().kind, Kind::Replay);
}

// The members are initialised in declaration order and the last three are built from session, so
// session must stay first. The tests mostly run at time 1000, well before its expiry of 100000.
struct Lanes : ::testing::Test {
  AdmittedSession session{"principal:alice", "s-1", "viewer-device", "host-device", "ws-1", "inc-7", 3, 9, 100000, 1, 3};
  LiveSession live{std::nullopt, session, false};
  OutboundQueue queue = new_outbound_queue(session);
  FragmentReassembler reassembler = new_fragment_reassembler(session);

  std::vector<TransportFrame> next() {
    auto frames = next_outbound_frame(queue, live, 1000);
    EXPECT_TRUE(frames);
    // An empty vector means either that nothing is queued or that the call failed; the EXPECT
    // above records the failure, so the two can be told apart in the test's output. Callers may
    // loop until it is empty.
    return frames && *frames ? **frames : std::vector<TransportFrame>{};
  }
};

TEST_F(Lanes, EightControlMessagesForEachBulkMessage) {
  // One-byte messages make one frame each, so each letter in the order below stands for one whole
  // message.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(enqueue_outbound_message(queue, live, 1000, SendLane::Control, "c"));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(enqueue_outbound_message(queue, live, 1000, SendLane::BulkState, "b"));
  std::string order;
  for (;;) {
    auto frames = next();
    if (frames.empty()) break;
    order += frames.front().lane == SendLane::Control ? 'C' : 'B';
  }
  // After eight control messages in a row a waiting bulk message gets its turn, and the count
  // starts again: 8 C, B, 8 C, B, then the 4 control messages left of 20. Bulk state is delayed by
  // control traffic but not starved.
  EXPECT_EQ(order, "CCCCCCCCBCCCCCCCCBCCCC");
}

TEST_F(Lanes, Limits) {
  auto big = enqueue_outbound_message(queue, live, 1000, SendLane::Control, std::string(262145, 'x'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, Kind::MessageTooLarge);
  EXPECT_EQ(big.error().actual, 262145u);
  EXPECT_EQ(big.error().maximum, 262144u);
  EXPECT_EQ(debug_text(big.error()), "MessageTooLarge { actual: 262145, maximum: 262144 }");

  // The largest message allowed is exactly 16 full fragments, 16 x 16384 = 262144 bytes. Taking it
  // out with next() also empties the queue for the slot counts that follow.
  ASSERT_TRUE(enqueue_outbound_message(queue, live, 1000, SendLane::BulkState, std::string(262144, 'x')));
  auto frames = next();
  ASSERT_EQ(frames.size(), 16u);
  EXPECT_EQ(frames.back().fragment_index, 15);
  EXPECT_EQ(frames.back().fragment_count, 16);

  for (int i = 0; i < 32; ++i) ASSERT_TRUE(enqueue_outbound_message(queue, live, 1000, SendLane::Control, "c"));
  auto full = enqueue_outbound_message(queue, live, 1000, SendLane::Control, "c");
  ASSERT_FALSE(full);
  EXPECT_EQ(debug_text(full.error()), "QueueFull(Control)");
  // The lanes count their slots apart: 16 bulk messages still fit although the control lane is
  // full at 32.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(enqueue_outbound_message(queue, live, 1000, SendLane::BulkState, "b"));
  EXPECT_EQ(debug_text(enqueue_outbound_message(queue, live, 1000, SendLane::BulkState, "b").error()),
            "QueueFull(BulkState)");

  // A new queue, so that only bytes can run out. Each message is under the size limit and three
  // are far below 16 slots; two make 400000 bytes and pass, the third would make 600000.
  OutboundQueue bytes = new_outbound_queue(session);
  ASSERT_TRUE(enqueue_outbound_message(bytes, live, 1000, SendLane::BulkState, std::string(200000, 'x')));
  ASSERT_TRUE(enqueue_outbound_message(bytes, live, 1000, SendLane::BulkState, std::string(200000, 'x')));
  EXPECT_EQ(enqueue_outbound_message(bytes, live, 1000, SendLane::BulkState, std::string(200000, 'x')).error().kind,
            Kind::QueueByteLimit);
}

TEST_F(Lanes, SessionGuard) {
  ASSERT_TRUE(enqueue_outbound_message(queue, live, 1000, SendLane::Control, "c"));
  EXPECT_EQ(enqueue_outbound_message(queue, live, 100000, SendLane::Control, "c").error().kind, Kind::Expired);
  // Each variant changes a copy, so live itself stays valid for the next check.
  LiveSession revoked = live;
  revoked.revoked_revision = 3;
  EXPECT_EQ(next_outbound_frame(queue, revoked, 1000).error().kind, Kind::GrantRevoked);
  // A revocation covers the revision it names and, as 2 against the session's 3 shows, does not
  // reach a newer one.
  revoked.revoked_revision = 2;
  EXPECT_TRUE(next_outbound_frame(queue, revoked, 1000));
  LiveSession device = live;
  device.device_revoked = true;
  EXPECT_EQ(enqueue_outbound_message(queue, device, 1000, SendLane::Control, "c").error().kind, Kind::DeviceRevoked);
  LiveSession replaced = live;
  // The queue was made for s-1, so it refuses a live session with another id even if all else
  // agrees.
  replaced.session.session_id = "s-2";
  EXPECT_EQ(enqueue_outbound_message(queue, replaced, 1000, SendLane::Control, "c").error().kind, Kind::Replay);
}

TEST_F(Lanes, FramesJoinBackIntoMessages) {
  // An empty message still travels as one frame with an empty payload; with no frame the receiver
  // could not learn of it.
  ASSERT_TRUE(enqueue_outbound_message(queue, live, 1000, SendLane::Control, ""));
  auto empty = next();
  ASSERT_EQ(empty.size(), 1u);
  auto done = accept_fragment(reassembler, live, empty[0], 1000);
  ASSERT_TRUE(done);
  ASSERT_TRUE(std::holds_alternative<CompleteMessage>(*done));
  EXPECT_EQ(std::get<CompleteMessage>(*done).bytes, "");

  std::string message(40000, 'm');
  // The first byte of the second fragment is made different, so joining the pieces in order of
  // arrival would not give the message back. 40000 bytes split into 16384, 16384 and 7232.
  message[16384] = 'X';
  ASSERT_TRUE(enqueue_outbound_message(queue, live, 1000, SendLane::BulkState, message));
  auto frames = next();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].payload.size(), 7232u);
  // Out of order, with a repeat: complete once the last slot fills.
  EXPECT_TRUE(std::holds_alternative<FragmentPending>(*accept_fragment(reassembler, live, frames[2], 1000)));
  EXPECT_TRUE(std::holds_alternative<FragmentPending>(*accept_fragment(reassembler, live, frames[0], 1000)));
  EXPECT_TRUE(std::holds_alternative<FragmentDuplicate>(*accept_fragment(reassembler, live, frames[0], 1000)));
  auto whole = accept_fragment(reassembler, live, frames[1], 1000);
  ASSERT_TRUE(std::holds_alternative<CompleteMessage>(*whole));
  EXPECT_EQ(std::get<CompleteMessage>(*whole).bytes, message);
  EXPECT_EQ(std::get<CompleteMessage>(*whole).lane, SendLane::BulkState);
  // A completed message again is a replay.
  EXPECT_EQ(accept_fragment(reassembler, live, frames[1], 1000).error().kind, Kind::Replay);
}

TEST_F(Lanes, ReassemblyRefusals) {
  // The first of two fragments, valid as it stands. A change made through the helper below is thus
  // the sole reason for a refusal, and since it is never completed, the message can be left open.
  TransportFrame f{1, "s-1", "ws-1", 9, 5, SendLane::Control, 0, 2, "a"};
  auto with = [&](auto change) {
    TransportFrame g = f;
    change(g);
    auto r = accept_fragment(reassembler, live, g, 1000);
    return r ? std::string("ok") : debug_text(r.error());
  };
  EXPECT_EQ(with([](TransportFrame& g) { g.fragment_count = 17; }), "InvalidFragment");
  EXPECT_EQ(with([](TransportFrame& g) { g.fragment_index = 2; }), "InvalidFragment");
  EXPECT_EQ(with([](TransportFrame& g) { g.message_id = 0; }), "InvalidFragment");
  EXPECT_EQ(with([](TransportFrame& g) { g.payload = std::string(16385, 'p'); }),
            "FragmentTooLarge { actual: 16385, maximum: 16384 }");
  EXPECT_EQ(with([](TransportFrame& g) { g.session_id = "s-2"; }), "Replay");
  EXPECT_EQ(with([](TransportFrame& g) { g.workspace = "ws-2"; }), "WorkspaceMismatch");
  EXPECT_EQ(with([](TransportFrame& g) { g.connection_epoch = 8; }), "ConnectionEpochMismatch");
  EXPECT_EQ(with([](TransportFrame& g) { g.protocol_version = 2; }), "UnsupportedProtocol(2)");
  // Eight messages open at once; a ninth is refused.
  for (std::uint64_t id = 10; id < 18; ++id) {
    // That all eight are accepted also shows that the refused frames above opened no assembly and
    // used no place.
    TransportFrame g = f;
    g.message_id = id;
    ASSERT_TRUE(accept_fragment(reassembler, live, g, 1000));
  }
  EXPECT_EQ(with([](TransportFrame& g) { g.message_id = 30; }), "ReassemblyCapacity");
  // A conflicting payload drops the assembly.
  EXPECT_EQ(with([](TransportFrame& g) {
              // Message 10 already holds "a" in slot 0. Being open, it is judged by its content
              // even while the eight places are taken.
              g.message_id = 10;
              g.payload = "b";
            }),
            "ConflictingFragment");
  // A partial message is dropped 30 s after its first fragment: the next opens afresh.
  TransportFrame late = f;
  late.message_id = 11;
  late.fragment_index = 1;
  // 31000 is 1000 + 30000, the very moment the old assembly ends. Had its first fragment been
  // kept, this second one would have completed the message; pending shows a new start.
  auto r = accept_fragment(reassembler, live, late, 31000);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<FragmentPending>(*r));
  // The new assembly is due at 31000 + 30000. Those opened at 1000 would be due at 31000, so they
  // no longer count.
  EXPECT_EQ(next_assembly_deadline(reassembler), 61000u);
}

TEST_F(Lanes, OldMessageIdsAreReplays) {
  for (std::uint64_t id = 1; id <= 301; ++id) {
    TransportFrame g{1, "s-1", "ws-1", 9, id, SendLane::Control, 0, 1, "x"};
    ASSERT_TRUE(accept_fragment(reassembler, live, g, 1000)) << id;
  }
  // At most 256 of the 301 finished ids are kept, so at least 45 are gone from the set. An id this
  // old must be refused without relying on its still being there.
  TransportFrame old{1, "s-1", "ws-1", 9, 1, SendLane::Control, 0, 1, "x"};
  EXPECT_EQ(accept_fragment(reassembler, live, old, 1000).error().kind, Kind::Replay);
  EXPECT_LE(reassembler.completed.size(), 256u);
}

}  // namespace
}  // namespace kestrane::sync
