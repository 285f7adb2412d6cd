// Page reads, transfer packets and command uploads.
#include <gtest/gtest.h>

#include "json/digest.h"
#include "sync/document.h"
#include "sync/packets.h"
#include "sync/synced_document.h"
#include "sync/uploads.h"

namespace kestrane::sync {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// With no revision and offset 0 this opens a new read. A continuation fills in both from the page
// before, as the read loops further down do.
PageRequest first_read(std::uint64_t limit = kPageBytes) { return PageRequest{doc::Plans{}, std::nullopt, 0, limit}; }

// The returned encoder ignores which document it is asked for and yields the same bytes on each
// call. The counter is held by raw pointer, so it must outlive the encoder.
DocumentEncoder encoder_of(std::string bytes, int* calls = nullptr) {
  return [bytes = std::move(bytes), calls](const Document&) -> Result<std::string> {
    if (calls) ++*calls;
    return bytes;
  };
}

TEST(Pages, Bounds) {
  SnapshotMap snapshots;
  // The limit must lie from 1 to 12,288 bytes: 0 and 12,289 are refused here and 12,288 is
  // accepted below.
  EXPECT_EQ(page_host_document(snapshots, "k", first_read(0), 0, encoder_of("x")).error(), "Invalid document page bounds");
  EXPECT_EQ(page_host_document(snapshots, "k", first_read(12289), 0, encoder_of("x")).error(),
            "Invalid document page bounds");
  EXPECT_TRUE(page_host_document(snapshots, "k", first_read(12288), 0, encoder_of("x")));
  // 33,554,433 bytes is one more than 32 MiB. The refusal depends on the encoded size and not on
  // the page limit, since the same request passes below with exactly 32 MiB.
  EXPECT_EQ(page_host_document(snapshots, "k", first_read(), 0, encoder_of(std::string(33554433, 'x'))).error(),
            "Document requires a streaming content view");
  SnapshotMap fresh;
  EXPECT_TRUE(page_host_document(fresh, "k", first_read(), 0, encoder_of(std::string(33554432, 'x'))));
  // An offset past 0 with no revision cannot be tied to the bytes that earlier pages came from, so
  // it is refused even though a read of "k" has already succeeded in this map.
  PageRequest no_revision = first_read();
  no_revision.offset = 5;
  EXPECT_EQ(page_host_document(snapshots, "k", no_revision, 0, encoder_of("x")).error(),
            "Continuation needs a snapshot revision");
  // The encoder's own error text reaches the caller unchanged, so a failed encoding can be told
  // apart from a paging refusal.
  EXPECT_EQ(page_host_document(snapshots, "k", first_read(), 0,
                               [](const Document&) -> Result<std::string> {
                                 return std::unexpected(std::string("Cannot encode workspace document"));
                               })
                .error(),
            "Cannot encode workspace document");
}

TEST(Pages, AReadJoinsItsPagesAndChecksTheDigest) {
  SnapshotMap snapshots;
  const std::string bytes(30000, 'a');
  int encodes = 0;
  const DocumentEncoder encoder = encoder_of(bytes, &encodes);
  PageAssembly assembly;
  // The 30,000 bytes come as pages of 12,288, 12,288 and 5,424. The time stands still during the
  // loop, so expiry plays no part in this read.
  PageRequest request = first_read();
  std::uint64_t now = 1000;
  std::optional<std::string> complete;
  while (!complete) {
    Result<Page> page = page_host_document(snapshots, "k", request, now, encoder);
    ASSERT_TRUE(page) << page.error();
    Result<PageProgress> progress = accept_document_page(assembly, *page);
    ASSERT_TRUE(progress) << progress.error();
    // The progress holds a string only when the last page has arrived and the digest matched.
    // Until then it holds the other alternative and the loop asks for the next page.
    if (auto* done = std::get_if<std::string>(&*progress)) complete = *done;
    // Naming the revision ties the next page to the snapshot already started. The offset moves by
    // the bytes actually received, not by the limit, because the last page is shorter.
    request.revision = page->revision;
    request.offset = page->offset + page->bytes.size();
  }
  EXPECT_EQ(*complete, bytes);
  EXPECT_EQ(encodes, 1);  // encoded once, sliced after

  // A continuation under a replaced snapshot names the old revision.
  ASSERT_TRUE(page_host_document(snapshots, "k", first_read(), now, encoder_of(std::string(30000, 'b'))));
  // The request still carries the first text's revision, while the first read just above has put
  // the 'b' text under the same key. Serving it would mix pages of two texts.
  EXPECT_EQ(page_host_document(snapshots, "k", request, now, encoder).error(),
            "Document changed; restart from its current revision");
  // An empty document completes at once with the digest of no bytes.
  SnapshotMap empty;
  // A total of 0 with no bytes is a valid single page. Missing bytes are an error only when the
  // total says there should be some, as the refusal test shows.
  Result<Page> page = page_host_document(empty, "e", first_read(), 0, encoder_of(""));
  ASSERT_TRUE(page);
  // The revision is the SHA-256 of the encoded bytes in hex, so the same value names the snapshot
  // and lets the viewer check the joined text.
  EXPECT_EQ(page->revision, json::sha256_hex(""));
  PageAssembly a;
  EXPECT_EQ(std::get<std::string>(*accept_document_page(a, *page)), "");
}

// A snapshot lives a minute past the last page served from it, however long its read.
TEST(Pages, ASnapshotLivesAsLongAsItsReadGoesOn) {
  SnapshotMap snapshots;
  // Eight full pages: the first read takes one and the loop takes the other seven.
  const std::string bytes(12288 * 8, 'b');
  PageRequest request = first_read();
  std::uint64_t now = 0;
  Result<Page> page = page_host_document(snapshots, "k", request, now, encoder_of(bytes));
  ASSERT_TRUE(page);
  // Pages 59 s apart: the read completes, five minutes after it started.
  for (int i = 1; i < 8; ++i) {
    // Each gap stays one second under the 60 s lifetime. After seven steps the clock is at 413,000
    // ms, so a lifetime counted from the first page would have run out during the second step.
    now += 59000;
    request.revision = page->revision;
    request.offset = page->offset + page->bytes.size();
    page = page_host_document(snapshots, "k", request, now, encoder_of(bytes));
    ASSERT_TRUE(page) << i << " " << page.error();
  }
  EXPECT_GE(now, 300000u);
  // The eighth page ends at 98,304, the length of the text, so the read reached its end and did
  // not merely stay alive.
  EXPECT_EQ(page->offset + page->bytes.size(), bytes.size());
  // Idle for 60 s: expired.
  now += 60000;
  // This is the same request that succeeded for the last page, with only the clock moved. Exactly
  // 60 s of idleness already counts as expired.
  EXPECT_EQ(page_host_document(snapshots, "k", request, now, encoder_of(bytes)).error(),
            "Snapshot expired; restart the selected document");
}

TEST(Pages, SnapshotCountBound) {
  SnapshotMap snapshots;
  // The sixteen snapshots are stamped 100 to 115 ms, which makes "k0" the oldest. All times in
  // this test lie within about a tenth of a second, so an entry that goes away goes because of the
  // count, not its age.
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(page_host_document(snapshots, "k" + std::to_string(i), first_read(), 100 + i, encoder_of("x")));
  }
  // A new first read of a key already held replaces that snapshot in place. The map is full, yet
  // nothing else has to leave.
  ASSERT_TRUE(page_host_document(snapshots, "k3", first_read(), 200, encoder_of("y")));
  EXPECT_EQ(snapshots.size(), 16u);
  EXPECT_TRUE(snapshots.contains("k0"));
  // A seventeenth key does need room, and the entry with the oldest time, "k0" at 100, is the one
  // dropped.
  ASSERT_TRUE(page_host_document(snapshots, "k16", first_read(), 201, encoder_of("z")));
  EXPECT_EQ(snapshots.size(), 16u);
  EXPECT_FALSE(snapshots.contains("k0"));
}

