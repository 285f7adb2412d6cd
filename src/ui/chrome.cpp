/*
 * Draws the custom window frame's widgets: control buttons, the slanted workspace tab strip, its
 * overflow menu, the divider and the resize borders. Nothing here changes the window or the view;
 * functions report a click, choice or drag start for the caller to act on. fit_workspace_tabs
 * measures the texts, lets fit_tab_strip share out the width and stores the shortened texts in a
 * WorkspaceTabStrip, which show_workspace_tabs then paints, so fitting must come first. Tabs that
 * found no room can be listed by show_overflow_button. The geometry functions, such as tab_lefts
 * and resize_zones, draw nothing and work on plain numbers.
 */
#include "ui/chrome.h"

#include <algorithm>
#include <functional>
#include <string>

#include "text/fit_text.h"
#include "text/utf8.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::ui {
namespace {

using palette::kCyan;


// An outline whose stroke lies inside the rectangle.
void stroke_rect_inside(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 colour, float rounding,
                        float thickness) {
  // A stroke straddles its path, so the path moves in by half the thickness: 0.75 for a 1.5
  // stroke.
  const float h = thickness * 0.5f;
  dl->AddRect(ImVec2(min.x + h, min.y + h), ImVec2(max.x - h, max.y - h), colour, rounding, 0, thickness);
}

// These strings are hashed into widget IDs, so two controls shown under the same ID scope need
// different ones. The last return serves only a value outside the enum.
const char* control_id(WindowControl kind) {
  switch (kind) {
    case WindowControl::Maximise: return "window-control-maximise";
    case WindowControl::Restore: return "window-control-restore";
    case WindowControl::Minimise: return "window-control-minimise";
    case WindowControl::Close: return "window-control-close";
  }
  return "window-control";
}

// (R, V) is the top-left corner of a 15 × 15 box and (S, X) its bottom-right; the shapes are
// placed from those edges, so the icon does not scale.
void paint_tab_icon(ImDrawList* dl, TabIcon icon, float R, float V, ImU32 q) {
  const float S = R + 15.0f, X = V + 15.0f;
  switch (icon) {
    case TabIcon::Grid:
      // Two 6-wide squares with a gap of 3 fill the 15 points each way.
      for (float dy : {0.0f, 9.0f})
        for (float dx : {0.0f, 9.0f})
          dl->AddRectFilled(ImVec2(R + dx, V + dy), ImVec2(R + dx + 6.0f, V + dy + 6.0f), q, 1.0f);
      break;
    case TabIcon::CheckedBox: {
      // The box is narrower than the icon, so it is centred vertically: 2.85 is left above and
      // below it. The two list lines start at 12.3, 3 to the right of its edge.
      const float side = 9.3f;
      const float top = V + (15.0f - side) * 0.5f, bottom = top + side;
      stroke_rect_inside(dl, ImVec2(R, top), ImVec2(R + side, bottom), q, 1.0f, 1.5f);
      const float m = 2.046f;
      const ImVec2 check[] = {ImVec2(R + m, (top + bottom) * 0.5f), ImVec2(R + 4.15f, bottom - m),
                              ImVec2(R + side - m, top + m)};
      dl->AddPolyline(check, 3, q, 0, 1.6f);
      dl->AddLine(ImVec2(R + 12.3f, V + 4.2f), ImVec2(S, V + 4.2f), q, 1.4f);
      dl->AddLine(ImVec2(R + 12.3f, V + 10.8f), ImVec2(S, V + 10.8f), q, 1.4f);
      break;
    }
    case TabIcon::Person:
      dl->AddCircleFilled(ImVec2(R + 7.5f, V + 4.1f), 3.6f, q, 16);
      dl->AddTriangleFilled(ImVec2(R + 7.5f, V + 9.0f), ImVec2(S - 2.1f, X), ImVec2(R + 2.1f, X), q);
      break;
    case TabIcon::Document: {
      const ImVec2 outline[] = {ImVec2(R + 1.0f, V), ImVec2(S - 6.1f, V), ImVec2(S - 1.0f, V + 5.1f),
                                ImVec2(S - 1.0f, X), ImVec2(R + 1.0f, X)};
      dl->AddPolyline(outline, 5, q, ImDrawFlags_Closed, 1.5f);
      dl->AddLine(ImVec2(S - 6.1f, V), ImVec2(S - 1.0f, V + 5.1f), q, 1.2f);
      dl->AddLine(ImVec2(R + 3.5f, V + 8.7f), ImVec2(S - 3.5f, V + 8.7f), q, 1.3f);
      dl->AddLine(ImVec2(R + 3.5f, V + 11.85f), ImVec2(S - 3.5f, V + 11.85f), q, 1.3f);
      break;
    }
  }
}

// The tab body: a parallelogram whose slanted left edge fades out over 2.5 px.
void paint_tab_body(ImDrawList* dl, float x, float y, float w, Color fill) {
  // Six vertices, 0 to 2 along the top and 3 to 5 along the bottom, each row running clear, solid,
  // solid. The first pair of triangles is the fading edge, the second the solid body. The right
  // edge needs no fade of its own: a following tab starts on the same slant and its fade blends
  // over this fill.
  const ImU32 solid = to_imgui(fill);
  const ImU32 clear = solid & 0x00FFFFFFu;  // same colour, alpha 0, for straight blending
  // Raw primitives need a texture coordinate; the atlas's white pixel lets the vertex colours
  // through unchanged.
  const ImVec2 uv = dl->_Data->TexUvWhitePixel;
  const float top_left = x + kTabSlant, bottom_left = x;
  // The counts, 12 indices and 6 vertices, must match exactly what is written below, since the
  // reserve grows the buffers by that much.
  dl->PrimReserve(12, 6);
  // Read after PrimReserve, which may start a new vertex offset and reset the index, and before
  // PrimWriteVtx, which advances it.
  const ImDrawIdx b = ImDrawIdx(dl->_VtxCurrentIdx);
  dl->PrimWriteVtx(ImVec2(top_left - 1.25f, y), uv, clear);
  dl->PrimWriteVtx(ImVec2(top_left + 1.25f, y), uv, solid);
  dl->PrimWriteVtx(ImVec2(top_left + w, y), uv, solid);
  dl->PrimWriteVtx(ImVec2(bottom_left - 1.25f, y + kTabHeight), uv, clear);
  dl->PrimWriteVtx(ImVec2(bottom_left + 1.25f, y + kTabHeight), uv, solid);
  dl->PrimWriteVtx(ImVec2(bottom_left + w, y + kTabHeight), uv, solid);
  const int tris[] = {0, 1, 3, 3, 1, 4, 1, 2, 4, 4, 2, 5};
  for (int i : tris) dl->PrimWriteIdx(ImDrawIdx(b + i));
}

}  // namespace

