// The WebRTC stack as the connection layers see it: one peer connection with one data
// channel, on GStreamer's webrtcbin 1.22. This header holds no GStreamer type; stack.cpp
// is the only file of the program that includes GStreamer or libnice, so an upgrade of
// the stack touches one place.
//
// Threads. Every pipeline lives on one process-wide thread ("webrtc-glib") that runs a
// GLib main loop on a private context; it creates and tears down pipelines and owns the
// bus watches. The stack's own threads (the peer's ":pc" thread, libnice's) call
// StackPeerEvents: those calls only copy what they were given and pass it on, they never
// block. Every operation below may be called from any thread; each completion callback
// runs on a stack thread and must not block either.
//
// 1.22 specifics kept here: the DTLS certificate is made once per process (the first
// pipeline pays for it unless `prepare_webrtc_stack` ran), ICE gathers only from the
// addresses it is given, UPnP is off and keep-alive checks are on (a killed peer fails in
// about 49 s), and the statistics are our own reading of the transports: the stack's
// report is hard-coded for data channels. Its candidate pairs come from libnice's debug
// lines (see ice_checks.h), which are on only while some peer's connection is under way
// and reach standard error only when the user asked for them (G_MESSAGES_DEBUG).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_bytes.h"
#include "remote/webrtc/ice_checks.h"
#include "remote/trace/trace.h"

namespace kestrane::remote {

enum class SdpType : std::uint8_t { offer, pranswer, answer, rollback };
std::string_view sdp_type_name(SdpType type);  // "offer", "pranswer", "answer", "rollback"

struct SessionDescription {
  SdpType type = SdpType::offer;
  std::string sdp;
};

enum class SignalingState : std::uint8_t {
  Unspecified, Stable, HaveLocalOffer, HaveRemoteOffer, HaveLocalPranswer, HaveRemotePranswer, Closed
};
enum class IceConnectionState : std::uint8_t {
  Unspecified, New, Checking, Connected, Completed, Disconnected, Failed, Closed
};
enum class IceGatheringState : std::uint8_t { Unspecified, New, Gathering, Complete };
enum class PeerConnectionState : std::uint8_t {
  Unspecified, New, Connecting, Connected, Disconnected, Failed, Closed
};
std::string_view state_name(SignalingState state);
std::string_view state_name(IceConnectionState state);
std::string_view state_name(IceGatheringState state);
std::string_view state_name(PeerConnectionState state);

enum class ChannelEventKind : std::uint8_t { message, opened, error, closing, closed, buffered_low };
struct ChannelEvent {
  ChannelEventKind kind = ChannelEventKind::message;
  std::vector<unsigned char> bytes;  // a message's bytes (text messages alike)
};

// What the stack reports of one peer; called on the stack's threads.
class StackPeerEvents {
public:
  virtual ~StackPeerEvents() = default;
  virtual void on_signaling_state(SignalingState) {}
  virtual void on_ice_state(IceConnectionState) {}
  virtual void on_gathering_state(IceGatheringState) {}
  virtual void on_connection_state(PeerConnectionState) {}
  virtual void on_channel_event(ChannelEvent) {}
  // The stack let go of the peer: no event follows.
  virtual void on_detached() {}
};

struct StackIceSettings {
  std::string stun_server;                          // "stun://host:port", or empty
  std::vector<platform::SecretBytes> turn_servers;  // "turn://user:password@host:port?transport=udp"
  bool relay_only = false;
  // The only addresses ICE gathers from (one UDP socket each).
  std::vector<std::string> local_addresses;
};

struct ChannelSettings {
  std::string label;
  std::string protocol;
  int id = 0;  // negotiated: both sides create the channel with this stream id
};

struct CandidateInfo {
  std::string address;
  std::uint16_t port = 0;
  std::string type;  // "host", "srflx", "prflx", "relay"
};
struct SelectedPair {
  CandidateInfo local, remote;
};
// Our statistics report: the one transport, once ICE chose one its selected pair, and the
// candidate pairs of its checks as they stood when the connection came up (or now, when it
// never did).
struct StackStatistics {
  IceConnectionState ice = IceConnectionState::New;
  std::string dtls;  // "new", "closed", "failed", "connecting", "connected"
  std::optional<SelectedPair> pair;
  std::vector<IceCheckPair> checks;
};

enum class StackResult : std::uint8_t { ok, unparsable, failed };

// Starts the WebRTC thread, which then initialises GStreamer (its plugin scan, on a fresh
// machine) and makes the process's DTLS certificate; returns at once, so a frame may call
// it. Work given to the stack meanwhile waits for the initialisation.
void prepare_webrtc_stack();
// True once the WebRTC thread finished its initialisation; never waits.
bool webrtc_stack_ready();
// When the WebRTC thread was started: waits until the work posted to it so far (the
// certificate first) has run and every teardown under way has ended, or `limit` passed; a
// process about to exit must not cut the certificate's making or a TURN release off. True
// at once when the thread was never started.
bool settle_webrtc_stack(std::chrono::milliseconds limit);

// Peers being torn down: closed or dropped, and not yet let go of by the stack (a dropped
// peer's last references to its elements are let go on the WebRTC thread, later).
std::size_t webrtc_teardowns_under_way();
// Teardowns whose pipeline has not stopped `kTeardownStuckAfter` after it was asked to: a
// streaming thread of it is stuck sending towards a peer that stopped taking data (1.22
// never gives such a send up). Each keeps a thread and its pipeline for the process, so a
// host admits no new viewer while `kStuckTeardownLimit` teardowns are under way, counted
// from when they begin (one that will stick is known only after the 5 s), and refuses
// every new viewer while that many are stuck. One stuck sending may still end (its peer
// reads again), and the refusal lifts with it.
inline constexpr std::chrono::seconds kTeardownStuckAfter{5};
inline constexpr std::size_t kStuckTeardownLimit = 3;
std::size_t stuck_webrtc_teardowns();
// Calls `changed`, from any thread, each time the count of stuck teardowns changes: a
// teardown under way `kTeardownStuckAfter` after it began, or a stuck one ended. The id
// is for `unwatch_stuck_teardowns`.
std::uint64_t watch_stuck_teardowns(std::function<void()> changed);
void unwatch_stuck_teardowns(std::uint64_t id);
// The seam for tests of a refusal that lifts, as a teardown stuck here never ends: a
// release record begun and ended through the very calls a teardown's pipeline release
// makes, holding no pipeline. It counts in `stuck_webrtc_teardowns` and tells the watchers
// as a real one does. The end takes only a record the seam began, once (false for any
// other: a real teardown's record ends with its release alone). Nothing else calls these.
std::uint64_t begin_release_record_for_tests();
bool end_release_record_for_tests(std::uint64_t record);

class StackPeer {
public:
  using Created = std::function<void(std::shared_ptr<StackPeer>)>;  // null on failure
  using DescriptionDone = std::function<void(std::optional<SessionDescription>)>;
  using Done = std::function<void(StackResult)>;

