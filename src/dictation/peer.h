// Viewers' dictation on the host ("corvane-dictation-v1"): a remote viewer records audio
// itself, uploads it over the workspace data channel, and the host transcribes it with
// its own dictation service and sends the text back. This holds the messages (the
// envelope, its four requests and the target), the capabilities and reply objects, and
// DictationPeerSession: the state of one viewer connection, fed every received
// dictation text and polled on every pass of the connection's document server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dictation/audio.h"
#include "dictation/job.h"
#include "dictation/service.h"
#include "dictation/target.h"
#include "json/record.h"

namespace kestrane::dictation {

inline constexpr std::string_view kDictationProtocol = "corvane-dictation-v1";
// What a dictation packet begins with, byte for byte.
inline constexpr std::string_view kDictationPacketPrefix = "{\"dictation\":";
inline constexpr std::size_t kMaxPacketBytes = 16'384;
inline constexpr std::size_t kMaxChunkText = 10'924;  // the base64 length of 8,192 bytes
inline constexpr std::size_t kMaxIdentities = 256;

namespace peer {

struct Begin {
  std::string id;
  Target target;
  std::string language;
  bool live = false;
  std::uint8_t stream_version = 0;  // 2 with live: the streamed upload
};
struct Chunk {
  std::string id;
  std::uint64_t offset = 0;
  std::string pcm;  // base64
};
struct Finish {
  std::string id;
  std::uint64_t bytes = 0;
  std::string sha256;
};
struct Cancel {
  std::string id;
};
using Request = std::variant<Begin, Chunk, Finish, Cancel>;

struct Envelope {
  Request dictation;
};

// The envelope of one packet; strict (no other member at any level, exact types).
json::Result<Envelope> read_dictation_envelope_json(std::string_view text);

}  // namespace peer

// Each of the four members 1..512 bytes of UTF-8 without a control character.
bool valid_dictation_target(const Target& target);

// The capabilities reply, from the service's current preferences.
json::Value dictation_capabilities(const DictationService& service);
// {"id": id, "phase": "error", "detail": message}.
json::Value dictation_error_reply(std::string id, std::string_view message);

class DictationPeerSession {
 public:
  // The session of a connection admitted for `workspace`, over the process's service.
  DictationPeerSession(std::string workspace, std::shared_ptr<DictationService> service);
  // The connection ended: whatever this session runs is cancelled (and nothing else).
  ~DictationPeerSession();
  DictationPeerSession(const DictationPeerSession&) = delete;
  DictationPeerSession& operator=(const DictationPeerSession&) = delete;

  // Nothing for a text that is not a dictation packet; otherwise exactly one reply object.
  std::optional<json::Value> handle_dictation_packet(std::string_view text);
  std::expected<json::Value, std::string> apply_dictation_request(peer::Request request);
  // A progress or expiry reply the session has on its own, if any.
  std::optional<json::Value> poll_dictation_progress();
  // Cancels and drops this session's upload and transcription (their jobs only).
  void reset_dictation_session();

  bool idle() const { return !upload_ && !transcription_; }

 private:
  struct PendingUpload {
    std::string identity;
    Target target;
    std::string language;
    std::vector<unsigned char> audio;
    std::chrono::steady_clock::time_point last_activity;
    JobPtr job;
    std::optional<JobLease> lease;
    std::shared_ptr<LiveAudioBuffer> live;
    std::uint64_t received = 0;
    bool streamed = false;
    ~PendingUpload();
  };
  struct RemoteTranscription {
    std::string identity;
    Target target;
    std::string last_phase;
    JobPtr job;
  };

  std::expected<json::Value, std::string> begin(peer::Begin& request);
  std::expected<json::Value, std::string> chunk(peer::Chunk& request);
  std::expected<json::Value, std::string> finish(peer::Finish& request);

  std::string workspace_;
  std::shared_ptr<DictationService> service_;
  std::unique_ptr<PendingUpload> upload_;
  std::optional<RemoteTranscription> transcription_;
  std::set<std::string, std::less<>> used_;
};

}  // namespace kestrane::dictation

namespace kestrane::json {

template <>
struct Record<dictation::Target> {
  using T = dictation::Target;
  static constexpr std::string_view name = "Target";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::workspace>("workspace"), field<&T::entity>("entity"),
                                            field<&T::input>("input"), field<&T::generation>("generation")};
};
template <>
struct Tagged<dictation::peer::Request> {
  static constexpr std::string_view name = "Request";
  static constexpr std::string_view tag = "op";
  static constexpr std::array<std::string_view, 4> names{"begin", "chunk", "finish", "cancel"};
};
template <>
struct Record<dictation::peer::Begin> {
  using T = dictation::peer::Begin;
  static constexpr std::string_view name = "Request::Begin";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::id>("id"), field<&T::target>("target"), field<&T::language>("language"),
                 field<&T::live>("live", defaulted), field<&T::stream_version>("stream_version", defaulted)};
};
template <>
struct Record<dictation::peer::Chunk> {
  using T = dictation::peer::Chunk;
  static constexpr std::string_view name = "Request::Chunk";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::id>("id"), field<&T::offset>("offset"), field<&T::pcm>("pcm")};
};
template <>
struct Record<dictation::peer::Finish> {
  using T = dictation::peer::Finish;
  static constexpr std::string_view name = "Request::Finish";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::id>("id"), field<&T::bytes>("bytes"), field<&T::sha256>("sha256")};
};
template <>
struct Record<dictation::peer::Cancel> {
  using T = dictation::peer::Cancel;
  static constexpr std::string_view name = "Request::Cancel";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::id>("id")};
};
template <>
struct Record<dictation::peer::Envelope> {
  static constexpr std::string_view name = "Envelope";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&dictation::peer::Envelope::dictation>("dictation")};
};

}  // namespace kestrane::json
