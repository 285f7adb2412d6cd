// Viewers' dictation on the host: a scripted viewer's packets into one connection's
// DictationPeerSession over the real dictation service (scripted engines, test clock).
#include "dictation/peer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>

#include "dictation/scripted_service.h"
#include "json/base64.h"
#include "json/digest.h"

namespace kestrane::dictation {
namespace {

// An identity is 32 hex digits, and the capitals in the second half show that both cases are
// accepted.
const std::string kId = "0123456789abcdef0123456789ABCDEF";
const Target kTarget{"ws-1", "7", "agent-prompt", "3"};

// Tests compare whole replies as text, so key order matters. Expected strings list keys
// alphabetically, even for the target, which target_json builds in another order.
std::string compact_json(const json::Value& v) {
  std::string out;
  json::Error error;
  json::write_json_to(out, v, json::Style::compact, error);
  return out;
}

// Audio a viewer recorded: a tone in 16-bit little-endian PCM.
std::vector<unsigned char> pcm(std::size_t bytes, int seed = 1) {
  // A sample takes two bytes, low byte first, so for an odd length the last byte stays zero. The
  // amplitude of 9000 fits in 16 bits, and seed scales the frequency, giving different audio of
  // the same length.
  std::vector<unsigned char> out(bytes);
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    const auto s = static_cast<std::int16_t>(9000.0 * std::sin(0.05 * static_cast<double>(i / 2) * seed));
    out[i] = static_cast<unsigned char>(s & 0xff);
    out[i + 1] = static_cast<unsigned char>((s >> 8) & 0xff);
  }
  return out;
}

json::Value target_json(const Target& t = kTarget) {
  return json::Value{{"workspace", t.workspace}, {"entity", t.entity}, {"input", t.input}, {"generation", t.generation}};
}

// The extra text is inserted as it stands before the closing braces, so it must begin with a
// comma, as in ,"live":true. The language is sent empty unless a test writes its own packet.
std::string begin_packet(const std::string& id, const json::Value& target = target_json(), std::string extra = "") {
  return R"({"dictation":{"op":"begin","id":")" + id + R"(","target":)" + compact_json(target) + R"(,"language":"")" + extra +
         "}}";
}
// The offset counts bytes of raw PCM, not samples or base64 characters: after a first chunk of
// 8,192 bytes the next one starts at 8192.
std::string chunk_packet(const std::string& id, std::uint64_t offset, std::span<const unsigned char> bytes) {
  return R"({"dictation":{"op":"chunk","id":")" + id + R"(","offset":)" + std::to_string(offset) + R"(,"pcm":")" +
         json::base64(bytes) + R"("}})";
}
// The byte count and digest describe the audio passed in here, which needn't be what was uploaded.
// A test can pass a shorter span to make the two disagree.
std::string finish_packet(const std::string& id, std::span<const unsigned char> audio) {
  const std::string_view text(reinterpret_cast<const char*>(audio.data()), audio.size());
  return R"({"dictation":{"op":"finish","id":")" + id + R"(","bytes":)" + std::to_string(audio.size()) +
         R"(,"sha256":")" + json::sha256_hex(text) + R"("}})";
}
std::string cancel_packet(const std::string& id) { return R"({"dictation":{"op":"cancel","id":")" + id + R"("}})"; }

struct PeerTest : ScriptedServiceTest {
  std::unique_ptr<DictationPeerSession> session;

