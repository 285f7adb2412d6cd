// The connectivity checks of one ICE agent as libnice 0.1.21 tells them. libnice keeps no
// counters of its checks and has no per-pair interface; with its debug output on it does
// log each pair it makes, each state it gives a pair, each check request it sends or
// resends, each response it matches and each request of the peer it matches to a pair.
// This reads those lines into a check list: per pair its state, whether it was nominated
// and three counts. Nothing else of a line is kept (no address, no credential).
//
// What the counts mean, in libnice's terms:
// - requests_sent: check requests sent on the pair, retransmissions included (keep-alive
//   checks after the connection is up are not counted);
// - requests_received: the peer's check requests that libnice matched to the pair;
// - responses_received: responses to the pair's requests, success or error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrane::remote {

// A pair libnice made from the response to a successful check ("discovered") counts as
// succeeded: it exists only as the valid pair of that check.
enum class IceCheckState : std::uint8_t { frozen, waiting, in_progress, succeeded, failed };
// "frozen", "waiting", "in-progress", "succeeded", "failed"
std::string_view ice_check_state_name(IceCheckState state);

struct IceCheckPair {
  IceCheckState state = IceCheckState::frozen;
  bool nominated = false;
  std::uint64_t requests_sent = 0;
  std::uint64_t requests_received = 0;
  std::uint64_t responses_received = 0;
  bool operator==(const IceCheckPair&) const = default;
};

// libnice's own bound of one check list; pairs beyond it are not followed.
inline constexpr std::size_t kIceCheckPairLimit = 100;

// The agent a libnice debug line is about ("Agent 0x…"), or none.
std::optional<std::uintptr_t> ice_check_line_agent(std::string_view line);

// One agent's check list. `read` runs on libnice's threads, `pairs` on any; both are brief.
class IceCheckLog {
public:
  // One debug line of this log's agent; a line of any other kind changes nothing.
  void read(std::string_view line);
  // In the order libnice made them.
  std::vector<IceCheckPair> pairs() const;

private:
  IceCheckPair* find(std::uintptr_t pair);

  mutable std::mutex mutex_;
  std::vector<std::pair<std::uintptr_t, IceCheckPair>> pairs_;
  // libnice names a new pair only in the state line that follows "creating a new pair"; a
  // pair made for a request of the peer follows "Adding a triggered check".
  bool creating_ = false;
  bool triggered_ = false;
  std::optional<std::uintptr_t> last_request_;  // whose request a "cancelling conncheck" takes back
  std::optional<std::uintptr_t> last_matched_;  // the parent of a discovered pair
};

}  // namespace kestrane::remote