  // Builds the pipeline, its webrtcbin and the negotiated data channel on the WebRTC thread.
  static void create(StackIceSettings ice, ChannelSettings channel, std::shared_ptr<StackPeerEvents> events,
                     TraceHandle trace, Created done);

  virtual ~StackPeer() = default;
  virtual void create_offer(DescriptionDone done) = 0;
  virtual void create_answer(DescriptionDone done) = 0;
  virtual void set_local_description(SessionDescription description, Done done) = 0;
  virtual void set_remote_description(SessionDescription description, Done done) = 0;
  // Media line 0; 1.22 reports nothing back, so `done` only says the text was handed over.
  virtual void add_ice_candidate(std::string candidate, Done done) = 0;
  // The current local description with the candidates gathered so far.
  virtual std::optional<SessionDescription> local_description() const = 0;
  // Queues one binary message on the channel; false when the channel refused it.
  virtual bool send(std::span<const unsigned char> bytes) = 0;
  virtual std::uint64_t buffered_amount() const = 0;
  virtual void statistics(std::function<void(std::optional<StackStatistics>)> done) = 0;
  // Closes the channel and the peer connection (TURN allocations are released first);
  // `done` runs once it is torn down. Later calls only wait for the same end.
  virtual void close(std::function<void()> done) = 0;
};

// How many peers' connections are under way, their checks followed; libnice's debug output
// is on only while this is not 0 (unless the user turned it on).
std::size_t ice_check_watches();

// Whether the stack can read an SDP text.
bool stack_parses_sdp(std::string_view sdp);

}  // namespace kestrane::remote
