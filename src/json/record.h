// The record layer: one declaration per record, unit enum and internally tagged enum
// drives every reader and writer of it: the streaming JSON text reader (positions,
// nesting budget, duplicate keys), the parsed-value reader (no positions), the
// buffered-content reader of tagged enums, the text writer (compact and indented)
// and the value builder.
//
// USAGE
// -----
//   #include "json/record.h"
//
//   enum class PlanStatus { active, complete };      // enumerators 0..N-1, in order
//   struct Frame { float x = 0, y = 0; };
//   struct Account {
//     std::string name;                               // required
//     std::uint32_t version = 2;                      // defaulted: 2 when missing
//     std::optional<std::uint64_t> group;             // optional: absent when missing
//     std::optional<std::string> note;                // optional with default
//     std::string api_key;                            // secret: never quoted in errors
//     PlanStatus status = PlanStatus::active;
//     std::vector<Frame> frames;                      // nested records
//     std::map<std::size_t, Frame> by_room;           // numeric keys ("0": ...)
//     std::map<std::uint64_t, std::string> by_agent;  // canonical agent-id keys
//   };
//
//   template <> struct kestrane::json::Enum<PlanStatus> {
//     static constexpr std::array<std::string_view, 2> names{"active", "complete"};
//     // Optional: further spellings accepted on reading (never written).
//     static constexpr std::array<Alias<PlanStatus>, 1> aliases{{{"Active", PlanStatus::active}}};
//   };
//   template <> struct kestrane::json::Record<Frame> {
//     static constexpr std::string_view name = "Frame";      // "struct Frame" in errors
//     static constexpr Unknown unknown = Unknown::refuse;     // or Unknown::skip
//     static constexpr auto fields = Fields{
//         field<&Frame::x>("x", defaulted), field<&Frame::y>("y", defaulted)};
//   };
//   template <> struct kestrane::json::Record<Account> {
//     static constexpr std::string_view name = "Account";
//     static constexpr Unknown unknown = Unknown::skip;
//     static constexpr bool array_form = true;                 // optional, default true
//     static constexpr auto fields = Fields{
//         field<&Account::name>("name"),                        // required by default
//         field<&Account::version>("version", defaulted),
//         field<&Account::group>("group", optional),
//         field<&Account::note>("note", optional_defaulted | alias("remark")),
//         field<&Account::api_key>("api_key", defaulted | secret),
//         field<&Account::status>("status", defaulted),
//         field<&Account::frames>("frames", defaulted),
//         field<&Account::by_room>("by_room", defaulted | usize),  // "usize" in errors
//         field<&Account::by_agent>("by_agent", defaulted | agent_keys)};
//     // Optional: the names an unknown key's error lists, when they are not just the
//     // keys (a record that accepts aliases lists them in their place).
//     // static constexpr std::array<std::string_view, 10> accepted{...};
//     // Optional: a check of the whole record; a non-empty text fails the read.
//     static std::string validate(const Account& a) { return a.name.empty() ? "empty name" : ""; }
//   };
//
//   Result<Account> a = read_json<Account>(text);   // error: a.error().text()
//   Result<Account> b = read_value<Account>(std::move(parsed_value));
//   Result<std::string> compact = write_json(*a);                   // Style::compact
//   Result<std::string> pretty = write_json(*a, Style::indented);
//   Result<Value> v = to_value(*a);                                 // keys sorted
//   std::string rev = revision_digest(*a);                          // json/digest.h
//
// One enum type may be spelt differently by different records: declare a further
// spelling table and name it per field with `spelled<S>` (it also applies inside an
// optional, a list, a set and a map's values). Readers, writers, the value builder
// and the "unknown variant" texts then use the table's words; the declaration's
// aliases are not accepted beside it. enum_word<S>(v) gives a word of the table.
//
//   struct ProviderKindIds {                      // the lower-case spelling
//     using type = ProviderKind;
//     static constexpr std::array<std::string_view, 4> names{"codex", "kiro", "cursor", "opencode"};
//   };
//   field<&Agent::provider>("provider", defaulted | spelled<ProviderKindIds>)
//
// Presence: `required` (missing key: "missing field"; missing array element:
// "invalid length"), `defaulted` (missing key or element takes the value the member
// has in a value-initialised T), `optional` (a std::optional: null or a missing key
// give nullopt, but the array form needs the element), `optional_defaulted` (a
// std::optional that may be missing in both forms).
//
// Internally tagged enums are std::variant types whose alternatives are declared
// records (empty structs for variants without fields), in the order of `names`:
//
//   struct WorkspaceScope {};
//   struct GroupScope { std::uint64_t group_id = 0; };
//   using ManagerScope = std::variant<WorkspaceScope, GroupScope>;
//   template <> struct kestrane::json::Tagged<ManagerScope> {
//     static constexpr std::string_view name = "ManagerScope";
//     static constexpr std::string_view tag = "scope";
//     static constexpr std::array<std::string_view, 2> names{"workspace", "group"};
//   };
//   template <> struct kestrane::json::Record<GroupScope> {
//     static constexpr std::string_view name = "ManagerScope::Group";
//     static constexpr bool variant_body = true;   // "struct variant ManagerScope::Group"
//     static constexpr Unknown unknown = Unknown::skip;
//     static constexpr auto fields = Fields{field<&GroupScope::group_id>("group_id")};
//   };
//   (and Record<WorkspaceScope> with `fields = Fields{}`)
//   A Tagged declaration may add `static constexpr std::array<std::string_view, N>
//   unwritable{...}`: a non-empty text makes writing that variant fail with it, and
//   `static constexpr bool body_keeps_repeats = true` to leave a member repeated in the
//   text to the variant's reader (by default the tagged reader refuses it where met).
//   The tag is a string on the text and value paths; inside buffered content (the body of
//   an enclosing tagged enum, or content a caller reads with `buffered` set) it may also
//   be the variant's number ("variant index 0 <= i < N" when out of range).
//
// Externally tagged enums ({"Name": content}, a bare "Name" for a variant without
// fields) are std::variant types declared with External<V> and `names`. An
// alternative without fields is a unit variant; one whose Record declares
// `static constexpr bool newtype = true` and one field carries that value alone;
// any other is a struct variant (declare it `variant_body`):
//
//   struct Dispatch { std::uint64_t delivery = 0; };        // newtype
//   struct LaunchWorker { std::uint64_t template_id = 0; ... };
//   using CommandEffect = std::variant<Dispatch, LaunchWorker, NeedsAttention>;
//   template <> struct kestrane::json::External<CommandEffect> {
//     static constexpr std::array<std::string_view, 3> names{
//         "Dispatch", "LaunchWorker", "NeedsAttention"};
//   };
//
// Types understood without a declaration: bool; unsigned and signed integers ("u8"
// .. "u64", "i8" .. "i64"); float and double; std::string; std::optional;
// std::vector and std::deque; std::set (an ordered set, written as an array);
// std::map with std::string keys or with unsigned integer keys (written as quoted
// decimals); std::filesystem::path (text; writing a path that is not UTF-8 fails
// with "path contains invalid UTF-8 characters"); std::array<T, N> ("an array of length N"); std::pair ("a tuple of size
// 2") and std::tuple ("a tuple of size N"); Value (free-form JSON, written with sorted keys). Further types get a
// specialisation of Codec<T> with the four functions the built-in ones have, for
// example a wrapped identifier written as a bare number:
//
//   template <> struct kestrane::json::Codec<AgentId> {
//     static bool read(TextReader& r, AgentId& out, const FieldOptions& o) {
//       return Codec<std::uint64_t>::read(r, out.value, o);
//     }
//     static bool read(Content&& c, AgentId& out, ContentContext& ctx, const FieldOptions& o) {
//       return Codec<std::uint64_t>::read(std::move(c), out.value, ctx, o);
//     }
//     static bool write(TextWriter& w, const AgentId& v, const FieldOptions&) {
//       w.u64(v.value);
//       return true;
//     }
//     static bool to_value(const AgentId& v, Value& out, Error&, const FieldOptions&) {
//       out = v.value;
//       return true;
//     }
//   };
//
// A text reader fails by returning false with the error set on the TextReader
// (r.fail / r.fail_peek for syntax at a byte, r.fail_here_later for layout errors
// that take the position of the enclosing record); a content reader by
// ctx.fail(message). A hand-written reader of an unusual layout can call
// Codec<T>::read(r, out, {}) for its parts and share the reader's state.
//
// Every reader of outside JSON (files, tool arguments, peer and service messages)
// goes through read_json<T> or read_json_value, never nlohmann's own parser: they
// carry the nesting budget of 128 and the error texts and positions.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "json/content.h"
#include "json/error.h"
#include "json/text_reader.h"
#include "json/text_writer.h"
#include "text/utf8.h"

namespace kestrane::json {

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

template <class T>
struct Record;  // specialise for each record type
template <class T>
struct Enum;  // specialise for each unit enum
template <class T>
struct Tagged;  // specialise for each internally tagged enum (a std::variant)
template <class T>
struct External;  // specialise for each externally tagged enum (a std::variant)

enum class Unknown : std::uint8_t { refuse, skip };
enum class Presence : std::uint8_t { unset, required, defaulted, optional, optional_defaulted };

// An alternative spelling table of a unit enum for one field: `type` identifies the
// enum (so a table never applies to an enum of another type), `names` holds one word
// per enumerator in declared order. Built by `spelled<S>`.
struct Spelling {
  const void* type = nullptr;
  std::span<const std::string_view> names{};
  // Set with type; tested in constant expressions, where sanitizer builds refuse to
  // compare the address in type with null.
  bool set = false;
};

struct FieldOptions {
  Presence presence = Presence::unset;
  bool usize = false;       // integers of this field are named "usize" in errors
  bool secret = false;      // string values of this field are never quoted in errors
  bool agent_keys = false;  // map keys are canonical decimal agent ids
  std::string_view alias{}; // a second key that counts as the same field
  Spelling spelling{};      // the words of this field's unit enum, if not Enum<E>::names