TEST(Pages, ViewerRefusals) {
  // The page's digest, offset 0 and total 3 all agree with its bytes, so each variant below is
  // refused for the one thing changed in it.
  Page page{doc::Plans{}, json::sha256_hex("abc"), 0, 3, {'a', 'b', 'c'}};
  PageAssembly a;
  Page bad = page;
  // Bytes are present but the total says there are none.
  bad.total = 0;
  EXPECT_EQ(accept_document_page(a, bad).error(), "Invalid document page");
  bad = page;
  bad.bytes.clear();
  EXPECT_EQ(accept_document_page(a, bad).error(), "Invalid document page");
  Page second = page;
  // The assembly is empty, so the next byte it expects is at 0. A page starting at 1 would leave a
  // gap.
  second.offset = 1;
  second.bytes = {'b'};
  EXPECT_EQ(accept_document_page(a, second).error(), "Document page sequence or revision changed");
  Page wrong = page;
  // The page is complete by its own bounds, so the digest over the joined bytes is what catches
  // it.
  wrong.revision = json::sha256_hex("xyz");
  EXPECT_EQ(accept_document_page(a, wrong).error(), "Document digest mismatch");
  // A digest mismatch empties the buffer, which lets the same assembly take the correct page from
  // offset 0 straight afterwards.
  EXPECT_TRUE(a.buffer.empty());
  EXPECT_EQ(std::get<std::string>(*accept_document_page(a, page)), "abc");
}

// --- packets ---

DocumentDelivery delivery_of(std::string id, std::uint64_t number, std::string json) {
  DocumentDelivery d;
  d.subscription = std::move(id);
  d.delivery = number;
  // The digest has to be taken before the text is moved out on the next line. It is kept as raw
  // bytes here, while a completed transfer reports it in hex.
  d.digest = json::sha256_bytes(json);
  d.json = std::move(json);
  return d;
}