  // Tests call this first. The service is started before its scripted engine is changed and before
  // the session is built on it. The session belongs to ws-1, the workspace named in kTarget.
  void open() {
    start();
    whisper->segments = [](std::span<const float>) {
      return std::vector<std::pair<std::string, float>>{{" The words the host heard.", 0.0f}};
    };
    session = std::make_unique<DictationPeerSession>("ws-1", service);
  }
  // Ends the session while the service it uses still exists. A test that has already reset it is
  // fine, since resetting an empty pointer does nothing.
  void TearDown() override { session.reset(); }
  // The one reply to a packet, as the viewer reads it.
  std::string answer(std::string_view packet) {
    // The marker for no reply isn't valid JSON, so it can't be confused with an answer from the
    // session.
    std::optional<json::Value> reply = session->handle_dictation_packet(packet);
    return reply ? compact_json(*reply) : "(none)";
  }
  // Polls until a progress reply with a final phase; every reply in order.
  std::vector<json::Value> progress_until_final() {
    std::vector<json::Value> out;
    eventually([&] {
      // One pass drains all the replies waiting, then gives up until the next poll. If no final
      // phase arrives in time the list is returned as it is, so callers check that it isn't empty
      // and look at the last phase.
      while (std::optional<json::Value> r = session->poll_dictation_progress()) {
        out.push_back(*r);
        const std::string phase = (*r)["phase"].get<std::string>();
        if (phase == "done" || phase == "error" || phase == "cancelled") return true;
      }
      return false;
    });
    return out;
  }
};

