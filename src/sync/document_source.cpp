/*
 * Keeps one document's current tree and rows together with a numbered log of recent patches, and
 * turns them into batches for subscribers. A change is compared with the stored state, measured,
 * checked against the limits, logged under the next sequence number and only then stored, so a
 * refused fold or upsert leaves the source as it was. Batches read the same state: the log
 * supplies what came after a subscriber's cursor, and the stored root and rows supply a full
 * reset. The byte totals and the log must move in step with the stored data, because the limit
 * checks and the incremental path rely on them.
 */
#include "sync/document_source.h"
#include "platform/saturating.h"
#include "text/refusal.h"

#include <algorithm>

namespace kestrane::sync {

namespace {

using text::refusal;

constexpr std::string_view kCursorExhausted = "Document cursor exhausted";

using platform::saturating_add;

// The lower bound is inclusive, and no bound means the subscriber's window covers every key.
bool in_window(const RowKey& key, const std::optional<RowKey>& lower) { return !lower || key >= *lower; }

// Scans all rows because the map is ordered by id, so key order gives no shortcut here.
bool any_below(const DocumentSource& source, const RowKey& lower) {
  return std::any_of(source.rows.begin(), source.rows.end(), [&](const auto& r) { return r.second.key < lower; });
}

// Turns a path relative to one root member into a path from the root. An empty path, meaning the
// member itself, becomes the single segment `name`.
Path prefixed(const std::string& name, Path path) {
  path.insert(path.begin(), Segment::member(name));
  return path;
}

void prefix_paths(Patches& patches, const std::string& name) {
  for (Patch& p : patches) {
    // Every patch alternative has a `path`, so one generic visitor serves them all; a new
    // alternative without one would not compile.
    std::visit([&](auto& one) { one.path = prefixed(name, std::move(one.path)); }, p);
  }
}

// Rows in key order (equal keys keep id order).
std::vector<const SourceRow*> rows_by_key(const DocumentSource& source) {
  // The pointers lead into `source.rows`, so the result must not outlive a removal of the rows it
  // names.
  std::vector<const SourceRow*> out;
  out.reserve(source.rows.size());
  for (const auto& [id, row] : source.rows) out.push_back(&row);
  std::stable_sort(out.begin(), out.end(), [](const SourceRow* a, const SourceRow* b) { return a->key < b->key; });
  return out;
}

}  // namespace

Result<DocumentSource> new_document_source(std::uint64_t& next_generation, StreamBinding binding, Document document) {
  // Refusing at the largest value keeps the counter from wrapping to 0 and handing out an epoch
  // that was already used.
  if (next_generation == UINT64_MAX) return refusal("Document source generation exhausted");
  DocumentSource source;
  // The epoch must be built before `binding` is moved into the source below. Incarnation "a" with
  // generation 7 gives "a:7".
  source.epoch = binding.host_incarnation + ":" + std::to_string(next_generation);
  ++next_generation;
  source.binding = std::move(binding);
  source.document = std::move(document);
  return source;
}

// The newest entry is appended first and the oldest are then dropped until both limits hold. Two
// entries costing 300,000 each total 600,000, so the first goes and 300,000 remains. An entry that
// alone exceeds the cost limit removes itself too, leaving an empty log that only a fully current
// cursor can continue from.
void append_source_change(DocumentSource& source, std::uint64_t sequence, SourceChange change, std::uint64_t cost) {
  source.log.push_back(SourceLogEntry{std::move(change), sequence, cost});
  source.log_cost = saturating_add(source.log_cost, cost);
  while (!source.log.empty() && (source.log.size() > kMaxLogEntries || source.log_cost > kMaxLogCost)) {
    // The total may have saturated and then be less than the true sum, so the subtraction is
    // clamped to stop at 0 rather than wrap.
    source.log_cost -= std::min(source.log_cost, source.log.front().cost);
    source.log.pop_front();
  }
}

Result<void> record_root_change(DocumentSource& source, Patches patches, std::uint64_t cost) {
  // Checked before the increment, so a refusal changes neither the sequence nor the log.
  if (source.sequence == UINT64_MAX) return refusal(kCursorExhausted);
  ++source.sequence;
  append_source_change(source, source.sequence, source_change::Root{std::move(patches)}, cost);
  return {};
}

namespace {

// The encoded bytes `now` drops from and adds to `before`. Objects with the same member
// names and arrays of the same length are walked, their parts compared in turn; only parts
// that differ are sized, so a change to a few members costs little in a large document.
struct SizeChange {
  std::uint64_t removed = 0;
  std::uint64_t added = 0;
};

// Adds the sizes of differing parts to `change`. Names, brackets and separators of a walked
// container are the same on both sides, so leaving them out does not alter the difference. Past
// `kDiffDepth`, or where the shapes differ, the two values are compared and sized whole.
Result<void> measure_change(const Tree& before, const Tree& now, std::size_t depth, SizeChange& change) {
  if (depth < kDiffDepth && before.is_object() && now.is_object()) {
    const auto& x = before.get_ref<const Tree::object_t&>();
    const auto& y = now.get_ref<const Tree::object_t&>();
    // Both objects iterate in their own member order, so comparing names pairwise also makes the
    // paired walk below line up.
    const bool same_names = x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const auto& a, const auto& b) {
                              return a.first == b.first;
                            });
    if (same_names) {
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (Result<void> r = measure_change(i->second, j->second, depth + 1, change); !r) return r;
      }
      return {};
    }
  } else if (depth < kDiffDepth && before.is_array() && now.is_array() && before.size() == now.size()) {
    const auto& x = before.get_ref<const Tree::array_t&>();
    const auto& y = now.get_ref<const Tree::array_t&>();
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (Result<void> r = measure_change(x[i], y[i], depth + 1, change); !r) return r;
    }
    return {};
  }
  // Also reached by objects whose names differ and arrays of unequal length. Equal values add
  // nothing, which spares encoding them.
  if (trees_equal(before, now)) return {};
  Result<std::uint64_t> old_size = encoded_value_size(before);
  if (!old_size) return std::unexpected(std::move(old_size.error()));
  Result<std::uint64_t> new_size = encoded_value_size(now);
  if (!new_size) return std::unexpected(std::move(new_size.error()));
  change.removed = saturating_add(change.removed, *old_size);
  change.added = saturating_add(change.added, *new_size);
  return {};
}