  constexpr Presence effective() const {
    return presence == Presence::unset ? Presence::required : presence;
  }
};

constexpr FieldOptions operator|(FieldOptions a, FieldOptions b) {
  FieldOptions o = a;
  if (b.presence != Presence::unset) o.presence = b.presence;
  o.usize = a.usize || b.usize;
  o.secret = a.secret || b.secret;
  o.agent_keys = a.agent_keys || b.agent_keys;
  if (!b.alias.empty()) o.alias = b.alias;
  if (b.spelling.set) o.spelling = b.spelling;
  return o;
}

inline constexpr FieldOptions required{Presence::required};
inline constexpr FieldOptions defaulted{Presence::defaulted};
inline constexpr FieldOptions optional{Presence::optional};
inline constexpr FieldOptions optional_defaulted{Presence::optional_defaulted};
inline constexpr FieldOptions usize{Presence::unset, true};
inline constexpr FieldOptions secret{Presence::unset, false, true};
inline constexpr FieldOptions agent_keys{Presence::unset, false, false, true};
constexpr FieldOptions alias(std::string_view key) {
  FieldOptions o;
  o.alias = key;
  return o;
}

namespace detail {
template <class E>
inline constexpr char enum_tag = 0;  // its address identifies E in a Spelling
}  // namespace detail

// A field option that reads and writes the field's unit enum (also inside an
// optional, a list, a set or a map's values) with the words of table S instead of
// Enum<E>::names. S names the enum as `type` and lists one word per enumerator:
//   struct ProviderKindIds {
//     using type = store::ProviderKind;
//     static constexpr std::array<std::string_view, 4> names{"codex", "kiro", ...};
//   };
//   field<&Manager::provider>("provider", defaulted | spelled<ProviderKindIds>)
template <class S>
  requires(std::is_enum_v<typename S::type> && requires { Enum<typename S::type>::names; })
inline constexpr FieldOptions spelled = [] {
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(S::names)>> ==
                    std::tuple_size_v<std::remove_cvref_t<decltype(Enum<typename S::type>::names)>>,
                "a spelling table needs one word per enumerator");
  FieldOptions o;
  o.spelling = Spelling{&detail::enum_tag<typename S::type>,
                        std::span<const std::string_view>(S::names.data(), S::names.size()),
                        true};
  return o;
}();

template <auto Member>
struct Field {
  static constexpr auto member = Member;
  std::string_view key;
  FieldOptions options;
};

template <auto Member>
constexpr Field<Member> field(std::string_view key, FieldOptions options = required) {
  return Field<Member>{key, options};
}

// A record's fields, in their order: one slot each, read with field_at<I>. Hundreds of
// records are declared in headers most sources include; a std::tuple of each one's fields
// cost the compiler its constructors' constraints, more than half of such a header's time,
// where one plain constructor costs next to nothing.
template <std::size_t I, class F>
struct FieldSlot {
  F field;
};
template <class Indices, class... F>
struct FieldSlots;
template <std::size_t... I, class... F>
struct FieldSlots<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
  constexpr FieldSlots(const F&... fields) : FieldSlot<I, F>{fields}... {}
};
template <class... F>
struct Fields : FieldSlots<std::index_sequence_for<F...>, F...> {
  using FieldSlots<std::index_sequence_for<F...>, F...>::FieldSlots;
  static constexpr std::size_t size = sizeof...(F);
};
template <class... F>
Fields(F...) -> Fields<F...>;
template <std::size_t I, class F>
constexpr const F& field_at(const FieldSlot<I, F>& slot) {
  return slot.field;
}
// Calls fn with each field, in their order.
template <class... F, class Fn>
constexpr void for_each_field(const Fields<F...>& fields, Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) { (fn(field_at<I>(fields)), ...); }(std::index_sequence_for<F...>{});
}

template <class E>
struct Alias {
  std::string_view name;
  E value;
};

template <class T>
concept DeclaredRecord = requires {
  Record<T>::name;
  Record<T>::fields;
};
template <class T>
concept DeclaredEnum = std::is_enum_v<T> && requires { Enum<T>::names; };
template <class T>
concept DeclaredTagged = requires {
  Tagged<T>::tag;
  Tagged<T>::names;
};
template <class T>
concept DeclaredExternal = requires { External<T>::names; };

// ---------------------------------------------------------------------------
// Codecs: how one C++ type is read and written on every path.
//
//   static bool read(TextReader&, T& out, const FieldOptions&);
//   static bool read(Content&&, T& out, ContentContext&, const FieldOptions&);
//   static bool write(TextWriter&, const T&, const FieldOptions&);
//   static bool to_value(const T&, Value& out, Error&, const FieldOptions&);
//
// Every reader assigns the whole of `out` on success.
// ---------------------------------------------------------------------------

struct ContentContext {
  Error error;
  // True inside the buffered content of a tagged enum (unit content may then be an
  // empty object, and surplus array elements are counted "in sequence"); false on
  // the plain parsed-value path.
  bool buffered = false;

  bool fail(std::string message) {
    error.message = std::move(message);
    error.line = error.column = 0;
    return false;
  }
};

template <class T, class Enable = void>
struct Codec;

namespace detail {

inline bool too_many_elements(ContentContext& ctx, std::size_t total, std::size_t consumed) {
  if (ctx.buffered) {
    return ctx.fail(invalid_length(
        total, consumed == 1 ? std::string("1 element in sequence")
                             : std::to_string(consumed) + " elements in sequence"));
  }
  return ctx.fail(invalid_length(total, "fewer elements in array"));
}

inline bool wrong_type(ContentContext& ctx, const Content& c, std::string_view expected,
                       const FieldOptions& o) {
  return ctx.fail(invalid_type(describe(c, o.secret), expected));
}

template <class T>
constexpr std::string_view integer_name(bool usize_name) {
  if (usize_name) return "usize";
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "i8";
    else if constexpr (sizeof(T) == 2) return "i16";
    else if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  }
}

// Range check of a parsed integer against T; sets the message on failure.
template <class T>
bool integer_from_number(const Number& n, T& out, std::string& message, bool usize_name) {
  using L = std::numeric_limits<T>;
  if (n.kind == Number::Kind::u64) {
    if (n.u <= static_cast<std::uint64_t>(L::max())) {
      out = static_cast<T>(n.u);
      return true;
    }
    message = invalid_value(describe_integer(n.u), integer_name<T>(usize_name));
    return false;
  }
  if (n.kind == Number::Kind::i64) {
    if constexpr (std::is_signed_v<T>) {
      if (n.i >= static_cast<std::int64_t>(L::min())) {
        out = static_cast<T>(n.i);
        return true;
      }
    }
    message = invalid_value(describe_integer(n.i), integer_name<T>(usize_name));
    return false;
  }
  message = invalid_type(describe_float(n.f), integer_name<T>(usize_name));
  return false;
}

// The canonical agent-id key rule.
bool parse_agent_key(std::string_view key, std::uint64_t& out, std::string& message);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
const T& default_instance() {
  static const T instance{};
  return instance;
}

}  // namespace detail

// --- bool -------------------------------------------------------------------

template <>
struct Codec<bool> {
  static bool read(TextReader& r, bool& out, const FieldOptions& o) {
    int c = r.peek();
    if (c == 't') {
      r.bump();
      if (!r.parse_ident("rue")) return false;
      out = true;
      return true;
    }
    if (c == 'f') {
      r.bump();
      if (!r.parse_ident("alse")) return false;
      out = false;
      return true;
    }
    if (c < 0) return r.fail_peek(msg::eof_value);
    return r.invalid_type("a boolean", o.secret);
  }
  static bool read(Content&& c, bool& out, ContentContext& ctx, const FieldOptions& o) {
    if (c.kind != Content::Kind::boolean) return detail::wrong_type(ctx, c, "a boolean", o);
    out = c.b;
    return true;
  }
  static bool write(TextWriter& w, bool v, const FieldOptions&) {
    w.boolean(v);
    return true;
  }
  static bool to_value(bool v, Value& out, Error&, const FieldOptions&) {
    out = v;
    return true;
  }
};

// --- integers ---------------------------------------------------------------

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                 !std::is_same_v<T, char>>> {
  static bool read(TextReader& r, T& out, const FieldOptions& o) {
    int c = r.peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!r.parse_number(n)) return false;
      std::string message;
      if (detail::integer_from_number(n, out, message, o.usize)) return true;
      return r.fail(message);
    }
    if (c < 0) return r.fail_peek(msg::eof_value);
    return r.invalid_type(detail::integer_name<T>(o.usize), o.secret);
  }
  static bool read(Content&& c, T& out, ContentContext& ctx, const FieldOptions& o) {
    Number n;
    switch (c.kind) {
      case Content::Kind::u64: n.kind = Number::Kind::u64; n.u = c.u; break;
      case Content::Kind::i64: n.kind = Number::Kind::i64; n.i = c.i; break;
      case Content::Kind::f64: n.kind = Number::Kind::f64; n.f = c.f; break;
      default: return detail::wrong_type(ctx, c, detail::integer_name<T>(o.usize), o);
    }
    std::string message;
    if (detail::integer_from_number(n, out, message, o.usize)) return true;
    return ctx.fail(std::move(message));
  }
  static bool write(TextWriter& w, T v, const FieldOptions&) {
    if constexpr (std::is_signed_v<T>) {
      w.i64(v);
    } else {
      w.u64(v);
    }
    return true;
  }
  static bool to_value(T v, Value& out, Error&, const FieldOptions&) {
    if constexpr (std::is_signed_v<T>) {
      out = static_cast<std::int64_t>(v);
    } else {
      out = static_cast<std::uint64_t>(v);
    }
    return true;
  }
};