// The delivery is taken by value because next_document_packet advances it. It gives one packet per
// call and an empty optional when the text is used up.
std::vector<std::string> packets_of(DocumentDelivery d) {
  std::vector<std::string> out;
  while (auto p = next_document_packet(d)) out.push_back(std::move(*p));
  return out;
}

std::string valid_batch_json() {
  Batch b;
  b.binding = StreamBinding{"w", "h"};
  b.document = doc::Manager{};
  b.reset = true;
  b.cursor = Cursor{"e", 1};
  // The 30,000 bytes of padding force the batch over two chunk boundaries, so the transfer has a
  // first, a middle and a last packet.
  b.changes.push_back(delta::Root{Patches{patch::Set{{}, json::Value{{"pad", std::string(30000, 'p')}}}}});
  std::string out;
  write_batch_json(b, out);
  return out;
}

TEST(Packets, ChunkingAndReassembly) {
  const std::string json = valid_batch_json();
  std::vector<std::string> packets = packets_of(delivery_of("ds-1", 1, json));
  // Adding 12,287 before dividing rounds up: 30,000 bytes give 42,287 / 12,288 = 3 packets, and a
  // text of exactly 12,288 bytes gives 1.
  ASSERT_EQ(packets.size(), (json.size() + 12287) / 12288);
  // A packet is 53 fixed bytes, then the subscription id and the chunk. With the four bytes of
  // "ds-1" a full packet is 12,345 bytes.
  EXPECT_EQ(packets[0].size(), 53 + 4 + 12288u);
  AssemblyMap map;
  const Instant t0{};
  // A repeat of a chunk is harmless; one byte changed is a conflict.
  ASSERT_TRUE(std::holds_alternative<TransferPending>(*receive_document_packet(map, packets[0], t0)));
  ASSERT_TRUE(std::holds_alternative<TransferPending>(*receive_document_packet(map, packets[0], t0)));
  std::string changed = packets[0];
  // The chunk ends the packet, so its last byte is text and the header stays valid. The receiver
  // has to compare contents to notice the change.
  changed.back() ^= 1;
  EXPECT_EQ(receive_document_packet(map, changed, t0).error(), "Conflicting document chunk");
  if (packets.size() > 2) {
    // Only chunk 0 has been accepted, so chunk 2 would leave a gap; chunks must come in order.
    EXPECT_EQ(receive_document_packet(map, packets[2], t0).error(), "Missing document chunk");
  }
  Result<PacketOutcome> last;
  // Sending goes on from chunk 1 with the same map. The conflict and the gap above were refused
  // without dropping the assembly, or this loop would have no start to build on.
  for (std::size_t i = 1; i < packets.size(); ++i) last = receive_document_packet(map, packets[i], t0);
  ASSERT_TRUE(last);
  const auto& done = std::get<TransferComplete>(*last);
  EXPECT_EQ(done.subscription, "ds-1");
  EXPECT_EQ(done.digest, json::sha256_hex(json));
  // Completion removes the assembly and gives back all the memory reserved for it.
  EXPECT_TRUE(map.open.empty());
  EXPECT_EQ(map.reserved, 0u);

  // 30,000 bytes leave as 12,288, 12,288 and 5,424.
  std::vector<std::string> three = packets_of(delivery_of("ds-2", 1, std::string(30000, 'x')));
  ASSERT_EQ(three.size(), 3u);
  // Here 57 is the 53 fixed bytes plus the four of "ds-2", so what remains is the chunk length.
  EXPECT_EQ(three[0].size() - 57, 12288u);
  EXPECT_EQ(three[1].size() - 57, 12288u);
  EXPECT_EQ(three[2].size() - 57, 5424u);
  // Joined, they are not a batch.
  AssemblyMap other;
  Result<PacketOutcome> r;
  for (const auto& p : three) r = receive_document_packet(other, p, t0);
  // The digest was computed over these very bytes and matches, so the failure comes from reading
  // the text and shows only with the last chunk.
  EXPECT_EQ(r.error(), "Invalid document batch JSON");
}