// The encoded size of `root` in place of the source's root, which encodes to `root_size`.
Result<std::uint64_t> resized_root(const DocumentSource& source, const Tree& root) {
  SizeChange change;
  if (Result<void> r = measure_change(source.root, root, 0, change); !r) return std::unexpected(std::move(r.error()));
  // With a root of 100 bytes where a 10-byte member becomes 14 bytes, `removed` is 10 and `added`
  // is 14, giving 104. The clamp keeps the subtraction from wrapping.
  return saturating_add(source.root_size - std::min(source.root_size, change.removed), change.added);
}

// Folds `root` in, taking it from `movable` (the same tree) when the caller gave it up.
Result<void> fold_root(DocumentSource& source, const Tree& root, Tree* movable) {
  // An equal root takes no sequence number, so subscribers that are up to date stay so.
  if (trees_equal(source.root, root)) return {};
  Result<std::uint64_t> size = resized_root(source, root);
  if (!size) return std::unexpected(std::move(size.error()));
  if (saturating_add(*size, source.rows_memory) > kMaxSourceBytes) return refusal("Document state exceeds its memory limit");
  // The patches need the old root, so they are made before it is replaced.
  Patches patches = diff_documents(source.root, root);
  Result<std::uint64_t> cost = encoded_patches_size(patches);
  if (!cost) return std::unexpected(std::move(cost.error()));
  // This is the last step that can fail. The root and its size change only after it, so the log
  // and the tree cannot disagree.
  if (Result<void> r = record_root_change(source, std::move(patches), *cost); !r) return r;
  if (movable) source.root = std::move(*movable);
  else source.root = root;
  source.root_size = *size;
  return {};
}