// Reserves the button's space, paints it and returns the response; minimising, closing and so on
// are left to the caller.
Response paint_window_control(WindowControl kind) {
  const Response r = allocate(ImVec2(kWindowControlWidth, kWindowControlHeight), ImGui::GetID(control_id(kind)), Sense::Click);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (r.hovered) {
    const Color fill = kind == WindowControl::Close
                           ? lerp_color(palette::kHovered, palette::kRose, 0.55f)
                           : palette::kHovered;
    dl->AddRectFilled(r.rect.Min, r.rect.Max, to_imgui(fill), 2.0f);
  }
  // Painted after the hover fill, which would otherwise cover the ring.
  if (r.focused) {
    stroke_rect_inside(dl, r.rect.Min + ImVec2(3, 3), r.rect.Max - ImVec2(3, 3), to_imgui(kCyan), 2.0f,
                       1.0f);
  }
  const ImU32 glyph = to_imgui(r.hovered ? palette::kWhite : palette::kMuted);
  const ImVec2 c = r.rect.GetCenter();
  switch (kind) {
    case WindowControl::Maximise:
      stroke_rect_inside(dl, c - ImVec2(5, 5), c + ImVec2(5, 5), glyph, 1.0f, 1.3f);
      break;
    // Two 7 × 7 outlines, shifted 3 from each other both ways, span the same 10 × 10 area as the
    // Maximise glyph.
    case WindowControl::Restore:
      stroke_rect_inside(dl, c + ImVec2(-5, -2), c + ImVec2(2, 5), glyph, 1.0f, 1.3f);
      stroke_rect_inside(dl, c + ImVec2(-2, -5), c + ImVec2(5, 2), glyph, 1.0f, 1.3f);
      break;
    case WindowControl::Minimise:
      dl->AddLine(c + ImVec2(-5, 0), c + ImVec2(5, 0), glyph, 1.4f);
      break;
    case WindowControl::Close:
      dl->AddLine(c + ImVec2(-5, -5), c + ImVec2(5, 5), glyph, 1.4f);
      dl->AddLine(c + ImVec2(5, -5), c + ImVec2(-5, 5), glyph, 1.4f);
      break;
  }
  return r;
}

