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

std::size_t batch_piece_count(const Batch& batch) { return batch.changes.size() + 2; }

bool write_batch_piece(const Batch& batch, std::size_t index, std::string& out) {
  const std::size_t changes = batch.changes.size();
  if (index > changes + 1) return false;
  if (index == changes + 1) {
    out.append("]}");
    return true;
  }
  json::Error error;
  if (index == 0) {
    // The batch without its changes ends in "changes":[]}; the array's opening is kept.
    Batch head;
    head.version = batch.version;
    head.binding = batch.binding;
    head.document = batch.document;
    head.reset = batch.reset;
    head.base = batch.base;
    head.base_lower = batch.base_lower;
    head.cursor = batch.cursor;
    head.lower = batch.lower;
    head.more = batch.more;
    head.total = batch.total;
    const std::size_t at = out.size();
    if (!json::write_json_to(out, head, json::Style::compact, error)) return false;
    if (out.size() < at + 2 || out.compare(out.size() - 2, 2, "]}") != 0) return false;
    out.resize(out.size() - 2);
    return true;
  }
  if (index > 1) out.push_back(',');
  return json::write_json_to(out, batch.changes[index - 1], json::Style::compact, error);
}

std::optional<std::string> next_document_packet(DocumentDelivery& delivery) {
  const std::uint64_t length = delivery.size();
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
  if (!delivery.batch) {
    packet.append(delivery.json, static_cast<std::size_t>(delivery.sent), static_cast<std::size_t>(n));
  } else {
    // The pieces were written once to measure and digest the text; the same batch writes
    // the same bytes again.
    std::uint64_t left = n;
    while (left > 0) {
      if (delivery.piece_at >= delivery.piece.size()) {
        delivery.piece.clear();
        delivery.piece_at = 0;
        if (!write_batch_piece(*delivery.batch, delivery.next_piece++, delivery.piece) || delivery.piece.empty()) {
          return std::nullopt;
        }
      }
      const std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>(left, delivery.piece.size() - delivery.piece_at));
      packet.append(delivery.piece, delivery.piece_at, take);
      delivery.piece_at += take;
      left -= take;
    }
    if (delivery.sent + n >= length) delivery.piece = std::string();
  }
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
