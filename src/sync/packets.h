// Document transfer packets: a prepared batch travels as binary "AXD1" packets.
//
// The host cuts a `DocumentDelivery` (the compact batch, its digest, subscription id and
// delivery number) into chunks of 12,288 bytes, each a packet with a header that repeats
// the transfer's identity (`next_document_packet`). The viewer joins the chunks of one
// subscription's transfer, checks every header against the first, reads the batch as its
// chunks arrive and verifies the digest at the end (`receive_document_packet`). Reassembly
// memory is bounded before anything is allocated.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/sha256.h"
#include "sync/batch.h"

namespace kestrane::sync {

inline constexpr std::uint64_t kPacketChunkBytes = 12288;
inline constexpr std::uint64_t kMaxTransferBytes = 33619968;
inline constexpr std::size_t kMaxSubscriptionIdBytes = 96;
inline constexpr std::size_t kPacketHeaderBytes = 53;  // plus the id
inline constexpr std::size_t kMaxOpenAssemblies = 9;
inline constexpr std::uint64_t kMaxReservedTransferBytes = 67108864;
// An assembly is dropped this long after its last accepted chunk.
inline constexpr std::chrono::seconds kTransferIdle{30};

// A batch prepared for sending. Its compact text is either held whole (`json`) or, for a
// delivery prepared from a batch, written again piece by piece as its packets go: a reset of
// a long transcript then holds the batch (its rows shared with the source) and one piece,
// never a second copy of the document.
struct DocumentDelivery {
  std::string subscription;
  std::string json;  // the whole compact text, when not written from `batch`
  std::uint64_t delivery = 0;
  std::array<unsigned char, 32> digest{};
  std::uint64_t sent = 0;

  std::shared_ptr<const Batch> batch;
  std::uint64_t length = 0;  // of the text written from `batch`
  std::size_t next_piece = 0;
  std::string piece;  // written from `batch`, from byte `piece_at` on not yet sent
  std::size_t piece_at = 0;

  std::uint64_t size() const { return batch ? length : json.size(); }
};

// The compact text of a batch in pieces: 0 is everything before the first change, 1 to n
// the changes (with the comma before each but the first), n + 1 the closing brackets; their
// concatenation is write_batch_json's text. False past the last piece or when a piece
// cannot be written.
std::size_t batch_piece_count(const Batch& batch);
bool write_batch_piece(const Batch& batch, std::size_t index, std::string& out);

// The next packet of the delivery (advancing what was sent), or none when all left.
std::optional<std::string> next_document_packet(DocumentDelivery& delivery);

// A batch's compact text read as its pieces arrive, cut anywhere. Each change is read as
// soon as its text is complete and that text is let go, so a long transcript is held once,
// as rows, and not also as text. What lies around the changes is kept as text and read at
// the end, and so is a text of another shape (then the whole of it): the result is always
// what read_batch_json gives for everything fed.
class StreamedBatchReader {
 public:
  void feed(std::string_view bytes);
  // The batch, or none where read_batch_json would fail.
  std::optional<Batch> finish();
  // Bytes held as text: everything but the changes already read and the one being read.
  std::size_t held_bytes() const noexcept { return outer_.size() + change_.size(); }

 private:
  enum class Mode : std::uint8_t { outer, changes, rest, failed };
  void scan_outer(std::size_t from);
  void scan_changes(std::string_view bytes);
  bool end_change(bool last);
  void fail();

  Mode mode_ = Mode::outer;
  // Outside the changes: the text kept, how far it was scanned, and where the scan is.
  std::string outer_;
  std::size_t scanned_ = 0;
  std::uint64_t depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool top_object_ = false;
  std::size_t string_start_ = 0;
  std::uint8_t key_ = 0;  // 1 after the member name "changes" at the top, 2 after its colon
  // Inside the changes: the text of the one being read and where the scan is within it.
  std::string change_;
  std::uint64_t change_depth_ = 0;
  bool after_comma_ = false;
  std::vector<Delta> changes_;
};

using Instant = std::chrono::steady_clock::time_point;

struct DocumentAssembly {
  std::uint64_t received = 0;
  // The digest of each chunk received, which a repeat is compared with: the bytes
  // themselves are gone once read.
  std::vector<std::array<unsigned char, 32>> chunks;
  std::unique_ptr<json::Sha256> whole;
  std::unique_ptr<StreamedBatchReader> reader;
  Instant started;
  Instant last_chunk;
  std::uint64_t delivery = 0;
  std::uint64_t total = 0;
  std::array<unsigned char, 32> digest{};
};

struct AssemblyMap {
  std::map<std::string, DocumentAssembly> open;
  std::uint64_t reserved = 0;
};

struct TransferComplete {
  std::string subscription;
  std::string digest;  // 64 lower-case hex digits
  std::uint64_t delivery = 0;
  Batch batch;
};
struct TransferPending {};
using PacketOutcome = std::variant<TransferComplete, TransferPending>;

// Joins one received packet. Refusals: "Invalid document packet header", "Invalid
// document chunk bounds", "Interleaved document delivery", "Document assembly memory
// limit", "Missing document start", "Document transfer changed", "Conflicting document
// chunk", "Missing document chunk", "Document batch digest mismatch", "Invalid document
// batch JSON".
Result<PacketOutcome> receive_document_packet(AssemblyMap& assemblies, std::string_view message, Instant now);

// Removes every assembly that has had no new chunk for 30 s and returns their ids in id
// order. (Counted from the last accepted chunk, not the first: a large batch on a slow
// link still lands as long as it keeps moving.)
std::vector<std::string> expire_document_assemblies(AssemblyMap& assemblies, Instant now);
void drop_document_assembly(AssemblyMap& assemblies, const std::string& subscription);

// A subscription id: 1 to 96 ASCII letters, digits and "-".
bool valid_subscription_id(std::string_view id) noexcept;

}  // namespace kestrane::sync