TEST(Packets, HeaderAndBoundRefusals) {
  AssemblyMap map;
  const Instant t0{};
  auto packet = [](std::string id, std::uint64_t delivery, std::uint64_t total, std::string chunk_json) {
    DocumentDelivery d = delivery_of(std::move(id), delivery, std::move(chunk_json));
    (void)total;
    // Just the first packet is returned, which for the short texts used here is the whole
    // delivery. Its digest matches the text, so an untouched packet fails no earlier than the
    // reading of the batch.
    return *next_document_packet(d);
  };
  EXPECT_EQ(receive_document_packet(map, "AXD", t0).error(), "Invalid document packet header");
  // An id of 96 is accepted (the one chunk then fails as a batch), 97 and 0 are not.
  EXPECT_EQ(receive_document_packet(map, packet(std::string(96, 'a'), 1, 0, "x"), t0).error(), "Invalid document batch JSON");
  std::string long_id = packet(std::string(96, 'a'), 1, 0, "x");
  // Byte 4 holds the length of the id and the id follows from byte 5. Overwriting the length turns
  // a header that was accepted one line earlier into one past the limit of 96.
  long_id[4] = 97;
  EXPECT_EQ(receive_document_packet(map, long_id, t0).error(), "Invalid document packet header");
  std::string zero = packet("ds-1", 1, 0, "x");
  zero[4] = 0;
  EXPECT_EQ(receive_document_packet(map, zero, t0).error(), "Invalid document packet header");
  // A hyphen is allowed in an id, as "ds-1" shows, but an underscore is not.
  std::string underscore = packet("ds_1", 1, 0, "x");
  EXPECT_EQ(receive_document_packet(map, underscore, t0).error(), "Invalid document packet header");
  std::string no_delivery = packet("ds-1", 1, 0, "x");
  // The id fills bytes 5 to 8 and the delivery number follows, most significant byte first, so
  // byte 16 is its lowest. Clearing it turns delivery 1 into 0, which is not a valid number.
  no_delivery[5 + 4 + 7] = 0;
  EXPECT_EQ(receive_document_packet(map, no_delivery, t0).error(), "Invalid document chunk bounds");
  std::string short_chunk = packet("ds-1", 1, 0, "xy");
  // The header still announces two bytes of text but only one is left in the packet.
  short_chunk.pop_back();
  EXPECT_EQ(receive_document_packet(map, short_chunk, t0).error(), "Invalid document chunk bounds");
  // A total of 33,619,968 is accepted, one more is not.
  DocumentDelivery huge = delivery_of("ds-h", 1, std::string(33619968, 'h'));
  // 33,619,968 is 32 MiB plus 64 KiB, so a batch may be slightly larger than the largest document
  // that can be paged. This transfer stays open under "ds-h", and the interleaving check below
  // relies on that.
  EXPECT_TRUE(receive_document_packet(map, *next_document_packet(huge), t0));
  DocumentDelivery over = delivery_of("ds-o", 1, std::string(33619969, 'h'));
  EXPECT_EQ(receive_document_packet(map, *next_document_packet(over), t0).error(), "Invalid document chunk bounds");
  // Another delivery for an id in progress is interleaved; a chunk without a start is missing.
  DocumentDelivery second = delivery_of("ds-h", 2, std::string(13000, 'h'));
  // Delivery 1 of "ds-h" is still waiting for chunks, so a start of delivery 2 is refused and does
  // not replace it.
  EXPECT_EQ(receive_document_packet(map, *next_document_packet(second), t0).error(), "Interleaved document delivery");
  DocumentDelivery orphan = delivery_of("ds-x", 1, std::string(13000, 'h'));
  // The first packet is made and dropped. That moves the delivery on, so the next call gives the
  // second chunk; 13,000 bytes are enough for two.
  next_document_packet(orphan);
  EXPECT_EQ(receive_document_packet(map, *next_document_packet(orphan), t0).error(), "Missing document start");
  // Two 32 MiB transfers fill the reservation: a third of any size is refused.
  DocumentDelivery two = delivery_of("ds-t", 1, std::string(33554432, 't'));
  // A fresh map gives back what the open "ds-h" transfer had reserved. Left in place, it would
  // make the second 32 MiB transfer below fail too.
  map = AssemblyMap{};
  DocumentDelivery one = delivery_of("ds-u", 1, std::string(33554432, 'u'));
  EXPECT_TRUE(receive_document_packet(map, *next_document_packet(one), t0));
  // Room is reserved for the announced total when a transfer starts, not as bytes come in. Each of
  // these two has sent a single chunk, yet together they take the whole 64 MiB.
  EXPECT_TRUE(receive_document_packet(map, *next_document_packet(two), t0));
  DocumentDelivery third = delivery_of("ds-v", 1, "v");
  EXPECT_EQ(receive_document_packet(map, *next_document_packet(third), t0).error(), "Document assembly memory limit");
  // With nine open, a tenth is refused.
  AssemblyMap nine;
  for (int i = 0; i < 9; ++i) {
    // 13,000 bytes need two chunks, so sending just the first keeps each transfer open.
    DocumentDelivery d = delivery_of("ds-" + std::to_string(i), 1, std::string(13000, 'n'));
    ASSERT_TRUE(receive_document_packet(nine, *next_document_packet(d), t0));
  }
  DocumentDelivery tenth = delivery_of("ds-10", 1, std::string(13000, 'n'));
  // The ten totals add up to only 130,000 bytes, far below the memory bound, so this refusal comes
  // from the number of open transfers although its text is the same.
  EXPECT_EQ(receive_document_packet(nine, *next_document_packet(tenth), t0).error(), "Document assembly memory limit");
}

