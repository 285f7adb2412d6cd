/*
 * Checks, summarises and applies the two SDPs of a connection. The parsers walk the text line by
 * line and split candidate lines into fields, and the usability, sufficiency and summary functions
 * build on those fields. The local path sets a description, waits on the gathering state until the
 * candidates suffice or time runs out, then checks what it is about to return. The remote path
 * goes in a fixed order: check the SDP, admit the session on its fingerprint, set the body without
 * candidates, add the candidates, and only then record the admission on the peer.
 */
#include "remote/webrtc/descriptions.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "platform/socket.h"

namespace kestrane::remote {

namespace {

using K = WebRtcTransportError::Kind;

constexpr std::string_view kCandidatePrefix = "a=candidate:";

std::unexpected<WebRtcTransportError> fail(K kind) { return std::unexpected(WebRtcTransportError::of(kind)); }

// Lines split at line feeds, a carriage return before each dropped; `visit` returns false
// to stop.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A text without a final line feed still yields its last line, and one that ends in a line
    // feed yields no extra empty line. Blank lines in between are visited.
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!visit(line)) return;
  }
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_white(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white(s.back())) s.remove_suffix(1);
  return s;
}

// The first eight whitespace-separated fields after "a=candidate:", or fewer.
std::vector<std::string_view> candidate_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::string_view rest = line.substr(kCandidatePrefix.size());
  std::size_t i = 0;
  // Eight fields reach the candidate's kind at index 7. In "1 1 udp 99 ADDR 5000 typ host", f[2]
  // is the protocol, f[4] the address, f[5] the port and f[7] the kind. The fields are views into
  // the SDP, so they must not outlive it.
  while (i < rest.size() && fields.size() < 8) {
    while (i < rest.size() && is_white(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !is_white(rest[i])) ++i;
    if (i > start) fields.push_back(rest.substr(start, i - start));
  }
  return fields;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::uint16_t> candidate_port(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is dropped first: "+5000" gives 5000, while
  // "++5000" gives nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole field, so "5000x" is refused, as are 0 and 70000.
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void write_stderr_line(const std::string& line) {
  for (;;) {
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n >= 0 || errno != EINTR) return;
  }
}

// Turns a callback of the stack into an awaitable result. The callback shares ownership of the
// slot, so it may still run after this coroutine gave up at kStackCallLimit. A call that never
// answers reads as failed, which callers can't tell from a refusal by the stack.
Task<StackResult> stack_call(std::function<void(StackPeer::Done)> call) {
  auto slot = std::make_shared<Slot<StackResult>>();
  call([slot](StackResult r) { slot->set(r); });
  auto result = co_await wait_slot(slot, std::chrono::steady_clock::now() + kStackCallLimit);
  co_return result.value_or(StackResult::failed);
}

}  // namespace