// Pulls the cursor back by the item spacing before and after its own row, so the line touches the
// item above and the content below. With a spacing of 8 the divider takes 1 point of height rather
// than 17. It relies on an item having been laid out before it, whose spacing it takes back.
ImRect top_bar_divider() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  window->DC.CursorPos.y -= spacing;
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  const Response r = allocate(ImVec2(width, 1.0f), 0, Sense::Hover);
  // What follows sits directly under the hairline.
  window->DC.CursorPos.y -= spacing;
  const float x0 = r.rect.Min.x, x1 = r.rect.Max.x, y = r.rect.Min.y;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Color glow = Color::hex_alpha(0x1D0D29, 41);
  // The glow hangs 10 points below the line without being part of the layout, so content drawn
  // later in this window paints over it.
  paint_gradient_rect(dl, ImVec2(x0, y + 1.2f), ImVec2(x1, y + 11.2f), glow, glow, kTransparent,
                      kTransparent);
  dl->AddRectFilled(ImVec2(x0, y), ImVec2(x1, y + 1.2f), to_imgui(palette::kVioletHairline));
  return ImRect(ImVec2(x0, y), ImVec2(x1, y + 1.0f));
}

// Tests the upright rectangle first, then the slanted left edge. That edge, e, is x + kTabSlant at
// the top, x at the bottom and half the slant in at mid-height. Left and top bounds are inclusive,
// right and bottom exclusive, so a point on a shared border never counts for two tabs. The part of
// the tab leaning past x + w is not a hit.
bool tab_shape_contains(float x, float y, float w, ImVec2 p) {
  if (p.x < x || p.x >= x + w || p.y < y || p.y >= y + kTabHeight) return false;
  const float e = x + kTabSlant * std::clamp((y + kTabHeight - p.y) / kTabHeight, 0.0f, 1.0f);
  return p.x >= e && p.x < e + w;
}

// A running sum: with a 100-wide plate at x0 = 0 and tabs 80 and 90 wide, the first three lefts
// are 100, 180 and 270. To match the drawn strip, the widths must be those of the texts as shown,
// not of the uncut ones.
std::array<float, 4> tab_lefts(float x0, float name_width,
                               const std::array<float, 4>& label_widths) {
  std::array<float, 4> lefts{};
  float x = x0 + name_plate_width(name_width);
  for (std::size_t i = 0; i < 4; ++i) {
    lefts[i] = x;
    x += tab_width(label_widths[i]);
  }
  return lefts;
}

// Gives the tab's index, or nothing over the name plate, in the slanted gaps and outside the
// strip.
std::optional<std::size_t> tab_hit(float x0, float y, float name_width,
                                   const std::array<float, 4>& label_widths, ImVec2 p) {
  const auto lefts = tab_lefts(x0, name_width, label_widths);
  for (std::size_t i = 0; i < 4; ++i)
    if (tab_shape_contains(lefts[i], y, tab_width(label_widths[i]), p)) return i;
  return std::nullopt;
}

