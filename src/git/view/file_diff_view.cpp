/*
 * Draws one file's diff either as a side-by-side table or as a modal of coloured raw lines, from
 * the Listing handed in each frame. The table keeps its parsed rows and their measured heights in
 * the view memory, so it parses again only when the text changes and measures again only when the
 * text or the width does. Measuring and painting a cell share one layout function, which keeps
 * painted rows in step with the stored heights. The modal reports its closing by its return value;
 * the caller must then drop the selection, or the next call opens it again.
 */
#include "git/view/file_diff_view.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "git/view/view_memory.h"
#include "imgui_internal.h"
#include "ui/fonts.h"
#include "ui/repaint.h"
#include "ui/widgets.h"

namespace kestrane::git {
namespace {

using ui::FontFamily;

constexpr float kMetaSize = 11.0f;
constexpr float kNumberSize = 11.0f;
constexpr float kContentSize = 12.0f;
constexpr float kNarrowLineSize = 12.5f;
constexpr float kColumnGap = 8.0f;
constexpr float kCellPadX = 4.0f;
constexpr float kCellPadY = 2.0f;
constexpr float kNumberGap = 6.0f;
constexpr float kRowGap = 2.0f;

void wrapped_label(const std::string& text, ui::Color colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(colour));
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

// One side of a pair laid out in a column of `width`: where its content wraps and how
// high the cell is.
struct CellLayout {
    std::string number;
    float number_width = 0.0f;
    float wrap = 0.0f;
    float height = 0.0f;
};

// The number is measured per cell, so the content starts right after it and wraps in what is left:
// in a column of 200 with a number 14 wide, 200 - 8 - 14 - 6 = 172. The floor of 1 keeps the wrap
// width positive in a very narrow column.
CellLayout layout_cell(const DiffCell& cell, float width) {
    CellLayout l;
    l.number = std::to_string(cell.number);
    const ImVec2 number = ui::text_size(FontFamily::Monospace, kNumberSize, l.number);
    l.number_width = number.x;
    l.wrap = std::max(width - 2 * kCellPadX - number.x - kNumberGap, 1.0f);
    const ImVec2 content = ui::text_size(FontFamily::Monospace, kContentSize, cell.content.data(),
                                         cell.content.data() + cell.content.size(), l.wrap);
    l.height = std::max(number.y, content.y) + 2 * kCellPadY;
    return l;
}

float column_width(float width) { return std::max((width - kColumnGap) * 0.5f, 1.0f); }

// The height must match what show_file_diff paints, so fonts, sizes and widths have to change in
// both places. A pair is as high as its taller side, which keeps both sides starting on the same
// line; a missing side adds nothing.
float row_height(const DiffRow& row, float width) {
    if (const auto* meta = std::get_if<DiffMeta>(&row))
        return ui::text_size(FontFamily::Monospace, kMetaSize, meta->line.data(),
                             meta->line.data() + meta->line.size(), width)
            .y;
    const auto& pair = std::get<DiffPair>(row);
    const float col = column_width(width);
    float h = 0.0f;
    if (pair.left) h = std::max(h, layout_cell(*pair.left, col).height);
    if (pair.right) h = std::max(h, layout_cell(*pair.right, col).height);
    return h;
}

void draw_cell(ImDrawList* dl, const DiffCell& cell, ImVec2 min, float width, ui::Color fill) {
    const CellLayout l = layout_cell(cell, width);
    // The tint covers this cell's own height, not the row's, so the shorter side of a changed pair
    // ends above its neighbour.
    if (cell.changed) dl->AddRectFilled(min, ImVec2(min.x + width, min.y + l.height), ui::to_imgui(fill));
    const ImVec2 text_at(min.x + kCellPadX, min.y + kCellPadY);
    ui::draw_text(dl, FontFamily::Monospace, kNumberSize, text_at, ui::to_imgui(diff_colours::kSecondary),
                  l.number);
    ui::draw_text(dl, FontFamily::Monospace, kContentSize, ImVec2(text_at.x + l.number_width + kNumberGap, text_at.y),
                  ui::to_imgui(diff_colours::kText), cell.content.data(), cell.content.data() + cell.content.size(),
                  l.wrap);
}

}  // namespace

void git_spinner() {
    constexpr float kSize = 14.0f;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(kSize, kSize));
    // Six radians a second make a turn in about 1.05 seconds. The remainder is taken in double
    // before narrowing to float, so the angle stays precise however long the program has run.
    const float start = static_cast<float>(std::fmod(ImGui::GetTime() * 6.0, 2.0 * IM_PI));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo(ImVec2(p.x + kSize * 0.5f, p.y + kSize * 0.5f), kSize * 0.4f, start, start + IM_PI * 1.4f, 16);
    dl->PathStroke(ui::to_imgui(diff_colours::kHunkLine), 0, 2.0f);
    ui::request_repaint_within(33);
}