// Walks every line until one breaks a rule: in the visitor, "return ok = false" both records the
// refusal and stops the walk. Returning the fingerprint in upper case lets it be compared as plain
// text whatever case the sender used.
std::expected<std::string, SdpRefusal> check_workspace_sdp(std::string_view sdp) {
  if (sdp.size() > kMaxSdpBytes) return std::unexpected(SdpRefusal{"sdp_too_large"});
  const SdpRefusal invalid{"invalid_workspace_sdp"};
  std::size_t media = 0;
  std::string fingerprint;
  bool ok = true;
  for_each_line(sdp, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    if (line.size() < 2) return true;
    if (line.starts_with("m=")) {
      // Any other kind of media section, such as audio, refuses the whole SDP; it is not skipped.
      if (line.size() < 14 || !line.starts_with("m=application ")) return ok = false;
      ++media;
      return true;
    }
    if (line.starts_with("a=fingerprint:")) {
      std::string_view rest = line.substr(14);
      if (!rest.starts_with("sha-256 ")) return ok = false;
      rest.remove_prefix(8);
      std::string upper;
      std::size_t parts = 0;
      std::size_t pos = 0;
      for (;;) {
        std::size_t colon = rest.find(':', pos);
        std::string_view part = rest.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
        // Each part must be exactly two hexadecimal digits, so an empty part from "AA::BB" or a
        // trailing colon is refused.
        if (part.size() != 2 || !is_hex(part[0]) || !is_hex(part[1])) return ok = false;
        ++parts;
        if (colon == std::string_view::npos) break;
        pos = colon + 1;
      }
      // SHA-256 is 32 bytes, hence 32 pairs and 31 colons, 95 characters in all.
      if (parts != 32) return ok = false;
      for (char c : rest) upper.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
      // The fingerprint may be repeated, for instance at session and at media level, but each copy
      // must be equal once in upper case; otherwise it would be unclear which certificate was
      // meant.
      if (!fingerprint.empty() && fingerprint != upper) return ok = false;
      fingerprint = std::move(upper);
    }
    return true;
  });
  // Two application sections pass the line checks above but are refused here, as is an SDP with no
  // section or no fingerprint.
  if (!ok || media != 1 || fingerprint.empty()) return std::unexpected(invalid);
  return fingerprint;
}

namespace {

// The port of a candidate line a peer could reach (relay only: a relay candidate), or nothing.
std::optional<std::uint16_t> usable_candidate_port(std::string_view line, bool relay_only) {
  if (!line.starts_with(kCandidatePrefix)) return std::nullopt;
  auto f = candidate_fields(line);
  if (f.size() < 8 || f[6] != "typ") return std::nullopt;
  const bool relay = f[7] == "relay";
  const bool direct = f[7] == "host" || f[7] == "srflx" || f[7] == "prflx";
  // Relay candidates pass in both modes, direct ones only when relay is not required. An unknown
  // kind is neither, so it is refused.
  if (!relay && !(direct && !relay_only)) return std::nullopt;
  auto address = platform::parse_ip_address(f[4]);
  if (!address) return std::nullopt;  // a name (".local") is not an address
  // An address whose bytes are all zero names no reachable host. Only the first 4 bytes are looked
  // at for IPv4, all 16 for IPv6.
  bool unspecified = true;
  for (std::size_t i = 0; i < (address->v6 ? 16u : 4u); ++i) unspecified = unspecified && address->bytes[i] == 0;
  if (unspecified) return std::nullopt;
  return candidate_port(f[5]);
}

}  // namespace

std::optional<std::uint16_t> first_usable_candidate_port(std::string_view sdp, bool relay_only) {
  std::optional<std::uint16_t> found;
  for_each_line(sdp, [&](std::string_view line) {
    // A candidate that is not usable leaves this empty and the walk goes on, so one bad port does
    // not hide a good candidate after it.
    found = usable_candidate_port(line, relay_only);
    return !found;
  });
  return found;
}

bool local_candidates_enough(const LocalGathering& gathering, std::string_view sdp) {
  if (gathering.relay_only) {
    std::size_t relays = 0;
    for_each_line(sdp, [&](std::string_view line) {
      if (usable_candidate_port(line, true)) ++relays;
      return true;
    });
    // With two TURN URLs and one relay candidate, 1 >= 2 fails and the wait goes on until a second
    // relay appears or gathering completes. Without any relay the answer is no, even when
    // gathering is complete.
    return relays > 0 && (gathering.complete || relays >= gathering.turn_urls);
  }
  if (gathering.complete) return true;
  // Relay candidates may still arrive, so a reflexive one must not end the wait early.
  if (gathering.has_turn_server) return false;
  // A server-reflexive address is enough when no TURN server could add relays.
  bool reflexive = false;
  for_each_line(sdp, [&](std::string_view line) {
    if (!line.starts_with(kCandidatePrefix)) return true;
    auto f = candidate_fields(line);
    reflexive = f.size() >= 8 && f[7] == "srflx";
    return !reflexive;
  });
  return reflexive;
}