TEST_F(PeerTest, ABufferedRecordingIsAcknowledgedThenTranscribedWithTheEnginesText) {
  open();
  // Two full chunks of 8,192 bytes, which makes 8,192 samples of two bytes each.
  const std::vector<unsigned char> audio = pcm(16'384);
  const auto first = std::span(audio).first(8192), second = std::span(audio).subspan(8192);
  EXPECT_EQ(answer(begin_packet(kId)),
            R"({"id":")" + kId + R"(","offset":0,"phase":"recording","target":{"entity":"7","generation":"3","input":"agent-prompt","workspace":"ws-1"}})");
  EXPECT_EQ(answer(chunk_packet(kId, 0, first)), R"({"id":")" + kId + R"(","offset":8192,"phase":"uploading"})");
  EXPECT_EQ(answer(chunk_packet(kId, 8192, second)), R"({"id":")" + kId + R"(","offset":16384,"phase":"uploading"})");
  // A resend of the last chunk and a repeated begin change nothing.
  EXPECT_EQ(answer(chunk_packet(kId, 8192, second)), R"({"id":")" + kId + R"(","offset":16384,"phase":"uploading"})");
  // A repeated begin for the same identity and target reports the 16,384 bytes already received
  // instead of starting again at zero, so a viewer can tell where to go on.
  EXPECT_NE(answer(begin_packet(kId)).find(R"("offset":16384,"phase":"recording")"), std::string::npos);
  EXPECT_EQ(answer(finish_packet(kId, audio)), R"({"id":")" + kId + R"(","phase":"transcribing"})");
  // Sending finish again while the recording is being transcribed gets the same answer and no
  // error.
  EXPECT_EQ(answer(finish_packet(kId, audio)), R"({"id":")" + kId + R"(","phase":"transcribing"})");

  const std::vector<json::Value> progress = progress_until_final();
  ASSERT_FALSE(progress.empty());
  const json::Value& done = progress.back();
  EXPECT_EQ(done["phase"], "done") << compact_json(done);
  // The scripted engine's text starts with a space, which is gone from the reply.
  EXPECT_EQ(done["text"], "The words the host heard.");
  EXPECT_EQ(done["target"], target_json());
  // Progress replies before the last one carry no text for a buffered recording.
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_TRUE(progress[i]["text"].is_null()) << compact_json(progress[i]);
  // 32,000 samples for two seconds means 16,000 a second, so the recording itself lasts about half
  // a second.
  EXPECT_EQ(whisper->call_sizes.front(), 32'000u) << "8,192 samples padded to two seconds";
  // Once the final reply has been polled the session lets go of the recording, so the same finish
  // that was accepted above now finds nothing to transcribe.
  EXPECT_TRUE(session->idle());
  EXPECT_EQ(answer(finish_packet(kId, audio)),
            R"({"detail":"No recording to transcribe","id":")" + kId + R"(","phase":"error"})");
}

TEST_F(PeerTest, PacketsAreCheckedBeforeTheSessionSeesThem) {
  open();
  std::string at_limit = begin_packet(kId);
  // Trailing spaces bring the packet to exactly the size limit without changing its meaning. It is
  // accepted, and the first case below adds one more space to go over.
  at_limit.append(kMaxPacketBytes - at_limit.size(), ' ');
  const std::string valid_begin_reply = answer(at_limit);
  EXPECT_NE(valid_begin_reply.find(R"("phase":"recording")"), std::string::npos) << valid_begin_reply;
  // Ends the recording begun above, so the cases that follow are judged with nothing in progress.
  ASSERT_TRUE(session->handle_dictation_packet(cancel_packet(kId)));
  const std::string other = "fedcba9876543210fedcba9876543210";
  // Three outcomes are kept apart. A packet that doesn't open with the exact dictation prefix gets
  // no reply, even if a space is the sole difference. A malformed one gets an error with an empty
  // identity. A well-formed one with a bad identity gets that identity back. Types are strict: 1
  // isn't a boolean, 1.0 isn't an integer offset, and 256 is too large for stream_version.
  // Cancelling an identity that never began still answers cancelled.
  struct Case {
    std::string packet;
    std::string reply;
  } cases[] = {
      {at_limit + " ", R"({"detail":"Audio packet too large","id":"","phase":"error"})"},
      {" " + begin_packet(other), "(none)"},
      {R"({"dictation" :{"op":"cancel","id":")" + other + R"("}})", "(none)"},
      {R"({"command_fragment":{}})", "(none)"},
      {R"({"dictation":{"op":"cancel","id":")" + other.substr(1) + R"("}})",
       R"({"detail":"Invalid dictation identity","id":")" + other.substr(1) + R"(","phase":"error"})"},
      {R"({"dictation":{"op":"cancel","id":"0123456789abcdef0123456789abcdeg"}})",
       R"({"detail":"Invalid dictation identity","id":"0123456789abcdef0123456789abcdeg","phase":"error"})"},
      {R"({"dictation":{"op":"cancel","id":")" + other + R"("},"more":1})",
       R"({"detail":"Malformed dictation packet","id":"","phase":"error"})"},
      {R"({"dictation":{"op":"cancel","id":")" + other + R"(","id":")" + other + R"("}})",
       R"({"detail":"Malformed dictation packet","id":"","phase":"error"})"},
      {R"({"dictation":{"op":"stop","id":")" + other + R"("}})",
       R"({"detail":"Malformed dictation packet","id":"","phase":"error"})"},
      {begin_packet(other, target_json(), R"(,"live":1)"),
       R"({"detail":"Malformed dictation packet","id":"","phase":"error"})"},
      {begin_packet(other, target_json(), R"(,"stream_version":256)"),
       R"({"detail":"Malformed dictation packet","id":"","phase":"error"})"},
      {R"({"dictation":{"op":"chunk","id":")" + other + R"(","offset":1.0,"pcm":""}})",
       R"({"detail":"Malformed dictation packet","id":"","phase":"error"})"},
      {R"({"dictation":{"op":"cancel","id":")" + other + R"("}} x)",
       R"({"detail":"Malformed dictation packet","id":"","phase":"error"})"},
      // The op may stand anywhere; the array form is read too.
      {R"({"dictation":{"id":")" + other + R"(","op":"cancel"}})", R"({"id":")" + other + R"(","phase":"cancelled"})"},
      {R"({"dictation":["cancel",")" + other + R"("]})", R"({"id":")" + other + R"(","phase":"cancelled"})"},
  };
  // The message is cut to 120 characters because the first packet is longer than the size limit.
  for (const Case& c : cases) EXPECT_EQ(answer(c.packet), c.reply) << c.packet.substr(0, 120);
}

TEST_F(PeerTest, ABeginIsRefusedForAnotherWorkspaceABadTargetOrA257thIdentity) {
  open();
  // Pads a decimal number with zeros to 32 characters, so 7 becomes 31 zeros and a 7. Decimal
  // digits are also hex digits, so the result is a valid identity.
  auto id = [](int n) {
    std::string hex = std::to_string(n);
    return std::string(32 - hex.size(), '0') + hex;
  };
  const std::string refused_target = "Dictation target does not belong to this admitted workspace";
  // The targets fail in turn for another workspace, an empty field, a tab, the control character
  // U+0085 written as two UTF-8 bytes, and an entity of 513 bytes.
  struct Case {
    json::Value target;
    std::string detail;
  } cases[] = {
      {target_json({"ws-2", "7", "agent-prompt", "3"}), refused_target},
      {target_json({"ws-1", "", "agent-prompt", "3"}), refused_target},
      {target_json({"ws-1", "7\t", "agent-prompt", "3"}), refused_target},
      {target_json({"ws-1", "7\xC2\x85", "agent-prompt", "3"}), refused_target},
      {target_json({"ws-1", std::string(513, 'e'), "agent-prompt", "3"}), refused_target},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    EXPECT_EQ(answer(begin_packet(id(n), c.target)),
              R"({"detail":")" + c.detail + R"(","id":")" + id(n) + R"(","phase":"error"})");
  }
  ++n;
  // An entity of 512 bytes is accepted where 513 was refused, which fixes the limit. This is the
  // first begin to claim an identity.
  EXPECT_NE(answer(begin_packet(id(n), target_json({"ws-1", std::string(512, 'e'), "agent-prompt", "3"})))
                .find("recording"),
            std::string::npos);
  ASSERT_TRUE(session->handle_dictation_packet(cancel_packet(id(n))));
  ++n;
  EXPECT_EQ(answer(R"({"dictation":{"op":"begin","id":")" + id(n) + R"(","target":)" + compact_json(target_json()) +
                   R"(,"language":"pt-BR"}})"),
            R"({"detail":"Invalid preferred language","id":")" + id(n) + R"(","phase":"error"})");
  // Refused targets and languages claimed no identity; the one begun did. Up to 256 begin
  // (each cancelled at once); the 257th is refused, whatever it is.
  for (int used = 1; used < 256; ++used) {
    ++n;
    ASSERT_NE(answer(begin_packet(id(n))).find("recording"), std::string::npos) << n;
    ASSERT_EQ(answer(cancel_packet(id(n))), R"({"id":")" + id(n) + R"(","phase":"cancelled"})");
  }
  // This identity has never been used, so the refusal comes from the total alone. The raw string
  // needs its own delimiter because the message contains a closing bracket followed by a quote,
  // which would end a plain one.
  EXPECT_EQ(answer(begin_packet(id(9999))),
            R"x({"detail":"Dictation identity already used; start a new recording (reconnect after 256 recordings)","id":")x" +
                id(9999) + R"(","phase":"error"})");
}