// An assembly is dropped 30 s after its last accepted chunk, so a slow transfer that keeps
// moving lands.
TEST(Packets, ExpiryCountsFromTheLastChunk) {
  AssemblyMap map;
  std::string json = valid_batch_json();
  // JSON allows blanks after the value, so they lengthen the transfer without changing the batch.
  // About 104,000 bytes go out as 9 packets.
  json += std::string(12288 * 6, ' ');  // trailing blanks still read as the batch
  std::vector<std::string> packets = packets_of(delivery_of("ds-1", 1, json));
  ASSERT_GE(packets.size(), 4u);
  Instant now{};
  Result<PacketOutcome> r;
  for (const std::string& p : packets) {
    // The check runs before each packet, 25 s after the one before it. Counted from the first
    // chunk, the transfer would already be gone at the third packet, at 50 s.
    EXPECT_TRUE(expire_document_assemblies(map, now).empty());
    r = receive_document_packet(map, p, now);
    ASSERT_TRUE(r) << r.error();
    now += seconds(25);
  }
  EXPECT_TRUE(std::holds_alternative<TransferComplete>(*r));
  EXPECT_GE(now - Instant{}, seconds(90));
  // A transfer idle for 29.9 s survives; at 30 s it is gone.
  ASSERT_TRUE(receive_document_packet(map, packets[0], now));
  // The finished transfer left nothing behind, so the same packet just opened a new assembly under
  // the same id and delivery number.
  EXPECT_TRUE(expire_document_assemblies(map, now + milliseconds(29900)).empty());
  // The call returns the ids it dropped. The limit is inclusive: exactly 30 s is expired. The
  // reserved memory must go with the assembly, as the next check shows.
  EXPECT_EQ(expire_document_assemblies(map, now + seconds(30)), std::vector<std::string>{"ds-1"});
  EXPECT_EQ(map.reserved, 0u);
}

// --- a batch read in pieces ---

Tree transcript_row(std::uint64_t n, std::string output) {
  return Tree{{"id", "row-" + std::to_string(n)}, {"key", Tree::array({n, 0u, 0u, 0u})}, {"output", std::move(output)}};
}

// A batch whose strings hold escapes, characters of two and three bytes, and texts that
// look like the member the reader cuts at.
Batch mixed_batch() {
  Batch b;
  b.binding = StreamBinding{"w", "h"};
  b.document = doc::Conversation{1};
  b.reset = true;
  b.cursor = Cursor{"e", 4};
  b.total = 2;
  b.changes.push_back(delta::Root{Patches{patch::Set{
      {}, Tree{{"display_name", "d\"\\é,]}"}, {"provider", "p"}, {"trimmed", false}, {"changes", Tree::array({1u})}}}}});
  // The quoted text imitates the member name and its opening bracket, and the characters after it
  // imitate the end of a change. A reader that cuts without tracking strings and escapes would
  // split here.
  b.changes.push_back(delta::Put{transcript_row(1, "a \"changes\":[ ☃\n\x01 ],{")});
  b.changes.push_back(delta::Put{transcript_row(2, "")});
  b.changes.push_back(delta::Row{"row-1", Patches{patch::Text{{Segment::member("output")}, 0, 1, "é"}}});
  b.changes.push_back(delta::Remove{"row-9"});
  return b;
}

std::string compact_text(const Batch& b) {
  std::string out;
  EXPECT_TRUE(write_batch_json(b, out));
  return out;
}