std::string candidate_summary_line(std::string_view label, std::string_view sdp) {
  unsigned host = 0, reflexive = 0, relay = 0, tcp = 0;
  for_each_line(sdp, [&](std::string_view line) {
    if (!line.starts_with(kCandidatePrefix)) return true;
    auto f = candidate_fields(line);
    if (f.size() < 8) return true;
    if (f[7] == "host") ++host;
    if (f[7] == "srflx" || f[7] == "prflx") ++reflexive;
    if (f[7] == "relay") ++relay;
    // Setting bit 0x20 lowers an ASCII letter, so "TCP" and "tcp" both match. This count overlaps
    // the others: one TCP host candidate gives host=1 and tcp=1.
    if (f[2].size() == 3 && (f[2][0] | 0x20) == 't' && (f[2][1] | 0x20) == 'c' && (f[2][2] | 0x20) == 'p') ++tcp;
    return true;
  });
  return fmt::format("Workspace ICE {}: host={} reflexive={} relay={} tcp={}\n", label, host, reflexive, relay, tcp);
}

void print_candidate_summary(std::string_view label, std::string_view sdp) {
  write_stderr_line(candidate_summary_line(label, sdp));
}

Task<std::expected<SessionDescription, WebRtcTransportError>> apply_local_description(WorkspacePeer& peer,
                                                                                      SessionDescription description) {
  if (!peer.connection) co_return fail(K::Closed);
  const auto set = co_await stack_call(
      [&](StackPeer::Done done) { peer.connection->set_local_description(std::move(description), std::move(done)); });
  if (set != StackResult::ok) co_return fail(K::WebRtc);
  auto deadline = std::chrono::steady_clock::now() + kLocalCandidateWait;
  auto& gathering = peer.watches->gathering;
  bool graced = false;
  for (;;) {
    // The mark is taken before the state and the description are read, so that a change after
    // those reads is measured against it by the wait below.
    auto mark = seen(gathering.signal());
    const LocalGathering state{gathering.get(), peer.force_relay, peer.has_turn_server, peer.turn_urls};
    // A complete gathering without TURN, or with it and not relay only, needs no description.
    if (state.complete && !state.relay_only) break;
    // Read afresh on every pass, because candidates reach the description while the loop runs.
    auto current = peer.connection->local_description();
    if (local_candidates_enough(state, current ? std::string_view(current->sdp) : std::string_view())) break;
    const auto now = std::chrono::steady_clock::now();
    // Only relay-only peers get here with gathering complete. The grace can only shorten the wait:
    // completion at 3 s moves the deadline to 4 s, completion at 9.5 s leaves it at 10 s.
    if (state.complete && !graced) {
      graced = true;
      deadline = std::min(deadline, now + kRelayAfterGatheringGrace);
    }
    // Running out of time is not a failure yet: the description is used as it stands, and the
    // checks after the loop decide.
    if (now >= deadline) break;
    if (gathering.closed()) co_return fail(K::Closed);
    // The wait is capped at 50 ms, so the description is looked at again even when gathering
    // signals nothing.
    co_await wait_signal(mark, std::min(deadline, now + kLocalCandidatePoll));
    if (gathering.closed()) co_return fail(K::Closed);
  }
  auto local = peer.connection->local_description();
  if (!local) co_return fail(K::InvalidDescription);
  if (!check_workspace_sdp(local->sdp)) co_return fail(K::InvalidDescription);
  trace_event(*peer.trace,
              fmt::format("local_sdp type={} tag={}", sdp_type_name(local->type), trace_fingerprint(local->sdp)));
  trace_sdp_candidates(*peer.trace, "local", local->sdp);
  print_candidate_summary("local", local->sdp);
  // A description can be valid and still offer nothing the other side could reach; that is
  // reported as Timeout.
  if (!first_usable_candidate_port(local->sdp, peer.force_relay)) co_return fail(K::Timeout);
  co_return std::move(*local);
}

