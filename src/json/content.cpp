/*
 * Reads JSON text into one of two trees, Content or Value, converts between them and writes a
 * Value back as text. Both readers peek at the next byte, handle arrays and objects by recursion
 * and leave everything else to read_scalar_or, which reports through a leaf object. Once they have
 * entered a nesting level they leave it through finish, even when an element failed. Content can
 * hold an array of bytes packed, so the way back to Value unpacks it first. Array reads into
 * Content share a per-thread stack, and each call leaves it at the height it found.
 */
#include "json/content.h"
#include "json/shared_value.h"

#include <cmath>
#include <vector>

namespace kestrane::json {

// Does nothing when not packed, so a second call is harmless. The loop variable is unsigned so
// that a stored byte 0xff becomes 255 and is not sign-extended.
void Content::unpack() {
  if (!packed) return;
  packed = false;
  items.reserve(items.size() + s.size());
  for (unsigned char byte : s) {
    Content e;
    e.kind = Kind::u64;
    e.u = byte;
    items.push_back(std::move(e));
  }
  s.clear();
}

std::string describe(const Content& c, bool secret) {
  switch (c.kind) {
    case Content::Kind::null: return "null";
    case Content::Kind::boolean: return describe_bool(c.b);
    case Content::Kind::u64: return describe_integer(c.u);
    case Content::Kind::i64: return describe_integer(c.i);
    case Content::Kind::f64: return describe_float(c.f);
    case Content::Kind::string: return describe_string(c.s, secret);
    case Content::Kind::seq: return "sequence";
    case Content::Kind::map: return "map";
  }
  return "null";
}

namespace {

// `c` is the byte the caller peeked and has not consumed, which is why each keyword branch bumps
// once and then matches only the rest of the word. The leaf is called only after the whole scalar
// has parsed, so a failure leaves its target untouched.
template <class Leaf>
bool read_scalar_or(TextReader& r, int c, Leaf&& leaf) {
  switch (c) {
    case 'n':
      r.bump();
      if (!r.parse_ident("ull")) return false;
      leaf.null();
      return true;
    case 't':
      r.bump();
      if (!r.parse_ident("rue")) return false;
      leaf.boolean(true);
      return true;
    case 'f':
      r.bump();
      if (!r.parse_ident("alse")) return false;
      leaf.boolean(false);
      return true;
    case '"': {
      r.bump();
      std::string_view s;
      if (!r.parse_str(s)) return false;
      leaf.string(s);
      return true;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!r.parse_number(n)) return false;
        leaf.number(n);
        return true;
      }
      // A negative `c` means the text has ended, which gets its own message.
      return r.fail_peek(c < 0 ? msg::eof_value : msg::expected_value);
  }
}

// Sets the kind and the one field that goes with it; the other fields stay as they were, so the
// target should be a fresh Content.
struct ContentLeaf {
  Content& out;
  void null() { out.kind = Content::Kind::null; }
  void boolean(bool b) {
    out.kind = Content::Kind::boolean;
    out.b = b;
  }
  void string(std::string_view s) {
    out.kind = Content::Kind::string;
    out.s.assign(s.data(), s.size());
  }
  void number(const Number& n) {
    switch (n.kind) {
      case Number::Kind::u64: out.kind = Content::Kind::u64; out.u = n.u; break;
      case Number::Kind::i64: out.kind = Content::Kind::i64; out.i = n.i; break;
      case Number::Kind::f64: out.kind = Content::Kind::f64; out.f = n.f; break;
    }
  }
};

struct ValueLeaf {
  Value& out;
  void null() { out = nullptr; }
  void boolean(bool b) { out = b; }
  void string(std::string_view s) { out = std::string(s); }
  void number(const Number& n) {
    switch (n.kind) {
      case Number::Kind::u64: out = n.u; break;
      case Number::Kind::i64: out = n.i; break;
      case Number::Kind::f64: out = n.f; break;
    }
  }
};

}  // namespace