// Loading wins over an error and an error over text; a Listing with none of the three leaves the
// window empty.
void show_diff_window_body(const Listing& listing, ImGuiID selection_id) {
    if (listing.loading) {
        git_spinner();
        return;
    }
    if (listing.error) {
        wrapped_label(*listing.error, diff_colours::kText);
        return;
    }
    if (listing.text) show_file_diff(derived_id("split", selection_id), *listing.text);
}

// Looks the entry up without creating one. The shared pointer keeps the returned rows alive even
// after a new text has replaced them in the cache.
std::shared_ptr<const std::vector<DiffRow>> cached_diff_rows(ImGuiID id) {
    auto& parsed = git_view_memory().parsed;
    auto it = parsed.find(id);
    return it == parsed.end() ? nullptr : it->second.rows;
}

void show_file_diff(ImGuiID id, const std::string& text) {
    ParsedDiff& parsed = git_view_memory().parsed[id];
    // The whole text is compared, not a hash or a length. A new entry has no rows yet, so the
    // first test makes sure that even an empty text is parsed once.
    if (!parsed.rows || parsed.text != text) {
        parsed.text = text;
        parsed.rows = std::make_shared<const std::vector<DiffRow>>(parse_diff_rows(text));
        // No real width equals -1, as widths are at least 1; this forces a new measurement even
        // when the new text has as many rows as the old one.
        parsed.measured_width = -1.0f;
    }
    const std::shared_ptr<const std::vector<DiffRow>> rows = parsed.rows;

    // The column headings.
    const float heading_width = ImGui::GetContentRegionAvail().x;
    const ImVec2 heading = ImGui::GetCursorScreenPos();
    const auto small = ui::text_style(ui::TextStyle::Small);
    ImDrawList* heading_dl = ImGui::GetWindowDrawList();
    ui::draw_text(heading_dl, small.family, small.size, heading, ui::to_imgui(diff_colours::kText), "Before");
    ui::draw_text(heading_dl, small.family, small.size,
                  ImVec2(heading.x + column_width(heading_width) + kColumnGap, heading.y),
                  ui::to_imgui(diff_colours::kText), "After");
    // Text painted into the draw list takes no room in the layout, so this reserves the heading
    // line. It lies outside the child below and therefore stays in place while the rows scroll.
    ImGui::Dummy(ImVec2(heading_width, ui::text_size(small.family, small.size, std::string("After")).y));

    ImGui::BeginChild(id, ImVec2(0, 0), false);
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // The width is taken inside the child, so a scrollbar that appears or goes away also leads to
    // a new measurement of the rows.
    if (parsed.measured_width != width || parsed.heights.size() != rows->size()) {
        parsed.heights.clear();
        parsed.heights.reserve(rows->size());
        for (const DiffRow& row : *rows) parsed.heights.push_back(row_height(row, width));
        parsed.measured_width = width;
    }
    // Rows are painted directly; those outside the visible part are only counted.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float col = column_width(width);
    float y = origin.y;
    // Rows differ in height, so the position is found by adding up all heights before it: with
    // rows 18 high and the gap of 2, row 10 starts 200 below the origin. Only the painting is
    // skipped outside the clip rectangle.
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const float h = parsed.heights[i];
        if (y + h >= clip.Min.y && y <= clip.Max.y) {
            const DiffRow& row = (*rows)[i];
            if (const auto* meta = std::get_if<DiffMeta>(&row)) {
                ui::draw_text(dl, FontFamily::Monospace, kMetaSize, ImVec2(origin.x, y),
                              ui::to_imgui(diff_colours::kSecondary), meta->line.data(),
                              meta->line.data() + meta->line.size(), width);
            } else {
                const auto& pair = std::get<DiffPair>(row);
                if (pair.left) draw_cell(dl, *pair.left, ImVec2(origin.x, y), col, diff_colours::kRemovedFill);
                if (pair.right)
                    draw_cell(dl, *pair.right, ImVec2(origin.x + col + kColumnGap, y), col, diff_colours::kAddedFill);
            }
        }
        y += h + kRowGap;
    }
    // Gives the child its scroll range, which the painted rows alone would not; without it the
    // table could not be scrolled.
    ImGui::Dummy(ImVec2(width, std::max(y - origin.y, 0.0f)));
    ImGui::EndChild();
}

// Only the first characters count, so the file header lines "+++ b/x" and "--- a/x" take the added
// and removed colours too.
ui::Color narrow_line_colour(std::string_view line) {
    if (line.starts_with('+')) return diff_colours::kAddedLine;
    if (line.starts_with('-')) return diff_colours::kRemovedLine;
    if (line.starts_with("@@")) return diff_colours::kHunkLine;
    return diff_colours::kText;
}

// An area of 390 by 844 gives 342 by 756; at a width of 200 the floor applies, 160 instead of 152.
ImVec2 narrow_modal_content_size(float width, float height) {
    return ImVec2(std::max(width - 48.0f, 160.0f), std::max(height - 88.0f, 160.0f));
}

