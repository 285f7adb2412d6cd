#include "terminal/view/terminal_view.h"

#include <algorithm>
#include <array>

#include "imgui.h"
#include "ui/cards.h"
#include "ui/fonts.h"
#include "ui/repaint.h"
#include "ui/theme.h"
#include "ui/widgets.h"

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

// The four buttons, left to right, over a scrollback offset: the offset a button asks
// for (at most `limit`), and whether the capture toggle was clicked.
struct ToolbarPress {
    std::optional<std::size_t> offset;
    bool toggled = false;
    std::array<RectF, 4> buttons{};  // where they were drawn
};

RectF last_item_rect() {
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    return RectF{min.x, min.y, max.x, max.y};
}

// The buttons go on below rather than past the view's edge (a narrow inspector).
ToolbarPress show_toolbar(std::size_t offset, std::size_t limit, bool& captured) {
    ToolbarPress press;
    ui::WrapLayout row(ImGui::GetStyle().ItemSpacing.x);
    const char* toggle = captured ? kKeyboardCaptured : kCaptureKeyboard;
    row.next(ui::button_width(kOlderOutput));
    if (ImGui::Button(kOlderOutput)) press.offset = std::min(offset + 10, limit);
    press.buttons[0] = last_item_rect();
    row.next(ui::button_width(kNewerOutput));
    if (ImGui::Button(kNewerOutput)) press.offset = std::min(offset > 10 ? offset - 10 : 0, limit);
    press.buttons[1] = last_item_rect();
    row.next(ui::button_width(kLiveOutput));
    if (ImGui::Button(kLiveOutput)) press.offset = 0;
    press.buttons[2] = last_item_rect();
    row.next(ui::button_width(toggle));
    if (button_with_hint(toggle, captured ? kReleaseHint : kCaptureHint)) {
        captured = !captured;
        press.toggled = true;
    }
    press.buttons[3] = last_item_rect();
    return press;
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

// The grid's rectangle under the toolbar, taking clicks and drags.
struct Grid {
    RectF rect;
    bool hovered = false;
};
Grid place_grid(float width, float height) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##terminal-grid", ImVec2(width, height));
    return {RectF{origin.x, origin.y, origin.x + width, origin.y + height},
            ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)};
}

// Keyboard capture: a press anywhere else releases it, unless the toggle was used; a
// press or drag on the grid selects and captures.
void follow_pointer(const Grid& grid, bool toggled, bool& captured, TerminalSelection& selection,
                    const ScreenSnapshot& screen) {
    const ImGuiIO& io = ImGui::GetIO();
    bool pressed_elsewhere = false;
    for (int b = 0; b < 3; ++b)
        if (io.MouseClicked[b] &&
            !(grid.hovered && grid.rect.contains({io.MouseClickedPos[b].x, io.MouseClickedPos[b].y})))
            pressed_elsewhere = true;
    if (!toggled && pressed_elsewhere) captured = false;
    if (track_terminal_selection(selection, pointer_frame(grid.hovered), grid.rect, screen)) captured = true;
}

// The wheel over the grid: its lines (0: none), taken from the frame so nothing else
// scrolls; `up` is the direction.
int take_wheel(const Grid& grid, bool& up) {
    if (!grid.hovered) return 0;
    ImGuiIO& io = ImGui::GetIO();
    const float dy = io.MouseWheel;
    io.MouseWheel = 0;
    io.MouseWheelH = 0;
    up = dy > 0;
    return wheel_lines(dy);
}

// All the lines' wheel reports as one input: a busy child's input queue either takes the
// whole turn of the wheel or none of it.
std::string wheel_reports(const Grid& grid, const ScreenSnapshot& screen, bool up, int lines) {
    const ImGuiIO& io = ImGui::GetIO();
    const CellPosition cell =
        cell_at_pointer({io.MousePos.x, io.MousePos.y}, grid.rect, screen.rows, screen.columns).value_or(CellPosition{});
    const std::string report = encode_wheel_report(screen.mouse_encoding, up, cell.row, cell.column);
    std::string reports;
    for (int i = 0; i < lines; ++i) reports += report;
    return reports;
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

void paint_cursor(ImDrawList* dl, const RectF& rect, const ScreenSnapshot& shown, bool captured, bool running) {
    if (!shown.cursor_visible || !captured || shown.scrollback_offset != 0 || !running) return;
    const float x = rect.left + kCellWidth * shown.cursor.column;
    const float y = rect.top + kRowHeight * shown.cursor.row + 15;
    dl->AddRectFilled(ImVec2(x, y), ImVec2(x + kCellWidth, y + 2), ui::to_imgui(kCursor));
}

}  // namespace

