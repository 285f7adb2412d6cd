#include "terminal/view/terminal_view.h"

#include <algorithm>

#include "imgui.h"
#include "ui/fonts.h"
#include "ui/repaint.h"
#include "ui/theme.h"

namespace kestrane::terminal {

namespace {

using ui::Color;

constexpr Color kPanel = Color::hex(0x060607);
constexpr Color kBorder = Color::hex(0x202024);
constexpr Color kCapturedBorder = Color::hex(0x00EDFF);
constexpr Color kHalo = Color::hex_alpha(0x002629, 41);
constexpr Color kSelectedGround = Color::hex_alpha(0x642E8C, 140);
constexpr Color kSelectedText = Color::hex(0xFFFFFF);
constexpr Color kCursor = Color::hex(0x40DBCE);
constexpr float kCornerRadius = 8.0f;
constexpr float kTextSize = 13.0f;

ImU32 opaque(std::uint32_t rrggbb) { return ui::to_imgui(Color::hex(rrggbb)); }

bool button_with_hint(const char* label, const char* hint) {
    const bool clicked = ImGui::Button(label);
    if (hint && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hint);
    return clicked;
}

// The four buttons, left to right; true when the capture toggle was clicked.
bool show_terminal_toolbar(TerminalSession& session, const ScreenSnapshot& screen, bool& captured) {
    const std::size_t offset = screen.scrollback_offset;
    if (ImGui::Button(kOlderOutput)) set_terminal_scrollback(session, offset + 10);
    ImGui::SameLine();
    if (ImGui::Button(kNewerOutput)) set_terminal_scrollback(session, offset > 10 ? offset - 10 : 0);
    ImGui::SameLine();
    if (ImGui::Button(kLiveOutput)) set_terminal_scrollback(session, 0);
    ImGui::SameLine();
    if (!button_with_hint(captured ? kKeyboardCaptured : kCaptureKeyboard, captured ? kReleaseHint : kCaptureHint))
        return false;
    captured = !captured;
    return true;
}

PointerFrame pointer_frame(bool over_grid) {
    const ImGuiIO& io = ImGui::GetIO();
    PointerFrame pointer;
    if (io.MouseClicked[0] && over_grid) pointer.pressed_at = PointF{io.MouseClickedPos[0].x, io.MouseClickedPos[0].y};
    if (ImGui::IsMousePosValid()) pointer.position = PointF{io.MousePos.x, io.MousePos.y};
    pointer.down = io.MouseDown[0];
    pointer.released = io.MouseReleased[0];
    pointer.shift = io.KeyShift;
    return pointer;
}

void paint_panel(ImDrawList* dl, const RectF& rect, bool captured) {
    const ImVec2 min(rect.left, rect.top), max(rect.right, rect.bottom);
    dl->PushClipRect(min, max, true);
    dl->AddRectFilled(min, max, ui::to_imgui(kPanel), kCornerRadius);
    const float width = captured ? 1.8f : 1.0f;
    const float inset = width * 0.5f;
    dl->AddRect(ImVec2(min.x + inset, min.y + inset), ImVec2(max.x - inset, max.y - inset),
                ui::to_imgui(captured ? kCapturedBorder : kBorder), kCornerRadius, 0, width);
    dl->PopClipRect();
    // The halo lies outside the panel, so it is drawn without the panel's clip.
    if (captured)
        dl->AddRect(ImVec2(min.x - 3, min.y - 3), ImVec2(max.x + 3, max.y + 3), ui::to_imgui(kHalo),
                    kCornerRadius + 2, 0, 2.0f);
}

void paint_cells(ImDrawList* dl, const RectF& rect, const ScreenSnapshot& screen, const TerminalSelection& selection) {
    ImFont* font = ui::font_for(ui::FontFamily::Monospace, kTextSize);
    dl->PushClipRect(ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom), true);
    for (std::uint16_t r = 0; r < screen.rows; ++r) {
        for (std::uint16_t c = 0; c < screen.columns; ++c) {
            const Cell& cell = screen.at(r, c);
            if (cell.wide_continuation) continue;
            std::uint32_t fg = cell_rgb(cell.foreground, false);
            std::uint32_t bg = cell_rgb(cell.background, true);
            if (cell.inverse) std::swap(fg, bg);
            const bool selected = cell_selected(selection, {r, c});
            const float x = rect.left + kCellWidth * c, y = rect.top + kRowHeight * r;
            const float w = cell.wide ? 2 * kCellWidth : kCellWidth;
            // The panel already has the default ground; leaving those cells unpainted
            // keeps its curved corners.
            if (selected)
                dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + kRowHeight), ui::to_imgui(kSelectedGround));
            else if (bg != 0x060607)
                dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + kRowHeight), opaque(bg));
            if (cell.text.empty() || cell.text == " " || !font) continue;
            const ImU32 colour = selected ? ui::to_imgui(kSelectedText) : opaque(fg);
            dl->AddText(font, kTextSize, ImVec2(x, y), colour, cell.text.data(), cell.text.data() + cell.text.size());
        }
    }
    dl->PopClipRect();
}

}  // namespace

