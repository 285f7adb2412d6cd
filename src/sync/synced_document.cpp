#include "sync/synced_document.h"

#include <algorithm>
#include <set>
#include <utility>

#include "json/digest.h"
#include "json/sha256.h"
#include "text/refusal.h"

namespace kestrane::sync {

namespace {

using text::refusal;

const SharedTree& null_tree() {
  static const SharedTree null = std::make_shared<const Tree>(nullptr);
  return null;
}

Tree key_tree(const RowKey& key) { return Tree::array({key[0], key[1], key[2], key[3]}); }

// The key a row sorts by in a view: its own, or (0, 0, 0, 0) when it cannot be read.
RowKey sort_key(const Tree& row) {
  Result<RowIdentity> identity = read_row_identity(row);
  return identity ? identity->key : RowKey{};
}

}  // namespace

SyncedDocument new_synced_document(StreamBinding binding, Document document) {
  SyncedDocument copy;
  copy.binding = std::move(binding);
  copy.document = std::move(document);
  copy.root = null_tree();
  return copy;
}

void rebind_synced_document(SyncedDocument& copy, const StreamBinding& binding) {
  copy.deliveries.clear();
  if (copy.binding == binding) return;
  copy = new_synced_document(binding, copy.document);
}

Result<bool> apply_document_batch(SyncedDocument& copy, const Batch& batch, std::uint64_t delivery,
                                  const std::string& digest) {
  if (batch.version != kBatchVersion || !(batch.binding == copy.binding) || !(batch.document == copy.document)) {
    return refusal("Wrong document binding");
  }
  if (auto it = copy.deliveries.find(delivery); it != copy.deliveries.end()) {
    if (it->second == digest) return false;
    return refusal("Conflicting document delivery");
  }
  if (!batch.reset && (batch.base != copy.cursor || batch.base_lower != copy.lower)) {
    return refusal("Document cursor gap");
  }
  if (batch.cursor.epoch.empty() || batch.cursor.epoch.size() > kMaxCursorEpochBytes ||
      batch.changes.size() > kMaxPatches || batch.total > kMaxTranscriptRows) {
    return refusal("Invalid document batch");
  }
  if (copy.cursor && copy.cursor->epoch == batch.cursor.epoch && batch.cursor.sequence < copy.cursor->sequence) {
    return refusal("Regressed document cursor");
  }

  // Working state: the root is copied at its first patch; rows are changed in the copy's
  // own map with the originals of every touched row kept aside, so a failing batch is
  // undone without the batch ever copying rows it does not change.
  std::optional<Tree> root_work;
  if (batch.reset) root_work.emplace(nullptr);
  std::optional<std::map<std::string, SharedTree>> rows_before_reset;
  std::map<std::string, std::optional<SharedTree>> originals;
  if (batch.reset) rows_before_reset = std::exchange(copy.rows, {});
  auto& rows = copy.rows;
  auto touch = [&](const std::string& id) {
    if (rows_before_reset || originals.contains(id)) return;
    auto it = rows.find(id);
    originals.emplace(id, it == rows.end() ? std::nullopt : std::optional<SharedTree>(it->second));
  };
  std::set<std::string> touched;
  auto rollback = [&](std::string text) -> Result<bool> {
    if (rows_before_reset) {
      rows = std::move(*rows_before_reset);
    } else {
      for (auto& [id, original] : originals) {
        if (original) {
          rows[id] = std::move(*original);
        } else {
          rows.erase(id);
        }
      }
    }
    return std::unexpected(std::move(text));
  };
  bool root_changed = batch.reset;

  for (const Delta& d : batch.changes) {
    if (const auto* root = std::get_if<delta::Root>(&d)) {
      if (!root_work) root_work.emplace(*copy.root);
      if (Result<void> r = apply_patches(*root_work, root->patches); !r) return rollback(std::move(r.error()));
      root_changed = true;
    } else if (const auto* put = std::get_if<delta::Put>(&d)) {
      Result<RowIdentity> identity = read_row_identity(put->value());
      if (!identity) return rollback(std::move(identity.error()));
      touch(identity->id);
      rows.insert_or_assign(identity->id, put->row);
      touched.insert(std::move(identity->id));
    } else if (const auto* row = std::get_if<delta::Row>(&d)) {
      auto it = rows.find(row->id);
      if (it == rows.end()) return rollback("Missing transcript row base");
      Tree patched = *it->second;
      if (Result<void> r = apply_patches(patched, row->patches); !r) return rollback(std::move(r.error()));
      Result<RowIdentity> identity = read_row_identity(patched);
      if (!identity) return rollback(std::move(identity.error()));
      if (identity->id != row->id) return rollback("Transcript identity changed");
      touch(row->id);
      it->second = std::make_shared<const Tree>(std::move(patched));
      touched.insert(row->id);
    } else {
      const auto& remove = std::get<delta::Remove>(d);
      touch(remove.id);
      rows.erase(remove.id);
      touched.insert(remove.id);
    }
  }

  const Tree& root = root_work ? *root_work : *copy.root;
  if (is_conversation(copy.document)) {
    const bool metadata = root.is_object() && root.contains("display_name") && root["display_name"].is_string() &&
                          root.contains("provider") && root["provider"].is_string() && root.contains("trimmed") &&
                          root["trimmed"].is_boolean();
    if (!metadata) return rollback("Invalid transcript metadata");
    if (rows.size() > batch.total || rows.size() > kMaxTranscriptRows) return rollback("Transcript count mismatch");
  } else if (!rows.empty() || batch.total != 0 || batch.lower || batch.more) {
    return rollback("Transcript operations on a non-conversation document");
  }

  std::uint64_t memory = batch.reset ? 4 : copy.memory;
  std::uint64_t root_size = batch.reset ? 4 : copy.root_size;
  if (root_changed) {
    Result<std::uint64_t> size = encoded_value_size(root);
    if (!size) return rollback(std::move(size.error()));
    memory = memory - std::min(memory, root_size) + *size;
    root_size = *size;
  }
  std::vector<std::pair<const std::string*, std::optional<std::uint64_t>>> sizes;
  sizes.reserve(touched.size());
  for (const std::string& id : touched) {
    if (!batch.reset) {
      if (auto it = copy.row_sizes.find(id); it != copy.row_sizes.end()) memory -= std::min(memory, it->second);
    }
    std::optional<std::uint64_t> now;
    if (auto it = rows.find(id); it != rows.end()) {
      Result<std::uint64_t> size = encoded_value_size(*it->second);
      if (!size) return rollback(std::move(size.error()));
      now = *size;
      memory += *size;
    }
    sizes.emplace_back(&id, now);
  }
  if (memory > kMaxDocumentBytes) return rollback("Document state exceeds memory limit");

  if (root_work) copy.root = std::make_shared<const Tree>(std::move(*root_work));
  if (batch.reset) copy.row_sizes.clear();
  for (const auto& [id, size] : sizes) {
    if (size) {
      copy.row_sizes[*id] = *size;
    } else {
      copy.row_sizes.erase(*id);
    }
  }
  copy.memory = memory;
  copy.root_size = root_size;
  copy.cursor = batch.cursor;
  copy.lower = batch.lower;
  copy.more = batch.more;
  copy.total = batch.total;
  copy.deliveries[delivery] = digest;
  while (copy.deliveries.size() > kRememberedDeliveries) copy.deliveries.erase(copy.deliveries.begin());
  return true;
}

SharedTree synced_document_view(const SyncedDocument& copy, const std::string& subscription,
                                std::vector<SharedTree>* shared_rows) {
  if (shared_rows) shared_rows->clear();
  if (!is_conversation(copy.document)) return copy.root;
  Tree view = *copy.root;
  if (view.is_null()) view = Tree::object();
  if (!view.is_object()) return std::make_shared<const Tree>(std::move(view));
  std::vector<std::pair<RowKey, const SharedTree*>> ordered;
  ordered.reserve(copy.rows.size());
  for (const auto& [id, row] : copy.rows) ordered.emplace_back(sort_key(*row), &row);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Tree rows = Tree::array();
  rows.get_ref<Tree::array_t&>().reserve(ordered.size());
  if (shared_rows) shared_rows->reserve(ordered.size());
  for (const auto& [key, row] : ordered) {
    rows.push_back(**row);
    if (shared_rows) shared_rows->push_back(*row);
  }
  view["rows"] = std::move(rows);
  Tree sync = Tree::object();
  sync["id"] = subscription;
  if (copy.cursor) {
    sync["cursor"] = Tree{{"epoch", copy.cursor->epoch}, {"sequence", copy.cursor->sequence}};
  } else {
    sync["cursor"] = nullptr;
  }
  sync["before"] = copy.lower ? key_tree(*copy.lower) : Tree(nullptr);
  sync["more"] = copy.more;
  sync["total"] = copy.total;
  view["_sync"] = std::move(sync);
  return std::make_shared<const Tree>(std::move(view));
}

Result<DocumentDelivery> prepare_document_delivery(const std::string& subscription, std::uint64_t delivery,
                                                   Batch batch) {
  if (!valid_subscription_id(subscription)) return refusal("Invalid subscription identity");
  // The text is measured and digested piece by piece here and written again as the packets
  // go, so no whole copy of it is ever held.
  json::Sha256 digest;
  std::uint64_t length = 0;
  std::string piece;
  const std::size_t pieces = batch_piece_count(batch);
  for (std::size_t i = 0; i < pieces; ++i) {
    piece.clear();
    if (!write_batch_piece(batch, i, piece)) return refusal("Cannot encode document batch");
    length += piece.size();
    if (length > kMaxTransferBytes) return refusal("Document batch exceeds memory limit");
    digest.update(piece);
  }
  DocumentDelivery out;
  out.subscription = subscription;
  out.delivery = delivery;
  out.digest = digest.bytes();
  out.length = length;
  out.batch = std::make_shared<const Batch>(std::move(batch));
  return out;
}

}  // namespace kestrane::sync