namespace {

// The elements of the arrays being read, as a stack: an array's elements are read onto
// it (nested arrays above them, taken off before it goes on), then moved into the array's
// own list at its exact size. A long array of numbers (a page of bytes) so allocates its
// list once instead of growing it element by element, and the stack keeps its room from
// one read to the next.
thread_local std::vector<Content> element_stack;
// Counted in elements, not bytes. It bounds the room a thread keeps after one very long array;
// read_content compares the stack's capacity with it.
constexpr std::size_t kKeptStackElements = 65536;

}  // namespace

// `out` must be freshly constructed: bytes, items and entries are appended to what it holds, and
// `packed` is never reset here. On failure it may be left partly filled.
bool read_content(TextReader& r, Content& out) {
  int c = r.peek();
  if (c == '[') {
    if (!r.enter()) return false;
    r.bump();
    out.kind = Content::Kind::seq;
    std::vector<Content>& stack = element_stack;
    // An index rather than an iterator or pointer, because nested reads push onto the same vector
    // and may reallocate it. Elements below `base` belong to enclosing arrays and must not be
    // touched.
    const std::size_t base = stack.size();
    bool first = true;
    bool ok = true;
    // Bytes are kept packed while every element is one; the first other element spills
    // them onto the stack and the array is read element by element from there.
    bool packing = true;
    auto spill = [&] {
      packing = false;
      for (unsigned char byte : out.s) {
        Content e;
        e.kind = Content::Kind::u64;
        e.u = byte;
        stack.push_back(std::move(e));
      }
      out.s.clear();
    };
    for (;;) {
      // A positive result means another element follows, zero means the array has ended and a
      // negative one means an error.
      int n = r.next_element(first);
      if (n < 0) ok = false;
      if (n <= 0) break;
      if (packing) {
        const int d = r.peek();
        // Only a leading digit can start a byte. A minus sign, a string or a nested array goes to
        // the spill below with nothing consumed yet, so the general read sees the element whole.
        if (d >= '0' && d <= '9') {
          Number number;
          if (!r.parse_number(number)) {
            ok = false;
            break;
          }
          if (number.kind == Number::Kind::u64 && number.u <= 255) {
            out.s.push_back(static_cast<char>(number.u));
            continue;
          }
          // The number has already been consumed, so it is stored from `number` and not read
          // again. In [1,2,300] the bytes 1 and 2 wait in `out.s`; 300 spills them to the stack as
          // two u64 elements and then follows them, keeping the order.
          spill();
          Content e;
          ContentLeaf{e}.number(number);
          stack.push_back(std::move(e));
          continue;
        }
        spill();
      }
      // Read beside the stack, not into it: a nested array pushes onto the stack, which
      // may move its elements.
      Content element;
      if (!read_content(r, element)) {
        ok = false;
        break;
      }
      stack.push_back(std::move(element));
    }
    if (packing && !out.s.empty()) {
      out.packed = true;
      return r.finish(ok, ']');
    }
    // Still packing here means no element was stored, as in an empty array: it ends as an unpacked
    // sequence with no items.
    if (packing) spill();
    out.items.reserve(out.items.size() + (stack.size() - base));
    for (std::size_t i = base; i < stack.size(); ++i) out.items.push_back(std::move(stack[i]));
    // Runs on failure too, so an enclosing array finds its own elements on top again.
    stack.resize(base);
    // With `base` 0 the stack is empty at this point, so swapping in a new vector loses no
    // elements and gives the large buffer back.
    if (base == 0 && stack.capacity() > kKeptStackElements) std::vector<Content>().swap(stack);
    return r.finish(ok, ']');
  }
  if (c == '{') {
    if (!r.enter()) return false;
    r.bump();
    out.kind = Content::Kind::map;
    bool first = true;
    bool ok = true;
    for (;;) {
      int n = r.next_member(first);
      if (n < 0) ok = false;
      if (n <= 0) break;
      std::string_view key;
      if (!r.parse_str(key)) {
        ok = false;
        break;
      }
      // The key is a view, so it is copied before the reader moves on. The value is then read in
      // place: the recursive call grows only that value's own lists, so the reference to the last
      // entry stays valid.
      out.entries.emplace_back(std::string(key), Content{});
      if (!r.object_colon() || !read_content(r, out.entries.back().second)) {
        ok = false;
        break;
      }
    }
    return r.finish(ok, '}');
  }
  return read_scalar_or(r, c, ContentLeaf{out});
}

