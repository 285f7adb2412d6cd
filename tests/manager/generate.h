// Random values of any record the record layer declares, driven by the declarations
// themselves: every field gets a random value of its type (optional values present or
// absent, lists of zero to three elements, any enumerator, any variant), so round-trip
// tests cover every record shape without a hand-written case per record.
#pragma once

#include <cstdint>
#include <deque>
#include <array>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <utility>
#include <vector>

#include "json/record.h"
#include "manager/formats/shared_list.h"

namespace kestrane::manager::testing {

// Builds random values by choosing a branch from the type at compile time: make() starts from an
// empty value and fill() recurses through elements, alternatives and record members until it
// reaches plain values. A type that no branch recognises is taken for a record and must have
// json::Record<T>::fields. All draws come from one seeded engine, so a seed gives the same values
// again only while the order of calls and of declared fields stays the same.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  template <class T>
  T make() {
    T value{};
    fill(value);
    return value;
  }

  template <class T>
  void fill(T& v) {
    // bool has to be tested before the integral branch, because std::is_integral_v<bool> is true
    // as well.
    if constexpr (std::is_same_v<T, bool>) {
      v = coin();
    } else if constexpr (std::is_integral_v<T>) {
      v = integer<T>();
    } else if constexpr (std::is_floating_point_v<T>) {
      // Gives multiples of 1/8 from 0 to 124.875, which binary floating point holds exactly, so
      // rounding cannot upset a comparison.
      v = static_cast<T>(below(1000)) / 8;
    } else if constexpr (std::is_same_v<T, std::string>) {
      v = text();
    } else if constexpr (std::is_same_v<T, json::Value>) {
      v = json::Value::object({{"id", below(100)}, {"note", text()}});
    } else if constexpr (std::is_enum_v<T>) {
      // The count comes from the table of names, and the cast relies on the enumerators running
      // from 0 without gaps.
      constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(json::Enum<T>::names)>>;
      v = static_cast<T>(below(n));
    } else if constexpr (is_optional<T>::value) {
      if (coin()) {
        v.emplace();
        fill(*v);
      } else {
        v.reset();
      }
    } else if constexpr (is_sequence<T>::value) {
      v.clear();
      // Three nested levels of lists may hold 0 to 3 elements. At the fourth, below(1) can only
      // give 0, which ends the recursion for records that contain lists of themselves.
      const std::size_t n = below(depth_ > 2 ? 1 : 4);
      ++depth_;
      for (std::size_t i = 0; i < n; ++i) {
        typename T::value_type element{};
        fill(element);
        // Inserting at the end works for vector, deque and set alike. A set drops duplicates, so
        // it may end up with fewer than n elements.
        v.insert(v.end(), std::move(element));
      }
      --depth_;
    } else if constexpr (is_shared_list<T>::value) {
      // Filled as a plain vector first, so the sequence branch's length and depth rules apply here
      // too.
      std::vector<typename T::value_type> items;
      fill(items);
      v = std::move(items);
    } else if constexpr (is_map<T>::value) {
      v.clear();
      const std::size_t n = below(4);
      for (std::size_t i = 0; i < n; ++i) {
        typename T::key_type key{};
        fill(key);
        typename T::mapped_type value{};
        fill(value);
        // A repeated key replaces the earlier value, so the map can hold fewer than n entries.
        v.insert_or_assign(std::move(key), std::move(value));
      }
    } else if constexpr (is_variant<T>::value) {
      fill_variant(v, below(std::variant_size_v<T>), std::make_index_sequence<std::variant_size_v<T>>{});
    } else if constexpr (is_tuple<T>::value) {
      // std::apply also accepts pairs and arrays, which is why is_tuple covers them.
      std::apply([&](auto&... e) { (fill(e), ...); }, v);
    } else {
      fill_record(v, std::make_index_sequence<std::remove_cvref_t<decltype(json::Record<T>::fields)>::size>{});
    }
  }

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};
  template <class T>
  struct is_sequence : std::false_type {};
  template <class T>
  struct is_sequence<std::vector<T>> : std::true_type {};
  template <class T>
  struct is_sequence<std::deque<T>> : std::true_type {};
  template <class T>
  struct is_sequence<std::set<T>> : std::true_type {};
  template <class T>
  struct is_shared_list : std::false_type {};
  template <class T>
  struct is_shared_list<SharedList<T>> : std::true_type {};
  template <class T>
  struct is_map : std::false_type {};
  template <class K, class V>
  struct is_map<std::map<K, V>> : std::true_type {};
  template <class T>
  struct is_variant : std::false_type {};
  template <class... A>
  struct is_variant<std::variant<A...>> : std::true_type {};
  template <class T>
  struct is_tuple : std::false_type {};
  template <class... A>
  struct is_tuple<std::tuple<A...>> : std::true_type {};
  template <class A, class B>
  struct is_tuple<std::pair<A, B>> : std::true_type {};
  template <class A, std::size_t N>
  struct is_tuple<std::array<A, N>> : std::true_type {};

  template <class V, std::size_t... I>
  void fill_variant(V& v, std::size_t which, std::index_sequence<I...>) {
    ((which == I ? (fill(v.template emplace<I>()), 0) : 0), ...);
  }
  template <class T, std::size_t... I>
  void fill_record(T& v, std::index_sequence<I...>) {
    (fill(v.*(json::field_at<I>(json::Record<T>::fields).member)), ...);
  }

  bool coin() { return below(2) == 1; }
  // The bounds are inclusive, so the result is 0 to n - 1. n must be at least 1, since 0 - 1 wraps
  // to the largest size_t.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  template <class T>
  T integer() {
    // Three of the four cases are limits, where number handling tends to break. For unsigned types
    // min() is 0 too, so about half the values are zero.
    switch (below(4)) {
      case 0: return 0;
      case 1: return std::numeric_limits<T>::max();
      case 2: return std::numeric_limits<T>::min();
      // The cast wraps in narrow types: 300 becomes 44 in a uint8_t.
      default: return static_cast<T>(std::uniform_int_distribution<std::int64_t>(0, 100000)(rng_));
    }
  }
  std::string text() {
    // The entries exercise escaping, non-ASCII text, a control character, and empty or blank
    // strings. The space after \x1f ends the hex escape; without it the c of "control" would be
    // read as another digit.
    static const char* pool[] = {"", "plain", "quote \" and \\ back", "tab\tline\nfeed",
                                 "\u00e9t\u00e9 \u2603", "\x1f control", "/slash", "  "};
    return pool[below(std::size(pool))];
  }

  std::mt19937 rng_;
  // Number of sequences being filled at the moment; back at 0 once the outermost one is done.
  int depth_ = 0;
};

}  // namespace kestrane::manager::testing
