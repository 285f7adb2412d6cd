/*
 * Splits a document batch's JSON into binary packets and puts it together again at the receiving
 * end. The sender either slices ready text or writes the batch piece by piece as packets need
 * bytes. The receiver keeps one assembly per subscription and takes its chunks strictly in order,
 * feeding each to a running digest and to a reader that parses changes as they complete. A batch
 * is handed on only when its last byte is in, the digest matches and the reader finishes. Open
 * assemblies share one byte budget, charged in full at the first chunk and given back on
 * completion, expiry or drop.
 */
#include "sync/packets.h"

#include <algorithm>
#include <cstring>

#include "json/digest.h"
#include "json/text_reader.h"
#include "json/sha256.h"
#include "text/hex.h"
#include "text/refusal.h"

namespace kestrane::sync {

namespace {

using text::refusal;

constexpr char kMagic[4] = {'A', 'X', 'D', '1'};

// Most significant byte first: 258 in 4 bytes goes out as 0, 0, 1, 2. Bits above the given width
// are silently cut off, so a value must fit its field.
void put_be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Does no bounds check: the caller must have made sure that at + bytes lies within s. The cast to
// unsigned char keeps a byte such as 0xFF from being sign-extended over the bytes already read.
std::uint64_t get_be(std::string_view s, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

bool id_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// True for empty text as well, which is how end_change notices a place between two commas with
// nothing in it.
bool blank(std::string_view text) { return std::all_of(text.begin(), text.end(), json::is_white_space); }

// Within a string only a quote or a backslash matters; both are ASCII, so a piece may
// end inside a character, and a backslash at the end of one escapes the first byte of
// the next.
std::size_t skip_in_string(const char* s, std::size_t i, std::size_t n, bool& in_string, bool& escaped) {
  // Remembering the quote's position keeps a string with many backslashes from being searched to
  // its end after each one. It is looked up again only once i has passed it: in a\"b" the quote at
  // 2 is escaped, so i moves to 3 and the next search finds the one at 4.
  std::size_t q = 0;  // the first quote from i on (n for none), once looked for
  bool looked = false;
  while (i < n) {
    if (escaped) {
      escaped = false;
      ++i;
      continue;
    }
    if (!looked || q < i) {
      const char* quote = static_cast<const char*>(std::memchr(s + i, '"', n - i));
      q = quote ? static_cast<std::size_t>(quote - s) : n;
      looked = true;
    }
    // Only the stretch before the quote is searched, since a backslash beyond it belongs to later
    // text.
    if (const void* b = std::memchr(s + i, '\\', q - i)) {
      i = static_cast<std::size_t>(static_cast<const char*>(b) - s) + 1;
      escaped = true;
      continue;
    }
    if (q == n) return n;
    in_string = false;
    return q + 1;
  }
  return i;
}

}  // namespace

// Pieces may be cut anywhere, so all scanning state lives in members. Once the changes array is
// behind, or the text turned out to have none to stream, bytes are merely collected for finish();
// after a failure they are ignored.
void StreamedBatchReader::feed(std::string_view bytes) {
  switch (mode_) {
    case Mode::failed: return;
    case Mode::rest: outer_.append(bytes); return;
    case Mode::changes: scan_changes(bytes); return;
    case Mode::outer: {
      outer_.append(bytes);
      scan_outer(scanned_);
      return;
    }
  }
}

// Resumes at i, the first byte not yet looked at. Positions such as string_start_ are offsets into
// outer_, not pointers, because appending the next piece may move the buffer.
void StreamedBatchReader::scan_outer(std::size_t i) {
  const char* s = outer_.data();
  const std::size_t n = outer_.size();
  while (i < n) {
    if (in_string_) {
      const std::size_t after = skip_in_string(s, i, n, in_string_, escaped_);
      // A member name of the top object: the scan starts the changes at its array.
      if (!in_string_) {
        // In {"changes":[ the string starts at 2 and after is 10, so 10 - 1 - 2 gives the 7
        // letters wanted. The raw bytes are compared: a name spelled with escapes does not match,
        // and its array then stays in the outer text for finish() to read.
        key_ = depth_ == 1 && after - 1 - string_start_ == 7 && std::memcmp(s + string_start_, "changes", 7) == 0;
      }
      i = after;
      continue;
    }
    const char c = s[i];
    if (json::is_white_space(c)) {
      ++i;
      continue;
    }
    if (depth_ == 0) {
      // Only an object is read in pieces; anything else is kept whole.
      if (c != '{') {
        mode_ = Mode::rest;
        return;
      }
      depth_ = 1;
      ++i;
      continue;
    }
    switch (c) {
      case '"':
        in_string_ = true;
        string_start_ = i + 1;
        break;
      case '[':
        // key_ is 1 right after the name and 2 after its colon; any other token resets it, while
        // white space is skipped earlier and leaves it alone. So only an array that is the direct
        // value of the top object's "changes" gets here.
        if (depth_ == 1 && key_ == 2) {
          // The changes are read one by one; the text keeps an empty array in their place.
          std::string after = outer_.substr(i + 1);
          // The bytes after the bracket were copied out first, since this cuts them off;
          // scan_changes puts back what follows the array.
          outer_.resize(i + 1);
          mode_ = Mode::changes;
          key_ = 0;
          scan_changes(after);
          return;
        }
        [[fallthrough]];
      case '{':
        ++depth_;
        key_ = 0;
        break;
      case '}':
      case ']':
        if (depth_ == 1) {
          // The top object closed without changes: what follows is kept as it comes.
          mode_ = Mode::rest;
          return;
        }
        --depth_;
        key_ = 0;
        break;
      case ':': key_ = key_ == 1 ? 2 : 0; break;
      default: key_ = 0; break;
    }
    ++i;
  }
  scanned_ = i;
}

// change_ carries an unfinished element from one piece to the next, and from marks where the
// current element's bytes begin in this piece. Depth counts braces and brackets alike without
// pairing them; the element's text is judged when end_change parses it.
void StreamedBatchReader::scan_changes(std::string_view bytes) {
  const char* s = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t from = 0;
  std::size_t i = 0;
  while (i < n) {
    if (in_string_) {
      i = skip_in_string(s, i, n, in_string_, escaped_);
      continue;
    }
    const char c = s[i];
    switch (c) {
      case '"': in_string_ = true; break;
      case '{':
      case '[': ++change_depth_; break;
      case '}':
      case ']':
        if (change_depth_ > 0) {
          --change_depth_;
          break;
        }
        // At depth 0 only a square bracket can close the array.
        if (c == '}') {
          fail();
          return;
        }
        change_.append(s + from, i - from);
        if (!end_change(true)) return;
        // Closes the empty array left in outer_, so the outer text is complete JSON again, and
        // hands over the rest of this piece unscanned.
        outer_.push_back(']');
        mode_ = Mode::rest;
        outer_.append(s + i + 1, n - i - 1);
        return;
      case ',':
        if (change_depth_ == 0) {
          change_.append(s + from, i - from);
          if (!end_change(false)) return;
          from = i + 1;
        }
        break;
      default: break;
    }
    ++i;
  }
  change_.append(s + from, n - from);
}

// Parses the collected element and empties change_ for the next one. Returns false after fail(),
// and the caller must then stop scanning. [] passes, while [,x] and [x,] fail on their blank
// places.
bool StreamedBatchReader::end_change(bool last) {
  if (blank(change_)) {
    // "[]" has no change; an empty place between commas or after the last one is an error.
    if (last && changes_.empty()) return true;
    fail();
    return false;
  }
  // An element of "changes" lies two levels down in the batch, and is read with the
  // nesting budget it has there.
  json::TextReader r(change_);
  r.enter();
  r.enter();
  Delta d;
  // Anything left after the value fails too, so an element must be exactly one value.
  if (!json::Codec<Delta>::read(r, d, json::FieldOptions{}) || r.peek() >= 0) {
    fail();
    return false;
  }
  changes_.push_back(std::move(d));
  change_.clear();
  return true;
}

void StreamedBatchReader::fail() {
  mode_ = Mode::failed;
  outer_ = std::string();
  change_ = std::string();
  changes_ = std::vector<Delta>();
}

std::optional<Batch> StreamedBatchReader::finish() {
  // A text that ends among the changes is cut short.
  if (mode_ == Mode::failed || mode_ == Mode::changes) return std::nullopt;
  json::Result<Batch> batch = read_batch_json(outer_);
  outer_ = std::string();
  if (!batch) return std::nullopt;
  // outer_ held an empty array in their place, so the parsed batch gets its changes here. When
  // none were streamed, whatever read_batch_json found stays.
  if (!changes_.empty()) batch->changes = std::move(changes_);
  return std::move(*batch);
}

// The limit matters on the wire too, where the id's length travels in a single byte.
bool valid_subscription_id(std::string_view id) noexcept {
  return !id.empty() && id.size() <= kMaxSubscriptionIdBytes && std::all_of(id.begin(), id.end(), id_character);
}

// One piece for the head, one for each change and one for the closing brackets: 3 changes make 5
// pieces, with indexes 0 to 4.
std::size_t batch_piece_count(const Batch& batch) { return batch.changes.size() + 2; }

// Appends to out, and the pieces joined in index order are the whole JSON text. With two changes
// they are the head up to "changes":[, the first change, a comma with the second, and ]}. An index
// past the end gives false.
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
    // Copied field by field to avoid copying the changes. A field added to Batch must be added
    // here as well, or it will be missing from the streamed text.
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
    // Cutting two bytes is right only while the writer puts "changes" last, so the ending is
    // checked before it is cut.
    if (out.size() < at + 2 || out.compare(out.size() - 2, 2, "]}") != 0) return false;
    out.resize(out.size() - 2);
    return true;
  }
  if (index > 1) out.push_back(',');
  return json::write_json_to(out, batch.changes[index - 1], json::Style::compact, error);
}

