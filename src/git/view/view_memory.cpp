#include "git/view/view_memory.h"

#include "imgui_internal.h"

namespace kestrane::git {
namespace {

std::unordered_map<ImGuiContext*, GitViewMemory>& all_memories() {
    static std::unordered_map<ImGuiContext*, GitViewMemory> memories;
    return memories;
}

}  // namespace

GitViewMemory& git_view_memory() {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    auto& all = all_memories();
    if (auto it = all.find(ctx); it != all.end()) return it->second;
    // The memory lives as long as the context: a shutdown hook drops it with it.
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = [](ImGuiContext* c, ImGuiContextHook*) { all_memories().erase(c); };
    ImGui::AddContextHook(ctx, &hook);
    return all[ctx];
}

// ImHashData, not ImHashStr: the latter reads an empty text up to a NUL and treats "###"
// in it specially.
ImGuiID derived_id(std::string_view literal, std::string_view key) {
    const ImGuiID seed = ImHashData(literal.data(), literal.size(), 0);
    return ImHashData(key.data(), key.size(), seed);
}

ImGuiID derived_id(std::string_view literal, ImGuiID base) {
    return ImHashData(literal.data(), literal.size(), base);
}

}  // namespace kestrane::git
