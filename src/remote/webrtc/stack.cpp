#include "remote/webrtc/stack.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#include <nice/debug.h>
#include <unistd.h>

#include "remote/webrtc/stack_symbols.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/process_end.h"
#include "platform/thread.h"

namespace kestrane::remote {

std::string_view sdp_type_name(SdpType type) {
  switch (type) {
    case SdpType::offer: return "offer";
    case SdpType::pranswer: return "pranswer";
    case SdpType::answer: return "answer";
    case SdpType::rollback: return "rollback";
  }
  return "offer";
}

std::string_view state_name(SignalingState s) {
  static constexpr std::string_view names[] = {"Unspecified",       "Stable",           "HaveLocalOffer",
                                               "HaveRemoteOffer",   "HaveLocalPranswer", "HaveRemotePranswer",
                                               "Closed"};
  return names[static_cast<int>(s)];
}
std::string_view state_name(IceConnectionState s) {
  static constexpr std::string_view names[] = {"Unspecified", "New",          "Checking", "Connected",
                                               "Completed",   "Disconnected", "Failed",   "Closed"};
  return names[static_cast<int>(s)];
}
std::string_view state_name(IceGatheringState s) {
  static constexpr std::string_view names[] = {"Unspecified", "New", "Gathering", "Complete"};
  return names[static_cast<int>(s)];
}
std::string_view state_name(PeerConnectionState s) {
  static constexpr std::string_view names[] = {"Unspecified",  "New",    "Connecting", "Connected",
                                               "Disconnected", "Failed", "Closed"};
  return names[static_cast<int>(s)];
}

namespace {

constexpr guint kIcePacingMs = 5;

// ---- The WebRTC thread ----------------------------------------------------------------

void write_to_stderr(const std::string& line) {
  for (;;) {
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n >= 0 || errno != EINTR) return;
  }
}

// GLib's and GStreamer's own diagnostics may name addresses (a failed TURN allocation, a
// libnice warning) and, at raised debug levels, credentials (a TURN server's URI, ICE
// ufrags and passwords in descriptions and candidates); they reach standard error only
// with every credential masked and every address fingerprinted.
std::string mask_log_text(const char* text) { return mask_addresses(mask_credentials(text ? text : "")); }

void glib_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  const bool debug = (level & (G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO)) != 0;
  if (debug && !g_getenv("G_MESSAGES_DEBUG")) return;
  std::string_view kind = (level & G_LOG_LEVEL_ERROR)      ? "ERROR"
                          : (level & G_LOG_LEVEL_CRITICAL) ? "CRITICAL"
                          : (level & G_LOG_LEVEL_WARNING)  ? "WARNING"
                          : (level & G_LOG_LEVEL_MESSAGE)  ? "Message"
                                                           : "DEBUG";
  write_to_stderr(fmt::format("({}): {}-{}: {}\n", ::getpid(), domain ? domain : "GLib", kind,
                           mask_log_text(message)));
}

void gst_log(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint, GObject*,
             GstDebugMessage* message, gpointer) {
  if (level > gst_debug_category_get_threshold(category)) return;
  const gchar* text = gst_debug_message_get(message);
  write_to_stderr(fmt::format("{} {}: {}\n", gst_debug_level_get_name(level), gst_debug_category_get_name(category),
                           mask_log_text(text)));
}

// ---- Connectivity checks ----------------------------------------------------------------
//
// libnice tells its checks only in its debug lines (ice_checks.h), and its debug switch is
// one for the process: it is on while at least one peer's connection is under way, so a
// connection that is up costs nothing. When the user set libnice's debug output through its
// own variables (NICE_DEBUG, or G_MESSAGES_DEBUG naming it) it stays as they set it; its lines
// reach standard error, masked, only when G_MESSAGES_DEBUG names them, and are otherwise read
// here and dropped.

struct CheckWatch {
  std::uintptr_t agent = 0;
  std::shared_ptr<IceCheckLog> log;
};
// Never destroyed: libnice's threads read the watches for as long as an agent lives, and
// one may outlive the exit.
struct CheckWatches {
  std::mutex mutex;
  std::vector<CheckWatch> watches;  // one per peer under way; peers are few
};
CheckWatches& check_watches() {
  static auto* watches = new CheckWatches();
  return *watches;
}
bool g_nice_debug_shown = false;          // set on the WebRTC thread before any agent exists
bool g_nice_debug_ours = false;