// Follows the shape of read_content but builds each element directly in its parent, without the
// stack or packing. `out` is replaced, so it may hold an earlier value, though a failed read can
// leave a partial tree in it.
bool read_value_tree(TextReader& r, Value& out) {
  int c = r.peek();
  if (c == '[') {
    if (!r.enter()) return false;
    r.bump();
    out = Value::array();
    auto& arr = out.get_ref<Value::array_t&>();
    bool first = true;
    bool ok = true;
    for (;;) {
      int n = r.next_element(first);
      if (n < 0) ok = false;
      if (n <= 0) break;
      arr.emplace_back();
      if (!read_value_tree(r, arr.back())) {
        ok = false;
        break;
      }
    }
    return r.finish(ok, ']');
  }
  if (c == '{') {
    if (!r.enter()) return false;
    r.bump();
    out = Value::object();
    auto& obj = out.get_ref<Value::object_t&>();
    bool first = true;
    bool ok = true;
    for (;;) {
      int n = r.next_member(first);
      if (n < 0) ok = false;
      if (n <= 0) break;
      std::string_view key;
      if (!r.parse_str(key)) {
        ok = false;
        break;
      }
      // A repeated key finds the slot it filled before. Clearing it first means that {"a":1,"a":2}
      // ends with 2, and that nothing of the 1 remains if reading the second value fails.
      Value& slot = obj[std::string(key)];
      slot = nullptr;
      if (!r.object_colon() || !read_value_tree(r, slot)) {
        ok = false;
        break;
      }
    }
    return r.finish(ok, '}');
  }
  return read_scalar_or(r, c, ValueLeaf{out});
}

// Strings are moved out and objects are emptied, so `v` is not to be used for its contents
// afterwards. Null and discarded values need no work because a new Content is already null.
Content content_from_value(Value&& v) {
  Content c;
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      break;
    case Value::value_t::boolean:
      c.kind = Content::Kind::boolean;
      c.b = v.get<bool>();
      break;
    case Value::value_t::number_unsigned:
      c.kind = Content::Kind::u64;
      c.u = v.get<std::uint64_t>();
      break;
    case Value::value_t::number_integer: {
      std::int64_t i = v.get<std::int64_t>();
      // A Value built in code can hold 5 as a signed integer. Turning it into u64 gives the same
      // content as 5 read from text, and leaves i64 for negatives.
      if (i >= 0) {
        c.kind = Content::Kind::u64;
        c.u = static_cast<std::uint64_t>(i);
      } else {
        c.kind = Content::Kind::i64;
        c.i = i;
      }
      break;
    }
    case Value::value_t::number_float:
      c.kind = Content::Kind::f64;
      c.f = v.get<double>();
      break;
    case Value::value_t::string:
      c.kind = Content::Kind::string;
      c.s = std::move(v.get_ref<std::string&>());
      break;
    case Value::value_t::array: {
      c.kind = Content::Kind::seq;
      auto& arr = v.get_ref<Value::array_t&>();
      c.items.reserve(arr.size());
      for (Value& item : arr) c.items.push_back(content_from_value(std::move(item)));
      break;
    }
    case Value::value_t::object: {
      c.kind = Content::Kind::map;
      auto& obj = v.get_ref<Value::object_t&>();
      c.entries.reserve(obj.size());
      while (!obj.empty()) {
        // Map keys are const while they sit in the map; extracting the node allows the key to be
        // moved instead of copied. Taking the first node each time keeps the ascending order.
        auto node = obj.extract(obj.begin());
        c.entries.emplace_back(std::move(node.key()), content_from_value(std::move(node.mapped())));
      }
      break;
    }
    case Value::value_t::binary: {
      c.kind = Content::Kind::seq;
      // Binary becomes an ordinary sequence of u64 items, not the packed form.
      for (std::uint8_t b : v.get_binary()) {
        Content item;
        item.kind = Content::Kind::u64;
        item.u = b;
        c.items.push_back(std::move(item));
      }
      break;
    }
  }
  return c;
}