Task<std::expected<void, WebRtcTransportError>> apply_remote_description(
    WorkspacePeer& peer, SessionDescription remote, sync::AdmissionExpectation expectation,
    const sync::AdmissionIdentity& grant, sync::AdmissionRegistry& ledger, std::uint64_t now_ms) {
  // Every refusal closes the peer connection before it is returned.
  auto refuse = [&](WebRtcTransportError error) -> Task<std::expected<void, WebRtcTransportError>> {
    co_await close_workspace_peer(peer);
    co_return std::unexpected(error);
  };
  // A peer is admitted once. A second description is refused and, like the other refusals, also
  // closes the peer.
  if (peer.admitted_session) co_return co_await refuse(WebRtcTransportError::of(K::Closed));
  auto fingerprint = check_workspace_sdp(remote.sdp);
  if (!fingerprint) co_return co_await refuse(WebRtcTransportError::of(K::InvalidDescription));
  // What the caller put here is overwritten, so the admission is judged on the certificate this
  // SDP really announces.
  expectation.peer_fingerprint = *fingerprint;
  auto admitted = sync::admit_session(ledger, grant, expectation, now_ms);
  if (!admitted) co_return co_await refuse(WebRtcTransportError::refusal(admitted.error()));
  trace_event(*peer.trace, fmt::format("admitted session={} remote_sdp={} type={}", trace_fingerprint(grant.session_id),
                                       trace_fingerprint(remote.sdp), sdp_type_name(remote.type)));
  trace_sdp_candidates(*peer.trace, "remote", remote.sdp);
  print_candidate_summary("admitted remote", remote.sdp);

  std::vector<std::string> candidates;
  std::string body;
  body.reserve(remote.sdp.size() + 64);
  for_each_line(remote.sdp, [&](std::string_view line) {
    if (line.starts_with(kCandidatePrefix)) {
      // The stack takes candidates without the "a=" of the SDP line, so "a=candidate:1 ..."
      // becomes "candidate:1 ...".
      candidates.push_back("candidate:" + std::string(line.substr(kCandidatePrefix.size())));
    } else if (line != "a=end-of-candidates") {
      body.append(line);
      body.append("\r\n");
    }
    return true;
  });
  // Checked before the stack receives anything: 128 candidates are accepted, 129 refuse the
  // description.
  if (candidates.size() > kMaxRemoteCandidates) co_return co_await refuse(WebRtcTransportError::of(K::InvalidDescription));
  // The body is parsed by the stack's own parser after the candidate lines were taken out, so this
  // says nothing about the candidates.
  if ((remote.type != SdpType::offer && remote.type != SdpType::answer) || !stack_parses_sdp(body))
    co_return co_await refuse(WebRtcTransportError::of(K::InvalidDescription));
  const auto set = co_await stack_call([&](StackPeer::Done done) {
    peer.connection->set_remote_description(SessionDescription{remote.type, std::move(body)}, std::move(done));
  });
  if (set != StackResult::ok) co_return co_await refuse(WebRtcTransportError::of(K::WebRtc));
  // Runs after the remote description was set, one candidate at a time. A single candidate the
  // stack refuses, or does not answer for in time, fails the whole connection.
  for (auto& candidate : candidates) {
    const auto added = co_await stack_call(
        [&](StackPeer::Done done) { peer.connection->add_ice_candidate(std::move(candidate), std::move(done)); });
    if (added != StackResult::ok) co_return co_await refuse(WebRtcTransportError::of(K::WebRtc));
  }
  // Reading the configuration back and setting it again is left out: webrtcbin has no
  // configuration object to read.
  peer.admitted_fingerprint = grant.peer_fingerprint;
  // Stored only after every step succeeded, since complete_workspace_connection takes a present
  // session as leave to go on.
  peer.admitted_session = std::move(*admitted);
  co_return std::expected<void, WebRtcTransportError>{};
}

}  // namespace kestrane::remote