// --- floating point ---------------------------------------------------------

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static constexpr std::string_view name = sizeof(T) == 4 ? "f32" : "f64";
  static T from(const Number& n) {
    switch (n.kind) {
      case Number::Kind::u64: return static_cast<T>(n.u);
      case Number::Kind::i64: return static_cast<T>(n.i);
      default: return static_cast<T>(n.f);
    }
  }
  // A finite number too large for f32 would become infinity, which the writer saves
  // as null and no reader takes back: refuse it, so what loads can always be saved.
  static bool out_of_range(const Number& n, T out) {
    if constexpr (sizeof(T) == 4) {
      return n.kind == Number::Kind::f64 && std::isinf(out) && !std::isinf(n.f);
    } else {
      return false;
    }
  }
  static bool read(TextReader& r, T& out, const FieldOptions& o) {
    int c = r.peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!r.parse_number(n)) return false;
      out = from(n);
      if (out_of_range(n, out)) return r.fail(invalid_value(describe_float(n.f), name));
      return true;
    }
    if (c < 0) return r.fail_peek(msg::eof_value);
    return r.invalid_type(name, o.secret);
  }
  static bool read(Content&& c, T& out, ContentContext& ctx, const FieldOptions& o) {
    switch (c.kind) {
      case Content::Kind::u64: out = static_cast<T>(c.u); return true;
      case Content::Kind::i64: out = static_cast<T>(c.i); return true;
      case Content::Kind::f64: {
        out = static_cast<T>(c.f);
        Number n;
        n.kind = Number::Kind::f64;
        n.f = c.f;
        if (out_of_range(n, out)) return ctx.fail(invalid_value(describe_float(c.f), name));
        return true;
      }
      default: return detail::wrong_type(ctx, c, name, o);
    }
  }
  static bool write(TextWriter& w, T v, const FieldOptions&) {
    if constexpr (sizeof(T) == 4) {
      w.f32(v);
    } else {
      w.f64(static_cast<double>(v));
    }
    return true;
  }
  static bool to_value(T v, Value& out, Error&, const FieldOptions&) {
    if (v != v || v == std::numeric_limits<T>::infinity() ||
        v == -std::numeric_limits<T>::infinity()) {
      out = nullptr;
    } else {
      out = static_cast<double>(v);
    }
    return true;
  }
};

// --- strings ----------------------------------------------------------------

template <>
struct Codec<std::string> {
  static bool read(TextReader& r, std::string& out, const FieldOptions& o) {
    int c = r.peek();
    if (c == '"') {
      r.bump();
      std::string_view s;
      if (!r.parse_str(s)) return false;
      out.assign(s.data(), s.size());
      return true;
    }
    if (c < 0) return r.fail_peek(msg::eof_value);
    return r.invalid_type("a string", o.secret);
  }
  static bool read(Content&& c, std::string& out, ContentContext& ctx, const FieldOptions& o) {
    if (c.kind != Content::Kind::string) return detail::wrong_type(ctx, c, "a string", o);
    out = std::move(c.s);
    return true;
  }
  static bool write(TextWriter& w, const std::string& v, const FieldOptions&) {
    w.string(v);
    return true;
  }
  static bool to_value(const std::string& v, Value& out, Error&, const FieldOptions&) {
    out = v;
    return true;
  }
};

// --- file-system paths ------------------------------------------------------

// Written as text; a path that is not valid UTF-8 cannot be written.
template <>
struct Codec<std::filesystem::path> {
  static constexpr std::string_view not_utf8 = "path contains invalid UTF-8 characters";
  static bool read(TextReader& r, std::filesystem::path& out, const FieldOptions& o) {
    std::string s;
    if (!Codec<std::string>::read(r, s, o)) return false;
    out = std::filesystem::path(std::move(s));
    return true;
  }
  static bool read(Content&& c, std::filesystem::path& out, ContentContext& ctx,
                   const FieldOptions& o) {
    std::string s;
    if (!Codec<std::string>::read(std::move(c), s, ctx, o)) return false;
    out = std::filesystem::path(std::move(s));
    return true;
  }
  static bool write(TextWriter& w, const std::filesystem::path& v, const FieldOptions&) {
    if (!text::valid_utf8(v.native())) return w.fail(std::string(not_utf8));
    w.string(v.native());
    return true;
  }
  static bool to_value(const std::filesystem::path& v, Value& out, Error& e, const FieldOptions&) {
    if (!text::valid_utf8(v.native())) {
      e.message = std::string(not_utf8);
      return false;
    }
    out = v.native();
    return true;
  }
};

// --- free-form values -------------------------------------------------------

template <>
struct Codec<Value> {
  static bool read(TextReader& r, Value& out, const FieldOptions&) {
    return read_value_tree(r, out);
  }
  static bool read(Content&& c, Value& out, ContentContext&, const FieldOptions&) {
    out = value_from_content(std::move(c));
    return true;
  }
  static bool write(TextWriter& w, const Value& v, const FieldOptions&) {
    write_value_tree(w, v);
    return true;
  }
  static bool to_value(const Value& v, Value& out, Error&, const FieldOptions&) {
    out = v;
    return true;
  }
};

// --- optional ---------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  static bool read(TextReader& r, std::optional<T>& out, const FieldOptions& o) {
    if (r.peek() == 'n') {
      r.bump();
      if (!r.parse_ident("ull")) return false;
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return Codec<T>::read(r, *out, o);
  }
  static bool read(Content&& c, std::optional<T>& out, ContentContext& ctx,
                   const FieldOptions& o) {
    if (c.kind == Content::Kind::null) {
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return Codec<T>::read(std::move(c), *out, ctx, o);
  }
  static bool write(TextWriter& w, const std::optional<T>& v, const FieldOptions& o) {
    if (!v) {
      w.null();
      return true;
    }
    return Codec<T>::write(w, *v, o);
  }
  static bool to_value(const std::optional<T>& v, Value& out, Error& e, const FieldOptions& o) {
    if (!v) {
      out = nullptr;
      return true;
    }
    return Codec<T>::to_value(*v, out, e, o);
  }
};

// --- sequences --------------------------------------------------------------

namespace detail {

template <class Seq, class T>
struct SequenceCodec {
  static constexpr std::size_t reserve_bound = (1u << 20) / (sizeof(T) ? sizeof(T) : 1);

  static bool read(TextReader& r, Seq& out, const FieldOptions& o) {
    int c = r.peek();
    if (c != '[') {
      if (c < 0) return r.fail_peek(msg::eof_value);
      return r.invalid_type("a sequence", o.secret);
    }
    if (!r.enter()) return false;
    r.bump();
    out.clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      int n = r.next_element(first);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      if constexpr (requires { out.emplace_back(); } && !std::is_same_v<T, bool>) {
        out.emplace_back();
        if (!Codec<T>::read(r, out.back(), o)) {
          ok = false;
          break;
        }
      } else {
        T element{};
        if (!Codec<T>::read(r, element, o)) {
          ok = false;
          break;
        }
        out.insert(out.end(), std::move(element));
      }
    }
    return r.finish(ok, ']');
  }
  static bool read(Content&& c, Seq& out, ContentContext& ctx, const FieldOptions& o) {
    if (c.kind != Content::Kind::seq) return wrong_type(ctx, c, "a sequence", o);
    out.clear();
    if constexpr (std::is_same_v<Seq, std::vector<std::uint8_t>>) {
      // A page of bytes read packed: every element is already known to be one.
      if (c.packed) {
        out.assign(c.s.begin(), c.s.end());
        return true;
      }
    }
    c.unpack();
    if constexpr (requires { out.reserve(std::size_t{}); }) {
      out.reserve(std::min(c.items.size(), reserve_bound));
    }
    for (Content& item : c.items) {
      T element{};
      if (!Codec<T>::read(std::move(item), element, ctx, o)) return false;
      out.insert(out.end(), std::move(element));
    }
    return true;
  }
  static bool write(TextWriter& w, const Seq& v, const FieldOptions& o) {
    w.begin_array();
    bool first = true;
    for (const auto& e : v) {
      w.element(first);
      if (!Codec<T>::write(w, e, o)) return false;
    }
    w.end_array(first);
    return true;
  }
  static bool to_value(const Seq& v, Value& out, Error& e, const FieldOptions& o) {
    out = Value::array();
    auto& arr = out.get_ref<Value::array_t&>();
    arr.reserve(v.size());
    for (const auto& element : v) {
      arr.emplace_back();
      if (!Codec<T>::to_value(element, arr.back(), e, o)) return false;
    }
    return true;
  }
};

}  // namespace detail

template <class T, class A>
struct Codec<std::vector<T, A>> : detail::SequenceCodec<std::vector<T, A>, T> {};
template <class T, class A>
struct Codec<std::deque<T, A>> : detail::SequenceCodec<std::deque<T, A>, T> {};
template <class T, class C, class A>
struct Codec<std::set<T, C, A>> : detail::SequenceCodec<std::set<T, C, A>, T> {};

