// The viewer's copy of one subscribed document, and the host's preparation of a batch.
//
// A `SyncedDocument` changes only by a committed batch: `apply_document_batch` checks the
// batch's binding, delivery, continuity, bounds and cursor, applies its deltas to working
// copies (root and rows are shared and copied only where a delta changes them), checks the
// document's kind and memory, and only then adopts the result. A failed batch leaves the
// copy as it was. `synced_document_view` is what the remote window reads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "sync/batch.h"
#include "sync/packets.h"

namespace kestrane::sync {

inline constexpr std::uint64_t kMaxDocumentBytes = 33554432;
inline constexpr std::size_t kMaxTranscriptRows = 2000;
inline constexpr std::size_t kRememberedDeliveries = 64;
inline constexpr std::size_t kMaxCursorEpochBytes = 256;

struct SyncedDocument {
  StreamBinding binding;
  Document document;
  std::optional<Cursor> cursor;
  std::optional<RowKey> lower;
  bool more = false;
  std::uint64_t total = 0;
  SharedTree root;
  std::map<std::string, SharedTree> rows;
  std::map<std::uint64_t, std::string> deliveries;  // delivery number -> digest
  std::uint64_t memory = 4;
  std::uint64_t root_size = 4;
  std::map<std::string, std::uint64_t> row_sizes;
};

SyncedDocument new_synced_document(StreamBinding binding, Document document);
// Forgets the deliveries; another binding empties the copy.
void rebind_synced_document(SyncedDocument& copy, const StreamBinding& binding);

// true: applied; false: already applied (the same delivery with the same digest).
Result<bool> apply_document_batch(SyncedDocument& copy, const Batch& batch, std::uint64_t delivery,
                                  const std::string& digest);

// The root; for a conversation, with "rows" (sorted by key, then id) and "_sync" {id,
// cursor, before, more, total} set. `rows`, when given, receives the conversation's rows
// in the view's order as the shared values the copy holds: a row a batch did not change
// is the same value in the next view, so a reader can tell it unchanged without reading it.
SharedTree synced_document_view(const SyncedDocument& copy, const std::string& subscription,
                                std::vector<SharedTree>* rows = nullptr);

// Measures and digests a batch for sending and keeps it to write its packets from:
// "Invalid subscription identity", "Cannot encode document batch", "Document batch exceeds
// memory limit".
Result<DocumentDelivery> prepare_document_delivery(const std::string& subscription, std::uint64_t delivery,
                                                   Batch batch);

}  // namespace kestrane::sync
