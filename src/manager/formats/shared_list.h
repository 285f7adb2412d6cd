// A list that copies of a state share until one of them changes it. The manager's rooms
// mirror the settings document (thousands of long names), and the save gate copies and
// compares the whole state on every change: with a shared list, copying is a pointer's
// copy and two copies that share one list compare equal without reading an element.
//
// Reading gives only const access. A change goes through the mutating members or edit(),
// which first give this copy a list of its own when any other copy shares it, so a change
// never shows in another copy. A reference that edit() returned is not used after the
// list was copied (the copy would share what the reference changes).
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "json/record.h"

namespace kestrane::manager {

template <class T>
class SharedList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;
  using const_reference = const T&;
  using reference = const T&;

  SharedList() = default;
  SharedList(std::vector<T> items) { assign(std::move(items)); }  // NOLINT: a list reads as one
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}
  SharedList& operator=(std::vector<T> items) {
    assign(std::move(items));
    return *this;
  }
  SharedList& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }

  const std::vector<T>& items() const { return items_ ? *items_ : none(); }
  operator const std::vector<T>&() const { return items(); }  // NOLINT: read wherever a list is

  const_iterator begin() const { return items().begin(); }
  const_iterator end() const { return items().end(); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  const T* data() const { return items().data(); }
  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  const T& operator[](std::size_t i) const { return items()[i]; }
  const T& front() const { return items().front(); }
  const T& back() const { return items().back(); }

  // This copy's own list, to change in place.
  std::vector<T>& edit() {
    if (!items_) {
      items_ = std::make_shared<std::vector<T>>();
    } else if (items_.use_count() != 1) {
      items_ = std::make_shared<std::vector<T>>(*items_);
    } else {
      // The last other copy may have been let go on another thread (the writer's): its
      // reads come before this change.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *items_;
  }
  template <class... A>
  T& emplace_back(A&&... args) {
    return edit().emplace_back(std::forward<A>(args)...);
  }
  void push_back(const T& item) { edit().push_back(item); }
  void push_back(T&& item) { edit().push_back(std::move(item)); }
  template <class It>
  void assign(It first, It last) {
    assign(std::vector<T>(first, last));
  }
  void assign(std::vector<T> items) {
    if (items.empty()) items_.reset();
    else items_ = std::make_shared<std::vector<T>>(std::move(items));
  }
  void clear() { items_.reset(); }

  // A list that a change let go, kept for the next change to copy into: once no copy
  // holds it any more, its elements' storage takes the copy, and thousands of long room
  // names are copied in place instead of allocated anew (with the old list freed).
  class Retired {
    std::shared_ptr<std::vector<T>> items_;
    friend class SharedList;
  };
  // As assign(first, last), copied into `retired`'s list when no other copy holds it;
  // `retired` keeps the list this copy held, for the next change.
  template <class It>
  void assign(It first, It last, Retired& retired) {
    if (first == last) {
      retired.items_ = std::exchange(items_, nullptr);
      return;
    }
    std::shared_ptr<std::vector<T>> fresh = std::move(retired.items_);
    if (fresh && fresh.use_count() == 1) {
      // As in edit(): the last other copy may have been let go on the writer's thread.
      std::atomic_thread_fence(std::memory_order_acquire);
      fresh->assign(first, last);
    } else {
      fresh = std::make_shared<std::vector<T>>(first, last);
    }
    retired.items_ = std::exchange(items_, std::move(fresh));
  }
  // Takes a position of this list, as erasing from a vector does.
  const_iterator erase(const_iterator first, const_iterator last) {
    const auto from = first - begin(), to = last - begin();
    std::vector<T>& own = edit();
    auto at = own.erase(own.begin() + from, own.begin() + to);
    return own.cbegin() + (at - own.begin());
  }
  const_iterator erase(const_iterator at) { return erase(at, at + 1); }

  // Whether this copy and `other` share one list (and so are equal without a look).
  bool shares_with(const SharedList& other) const { return items_ == other.items_; }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.items_ == b.items_ || a.items() == b.items();
  }
  friend bool operator==(const SharedList& a, const std::vector<T>& b) { return a.items() == b; }

 private:
  static const std::vector<T>& none() {
    static const std::vector<T> none;
    return none;
  }

  // Never an empty list: none stands for it, so every empty list compares by pointer.
  std::shared_ptr<std::vector<T>> items_;
};

}  // namespace kestrane::manager

namespace kestrane::json {

// Written and read as the list it holds.
template <class T>
struct Codec<manager::SharedList<T>> {
  using List = Codec<std::vector<T>>;
  static bool read(TextReader& r, manager::SharedList<T>& out, const FieldOptions& o) {
    std::vector<T> items;
    if (!List::read(r, items, o)) return false;
    out = std::move(items);
    return true;
  }
  static bool read(Content&& c, manager::SharedList<T>& out, ContentContext& ctx, const FieldOptions& o) {
    std::vector<T> items;
    if (!List::read(std::move(c), items, ctx, o)) return false;
    out = std::move(items);
    return true;
  }
  static bool write(TextWriter& w, const manager::SharedList<T>& v, const FieldOptions& o) {
    return List::write(w, v.items(), o);
  }
  static bool to_value(const manager::SharedList<T>& v, Value& out, Error& e, const FieldOptions& o) {
    return List::to_value(v.items(), out, e, o);
  }
};

}  // namespace kestrane::json