// Whether a G_MESSAGES_DEBUG list (GLib's separators) names libnice's domains or "all".
bool names_libnice(const char* flags) {
  if (!flags) return false;
  std::string_view text(flags);
  while (!text.empty()) {
    const std::size_t end = text.find_first_of(":;, \t");
    const std::string_view word = text.substr(0, end);
    if (word == "all" || word.starts_with("libnice")) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

void watch_checks(std::uintptr_t agent, std::shared_ptr<IceCheckLog> log) {
  CheckWatches& c = check_watches();
  std::lock_guard lock(c.mutex);
  c.watches.push_back({agent, std::move(log)});
  if (g_nice_debug_ours && c.watches.size() == 1) nice_debug_enable(FALSE);
}

void unwatch_checks(std::uintptr_t agent) {
  CheckWatches& c = check_watches();
  std::lock_guard lock(c.mutex);
  const std::size_t before = c.watches.size();
  std::erase_if(c.watches, [agent](const CheckWatch& w) { return w.agent == agent; });
  if (g_nice_debug_ours && before > 0 && c.watches.empty()) nice_debug_disable(FALSE);
}

// Runs on libnice's threads, under the agent's lock: a lookup and the log's own brief lock.
void read_check_line(const gchar* message) {
  if (!message) return;
  const std::string_view line(message);
  auto agent = ice_check_line_agent(line);
  if (!agent) return;
  std::shared_ptr<IceCheckLog> log;
  {
    CheckWatches& c = check_watches();
    std::lock_guard lock(c.mutex);
    for (const auto& w : c.watches) {
      if (w.agent == *agent) {
        log = w.log;
        break;
      }
    }
  }
  if (log) log->read(line);
}

void nice_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
  if (level & G_LOG_LEVEL_DEBUG) {
    read_check_line(message);
    if (!g_nice_debug_shown) return;
  }
  glib_log(domain, level, message, data);
}

// Whether the WebRTC thread was made (by the first peer or `prepare_webrtc_stack`).
std::atomic<bool> g_stack_started{false};

class GlibLoop {
public:
  static GlibLoop& instance() {
    // Lives as long as the process: pipelines may be torn down during exit.
    static GlibLoop* loop = new GlibLoop();
    return *loop;
  }

  // Runs `work` on the WebRTC thread, always later (never inline). Work posted before
  // GStreamer is initialised waits for it: the loop runs only after. Until it has run and
  // what it held is let go (a peer it builds, whose last reference may go with it), the
  // process does not end through its exit handlers: the runtime that posted it may have
  // ended meanwhile.
  void post(std::function<void()> work) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto& posted = *static_cast<Posted*>(data);
          posted.work();
          posted.work = nullptr;
          return G_SOURCE_REMOVE;
        },
        new Posted{platform::ExitHold(), std::move(work)}, [](gpointer data) { delete static_cast<Posted*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  GMainContext* context() const { return context_; }
  bool ready() const { return ready_.load(); }
  // The libraries could not be loaded, or the thread not started (known once `ready`).
  bool failed() const { return failed_.load(); }
  // Whether work posted is ever run.
  bool running() const { return running_; }

private:
  // Work posted to the thread; the hold goes last, after what the work held.
  struct Posted {
    platform::ExitHold hold;
    std::function<void()> work;
  };

  // Only GLib here: the caller may be the window's frame. GStreamer's initialisation may
  // scan every plugin (starting and waiting for gst-plugin-scanner) and the certificate
  // takes its 120-240 ms, so both happen on the WebRTC thread itself; until they are done
  // (`setup_`, held from here) the process does not end through its exit handlers, which
  // would free libcrypto's state beside the certificate's key being made.
  GlibLoop() {
    g_stack_started = true;
    // A pipeline still being stopped when the window closes keeps its threads going: the
    // process then ends without its static destructors.
    platform::count_at_exit(&webrtc_teardowns_under_way);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    auto thread = platform::start_named_thread("webrtc-glib", [this] {
      g_main_context_push_thread_default(context_);
      // The libraries are mapped here, off the caller's thread, the first time the stack
      // starts. Without them the loop still runs, and every peer asked for is refused.
      if (const std::string& error = stack_symbols::load(); !error.empty()) {
        write_to_stderr("The WebRTC stack is unavailable: " + error + "\n");
        failed_ = true;
        ready_ = true;
        setup_.release();
        g_main_loop_run(loop_);
        return;
      }
      gst_init(nullptr, nullptr);
      g_log_set_default_handler(glib_log, nullptr);
      g_nice_debug_shown = names_libnice(g_getenv("G_MESSAGES_DEBUG"));
      const gchar* nice_flags = g_getenv("NICE_DEBUG");
      g_nice_debug_ours = !g_nice_debug_shown && !(nice_flags && *nice_flags);
      g_log_set_handler("libnice", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                        nice_log, nullptr);
      gst_debug_remove_log_function(nullptr);  // null: GStreamer's default log function
      gst_debug_add_log_function(gst_log, nullptr, nullptr);
      // 1.22 makes the process's DTLS certificate inside the first offer or answer; one
      // throw-away element makes it now, off every connection's path.
      if (GstElement* warm = gst_element_factory_make("dtlsdec", nullptr)) gst_object_unref(warm);
      ready_ = true;
      setup_.release();
      g_main_loop_run(loop_);
    });
    if (thread) {
      thread->detach();
      running_ = true;
      return;
    }
    // Without its thread the stack can do nothing: every peer asked for is refused at once.
    write_to_stderr("The WebRTC stack is unavailable: its thread could not start: " + thread.error() + "\n");
    failed_ = true;
    ready_ = true;
    setup_.release();
  }

  // Released by the WebRTC thread once its set-up is done (or by the constructor when the
  // thread never started); only that thread touches it after the constructor.
  platform::ExitHold setup_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> ready_{false};
  std::atomic<bool> failed_{false};
  bool running_ = false;  // set in the constructor, read only after it
};

// ---- Conversions ----------------------------------------------------------------------

SignalingState from_gst(GstWebRTCSignalingState s) {
  switch (s) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE: return SignalingState::Stable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED: return SignalingState::Closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return SignalingState::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return SignalingState::HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return SignalingState::HaveLocalPranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return SignalingState::HaveRemotePranswer;
  }
  return SignalingState::Unspecified;
}
IceConnectionState from_gst(GstWebRTCICEConnectionState s) {
  switch (s) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW: return IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING: return IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED: return IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED: return IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED: return IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED: return IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED: return IceConnectionState::Closed;
  }
  return IceConnectionState::Unspecified;
}
IceGatheringState from_gst(GstWebRTCICEGatheringState s) {
  switch (s) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW: return IceGatheringState::New;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING: return IceGatheringState::Gathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE: return IceGatheringState::Complete;
  }
  return IceGatheringState::Unspecified;
}
PeerConnectionState from_gst(GstWebRTCPeerConnectionState s) {
  switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return PeerConnectionState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return PeerConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return PeerConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return PeerConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return PeerConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return PeerConnectionState::Closed;
  }
  return PeerConnectionState::Unspecified;
}
std::string dtls_state_name(GstWebRTCDTLSTransportState s) {
  switch (s) {
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW: return "new";
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED: return "closed";
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED: return "failed";
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTING: return "connecting";
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED: return "connected";
  }
  return "new";
}
GstWebRTCSDPType to_gst(SdpType t) {
  switch (t) {
    case SdpType::offer: return GST_WEBRTC_SDP_TYPE_OFFER;
    case SdpType::pranswer: return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case SdpType::answer: return GST_WEBRTC_SDP_TYPE_ANSWER;
    case SdpType::rollback: return GST_WEBRTC_SDP_TYPE_ROLLBACK;
  }
  return GST_WEBRTC_SDP_TYPE_OFFER;
}
SdpType from_gst(GstWebRTCSDPType t) {
  switch (t) {
    case GST_WEBRTC_SDP_TYPE_OFFER: return SdpType::offer;
    case GST_WEBRTC_SDP_TYPE_PRANSWER: return SdpType::pranswer;
    case GST_WEBRTC_SDP_TYPE_ANSWER: return SdpType::answer;
    case GST_WEBRTC_SDP_TYPE_ROLLBACK: return SdpType::rollback;
  }
  return SdpType::offer;
}

