// The campus's state between frames (camera, drags, room editor, view
// requests), kept with the toolkit context under ids made from a fixed name and
// the workspace index, so the canvases of different workspaces keep separate
// state. Each kind of value has its own table; a table goes away with its
// context. UI thread only.
#pragma once

#include <algorithm>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"

namespace kestrane::campus {

// The id of `name` salted with the workspace index (independent of the ID
// stack).
inline ImGuiID memory_id(const char* name, int workspace_index) {
  return ImHashData(&workspace_index, sizeof workspace_index, ImHashStr(name));
}

template <class T>
class MemoryTable {
 public:
  // The slot for `id` in the current context (empty when nothing is stored).
  static std::optional<T>& slot(ImGuiID id) { return table_for_current_context()[id]; }
  static std::optional<T> take(ImGuiID id) {
    std::optional<T> value;
    auto& table = table_for_current_context();
    if (auto it = table.find(id); it != table.end()) {
      value = std::move(it->second);
      table.erase(it);
    }
    return value;
  }

 private:
  using Table = std::unordered_map<ImGuiID, std::optional<T>>;
  static std::unordered_map<ImGuiContext*, Table>& all() {
    static std::unordered_map<ImGuiContext*, Table> tables;
    return tables;
  }
  static Table& table_for_current_context() {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    auto& tables = all();
    if (auto it = tables.find(ctx); it != tables.end()) return it->second;
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = [](ImGuiContext* c, ImGuiContextHook*) { all().erase(c); };
    ImGui::AddContextHook(ctx, &hook);
    return tables[ctx];
  }
};

// Rewrites an ordered map or set with this frame's entries while keeping the nodes of
// the keys it already holds: a value is assigned in place, and what the frame did not
// write goes at `finish`. A frame with the keys of the one before allocates nothing.
// `written` is scratch storage kept by the caller.
template <class Container>
class FrameRewrite {
 public:
  using Key = typename Container::key_type;
  FrameRewrite(Container& container, std::vector<Key>& written) : container_(container), written_(written) {
    written_.clear();
  }
  FrameRewrite(const FrameRewrite&) = delete;
  FrameRewrite& operator=(const FrameRewrite&) = delete;
  ~FrameRewrite() { finish(); }

  // The value under `key`, to be assigned (maps).
  template <class C = Container>
  typename C::mapped_type& operator[](const Key& key) {
    written_.push_back(key);
    return container_[key];
  }
  // Adds `key` (sets).
  void insert(const Key& key) {
    written_.push_back(key);
    container_.insert(key);
  }
  bool written(const Key& key) const { return std::find(written_.begin(), written_.end(), key) != written_.end(); }
  // Drops the entries this frame did not write.
  void finish() {
    if (finished_) return;
    finished_ = true;
    std::sort(written_.begin(), written_.end());
    for (auto it = container_.begin(); it != container_.end();) {
      if (std::binary_search(written_.begin(), written_.end(), key_of(*it)))
        ++it;
      else
        it = container_.erase(it);
    }
  }

 private:
  static const Key& key_of(const typename Container::value_type& entry) {
    if constexpr (std::is_same_v<typename Container::value_type, Key>)
      return entry;
    else
      return entry.first;
  }
  Container& container_;
  std::vector<Key>& written_;
  bool finished_ = false;
};

}  // namespace kestrane::campus