// --- fixed arrays and pairs -------------------------------------------------

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static std::string expected() { return "an array of length " + std::to_string(N); }
  static bool read(TextReader& r, std::array<T, N>& out, const FieldOptions& o) {
    int c = r.peek();
    if (c != '[') {
      if (c < 0) return r.fail_peek(msg::eof_value);
      return r.invalid_type(expected(), o.secret);
    }
    if (!r.enter()) return false;
    r.bump();
    bool first = true;
    bool ok = true;
    for (std::size_t i = 0; i < N && ok; ++i) {
      int n = r.next_element(first);
      if (n < 0) {
        ok = false;
      } else if (n == 0) {
        ok = r.fail_here_later(invalid_length(i, expected()));
      } else {
        ok = Codec<T>::read(r, out[i], o);
      }
    }
    return r.finish(ok, ']');
  }
  static bool read(Content&& c, std::array<T, N>& out, ContentContext& ctx,
                   const FieldOptions& o) {
    if (c.kind != Content::Kind::seq) return detail::wrong_type(ctx, c, expected(), o);
    c.unpack();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= c.items.size()) return ctx.fail(invalid_length(i, expected()));
      if (!Codec<T>::read(std::move(c.items[i]), out[i], ctx, o)) return false;
    }
    if (c.items.size() > N) return detail::too_many_elements(ctx, c.items.size(), N);
    return true;
  }
  static bool write(TextWriter& w, const std::array<T, N>& v, const FieldOptions& o) {
    w.begin_array();
    bool first = true;
    for (const auto& e : v) {
      w.element(first);
      if (!Codec<T>::write(w, e, o)) return false;
    }
    w.end_array(first);
    return true;
  }
  static bool to_value(const std::array<T, N>& v, Value& out, Error& e, const FieldOptions& o) {
    out = Value::array();
    for (const auto& element : v) {
      Value item;
      if (!Codec<T>::to_value(element, item, e, o)) return false;
      out.push_back(std::move(item));
    }
    return true;
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static constexpr std::string_view expected = "a tuple of size 2";
  static bool read(TextReader& r, std::pair<A, B>& out, const FieldOptions& o) {
    int c = r.peek();
    if (c != '[') {
      if (c < 0) return r.fail_peek(msg::eof_value);
      return r.invalid_type(expected, o.secret);
    }
    if (!r.enter()) return false;
    r.bump();
    bool first = true;
    bool ok = true;
    int n = r.next_element(first);
    if (n < 0) ok = false;
    else if (n == 0) ok = r.fail_here_later(invalid_length(0, expected));
    else ok = Codec<A>::read(r, out.first, o);
    if (ok) {
      n = r.next_element(first);
      if (n < 0) ok = false;
      else if (n == 0) ok = r.fail_here_later(invalid_length(1, expected));
      else ok = Codec<B>::read(r, out.second, o);
    }
    return r.finish(ok, ']');
  }
  static bool read(Content&& c, std::pair<A, B>& out, ContentContext& ctx,
                   const FieldOptions& o) {
    if (c.kind != Content::Kind::seq) return detail::wrong_type(ctx, c, expected, o);
    c.unpack();
    if (c.items.size() < 2) return ctx.fail(invalid_length(c.items.size(), expected));
    if (!Codec<A>::read(std::move(c.items[0]), out.first, ctx, o)) return false;
    if (!Codec<B>::read(std::move(c.items[1]), out.second, ctx, o)) return false;
    if (c.items.size() > 2) return detail::too_many_elements(ctx, c.items.size(), 2);
    return true;
  }
  static bool write(TextWriter& w, const std::pair<A, B>& v, const FieldOptions& o) {
    w.begin_array();
    bool first = true;
    w.element(first);
    if (!Codec<A>::write(w, v.first, o)) return false;
    w.element(first);
    if (!Codec<B>::write(w, v.second, o)) return false;
    w.end_array(false);
    return true;
  }
  static bool to_value(const std::pair<A, B>& v, Value& out, Error& e, const FieldOptions& o) {
    Value a, b;
    if (!Codec<A>::to_value(v.first, a, e, o) || !Codec<B>::to_value(v.second, b, e, o)) {
      return false;
    }
    out = Value::array({std::move(a), std::move(b)});
    return true;
  }
};

// Tuples of fixed types: "a tuple of size N".
template <class... E>
struct Codec<std::tuple<E...>> {
  using Tuple = std::tuple<E...>;
  static constexpr std::size_t N = sizeof...(E);
  static std::string expected() { return "a tuple of size " + std::to_string(N); }

  template <std::size_t... I>
  static bool read_elements(TextReader& r, Tuple& out, const FieldOptions& o,
                            std::index_sequence<I...>) {
    bool first = true;
    auto one = [&](auto index, auto& element) {
      int n = r.next_element(first);
      if (n < 0) return false;
      if (n == 0) return r.fail_here_later(invalid_length(decltype(index)::value, expected()));
      return Codec<std::remove_cvref_t<decltype(element)>>::read(r, element, o);
    };
    return (one(std::integral_constant<std::size_t, I>{}, std::get<I>(out)) && ...);
  }
  static bool read(TextReader& r, Tuple& out, const FieldOptions& o) {
    int c = r.peek();
    if (c != '[') {
      if (c < 0) return r.fail_peek(msg::eof_value);
      return r.invalid_type(expected(), o.secret);
    }
    if (!r.enter()) return false;
    r.bump();
    return r.finish(read_elements(r, out, o, std::index_sequence_for<E...>{}), ']');
  }
  template <std::size_t... I>
  static bool read_items(Content& c, Tuple& out, ContentContext& ctx, const FieldOptions& o,
                         std::index_sequence<I...>) {
    return (Codec<std::tuple_element_t<I, Tuple>>::read(std::move(c.items[I]), std::get<I>(out),
                                                        ctx, o) &&
            ...);
  }
  static bool read(Content&& c, Tuple& out, ContentContext& ctx, const FieldOptions& o) {
    if (c.kind != Content::Kind::seq) return detail::wrong_type(ctx, c, expected(), o);
    c.unpack();
    if (c.items.size() < N) return ctx.fail(invalid_length(c.items.size(), expected()));
    if (!read_items(c, out, ctx, o, std::index_sequence_for<E...>{})) return false;
    if (c.items.size() > N) return detail::too_many_elements(ctx, c.items.size(), N);
    return true;
  }
  static bool write(TextWriter& w, const Tuple& v, const FieldOptions& o) {
    w.begin_array();
    bool first = true;
    bool ok = std::apply(
        [&](const auto&... e) {
          return ((w.element(first), Codec<std::remove_cvref_t<decltype(e)>>::write(w, e, o)) && ...);
        },
        v);
    if (!ok) return false;
    w.end_array(first);
    return true;
  }
  static bool to_value(const Tuple& v, Value& out, Error& err, const FieldOptions& o) {
    out = Value::array();
    return std::apply(
        [&](const auto&... e) {
          return ([&] {
            Value item;
            if (!Codec<std::remove_cvref_t<decltype(e)>>::to_value(e, item, err, o)) return false;
            out.push_back(std::move(item));
            return true;
          }() && ...);
        },
        v);
  }
};

// --- maps -------------------------------------------------------------------

// Text keys: any string; a key given twice keeps its later value.
template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> {
  using Map = std::map<std::string, V, C, A>;
  static bool read(TextReader& r, Map& out, const FieldOptions& o) {
    int c = r.peek();
    if (c != '{') {
      if (c < 0) return r.fail_peek(msg::eof_value);
      return r.invalid_type("a map", o.secret);
    }
    if (!r.enter()) return false;
    r.bump();
    out.clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      int n = r.next_member(first);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      std::string_view key;
      if (!r.parse_str(key)) {
        ok = false;
        break;
      }
      auto [it, inserted] = out.try_emplace(std::string(key));
      if (!r.object_colon() || !Codec<V>::read(r, it->second, o)) {
        ok = false;
        break;
      }
    }
    return r.finish(ok, '}');
  }
  static bool read(Content&& c, Map& out, ContentContext& ctx, const FieldOptions& o) {
    if (c.kind != Content::Kind::map) return detail::wrong_type(ctx, c, "a map", o);
    out.clear();
    for (auto& [k, v] : c.entries) {
      V value{};
      if (!Codec<V>::read(std::move(v), value, ctx, o)) return false;
      out.insert_or_assign(std::move(k), std::move(value));
    }
    return true;
  }
  static bool write(TextWriter& w, const Map& v, const FieldOptions& o) {
    w.begin_object();
    bool first = true;
    for (const auto& [k, e] : v) {
      w.key(first, k);
      if (!Codec<V>::write(w, e, o)) return false;
    }
    w.end_object(first);
    return true;
  }
  static bool to_value(const Map& v, Value& out, Error& e, const FieldOptions& o) {
    out = Value::object();
    for (const auto& [k, element] : v) {
      if (!Codec<V>::to_value(element, out[k], e, o)) return false;
    }
    return true;
  }
};

// Unsigned integer keys, written as decimals inside the member name's quotes. With
// the `agent_keys` option the keys follow the canonical agent-id rule instead.
template <class K, class V, class C, class A>
  requires(std::is_integral_v<K> && std::is_unsigned_v<K> && !std::is_same_v<K, bool>)
struct Codec<std::map<K, V, C, A>> {
  using Map = std::map<K, V, C, A>;

  static bool read_agent_keyed(TextReader& r, Map& out, const FieldOptions& o) {
    std::map<std::string, V> raw;
    if (!Codec<std::map<std::string, V>>::read(r, raw, o)) return false;
    out.clear();
    for (auto& [k, v] : raw) {
      std::uint64_t id = 0;
      std::string message;
      if (!detail::parse_agent_key(k, id, message)) return r.fail_here_later(std::move(message));
      out.insert_or_assign(static_cast<K>(id), std::move(v));
    }
    return true;
  }