std::optional<SocketAddress> endpoint_of(const NiceAddress& address) {
  gchar text[NICE_ADDRESS_STRING_LEN] = {};
  nice_address_to_string(&address, text);
  return platform::parse_ip_address(text, static_cast<std::uint16_t>(nice_address_get_port(&address)));
}

// "candidate:F C udp P ADDRESS PORT typ host ..." -> the endpoint of a host candidate.
std::optional<SocketAddress> host_candidate_endpoint(std::string_view candidate) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < candidate.size() && tokens.size() < 8) {
    while (i < candidate.size() && candidate[i] == ' ') ++i;
    std::size_t start = i;
    while (i < candidate.size() && candidate[i] != ' ') ++i;
    if (i > start) tokens.push_back(candidate.substr(start, i - start));
  }
  if (tokens.size() < 8 || tokens[6] != "typ" || tokens[7] != "host") return std::nullopt;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(tokens[5].data(), tokens[5].data() + tokens[5].size(), port);
  if (ec != std::errc() || end != tokens[5].data() + tokens[5].size()) return std::nullopt;
  return platform::parse_ip_address(tokens[4], port);
}

template <class T>
struct GstRef {
  T* p = nullptr;
  ~GstRef() {
    if (p) gst_object_unref(p);
  }
};

// ---- One peer -------------------------------------------------------------------------

class GstPeer;

struct PeerCore {
  std::shared_ptr<StackPeerEvents> events;
  TraceHandle trace;
  std::mutex route_mutex;
  std::optional<SocketAddress> route_local, route_remote;
  std::atomic<bool> ice_transport_hooked{false};
  // The checks of the peer's agent, followed from its making until the connection is up or
  // torn down, then kept as they stood.
  std::shared_ptr<IceCheckLog> checks = std::make_shared<IceCheckLog>();
  std::uintptr_t agent_key = 0;
  std::atomic<bool> checks_watched{false};
  std::atomic<bool> detached{false};
  // Who waits for the teardown's end; `closed` once it ended.
  std::mutex close_mutex;
  bool closed = false;
  std::vector<std::function<void()>> close_waiters;
};

// Teardowns under way: a process about to exit lets them finish (bounded). Never
// destroyed (see WorkCount).
platform::WorkCount& teardowns() {
  static auto* teardowns = new platform::WorkCount();
  return *teardowns;
}

// The pipelines being stopped, each by when it began: the one step of a teardown that
// has no bound of ours. Never destroyed: a stuck release may outlive the exit.
class Releases {
public:
  static Releases& instance() {
    static auto* releases = new Releases();
    return *releases;
  }
  std::uint64_t begin() {
    std::lock_guard lock(mutex_);
    started_.emplace(++last_, std::chrono::steady_clock::now());
    return last_;
  }
  // Whether the release counted as stuck when it ended.
  bool end(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = started_.find(id);
    if (found == started_.end()) return false;
    const bool stuck = found->second <= std::chrono::steady_clock::now() - kTeardownStuckAfter;
    started_.erase(found);
    return stuck;
  }
  bool under_way(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    return started_.count(id) > 0;
  }
  std::size_t begun_before(std::chrono::steady_clock::time_point instant) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(started_.begin(), started_.end(), [instant](const auto& r) { return r.second <= instant; }));
  }

private:
  mutable std::mutex mutex_;
  std::uint64_t last_ = 0;
  std::map<std::uint64_t, std::chrono::steady_clock::time_point> started_;
};

// Who is told that the count of stuck teardowns changed. Never destroyed, as Releases.
class StuckWatchers {
public:
  static StuckWatchers& instance() {
    static auto* watchers = new StuckWatchers();
    return *watchers;
  }
  std::uint64_t add(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    watchers_.emplace(++last_, std::move(changed));
    return last_;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    watchers_.erase(id);
  }
  // Called outside the lock: a watcher may take locks of its own.
  void changed() {
    std::vector<std::function<void()>> told;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, watcher] : watchers_) told.push_back(watcher);
    }
    for (const auto& watcher : told) watcher();
  }

private:
  std::mutex mutex_;
  std::uint64_t last_ = 0;
  std::map<std::uint64_t, std::function<void()>> watchers_;
};

// Runs `step` on the WebRTC thread after `ms`.
void after(guint ms, std::function<void()> step) {
  GSource* source = g_timeout_source_new(ms);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(step)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, GlibLoop::instance().context());
  g_source_unref(source);
}

// A release's record, begun as its pipeline is asked to stop: it counts in
// stuck_webrtc_teardowns from `kTeardownStuckAfter` on, and the watchers are told then if it
// is still under way, as the refusal of new viewers may begin.
std::uint64_t begin_release() {
  const std::uint64_t release = Releases::instance().begin();
  after(static_cast<guint>(std::chrono::milliseconds(kTeardownStuckAfter).count()) + 1, [release] {
    if (Releases::instance().under_way(release)) StuckWatchers::instance().changed();
  });
  return release;
}

// Ends a release's record; `ended` runs once it no longer counts, and then, if it counted as
// stuck, the watchers are told, as the refusal may lift.
void end_release(std::uint64_t release, const std::function<void()>& ended) {
  const bool stuck = Releases::instance().end(release);
  if (ended) ended();
  if (stuck) StuckWatchers::instance().changed();
}