// Changes the first match. A missing pattern is reported without ending the test, so the guard is
// needed: replacing at npos would throw.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Needed for the closing brackets, because the same characters also occur earlier, inside strings
// and nested changes.
std::string replaced_last(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.rfind(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The cuts are offsets into the whole text and must be ascending and no larger than its length. A
// cut at 0 or at the end feeds an empty piece, which the reader must take as no input. A failed
// reading comes back as an empty optional, with no reason.
std::optional<Batch> read_in_pieces(std::string_view text, const std::vector<std::size_t>& cuts) {
  StreamedBatchReader reader;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    reader.feed(text.substr(from, cut - from));
    from = cut;
  }
  reader.feed(text.substr(from));
  return reader.finish();
}

// Whatever the text and wherever it is cut, the reader in pieces gives what reading the
// whole text gives: the same batch, or a failure where that fails.
void expect_read_as_whole(const std::string& text, const std::string& label) {
  json::Result<Batch> whole = read_batch_json(text);
  std::vector<std::vector<std::size_t>> cutting;
  // One cutting for each position, both ends included, so a text of n bytes is read n + 1 times in
  // two pieces. The time grows with the square of the length, so texts given to this helper should
  // stay short.
  for (std::size_t i = 0; i <= text.size(); ++i) cutting.push_back({i});
  std::vector<std::size_t> every;
  // The last cutting feeds one byte at a time, which leaves the reader no piece that holds a whole
  // token longer than a byte.
  for (std::size_t i = 1; i < text.size(); ++i) every.push_back(i);
  cutting.push_back(every);
  for (const auto& cuts : cutting) {
    std::optional<Batch> pieces = read_in_pieces(text, cuts);
    // Agreement is required in both directions: the pieces must not accept a text that the whole
    // reading refuses. The assertion leaves this helper only, so the caller goes on to its next
    // text.
    ASSERT_EQ(pieces.has_value(), whole.has_value())
        << label << " cut at " << (cuts.size() == 1 ? std::to_string(cuts[0]) : "every byte") << ": " << text;
    if (pieces) {
      ASSERT_TRUE(batches_equal(*pieces, *whole)) << label;
    }
  }
}

TEST(Packets, ABatchReadInPiecesIsTheBatchOfTheWholeText) {
  const Batch batch = mixed_batch();
  const std::string compact = compact_text(batch);
  ASSERT_TRUE(read_batch_json(compact));
  std::string indented;
  json::Error error;
  ASSERT_TRUE(json::write_json_to(indented, batch, json::Style::indented, error));
  const std::size_t changes_at = compact.find(",\"changes\":");
  // The changes are the last member of the compact text, so they can be moved to the front by
  // slicing. For {"a":1,"changes":[]} the comma is at 6 and the size is 20: substr(7, 12) gives
  // the changes, substr(1, 5) gives "a":1, and the result is {"changes":[],"a":1}.
  const std::string changes_first =
      "{" + compact.substr(changes_at + 1, compact.size() - changes_at - 2) + "," + compact.substr(1, changes_at - 1) + "}";
  Batch none = batch;
  none.changes.clear();
  const std::string empty = compact_text(none);
  // The text without its closing brace, so that a second "changes" member can be added behind the
  // first.
  const std::string body = compact.substr(0, compact.size() - 1);
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"compact", compact},
      {"indented", indented},
      {"changes first", changes_first},
      {"no changes", empty},
      {"no changes, blanks", replaced(empty, "\"changes\":[]", "\"changes\" :\t[ \r\n ]")},
      {"blank after", compact + " \n\t\r"},
      {"a name escaped", replaced(compact, "\"changes\":[", "\"chang\\u0065s\":[")},
      {"changes twice", body + ",\"changes\":[]}"},
      {"trailing comma", replaced_last(compact, "]}", ",]}")},
      {"empty first place", replaced(compact, "\"changes\":[", "\"changes\":[,")},
      {"empty place", replaced(compact, "},{\"change\":\"put\"", "},,{\"change\":\"put\"")},
      {"a value after a change", replaced(compact, "},{\"change\":\"put\"", "} 1,{\"change\":\"put\"")},
      {"brace for bracket", replaced_last(compact, "]}", "}}")},
      {"cut short", compact.substr(0, compact.size() - 5)},
      {"cut among the changes", compact.substr(0, compact.find("row-2"))},
      {"text after", compact + "x"},
      {"second object", compact + "{}"},
      {"an array", "[1]"},
      {"nothing", ""},
      {"blanks", "  "},
  };
  for (const auto& [label, text] : texts) expect_read_as_whole(text, label);

  // The nesting limit counts the levels above a change: at the deepest value the whole
  // text allows, and one deeper, the pieces read as the whole does.
  auto nested = [&](std::size_t depth) {
    // The value sits under five levels: the batch object, the changes array, the change, its
    // patches array and the patch. A reader that parsed each change by itself without counting
    // those above it would accept values that the whole text refuses.
    return replaced(empty, "\"changes\":[]",
                    "\"changes\":[{\"change\":\"root\",\"patches\":[{\"op\":\"set\",\"path\":[],\"value\":" +
                        std::string(depth, '[') + std::string(depth, ']') + "}]}]");
  };
  std::size_t deepest = 0;
  while (deepest < 200 && read_batch_json(nested(deepest + 1))) ++deepest;
  ASSERT_GT(deepest, 100u);
  // The search above also stops at 200, so reaching it would mean that no limit was found. Staying
  // below proves that one more level really is refused.
  ASSERT_LT(deepest, 200u);
  expect_read_as_whole(nested(deepest), "deepest");
  expect_read_as_whole(nested(deepest + 1), "too deep");
}