// Index 0 of the arrays is the workspace name, index i + 1 is tab i. For each tab count, from all
// down to none, it tries the texts whole, then shortened; if even the shortest do not fit, the
// last tab is dropped. The loop needs no end condition because the count of 0 always returns,
// before the unsigned counter could wrap.
TabStripFit fit_tab_strip(float width, const std::array<float, kWorkspaceTabs.size() + 1>& whole,
                          const std::array<float, kWorkspaceTabs.size() + 1>& shortest) {
  TabStripFit fit;
  fit.text_widths = whole;
  for (std::size_t tabs = kWorkspaceTabs.size();; --tabs) {
    const std::size_t texts = tabs + 1;
    // What the plate and the tabs take beside their texts.
    const float frame = name_plate_width(0.0f) + tab_width(0.0f) * static_cast<float>(tabs);
    // Adding text widths to the frame is right only while name_plate_width and tab_width are the
    // text's width plus a fixed amount.
    float all_whole = frame, all_shortest = frame, widest = 0.0f;
    for (std::size_t i = 0; i < texts; ++i) {
      all_whole += whole[i];
      // A cut text with its ellipsis can be wider than the text itself, so the minimum is never
      // taken above the whole width.
      all_shortest += std::min(shortest[i], whole[i]);
      widest = std::max(widest, whole[i]);
    }
    fit.tabs = tabs;
    if (all_whole <= width) return fit;
    if (all_shortest <= width) {
      // One width caps every text, none below its shortest: the widest that fits.
      const auto taken = [&](float cap) {
        float sum = frame;
        for (std::size_t i = 0; i < texts; ++i) sum += std::max(std::min(whole[i], cap), std::min(shortest[i], whole[i]));
        return sum;
      };
      // The sum never falls as the cap rises, so halving finds the limit. With a frame of 50,
      // whole widths 100, 60 and 40, shortest 20 each and 210 to fill, the cap settles just under
      // 60: only the long text is visibly cut.
      float lo = 0.0f, hi = widest;  // taken(lo) fits, taken(hi) does not
      for (int step = 0; step < 24 && hi - lo > 0.01f; ++step) {
        const float mid = (lo + hi) * 0.5f;
        (taken(mid) <= width ? lo : hi) = mid;
      }
      // Uses lo, the side known to fit, so rounding cannot overrun the width. A short text may be
      // given more than it needs (60 for the 40 above): these are limits, not widths taken.
      for (std::size_t i = 0; i < texts; ++i) fit.text_widths[i] = std::max(lo, std::min(shortest[i], whole[i]));
      return fit;
    }
    if (tabs == 0) {
      // With no tabs left the name gets whatever the plate's frame leaves, even less than its
      // shortest width, and 0 when the frame alone is too wide.
      fit.text_widths[0] = std::max(width - frame, 0.0f);
      return fit;
    }
  }
}

namespace {

// This and label_text_width share a signature so that either can be passed as the measure. Their
// font sizes must stay those show_workspace_tabs draws with, or fitted texts would not fit.
float name_text_width(std::string_view text) {
  return text_size(FontFamily::Proportional, kNamePlateTextSize, text.data(), text.data() + text.size()).x;
}
float label_text_width(std::string_view text) {
  return text_size(FontFamily::Proportional, kTabLabelSize, text.data(), text.data() + text.size()).x;
}

// The width of `text` cut to its first kShortestCut characters and "…"; its own width when
// it is no longer than that.
float shortest_width(std::string_view text, float (*measure)(std::string_view)) {
  const std::string_view kept = text::first_characters(text, kShortestCut);
  if (kept.size() == text.size()) return measure(text);
  char cut[64];
  // Keeps room for the ellipsis in the fixed buffer, so neither copy can run past its end.
  const std::size_t n = std::min(kept.size(), sizeof cut - text::kEllipsis.size());
  std::copy_n(kept.data(), n, cut);
  std::copy(text::kEllipsis.begin(), text::kEllipsis.end(), cut + n);
  return measure(std::string_view(cut, n + text::kEllipsis.size()));
}

}  // namespace

// The width at which nothing has to be shortened or dropped, from the same measures that
// fit_workspace_tabs takes as whole.
float workspace_tabs_width(std::string_view workspace_name) {
  float width = name_plate_width(name_text_width(workspace_name));
  for (const WorkspaceTab& tab : kWorkspaceTabs) width += tab_width(label_text_width(tab.label));
  return width;
}

void fit_workspace_tabs(WorkspaceTabStrip& strip, std::string_view workspace_name, float width) {
  std::array<float, kWorkspaceTabs.size() + 1> whole{}, shortest{};
  whole[0] = name_text_width(workspace_name);
  // The name says which workspace the tabs are of: while a tab shows, it keeps a dozen
  // characters or so (a name that short stays whole) and the tabs give way before that.
  shortest[0] = std::min(whole[0], std::max(shortest_width(workspace_name, name_text_width), kNameKeptWidth));
  for (std::size_t i = 0; i < kWorkspaceTabs.size(); ++i) {
    whole[i + 1] = label_text_width(kWorkspaceTabs[i].label);
    shortest[i + 1] = shortest_width(kWorkspaceTabs[i].label, label_text_width);
  }
  const TabStripFit fit = fit_tab_strip(width, whole, shortest);
  // The labels past this count are still filled in below, but show_workspace_tabs does not draw
  // them.
  strip.tabs = fit.tabs;
  // Kept beside the fitted name so that drawing can tell whether it was cut and show it in full as
  // a tooltip.
  strip.whole_name.assign(workspace_name);
  text::fit_text_into(strip.name, workspace_name, fit.text_widths[0], name_text_width);
  for (std::size_t i = 0; i < kWorkspaceTabs.size(); ++i)
    text::fit_text_into(strip.labels[i], kWorkspaceTabs[i].label, fit.text_widths[i + 1], label_text_width);
}