// The handlers' user data: a shared handle to the core, released when GLib drops the
// closure, which happens only after any running call of the handler returned.
using CoreRef = std::shared_ptr<PeerCore>;
gpointer core_data(const CoreRef& core) { return new CoreRef(core); }
void release_core(gpointer data, GClosure*) { delete static_cast<CoreRef*>(data); }
PeerCore& core_of(gpointer data) { return **static_cast<CoreRef*>(data); }

class GstPeer final : public StackPeer, public std::enable_shared_from_this<GstPeer> {
public:
  GstPeer(std::shared_ptr<StackPeerEvents> events, TraceHandle trace) : core_(std::make_shared<PeerCore>()) {
    core_->events = std::move(events);
    core_->trace = std::move(trace);
  }
  ~GstPeer() override {
    // Dropped without a close: tear down on the WebRTC thread all the same.
    if (!closing_.exchange(true)) start_teardown(take_parts());
    // Our own references go on the WebRTC thread too: the last reference of an element
    // joins its streaming threads, which must never happen on a thread of the runtimes
    // (it can wait there for ever), and this may be the last one once the teardown ended.
    // Until they have run they count as a teardown under way: the last one frees the DTLS
    // elements' OpenSSL state, which must not meet OpenSSL's own cleanup at exit.
    if (channel_ || ice_ || webrtc_) {
      teardowns().add();
      GlibLoop::instance().post([channel = channel_, ice = ice_, webrtc = webrtc_] {
        if (channel) g_object_unref(channel);
        if (ice) gst_object_unref(ice);
        if (webrtc) gst_object_unref(webrtc);
        teardowns().done();
      });
    }
  }

  // Runs on the WebRTC thread.
  bool build(const StackIceSettings& ice, const ChannelSettings& channel) {
    static std::atomic<std::uint64_t> serial{0};
    const std::string name = fmt::format("ws-peer-{}", serial.fetch_add(1) + 1);
    parts_.pipeline = gst_pipeline_new(name.c_str());
    if (!parts_.pipeline) return false;
    gst_object_ref_sink(parts_.pipeline);
    parts_.webrtc = gst_element_factory_make("webrtcbin", name.c_str());
    if (!parts_.webrtc) return false;
    gst_object_ref(parts_.webrtc);
    gst_bin_add(GST_BIN(parts_.pipeline), parts_.webrtc);
    g_object_set(parts_.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "ice-transport-policy",
                 ice.relay_only ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL, nullptr);
    if (!ice.stun_server.empty()) g_object_set(parts_.webrtc, "stun-server", ice.stun_server.c_str(), nullptr);
    for (const auto& turn : ice.turn_servers) {
      std::string uri(turn.view());
      gboolean added = FALSE;
      g_signal_emit_by_name(parts_.webrtc, "add-turn-server", uri.c_str(), &added);
      platform::wipe(uri);
      if (!added) return false;
    }
    parts_.has_turn = !ice.turn_servers.empty();

    GstWebRTCICE* agent_wrapper = nullptr;
    g_object_get(parts_.webrtc, "ice-agent", &agent_wrapper, nullptr);
    if (!agent_wrapper) return false;
    parts_.ice = agent_wrapper;
    // Once one address is added libnice gathers from the added ones alone.
    for (const auto& address : ice.local_addresses) {
      gboolean ok = FALSE;
      g_signal_emit_by_name(parts_.ice, "add-local-ip-address", address.c_str(), &ok);
      if (!ok) return false;
    }
    g_object_set(parts_.ice, "ice-tcp", FALSE, nullptr);
    NiceAgent* agent = nullptr;
    g_object_get(parts_.ice, "agent", &agent, nullptr);
    if (!agent) return false;
    parts_.agent = agent;
    core_->agent_key = reinterpret_cast<std::uintptr_t>(agent);
    core_->checks_watched = true;
    watch_checks(core_->agent_key, core_->checks);
    // UPnP would multicast SSDP on the LAN while gathering; keep-alive checks are what
    // notices a vanished peer in 1.22 (it has no consent freshness). libnice paces every
    // gathering and check transaction 20 ms apart: a TURN allocation's challenge and retry
    // then cost two ticks on each side, half the time of a relayed open. A data channel
    // with a handful of candidate pairs may pace at the 5 ms floor ICE allows.
    g_object_set(parts_.agent, "upnp", FALSE, "keepalive-conncheck", TRUE, "stun-pacing-timer", kIcePacingMs,
                 nullptr);

    connect(parts_.webrtc, "on-ice-candidate", G_CALLBACK(on_ice_candidate));
    connect(parts_.webrtc, "notify::ice-gathering-state", G_CALLBACK(on_gathering));
    connect(parts_.webrtc, "notify::connection-state", G_CALLBACK(on_connection));
    connect(parts_.webrtc, "notify::signaling-state", G_CALLBACK(on_signaling));
    connect(parts_.webrtc, "on-data-channel", G_CALLBACK(on_remote_channel));
    connect(parts_.pipeline, "deep-element-added", G_CALLBACK(on_element_added));
    connect(parts_.agent, "new-selected-pair-full", G_CALLBACK(on_selected_pair));

    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(parts_.pipeline));
    parts_.bus_watch = gst_bus_create_watch(bus);
    gst_object_unref(bus);
    g_source_set_callback(parts_.bus_watch, G_SOURCE_FUNC(+[](GstBus*, GstMessage*, gpointer) {
                            return gboolean(TRUE);
                          }),
                          nullptr, nullptr);
    g_source_attach(parts_.bus_watch, GlibLoop::instance().context());