// A failed request that names the recording in progress ends it (its busy slot freed); one
// that names another identity leaves it alone.
TEST_F(PeerTest, AFailureNamingTheRecordingEndsItAndOneNamingAnotherDoesNot) {
  open();
  const std::vector<unsigned char> audio = pcm(8192);
  // The digest is correct for the audio but in capitals, and it is refused: the comparison expects
  // lower-case hex.
  auto upper_digest = [&] {
    std::string d = json::sha256_hex(std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()));
    std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return std::toupper(c); });
    return d;
  };
  // Unlike finish_packet, this takes the byte count and digest separately, so one can be wrong
  // while the other is right.
  auto finish_with = [&](const std::string& id, std::size_t bytes, const std::string& digest) {
    return R"({"dictation":{"op":"finish","id":")" + id + R"(","bytes":)" + std::to_string(bytes) + R"(,"sha256":")" +
           digest + R"("}})";
  };
  // Packets are built by functions because each round has a new identity. All of them arrive when
  // 8,192 bytes have been received: offset 4096 overlaps with different audio, 16384 leaves a gap,
  // and three bytes can't hold whole samples. AB== has non-zero leftover bits, and 10,928 base64
  // characters decode to 8,196 bytes, four over a full chunk. The last begin differs from the
  // first in its live option, so it isn't a harmless repeat.
  struct Case {
    std::function<std::string(const std::string&)> packet;
    std::string detail;
  } cases[] = {
      {[&](const std::string& id) { return chunk_packet(id, 4096, pcm(4096, 3)); }, "Conflicting duplicate audio chunk"},
      {[&](const std::string& id) { return chunk_packet(id, 16384, audio); }, "Missing audio chunk; retry the recording"},
      {[&](const std::string& id) { return chunk_packet(id, 8192, std::vector<unsigned char>(3, 1)); }, "Invalid audio bounds"},
      {[&](const std::string& id) {
         return R"({"dictation":{"op":"chunk","id":")" + id + R"(","offset":8192,"pcm":"AB=="}})";
       },
       "Invalid audio encoding"},
      {[&](const std::string& id) {
         return R"({"dictation":{"op":"chunk","id":")" + id + R"(","offset":8192,"pcm":")" + std::string(10928, 'A') +
                R"("}})";
       },
       "Audio chunk too large"},
      {[&](const std::string& id) { return finish_with(id, 8192, upper_digest()); },
       "Audio verification failed or the recording was too short"},
      {[&](const std::string& id) { return finish_packet(id, std::span(audio).first(7998)); },
       "Audio verification failed or the recording was too short"},
      {[&](const std::string& id) { return begin_packet(id, target_json(), R"(,"live":true)"); },
       "A dictation is already in progress on this connection"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Starting at 10 keeps the suffix at two digits, so the identity is 32 characters long. Each
    // round needs a new one because an identity can't begin twice.
    const std::string id = std::string(30, 'a') + std::to_string(10 + n++);
    ASSERT_NE(answer(begin_packet(id)).find("recording"), std::string::npos) << n;
    ASSERT_NE(answer(chunk_packet(id, 0, audio)).find("uploading"), std::string::npos) << n;
    // Another identity's failure leaves the recording going.
    const std::string other = std::string(30, 'b') + std::to_string(10 + n);
    EXPECT_EQ(answer(begin_packet(other)),
              R"({"detail":"A dictation is already in progress on this connection","id":")" + other +
                  R"(","phase":"error"})");
    EXPECT_EQ(answer(c.packet(id)), R"({"detail":")" + c.detail + R"(","id":")" + id + R"(","phase":"error"})") << n;
    EXPECT_TRUE(session->idle()) << n;
    // Offset 8192 would have been the right next chunk, so the refusal shows that the recording
    // has ended and not that the chunk was wrong.
    EXPECT_EQ(answer(chunk_packet(id, 8192, audio)),
              R"({"detail":"No audio upload for this recording","id":")" + id + R"(","phase":"error"})");
  }
}

