// Fuzzes the readers of the workspace data channel's texts: ClientControl, Reply,
// StreamMessage and Batch. The first byte picks the reader; a text that reads is written
// and read again, and must give the same message. A Batch text is also read in pieces of
// a length the first byte gives, as its packets arrive, and must read as the whole does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sync/batch.h"
#include "sync/control.h"
#include "sync/packets.h"
#include "sync/record_stream.h"

namespace {

using namespace kestrane;

template <class T, class Read, class Same>
void round_trip(std::string_view text, Read read, Same same) {
  json::Result<T> first = read(text);
  if (!first) return;
  std::string written;
  json::Error error;
  if (!json::write_json_to(written, *first, json::Style::compact, error)) return;  // Samples never read
  json::Result<T> second = read(written);
  if (!second || !same(*first, *second)) std::abort();
}

void same_in_pieces(std::string_view text, std::size_t piece) {
  json::Result<sync::Batch> whole = sync::read_batch_json(text);
  sync::StreamedBatchReader reader;
  for (std::size_t at = 0; at < text.size(); at += piece) reader.feed(text.substr(at, piece));
  std::optional<sync::Batch> pieces = reader.finish();
  if (pieces.has_value() != whole.has_value()) std::abort();
  if (pieces && !sync::batches_equal(*pieces, *whole)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      round_trip<sync::ClientControl>(text, sync::read_client_control_json,
                                      [](const auto& a, const auto& b) { return a == b; });
      break;
    case 1:
      round_trip<sync::Reply>(text, sync::read_reply_json, [](const sync::Reply& a, const sync::Reply& b) {
        std::string x, y;
        json::Error e;
        return sync::write_host_reply(a, x, e) && sync::write_host_reply(b, y, e) && x == y;
      });
      break;
    case 2:
      round_trip<sync::StreamMessage>(text, sync::read_stream_message_json,
                                      [](const auto& a, const auto& b) { return a == b; });
      break;
    default:
      round_trip<sync::Batch>(text, sync::read_batch_json, sync::batches_equal);
      same_in_pieces(text, 1 + data[0] / 4);
      break;
  }
  return 0;
}