// A long transcript's reset over packets, with chunk ends inside characters of two and
// three bytes and inside escapes: the batch arrives as written, and the viewer holds its
// text a change at a time, never the whole.
TEST(Packets, ALongBatchIsReadAsItsChunksArrive) {
  // These two flags record that the chunk ends really fell where the test needs them. Without them
  // a change in the text's layout could leave the test passing while it checks nothing special.
  bool inside_character = false;
  bool inside_escape = false;
  // A pattern of 18 bytes as written: é \" ☃ \n \u0001 , ] }. Shifting the text by one
  // byte at a time puts each of its bytes at a chunk's end in turn; a quote taken for the
  // end of the string would let the brackets after it cut the change.
  std::string pattern = "é\"☃\n\x01,]}";
  std::string output;
  while (output.size() < 30000) output += pattern;
  // The pattern repeats every 18 bytes, so 18 shifts cover each position in it. The shift is made
  // by lengthening the display name, which stands before the rows.
  for (std::size_t shift = 0; shift < 18; ++shift) {
    Batch batch;
    batch.binding = StreamBinding{"w", "h"};
    batch.document = doc::Conversation{1};
    batch.reset = true;
    batch.cursor = Cursor{"e", 1};
    batch.total = 12;
    batch.changes.push_back(delta::Root{Patches{patch::Set{
        {}, Tree{{"display_name", std::string(shift, 'n')}, {"provider", "p"}, {"trimmed", false}}}}});
    // The pattern is 11 bytes in memory and 18 as written, so each output of 30,008 bytes becomes
    // 49,104. Twelve rows make about 589,000 bytes.
    for (std::uint64_t n = 1; n <= 12; ++n) batch.changes.push_back(delta::Put{transcript_row(n, output)});
    const std::string text = compact_text(batch);
    for (std::size_t end = kPacketChunkBytes; end < text.size(); end += kPacketChunkBytes) {
      // text[end] is the first byte of the next chunk. In UTF-8 a byte from 0x80 to 0xBF continues
      // a character, so finding one here means the boundary split that character.
      const auto byte = static_cast<unsigned char>(text[end]);
      if (byte >= 0x80 && byte < 0xC0) inside_character = true;
      // The output holds no backslash of its own, so one at the end of a chunk starts an escape
      // whose rest arrives in the next chunk.
      if (text[end - 1] == '\\') inside_escape = true;
    }
    Result<DocumentDelivery> prepared = prepare_document_delivery("ds-1", 1, batch);
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_EQ(prepared->size(), text.size());
    AssemblyMap map;
    Result<PacketOutcome> r;
    std::vector<std::string> sent;
    while (auto p = next_document_packet(*prepared)) {
      sent.push_back(*p);
      r = receive_document_packet(map, *p, Instant{});
      ASSERT_TRUE(r) << r.error();
      if (std::holds_alternative<TransferPending>(*r)) {
        // The bound is 2 * 30,008 bytes plus one chunk, room for one written row and what arrived
        // with it, against a text of some 589,000 bytes. It is checked only while pending, since a
        // finished transfer is no longer in the map.
        EXPECT_LT(map.open.at("ds-1").reader->held_bytes(), 2 * output.size() + kPacketChunkBytes);
      }
      // A repeat of the chunk before is harmless, and one byte changed in it a conflict.
      if (sent.size() == 4) {
        // Packet 3 has just been accepted and packet 2 comes again, so a repeat is recognised
        // after the transfer has moved on. Neither result is stored in r, and the loop then
        // continues the same transfer.
        EXPECT_TRUE(std::holds_alternative<TransferPending>(*receive_document_packet(map, sent[2], Instant{})));
        std::string changed = sent[2];
        changed[changed.size() / 2] ^= 1;
        EXPECT_EQ(receive_document_packet(map, changed, Instant{}).error(), "Conflicting document chunk");
      }
    }
    ASSERT_GT(sent.size(), 30u);
    const auto& done = std::get<TransferComplete>(*r);
    EXPECT_EQ(done.digest, json::sha256_hex(text));
    EXPECT_TRUE(batches_equal(done.batch, batch)) << "shift " << shift;
    EXPECT_TRUE(map.open.empty());
    EXPECT_EQ(map.reserved, 0u);
  }
  EXPECT_TRUE(inside_character);
  EXPECT_TRUE(inside_escape);
}

// The digest is checked before the text is read, whatever the text holds.
TEST(Packets, ADigestMismatchComesBeforeTheReading) {
  for (std::string text : {valid_batch_json(), std::string("not a batch")}) {
    DocumentDelivery d = delivery_of("ds-1", 1, text);
    // The digest is spoiled before packets are made, so they all carry the same wrong value and
    // agree with each other. Only the comparison with the received text can show the error.
    d.digest[0] ^= 1;
    AssemblyMap map;
    Result<PacketOutcome> r;
    while (auto p = next_document_packet(d)) r = receive_document_packet(map, *p, Instant{});
    // Both texts give this same error, though the second would also fail as a batch. A failed
    // transfer gives up its assembly and its reservation like a finished one.
    EXPECT_EQ(r.error(), "Document batch digest mismatch");
    EXPECT_TRUE(map.open.empty());
    EXPECT_EQ(map.reserved, 0u);
  }
}

// --- uploads ---

ClientControl command_message(std::size_t padding) {
  manager::RemoteCommand c;
  c.version = 2;
  c.id = "1-00";
  c.workspace = "w";
  c.incarnation = "i";
  // The letter needs no escaping in JSON, so each unit of padding adds exactly one byte to the
  // message. The fragment size checks rely on this.
  c.action = actions::Message{1, 1, std::string(padding, 't')};
  return control::Command{c};
}

