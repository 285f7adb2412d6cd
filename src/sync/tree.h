// The document tree of shared workspace documents, and its patches.
//
// A shared document (a conversation, the workspace, a terminal, a plan...) is a JSON value
// tree. A host that already sent a copy sends the difference as patches: `diff_documents`
// compares two trees, `apply_patches` applies the list to a copy. Every memory bound of
// the document layer counts `encoded_value_size`, the length of the compact JSON text.
//
// Trees are json::Value (objects hold members in ascending byte order). Numbers keep three
// kinds: unsigned (every non-negative integer), signed (negative only) and float; 1 and 1.0
// are different values, so comparisons use `trees_equal`, never Value's own ==, which
// holds them equal.
//
// Pure functions, no state, no threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/content.h"
#include "json/record.h"

namespace kestrane::sync {

using Tree = json::Value;
// A tree shared by readers and copied on write.
using SharedTree = std::shared_ptr<const Tree>;

// A failure of the document layer: one of the fixed texts of its operations.
template <class T>
using Result = std::expected<T, std::string>;

// The chronology key of a transcript row; ordered by its four numbers in turn.
using RowKey = std::array<std::uint64_t, 4>;

// One step of a patch path: a member name or an array position.
struct Segment {
  bool is_index = false;
  std::string key;
  std::uint64_t index = 0;

  static Segment member(std::string name) { return Segment{false, std::move(name), 0}; }
  static Segment at(std::uint64_t i) { return Segment{true, {}, i}; }
  friend bool operator==(const Segment&, const Segment&) = default;
};
using Path = std::vector<Segment>;

namespace patch {
// Puts `value` at `path`: the root, an object member (added or replaced) or an existing
// array element.
struct Set {
  Path path;
  Tree value;
};
// Removes an object member.
struct Delete {
  Path path;
};
// In the array at `path`, replaces `remove` elements from `at` by `items`.
struct Splice {
  Path path;
  std::uint64_t at = 0;
  std::uint64_t remove = 0;  // "delete" on the wire
  std::vector<Tree> items;
};
// In the text at `path`, replaces `remove` bytes from byte `at` by `text`; both ends on
// character boundaries.
struct Text {
  Path path;
  std::uint64_t at = 0;
  std::uint64_t remove = 0;  // "delete" on the wire
  std::string text;
};
}  // namespace patch

using Patch = std::variant<patch::Set, patch::Delete, patch::Splice, patch::Text>;
using Patches = std::vector<Patch>;

// Limits of the tree operations.
inline constexpr std::size_t kMaxPatches = 16384;        // patches in one list
inline constexpr std::size_t kMaxPathSegments = 128;     // segments walked to a base
inline constexpr std::size_t kDiffDepth = 96;            // comparison descends no deeper
inline constexpr std::size_t kDiffPatchesBeforeSets = 8192;
inline constexpr std::size_t kMaxRowIdBytes = 192;
inline constexpr std::size_t kMaxRowOutputBytes = 262400;

// Equality of the document model: same kind and equal contents; a signed value that is
// not negative counts as unsigned, a float never equals an integer.
bool trees_equal(const Tree& a, const Tree& b) noexcept;
bool patches_equal(const Patch& a, const Patch& b) noexcept;
bool patch_lists_equal(const Patches& a, const Patches& b) noexcept;

// The node reached by walking `segments` from the root, or "Document path depth" /
// "Document patch base is missing".
Result<const Tree*> resolve_patch_base(const Tree& tree, std::span<const Segment> segments);

// Applies the list in order. A failure leaves the patches before the failing one applied:
// callers apply to a working copy and adopt it only on success. More than 16,384 patches
// are refused before any applies ("Document patch count").
Result<void> apply_patches(Tree& tree, const Patches& patches);

// The patch list turning `old_tree` into `new_tree`; empty for equal trees.
Patches diff_documents(const Tree& old_tree, const Tree& new_tree);

// The length of the compact JSON text of a value or a patch list, counted without
// writing it. Cannot fail with this writer; "Document encoding failed" is kept as the
// failure of the interface.
Result<std::uint64_t> encoded_value_size(const Tree& value);
Result<std::uint64_t> encoded_patches_size(const Patches& patches);

// A transcript row's "id" (1 to 192 ASCII bytes) and "key" (four unsigned integers, the
// third below 256), its "output" at most 262,400 bytes; else the failure text.
struct RowIdentity {
  std::string id;
  RowKey key{};
};
Result<RowIdentity> read_row_identity(const Tree& row);

// Writes a patch list compactly ("op" first, the members in the wire order).
void write_document_patch_json(const Patches& patches, std::string& out);
// Writes a row key as [a,b,c,d].
void write_row_key_json(const RowKey& key, std::string& out);

}  // namespace kestrane::sync