TerminalViewResult show_terminal_view(TerminalSession& session, float height, std::string& error_text,
                                      bool& captured, TerminalSelection& selection) {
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
    const ToolbarPress press = show_toolbar((*screen)->scrollback_offset, SIZE_MAX, captured);
    TerminalViewResult result;
    result.toolbar = press.buttons;
    if (press.offset) set_terminal_scrollback(session, *press.offset);
    const float toolbar = std::max(ImGui::GetCursorPosY() - layout_top, 0.0f);
    const GridFit fit = fit_terminal_grid(height, toolbar, ImGui::GetStyle().ItemSpacing.y, width);
    if (auto resized = resize_terminal_session(session, fit.rows, fit.columns); !resized) {
        error_text = resized.error();
        return result;
    }
    screen = take();
    if (!screen) {
        error_text = screen.error();
        return result;
    }

    const Grid grid = place_grid(width, fit.height);
    result.grid = grid.rect;
    follow_pointer(grid, press.toggled, captured, selection, **screen);
    bool up = false;
    if (const int lines = take_wheel(grid, up); lines > 0) {
        if ((*screen)->mouse_reporting && !session.exit_status() && !ImGui::GetIO().KeyShift) {
            if (auto sent = send_terminal_input(session, wheel_reports(grid, **screen, up, lines)); !sent) {
                error_text = sent.error();
                return result;
            }
        } else {
            const std::size_t offset = (*screen)->scrollback_offset;
            const std::size_t n = static_cast<std::size_t>(lines);
            set_terminal_scrollback(session, up ? offset + n : (offset > n ? offset - n : 0));
        }
        selection.clear();
        ui::request_animation_frame();
    }

    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint_panel(dl, grid.rect, captured);
    screen = take();
    if (!screen) {
        error_text = screen.error();
        return result;
    }
    if (behind) ui::request_animation_frame();
    paint_cells(dl, grid.rect, **screen, selection);
    paint_cursor(dl, grid.rect, **screen, captured, !session.exit_status());
    return result;
}

std::expected<void, std::string> show_remote_terminal_view(RemoteTerminalView& view, float height, bool& captured,
                                                           TerminalSelection& selection) {
    if (!view.screen) return std::unexpected(std::string(remote_text::kWaitingForScreen));
    // The view's own hold on the screen: a document applied meanwhile replaces the
    // view's, never this one.
    const std::shared_ptr<const ScreenSnapshot> screen = view.screen;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float layout_top = ImGui::GetCursorPosY();
    const ToolbarPress press = show_toolbar(static_cast<std::size_t>(view.scroll), kRemoteScrollLimit, captured);
    if (press.offset) {
        view.scroll = *press.offset;
        view.scroll_changed = true;
    }
    const float toolbar = std::max(ImGui::GetCursorPosY() - layout_top, 0.0f);
    // The host's terminal keeps its own size: the grid is only laid out here.
    const GridFit fit = fit_terminal_grid(height, toolbar, ImGui::GetStyle().ItemSpacing.y, width);
    const Grid grid = place_grid(width, fit.height);
    follow_pointer(grid, press.toggled, captured, selection, *screen);
    bool up = false;
    if (const int lines = take_wheel(grid, up); lines > 0) {
        if (screen->mouse_reporting && !view.exited && !ImGui::GetIO().KeyShift) {
            // The turn of the wheel is one input, as for a local terminal.
            if (auto queued = queue_remote_terminal_input(view, wheel_reports(grid, *screen, up, lines)); !queued)
                return queued;
        } else {
            // From the offset asked for: a rebuilt screen is the host's view at that offset.
            const std::uint64_t n = static_cast<std::uint64_t>(lines);
            const std::uint64_t offset = view.scroll;
            view.scroll = std::min(up ? offset + n : (offset > n ? offset - n : 0), kRemoteScrollLimit);
            view.scroll_changed = true;
        }
        selection.clear();
        ui::request_animation_frame();
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint_panel(dl, grid.rect, captured);
    paint_cells(dl, grid.rect, *screen, selection);
    paint_cursor(dl, grid.rect, *screen, captured, !view.exited);
    return {};
}

}  // namespace kestrane::terminal
