/*
 * Draws the strip as a single bordered section and reports a click on its diagnostics chip. The
 * label takes a width computed from the space on offer, then the toolbar and the chip are placed
 * through the same wrap layout, which is told the chip's width before it is drawn. The click
 * result is set inside the section's callback and returned after it, so it covers the current
 * frame only.
 */
#include "inspector/status_strip.h"

#include <algorithm>

#include "console/console_view.h"
#include "ui/cards.h"
#include "ui/fonts.h"

namespace kestrane::inspector {

// At 400 wide the label gets 190; at 200 the difference is -10, so the floor of 64 applies.
float status_label_width(float available_width) { return std::max(available_width - 210.0f, 64.0f); }

bool show_status_strip(const std::string& status, console::ConversationConsole& console,
                       DiagnosticsState diagnostics, bool diagnostics_open, bool always_hover,
                       const std::function<void(std::string_view)>& note) {
  auto noted = [&](std::string_view name) {
    if (note) note(name);
  };
  bool clicked = false;
  ui::bordered_section([&](ui::WrapLayout& layout) {
    const float width = status_label_width(ImGui::GetContentRegionAvail().x);
    layout.next(width);
    const ui::Response area = ui::allocate(ImVec2(width, 18.0f), 0, ui::Sense::Hover);
    noted("inspector-status");
    ImFont* font = ui::font_for(ui::FontFamily::Proportional, 11.5f);
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kMuted));
    const float text_width = ImGui::CalcTextSize(status.c_str()).x;
    const float y = area.rect.Min.y + (18.0f - ImGui::GetFontSize()) * 0.5f;
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), ImVec2(area.rect.Min.x, y),
                              ImVec2(area.rect.Max.x, area.rect.Max.y), area.rect.Max.x,
                              area.rect.Max.x, status.c_str(), nullptr, nullptr);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    const bool cut = text_width > width;
    // The tooltip passes the status through "%s", so a percent sign in it is not read as a format.
    if (area.hovered && (cut || always_hover)) ImGui::SetTooltip("%s", status.c_str());
    // The toolbar's controls and the chip go to the next line one by one as the strip
    // narrows, never past its edge.
    console::show_console_toolbar(console, &layout, note);
    layout.next(provider_diagnostics_chip_width(diagnostics_open));
    clicked = provider_diagnostics_chip(diagnostics, diagnostics_open);
    noted("inspector-diag");
  });
  return clicked;
}

}  // namespace kestrane::inspector
