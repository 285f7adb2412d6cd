// Reading a record from a parsed value that must stay whole (a shared document many
// readers hold): its members are copied once, straight into the reader's content, where
// read_value would first copy the whole tree and then take it apart.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <vector>

#include "json/record.h"

namespace kestrane::json {

// The value's content, as content_from_value gives it, the value left as it is.
Content copy_content(const Value& v);

namespace detail {

// Reads `T` from a value left whole. A record (an object) and a sequence of records are
// read member by member from the value itself, each other member through a copy of its
// own content: a document of many rows then builds no content for its rows, only their
// members' values are copied, once. The checks and errors are the content path's.
template <class T>
struct SharedRead {
  static bool read(const Value& v, T& out, ContentContext& ctx, const FieldOptions& o) {
    return Codec<T>::read(copy_content(v), out, ctx, o);
  }
};

// A record read by the generic record codec (not one with a codec of its own).
template <class T>
concept SharedRecord = DeclaredRecord<T> && std::is_base_of_v<RecordInfo<T>, Codec<T>>;

template <class T>
  requires SharedRecord<T>
struct SharedRead<T> {
  using Info = RecordInfo<T>;
  using Indices = typename Info::Indices;

  template <std::size_t I>
  static bool read_at(const Value& v, T& out, ContentContext& ctx) {
    constexpr auto& f = field_at<I>(Info::fields);
    using M = typename Info::template MemberType<I>;
    return SharedRead<M>::read(v, out.*(Info::template FieldAt<I>::member), ctx, f.options);
  }
  template <std::size_t... I>
  static bool read_field(std::size_t index, const Value& v, T& out, ContentContext& ctx, std::index_sequence<I...>) {
    bool ok = false;
    (void)(((index == I) && (ok = read_at<I>(v, out, ctx), true)) || ...);
    return ok;
  }

  static bool read(const Value& v, T& out, ContentContext& ctx, const FieldOptions& o) {
    if (!v.is_object()) return Codec<T>::read(copy_content(v), out, ctx, o);
    std::array<bool, Info::count> seen{};
    // In the order content_from_value gives the members (ascending keys).
    for (const auto& [key, member] : v.get_ref<const Value::object_t&>()) {
      const int index = Info::match(key);
      if (index < 0) {
        if constexpr (Info::refuses_unknown()) {
          return ctx.fail(unknown_field(key, Info::listed()));
        } else {
          continue;
        }
      }
      if (seen[index]) return ctx.fail(duplicate_field(Info::keys[index]));  // a key and its alias
      if (!read_field(static_cast<std::size_t>(index), member, out, ctx, Indices{})) return false;
      seen[index] = true;
    }
    std::string message;
    if (!Info::settle_missing(out, seen, message, Indices{})) return ctx.fail(std::move(message));
    message = Info::validate(out);
    if (!message.empty()) return ctx.fail(std::move(message));
    return true;
  }
};

template <class T, class A>
  requires SharedRecord<T>
struct SharedRead<std::vector<T, A>> {
  using Seq = std::vector<T, A>;
  static bool read(const Value& v, Seq& out, ContentContext& ctx, const FieldOptions& o) {
    if (!v.is_array()) return Codec<Seq>::read(copy_content(v), out, ctx, o);
    out.clear();
    out.reserve(std::min(v.size(), SequenceCodec<Seq, T>::reserve_bound));
    for (const Value& item : v.get_ref<const Value::array_t&>()) {
      T element{};
      if (!SharedRead<T>::read(item, element, ctx, o)) return false;
      out.insert(out.end(), std::move(element));
    }
    return true;
  }
};

}  // namespace detail

template <class T>
Result<T> read_shared_value(const Value& value) {
  ContentContext ctx;
  T out{};
  if (!detail::SharedRead<T>::read(value, out, ctx, FieldOptions{})) return std::unexpected(std::move(ctx.error));
  return out;
}

}  // namespace kestrane::json