TEST_F(PeerTest, AnUploadWithoutChunksExpiresAfterMoreThanNinetySeconds) {
  open();
  ASSERT_NE(answer(begin_packet(kId)).find("recording"), std::string::npos);
  // The test clock moves without waiting. At 89 seconds there is nothing to report; another 1.5
  // seconds makes 90.5, past the limit, and the next poll reports the expiry.
  clock->advance(89s);
  EXPECT_FALSE(session->poll_dictation_progress());
  clock->advance(1500ms);
  std::optional<json::Value> expired = session->poll_dictation_progress();
  ASSERT_TRUE(expired);
  EXPECT_EQ(compact_json(*expired),
            R"({"detail":"Recording/upload expired; current draft kept","id":")" + kId + R"(","phase":"error"})");
  EXPECT_TRUE(session->idle());
  // The busy slot is free again: the host's own dictation starts.
  auto job = service->start_dictation();
  ASSERT_TRUE(job) << job.error();
  cancel_dictation(**job);
}

// A viewer's connection that ends cancels its own recording only: the host user's own
// dictation goes on, and a viewer's begin meanwhile is told the host is busy.
TEST_F(PeerTest, AConnectionsEndCancelsItsOwnRecordingAndNothingElse) {
  open();
  ASSERT_NE(answer(begin_packet(kId)).find("recording"), std::string::npos);
  // Destroying the session stands for the connection closing. The recording in progress must
  // release the service's busy slot, or the host's own dictation below couldn't start.
  session.reset();
  auto own = service->start_dictation();
  ASSERT_TRUE(own) << own.error() << ": the ended connection freed the busy slot";
  session = std::make_unique<DictationPeerSession>("ws-1", service);
  const std::string other = "fedcba9876543210fedcba9876543210";
  EXPECT_EQ(answer(begin_packet(other)),
            R"({"detail":"The host already has a dictation or installation in progress; retry when it finishes","id":")" +
                other + R"(","phase":"error"})");
  // This session's begin was refused, so it holds no recording, and ending it must leave the
  // host's job neither flagged as cancelled nor in the cancelled state.
  session.reset();
  EXPECT_FALSE((*own)->cancelled.load());
  EXPECT_NE(job_status(**own).state, "cancelled");
  const DictationStatus done = finish(*own);
  EXPECT_EQ(done.state, "done") << done.message;
}