bool show_narrow_file_diff(ImGuiID selection_id, const std::string& path, const Listing& listing) {
    ImGuiContext& g = *GImGui;
    const ImGuiID modal = derived_id("mobile-diff", selection_id);
    // Opened only when not open yet, since this runs every frame and the popup should keep its
    // state between calls.
    if (!ImGui::IsPopupOpen(modal, ImGuiPopupFlags_None)) ImGui::OpenPopupEx(modal);

    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const ImVec2 content = narrow_modal_content_size(display.x, display.y);
    constexpr float kMargin = 12.0f;
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(content.x + 2 * kMargin, content.y + 2 * kMargin), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMargin, kMargin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::to_imvec4(ui::Color::rgb(0, 0, 0)));
    ImGui::PushStyleColor(ImGuiCol_Border, ui::to_imvec4(diff_colours::kModalOutline));
    const bool shown = ImGui::BeginPopupEx(
        modal, ImGuiWindowFlags_Modal | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // Popped before the early return so that the style stacks balance on both paths, and so that
    // the controls inside use the theme's own colours. BeginPopupEx has already ended the popup
    // when it returns false, so EndPopup must not follow then.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    if (!shown) return true;  // clipped away this frame; still open

    // The toolkit dims behind a modal in the theme's colour; this one asks for black at
    // 100 of 255, so the fade's ratio is held at that share of the theme's opacity.
    const float theme_alpha = g.Style.Colors[ImGuiCol_ModalWindowDimBg].w;
    // The ratio is multiplied by the theme's opacity when drawn: with 0.8 it is capped at 0.392 /
    // 0.8 = 0.49. Taking the minimum leaves the start of the fade-in alone, and the test above
    // avoids a division by zero.
    if (theme_alpha > 0.0f)
        g.DimBgRatio = std::min(g.DimBgRatio, (diff_colours::kModalDimAlpha / 255.0f) / theme_alpha);

    bool close = false;
    // Header: the path (shortened to fit) and the close button.
    const float box_width = std::max(ImGui::GetContentRegionAvail().x - 52.0f, 80.0f);
    constexpr float kTouch = 44.0f;
    constexpr float kPathSize = 14.0f;
    const std::string shown_path = ui::fit_text(path, FontFamily::Bold, kPathSize, box_width);
    const ImVec2 box = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(box_width, kTouch));
    const bool box_hovered = ImGui::IsItemHovered();
    const float text_h = ui::text_size(FontFamily::Bold, kPathSize, shown_path).y;
    ui::draw_text(ImGui::GetWindowDrawList(), FontFamily::Bold, kPathSize,
                  ImVec2(box.x, box.y + (kTouch - text_h) * 0.5f), ui::to_imgui(diff_colours::kText), shown_path);
    if (box_hovered && shown_path != path) ImGui::SetTooltip("%s", path.c_str());
    ImGui::SameLine();
    if (ImGui::Button("×##close-file-changes", ImVec2(kTouch, kTouch))) close = true;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Close file changes");

    // Body.
    if (listing.loading) {
        git_spinner();
        ImGui::SameLine();
        ImGui::TextUnformatted("Reading file changes…");
    } else if (listing.error) {
        wrapped_label(*listing.error, diff_colours::kText);
    } else if (listing.text) {
        const std::string& text = *listing.text;
        if (ImGui::Button("Copy diff")) ImGui::SetClipboardText(text.c_str());
        ImGui::BeginChild(derived_id("mobile-diff-lines", selection_id), ImVec2(0, 0), false,
                          ImGuiWindowFlags_HorizontalScrollbar);
        const std::vector<std::string_view> lines = split_lines(text);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(lines.size()), kNarrowLineHeight + ImGui::GetStyle().ItemSpacing.y);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const std::string_view line = lines[static_cast<std::size_t>(i)];
                const ImVec2 at = ImGui::GetCursorScreenPos();
                const ImVec2 size = ui::text_size(FontFamily::Monospace, kNarrowLineSize, line.data(),
                                                  line.data() + line.size());
                ui::draw_text(dl, FontFamily::Monospace, kNarrowLineSize,
                              ImVec2(at.x, at.y + (kNarrowLineHeight - size.y) * 0.5f),
                              ui::to_imgui(narrow_line_colour(line)), line.data(), line.data() + line.size());
                // The width of the item feeds the horizontal scroll range. Only visible lines are
                // submitted, so that range follows the longest line in view.
                ImGui::Dummy(ImVec2(std::max(size.x, 1.0f), kNarrowLineHeight));
            }
        }
        ImGui::EndChild();
    }

    // The dimmed background and Escape close the modal while it is the topmost popup.
    const bool topmost = !g.OpenPopupStack.empty() && g.OpenPopupStack.back().PopupId == modal;
    // The rectangle is that of the modal, because the child with the lines has already ended here;
    // a press on the border or padding counts as inside.
    if (topmost && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
        !ImGui::GetCurrentWindow()->Rect().Contains(ImGui::GetIO().MousePos))
        close = true;
    if (topmost && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) close = true;
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return !close;
}

}  // namespace kestrane::git
