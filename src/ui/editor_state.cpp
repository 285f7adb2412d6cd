#include "ui/editor_state.h"

#include <cstdint>
#include <unordered_map>

#include "imgui.h"
#include "imgui_internal.h"

namespace kestrane::ui {
namespace {

struct EditorKeys {
  std::optional<std::string> route_editor;
  std::optional<std::string> link_details;
};

std::unordered_map<ImGuiContext*, EditorKeys>& all_keys() {
  static std::unordered_map<ImGuiContext*, EditorKeys> keys;
  return keys;
}

// The states live as long as the context: a shutdown hook drops them with it.
EditorKeys& keys_for_current_context() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  auto& all = all_keys();
  if (auto it = all.find(ctx); it != all.end()) return it->second;
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Callback = [](ImGuiContext* c, ImGuiContextHook*) { all_keys().erase(c); };
  ImGui::AddContextHook(ctx, &hook);
  return all[ctx];
}

const EditorKeys* existing_keys() {
  auto& all = all_keys();
  auto it = all.find(ImGui::GetCurrentContext());
  return it == all.end() ? nullptr : &it->second;
}

}  // namespace

std::string local_workspace_key(std::uint64_t workspace_id) { return "local:" + std::to_string(workspace_id); }

void set_route_editor_workspace(std::optional<std::string> key) {
  keys_for_current_context().route_editor = std::move(key);
}

void set_link_details_workspace(std::optional<std::string> key) {
  keys_for_current_context().link_details = std::move(key);
}

bool route_editor_open_for(std::string_view key) {
  const EditorKeys* keys = existing_keys();
  return keys && keys->route_editor && *keys->route_editor == key;
}

bool link_details_open_for(std::string_view key) {
  const EditorKeys* keys = existing_keys();
  return keys && keys->link_details && *keys->link_details == key;
}

}  // namespace kestrane::ui