  // A member name read from a parsed value follows the rule of the text path, messages
  // included: the name's bytes are read as if they stood between the quotes of JSON text
  // (so "+5", "05", "5 " and "1.5" are refused as they are there).
  static bool read_key(std::string_view name, K& key, ContentContext& ctx, const FieldOptions& o) {
    std::string quoted;
    quoted.reserve(name.size() + 1);
    quoted.append(name);
    quoted.push_back('"');
    TextReader r(quoted);
    const int d = r.peek_raw();
    if (!(d == '-' || (d >= '0' && d <= '9'))) return ctx.fail(std::string(msg::numeric_key));
    if (!Codec<K>::read(r, key, o)) return ctx.fail(r.error().message);
    if (r.offset() + 1 != quoted.size()) return ctx.fail(std::string(msg::expected_quote));
    return true;
  }

  static bool read(TextReader& r, Map& out, const FieldOptions& o) {
    if (o.agent_keys) return read_agent_keyed(r, out, o);
    int c = r.peek();
    if (c != '{') {
      if (c < 0) return r.fail_peek(msg::eof_value);
      return r.invalid_type("a map", o.secret);
    }
    if (!r.enter()) return false;
    r.bump();
    out.clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      int n = r.next_member(first);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      int d = r.peek_raw();
      if (!(d == '-' || (d >= '0' && d <= '9'))) {
        // At the name's opening quote, where the key begins.
        ok = r.fail(msg::numeric_key);
        break;
      }
      K key{};
      if (!Codec<K>::read(r, key, o)) {
        ok = false;
        break;
      }
      if (r.peek_raw() != '"') {
        ok = r.fail_peek(msg::expected_quote);
        break;
      }
      r.bump();
      V value{};
      if (!r.object_colon() || !Codec<V>::read(r, value, o)) {
        ok = false;
        break;
      }
      out.insert_or_assign(key, std::move(value));
    }
    return r.finish(ok, '}');
  }
  static bool read(Content&& c, Map& out, ContentContext& ctx, const FieldOptions& o) {
    if (c.kind != Content::Kind::map) return detail::wrong_type(ctx, c, "a map", o);
    out.clear();
    if (o.agent_keys) {
      // As on the text path, every value is read first into a map keyed by text
      // (a repeated key keeps its later value); only then are the keys converted, in
      // ascending byte order, so a bad value is reported before a bad key.
      std::map<std::string, V> raw;
      if (!Codec<std::map<std::string, V>>::read(std::move(c), raw, ctx, o)) return false;
      for (auto& [k, v] : raw) {
        std::uint64_t id = 0;
        std::string message;
        if (!detail::parse_agent_key(k, id, message)) return ctx.fail(std::move(message));
        out.insert_or_assign(static_cast<K>(id), std::move(v));
      }
      return true;
    }
    for (auto& [k, v] : c.entries) {
      K key{};
      if (!read_key(k, key, ctx, o)) return false;
      V value{};
      if (!Codec<V>::read(std::move(v), value, ctx, o)) return false;
      out.insert_or_assign(key, std::move(value));
    }
    return true;
  }
  static bool write(TextWriter& w, const Map& v, const FieldOptions& o) {
    w.begin_object();
    bool first = true;
    char digits[24];
    for (const auto& [k, e] : v) {
      auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(k)).ptr;
      w.key(first, std::string_view(digits, static_cast<std::size_t>(end - digits)));
      if (!Codec<V>::write(w, e, o)) return false;
    }
    w.end_object(first);
    return true;
  }
  static bool to_value(const Map& v, Value& out, Error& e, const FieldOptions& o) {
    out = Value::object();
    for (const auto& [k, element] : v) {
      if (!Codec<V>::to_value(element, out[std::to_string(k)], e, o)) return false;
    }
    return true;
  }
};

// --- unit enums -------------------------------------------------------------

namespace detail {

template <class E>
struct EnumInfo {
  static constexpr auto& names = Enum<E>::names;
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(names)>>;

  static bool respelled(const FieldOptions& o) { return o.spelling.type == &enum_tag<E>; }
  // The words of the field: its spelling table when it names one for E.
  static std::span<const std::string_view> words(const FieldOptions& o) {
    if (respelled(o)) return o.spelling.names;
    return std::span<const std::string_view>(names.data(), count);
  }
  // The variant index of `name`, or -1. The declaration's aliases belong to its own
  // words and are not accepted beside an alternative spelling table.
  static int match(std::string_view name, const FieldOptions& o) {
    const auto list = words(o);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].size() == name.size() &&
          std::memcmp(list[i].data(), name.data(), name.size()) == 0) {
        return static_cast<int>(i);
      }
    }
    if constexpr (requires { Enum<E>::aliases; }) {
      if (!respelled(o)) {
        for (const auto& a : Enum<E>::aliases) {
          if (a.name == name) return static_cast<int>(a.value);
        }
      }
    }
    return -1;
  }
  static std::string unknown(std::string_view name, const FieldOptions& o) {
    return unknown_variant(name, words(o), o.secret);
  }
};

}  // namespace detail

template <class E>
  requires DeclaredEnum<E>
struct Codec<E> {
  using Info = detail::EnumInfo<E>;

  // Reads a JSON string after its opening quote and names the variant.
  static bool read_name(TextReader& r, E& out, const FieldOptions& o) {
    std::string_view s;
    if (!r.parse_str(s)) return false;
    int i = Info::match(s, o);
    if (i < 0) return r.fail(Info::unknown(s, o));
    out = static_cast<E>(i);
    return true;
  }
  static bool read(TextReader& r, E& out, const FieldOptions& o) {
    int c = r.peek();
    if (c < 0) return r.fail_peek(msg::eof_value);
    if (c == '"') {
      r.bump();
      return read_name(r, out, o);
    }
    if (c != '{') return r.fail_peek(msg::expected_value);
    if (!r.enter()) return false;
    r.bump();
    c = r.peek();
    if (c < 0) return r.fail_peek(msg::eof_object);
    if (c == '}') return r.fail_peek(msg::expected_value);
    if (c != '"') return r.fail_peek(msg::key_must_be_string);
    r.bump();
    if (!read_name(r, out, o) || !r.object_colon()) return false;
    c = r.peek();
    if (c < 0) return r.fail_peek(msg::eof_value);
    if (c != 'n') return r.invalid_type("unit", o.secret);
    r.bump();
    if (!r.parse_ident("ull")) return false;
    r.leave();
    c = r.peek();
    if (c == '}') {
      r.bump();
      return true;
    }
    // At the end of the variant's content, the last byte read, not the one after it.
    return r.fail(c < 0 ? msg::eof_object : msg::expected_value);
  }
  static bool read(Content&& c, E& out, ContentContext& ctx, const FieldOptions& o) {
    if (c.kind == Content::Kind::string) {
      int i = Info::match(c.s, o);
      if (i < 0) return ctx.fail(Info::unknown(c.s, o));
      out = static_cast<E>(i);
      return true;
    }
    if (c.kind != Content::Kind::map) return detail::wrong_type(ctx, c, "string or map", o);
    if (c.entries.size() != 1) return ctx.fail(invalid_value("map", "map with a single key"));
    auto& [name, value] = c.entries.front();
    int i = Info::match(name, o);
    if (i < 0) return ctx.fail(Info::unknown(name, o));
    bool unit = value.kind == Content::Kind::null ||
                (ctx.buffered && value.kind == Content::Kind::map && value.entries.empty());
    if (!unit) return detail::wrong_type(ctx, value, "unit", o);
    out = static_cast<E>(i);
    return true;
  }
  static std::string_view word(E v, const FieldOptions& o = {}) {
    return Info::words(o)[static_cast<std::size_t>(v)];
  }
  static bool write(TextWriter& w, E v, const FieldOptions& o) {
    w.string(word(v, o));
    return true;
  }
  static bool to_value(E v, Value& out, Error&, const FieldOptions& o) {
    out = std::string(word(v, o));
    return true;
  }
};

// The word of a unit enum variant.
template <class E>
  requires DeclaredEnum<E>
constexpr std::string_view enum_word(E v) {
  return detail::EnumInfo<E>::names[static_cast<std::size_t>(v)];
}
// The word of a unit enum variant in spelling table S (see `spelled`).
template <class S>
constexpr std::string_view enum_word(typename S::type v) {
  return S::names[static_cast<std::size_t>(v)];
}

// --- records ----------------------------------------------------------------

namespace detail {

template <class T>
struct RecordInfo {
  using R = Record<T>;
  static constexpr auto& fields = R::fields;
  static constexpr std::size_t count = std::remove_cvref_t<decltype(R::fields)>::size;
  using Indices = std::make_index_sequence<count>;

  template <std::size_t... I>
  static constexpr std::array<std::string_view, count> make_keys(std::index_sequence<I...>) {
    return {field_at<I>(fields).key...};
  }
  static constexpr std::array<std::string_view, count> keys = make_keys(Indices{});
  // The names an unknown-field error lists: the keys, or the record's own list when it
  // accepts further spellings (`accepted`, aliases in their place among the keys).
  static constexpr std::span<const std::string_view> listed() {
    if constexpr (requires { R::accepted; }) {
      return std::span<const std::string_view>(R::accepted.data(), R::accepted.size());
    } else {
      return std::span<const std::string_view>(keys.data(), keys.size());
    }
  }