TerminalViewResult show_terminal_view(TerminalSession& session, float height, std::string& error_text,
                                      bool& captured, TerminalSelection& selection) {
    ImGuiIO& io = ImGui::GetIO();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float layout_top = ImGui::GetCursorPosY();

    // Shared copies of the screen (see shown_terminal_screen); one the reader thread was
    // still changing is drawn from the last copy, and the next frame comes soon.
    bool behind = false;
    auto take = [&]() -> std::expected<std::shared_ptr<const ScreenSnapshot>, std::string> {
        auto shown = shown_terminal_screen(session);
        if (!shown) return std::unexpected(shown.error());
        behind = behind || !shown->current;
        return std::move(shown->screen);
    };
    auto screen = take();
    if (!screen) {
        error_text = screen.error();
        return {};
    }
    const bool toggled = show_terminal_toolbar(session, **screen, captured);
    const float toolbar = std::max(ImGui::GetCursorPosY() - layout_top, 0.0f);
    const GridFit fit = fit_terminal_grid(height, toolbar, ImGui::GetStyle().ItemSpacing.y, width);
    if (auto resized = resize_terminal_session(session, fit.rows, fit.columns); !resized) {
        error_text = resized.error();
        return {};
    }
    screen = take();
    if (!screen) {
        error_text = screen.error();
        return {};
    }

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##terminal-grid", ImVec2(width, fit.height));
    const RectF rect{origin.x, origin.y, origin.x + width, origin.y + fit.height};
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);

    // Keyboard capture: a press anywhere else releases it, unless the toggle was used.
    bool pressed_elsewhere = false;
    for (int b = 0; b < 3; ++b)
        if (io.MouseClicked[b] && !(hovered && rect.contains({io.MouseClickedPos[b].x, io.MouseClickedPos[b].y})))
            pressed_elsewhere = true;
    if (!toggled && pressed_elsewhere) captured = false;
    if (track_terminal_selection(selection, pointer_frame(hovered), rect, **screen)) captured = true;

    if (hovered) {
        const float dy = io.MouseWheel;
        io.MouseWheel = 0;
        io.MouseWheelH = 0;
        if (const int lines = wheel_lines(dy); lines > 0) {
            if ((*screen)->mouse_reporting && !session.exit_status() && !io.KeyShift) {
                const CellPosition cell = cell_at_pointer({io.MousePos.x, io.MousePos.y}, rect, (*screen)->rows,
                                                          (*screen)->columns)
                                              .value_or(CellPosition{});
                // All the lines as one input: a busy child's input queue either takes the
                // whole turn of the wheel or none of it.
                const std::string report = encode_wheel_report((*screen)->mouse_encoding, dy > 0, cell.row, cell.column);
                std::string reports;
                for (int i = 0; i < lines; ++i) reports += report;
                if (auto sent = send_terminal_input(session, reports); !sent) {
                    error_text = sent.error();
                    return {rect};
                }
            } else {
                const std::size_t offset = (*screen)->scrollback_offset;
                const std::size_t n = static_cast<std::size_t>(lines);
                set_terminal_scrollback(session, dy > 0 ? offset + n : (offset > n ? offset - n : 0));
            }
            selection.clear();
            ui::request_animation_frame();
        }
    }

    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint_panel(dl, rect, captured);
    screen = take();
    if (!screen) {
        error_text = screen.error();
        return {rect};
    }
    if (behind) ui::request_animation_frame();
    const ScreenSnapshot& shown = **screen;
    paint_cells(dl, rect, shown, selection);
    if (shown.cursor_visible && captured && shown.scrollback_offset == 0 && !session.exit_status()) {
        const float x = rect.left + kCellWidth * shown.cursor.column;
        const float y = rect.top + kRowHeight * shown.cursor.row + 15;
        dl->AddRectFilled(ImVec2(x, y), ImVec2(x + kCellWidth, y + 2), ui::to_imgui(kCursor));
    }
    return {rect};
}

}  // namespace kestrane::terminal
