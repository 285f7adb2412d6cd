/*
 * Compares JSON trees, turns the difference into patches, applies patches, and counts the bytes
 * their compact JSON takes. A comparison runs through Differ, which walks both trees with one
 * shared path and collects patches; applying follows each patch's path from the root and changes
 * the node found there. The two sides depend on each other, since the offsets and paths the
 * comparison emits have to pass the checks made when applying. The size functions mirror the
 * written form key by key, so they must change together with the wire layout.
 */
#include "sync/tree.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "json/text_writer.h"
#include "text/refusal.h"

namespace kestrane::sync {

namespace {

using VT = Tree::value_t;

// The kind of the document model: a signed number that is not negative is unsigned.
enum class NodeKind : std::uint8_t { null, boolean, unsigned_number, signed_number, float_number, text, array, object };

// Folds storage types into the kinds used for equality. A signed 5 and an unsigned 5 both give
// unsigned_number, while -5 stays signed_number. Binary counts as array, so callers must still
// check the stored type before taking an array_t reference.
NodeKind kind_of(const Tree& t) noexcept {
  switch (t.type()) {
    case VT::boolean: return NodeKind::boolean;
    case VT::number_unsigned: return NodeKind::unsigned_number;
    case VT::number_integer:
      return t.get_ref<const Tree::number_integer_t&>() >= 0 ? NodeKind::unsigned_number : NodeKind::signed_number;
    case VT::number_float: return NodeKind::float_number;
    case VT::string: return NodeKind::text;
    case VT::array:
    case VT::binary: return NodeKind::array;
    case VT::object: return NodeKind::object;
    default: return NodeKind::null;
  }
}

// Valid only where kind_of gave unsigned_number: a signed -1 would be cast to the largest 64-bit
// number.
std::uint64_t unsigned_of(const Tree& t) noexcept {
  if (t.type() == VT::number_unsigned) return t.get_ref<const Tree::number_unsigned_t&>();
  return static_cast<std::uint64_t>(t.get_ref<const Tree::number_integer_t&>());
}

// True where a cut before byte i splits no UTF-8 character; continuation bytes have the form
// 10xxxxxx. In the two-byte "é", 0 and 2 are boundaries and 1 is not.
bool boundary(std::string_view s, std::size_t i) noexcept {
  return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

constexpr std::string_view kPatchCount = "Document patch count";
constexpr std::string_view kPathDepth = "Document path depth";
constexpr std::string_view kBaseMissing = "Document patch base is missing";
constexpr std::string_view kExpectedObject = "Expected object";
constexpr std::string_view kExpectedArrayMember = "Expected array member";
constexpr std::string_view kDeleteRoot = "Cannot delete document root";
constexpr std::string_view kSpliceForArrays = "Use splice for array deletion";
constexpr std::string_view kMissingMember = "Missing document member";
constexpr std::string_view kExpectedArray = "Expected array";
constexpr std::string_view kArrayBounds = "Array patch bounds";
constexpr std::string_view kExpectedText = "Expected text";
constexpr std::string_view kTextBounds = "UTF-8 patch bounds";

using text::refusal;

// Walks segments from the root; the caller's constness carries through.
template <class T>
Result<T*> walk(T& tree, std::span<const Segment> segments) {
  // Counts the segments walked, not the whole patch path. Set and Delete hold back their last
  // segment and so accept 129, while Splice and Text stop at 128.
  if (segments.size() > kMaxPathSegments) return refusal(kPathDepth);
  T* node = &tree;
  for (const Segment& s : segments) {
    if (s.is_index) {
      // The bound is tested on the 64-bit index before the cast, so a huge index cannot be
      // narrowed into a valid one.
      if (!node->is_array() || s.index >= node->size()) return refusal(kBaseMissing);
      node = &(*node)[static_cast<std::size_t>(s.index)];
    } else {
      if (!node->is_object()) return refusal(kBaseMissing);
      auto& object = node->template get_ref<std::conditional_t<std::is_const_v<T>, const Tree::object_t&,
                                                                Tree::object_t&>>();
      auto it = object.find(s.key);
      if (it == object.end()) return refusal(kBaseMissing);
      node = &it->second;
    }
  }
  // Points into the tree, so it lasts only until a container above the node is changed or
  // replaced.
  return node;
}

// Each overload finishes its checks before it changes anything, so a refused patch leaves the tree
// as that patch found it.
Result<void> apply_one(Tree& tree, const patch::Set& p) {
  if (p.path.empty()) {
    tree = p.value;
    return {};
  }
  // Stops one segment short, because the last may name a member that does not exist yet; only its
  // parent has to be there.
  auto base = walk(tree, std::span<const Segment>(p.path).first(p.path.size() - 1));
  if (!base) return std::unexpected(std::move(base.error()));
  const Segment& last = p.path.back();
  Tree& node = **base;
  if (!last.is_index) {
    if (!node.is_object()) return refusal(kExpectedObject);
    node.get_ref<Tree::object_t&>()[last.key] = p.value;
    return {};
  }
  // Set never grows an array: with three elements, index 3 is refused, and appending takes a
  // Splice at 3.
  if (!node.is_array() || last.index >= node.size()) return refusal(kExpectedArrayMember);
  node[static_cast<std::size_t>(last.index)] = p.value;
  return {};
}

Result<void> apply_one(Tree& tree, const patch::Delete& p) {
  if (p.path.empty()) return refusal(kDeleteRoot);
  const Segment& last = p.path.back();
  // Comes before the walk, so a final index gives this text even when the base is missing too.
  if (last.is_index) return refusal(kSpliceForArrays);
  auto base = walk(tree, std::span<const Segment>(p.path).first(p.path.size() - 1));
  if (!base) return std::unexpected(std::move(base.error()));
  Tree& node = **base;
  if (!node.is_object()) return refusal(kExpectedObject);
  auto& object = node.get_ref<Tree::object_t&>();
  auto it = object.find(last.key);
  if (it == object.end()) return refusal(kMissingMember);
  object.erase(it);
  return {};
}

Result<void> apply_one(Tree& tree, const patch::Splice& p) {
  auto base = walk(tree, std::span<const Segment>(p.path));
  if (!base) return std::unexpected(std::move(base.error()));
  Tree& node = **base;
  if (!node.is_array()) return refusal(kExpectedArray);
  auto& array = node.get_ref<Tree::array_t&>();
  const std::uint64_t len = array.size();
  // Testing `at` first keeps len - at from wrapping, and comparing with the difference avoids a
  // sum that could overflow. With `at` equal to len and remove 0, the items are appended.
  if (p.at > len || p.remove > len - p.at) return refusal(kArrayBounds);
  const auto at = static_cast<std::ptrdiff_t>(p.at);
  const auto remove = static_cast<std::ptrdiff_t>(p.remove);
  // With [1,2,3,4], at 1, remove 2 and items [9], common is 1: 9 overwrites the 2, then the 3 is
  // erased, leaving [1,9,4].
  const auto common = std::min<std::ptrdiff_t>(remove, static_cast<std::ptrdiff_t>(p.items.size()));
  // Replace in place what both ranges cover, then erase or insert the rest.
  std::copy(p.items.begin(), p.items.begin() + common, array.begin() + at);
  if (remove > common) {
    array.erase(array.begin() + at + common, array.begin() + at + remove);
  } else if (static_cast<std::ptrdiff_t>(p.items.size()) > common) {
    array.insert(array.begin() + at + common, p.items.begin() + common, p.items.end());
  }
  return {};
}

Result<void> apply_one(Tree& tree, const patch::Text& p) {
  auto base = walk(tree, std::span<const Segment>(p.path));
  if (!base) return std::unexpected(std::move(base.error()));
  Tree& node = **base;
  if (!node.is_string()) return refusal(kExpectedText);
  auto& text = node.get_ref<std::string&>();
  const std::uint64_t len = text.size();
  // The order matters: at + remove is formed only once both are known to lie inside the text, so
  // it cannot overflow.
  if (p.at > len || p.remove > len - p.at || !boundary(text, static_cast<std::size_t>(p.at)) ||
      !boundary(text, static_cast<std::size_t>(p.at + p.remove))) {
    return refusal(kTextBounds);
  }
  text.replace(static_cast<std::size_t>(p.at), static_cast<std::size_t>(p.remove), p.text);
  return {};
}

// --- comparison ----------------------------------------------------------------------

struct Differ {
  // Its length also steers step, which stops descending once the list is long.
  Patches out;
  // Location of the node being compared. Every push needs its pop before the next sibling, since
  // patches copy this path as it stands.
  Path path;

  void set(const Tree& b) { out.push_back(patch::Set{path, b}); }

  // Containers are descended without comparing them whole first: equal members add no
  // patch, so the result is the same while each node is compared once, not once per level
  // above it.
  void step(const Tree& a, const Tree& b) {
    // Past either limit a node is compared whole and, if it differs, replaced by one Set. Descent
    // ends at 96 segments, which keeps the paths made here under the 128 that walk accepts. Beyond
    // 8,192 patches, unequal nodes still add one each, so the list can keep growing.
    if (path.size() > kDiffDepth - 1 || out.size() > kDiffPatchesBeforeSets) {
      if (!trees_equal(a, b)) set(b);
      return;
    }
    const NodeKind ka = kind_of(a), kb = kind_of(b);
    // Binary has the array kind but no array_t to descend into, so a pair containing one is
    // compared whole and replaced by a Set.
    if (ka == NodeKind::array && kb == NodeKind::array && a.type() == VT::array && b.type() == VT::array) {
      arrays(a.get_ref<const Tree::array_t&>(), b.get_ref<const Tree::array_t&>());
    } else if (ka == NodeKind::object && kb == NodeKind::object) {
      objects(a.get_ref<const Tree::object_t&>(), b.get_ref<const Tree::object_t&>());
    } else if (trees_equal(a, b)) {
      return;
    } else if (ka == NodeKind::text && kb == NodeKind::text) {
      texts(a.get_ref<const std::string&>(), b.get_ref<const std::string&>());
    } else {
      set(b);
    }
  }

  void arrays(const Tree::array_t& a, const Tree::array_t& b) {
    // With equal lengths no element moves, so indexes in the other patches stay valid. A changed
    // length gives a single Splice and no patch below that array, so nothing depends on shifted
    // positions.
    if (a.size() == b.size()) {
      for (std::size_t i = 0; i < a.size(); ++i) {
        path.push_back(Segment::at(i));
        step(a[i], b[i]);
        path.pop_back();
      }
      return;
    }
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t p = 0;
    while (p < shorter && trees_equal(a[p], b[p])) ++p;
    // The suffix may use only what the prefix left of the shorter array, or an element would count
    // twice. From [1,1] to [1], p is 1 and s is 0, which removes one element at 1.
    std::size_t s = 0;
    while (s < shorter - p && trees_equal(a[a.size() - 1 - s], b[b.size() - 1 - s])) ++s;
    // From [1,2,3,4] to [1,9,4], p and s are both 1, so two elements from index 1 give way to [9].
    patch::Splice splice{path, p, a.size() - p - s, {}};
    splice.items.assign(b.begin() + static_cast<std::ptrdiff_t>(p),
                        b.begin() + static_cast<std::ptrdiff_t>(b.size() - s));
    out.push_back(std::move(splice));
  }

  void objects(const Tree::object_t& a, const Tree::object_t& b) {
    for (const auto& [name, value] : a) {
      if (!b.contains(name)) out.push_back(patch::Delete{with(name)});
    }
    for (const auto& [name, value] : b) {
      auto it = a.find(name);
      // Pushed for both outcomes so that the pop below matches. A new member is sent whole, as the
      // old tree has nothing to descend into.
      path.push_back(Segment::member(name));
      if (it != a.end()) {
        step(it->second, value);
      } else {
        out.push_back(patch::Set{path, value});
      }
      path.pop_back();
    }
  }

  Path with(const std::string& name) const {
    Path p = path;
    p.push_back(Segment::member(name));
    return p;
  }

  // Reached only for unequal strings. The common prefix and suffix are found by bytes, then
  // shortened until the cuts fall between characters in both strings, because applying refuses
  // other offsets. From "é" (C3 A9) to "è" (C3 A8) the prefix is 1, drops back to 0, and the patch
  // replaces both bytes.
  void texts(const std::string& a, const std::string& b) {
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t p = 0;
    while (p < shorter && a[p] == b[p]) ++p;
    while (p > 0 && (!boundary(a, p) || !boundary(b, p))) --p;
    std::size_t s = 0;
    // Keeps the suffix from overlapping the prefix: from "aa" to "aaa", p is 2 and room is 0, so
    // one "a" is inserted at 2.
    const std::size_t room = shorter - p;
    while (s < room && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
    while (s > 0 && (!boundary(a, a.size() - s) || !boundary(b, b.size() - s))) --s;
    out.push_back(patch::Text{path, p, a.size() - p - s, b.substr(p, b.size() - s - p)});
  }
};

// --- sizes ---------------------------------------------------------------------------

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Each division accounts for four digits: 12345 becomes 1 with n at 5. Zero counts as one digit.
std::uint64_t digits(std::uint64_t v) noexcept {
  std::uint64_t n = 1;
  for (; v >= 10000; v /= 10000) n += 4;
  return n + (v >= 10) + (v >= 100) + (v >= 1000);
}

// The bytes a character adds to its written form: 1 for the named escapes, 5 for the
// other control characters (\u00XX), 0 for everything else.
constexpr std::array<std::uint8_t, 256> kEscapeExtra = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 5;
  for (unsigned char c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) t[c] = 1;
  return t;
}();

// The length of a string written by the JSON writer, quotes included.
std::uint64_t string_size(std::string_view s) noexcept {
  std::uint64_t n = 2 + s.size();
  const char* p = s.data();
  const char* end = p + s.size();
  while (end - p >= 8) {
    std::uint64_t w;
    // memcpy reads the word at any alignment. Byte order is irrelevant, as only the presence of a
    // match is used.
    std::memcpy(&w, p, 8);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t slash = w ^ (kOnes * '\\');
    // Tests eight bytes at once for a quote, a backslash or a value under 0x20. XOR turns a match
    // into a zero byte, and subtracting one then sets its high bit; ~w drops bytes from 0x80 up. A
    // borrow can mark a neighbour too, which does not alter the count, since a marked word is
    // recounted through the table.
    const std::uint64_t m =
        (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w)) & ~w & kHighs;
    if (m != 0) {
      for (const char* stop = p + 8; p < stop; ++p) n += kEscapeExtra[static_cast<unsigned char>(*p)];
      continue;
    }
    p += 8;
  }
  for (; p < end; ++p) n += kEscapeExtra[static_cast<unsigned char>(*p)];
  return n;
}

// Measures by writing, so the length follows the writer's own float format. The scratch string
// outlives the call and must be cleared each time.
std::uint64_t float_size(double v) {
  thread_local std::string scratch;
  scratch.clear();
  json::append_f64(scratch, v);
  return scratch.size();
}

// Adds brackets, commas, colons and contents recursively. For {"a":[1,20]} the array gives 6, and
// braces, key and colon add 2, 3 and 1, making 12.
std::uint64_t value_size(const Tree& t) {
  switch (t.type()) {
    case VT::null:
    case VT::discarded: return 4;
    case VT::boolean: return t.get_ref<const Tree::boolean_t&>() ? 4 : 5;
    case VT::number_unsigned: return digits(t.get_ref<const Tree::number_unsigned_t&>());
    case VT::number_integer: {
      const std::int64_t v = t.get_ref<const Tree::number_integer_t&>();
      // Negating as unsigned also works for the lowest 64-bit integer, which has no positive
      // signed counterpart. The 1 is the minus sign, so -12 counts 3.
      return v < 0 ? 1 + digits(0 - static_cast<std::uint64_t>(v)) : digits(static_cast<std::uint64_t>(v));
    }
    case VT::number_float: return float_size(t.get_ref<const Tree::number_float_t&>());
    case VT::string: return string_size(t.get_ref<const std::string&>());
    case VT::array: {
      const auto& a = t.get_ref<const Tree::array_t&>();
      // One comma fewer than elements; the empty test stops size - 1 from wrapping.
      std::uint64_t n = 2 + (a.empty() ? 0 : a.size() - 1);
      for (const Tree& item : a) n += value_size(item);
      return n;
    }
    case VT::object: {
      const auto& o = t.get_ref<const Tree::object_t&>();
      std::uint64_t n = 2 + (o.empty() ? 0 : o.size() - 1);
      for (const auto& [k, item] : o) n += string_size(k) + 1 + value_size(item);
      return n;
    }
    // Counted as an array of numbers: bytes 0 and 255 give [0,255], 7 in all.
    case VT::binary: {
      const auto& b = t.get_binary();
      std::uint64_t n = 2 + (b.empty() ? 0 : b.size() - 1);
      for (std::uint8_t byte : b) n += digits(byte);
      return n;
    }
  }
  return 4;
}

// Steps are written as one mixed array: ["rows",3] counts 2 + 1 + 6 + 1 = 10.
std::uint64_t path_size(const Path& path) {
  std::uint64_t n = 2 + (path.empty() ? 0 : path.size() - 1);
  for (const Segment& s : path) n += s.is_index ? digits(s.index) : string_size(s.key);
  return n;
}

// The keys spelled out here must match the field names and operation names declared in the header,
// or the count drifts from the text written.
std::uint64_t patch_size(const Patch& p) {
  // {"op":"set","path":P,"value":V} and the like.
  constexpr std::uint64_t open = std::string_view(R"({"op":)").size();
  constexpr std::uint64_t path_key = std::string_view(R"(,"path":)").size();
  return std::visit(
      [&](const auto& v) -> std::uint64_t {
        using T = std::remove_cvref_t<decltype(v)>;
        // The 1 is the closing brace. A Delete at ["a"] comes to 6 + 8 + 5 + 1, plus 8 for its
        // quoted name: 28.
        std::uint64_t n = open + path_key + path_size(v.path) + 1;
        if constexpr (std::is_same_v<T, patch::Set>) {
          n += std::string_view(R"("set")").size() + std::string_view(R"(,"value":)").size() + value_size(v.value);
        } else if constexpr (std::is_same_v<T, patch::Delete>) {
          n += std::string_view(R"("delete")").size();
        } else {
          n += std::string_view(R"(,"at":)").size() + digits(v.at) + std::string_view(R"(,"delete":)").size() +
               digits(v.remove);
          if constexpr (std::is_same_v<T, patch::Splice>) {
            n += std::string_view(R"("splice")").size() + std::string_view(R"(,"items":)").size() + 2 +
                 (v.items.empty() ? 0 : v.items.size() - 1);
            for (const Tree& item : v.items) n += value_size(item);
          } else {
            n += std::string_view(R"("text")").size() + std::string_view(R"(,"text":)").size() +
                 string_size(v.text);
          }
        }
        return n;
      },
      p);
}

}  // namespace

bool trees_equal(const Tree& a, const Tree& b) noexcept {
  const NodeKind ka = kind_of(a);
  if (ka != kind_of(b)) return false;
  switch (ka) {
    case NodeKind::null: return true;
    case NodeKind::boolean: return a.get_ref<const Tree::boolean_t&>() == b.get_ref<const Tree::boolean_t&>();
    case NodeKind::unsigned_number: return unsigned_of(a) == unsigned_of(b);
    case NodeKind::signed_number:
      return a.get_ref<const Tree::number_integer_t&>() == b.get_ref<const Tree::number_integer_t&>();
    case NodeKind::float_number: return a.get_ref<const Tree::number_float_t&>() == b.get_ref<const Tree::number_float_t&>();
    case NodeKind::text: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case NodeKind::array: {
      // A binary has no array_t, so Value's own == decides as soon as either side is one.
      if (a.type() == VT::binary || b.type() == VT::binary) return a == b;
      const auto& x = a.get_ref<const Tree::array_t&>();
      const auto& y = b.get_ref<const Tree::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!trees_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case NodeKind::object: {
      const auto& x = a.get_ref<const Tree::object_t&>();
      const auto& y = b.get_ref<const Tree::object_t&>();
      if (x.size() != y.size()) return false;
      // Walking both in step works because members are kept in the same sorted order, and the
      // equal sizes keep j in range.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !trees_equal(i->second, j->second)) return false;
      }
      return true;
    }
  }
  return false;
}

bool patches_equal(const Patch& a, const Patch& b) noexcept {
  // Has to come first: std::get below throws on a different alternative, and this function is
  // noexcept.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::remove_cvref_t<decltype(x)>;
        const T& y = std::get<T>(b);
        if (x.path != y.path) return false;
        if constexpr (std::is_same_v<T, patch::Set>) {
          return trees_equal(x.value, y.value);
        } else if constexpr (std::is_same_v<T, patch::Delete>) {
          return true;
        } else if constexpr (std::is_same_v<T, patch::Splice>) {
          if (x.at != y.at || x.remove != y.remove || x.items.size() != y.items.size()) return false;
          for (std::size_t i = 0; i < x.items.size(); ++i) {
            if (!trees_equal(x.items[i], y.items[i])) return false;
          }
          return true;
        } else {
          return x.at == y.at && x.remove == y.remove && x.text == y.text;
        }
      },
      a);
}