  static constexpr bool array_form() {
    if constexpr (requires { R::array_form; }) {
      return R::array_form;
    } else {
      return true;
    }
  }
  static constexpr bool refuses_unknown() { return R::unknown == Unknown::refuse; }
  static std::string expected() {
    if constexpr (requires { R::variant_body; }) {
      if (R::variant_body) return "struct variant " + std::string(R::name);
    }
    return "struct " + std::string(R::name);
  }
  static std::string expected_length() {
    return expected() + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
  }

  template <std::size_t I>
  using FieldAt = std::remove_cvref_t<decltype(field_at<I>(fields))>;
  template <std::size_t I>
  using MemberType =
      std::remove_cvref_t<decltype(std::declval<T&>().*(FieldAt<I>::member))>;

  static int match(std::string_view key) {
    return match_impl(key, Indices{});
  }
  template <std::size_t... I>
  static int match_impl(std::string_view key, std::index_sequence<I...>) {
    int found = -1;
    [[maybe_unused]] const std::size_t n = key.size();
    [[maybe_unused]] const char* d = key.data();
    (void)((((field_at<I>(fields).key.size() == n &&
              std::memcmp(field_at<I>(fields).key.data(), d, n) == 0) ||
             (!field_at<I>(fields).options.alias.empty() &&
              field_at<I>(fields).options.alias == key)) &&
            (found = static_cast<int>(I), true)) ||
           ...);
    return found;
  }

  template <std::size_t I>
  static bool read_text_at(TextReader& r, T& out) {
    constexpr auto& f = field_at<I>(fields);
    return Codec<MemberType<I>>::read(r, out.*(FieldAt<I>::member), f.options);
  }
  // One reader per field, indexed by the field's place.
  using TextFieldReader = bool (*)(TextReader&, T&);
  template <std::size_t... I>
  static constexpr std::array<TextFieldReader, count> make_text_readers(std::index_sequence<I...>) {
    return {&read_text_at<I>...};
  }
  static bool read_text_field(std::size_t index, TextReader& r, T& out, Indices) {
    static constexpr std::array<TextFieldReader, count> readers = make_text_readers(Indices{});
    return readers[index](r, out);
  }
  template <std::size_t I>
  static bool read_content_at(Content&& c, T& out, ContentContext& ctx) {
    constexpr auto& f = field_at<I>(fields);
    return Codec<MemberType<I>>::read(std::move(c), out.*(FieldAt<I>::member), ctx, f.options);
  }
  template <std::size_t... I>
  static bool read_content_field(std::size_t index, Content&& c, T& out, ContentContext& ctx,
                                 std::index_sequence<I...>) {
    bool ok = false;
    (void)(((index == I) && (ok = read_content_at<I>(std::move(c), out, ctx), true)) || ...);
    return ok;
  }

  // Settles a field whose key or element is absent. Returns the missing key's
  // message text when the field may not be missing, else an empty string.
  template <std::size_t I>
  static bool settle_at(T& out, bool array_form, std::string& message) {
    constexpr auto& f = field_at<I>(fields);
    constexpr Presence p = f.options.effective();
    auto& m = out.*(FieldAt<I>::member);
    if constexpr (p == Presence::optional) {
      static_assert(is_optional<MemberType<I>>::value, "an optional field must be a std::optional");
      if (array_form) {
        message = invalid_length(I, expected_length());
        return false;
      }
      m.reset();
      return true;
    } else if constexpr (p == Presence::required) {
      message = array_form ? invalid_length(I, expected_length()) : missing_field(f.key);
      return false;
    } else {
      m = default_instance<T>().*(FieldAt<I>::member);
      return true;
    }
  }
  template <std::size_t... I>
  static bool settle_missing(T& out, const std::array<bool, count>& seen, std::string& message,
                             std::index_sequence<I...>) {
    return ((seen[I] || settle_at<I>(out, false, message)) && ...);
  }
  template <std::size_t... I>
  static bool settle_one(std::size_t index, T& out, std::string& message,
                         std::index_sequence<I...>) {
    bool ok = true;
    (void)(((index == I) && (ok = settle_at<I>(out, true, message), true)) || ...);
    return ok;
  }

  static std::string validate(const T& out) {
    if constexpr (requires { R::validate(out); }) {
      return std::string(R::validate(out));
    } else {
      return {};
    }
  }

  // --- text path ---
  static bool read_object(TextReader& r, T& out) {
    std::array<bool, count> seen{};
    bool first = true;
    for (;;) {
      int n = r.next_member(first);
      if (n < 0) return false;
      if (n == 0) break;
      std::string_view key;
      if (!r.parse_str(key)) return false;
      int index = match(key);
      if (index < 0) {
        if constexpr (refuses_unknown()) {
          return r.fail_here_later(unknown_field(key, listed()));
        } else {
          if (!r.object_colon() || !r.skip_value()) return false;
          continue;
        }
      }
      if (seen[index]) return r.fail_here_later(duplicate_field(keys[index]));
      if (!r.object_colon()) return false;
      if (!read_text_field(static_cast<std::size_t>(index), r, out, Indices{})) return false;
      seen[index] = true;
    }
    std::string message;
    if (!settle_missing(out, seen, message, Indices{})) return r.fail_here_later(std::move(message));
    message = validate(out);
    if (!message.empty()) return r.fail_here_later(std::move(message));
    return true;
  }
  static bool read_array(TextReader& r, T& out) {
    bool first = true;
    bool closed = false;
    for (std::size_t i = 0; i < count; ++i) {
      int n = closed ? 0 : r.next_element(first);
      if (n < 0) return false;
      if (n == 0) {
        closed = true;
        std::string message;
        if (!settle_one(i, out, message, Indices{})) return r.fail_here_later(std::move(message));
        continue;
      }
      if (!read_text_field(i, r, out, Indices{})) return false;
    }
    std::string message = validate(out);
    if (!message.empty()) return r.fail_here_later(std::move(message));
    return true;
  }
  static bool read(TextReader& r, T& out, const FieldOptions& o) {
    int c = r.peek();
    if (c == '{') {
      if (!r.enter()) return false;
      r.bump();
      return r.finish(read_object(r, out), '}');
    }
    if (c == '[' && array_form()) {
      if (!r.enter()) return false;
      r.bump();
      return r.finish(read_array(r, out), ']');
    }
    if (c < 0) return r.fail_peek(msg::eof_value);
    return r.invalid_type(expected(), o.secret);
  }

  // --- content and value path ---
  static bool read(Content&& c, T& out, ContentContext& ctx, const FieldOptions& o) {
    if (c.kind == Content::Kind::map) {
      std::array<bool, count> seen{};
      for (auto& [key, value] : c.entries) {
        int index = match(key);
        if (index < 0) {
          if constexpr (refuses_unknown()) {
            return ctx.fail(unknown_field(key, listed()));
          } else {
            continue;
          }
        }
        if (seen[index]) return ctx.fail(duplicate_field(keys[index]));
        if (!read_content_field(static_cast<std::size_t>(index), std::move(value), out, ctx,
                                Indices{})) {
          return false;
        }
        seen[index] = true;
      }
      std::string message;
      if (!settle_missing(out, seen, message, Indices{})) return ctx.fail(std::move(message));
      message = validate(out);
      if (!message.empty()) return ctx.fail(std::move(message));
      return true;
    }
    if (c.kind == Content::Kind::seq && array_form()) {
      c.unpack();
      for (std::size_t i = 0; i < count; ++i) {
        if (i < c.items.size()) {
          if (!read_content_field(i, std::move(c.items[i]), out, ctx, Indices{})) return false;
        } else {
          std::string message;
          if (!settle_one(i, out, message, Indices{})) return ctx.fail(std::move(message));
        }
      }
      if (c.items.size() > count) return too_many_elements(ctx, c.items.size(), count);
      std::string message = validate(out);
      if (!message.empty()) return ctx.fail(std::move(message));
      return true;
    }
    return wrong_type(ctx, c, expected(), o);
  }

  // --- writers ---
  // The keys as JSON strings, quoted and escaped once.
  static const std::array<std::string, count>& quoted_keys() {
    static const std::array<std::string, count> quoted = [] {
      std::array<std::string, count> q;
      for (std::size_t i = 0; i < count; ++i) append_escaped(q[i], keys[i]);
      return q;
    }();
    return quoted;
  }
  template <std::size_t... I>
  static bool write_fields(TextWriter& w, const T& v, bool& first, std::index_sequence<I...>) {
    [[maybe_unused]] const auto& quoted = quoted_keys();
    return ((w.quoted_key(first, quoted[I]),
             Codec<MemberType<I>>::write(w, v.*(FieldAt<I>::member), field_at<I>(fields).options)) &&
            ...);
  }
  static bool write_fields(TextWriter& w, const T& v, bool& first) {
    return write_fields(w, v, first, Indices{});
  }
  static bool write(TextWriter& w, const T& v, const FieldOptions&) {
    w.begin_object();
    bool first = true;
    if (!write_fields(w, v, first)) return false;
    w.end_object(first);
    return true;
  }
  template <std::size_t... I>
  static bool value_fields(const T& v, Value& out, Error& e, std::index_sequence<I...>) {
    return (Codec<MemberType<I>>::to_value(v.*(FieldAt<I>::member),
                                           out[std::string(field_at<I>(fields).key)], e,
                                           field_at<I>(fields).options) &&
            ...);
  }
  static bool value_fields(const T& v, Value& out, Error& e) {
    return value_fields(v, out, e, Indices{});
  }
  static bool to_value(const T& v, Value& out, Error& e, const FieldOptions&) {
    out = Value::object();
    return value_fields(v, out, e);
  }
};

}  // namespace detail

