/*
 * Runs the host's side of dictation for one viewer connection. Packets enter through
 * handle_dictation_packet, which parses them, applies the request and turns a failure into an
 * error reply; poll_dictation_progress reports on the job between packets and expires idle
 * uploads. upload_ holds the recording still being sent and transcription_ the job whose progress
 * is reported. A live recording fills both from begin on, sharing one job, while any other moves
 * from the first to the second in finish. At most one recording is active, and an identity cannot
 * begin a second one.
 */
#include "dictation/peer.h"

#include <algorithm>
#include <limits>

#include "json/base64.h"
#include "json/digest.h"
#include "text/utf8.h"

namespace kestrane::dictation {
namespace peer {

json::Result<Envelope> read_dictation_envelope_json(std::string_view text) { return json::read_json<Envelope>(text); }

}  // namespace peer

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAvailableDetail = "Transcription runs privately on this host";
constexpr std::string_view kUnavailableDetail =
    "On the desktop host, enable Voice, install base/small, and enable requests from authenticated viewers";
constexpr std::string_view kNotAllowed = "Host dictation disabled or viewer dictation not allowed";
constexpr std::string_view kInProgress = "A dictation is already in progress on this connection";
constexpr std::string_view kIdentityUsed =
    "Dictation identity already used; start a new recording (reconnect after 256 recordings)";
constexpr std::string_view kOffsetConflict = "Audio offset conflict";
constexpr std::string_view kExpired = "Recording/upload expired; current draft kept";
// Counted from the last accepted begin or chunk, not from the start of the recording.
constexpr auto kUploadIdle = 90s;
constexpr auto kRecordingLimit = std::chrono::seconds(360);

// Either letter case is accepted, but identities are compared as plain text, so the same digits in
// another case name a different recording.
bool valid_identity(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// An empty language passes. "pt-br" is accepted, "pt-BR" is not, because uppercase letters are
// refused.
bool valid_language(std::string_view language) {
  return language.size() <= 16 &&
         std::all_of(language.begin(), language.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// UTF-8 validity is tested first, so the loop below can step through whole code points.
bool valid_member(std::string_view s) {
  if (s.empty() || s.size() > 512 || !text::valid_utf8(s)) return false;
  for (std::size_t at = 0; at < s.size();) {
    const text::CodePoint c = text::decode_code_point(s, at);
    // Refuses the control characters U+0000 to U+001F and U+007F to U+009F. Testing code points
    // and not bytes matters: U+0085 is refused, while U+00C5, encoded as C3 85, passes although it
    // contains the byte 85.
    if (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) return false;
    at += c.length;
  }
  return true;
}

bool is_final(std::string_view state) { return state == "done" || state == "error" || state == "cancelled"; }

// The reference points into the request, so a caller that moves the request must copy the identity
// first.
const std::string& identity_of(const peer::Request& request) {
  return std::visit([](const auto& r) -> const std::string& { return r.id; }, request);
}

json::Value target_value(const Target& t) {
  return json::Value{{"workspace", t.workspace}, {"entity", t.entity}, {"input", t.input}, {"generation", t.generation}};
}

json::Value phase_reply(const std::string& id, std::string_view phase) {
  return json::Value{{"id", id}, {"phase", std::string(phase)}};
}

// offset is the number of audio bytes accepted so far, which is also where the next new chunk must
// start.
json::Value offset_reply(const std::string& id, std::string_view phase, std::uint64_t offset) {
  json::Value v = phase_reply(id, phase);
  v["offset"] = offset;
  return v;
}

json::Value recording_reply(const std::string& id, const Target& target, std::uint64_t offset) {
  json::Value v = offset_reply(id, "recording", offset);
  v["target"] = target_value(target);
  return v;
}

// Zeroing must come before clear, which sets the size to 0 and would leave fill nothing to
// overwrite.
void wipe(std::vector<unsigned char>& bytes) {
  std::fill(bytes.begin(), bytes.end(), 0);
  bytes.clear();
}

}  // namespace

bool valid_dictation_target(const Target& t) {
  return valid_member(t.workspace) && valid_member(t.entity) && valid_member(t.input) && valid_member(t.generation);
}

// model is a fixed name for the streaming engine and the configured Whisper model otherwise. A
// full chunk of 8192 bytes holds 4096 samples of 16 bits, or 0.256 seconds at 16000 Hz.
json::Value dictation_capabilities(const DictationService& service) {
  const Preferences p = service.current_preferences();
  const bool available = service.dictation_available(true);
  return json::Value{{"id", std::string(kDictationProtocol)},
                     {"phase", "capabilities"},
                     {"version", 1},
                     {"live", true},
                     {"stream_version", 2},
                     {"available", available},
                     {"max_seconds", nullptr},
                     {"silence_seconds", 15},
                     {"sample_rate", 16000},
                     {"chunk_bytes", 8192},
                     {"model", p.engine == "streaming-en" ? std::string("zipformer-en") : p.model},
                     {"engine", p.engine},
                     {"backend", "cpu"},
                     {"detail", std::string(available ? kAvailableDetail : kUnavailableDetail)}};
}

// id is empty when the packet was refused before its identity could be read.
json::Value dictation_error_reply(std::string id, std::string_view message) {
  return json::Value{{"id", std::move(id)}, {"phase", "error"}, {"detail", std::string(message)}};
}

DictationPeerSession::PendingUpload::~PendingUpload() { wipe(audio); }

DictationPeerSession::DictationPeerSession(std::string workspace, std::shared_ptr<DictationService> service)
    : workspace_(std::move(workspace)), service_(std::move(service)) {}

DictationPeerSession::~DictationPeerSession() { reset_dictation_session(); }

// Ends whatever is active and leaves both slots empty; with nothing active it does nothing. The
// cancel must be explicit, because the upload's destructor only wipes audio. A live recording has
// the same job in both slots, so its job is cancelled through each.
void DictationPeerSession::reset_dictation_session() {
  if (upload_) {
    std::unique_ptr<PendingUpload> upload = std::move(upload_);
    cancel_dictation(*upload->job);
    // Dropping the upload zeroes its audio and frees a lease it still holds.
  }
  if (transcription_) {
    cancel_dictation(*transcription_->job);
    transcription_.reset();
  }
}

// Returns nothing for text without the dictation prefix, which leaves that text to the caller;
// every other packet gets a reply, be it an error.
std::optional<json::Value> DictationPeerSession::handle_dictation_packet(std::string_view text) {
  if (!text.starts_with(kDictationPacketPrefix)) return std::nullopt;
  // The size is tested before parsing, so an oversized packet costs no JSON work.
  if (text.size() > kMaxPacketBytes) return dictation_error_reply("", "Audio packet too large");
  json::Result<peer::Envelope> envelope = peer::read_dictation_envelope_json(text);
  if (!envelope) return dictation_error_reply("", "Malformed dictation packet");
  // A copy, because the request is moved away below and the identity is still needed for the error
  // path.
  const std::string id = identity_of(envelope->dictation);
  if (!valid_identity(id)) return dictation_error_reply(id, "Invalid dictation identity");
  std::expected<json::Value, std::string> applied = apply_dictation_request(std::move(envelope->dictation));
  if (applied) return std::move(*applied);
  // A failure that names the recording in progress ends it; another identity's leaves it.
  if ((upload_ && upload_->identity == id) || (transcription_ && transcription_->identity == id))
    reset_dictation_session();
  return dictation_error_reply(id, applied.error());
}

std::expected<json::Value, std::string> DictationPeerSession::apply_dictation_request(peer::Request request) {
  // Tested for every request, even a cancel. When dictation is no longer available, a cancel gets
  // an error, but the caller then resets the recording it names, so it ends all the same.
  if (!service_ || !service_->dictation_available(true)) return std::unexpected(std::string(kNotAllowed));
  if (auto* b = std::get_if<peer::Begin>(&request)) return begin(*b);
  if (auto* c = std::get_if<peer::Chunk>(&request)) return chunk(*c);
  if (auto* f = std::get_if<peer::Finish>(&request)) return finish(*f);
  const std::string& id = std::get<peer::Cancel>(request).id;
  if ((upload_ && upload_->identity == id) || (transcription_ && transcription_->identity == id))
    reset_dictation_session();
  // An identity that is not active also gets "cancelled", so a repeated cancel succeeds and leaves
  // any other recording alone.
  return phase_reply(id, "cancelled");
}

// Checks the request before it uses up an identity or reserves a job, and fills upload_ only at
// the end, so a failed begin leaves no half-built upload behind.
std::expected<json::Value, std::string> DictationPeerSession::begin(peer::Begin& r) {
  if (!valid_dictation_target(r.target) || r.target.workspace != workspace_)
    return std::unexpected(std::string("Dictation target does not belong to this admitted workspace"));
  if (!valid_language(r.language)) return std::unexpected(std::string("Invalid preferred language"));
  if (upload_) {
    // A repeated begin with equal parameters is answered with the current offset, so a viewer that
    // missed the first reply can go on. The same identity with, say, another language is an error,
    // which makes the caller end that recording.
    if (upload_->identity == r.id && upload_->target == r.target && upload_->language == r.language &&
        r.live == (upload_->live != nullptr))
      return recording_reply(r.id, r.target, upload_->received);
    return std::unexpected(std::string(kInProgress));
  }
  if (transcription_) return std::unexpected(std::string(kInProgress));
  // The limit is tested first, so a full set does not grow. The identity is used up here even if
  // the steps below fail; another attempt needs a new one.
  if (used_.size() >= kMaxIdentities || !used_.insert(r.id).second) return std::unexpected(std::string(kIdentityUsed));
  // Streamed audio is kept only as its newest chunk. Live recordings of other stream versions are
  // still collected whole and checked by digest in finish.
  const bool streamed = r.live && r.stream_version == 2;
  // Only a streamed recording runs without the 360-second limit.
  auto begun = service_->begin_job("recording", streamed ? std::nullopt : std::optional(kRecordingLimit));
  if (!begun) return std::unexpected(begun.error());
  auto upload = std::make_unique<PendingUpload>();
  upload->identity = r.id;
  upload->target = r.target;
  upload->language = r.language;
  upload->job = begun->first;
  upload->streamed = streamed;
  if (r.live) {
    auto buffer = std::make_shared<LiveAudioBuffer>();
    // A live job is handed to the service at once, lease included, and transcribes while chunks
    // still arrive.
    auto submitted = service_->submit_viewer_stream(std::move(begun->second), buffer, r.language);
    if (!submitted) return std::unexpected(submitted.error());
    upload->live = std::move(buffer);
    // Shares the upload's job, so polling can report progress before the upload is finished.
    transcription_ = RemoteTranscription{r.id, r.target, {}, upload->job};
  } else {
    // Holds the reservation until finish hands it over with the complete audio.
    upload->lease.emplace(std::move(begun->second));
  }
  upload->last_activity = service_->clock().now();
  upload_ = std::move(upload);
  return recording_reply(r.id, r.target, 0);
}

// Accepts audio in one of two ways: a streamed upload passes samples on and counts bytes, the
// other collects the whole recording. An error returned here names the recording, so for the
// active one the caller ends it.
std::expected<json::Value, std::string> DictationPeerSession::chunk(peer::Chunk& r) {
  if (!upload_) return std::unexpected(std::string("No audio upload for this recording"));
  PendingUpload& u = *upload_;
  if (u.identity != r.id) return std::unexpected(std::string("Audio upload identity changed"));
  if (auto stopped = check_job(*u.job)) return std::unexpected(*stopped);
  // Limits the encoded text, so that nothing too large is decoded.
  if (r.pcm.size() > kMaxChunkText) return std::unexpected(std::string("Audio chunk too large"));
  std::optional<std::vector<unsigned char>> decoded = json::decode_canonical_base64(r.pcm);
  if (!decoded) return std::unexpected(std::string("Invalid audio encoding"));
  // Wipes the decoded bytes on every way out, including the error returns.
  struct Wiped {
    std::vector<unsigned char>& bytes;
    ~Wiped() { wipe(bytes); }
  } wiped{*decoded};
  const std::vector<unsigned char>& bytes = *decoded;
  if (u.streamed) {
    if (r.offset == u.received) {
      if (bytes.empty() || bytes.size() % 2 != 0) return std::unexpected(std::string("Invalid PCM chunk"));
      // The subtraction keeps the test itself from wrapping, as the sum could.
      if (u.received > std::numeric_limits<std::uint64_t>::max() - bytes.size())
        return std::unexpected(std::string("Audio offset overflow"));
      Samples samples(pcm_samples(bytes));
      if (auto pushed = u.live->push_samples(samples.values); !pushed) return std::unexpected(pushed.error());
      u.received += bytes.size();
      // audio keeps just the newest chunk here, for recognising a repeat.
      wipe(u.audio);
      u.audio = bytes;
    } else {
      // A resent chunk is acknowledged without being pushed twice. After 4096 bytes at offset
      // 8192, received is 12288; the same bytes at 8192 again end at 12288 and match, so they
      // pass, while other bytes or another offset conflict. The first comparison keeps the sum
      // from wrapping.
      const bool repeat = r.offset <= std::numeric_limits<std::uint64_t>::max() - bytes.size() &&
                          r.offset + bytes.size() == u.received && bytes == u.audio;
      if (!repeat) return std::unexpected(std::string(kOffsetConflict));
    }
  } else {
    const std::size_t before = u.audio.size();
    if (auto placed = place_audio_chunk(u.audio, r.offset, bytes); !placed) return std::unexpected(placed.error());
    // Only the part that was newly added goes to the live buffer, so a chunk that adds nothing is
    // not heard twice.
    if (u.live && u.audio.size() > before) {
      Samples samples(pcm_samples(std::span(u.audio).subspan(before)));
      if (auto pushed = u.live->push_samples(samples.values); !pushed) return std::unexpected(pushed.error());
    }
    u.received = u.audio.size();
  }
  // A repeated chunk counts as activity too, so retries keep the upload from expiring.
  u.last_activity = service_->clock().now();
  return offset_reply(r.id, "uploading", u.received);
}

std::expected<json::Value, std::string> DictationPeerSession::finish(peer::Finish& r) {
  // A repeated finish for a recording that is already being transcribed gets the same answer
  // again.
  if (transcription_ && transcription_->identity == r.id && !upload_) return phase_reply(r.id, "transcribing");
  if (!upload_) return std::unexpected(std::string("No recording to transcribe"));
  if (upload_->identity != r.id) return std::unexpected(std::string("Recording identity changed"));
  // From here on the upload stays out, whatever the outcome; dropping it wipes its audio.
  std::unique_ptr<PendingUpload> u = std::move(upload_);
  if (auto stopped = check_job(*u->job)) return std::unexpected(*stopped);
  // The audio is not kept whole in this mode, so the byte count is all that can be compared.
  if (u->streamed) {
    if (r.bytes != u->received) {
      cancel_dictation(*u->job);
      return std::unexpected(std::string(kOffsetConflict));
    }
    u->live->finish_recording(std::nullopt);
    return phase_reply(r.id, "transcribing");
  }
  const std::string_view audio(reinterpret_cast<const char*>(u->audio.data()), u->audio.size());
  // The digest comes last and is computed only if the lengths agree. The minimum of 8000 bytes is
  // a quarter of a second of 16-bit samples at 16000 Hz.
  const bool verified = r.bytes >= 8'000 && r.bytes <= kMaxUploadBytes && r.bytes == u->audio.size() &&
                        r.sha256.size() == 64 && r.sha256 == json::sha256_hex(audio);
  if (!verified) return std::unexpected(std::string("Audio verification failed or the recording was too short"));
  // The live job already has the samples; it only needs to learn that no more will come.
  if (u->live) {
    wipe(u->audio);
    u->live->finish_recording(std::nullopt);
    return phase_reply(r.id, "transcribing");
  }
  // Converted before the raw bytes are wiped, so that only one copy of the audio goes on.
  Samples samples(pcm_samples(u->audio));
  wipe(u->audio);
  if (!u->lease) return std::unexpected(std::string("Missing recording reservation"));
  JobLease lease = std::move(*u->lease);
  u->lease.reset();
  auto submitted = service_->submit_viewer_recording(std::move(lease), std::move(samples), u->language);
  if (!submitted) return std::unexpected(submitted.error());
  // Set only once the service has accepted the recording, so polling does not report on a job that
  // was refused.
  transcription_ = RemoteTranscription{u->identity, u->target, {}, u->job};
  return phase_reply(r.id, "transcribing");
}

// Returns at most one reply per call, and nothing when there is no news. Expiry and lost
// permission come before progress, since both end the recording.
std::optional<json::Value> DictationPeerSession::poll_dictation_progress() {
  if (upload_ && (service_->clock().now() - upload_->last_activity > kUploadIdle || check_job(*upload_->job))) {
    const std::string id = upload_->identity;
    reset_dictation_session();
    return dictation_error_reply(id, kExpired);
  }
  if (!service_->dictation_available(true)) {
    if (idle()) return std::nullopt;
    // Not being idle means that one of the two slots is filled, so transcription_ may be read when
    // upload_ is empty.
    const std::string id = upload_ ? upload_->identity : transcription_->identity;
    reset_dictation_session();
    return dictation_error_reply(id, "Host dictation disabled");
  }
  if (!transcription_) return std::nullopt;
  DictationJob& job = *transcription_->job;
  DictationStatus status = job_status(job);
  // The job was stopped but its status still says busy, so a final error is made up here;
  // otherwise the viewer would wait on a state that no longer changes.
  if (check_job(job) && is_busy_state(status.state)) {
    cancel_dictation(job);
    status = new_dictation_status("error", "Transcription timed out");
  }
  std::optional<std::string> text = take_transcript(job);
  // Replies only on a new phase or when there is text to deliver; last_phase starts empty, so the
  // first state is reported.
  if (status.state == transcription_->last_phase && !text) return std::nullopt;
  transcription_->last_phase = status.state;
  json::Value reply{{"id", transcription_->identity},
                    {"target", target_value(transcription_->target)},
                    {"phase", status.state},
                    {"detail", status.message}};
  reply["text"] = text ? json::Value(*text) : json::Value(nullptr);
  if (is_final(status.state)) {
    transcription_.reset();
    // A live job can end while audio is still being uploaded; the upload then goes too, so that a
    // new recording can begin.
    if (upload_) reset_dictation_session();
  }
  return reply;
}

}  // namespace kestrane::dictation