namespace {

// Fills `c` with a copy of `v`, straight into the place it takes in its parent.
void copy_into(const Value& v, Content& c) {
  // Strings, arrays and objects are copied directly, since sending them through content_from_value
  // would first need a temporary copy of the whole subtree. `c` is expected to be fresh, as only
  // the fields of the chosen kind are written.
  switch (v.type()) {
    case Value::value_t::string:
      c.kind = Content::Kind::string;
      c.s = v.get_ref<const std::string&>();
      break;
    case Value::value_t::array: {
      c.kind = Content::Kind::seq;
      const auto& arr = v.get_ref<const Value::array_t&>();
      c.items.resize(arr.size());
      for (std::size_t i = 0; i < arr.size(); ++i) copy_into(arr[i], c.items[i]);
      break;
    }
    case Value::value_t::object: {
      c.kind = Content::Kind::map;
      const auto& obj = v.get_ref<const Value::object_t&>();
      // All entries are created up front, so the references taken in the loop stay valid while the
      // members are filled in map order.
      c.entries.resize(obj.size());
      std::size_t i = 0;
      for (const auto& [key, member] : obj) {
        ContentEntry& entry = c.entries[i++];
        entry.first = key;
        copy_into(member, entry.second);
      }
      break;
    }
    default:
      // Scalars and binary hold nothing worth sparing a copy of.
      c = content_from_value(Value(v));
      break;
  }
}

}  // namespace

Content copy_content(const Value& v) {
  Content c;
  copy_into(v, c);
  return c;
}

Value value_from_content(Content&& c) {
  switch (c.kind) {
    case Content::Kind::null: return nullptr;
    case Content::Kind::boolean: return c.b;
    case Content::Kind::u64: return c.u;
    case Content::Kind::i64: return c.i;
    case Content::Kind::f64:
      // JSON has no text for NaN or infinity, so they become null already in the tree.
      if (!std::isfinite(c.f)) return nullptr;
      return c.f;
    case Content::Kind::string: return std::move(c.s);
    case Content::Kind::seq: {
      Value out = Value::array();
      auto& arr = out.get_ref<Value::array_t&>();
      // Must come before the size is used: a packed sequence has no items and would otherwise turn
      // into an empty array.
      c.unpack();
      arr.reserve(c.items.size());
      for (Content& item : c.items) arr.push_back(value_from_content(std::move(item)));
      return out;
    }
    case Content::Kind::map: {
      Value out = Value::object();
      auto& obj = out.get_ref<Value::object_t&>();
      // Assigning through the key lets a later duplicate overwrite the earlier one.
      for (auto& [k, v] : c.entries) obj[std::move(k)] = value_from_content(std::move(v));
      return out;
    }
  }
  return nullptr;
}

void write_value_tree(TextWriter& w, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      w.null();
      return;
    case Value::value_t::boolean:
      w.boolean(v.get<bool>());
      return;
    case Value::value_t::number_unsigned:
      w.u64(v.get<std::uint64_t>());
      return;
    case Value::value_t::number_integer:
      w.i64(v.get<std::int64_t>());
      return;
    case Value::value_t::number_float:
      w.f64(v.get<double>());
      return;
    case Value::value_t::string:
      w.string(v.get_ref<const std::string&>());
      return;
    case Value::value_t::array: {
      w.begin_array();
      bool first = true;
      for (const Value& item : v) {
        w.element(first);
        write_value_tree(w, item);
      }
      w.end_array(first);
      return;
    }
    case Value::value_t::object: {
      w.begin_object();
      bool first = true;
      for (const auto& [k, item] : v.get_ref<const Value::object_t&>()) {
        w.key(first, k);
        write_value_tree(w, item);
      }
      w.end_object(first);
      return;
    }
    // Bytes are written as an array of numbers, so the bytes 1 and 255 give [1,255], the same
    // elements content_from_value makes of them.
    case Value::value_t::binary: {
      w.begin_array();
      bool first = true;
      for (std::uint8_t b : v.get_binary()) {
        w.element(first);
        w.u64(b);
      }
      w.end_array(first);
      return;
    }
  }
}

}  // namespace kestrane::json
