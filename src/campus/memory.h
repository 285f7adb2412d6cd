// The campus's state between frames (camera, drags, room editor, view
// requests), kept with the toolkit context under ids made from a fixed name and
// the workspace index, so the canvases of different workspaces keep separate
// state. Each kind of value has its own table; a table goes away with its
// context. UI thread only.
#pragma once

#include <optional>
#include <unordered_map>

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

}  // namespace kestrane::campus