// --- wire layout ---------------------------------------------------------------------

namespace kestrane::json {

// A shared tree (a document row held by several batches and copies): read into a node of
// its own, written as the value it points to, null for none.
template <>
struct Codec<sync::SharedTree> {
  static bool read(TextReader& r, sync::SharedTree& out, const FieldOptions& o) {
    auto node = std::make_shared<Value>();
    if (!Codec<Value>::read(r, *node, o)) return false;
    out = std::move(node);
    return true;
  }
  static bool read(Content&& c, sync::SharedTree& out, ContentContext& ctx, const FieldOptions& o) {
    auto node = std::make_shared<Value>();
    if (!Codec<Value>::read(std::move(c), *node, ctx, o)) return false;
    out = std::move(node);
    return true;
  }
  static bool write(TextWriter& w, const sync::SharedTree& v, const FieldOptions& o) {
    if (!v) {
      w.null();
      return true;
    }
    return Codec<Value>::write(w, *v, o);
  }
  static bool to_value(const sync::SharedTree& v, Value& out, Error& e, const FieldOptions& o) {
    if (!v) {
      out = nullptr;
      return true;
    }
    return Codec<Value>::to_value(*v, out, e, o);
  }
};

// A member name (a string) or a position (an integer that is not negative).
template <>
struct Codec<sync::Segment> {
  static constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum Segment";
  static bool read(TextReader& r, sync::Segment& out, const FieldOptions& o);
  static bool read(Content&& c, sync::Segment& out, ContentContext& ctx, const FieldOptions& o);
  static bool write(TextWriter& w, const sync::Segment& v, const FieldOptions& o);
  static bool to_value(const sync::Segment& v, Value& out, Error& e, const FieldOptions& o);
};

template <>
struct Tagged<sync::Patch> {
  static constexpr std::string_view name = "Patch";
  static constexpr std::string_view tag = "op";
  static constexpr bool body_keeps_repeats = true;
  static constexpr std::array<std::string_view, 4> names{"set", "delete", "splice", "text"};
};
template <>
struct Record<sync::patch::Set> {
  using T = sync::patch::Set;
  static constexpr std::string_view name = "Patch::Set";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::path>("path"), field<&T::value>("value")};
};
template <>
struct Record<sync::patch::Delete> {
  using T = sync::patch::Delete;
  static constexpr std::string_view name = "Patch::Delete";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::path>("path")};
};
template <>
struct Record<sync::patch::Splice> {
  using T = sync::patch::Splice;
  static constexpr std::string_view name = "Patch::Splice";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::path>("path"), field<&T::at>("at", usize), field<&T::remove>("delete", usize),
                 field<&T::items>("items")};
};
template <>
struct Record<sync::patch::Text> {
  using T = sync::patch::Text;
  static constexpr std::string_view name = "Patch::Text";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::path>("path"), field<&T::at>("at", usize), field<&T::remove>("delete", usize),
                 field<&T::text>("text")};
};

}  // namespace kestrane::json