// Paints the plate and the fitted tabs on one line and returns the view activated in this frame,
// if any. Highlighting follows `current`, so a new choice shows once the caller passes it back in.
// Entries of `rects` for tabs that are not drawn keep their old values.
std::optional<WorkspaceView> show_workspace_tabs(const WorkspaceTabStrip& strip, bool show_selected,
                                                 WorkspaceView current, std::array<ImRect, 4>* rects) {
  ImGuiContext& g = *GImGui;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::PushID("workspace-tabs");
  std::optional<WorkspaceView> activated;

  // Name plate: its right edge leans 7 to the right at the top.
  const char* name_begin = strip.name.data();
  const char* name_end = name_begin + strip.name.size();
  const ImVec2 name_size =
      text_size(FontFamily::Proportional, kNamePlateTextSize, name_begin, name_end);
  const Response plate =
      allocate(ImVec2(name_plate_width(name_size.x), kTabHeight), 0, Sense::Hover);
  // Texts, not sizes, tell a shortened text: "manag…" has as many bytes as "managers".
  if (strip.name != strip.whole_name) whole_text_tooltip(strip.whole_name);
  {
    const float x0 = plate.rect.Min.x, y0 = plate.rect.Min.y;
    const float x1 = plate.rect.Max.x, y1 = plate.rect.Max.y;
    const ImU32 left = to_imgui(Color::hex(0x2C2730)), right = to_imgui(Color::hex(0x262629));
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    // The top right corner leans out by kTabSlant to meet the first tab's slanted edge, leaving no
    // gap between plate and tab.
    dl->PrimReserve(6, 4);
    const ImDrawIdx b = ImDrawIdx(dl->_VtxCurrentIdx);
    dl->PrimWriteVtx(ImVec2(x0, y0), uv, left);
    dl->PrimWriteVtx(ImVec2(x1 + kTabSlant, y0), uv, right);
    dl->PrimWriteVtx(ImVec2(x0, y1), uv, left);
    dl->PrimWriteVtx(ImVec2(x1, y1), uv, right);
    for (int i : {0, 1, 2, 2, 1, 3}) dl->PrimWriteIdx(ImDrawIdx(b + i));
    draw_text(dl, FontFamily::Proportional, kNamePlateTextSize,
              ImVec2(x0 + 14.5f, y0 + (kTabHeight - name_size.y) * 0.5f), to_imgui(palette::kText),
              name_begin, name_end);
  }

  for (std::size_t i = 0; i < std::min(strip.tabs, kWorkspaceTabs.size()); ++i) {
    const WorkspaceTab& tab = kWorkspaceTabs[i];
    const std::string_view text = strip.labels[i];
    // No spacing, so the tabs abut and their slanted edges coincide, as tab_lefts assumes.
    ImGui::SameLine(0.0f, 0.0f);
    const ImVec2 label_size =
        text_size(FontFamily::Proportional, kTabLabelSize, text.data(), text.data() + text.size());
    const float w = tab_width(label_size.x);
    // The ID comes from the full label, not the shortened text, so a tab keeps its identity while
    // the window is resized.
    const Response r = allocate(ImVec2(w, kTabHeight), ImGui::GetID(tab.label), Sense::Click);
    if (rects) (*rects)[i] = r.rect;
    const float x = r.rect.Min.x, y = r.rect.Min.y;
    // The allocated rectangle is upright, so its hover is narrowed to the slanted shape.
    const bool inside = r.hovered && tab_shape_contains(x, y, w, g.IO.MousePos);
    const bool selected = show_selected && tab.view == current;
    const bool pressed = inside && g.IO.MouseDown[ImGuiMouseButton_Left];
    // A keyboard activation says nothing about where the mouse is, so it skips the shape test.
    if (r.clicked && (r.keyboard_activated || tab_shape_contains(x, y, w, g.IO.MousePos)))
      activated = tab.view;
    // Over the slanted shape only, as the tab lights up.
    if (inside && text != tab.label) whole_text_tooltip(tab.label);

    const Color fill = selected  ? Color::hex(0x2C3031)
                       : pressed ? Color::hex(0x1E1E21)
                       : inside  ? Color::hex(0x2C2C30)
                                 : Color::hex(0x2A2A2D);
    paint_tab_body(dl, x, y, w, fill);
    dl->AddRectFilled(ImVec2(x + kTabSlant, y), ImVec2(x + kTabSlant + w, y + (selected ? 2.0f : 1.0f)),
                      to_imgui(selected ? kCyan : Color::hex(0x414148)));
    if (r.focused) {
      // The outline is 6 narrower than the tab; the floor of 4 keeps it from turning inside out on
      // a very narrow one.
      const float W = std::max(w - 6.0f, 4.0f);
      const ImVec2 outline[] = {ImVec2(x + 10.0f, y - 3.0f), ImVec2(x + 10.0f + W, y - 3.0f),
                                ImVec2(x + 3.0f + W, y + 37.0f), ImVec2(x + 3.0f, y + 37.0f)};
      dl->AddPolyline(outline, 4, to_imgui(kCyan), ImDrawFlags_Closed, 1.0f);
    }
    const ImU32 q = to_imgui(selected || pressed || inside ? palette::kText : Color::hex(0xD4D4DA));
    // The 15-point icon is centred by starting 7.5 above the middle; after it and a gap of 8 the
    // label starts at x + 40.5.
    const float R = x + 17.5f, V = y + kTabHeight * 0.5f - 7.5f;
    paint_tab_icon(dl, tab.icon, R, V, q);
    const ImVec2 label_pos(R + 15.0f + 8.0f, y + (kTabHeight - label_size.y) * 0.5f);
    draw_text(dl, FontFamily::Proportional, kTabLabelSize, label_pos, q, text.data(), text.data() + text.size());
    // A second copy half a point to the right thickens the text without changing its measured
    // width, so selecting a tab does not shift the others.
    if (selected)
      draw_text(dl, FontFamily::Proportional, kTabLabelSize, label_pos + ImVec2(0.5f, 0), q, text.data(),
                text.data() + text.size());
  }
  ImGui::PopID();
  return activated;
}

