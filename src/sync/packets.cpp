#include "sync/packets.h"

#include <algorithm>
#include <cstring>

#include "json/digest.h"
#include "json/sha256.h"
#include "text/hex.h"

namespace kestrane::sync {

namespace {

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

constexpr char kMagic[4] = {'A', 'X', 'D', '1'};

void put_be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::uint64_t get_be(std::string_view s, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

bool id_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool valid_subscription_id(std::string_view id) noexcept {
  return !id.empty() && id.size() <= kMaxSubscriptionIdBytes && std::all_of(id.begin(), id.end(), id_character);
}

std::optional<std::string> next_document_packet(DocumentDelivery& delivery) {
  const std::uint64_t length = delivery.json.size();
  if (delivery.sent >= length) return std::nullopt;
  const std::uint64_t n = std::min(length - delivery.sent, kPacketChunkBytes);
  std::string packet;
  packet.reserve(kPacketHeaderBytes + delivery.subscription.size() + n);
  packet.append(kMagic, 4);
  packet.push_back(static_cast<char>(delivery.subscription.size()));
  packet.append(delivery.subscription);
  put_be(packet, delivery.delivery, 8);
  put_be(packet, length, 4);
  put_be(packet, delivery.sent, 4);
  packet.append(reinterpret_cast<const char*>(delivery.digest.data()), delivery.digest.size());
  packet.append(delivery.json, static_cast<std::size_t>(delivery.sent), static_cast<std::size_t>(n));
  delivery.sent += n;
  return packet;
}

Result<PacketOutcome> receive_document_packet(AssemblyMap& assemblies, std::string_view message, Instant now) {
  if (message.size() < 5 || std::memcmp(message.data(), kMagic, 4) != 0) return fail("Invalid document packet header");
  const std::size_t id_length = static_cast<unsigned char>(message[4]);
  if (id_length == 0 || id_length > kMaxSubscriptionIdBytes || message.size() < kPacketHeaderBytes + id_length) {
    return fail("Invalid document packet header");
  }
  const std::string_view id = message.substr(5, id_length);
  if (!valid_subscription_id(id)) return fail("Invalid document packet header");
  const std::size_t at = 5 + id_length;
  const std::uint64_t delivery = get_be(message, at, 8);
  const std::uint64_t total = get_be(message, at + 8, 4);
  const std::uint64_t offset = get_be(message, at + 12, 4);
  std::array<unsigned char, 32> digest{};
  std::memcpy(digest.data(), message.data() + at + 16, 32);
  const std::string_view chunk = message.substr(kPacketHeaderBytes + id_length);
  if (delivery == 0 || total == 0 || total > kMaxTransferBytes || offset >= total || offset % kPacketChunkBytes != 0 ||
      chunk.size() != std::min(total - offset, kPacketChunkBytes)) {
    return fail("Invalid document chunk bounds");
  }
  std::string key(id);
  auto it = assemblies.open.find(key);
  if (it != assemblies.open.end() && it->second.delivery != delivery) return fail("Interleaved document delivery");
  if (offset == 0 && it == assemblies.open.end()) {
    if (assemblies.open.size() > kMaxOpenAssemblies - 1 || assemblies.reserved + total > kMaxReservedTransferBytes) {
      return fail("Document assembly memory limit");
    }
    assemblies.reserved += total;
    DocumentAssembly a;
    a.buffer.reserve(static_cast<std::size_t>(total));
    a.started = now;
    a.last_chunk = now;
    a.delivery = delivery;
    a.total = total;
    a.digest = digest;
    it = assemblies.open.emplace(key, std::move(a)).first;
  }
  if (it == assemblies.open.end()) return fail("Missing document start");
  DocumentAssembly& a = it->second;
  if (a.delivery != delivery || a.total != total || a.digest != digest) return fail("Document transfer changed");
  const std::uint64_t received = a.buffer.size();
  if (offset < received) {
    if (offset + chunk.size() > received || a.buffer.compare(static_cast<std::size_t>(offset), chunk.size(), chunk) != 0) {
      return fail("Conflicting document chunk");
    }
    return PacketOutcome{TransferPending{}};
  }
  if (offset > received) return fail("Missing document chunk");
  a.buffer.append(chunk);
  a.last_chunk = now;
  if (a.buffer.size() < a.total) return PacketOutcome{TransferPending{}};
  std::string bytes = std::move(a.buffer);
  assemblies.reserved -= std::min(assemblies.reserved, a.total);
  assemblies.open.erase(it);
  if (json::sha256_bytes(bytes) != digest) return fail("Document batch digest mismatch");
  json::Result<Batch> batch = read_batch_json(bytes);
  if (!batch) return fail("Invalid document batch JSON");
  return PacketOutcome{TransferComplete{std::move(key), text::lower_hex(digest), delivery,
                                        std::move(*batch)}};
}

std::vector<std::string> expire_document_assemblies(AssemblyMap& assemblies, Instant now) {
  std::vector<std::string> out;
  for (auto it = assemblies.open.begin(); it != assemblies.open.end();) {
    const auto idle = now > it->second.last_chunk ? now - it->second.last_chunk : Instant::duration::zero();
    if (std::chrono::duration_cast<std::chrono::seconds>(idle) >= kTransferIdle) {
      out.push_back(it->first);
      assemblies.reserved -= std::min(assemblies.reserved, it->second.total);
      it = assemblies.open.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void drop_document_assembly(AssemblyMap& assemblies, const std::string& subscription) {
  auto it = assemblies.open.find(subscription);
  if (it == assemblies.open.end()) return;
  assemblies.reserved -= std::min(assemblies.reserved, it->second.total);
  assemblies.open.erase(it);
}

}  // namespace kestrane::sync
