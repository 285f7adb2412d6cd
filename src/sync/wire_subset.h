// A tagged enum whose in-memory type has variants that never travel: the wire type holds
// the others (declared with Tagged<Wire>), and the in-memory type `Full` is read as the
// wire type and written through it; writing a variant that is not on the wire fails with
// the declared text ("the enum variant Reply::SyncSample cannot be serialized").
//
//   template <> struct kestrane::json::Codec<Full> : sync::WireSubsetCodec<Full, Wire> {
//     static constexpr std::string_view unwritable = "the enum variant ... cannot be serialized";
//   };
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/record.h"

namespace kestrane::sync {

namespace detail {
template <class T, class V>
struct variant_index_of;
template <class T, class... A>
struct variant_index_of<T, std::variant<A...>> {
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, A>...};
    for (std::size_t i = 0; i < sizeof...(A); ++i) {
      if (same[i]) return i;
    }
    return sizeof...(A);
  }();
};
}  // namespace detail

template <class Full, class Wire, class Derived>
struct WireSubsetCodec {
  using WireCodec = json::Codec<Wire>;
  using TagDecl = json::Tagged<Wire>;

  template <class T>
  static constexpr std::size_t wire_index = detail::variant_index_of<T, Wire>::value;
  template <class T>
  static constexpr bool on_wire = wire_index<T> < std::variant_size_v<Wire>;

  static Full from_wire(Wire&& w) {
    return std::visit([](auto&& alt) -> Full { return Full(std::move(alt)); }, std::move(w));
  }

  static bool read(json::TextReader& r, Full& out, const json::FieldOptions& o) {
    Wire w;
    if (!WireCodec::read(r, w, o)) return false;
    out = from_wire(std::move(w));
    return true;
  }
  static bool read(json::Content&& c, Full& out, json::ContentContext& ctx, const json::FieldOptions& o) {
    Wire w;
    if (!WireCodec::read(std::move(c), w, ctx, o)) return false;
    out = from_wire(std::move(w));
    return true;
  }
  static bool write(json::TextWriter& w, const Full& v, const json::FieldOptions&) {
    return std::visit(
        [&](const auto& alt) {
          using T = std::remove_cvref_t<decltype(alt)>;
          if constexpr (!on_wire<T>) {
            return w.fail(std::string(Derived::unwritable));
          } else {
            w.begin_object();
            bool first = true;
            w.key(first, TagDecl::tag);
            w.string(TagDecl::names[wire_index<T>]);
            if (!json::detail::RecordInfo<T>::write_fields(w, alt, first)) return false;
            w.end_object(false);
            return true;
          }
        },
        v);
  }
  static bool to_value(const Full& v, json::Value& out, json::Error& e, const json::FieldOptions&) {
    return std::visit(
        [&](const auto& alt) {
          using T = std::remove_cvref_t<decltype(alt)>;
          if constexpr (!on_wire<T>) {
            e.message = std::string(Derived::unwritable);
            return false;
          } else {
            out = json::Value::object();
            out[std::string(TagDecl::tag)] = std::string(TagDecl::names[wire_index<T>]);
            return json::detail::RecordInfo<T>::value_fields(alt, out, e);
          }
        },
        v);
  }
};

}  // namespace kestrane::sync