// Compares position by position, so the same patches in another order are unequal.
bool patch_lists_equal(const Patches& a, const Patches& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!patches_equal(a[i], b[i])) return false;
  }
  return true;
}

Result<const Tree*> resolve_patch_base(const Tree& tree, std::span<const Segment> segments) {
  return walk(tree, segments);
}

Result<void> apply_patches(Tree& tree, const Patches& patches) {
  if (patches.size() > kMaxPatches) return refusal(kPatchCount);
  for (const Patch& p : patches) {
    // The alternative held by the patch selects the apply_one overload. Later patches see the tree
    // as changed by earlier ones.
    Result<void> r = std::visit([&](const auto& one) { return apply_one(tree, one); }, p);
    if (!r) return r;
  }
  return {};
}

Patches diff_documents(const Tree& old_tree, const Tree& new_tree) {
  Differ d;
  d.step(old_tree, new_tree);
  // apply_patches would refuse a longer list, so 16,385 patches collapse into one Set with an
  // empty path, which replaces the root.
  if (d.out.size() > kMaxPatches) {
    Patches whole;
    whole.push_back(patch::Set{{}, new_tree});
    return whole;
  }
  // A member of a local is not moved on return by itself; without std::move the list would be
  // copied.
  return std::move(d.out);
}

Result<std::uint64_t> encoded_value_size(const Tree& value) { return value_size(value); }