// Corners are 14-point squares and the 6-point edge strips run between them without overlap: for
// an 800 × 600 window, North covers x 14 to 786 and y 0 to 6. Below 28 points wide or high, the
// strips along that direction get a negative length, which window_resize_zones skips.
std::array<ResizeZone, 8> resize_zones(const ImRect& w) {
  const float x0 = w.Min.x, y0 = w.Min.y, x1 = w.Max.x, y1 = w.Max.y;
  const float c = 14.0f, e = 6.0f;
  using D = ResizeDirection;
  return {{
      {D::NorthWest, ImRect(x0, y0, x0 + c, y0 + c), ImGuiMouseCursor_ResizeNWSE},
      {D::NorthEast, ImRect(x1 - c, y0, x1, y0 + c), ImGuiMouseCursor_ResizeNESW},
      {D::SouthWest, ImRect(x0, y1 - c, x0 + c, y1), ImGuiMouseCursor_ResizeNESW},
      {D::SouthEast, ImRect(x1 - c, y1 - c, x1, y1), ImGuiMouseCursor_ResizeNWSE},
      {D::North, ImRect(x0 + c, y0, x1 - c, y0 + e), ImGuiMouseCursor_ResizeNS},
      {D::South, ImRect(x0 + c, y1 - e, x1 - c, y1), ImGuiMouseCursor_ResizeNS},
      {D::West, ImRect(x0, y0 + c, x0 + e, y1 - c), ImGuiMouseCursor_ResizeEW},
      {D::East, ImRect(x1 - e, y0 + c, x1, y1 - c), ImGuiMouseCursor_ResizeEW},
  }};
}

