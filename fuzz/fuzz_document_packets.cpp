// Fuzzes the viewer's reassembly of document transfer packets: the input is cut into
// messages at the two-byte lengths before each; packets are joined, refused or completed,
// and the reserved bytes always match the open assemblies.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/packets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrane::sync;
  AssemblyMap map;
  Instant now{};
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t n = std::min<std::size_t>(size - at - 2, (data[at] << 8) | data[at + 1]);
    at += 2;
    const std::string_view message(reinterpret_cast<const char*>(data) + at, n);
    at += n;
    Result<PacketOutcome> outcome = receive_document_packet(map, message, now);
    (void)outcome;
    now += std::chrono::seconds(n % 7);
    expire_document_assemblies(map, now);
    std::uint64_t reserved = 0;
    for (const auto& [id, a] : map.open) {
      reserved += a.total;
      if (a.received > a.total) std::abort();
    }
    if (reserved != map.reserved || map.open.size() > kMaxOpenAssemblies) std::abort();
  }
  return 0;
}