TEST_F(PeerTest, AStreamedRecordingPublishesItsDraftWhileTheAudioArrives) {
  open();
  whisper->segments = [](std::span<const float> s) {
    // The text reports whether the engine was given samples: heard 1 means it received audio,
    // heard 0 that it was called with none.
    return std::vector<std::pair<std::string, float>>{{" heard " + std::to_string(s.size() > 0), 0.0f}};
  };
  ASSERT_NE(answer(begin_packet(kId, target_json(), R"(,"live":true,"stream_version":2)")).find("recording"),
            std::string::npos);
  // Four full chunks, 32,768 bytes in all; the replies below acknowledge 8192, 16384, 24576 and
  // 32768 in turn.
  const std::vector<unsigned char> audio = pcm(8192 * 4);
  std::uint64_t offset = 0;
  for (int i = 0; i < 4; ++i) {
    const auto piece = std::span(audio).subspan(offset, 8192);
    EXPECT_EQ(answer(chunk_packet(kId, offset, piece)),
              R"({"id":")" + kId + R"(","offset":)" + std::to_string(offset + 8192) + R"(,"phase":"uploading"})");
    offset += 8192;
  }
  // A resend of the last chunk is accepted; an earlier one is a conflict that ends it all.
  EXPECT_EQ(answer(chunk_packet(kId, offset - 8192, std::span(audio).subspan(offset - 8192, 8192))),
            R"({"id":")" + kId + R"(","offset":32768,"phase":"uploading"})");
  // A streamed recording is accepted with a digest that isn't one, while a buffered recording is
  // refused when its digest doesn't match. The byte count here equals what was sent.
  EXPECT_EQ(answer(R"({"dictation":{"op":"finish","id":")" + kId + R"(","bytes":32768,"sha256":"ignored"}})"),
            R"({"id":")" + kId + R"(","phase":"transcribing"})");
  const std::vector<json::Value> progress = progress_until_final();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["phase"], "done") << compact_json(progress.back());
  EXPECT_EQ(progress.back()["text"], "heard 1");
  EXPECT_TRUE(session->idle());
}

TEST_F(PeerTest, ViewerDictationOffAnswersEveryRequestAndTheCapabilitiesSaySo) {
  open();
  std::string golden;
  {
    // The expected capabilities are a single line of JSON, and getline drops the line break so
    // that the text can be compared whole.
    std::ifstream in(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/dictation/capabilities.json");
    std::getline(in, golden);
  }
  EXPECT_EQ(compact_json(dictation_capabilities(*service)), golden);
  Preferences p = service->current_preferences();
  p.allow_remote = false;
  ASSERT_TRUE(service->apply_voice_preferences(p));
  // The target names another workspace, which would be refused by itself. The reply gives the
  // disabled setting instead, so that check comes first.
  EXPECT_EQ(answer(begin_packet(kId, target_json({"ws-2", "7", "agent-prompt", "3"}))),
            R"({"detail":"Host dictation disabled or viewer dictation not allowed","id":")" + kId + R"(","phase":"error"})");
  const json::Value off = dictation_capabilities(*service);
  EXPECT_EQ(off["available"], false);
  EXPECT_EQ(off["detail"],
            "On the desktop host, enable Voice, install base/small, and enable requests from authenticated viewers");
  p.allow_remote = true;
  p.engine = "streaming-en";
  // The change of engine may not be accepted at the first attempt, so it is retried until it is.
  // The capabilities then name the streaming engine's model.
  ASSERT_TRUE(eventually([&] { return service->apply_voice_preferences(p).has_value(); }));
  EXPECT_EQ(dictation_capabilities(*service)["model"], "zipformer-en");
}

}  // namespace
}  // namespace kestrane::dictation