Result<std::uint64_t> encoded_patches_size(const Patches& patches) {
  std::uint64_t n = 2 + (patches.empty() ? 0 : patches.size() - 1);
  for (const Patch& p : patches) n += patch_size(p);
  return n;
}

// The checks run in a fixed order, id, key, then bounds, so a row with several defects reports the
// first.
Result<RowIdentity> read_row_identity(const Tree& row) {
  constexpr std::string_view kIdentity = "Invalid row identity";
  constexpr std::string_view kChronology = "Invalid row chronology";
  constexpr std::string_view kChronologyInteger = "Invalid row chronology integer";
  constexpr std::string_view kBounds = "Invalid transcript row bounds";
  if (!row.is_object()) return refusal(kIdentity);
  const auto& object = row.get_ref<const Tree::object_t&>();
  auto id = object.find("id");
  if (id == object.end() || !id->second.is_string()) return refusal(kIdentity);
  const auto& text = id->second.get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxRowIdBytes ||
      std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return refusal(kIdentity);
  }
  auto key = object.find("key");
  if (key == object.end() || !key->second.is_array() || key->second.size() != 4) return refusal(kChronology);
  RowIdentity out;
  out.id = text;
  for (std::size_t i = 0; i < 4; ++i) {
    const Tree& n = key->second[i];
    // Goes by kind, so a non-negative number stored as signed passes, while -1 and 1.0 are
    // refused.
    if (kind_of(n) != NodeKind::unsigned_number) return refusal(kChronologyInteger);
    out.key[i] = unsigned_of(n);
  }
  auto output = object.find("output");
  // A missing or non-string output gives the same text as one that is too long.
  if (out.key[2] > 255 || output == object.end() || !output->second.is_string() ||
      output->second.get_ref<const std::string&>().size() > kMaxRowOutputBytes) {
    return refusal(kBounds);
  }
  return out;
}