    if (gst_element_set_state(parts_.pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) return false;
    GstStructure* options = gst_structure_new("application/x-data-channel", "ordered", G_TYPE_BOOLEAN, TRUE,
                                              "protocol", G_TYPE_STRING, channel.protocol.c_str(), "negotiated",
                                              G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, channel.id, nullptr);
    GstWebRTCDataChannel* dc = nullptr;
    g_signal_emit_by_name(parts_.webrtc, "create-data-channel", channel.label.c_str(), options, &dc);
    gst_structure_free(options);
    if (!dc) return false;
    parts_.channel = dc;
    g_object_set(parts_.channel, "buffered-amount-low-threshold", static_cast<guint64>(256 * 1024), nullptr);
    connect(parts_.channel, "on-open", G_CALLBACK(on_channel_open));
    connect(parts_.channel, "on-close", G_CALLBACK(on_channel_close));
    connect(parts_.channel, "on-error", G_CALLBACK(on_channel_error));
    connect(parts_.channel, "on-message-data", G_CALLBACK(on_channel_data));
    connect(parts_.channel, "on-message-string", G_CALLBACK(on_channel_string));
    connect(parts_.channel, "on-buffered-amount-low", G_CALLBACK(on_channel_low));
    connect(parts_.channel, "notify::ready-state", G_CALLBACK(on_channel_ready_state));
    if (gst_element_set_state(parts_.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return false;
    webrtc_ = GST_ELEMENT(gst_object_ref(parts_.webrtc));
    channel_ = GST_WEBRTC_DATA_CHANNEL(g_object_ref(parts_.channel));
    ice_ = GST_WEBRTC_ICE(gst_object_ref(parts_.ice));
    return true;
  }

  void create_offer(DescriptionDone done) override { create_description("create-offer", "offer", std::move(done)); }
  void create_answer(DescriptionDone done) override { create_description("create-answer", "answer", std::move(done)); }

  void set_local_description(SessionDescription d, Done done) override {
    set_description("set-local-description", std::move(d), std::move(done));
  }
  void set_remote_description(SessionDescription d, Done done) override {
    set_description("set-remote-description", std::move(d), std::move(done));
  }

  void add_ice_candidate(std::string candidate, Done done) override {
    if (closing_ || !webrtc_) return done(StackResult::failed);
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", 0u, candidate.c_str());
    done(StackResult::ok);
  }

  std::optional<SessionDescription> local_description() const override {
    if (closing_ || !webrtc_) return std::nullopt;
    GstWebRTCSessionDescription* d = nullptr;
    g_object_get(webrtc_, "local-description", &d, nullptr);
    if (!d) return std::nullopt;
    gchar* text = gst_sdp_message_as_text(d->sdp);
    SessionDescription out{from_gst(d->type), text ? text : ""};
    g_free(text);
    gst_webrtc_session_description_free(d);
    return out;
  }

  bool send(std::span<const unsigned char> bytes) override {
    if (closing_ || !channel_) return false;
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GError* error = nullptr;
    const bool ok = gst_webrtc_data_channel_send_data_full(channel_, data, &error);
    g_bytes_unref(data);
    if (error) g_error_free(error);
    return ok;
  }

  std::uint64_t buffered_amount() const override {
    if (!channel_) return 0;
    guint64 amount = 0;
    g_object_get(channel_, "buffered-amount", &amount, nullptr);
    return amount;
  }

  void statistics(std::function<void(std::optional<StackStatistics>)> done) override {
    GlibLoop::instance().post([self = shared_from_this(), done = std::move(done)] {
      if (self->closing_ || !self->webrtc_) return done(std::nullopt);
      done(self->read_statistics());
    });
  }

  void close(std::function<void()> done) override {
    {
      std::lock_guard lock(core_->close_mutex);
      if (!core_->closed) {
        core_->close_waiters.push_back(std::move(done));
        done = nullptr;
      }
    }
    // Already torn down: answer on the WebRTC thread all the same.
    if (done) GlibLoop::instance().post(std::move(done));
    if (!closing_.exchange(true)) start_teardown(take_parts());
  }

private:
  struct Parts {
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GstWebRTCDataChannel* channel = nullptr;
    GstWebRTCICE* ice = nullptr;
    NiceAgent* agent = nullptr;
    GSource* bus_watch = nullptr;
    bool has_turn = false;
    std::vector<std::pair<gpointer, gulong>> handlers;
    std::shared_ptr<PeerCore> core;
  };

  Parts take_parts() {
    Parts p = std::exchange(parts_, Parts{});
    p.core = core_;
    return p;
  }

  void connect(gpointer instance, const char* signal, GCallback callback) {
    gulong id = g_signal_connect_data(instance, signal, callback, core_data(core_), release_core, GConnectFlags(0));
    parts_.handlers.emplace_back(instance, id);
  }

  // A teardown in the order the trial settled on: handlers off, the channel's reset given
  // up to 500 ms to leave, TURN allocations released (up to 1 s), pipeline to NULL,
  // references dropped. The two waits are timers and callbacks on the WebRTC thread, never
  // a blocking wait there: every other peer's work and teardown goes on meanwhile, so
  // many peers closing at once take about as long as the slowest.
  struct Teardown {
    Parts parts;
    gint64 channel_deadline = 0;
    bool turn_released = false;  // the release answered or timed out
  };
  using TeardownRef = std::shared_ptr<Teardown>;

  static void stop_following_checks(PeerCore& core) {
    if (core.checks_watched.exchange(false)) unwatch_checks(core.agent_key);
  }

  static void start_teardown(Parts parts) {
    if (parts.core) stop_following_checks(*parts.core);
    teardowns().add();
    auto t = std::make_shared<Teardown>();
    t->parts = std::move(parts);
    GlibLoop::instance().post([t] { begin_teardown(t); });
  }

  static void begin_teardown(const TeardownRef& t) {
    auto& p = t->parts;
    for (auto [instance, id] : p.handlers) g_signal_handler_disconnect(instance, id);
    p.handlers.clear();
    // Resets the channel's stream and gives the reset a moment to leave, so the other side
    // sees the channel close now rather than when its keep-alive checks give up.
    if (p.channel) {
      GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
      g_object_get(p.channel, "ready-state", &state, nullptr);
      if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
        gst_webrtc_data_channel_close(p.channel);
        t->channel_deadline = g_get_monotonic_time() + 500 * G_TIME_SPAN_MILLISECOND;
        return wait_channel_closed(t);
      }
    }
    release_turn_allocations(t);
  }

  static void wait_channel_closed(const TeardownRef& t) {
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(t->parts.channel, "ready-state", &state, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED || g_get_monotonic_time() >= t->channel_deadline)
      return release_turn_allocations(t);
    after(2, [t] { wait_channel_closed(t); });
  }

  // 1.22 never frees its TURN allocations, so the server would keep them for their whole
  // lifetime; libnice's close does. It answers on the caller's thread-default context,
  // which on the WebRTC thread is the loop's own.
  static void release_turn_allocations(const TeardownRef& t) {
    auto& p = t->parts;
    if (!p.has_turn || !p.agent) return finish_teardown(t);
    nice_agent_close_async(
        p.agent,
        [](GObject*, GAsyncResult*, gpointer data) {
          std::unique_ptr<TeardownRef> held(static_cast<TeardownRef*>(data));
          turn_released(*held);
        },
        new TeardownRef(t));
    after(1000, [t] { turn_released(t); });
  }

  static void turn_released(const TeardownRef& t) {
    if (std::exchange(t->turn_released, true)) return;
    finish_teardown(t);
  }

  static void finish_teardown(const TeardownRef& t) {
    Parts p = std::exchange(t->parts, Parts{});
    if (p.bus_watch) {
      g_source_destroy(p.bus_watch);
      g_source_unref(p.bus_watch);
      p.bus_watch = nullptr;
    }
    // Stopping the pipeline joins its streaming threads, and one stuck sending towards a
    // peer that stopped taking data never returns: that wait is left to a thread of its
    // own, so the one WebRTC thread and every other peer go on. Such a thread and its
    // pipeline then stay for the process; they are counted (stuck_webrtc_teardowns), and a
    // host takes no new viewer while a few are.
    // Once it counts as stuck, and once a stuck one ends, the refusal of new viewers may
    // begin or lift: whoever shows it is told.
    const std::uint64_t release = begin_release();
    auto core = p.core;
    auto started = platform::start_named_thread("webrtc-release", [release, p = std::move(p)]() mutable {
      release_parts(p);
      end_release(release, [] { teardowns().done(); });
    });
    if (started) {
      started->detach();
      return;
    }
    // No thread for the release: the pipeline is left as it stands (it counts as stuck from
    // now on), and whoever waits for the close is answered.
    write_to_stderr("Workspace WebRTC failure: a peer connection's pipeline cannot be stopped: " + started.error() + "\n");
    answer_close(core);
  }

  // Everything the release held is let go before the teardown counts as ended.
  static void release_parts(Parts& p) {
    if (p.pipeline) gst_element_set_state(p.pipeline, GST_STATE_NULL);
    if (p.channel) g_object_unref(p.channel);
    if (p.agent) g_object_unref(p.agent);
    if (p.ice) gst_object_unref(p.ice);
    if (p.webrtc) gst_object_unref(p.webrtc);
    if (p.pipeline) gst_object_unref(p.pipeline);
    auto core = std::move(p.core);
    p = Parts{};
    answer_close(core);
  }

  static void answer_close(std::shared_ptr<PeerCore>& core) {
    std::vector<std::function<void()>> waiters;
    if (core) {
      if (!core->detached.exchange(true) && core->events) core->events->on_detached();
      std::lock_guard lock(core->close_mutex);
      core->closed = true;
      waiters.swap(core->close_waiters);
    }
    core.reset();
    for (auto& done : waiters)
      if (done) done();
  }

  void create_description(const char* signal, const char* field, DescriptionDone done) {
    if (closing_ || !webrtc_) return done(std::nullopt);
    struct Call {
      DescriptionDone done;
      std::string field;
    };
    auto* call = new Call{std::move(done), field};
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise* p, gpointer data) {
          auto* c = static_cast<Call*>(data);
          std::optional<SessionDescription> out;
          if (gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED) {
            const GstStructure* reply = gst_promise_get_reply(p);
            GstWebRTCSessionDescription* d = nullptr;
            if (reply && gst_structure_get(reply, c->field.c_str(), GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr) &&
                d) {
              gchar* text = gst_sdp_message_as_text(d->sdp);
              out = SessionDescription{from_gst(d->type), text ? text : ""};
              g_free(text);
              gst_webrtc_session_description_free(d);
            }
          }
          c->done(std::move(out));
          c->done = nullptr;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
    g_signal_emit_by_name(webrtc_, signal, nullptr, promise);
    gst_promise_unref(promise);
  }

  void set_description(const char* signal, SessionDescription description, Done done) {
    if (closing_ || !webrtc_) return done(StackResult::failed);
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(description.sdp.c_str(), &sdp) != GST_SDP_OK || !sdp) {
      if (sdp) gst_sdp_message_free(sdp);
      return done(StackResult::unparsable);
    }
    GstWebRTCSessionDescription* d = gst_webrtc_session_description_new(to_gst(description.type), sdp);
    auto* call = new Done(std::move(done));
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise* p, gpointer data) {
          auto* done = static_cast<Done*>(data);
          StackResult result = StackResult::failed;
          if (gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED) {
            const GstStructure* reply = gst_promise_get_reply(p);
            result = reply && gst_structure_has_field(reply, "error") ? StackResult::failed : StackResult::ok;
          }
          (*done)(result);
          *done = nullptr;
        },
        call, [](gpointer data) { delete static_cast<Done*>(data); });
    g_signal_emit_by_name(webrtc_, signal, d, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(d);
  }

  std::optional<StackStatistics> read_statistics() {
    StackStatistics stats;
    GstWebRTCSCTPTransport* sctp = nullptr;
    g_object_get(webrtc_, "sctp-transport", &sctp, nullptr);
    if (!sctp) return std::nullopt;
    GstWebRTCDTLSTransport* dtls = nullptr;
    g_object_get(sctp, "transport", &dtls, nullptr);
    gst_object_unref(sctp);
    if (!dtls) return std::nullopt;
    GstWebRTCDTLSTransportState dtls_state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    GstWebRTCICETransport* ice = nullptr;
    g_object_get(dtls, "state", &dtls_state, "transport", &ice, nullptr);
    gst_object_unref(dtls);
    stats.dtls = dtls_state_name(dtls_state);
    if (!ice) return stats;
    GstWebRTCICEConnectionState ice_state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    GstWebRTCICEStream* stream = nullptr;
    g_object_get(ice, "state", &ice_state, nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "stream")) g_object_get(ice, "stream", &stream, nullptr);
    gst_object_unref(ice);
    stats.ice = from_gst(ice_state);
    if (stream && ice_) {
      GstWebRTCICECandidateStats* local = nullptr;
      GstWebRTCICECandidateStats* remote = nullptr;
      // The selected pair, never the list of local candidates: 1.22 crashes listing a relay.
      if (gst_webrtc_ice_get_selected_pair(ice_, stream, &local, &remote) && local && remote) {
        stats.pair = SelectedPair{{local->ipaddr ? local->ipaddr : "", static_cast<std::uint16_t>(local->port),
                                   local->type ? local->type : ""},
                                  {remote->ipaddr ? remote->ipaddr : "", static_cast<std::uint16_t>(remote->port),
                                   remote->type ? remote->type : ""}};
      }
      if (local) gst_webrtc_ice_candidate_stats_free(local);
      if (remote) gst_webrtc_ice_candidate_stats_free(remote);
    }
    if (stream) gst_object_unref(stream);
    stats.checks = core_->checks->pairs();
    return stats;
  }

  // ---- Handlers (stack threads) ----

  static void on_ice_candidate(GstElement*, guint, gchar* candidate, gpointer data) {
    auto& core = core_of(data);
    if (auto endpoint = host_candidate_endpoint(candidate ? candidate : "")) trace_udp_bound(*core.trace, *endpoint);
  }
  static void on_gathering(GObject* o, GParamSpec*, gpointer data) {
    GstWebRTCICEGatheringState s = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(o, "ice-gathering-state", &s, nullptr);
    core_of(data).events->on_gathering_state(from_gst(s));
  }
  static void on_signaling(GObject* o, GParamSpec*, gpointer data) {
    GstWebRTCSignalingState s = GST_WEBRTC_SIGNALING_STATE_STABLE;
    g_object_get(o, "signaling-state", &s, nullptr);
    core_of(data).events->on_signaling_state(from_gst(s));
  }
  static void on_connection(GObject* o, GParamSpec*, gpointer data) {
    GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(o, "connection-state", &s, nullptr);
    auto& core = core_of(data);
    hook_ice_transport(o, data);
    if (s == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) stop_following_checks(core);
    core.events->on_connection_state(from_gst(s));
  }
  // "ice=" follows the ICE transport's own state: 1.22's aggregate ICE state stays "new"
  // for a data-only session. The transport exists once a description is applied.
  static void hook_ice_transport(GObject* webrtc, gpointer data) {
    auto& core = core_of(data);
    if (core.ice_transport_hooked) return;
    GstWebRTCSCTPTransport* sctp = nullptr;
    g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
    if (!sctp) return;
    GstWebRTCDTLSTransport* dtls = nullptr;
    g_object_get(sctp, "transport", &dtls, nullptr);
    gst_object_unref(sctp);
    if (!dtls) return;
    GstWebRTCICETransport* ice = nullptr;
    g_object_get(dtls, "transport", &ice, nullptr);
    gst_object_unref(dtls);
    if (!ice) return;
    if (!core.ice_transport_hooked.exchange(true)) {
      // The transport outlives the pipeline's handlers only until teardown drops the
      // webrtcbin; the closure holds the core, never the transport.
      g_signal_connect_data(ice, "notify::state", G_CALLBACK(on_ice_state), new CoreRef(*static_cast<CoreRef*>(data)),
                            release_core, GConnectFlags(0));
      GstWebRTCICEConnectionState s = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
      g_object_get(ice, "state", &s, nullptr);
      core.events->on_ice_state(from_gst(s));
    }
    gst_object_unref(ice);
  }
  static void on_ice_state(GObject* o, GParamSpec*, gpointer data) {
    auto& core = core_of(data);
    if (core.detached) return;
    GstWebRTCICEConnectionState s = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(o, "state", &s, nullptr);
    core.events->on_ice_state(from_gst(s));
  }
  // The workspace channel is negotiated on both sides; a channel the peer announces in
  // band is not ours and is closed (on the WebRTC thread, never on the peer's own).
  static void on_remote_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer) {
    g_object_ref(channel);
    GlibLoop::instance().post([channel] {
      gst_webrtc_data_channel_close(channel);
      g_object_unref(channel);
    });
  }
  static void on_channel_open(GstWebRTCDataChannel*, gpointer data) {
    core_of(data).events->on_channel_event({ChannelEventKind::opened, {}});
  }
  static void on_channel_close(GstWebRTCDataChannel*, gpointer data) {
    core_of(data).events->on_channel_event({ChannelEventKind::closed, {}});
  }
  static void on_channel_error(GstWebRTCDataChannel*, GError*, gpointer data) {
    core_of(data).events->on_channel_event({ChannelEventKind::error, {}});
  }
  static void on_channel_low(GstWebRTCDataChannel*, gpointer data) {
    core_of(data).events->on_channel_event({ChannelEventKind::buffered_low, {}});
  }
  static void on_channel_ready_state(GObject* o, GParamSpec*, gpointer data) {
    GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(o, "ready-state", &s, nullptr);
    if (s == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING) core_of(data).events->on_channel_event({ChannelEventKind::closing, {}});
  }
  static void on_channel_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    ChannelEvent event{ChannelEventKind::message, {}};
    if (bytes) {
      gsize size = 0;
      auto* p = static_cast<const unsigned char*>(g_bytes_get_data(bytes, &size));
      event.bytes.assign(p, p + size);
    }
    core_of(data).events->on_channel_event(std::move(event));
  }
  static void on_channel_string(GstWebRTCDataChannel*, gchar* text, gpointer data) {
    ChannelEvent event{ChannelEventKind::message, {}};
    if (text) event.bytes.assign(text, text + std::strlen(text));
    core_of(data).events->on_channel_event(std::move(event));
  }

  static void on_selected_pair(NiceAgent*, guint, guint, NiceCandidate* local, NiceCandidate* remote, gpointer data) {
    auto& core = core_of(data);
    if (!local || !remote) return;
    auto l = endpoint_of(local->addr);
    auto r = endpoint_of(remote->addr);
    std::lock_guard lock(core.route_mutex);
    core.route_local = l;
    core.route_remote = r;
  }

  // Datagrams are seen at the ICE source and sink: what libnice passes up or down (DTLS;
  // its own STUN checks stay inside libnice).
  static void on_element_added(GstBin*, GstBin*, GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory) return;
    const gchar* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    const bool source = g_strcmp0(name, "nicesrc") == 0;
    const bool sink = g_strcmp0(name, "nicesink") == 0;
    if (!source && !sink) return;
    GstPad* pad = gst_element_get_static_pad(element, source ? "src" : "sink");
    if (!pad) return;
    auto* probe = new std::pair<CoreRef, DatagramDirection>(*static_cast<CoreRef*>(data),
                                                            source ? DatagramDirection::rx : DatagramDirection::tx);
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), on_datagrams,
                      probe, [](gpointer p) { delete static_cast<std::pair<CoreRef, DatagramDirection>*>(p); });
    gst_object_unref(pad);
  }

  static void trace_buffer(PeerCore& core, DatagramDirection direction, GstBuffer* buffer) {
    auto& trace = *core.trace;
    std::optional<SocketAddress> local, remote;
    {
      std::lock_guard lock(core.route_mutex);
      local = core.route_local;
      remote = core.route_remote;
    }
    const SocketAddress unknown{};
    const auto now = std::chrono::steady_clock::now();
    if (now - trace.started > kTraceDatagramWindow) {
      trace_datagram(trace, direction, unknown, unknown, {}, now);  // counted only
      return;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    trace_datagram(trace, direction, local.value_or(unknown), remote.value_or(unknown),
                   std::span<const unsigned char>(map.data, map.size), now);
    gst_buffer_unmap(buffer, &map);
  }

  static GstPadProbeReturn on_datagrams(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& [core, direction] = *static_cast<std::pair<CoreRef, DatagramDirection>*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
      trace_buffer(*core, direction, GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
      GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
      for (guint i = 0; i < gst_buffer_list_length(list); ++i) trace_buffer(*core, direction, gst_buffer_list_get(list, i));
    }
    return GST_PAD_PROBE_OK;
  }

  std::shared_ptr<PeerCore> core_;
  Parts parts_;
  // References of our own, set once the peer is built and dropped with it, so a call that
  // races a close meets a torn-down but living element.
  GstElement* webrtc_ = nullptr;
  GstWebRTCDataChannel* channel_ = nullptr;
  GstWebRTCICE* ice_ = nullptr;
  std::atomic<bool> closing_{false};
};

}  // namespace