// Gives each zone a small invisible window of its own, so it takes the mouse ahead of the panels
// beneath. The direction is returned only in the frame the drag starts.
std::optional<ResizeDirection> window_resize_zones() {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  std::optional<ResizeDirection> started;
  const auto zones = resize_zones(ImRect(ImVec2(0, 0), display));
  for (std::size_t i = 0; i < zones.size(); ++i) {
    const ResizeZone& zone = zones[i];
    const ImVec2 size = zone.rect.GetSize();
    // Dear ImGui reads a size of 0 as "fit the content", so an empty zone must not reach
    // SetNextWindowSize.
    if (size.x <= 0.0f || size.y <= 0.0f) continue;
    // Numbered by zone, not by windows made, so skipping one does not change the names of the
    // rest.
    const std::string name = "##resize-zone-" + std::to_string(i);
    ImGui::SetNextWindowPos(zone.rect.Min);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // The style's minimum window size could otherwise stretch a 6-point strip over the content
    // beside it. Begin reads these three values, so they are popped straight after it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin(name.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar(3);
    // The zones stay above the panels that are drawn after them.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::SetCursorScreenPos(zone.rect.Min);
    const Response r = allocate(size, ImGui::GetID("zone"), Sense::Drag);
    // Testing `held` too keeps the resize cursor when a drag leaves the narrow strip.
    if (r.hovered || r.held) ImGui::SetMouseCursor(zone.cursor);
    if (r.drag_started) started = zone.direction;
    ImGui::End();
  }
  return started;
}

// Must be called inside an open popup, since a choice closes the current one. Returns the panel
// only in the frame of the click.
std::optional<WorkspacePanel> show_overflow_menu(OverflowMenuRects* rects) {
  std::optional<WorkspacePanel> chosen;
  for (std::size_t i = 0; i < kOverflowEntries.size(); ++i) {
    const OverflowEntry& entry = kOverflowEntries[i];
    const bool clicked = ImGui::Button(entry.label);
    if (rects) (*rects)[i] = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (clicked) {
      chosen = entry.panel;
      ImGui::CloseCurrentPopup();
    }
  }
  return chosen;
}

namespace {
// Used for measuring only. The button's own label repeats this character, followed by an ID suffix
// that is not displayed, so the two must change together for the width to hold.
constexpr const char* kOverflowCaption = "⋯";
}  // namespace

float overflow_button_width() {
  return button_width(kOverflowCaption);
}

// Draws the button at the cursor's x, centred on the tab row, and its popup while open.
// `first_listed` is the first tab missing from the strip; at the tab count or above, only the
// panels are listed. `view` and `chosen` are set just in the frame an entry is clicked.
OverflowButtonResult show_overflow_button(float row_top, std::size_t first_listed, bool show_selected,
                                          WorkspaceView current) {
  OverflowButtonResult result;
  const float button_height = ImGui::GetFrameHeight();
  ImGui::SetCursorScreenPos(
      ImVec2(ImGui::GetCursorScreenPos().x, row_top + (kTabHeight - button_height) * 0.5f));
  const bool open = ImGui::Button("⋯##workspace-panels");
  result.button = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (open) ImGui::OpenPopup("workspace-panels");
  // Set on every frame so that an open popup stays under the button when the button moves.
  ImGui::SetNextWindowPos(ImVec2(result.button.Min.x, result.button.Max.y));
  if (ImGui::BeginPopup("workspace-panels")) {
    // The tabs the strip has no room for come first, as the strip orders them.
    for (std::size_t i = first_listed; i < kWorkspaceTabs.size(); ++i) {
      const WorkspaceTab& tab = kWorkspaceTabs[i];
      const bool selected = show_selected && tab.view == current;
      if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
      // The extra ID level keeps a tab's entry distinct from a panel entry that might carry the
      // same label.
      ImGui::PushID(tab.label);
      const bool clicked = ImGui::Button(tab.label);
      ImGui::PopID();
      if (selected) ImGui::PopStyleColor();
      // Indexed by the tab's place in kWorkspaceTabs, not in the menu, so the slots before
      // `first_listed` stay untouched.
      result.tab_entry_rects[i] = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      if (clicked) {
        result.view = tab.view;
        ImGui::CloseCurrentPopup();
      }
    }
    if (first_listed < kWorkspaceTabs.size()) ImGui::Separator();
    // Filled only while the popup is open, so an empty value means that no menu was shown this
    // frame.
    result.entry_rects.emplace();
    result.chosen = show_overflow_menu(&*result.entry_rects);
    ImGui::EndPopup();
  }
  return result;
}

// Gives a row at least the height of the tabs. The content is measured as a group; if it is lower,
// the cursor returns to the start and the same width is laid out again at kTabHeight. Taller
// content keeps its own height.
void top_bar_row(const std::function<void()>& content) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  content();
  ImGui::EndGroup();
  const ImVec2 size = ImGui::GetItemRectSize();
  if (size.y < kTabHeight) {
    ImGui::SetCursorScreenPos(start);
    ImGui::ItemSize(ImVec2(size.x, kTabHeight));
  }
}

}  // namespace kestrane::ui