void write_document_patch_json(const Patches& patches, std::string& out) {
  json::Error ignored;
  // encoded_patches_size counts the compact form, so another style here would make the two
  // disagree.
  json::write_json_to(out, patches, json::Style::compact, ignored);
}

void write_row_key_json(const RowKey& key, std::string& out) {
  json::Error ignored;
  json::write_json_to(out, key, json::Style::compact, ignored);
}

}  // namespace kestrane::sync

namespace kestrane::json {

// Reads generic content first, because the token's kind decides which sort of segment it is, then
// passes any failure text from the context on to the reader.
bool Codec<sync::Segment>::read(TextReader& r, sync::Segment& out, const FieldOptions&) {
  Content c;
  if (!read_content(r, c)) return false;
  ContentContext ctx;
  if (!read(std::move(c), out, ctx, {})) return r.fail(ctx.error.message);
  return true;
}

bool Codec<sync::Segment>::read(Content&& c, sync::Segment& out, ContentContext& ctx, const FieldOptions&) {
  if (c.kind == Content::Kind::string) {
    out = sync::Segment::member(std::move(c.s));
    return true;
  }
  // Numbers held under another content kind reach the failure below.
  if (c.kind == Content::Kind::u64) {
    out = sync::Segment::at(c.u);
    return true;
  }
  return ctx.fail(std::string(kNoVariant));
}

// The JSON type alone tells the two apart: position 3 is written as 3, a member named "3" as a
// string.
bool Codec<sync::Segment>::write(TextWriter& w, const sync::Segment& v, const FieldOptions&) {
  if (v.is_index) {
    w.u64(v.index);
  } else {
    w.string(v.key);
  }
  return true;
}

// Must choose the same form as write.
bool Codec<sync::Segment>::to_value(const sync::Segment& v, Value& out, Error&, const FieldOptions&) {
  if (v.is_index) {
    out = v.index;
  } else {
    out = v.key;
  }
  return true;
}

}  // namespace kestrane::json
