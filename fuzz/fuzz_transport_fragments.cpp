// Fuzzes the reassembly of transport frames: each frame's fields come from the input;
// completed messages must be whole, and the buffered bytes always match the open
// assemblies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sync/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrane::sync;
  const AdmittedSession session{"p", "s", "v", "h", "w", "i", 3, 9, 1'000'000, 1, 3};
  LiveSession live{std::nullopt, session, false};
  FragmentReassembler r = new_fragment_reassembler(session);
  std::uint64_t now = 0;
  std::size_t at = 0;
  // Each frame takes six header bytes and then its payload, so a tail shorter than six bytes ends
  // the run.
  while (at + 6 <= size) {
    TransportFrame f;
    // The first byte serves three purposes. A value of 0 gives version 2 and session "x", 17 gives
    // version 1 with "x", and 1 gives version 1 with the admitted "s".
    f.protocol_version = data[at] % 3 == 0 ? 2 : 1;
    f.session_id = data[at] % 17 == 0 ? "x" : "s";
    f.workspace = "w";
    f.connection_epoch = 9;
    f.message_id = data[at + 1] % 20;
    f.lane = data[at + 2] & 1 ? SendLane::BulkState : SendLane::Control;
    f.fragment_count = static_cast<std::uint16_t>(data[at + 3] % 18);
    f.fragment_index = static_cast<std::uint16_t>(data[at + 4] % 18);
    // The length byte asks for up to 255 * 97 bytes but is cut to what is left: a 2 asks for 194
    // and gets 100 if only 100 remain.
    const std::size_t n = std::min<std::size_t>(size - at - 6, data[at + 5] * 97u);
    f.payload.assign(reinterpret_cast<const char*>(data) + at + 6, n);
    at += 6 + n;
    // at has already moved past the payload, so this index leads back to the frame's first byte.
    // The step is never negative, so time never runs backwards.
    now += data[at - n - 6] * 200u;
    auto outcome = accept_fragment(r, live, std::move(f), now);
    if (outcome) {
      if (auto* done = std::get_if<CompleteMessage>(&*outcome); done && done->bytes.size() > kMaxChannelMessage) {
        std::abort();
      }
    }
    std::uint64_t buffered = 0;
    for (const auto& [key, a] : r.open) buffered += a.bytes;
    if (buffered != r.buffered_bytes || r.open.size() > kMaxOpenMessages || r.completed.size() > kCompletionWindow + 1) {
      std::abort();
    }
  }
  return 0;
}