template <class T>
  requires DeclaredRecord<T>
struct Codec<T> : detail::RecordInfo<T> {};

// --- internally tagged enums ------------------------------------------------

namespace detail {

template <class V>
struct TaggedInfo;

template <class... A>
struct TaggedInfo<std::variant<A...>> {
  using V = std::variant<A...>;
  using D = Tagged<V>;
  static constexpr std::size_t count = sizeof...(A);
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(D::names)>> == count,
                "a tagged enum needs one name per alternative");

  static std::string expected() { return "internally tagged enum " + std::string(D::name); }
  static int match(std::string_view name) {
    for (std::size_t i = 0; i < count; ++i) {
      if (D::names[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
  static std::string unknown(std::string_view name) {
    return unknown_variant(name, std::span<const std::string_view>(D::names.data(), count));
  }
  static constexpr bool keeps_repeats() {
    if constexpr (requires { D::body_keeps_repeats; }) {
      return D::body_keeps_repeats;
    } else {
      return false;
    }
  }

  // The tag's value in JSON text.
  static bool read_tag(TextReader& r, int& index) {
    int c = r.peek();
    if (c < 0) return r.fail_peek(msg::eof_value);
    if (c != '"') return r.invalid_type("variant identifier");
    r.bump();
    std::string_view s;
    if (!r.parse_str(s)) return false;
    index = match(s);
    if (index < 0) return r.fail(unknown(s));
    return true;
  }
  // Inside buffered content a tag may also be the variant's number.
  static bool read_tag(Content&& c, int& index, ContentContext& ctx) {
    if (ctx.buffered && c.kind == Content::Kind::u64) {
      if (c.u < count) {
        index = static_cast<int>(c.u);
        return true;
      }
      return ctx.fail(invalid_value(describe(c), "variant index 0 <= i < " + std::to_string(count)));
    }
    if (c.kind != Content::Kind::string) {
      return ctx.fail(invalid_type(describe(c), "variant identifier"));
    }
    index = match(c.s);
    if (index < 0) return ctx.fail(unknown(c.s));
    return true;
  }

  template <std::size_t I>
  static bool read_body_at(Content&& body, V& out, ContentContext& ctx) {
    using Alt = std::variant_alternative_t<I, V>;
    Alt alt{};
    if (!Codec<Alt>::read(std::move(body), alt, ctx, FieldOptions{})) return false;
    out.template emplace<I>(std::move(alt));
    return true;
  }
  template <std::size_t... I>
  static bool read_body(int index, Content&& body, V& out, ContentContext& ctx,
                        std::index_sequence<I...>) {
    bool ok = false;
    (void)(((index == static_cast<int>(I)) && (ok = read_body_at<I>(std::move(body), out, ctx), true)) ||
           ...);
    return ok;
  }

  static bool read(TextReader& r, V& out, const FieldOptions& o) {
    int c = r.peek();
    if (c != '{' && c != '[') {
      if (c < 0) return r.fail_peek(msg::eof_value);
      return r.invalid_type(expected(), o.secret);
    }
    if (!r.enter()) return false;
    r.bump();
    Content body;
    int index = -1;
    bool ok = true;
    if (c == '{') {
      body.kind = Content::Kind::map;
      std::unordered_set<std::string> held;
      bool first = true;
      for (;;) {
        int n = r.next_member(first);
        if (n < 0) {
          ok = false;
          break;
        }
        if (n == 0) break;
        std::string_view key;
        if (!r.parse_str(key)) {
          ok = false;
          break;
        }
        if (key == D::tag) {
          if (index >= 0) {
            ok = r.fail_here_later(duplicate_field(D::tag));
            break;
          }
          if (!r.object_colon() || !read_tag(r, index)) {
            ok = false;
            break;
          }
          continue;
        }
        // A member given twice is refused as the tag is, instead of leaving the
        // body reader to pick one of the two. A declaration with `body_keeps_repeats`
        // (the workspace wire messages) keeps both for the body's reader, which refuses
        // a repeated field, refuses an unknown key at its first occurrence and lets a
        // unit variant ignore every other key.
        if (!keeps_repeats() && !held.insert(std::string(key)).second) {
          ok = r.fail_here_later(duplicate_field(key));
          break;
        }
        body.entries.emplace_back(std::string(key), Content{});
        if (!r.object_colon() || !read_content(r, body.entries.back().second)) {
          ok = false;
          break;
        }
      }
      if (ok && index < 0) ok = r.fail_here_later(missing_field(D::tag));
      if (!r.finish(ok, '}')) return false;
    } else {
      body.kind = Content::Kind::seq;
      bool first = true;
      int n = r.next_element(first);
      if (n < 0) {
        ok = false;
      } else if (n == 0) {
        ok = r.fail_here_later(missing_field(D::tag));
      } else {
        ok = read_tag(r, index);
      }
      while (ok) {
        n = r.next_element(first);
        if (n < 0) ok = false;
        if (n <= 0) break;
        body.items.emplace_back();
        ok = read_content(r, body.items.back());
      }
      if (!r.finish(ok, ']')) return false;
    }
    // The body is read after the whole object: its errors have no position of their
    // own and take the one of the enclosing reader.
    ContentContext ctx;
    ctx.buffered = true;
    if (!read_body(index, std::move(body), out, ctx, std::index_sequence_for<A...>{})) {
      return r.fail_here_later(std::move(ctx.error.message));
    }
    return true;
  }

  static bool read(Content&& c, V& out, ContentContext& ctx, const FieldOptions& o) {
    Content body;
    int index = -1;
    if (c.kind == Content::Kind::map) {
      body.kind = Content::Kind::map;
      body.entries.reserve(std::min<std::size_t>(c.entries.size(), 16384));
      for (auto& [key, value] : c.entries) {
        if (key == D::tag) {
          if (index >= 0) return ctx.fail(duplicate_field(D::tag));
          if (!read_tag(std::move(value), index, ctx)) return false;
          continue;
        }
        body.entries.emplace_back(std::move(key), std::move(value));
      }
      if (index < 0) return ctx.fail(missing_field(D::tag));
    } else if (c.kind == Content::Kind::seq) {
      c.unpack();
      if (c.items.empty()) return ctx.fail(missing_field(D::tag));
      if (!read_tag(std::move(c.items.front()), index, ctx)) return false;
      body.kind = Content::Kind::seq;
      body.items.reserve(c.items.size() - 1);
      for (std::size_t i = 1; i < c.items.size(); ++i) body.items.push_back(std::move(c.items[i]));
    } else {
      return wrong_type(ctx, c, expected(), o);
    }
    bool was_buffered = ctx.buffered;
    ctx.buffered = true;
    bool ok = read_body(index, std::move(body), out, ctx, std::index_sequence_for<A...>{});
    ctx.buffered = was_buffered;
    return ok;
  }

  static bool writable(const V& v, TextWriter* w, Error* e) {
    if constexpr (requires { D::unwritable; }) {
      std::string_view text = D::unwritable[v.index()];
      if (!text.empty()) {
        if (w) w->fail(std::string(text));
        if (e) e->message = std::string(text);
        return false;
      }
    }
    return true;
  }
  static bool write(TextWriter& w, const V& v, const FieldOptions&) {
    if (!writable(v, &w, nullptr)) return false;
    w.begin_object();
    bool first = true;
    w.key(first, D::tag);
    w.string(D::names[v.index()]);
    bool ok = std::visit(
        [&](const auto& alt) {
          return RecordInfo<std::remove_cvref_t<decltype(alt)>>::write_fields(w, alt, first);
        },
        v);
    if (!ok) return false;
    w.end_object(false);
    return true;
  }
  static bool to_value(const V& v, Value& out, Error& e, const FieldOptions&) {
    if (!writable(v, nullptr, &e)) return false;
    out = Value::object();
    out[std::string(D::tag)] = std::string(D::names[v.index()]);
    return std::visit(
        [&](const auto& alt) {
          return RecordInfo<std::remove_cvref_t<decltype(alt)>>::value_fields(alt, out, e);
        },
        v);
  }
};

}  // namespace detail

template <class T>
  requires DeclaredTagged<T>
struct Codec<T> : detail::TaggedInfo<T> {};

// --- externally tagged enums ------------------------------------------------

namespace detail {

template <class V>
struct ExternalInfo;

template <class... A>
struct ExternalInfo<std::variant<A...>> {
  using V = std::variant<A...>;
  using D = External<V>;
  static constexpr std::size_t count = sizeof...(A);
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(D::names)>> == count,
                "an externally tagged enum needs one name per alternative");

  // 0: unit variant (a record without fields), 1: newtype (a record declared
  // `newtype` with one field), 2: struct variant.
  template <class Alt>
  static constexpr int shape() {
    if constexpr (RecordInfo<Alt>::count == 0) {
      return 0;
    } else if constexpr (requires { Record<Alt>::newtype; }) {
      static_assert(RecordInfo<Alt>::count == 1, "a newtype variant has one field");
      return Record<Alt>::newtype ? 1 : 2;
    } else {
      return 2;
    }
  }
  static constexpr std::array<int, count> shapes{shape<A>()...};

  static int match(std::string_view name) {
    for (std::size_t i = 0; i < count; ++i) {
      if (D::names[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
  static std::string unknown(std::string_view name) {
    return unknown_variant(name, std::span<const std::string_view>(D::names.data(), count));
  }
  static std::string_view shape_name(int shape) {
    return shape == 1 ? "newtype variant" : "struct variant";
  }

  template <std::size_t I>
  static bool read_text_at(TextReader& r, V& out) {
    using Alt = std::variant_alternative_t<I, V>;
    using Info = RecordInfo<Alt>;
    Alt alt{};
    if constexpr (shape<Alt>() == 0) {
      int c = r.peek();
      if (c < 0) return r.fail_peek(msg::eof_value);
      if (c != 'n') return r.invalid_type("unit");
      r.bump();
      if (!r.parse_ident("ull")) return false;
    } else if constexpr (shape<Alt>() == 1) {
      constexpr auto& f = field_at<0>(Info::fields);
      if (!Codec<typename Info::template MemberType<0>>::read(
              r, alt.*(Info::template FieldAt<0>::member), f.options)) {
        return false;
      }
    } else {
      if (!Info::read(r, alt, FieldOptions{})) return false;
    }
    out.template emplace<I>(std::move(alt));
    return true;
  }
  template <std::size_t... I>
  static bool read_text_variant(int index, TextReader& r, V& out, std::index_sequence<I...>) {
    bool ok = false;
    (void)(((index == static_cast<int>(I)) && (ok = read_text_at<I>(r, out), true)) || ...);
    return ok;
  }
  template <std::size_t I>
  static bool read_content_at(Content* content, V& out, ContentContext& ctx) {
    using Alt = std::variant_alternative_t<I, V>;
    using Info = RecordInfo<Alt>;
    Alt alt{};
    if constexpr (shape<Alt>() == 0) {
      if (content) {
        bool unit = content->kind == Content::Kind::null ||
                    (ctx.buffered && content->kind == Content::Kind::map && content->entries.empty());
        if (!unit) return wrong_type(ctx, *content, "unit", FieldOptions{});
      }
    } else {
      if (!content) return ctx.fail(invalid_type("unit variant", shape_name(shape<Alt>())));
      if constexpr (shape<Alt>() == 1) {
        constexpr auto& f = field_at<0>(Info::fields);
        if (!Codec<typename Info::template MemberType<0>>::read(
                std::move(*content), alt.*(Info::template FieldAt<0>::member), ctx, f.options)) {
          return false;
        }
      } else {
        if (content->kind != Content::Kind::map) {
          return wrong_type(ctx, *content, "struct variant", FieldOptions{});
        }
        if (!Info::read(std::move(*content), alt, ctx, FieldOptions{})) return false;
      }
    }
    out.template emplace<I>(std::move(alt));
    return true;
  }
  template <std::size_t... I>
  static bool read_content_variant(int index, Content* content, V& out, ContentContext& ctx,
                                   std::index_sequence<I...>) {
    bool ok = false;
    (void)(((index == static_cast<int>(I)) && (ok = read_content_at<I>(content, out, ctx), true)) ||
           ...);
    return ok;
  }

  static bool read(TextReader& r, V& out, const FieldOptions&) {
    int c = r.peek();
    if (c < 0) return r.fail_peek(msg::eof_value);
    if (c == '"') {
      r.bump();
      std::string_view s;
      if (!r.parse_str(s)) return false;
      int index = match(s);
      if (index < 0) return r.fail(unknown(s));
      if (shapes[static_cast<std::size_t>(index)] != 0) {
        return r.fail(invalid_type("unit variant", shape_name(shapes[static_cast<std::size_t>(index)])));
      }
      ContentContext ctx;
      return read_content_variant(index, nullptr, out, ctx, std::index_sequence_for<A...>{});
    }
    if (c != '{') return r.fail_peek(msg::expected_value);
    if (!r.enter()) return false;
    r.bump();
    c = r.peek();
    if (c < 0) return r.fail_peek(msg::eof_object);
    if (c == '}') return r.fail_peek(msg::expected_value);
    if (c != '"') return r.fail_peek(msg::key_must_be_string);
    r.bump();
    std::string_view s;
    if (!r.parse_str(s)) return false;
    int index = match(s);
    if (index < 0) return r.fail(unknown(s));
    if (!r.object_colon()) return false;
    if (!read_text_variant(index, r, out, std::index_sequence_for<A...>{})) return false;
    r.leave();
    c = r.peek();
    if (c == '}') {
      r.bump();
      return true;
    }
    // As for a unit enum: at the last byte of the variant's content.
    return r.fail(c < 0 ? msg::eof_object : msg::expected_value);
  }

  static bool read(Content&& c, V& out, ContentContext& ctx, const FieldOptions& o) {
    if (c.kind == Content::Kind::string) {
      int index = match(c.s);
      if (index < 0) return ctx.fail(unknown(c.s));
      return read_content_variant(index, nullptr, out, ctx, std::index_sequence_for<A...>{});
    }
    if (c.kind != Content::Kind::map) return wrong_type(ctx, c, "string or map", o);
    if (c.entries.size() != 1) return ctx.fail(invalid_value("map", "map with a single key"));
    auto& entry = c.entries.front();
    int index = match(entry.first);
    if (index < 0) return ctx.fail(unknown(entry.first));
    return read_content_variant(index, &entry.second, out, ctx, std::index_sequence_for<A...>{});
  }

  template <class Alt>
  static bool write_alt(TextWriter& w, const Alt& alt, std::size_t index) {
    using Info = RecordInfo<Alt>;
    if constexpr (shape<Alt>() == 0) {
      w.string(D::names[index]);
      return true;
    } else {
      w.begin_object();
      bool first = true;
      w.key(first, D::names[index]);
      bool ok;
      if constexpr (shape<Alt>() == 1) {
        ok = Codec<typename Info::template MemberType<0>>::write(
            w, alt.*(Info::template FieldAt<0>::member), field_at<0>(Info::fields).options);
      } else {
        ok = Info::write(w, alt, FieldOptions{});
      }
      if (!ok) return false;
      w.end_object(false);
      return true;
    }
  }
  static bool write(TextWriter& w, const V& v, const FieldOptions&) {
    return std::visit([&](const auto& alt) { return write_alt(w, alt, v.index()); }, v);
  }
  template <class Alt>
  static bool value_alt(const Alt& alt, std::size_t index, Value& out, Error& e) {
    using Info = RecordInfo<Alt>;
    if constexpr (shape<Alt>() == 0) {
      out = std::string(D::names[index]);
      return true;
    } else {
      out = Value::object();
      Value& content = out[std::string(D::names[index])];
      if constexpr (shape<Alt>() == 1) {
        return Codec<typename Info::template MemberType<0>>::to_value(
            alt.*(Info::template FieldAt<0>::member), content, e, field_at<0>(Info::fields).options);
      } else {
        return Info::to_value(alt, content, e, FieldOptions{});
      }
    }
  }
  static bool to_value(const V& v, Value& out, Error& e, const FieldOptions&) {
    return std::visit([&](const auto& alt) { return value_alt(alt, v.index(), out, e); }, v);
  }
};

}  // namespace detail

template <class T>
  requires DeclaredExternal<T>
struct Codec<T> : detail::ExternalInfo<T> {};

// ---------------------------------------------------------------------------
// Whole documents and values
// ---------------------------------------------------------------------------

// Reads one whole document: the value, then only whitespace ("trailing
// characters" otherwise). Errors always carry a line and column.
template <class T>
Result<T> read_json(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!Codec<T>::read(r, out, FieldOptions{})) {
    r.position_error();
    return std::unexpected(std::move(r.error()));
  }
  if (r.peek() >= 0) {
    r.fail_peek(msg::trailing_characters);
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

// Reads any JSON document into a parsed value (objects sorted, a repeated key keeps
// its later value). Every reader of outside JSON goes through here or read_json.
Result<Value> read_json_value(std::string_view text);

// Reads a record (or any declared type) from a parsed value, which it consumes.
// Errors carry no position.
template <class T>
Result<T> read_value(Value value) {
  ContentContext ctx;
  Content c = content_from_value(std::move(value));
  T out{};
  if (!Codec<T>::read(std::move(c), out, ctx, FieldOptions{})) {
    return std::unexpected(std::move(ctx.error));
  }
  return out;
}

// Writes one value as JSON text in the given style. Fails only for a variant that
// is declared not writable.
template <class T>
Result<std::string> write_json(const T& value, Style style = Style::compact) {
  std::string out;
  out.reserve(128);
  TextWriter w(out, style);
  if (!Codec<T>::write(w, value, FieldOptions{})) return std::unexpected(w.error());
  return out;
}

// Appends the text of `value` to `out` (bytes already appended stay on failure).
template <class T>
bool write_json_to(std::string& out, const T& value, Style style, Error& error) {
  TextWriter w(out, style);
  if (!Codec<T>::write(w, value, FieldOptions{})) {
    error = w.error();
    return false;
  }
  return true;
}

// Builds the parsed value of a record: every key, null for absent optional values,
// enums as their words, keys in ascending byte order.
template <class T>
Result<Value> to_value(const T& value) {
  Value out;
  Error e;
  if (!Codec<T>::to_value(value, out, e, FieldOptions{})) return std::unexpected(std::move(e));
  return out;
}

// Puts one member into an object value under construction; a key already present
// takes the new value.
template <class T>
Result<void> insert_value_field(Value& object, std::string_view key, const T& value,
                                FieldOptions options = {}) {
  Value v;
  Error e;
  if (!Codec<T>::to_value(value, v, e, options)) return std::unexpected(std::move(e));
  if (!object.is_object()) object = Value::object();
  object[std::string(key)] = std::move(v);
  return {};
}

// The canonical agent-id map key rule ("5" and "0" pass; "+5", "05" fail with
// "Noncanonical agent map key"; see the error texts in record.cpp).
Result<std::uint64_t> parse_agent_map_key(std::string_view key);

}  // namespace kestrane::json