TEST(Uploads, SplitAndJoin) {
  Result<std::vector<Fragment>> fragments = split_command_upload(command_message(30000));
  ASSERT_TRUE(fragments);
  ASSERT_EQ(fragments->size(), 3u);
  CommandUpload upload;
  Result<UploadProgress> p;
  // Only the last result is kept; earlier fragments give progress without a command. Finishing
  // clears the active flag, so the same object can take another upload.
  for (const Fragment& f : *fragments) p = accept_command_fragment(upload, f, 1000);
  ASSERT_TRUE(p);
  EXPECT_EQ(std::get<ClientControl>(*p), command_message(30000));
  EXPECT_FALSE(upload.active);
  // 2,097,153 is one more than 2 MiB, so the text alone is over the limit before the rest of the
  // message is counted.
  EXPECT_EQ(split_command_upload(command_message(2097153)).error(), "Command exceeds upload limit");
  // A message of exactly 12,288 bytes is one fragment.
  std::string text;
  json::Error e;
  write_client_control(command_message(0), text, e);
  // The size of the message without text. Padding of 12,288 - base therefore makes a message of
  // exactly 12,288 bytes, and one more leaves a second fragment of a single byte.
  const std::size_t base = text.size();
  EXPECT_EQ(split_command_upload(command_message(12288 - base))->size(), 1u);
  EXPECT_EQ(split_command_upload(command_message(12289 - base))->size(), 2u);
  EXPECT_EQ(split_command_upload(command_message(12289 - base))->back().bytes.size(), 1u);
}

TEST(Uploads, Refusals) {
  std::vector<Fragment> fragments = *split_command_upload(command_message(20000));
  CommandUpload upload;
  EXPECT_EQ(accept_command_fragment(upload, fragments[1], 1000).error(), "Missing command start");
  ASSERT_TRUE(accept_command_fragment(upload, fragments[0], 1000));
  // Unlike a document chunk, a repeated fragment is not harmless. It is refused and ends the
  // upload, which is why the same first fragment is accepted as a new start on the next line.
  EXPECT_EQ(accept_command_fragment(upload, fragments[0], 1000).error(), "Command upload expired or changed");
  ASSERT_TRUE(accept_command_fragment(upload, fragments[0], 1000));
  // The upload started at 1000, so at 31000 it is exactly 30 s old, and that already counts as
  // expired for a later fragment.
  EXPECT_EQ(accept_command_fragment(upload, fragments[1], 31000).error(), "Command upload expired or changed");
  Fragment empty = fragments[0];
  empty.bytes.clear();
  EXPECT_EQ(accept_command_fragment(upload, empty, 1000).error(), "Invalid command fragment bounds");
  Fragment past = fragments[1];
  // An offset equal to the total lies just past the last byte, so no fragment may start there.
  past.offset = past.total;
  EXPECT_EQ(accept_command_fragment(upload, past, 1000).error(), "Invalid command fragment bounds");
  // A changed digest, a bad digest over the whole, a message that is not a command.
  ASSERT_TRUE(accept_command_fragment(upload, fragments[0], 1000));
  Fragment other = fragments[1];
  other.digest = std::string(64, '0');
  EXPECT_EQ(accept_command_fragment(upload, other, 1000).error(), "Command upload expired or changed");
  std::vector<Fragment> tampered = fragments;
  // The fragments still carry the digest of the original message, so the changed byte goes
  // unnoticed until the last fragment arrives and the joined bytes are hashed.
  tampered[1].bytes[0] ^= 1;
  CommandUpload t;
  ASSERT_TRUE(accept_command_fragment(t, tampered[0], 1000));
  EXPECT_EQ(accept_command_fragment(t, tampered[1], 1000).error(), "Command upload digest mismatch");
  // Splitting works for other client messages as well. It is the receiving side that refuses them,
  // after joining and reading the message.
  std::vector<Fragment> sync = *split_command_upload(control::Sync{"ds-1", request::Unsubscribe{}});
  CommandUpload s;
  EXPECT_EQ(accept_command_fragment(s, sync[0], 1000).error(), "Only commands use uploads");
  // Bounds and digest are right for these three bytes, so what is left to fail is reading them as
  // a client message.
  Fragment junk{0, 3, json::sha256_hex("abc"), {'a', 'b', 'c'}};
  CommandUpload j;
  EXPECT_EQ(accept_command_fragment(j, junk, 1000).error(), "Invalid command upload");
}

// An upload left active by a failed send does not refuse the next command once its time
// is up: a first fragment starts afresh.
TEST(Uploads, AStaleUploadGivesWayToTheNextCommand) {
  std::vector<Fragment> abandoned = *split_command_upload(command_message(20000));
  std::vector<Fragment> next = *split_command_upload(command_message(100));
  CommandUpload upload;
  ASSERT_TRUE(accept_command_fragment(upload, abandoned[0], 1000));
  // 30 s after its start the old upload no longer blocks. A later fragment at the same age is
  // refused, as the test above shows, but one at offset 0 begins a new upload, and this one
  // completes in a single fragment.
  Result<UploadProgress> p = accept_command_fragment(upload, next[0], 31000);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(std::get<ClientControl>(*p), command_message(100));
  // Within its time the upload is still the one in progress.
  ASSERT_TRUE(accept_command_fragment(upload, abandoned[0], 40000));
  // One millisecond after the start, the other command's first fragment counts as a change to the
  // upload in progress and is refused.
  EXPECT_EQ(accept_command_fragment(upload, next[0], 40001).error(), "Command upload expired or changed");
}

}  // namespace
}  // namespace kestrane::sync