// Does for one member what `fold_root` does for the whole root, without comparing the other
// members. The member must already exist; this never adds one.
Result<void> fold_member(DocumentSource& source, const std::string& name, const Tree& value, Tree* movable) {
  if (!source.root.is_object() || !source.root.contains(name)) return refusal("Missing owner projection field");
  // The reference is safe from creating a member because the check above has found the name. It
  // stays bound to the stored member until the assignment at the end.
  Tree& member = source.root[name];
  if (trees_equal(member, value)) return {};
  Result<std::uint64_t> old_size = encoded_value_size(member);
  Result<std::uint64_t> new_size = encoded_value_size(value);
  if (!old_size) return std::unexpected(std::move(old_size.error()));
  if (!new_size) return std::unexpected(std::move(new_size.error()));
  // Only the member's value changes size, so its old size is swapped for the new one: 500 with a
  // member going from 40 to 55 gives 515.
  const std::uint64_t expected = source.root_size - std::min(source.root_size, *old_size) + *new_size;
  if (saturating_add(expected, source.rows_memory) > kMaxSourceBytes) return refusal("Document memory limit");
  Patches patches = diff_documents(member, value);
  // The diff was taken from the member down, while log entries for the root carry paths from the
  // root.
  prefix_paths(patches, name);
  Result<std::uint64_t> cost = encoded_patches_size(patches);
  if (!cost) return std::unexpected(std::move(cost.error()));
  if (Result<void> r = record_root_change(source, std::move(patches), *cost); !r) return r;
  if (movable) member = std::move(*movable);
  else member = value;
  source.root_size = expected;
  return {};
}

}  // namespace

Result<void> check_document_memory(DocumentSource& source, const Tree& root) { return fold_root(source, root, nullptr); }
// A named rvalue reference is an lvalue, so the same tree is passed twice: once to compare and
// measure, once as the object to move from after the change is logged.
Result<void> check_document_memory(DocumentSource& source, Tree&& root) { return fold_root(source, root, &root); }

Result<void> check_projection_limits(DocumentSource& source, const std::string& name, const Tree& value) {
  return fold_member(source, name, value, nullptr);
}
Result<void> check_projection_limits(DocumentSource& source, const std::string& name, Tree&& value) {
  return fold_member(source, name, value, &value);
}

Result<void> upsert_source_row(DocumentSource& source, const Tree& row, std::uint64_t stamp) {
  Result<RowIdentity> identity = read_row_identity(row);
  if (!identity) return std::unexpected(std::move(identity.error()));
  auto it = source.rows.find(identity->id);
  // Taking the new stamp without a log entry keeps a reprojected but identical row from being sent
  // again.
  if (it != source.rows.end() && trees_equal(*it->second.row, row)) {
    it->second.stamp = stamp;
    return {};
  }
  // The row limit applies to new ids only, so existing rows can still be updated when the source
  // is full.
  if (it == source.rows.end() && source.rows.size() >= kMaxSourceRows) return refusal("Transcript row limit");
  Result<std::uint64_t> size = encoded_value_size(row);
  if (!size) return std::unexpected(std::move(size.error()));
  const std::uint64_t old_size = it == source.rows.end() ? 0 : it->second.size;
  // The row's old size is taken out before the new one is added: a total of 1,000 with a row
  // growing from 200 to 260 becomes 1,060. A new row takes out 0.
  const std::uint64_t rows_memory = source.rows_memory - std::min(source.rows_memory, old_size) + *size;
  if (saturating_add(rows_memory, source.root_size) > kMaxSourceBytes) return refusal("Transcript memory limit");
  static const Tree null_row(nullptr);
  // A new row is diffed against null, so its patches build the complete row from nothing.
  Patches patches = diff_documents(it == source.rows.end() ? null_row : *it->second.row, row);
  Result<std::uint64_t> patches_size = encoded_patches_size(patches);
  if (!patches_size) return std::unexpected(std::move(patches_size.error()));
  const std::uint64_t cost = saturating_add(saturating_add(*patches_size, identity->id.size()), 80);
  if (source.sequence == UINT64_MAX) return refusal(kCursorExhausted);
  ++source.sequence;
  source_change::Row change;
  // Read before the stored row is replaced. Left empty for a new row, it later tells the batch
  // builder that the subscriber could not have held it.
  if (it != source.rows.end()) change.previous_key = it->second.key;
  change.present = true;
  change.key = identity->key;
  change.id = identity->id;
  change.patches = std::move(patches);
  append_source_change(source, source.sequence, std::move(change), cost);
  // A changed row gets a new tree instead of an edit in place, so anything still sharing the old
  // tree keeps its old content.
  SourceRow stored{std::make_shared<const Tree>(row), identity->key, stamp, *size};
  // The id is moved away here, after the log entry has taken its copy.
  source.rows.insert_or_assign(std::move(identity->id), std::move(stored));
  source.rows_memory = rows_memory;
  return {};
}

