/*
 * Reads and writes sync messages as compact JSON and compares them by content. Batches compare
 * change by change, in order, and rows and patches go through the tree comparisons, because a Put
 * holds its row by shared pointer.
 */
#include "sync/batch.h"

namespace kestrane::sync {

// Gives a reference in either case: a Put without a row yields one shared null tree that lives
// until the program ends.
const Tree& delta::Put::value() const {
  static const Tree null_row(nullptr);
  return row ? *row : null_row;
}

bool deltas_equal(const Delta& a, const Delta& b) noexcept {
  // This test must come first: std::get throws on another alternative, which would end the program
  // in a noexcept function.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::remove_cvref_t<decltype(x)>;
        const T& y = std::get<T>(b);
        if constexpr (std::is_same_v<T, delta::Root>) {
          return patch_lists_equal(x.patches, y.patches);
        } else if constexpr (std::is_same_v<T, delta::Put>) {
          // Compares contents, so two separately allocated rows can be equal.
          return trees_equal(x.value(), y.value());
        } else if constexpr (std::is_same_v<T, delta::Row>) {
          return x.id == y.id && patch_lists_equal(x.patches, y.patches);
        } else {
          return x.id == y.id;
        }
      },
      a);
}

bool batches_equal(const Batch& a, const Batch& b) noexcept {
  if (a.version != b.version || a.binding != b.binding || !(a.document == b.document) || a.reset != b.reset ||
      a.base != b.base || a.base_lower != b.base_lower || a.cursor != b.cursor || a.lower != b.lower ||
      a.more != b.more || a.total != b.total || a.changes.size() != b.changes.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.changes.size(); ++i) {
    if (!deltas_equal(a.changes[i], b.changes[i])) return false;
  }
  return true;
}

bool write_batch_json(const Batch& batch, std::string& out) {
  json::Error error;
  return json::write_json_to(out, batch, json::Style::compact, error);
}

// A failed write is not reported to the caller.
void write_cursor_json(const Cursor& cursor, std::string& out) {
  json::Error ignored;
  json::write_json_to(out, cursor, json::Style::compact, ignored);
}

json::Result<Batch> read_batch_json(std::string_view text) { return json::read_json<Batch>(text); }
json::Result<Delta> read_delta_json(std::string_view text) { return json::read_json<Delta>(text); }
json::Result<Cursor> read_cursor_json(std::string_view text) { return json::read_json<Cursor>(text); }

}  // namespace kestrane::sync