void prepare_webrtc_stack() { (void)GlibLoop::instance(); }

bool webrtc_stack_ready() { return g_stack_started && GlibLoop::instance().ready(); }

std::size_t webrtc_teardowns_under_way() { return teardowns().count(); }

std::size_t stuck_webrtc_teardowns() {
  return Releases::instance().begun_before(std::chrono::steady_clock::now() - kTeardownStuckAfter);
}

std::uint64_t watch_stuck_teardowns(std::function<void()> changed) {
  return StuckWatchers::instance().add(std::move(changed));
}

void unwatch_stuck_teardowns(std::uint64_t id) { StuckWatchers::instance().remove(id); }

namespace {
// The records the test seam began: its end takes no other, so that a real teardown's
// record, which only its release may end, is never ended from outside. Never destroyed,
// as Releases.
class SeamRecords {
public:
  static SeamRecords& instance() {
    static auto* records = new SeamRecords();
    return *records;
  }
  void add(std::uint64_t record) {
    std::lock_guard lock(mutex_);
    records_.insert(record);
  }
  bool take(std::uint64_t record) {
    std::lock_guard lock(mutex_);
    return records_.erase(record) > 0;
  }

private:
  std::mutex mutex_;
  std::set<std::uint64_t> records_;
};
}  // namespace