std::optional<std::uint64_t> source_row_stamp(const DocumentSource& source, const std::string& id) {
  auto it = source.rows.find(id);
  if (it == source.rows.end()) return std::nullopt;
  return it->second.stamp;
}

Result<void> prune_source_rows(DocumentSource& source, const std::set<std::string>& live) {
  // Ids are collected first because erasing inside the loop over `source.rows` would invalidate
  // its iterator.
  std::vector<std::string> gone;
  for (const auto& [id, row] : source.rows) {
    if (!live.contains(id)) gone.push_back(id);
  }
  for (const std::string& id : gone) {
    // A refusal here keeps the removals already made; those are logged and counted, so the source
    // stays consistent.
    if (source.sequence == UINT64_MAX) return refusal(kCursorExhausted);
    ++source.sequence;
    auto it = source.rows.find(id);
    source_change::Row change;
    change.previous_key = it->second.key;
    change.present = false;
    change.id = id;
    // The entry has no patches, so its cost is the id's length plus 80: an id of 20 bytes costs
    // 100.
    append_source_change(source, source.sequence, std::move(change), saturating_add(id.size(), 80));
    source.rows_memory -= std::min(source.rows_memory, it->second.size);
    source.rows.erase(it);
  }
  return {};
}

std::vector<const SourceRow*> select_row_page(const DocumentSource& source, const std::optional<RowKey>& before) {
  std::vector<const SourceRow*> ordered = rows_by_key(source);
  if (before) {
    // The binary search depends on the key order just made. `before` itself is excluded, so a page
    // ends just under what the subscriber already holds.
    auto end = std::partition_point(ordered.begin(), ordered.end(), [&](const SourceRow* r) { return r->key < *before; });
    ordered.erase(end, ordered.end());
  }
  std::size_t n = 0;
  std::uint64_t bytes = 0;
  while (n < ordered.size() && n < kPageRows) {
    const std::uint64_t next = saturating_add(bytes, ordered[ordered.size() - 1 - n]->size);
    // The first row is taken whatever its size, so an oversized row cannot stall paging. With
    // sizes 40,000, 20,000 and 10,000 from newest to oldest, two rows fit at 60,000 and the third
    // would reach 70,000, over 65,536.
    if (n > 0 && next > kPageRowBytes) break;
    bytes = next;
    ++n;
  }
  return std::vector<const SourceRow*>(ordered.end() - static_cast<std::ptrdiff_t>(n), ordered.end());
}