// Each call builds one packet and advances the delivery. The header is magic 4, id length 1, the
// id, delivery number 8, total 4, offset 4 and digest 32, which is 53 bytes besides the id;
// receive_document_packet reads the same layout. None means everything was sent, or that a piece
// could not be written while sent is still below the size.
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
    // Pieces and packets do not line up: one packet may hold many small pieces, and a large piece
    // may run over several packets. piece and piece_at keep the unsent remainder between calls.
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

// A refusal before the last chunk leaves an assembly that was already open in place, with its
// reservation, until it is dropped or expires.
Result<PacketOutcome> receive_document_packet(AssemblyMap& assemblies, std::string_view message, Instant now) {
  if (message.size() < 5 || std::memcmp(message.data(), kMagic, 4) != 0) return refusal("Invalid document packet header");
  const std::size_t id_length = static_cast<unsigned char>(message[4]);
  if (id_length == 0 || id_length > kMaxSubscriptionIdBytes || message.size() < kPacketHeaderBytes + id_length) {
    return refusal("Invalid document packet header");
  }
  const std::string_view id = message.substr(5, id_length);
  if (!valid_subscription_id(id)) return refusal("Invalid document packet header");
  const std::size_t at = 5 + id_length;
  const std::uint64_t delivery = get_be(message, at, 8);
  const std::uint64_t total = get_be(message, at + 8, 4);
  const std::uint64_t offset = get_be(message, at + 12, 4);
  std::array<unsigned char, 32> digest{};
  std::memcpy(digest.data(), message.data() + at + 16, 32);
  const std::string_view chunk = message.substr(kPacketHeaderBytes + id_length);
  // Chunks lie on a fixed grid: with chunk size C and a total of 2.5 C, only offsets 0, C and 2 C
  // are accepted, with sizes C, C and 0.5 C. offset >= total is tested first, so total - offset
  // cannot wrap.
  if (delivery == 0 || total == 0 || total > kMaxTransferBytes || offset >= total || offset % kPacketChunkBytes != 0 ||
      chunk.size() != std::min(total - offset, kPacketChunkBytes)) {
    return refusal("Invalid document chunk bounds");
  }
  std::string key(id);
  auto it = assemblies.open.find(key);
  // A subscription has at most one open delivery; a new one is refused until the old assembly is
  // gone.
  if (it != assemblies.open.end() && it->second.delivery != delivery) return refusal("Interleaved document delivery");
  if (offset == 0 && it == assemblies.open.end()) {
    if (assemblies.open.size() > kMaxOpenAssemblies - 1 || assemblies.reserved + total > kMaxReservedTransferBytes) {
      return refusal("Document assembly memory limit");
    }
    // The whole announced total is charged now, not as chunks arrive. Every path that erases an
    // assembly must give the same amount back.
    assemblies.reserved += total;
    DocumentAssembly a;
    a.chunks.reserve(static_cast<std::size_t>((total + kPacketChunkBytes - 1) / kPacketChunkBytes));
    a.whole = std::make_unique<json::Sha256>();
    a.reader = std::make_unique<StreamedBatchReader>();
    a.started = now;
    a.last_chunk = now;
    a.delivery = delivery;
    a.total = total;
    a.digest = digest;
    it = assemblies.open.emplace(key, std::move(a)).first;
  }
  if (it == assemblies.open.end()) return refusal("Missing document start");
  DocumentAssembly& a = it->second;
  if (a.delivery != delivery || a.total != total || a.digest != digest) return refusal("Document transfer changed");
  const std::uint64_t received = a.received;
  // A repeated chunk is accepted without effect if it is identical. Its bytes have already gone
  // into the digest and the reader, so it is compared with the stored digest of that chunk.
  // last_chunk stays as it was, so repeats do not put off expiry.
  if (offset < received) {
    if (offset + chunk.size() > received ||
        json::sha256_bytes(chunk) != a.chunks[static_cast<std::size_t>(offset / kPacketChunkBytes)]) {
      return refusal("Conflicting document chunk");
    }
    return PacketOutcome{TransferPending{}};
  }
  // Gaps cannot be filled later, because the digest and the reader both consume the text in
  // sequence.
  if (offset > received) return refusal("Missing document chunk");
  a.chunks.push_back(json::sha256_bytes(chunk));
  a.whole->update(chunk);
  a.reader->feed(chunk);
  a.received += chunk.size();
  a.last_chunk = now;
  if (a.received < a.total) return PacketOutcome{TransferPending{}};
  // a refers into the map, so what is still needed is moved out, and its total given back, before
  // the erase. The assembly is gone whether or not the checks below succeed.
  std::unique_ptr<json::Sha256> whole = std::move(a.whole);
  std::unique_ptr<StreamedBatchReader> reader = std::move(a.reader);
  // The min keeps the unsigned counter from wrapping below zero.
  assemblies.reserved -= std::min(assemblies.reserved, a.total);
  assemblies.open.erase(it);
  if (whole->bytes() != digest) return refusal("Document batch digest mismatch");
  std::optional<Batch> batch = reader->finish();
  if (!batch) return refusal("Invalid document batch JSON");
  return PacketOutcome{TransferComplete{std::move(key), text::lower_hex(digest), delivery, std::move(*batch)}};
}

// Returns the subscriptions whose assemblies were removed, so the caller can act on them. Idle
// time runs from the last new chunk, not from the start; a now earlier than that counts as zero
// instead of a negative span.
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

// Does nothing when the subscription has no open assembly, so it may be called without checking
// first.
void drop_document_assembly(AssemblyMap& assemblies, const std::string& subscription) {
  auto it = assemblies.open.find(subscription);
  if (it == assemblies.open.end()) return;
  assemblies.reserved -= std::min(assemblies.reserved, it->second.total);
  assemblies.open.erase(it);
}

}  // namespace kestrane::sync