std::uint64_t begin_release_record_for_tests() {
  const std::uint64_t record = begin_release();
  SeamRecords::instance().add(record);
  return record;
}

bool end_release_record_for_tests(std::uint64_t record) {
  if (!SeamRecords::instance().take(record)) return false;
  end_release(record, {});
  return true;
}

bool settle_webrtc_stack(std::chrono::milliseconds limit) {
  if (!g_stack_started) return true;
  auto done = std::make_shared<std::promise<void>>();
  auto ran = done->get_future();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  GlibLoop::instance().post([done] { done->set_value(); });
  if (ran.wait_until(deadline) != std::future_status::ready) return false;
  return teardowns().wait_idle_until(deadline);
}

void StackPeer::create(StackIceSettings ice, ChannelSettings channel, std::shared_ptr<StackPeerEvents> events,
                       TraceHandle trace, Created done) {
  if (!GlibLoop::instance().running()) return done(nullptr);
  auto peer = std::make_shared<GstPeer>(std::move(events), std::move(trace));
  GlibLoop::instance().post([peer, ice = std::move(ice), channel = std::move(channel), done = std::move(done)]() mutable {
    if (GlibLoop::instance().failed() || !peer->build(ice, channel)) {
      peer.reset();  // tears the half-built pipeline down
      return done(nullptr);
    }
    done(std::move(peer));
  });
}

std::size_t ice_check_watches() {
  CheckWatches& c = check_watches();
  std::lock_guard lock(c.mutex);
  return c.watches.size();
}

bool stack_parses_sdp(std::string_view text) {
  if (!stack_symbols::load().empty()) return false;
  GstSDPMessage* sdp = nullptr;
  const std::string copy(text);
  const bool ok = gst_sdp_message_new_from_text(copy.c_str(), &sdp) == GST_SDP_OK && sdp;
  if (sdp) gst_sdp_message_free(sdp);
  return ok;
}

}  // namespace kestrane::remote