Result<std::optional<Batch>> build_subscriber_batch(const DocumentSource& source, const std::optional<Cursor>& cursor,
                                                    const std::optional<RowKey>& lower, bool history) {
  const bool same_epoch = cursor && cursor->epoch == source.epoch;
  bool incremental = false;
  if (same_epoch) {
    if (source.log.empty()) {
      // An empty log can prove nothing about older cursors, so only one at the current sequence
      // continues.
      incremental = cursor->sequence == source.sequence;
    } else {
      // The cursor may sit one before the oldest entry: with entries 5 to 9 and the source at 9,
      // cursors 4 to 9 continue, while 3 has missed change 4 and gets a reset.
      incremental = cursor->sequence >= source.log.front().sequence - 1 && cursor->sequence <= source.sequence;
    }
  }
  const bool conversation = is_conversation(source.document);

  Batch batch;
  batch.binding = source.binding;
  batch.document = source.document;
  batch.reset = !incremental;
  batch.base = cursor;
  batch.base_lower = lower;
  batch.cursor = source.cursor();
  batch.total = source.rows.size();
  batch.lower = lower;
  batch.more = lower && any_below(source, *lower);

  auto put = [&](const SourceRow* row) { batch.changes.emplace_back(std::in_place_type<delta::Put>, row->row); };
  // Once nothing lies below the window, the bound is dropped, so rows with lower keys that arrive
  // later also count as in view.
  auto settle_more = [&] {
    if (batch.lower && any_below(source, *batch.lower)) {
      batch.more = true;
    } else {
      batch.more = false;
      batch.lower.reset();
    }
  };

  if (!incremental) {
    // An empty path replaces the whole root, so the result does not depend on what the subscriber
    // held.
    batch.changes.push_back(delta::Root{Patches{patch::Set{{}, source.root}}});
    if (conversation) {
      std::vector<const SourceRow*> chosen;
      // In the same epoch the subscriber's bound still means something, so it gets every row in
      // its window again. Otherwise it starts over with the newest page.
      if (same_epoch) {
        for (const SourceRow* row : rows_by_key(source)) {
          if (in_window(row->key, lower)) chosen.push_back(row);
        }
        if (!lower) {
          batch.more = false;
          batch.lower.reset();
        }
      } else {
        chosen = select_row_page(source, std::nullopt);
        if (chosen.empty()) {
          batch.more = false;
          batch.lower.reset();
        } else {
          batch.lower = chosen.front()->key;
        }
      }
      if (batch.lower) settle_more();
      for (const SourceRow* row : chosen) put(row);
    }
    return std::optional<Batch>(std::move(batch));
  }

  // A history request goes on even with a current cursor, since it asks for rows that did not
  // change.
  if (*cursor == source.cursor() && !history) return std::optional<Batch>();

  struct RowRecord {
    std::optional<RowKey> previous_key;
    Patches patches;
    bool seen = false;
  };
  // Gathers the log by row id, so a row changed five times yields at most one delta from this
  // pass.
  std::map<std::string, RowRecord> records;
  for (const SourceLogEntry& entry : source.log) {
    if (entry.sequence <= cursor->sequence) continue;
    if (const auto* root = std::get_if<source_change::Root>(&entry.change)) {
      batch.changes.push_back(delta::Root{root->patches});
      if (batch.changes.size() > kMaxBatchDeltas) return refusal("Too many document changes");
      continue;
    }
    const auto& row = std::get<source_change::Row>(entry.change);
    auto [it, first] = records.try_emplace(row.id);
    RowRecord& r = it->second;
    // Only the first entry after the cursor shows where the row stood when the subscriber last had
    // it; later entries describe states it never saw.
    if (first) r.previous_key = row.previous_key;
    // Log order must be kept, since each patch list starts from the result of the one before.
    r.patches.insert(r.patches.end(), row.patches.begin(), row.patches.end());
    if ((row.previous_key && in_window(*row.previous_key, lower)) || (row.present && in_window(row.key, lower))) {
      r.seen = true;
    }
  }
  for (auto& [id, r] : records) {
    auto held = source.rows.find(id);
    if (held != source.rows.end() && in_window(held->second.key, lower)) {
      // Patches suit only a row that was in the window at the cursor. A row that is new, or whose
      // key has risen into the window, is sent whole.
      if (r.previous_key && in_window(*r.previous_key, lower)) {
        batch.changes.push_back(delta::Row{id, std::move(r.patches)});
      } else {
        put(&held->second);
      }
    } else if (r.seen) {
      batch.changes.push_back(delta::Remove{id});
    }
    if (batch.changes.size() > kMaxBatchDeltas) return refusal("Too many document changes");
  }
  if (history && conversation) {
    if (lower) {
      // The page follows the changes on purpose: a row whose key fell below `lower` is removed
      // above and may come back here whole, which the opposite order would undo.
      std::vector<const SourceRow*> page = select_row_page(source, lower);
      for (const SourceRow* row : page) put(row);
      if (!page.empty()) batch.lower = page.front()->key;
    }
    settle_more();
  } else if (conversation && !batch.more) {
    batch.lower.reset();
  }
  // Checked again because a history page may have added up to 32 rows after the loop's last check.
  if (batch.changes.size() > kMaxBatchDeltas) return refusal("Too many document changes");
  return std::optional<Batch>(std::move(batch));
}

}  // namespace kestrane::sync
