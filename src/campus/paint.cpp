/*
 * Paints the campus into an ImGui draw list: the backdrop, rooms with their name plate and manager
 * slot, desks with their labels, and the workspace manager's panel. Room and desk measures are
 * multiplied by the scale `s`, while text and strokes have least sizes in pixels, so at a small
 * scale labels outgrow their boxes and much of the code shrinks, breaks, moves or drops them.
 * Labels are fitted into LabelLines first and painted from there. Room and desk painting return
 * the rects where their texts ended up. Static buffers and a plate cache are reused from call to
 * call, which ties this code to the UI thread.
 */
#include "campus/paint.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "campus/campus.h"
#include "campus/figure.h"
#include "campus/layout.h"
#include "text/fit_text.h"
#include "text/utf8.h"
#include "ui/fonts.h"
#include "ui/robot.h"
#include "ui/text.h"

namespace kestrane::campus {
namespace {

using ui::Color;
using ui::FontFamily;
using ui::scale_color;
using ui::to_imgui;

constexpr Color kMuted = ui::palette::kMuted;
constexpr Color kBright = ui::palette::kText;
constexpr Color kDark = Color::rgb(17, 17, 19);
constexpr Color kBlack = Color::rgb(5, 5, 5);
constexpr Color kStroke = Color::rgb(52, 52, 56);
// The smallest text a desk label shrinks to before it is cut.
constexpr float kMinDeskText = 6.5f;

// Works on a view with an explicit end, so a piece of a longer string can be drawn without a copy
// or a terminator. Empty text draws nothing.
void text_centred(ImDrawList* dl, FontFamily family, float size, ImVec2 centre, Color colour,
                  std::string_view text) {
  if (text.empty()) return;
  const char* end = text.data() + text.size();
  const ImVec2 ts = ui::text_size(family, size, text.data(), end);
  ui::draw_text(dl, family, size, ImVec2(centre.x - ts.x * 0.5f, centre.y - ts.y * 0.5f),
                to_imgui(colour), text.data(), end);
}

// The rect with every corner cut by `cut`, as a closed path.
std::array<ImVec2, 8> chamfered(const ImRect& r, float cut) {
  // Held to half the shorter side, where neighbouring cuts meet; a larger one would make the
  // outline cross itself. A rect of 100 by 20 with a cut of 18 gets 10.
  cut = std::min(cut, std::min(r.GetWidth(), r.GetHeight()) * 0.5f);
  // The points run clockwise on the screen, the order ImGui's convex fill needs for its
  // anti-aliased edge.
  return {ImVec2(r.Min.x + cut, r.Min.y), ImVec2(r.Max.x - cut, r.Min.y),
          ImVec2(r.Max.x, r.Min.y + cut), ImVec2(r.Max.x, r.Max.y - cut),
          ImVec2(r.Max.x - cut, r.Max.y), ImVec2(r.Min.x + cut, r.Max.y),
          ImVec2(r.Min.x, r.Max.y - cut), ImVec2(r.Min.x, r.Min.y + cut)};
}

void stroke_chamfered(ImDrawList* dl, const ImRect& r, float cut, Color c, float width) {
  const auto p = chamfered(r, cut);
  dl->AddPolyline(p.data(), static_cast<int>(p.size()), to_imgui(c), ImDrawFlags_Closed, width);
}

// A soft glow: the toolkit has no blur, so a few growing translucent layers
// stand in.
void soft_rect(ImDrawList* dl, const ImRect& r, float radius, Color c, float blur) {
  constexpr int kLayers = 4;
  // With a blur of 8 the layers reach 4, 3, 2 and 1 beyond the rect. Each has a quarter of the
  // colour, so the glow is strongest where all of them overlap and falls off in steps outwards.
  // The corner radius grows by the same amount as the layer, which keeps the corners concentric.
  for (int i = kLayers; i >= 1; --i) {
    ImRect layer = r;
    layer.Expand(blur * static_cast<float>(i) / kLayers * 0.5f);
    dl->AddRectFilled(layer.Min, layer.Max, to_imgui(scale_color(c, 1.0f / kLayers)),
                      radius + blur * 0.5f * i / kLayers);
  }
}

float text_width(FontFamily family, float size, std::string_view text) {
  return ui::text_size(family, size, text.data(), text.data() + text.size()).x;
}

// Measured on a fixed sample, so that every label of one font and size gets the same line height
// whatever its letters are.
float line_height(FontFamily family, float size) { return ui::text_size(family, size, "Ag").y; }

// Where `text` breaks into the two lines that best balance, when both fit
// `width`: the position of the space.
std::optional<std::size_t> best_break(std::string_view text, FontFamily family, float size, float width) {
  std::optional<std::size_t> best;
  float best_longest = 0;
  // Tries each space and keeps the one whose longer half is shortest; on a tie the earlier space
  // stays. Counting one unit for each character, "Needs your approval" breaks into 5 and 13 or
  // into 10 and 8, so the second space wins, and with a width under 10 there is no break at all.
  // The space itself belongs to neither line.
  for (std::size_t at = text.find(' '); at != std::string_view::npos; at = text.find(' ', at + 1)) {
    const std::string_view a = text.substr(0, at), b = text.substr(at + 1);
    const float longest = std::max(text_width(family, size, a), text_width(family, size, b));
    if (longest > width || (best && longest >= best_longest)) continue;
    best = at;
    best_longest = longest;
  }
  return best;
}

// The longest start of `text` that fits `width` with "…" after it, written over `out`.
// A start's width only grows with its length, so the cut is found by halving: a long
// activity sentence costs a few measurements a frame, not one for each of its characters.
void cut_to_width(std::string& out, std::string_view text, FontFamily family, float size, float width) {
  // Cut by at least its last character: the text was measured whole already.
  const std::string_view start = text.substr(0, text.empty() ? 0 : text::utf8_floor(text, text.size() - 1));
  // `kept` is a byte count from the front of `start`, which is a prefix of `text`, so it cuts both
  // alike. `out` is passed along and then overwritten, so `text` must not be a view of it. When
  // nothing is kept, the ellipsis stands alone.
  const std::size_t kept = text::ellipsis_prefix(
      start, width, [family, size](std::string_view piece) { return text_width(family, size, piece); }, out);
  out.assign(text.substr(0, kept));
  out += "…";
}

// A fitted label in storage kept between calls: the first `count` of `lines`.
struct LabelLines {
  // A string at or past `count` may still hold text of an earlier label and must not be read.
  std::array<std::string, 2> lines;
  std::size_t count = 0;
  float size = 0;
};

// fit_label written over `out`: a label like the last one written there reuses its storage.
void fit_label_into(LabelLines& out, std::string_view text, FontFamily family, float size, float min_size,
                    ImVec2 box) {
  // A starting size below the minimum is not raised: the loop then runs once, at `size`.
  const float smallest = std::min(min_size, size);
  // Goes down in half points, with a small tolerance for rounding: from 8 with a minimum of 6.5 it
  // tries 8, 7.5, 7 and 6.5. One line is tried before two at each size, and two lines at a larger
  // size win over one line at a smaller one.
  for (float at = size; at >= smallest - 0.001f; at -= 0.5f) {
    // One line is tested by its width only. A box of height 0 therefore still allows one line but
    // rules out two, which paint_desk relies on for the name.
    if (text_width(family, at, text) <= box.x) {
      out.lines[0].assign(text);
      out.count = 1;
      out.size = at;
      return;
    }
    if (2 * line_height(family, at) <= box.y)
      if (auto space = best_break(text, family, at, box.x)) {
        out.lines[0].assign(text.substr(0, *space));
        out.lines[1].assign(text.substr(*space + 1));
        out.count = 2;
        out.size = at;
        return;
      }
  }
  // Nothing fitted whole, so the text is cut on one line at the smallest size.
  cut_to_width(out.lines[0], text, family, smallest, box.x);
  out.count = 1;
  out.size = smallest;
}

// fit_label_into for a monospace label, true when it fits `box` whole (on one line or
// broken at a space onto two, at its size or a smaller one), not cut.
bool fits_whole(LabelLines& out, std::string_view text, float size, ImVec2 box) {
  fit_label_into(out, text, FontFamily::Monospace, size, kMinDeskText, box);
  // A cut text ends in an ellipsis and so differs from the original.
  if (out.count == 1) return out.lines[0] == text;
  // The space at the break is dropped from both lines, hence the + 1: "ROOM MANAGER" gives 4 + 1 +
  // 7 = 12 bytes, its full length. The height is checked again here against the size that was
  // chosen.
  return out.lines[0].size() + 1 + out.lines[1].size() == text.size() && text.starts_with(out.lines[0]) &&
         text.ends_with(out.lines[1]) && 2 * line_height(FontFamily::Monospace, out.size) <= box.y;
}

void paint_label(ImDrawList* dl, const LabelLines& label, FontFamily family, ImVec2 centre, Color colour) {
  const float lh = line_height(family, label.size);
  // The first line's centre lies half a line below the top of the block. Two lines of height 10
  // around 100 are centred at 95 and 105. label_box has to stay in step with this.
  float y = centre.y - lh * static_cast<float>(label.count) * 0.5f + lh * 0.5f;
  for (std::size_t k = 0; k < label.count; ++k) {
    text_centred(dl, family, label.size, ImVec2(centre.x, y), colour, label.lines[k]);
    y += lh;
  }
}

// The box the lines of `label` take, centred at `centre` as paint_label draws them.
ImRect label_box(const LabelLines& label, FontFamily family, ImVec2 centre) {
  float widest = 0;
  for (std::size_t k = 0; k < label.count; ++k) widest = std::max(widest, text_width(family, label.size, label.lines[k]));
  const ImVec2 half(widest * 0.5f, line_height(family, label.size) * static_cast<float>(label.count) * 0.5f);
  return ImRect(centre - half, centre + half);
}

// The room's name as its plate shows it (capitals, cut to `budget`), and whether it was
// cut.
struct PlateText {
  // `name` and `budget` are the key; `text` and `cut` are what they produced.
  std::string name;
  std::size_t budget = 0;
  std::string text;
  bool cut = false;
};

// The plate's text, remembered by its inputs: a plate drawn as in an earlier frame builds
// nothing. UI thread only.
const PlateText& plate_text(std::string_view name, std::size_t budget) {
  // The returned reference lasts only until the next call, which may grow or clear the vector.
  static std::vector<PlateText> entries;
  for (const PlateText& e : entries)
    if (e.budget == budget && e.name == name) return e;
  // The budget changes with the zoom and would add entries without end, so a full cache is emptied
  // as a whole. What is still on the screen is built again at its next use.
  if (entries.size() >= 64) entries.clear();
  std::string upper = ui::to_upper(name);
  std::string text = shorten_text(upper, budget);
  // Compared with the capitals and not with `name`, or a lower-case name that fits would count as
  // cut.
  const bool cut = text != upper;
  entries.push_back({std::string(name), budget, std::move(text), cut});
  return entries.back();
}

}  // namespace

// Gives the caller storage of its own, unlike the painters below, which reuse static LabelLines.
// Only the lines in use are copied.
FittedLabel fit_label(std::string_view text, FontFamily family, float size, float min_size, ImVec2 box) {
  LabelLines fitted;
  fit_label_into(fitted, text, family, size, min_size, box);
  FittedLabel out;
  out.lines.assign(fitted.lines.begin(), fitted.lines.begin() + static_cast<std::ptrdiff_t>(fitted.count));
  out.size = fitted.size;
  return out;
}

Color room_accent(std::size_t room) {
  static constexpr Color kAccents[3] = {Color::rgb(0, 237, 255), Color::rgb(182, 83, 255),
                                        Color::rgb(255, 74, 196)};
  // The accents repeat after three rooms: room 4 takes 4 % 3 = 1, the second one.
  return kAccents[room % 3];
}

// The codes are the indexes of status_label's table. Ready and finished turns are green,
// connecting and working cyan, approval and account limit amber, attention a pinkish red. Paused,
// offline, a running terminal and codes outside the table are muted.
Color status_colour(std::uint8_t code) {
  switch (code) {
    case 0:
    case 3:
      return Color::rgb(0, 245, 160);
    case 1:
    case 2:
      return Color::rgb(0, 237, 255);
    case 4:
    case 6:
      return Color::rgb(255, 178, 10);
    case 5:
      return Color::rgb(255, 106, 138);
    default:
      return kMuted;
  }
}

std::string_view status_label(std::uint8_t code) {
  static constexpr std::string_view kLabels[] = {
      "Ready",           "Connecting",    "Working", "Turn finished", "Needs approval",
      "Needs attention", "Account limit", "Paused",  "Offline",       "Terminal running"};
  // A code past the end of the table reads as "Offline" instead of indexing out of bounds.
  return code < std::size(kLabels) ? kLabels[code] : kLabels[8];
}

std::string desk_status_text(const DeskCard& card) { return std::string(desk_status_view(card)); }

// The card's own text goes before the label of its code unless it is empty. The view may refer to
// the card's text, so it must not outlive it; desk_status_text returns a copy for that case.
std::string_view desk_status_view(const DeskCard& card) {
  if (card.status_text && !card.status_text->empty()) return *card.status_text;
  return status_label(card.status_code);
}

// Depends on the name alone, so the same name has the same tint in every run, and a rename can
// change it.
Color workspace_manager_tint(std::string_view display_name) {
  return ui::kAgentTints[ui::fnv1a64(display_name) % ui::kAgentTints.size()];
}

// At scale 1 the lines are 72 apart. At 0.2 they would be 14.4 and are held at 18, which bounds
// how many lines are drawn far out; at 3 they would be 216 and stop at 190.
float backdrop_grid_spacing(float scale) {
  return std::min(std::max(72.0f * scale, 18.0f), 190.0f);
}

void paint_backdrop(ImDrawList* dl, const ImRect& canvas, float scale) {
  ui::paint_gradient_rect(dl, canvas.Min, canvas.Max, kDark, Color::rgb(8, 8, 9), kBlack, kBlack);
  // The grid is anchored to the screen, not to the world.
  const float step = backdrop_grid_spacing(scale);
  const ImU32 line = to_imgui(Color::stored(18, 18, 20, 140));
  const ImU32 major = to_imgui(Color::stored(18, 8, 26, 26));
  // Starts at the first multiple of the step inside the canvas: with the left edge at 100 and a
  // step of 72, at 144. Moving the edge thus uncovers lines without shifting them.
  for (float x = std::ceil(canvas.Min.x / step) * step; x <= canvas.Max.x; x += step) {
    dl->AddLine(ImVec2(x, canvas.Min.y), ImVec2(x, canvas.Max.y), line);
    // Rounding recovers the line's whole index from an x that was summed up in floats. Every
    // fourth line is tinted over the plain one. For a negative multiple fmod gives -0, which
    // equals 0, so lines left of the origin count as well.
    if (std::fmod(std::round(x / step), 4.0f) == 0.0f)
      dl->AddLine(ImVec2(x, canvas.Min.y), ImVec2(x, canvas.Max.y), major);
  }
  for (float y = std::ceil(canvas.Min.y / step) * step; y <= canvas.Max.y; y += step) {
    dl->AddLine(ImVec2(canvas.Min.x, y), ImVec2(canvas.Max.x, y), line);
    if (std::fmod(std::round(y / step), 4.0f) == 0.0f)
      dl->AddLine(ImVec2(canvas.Min.x, y), ImVec2(canvas.Max.x, y), major);
  }
  // Darkens the borders over the grid. The gradient takes its corners as top left, top right,
  // bottom left, bottom right, so the top and bottom bands fade vertically and the side bands
  // sideways. Their share of the canvas is capped in pixels: a canvas 600 high gets bands of 132,
  // one 1000 high stops at 150.
  const float band = std::min(0.22f * canvas.GetHeight(), 150.0f);
  const Color none = ui::kTransparent;
  ui::paint_gradient_rect(dl, canvas.Min, ImVec2(canvas.Max.x, canvas.Min.y + band),
                          Color::stored(0, 0, 0, 120), Color::stored(0, 0, 0, 120), none, none);
  ui::paint_gradient_rect(dl, ImVec2(canvas.Min.x, canvas.Max.y - band), canvas.Max, none, none,
                          Color::stored(0, 0, 0, 150), Color::stored(0, 0, 0, 150));
  const float side = std::min(0.16f * canvas.GetWidth(), 180.0f);
  const Color edge = Color::stored(0, 0, 0, 110);
  ui::paint_gradient_rect(dl, canvas.Min, ImVec2(canvas.Min.x + side, canvas.Max.y), edge, none,
                          edge, none);
  ui::paint_gradient_rect(dl, ImVec2(canvas.Max.x - side, canvas.Min.y), canvas.Max, none, edge,
                          none, edge);
  // The scan lines stay 3 pixels apart whatever the scale.
  const ImU32 scan = to_imgui(Color::stored(0, 0, 0, 26));
  for (float y = canvas.Min.y; y < canvas.Max.y; y += 3.0f)
    dl->AddLine(ImVec2(canvas.Min.x, y), ImVec2(canvas.Max.x, y), scan);
  dl->AddRect(canvas.Min, canvas.Max, to_imgui(kStroke), 2.0f);
}

// The plate straddles the room's top edge, from 14 s above it to 20 s below. This is its size
// before paint_room makes it higher for a name that needs more.
ImRect name_plate(const ImRect& room, float s) {
  const ImVec2 plate_c(room.GetCenter().x, room.Min.y + 3 * s);
  return ImRect(plate_c - ImVec2(105 * s, 17 * s), plate_c + ImVec2(105 * s, 17 * s));
}

// Paints the room in layers and reports where its texts went. The later steps form a chain: the
// final height of the plate places the bar, the bar bounds the band for the manager label, and
// where that label lands decides how much of the slot is left for the assign text. Changing one
// step moves all that follow. `texts.label` stays empty when the label has no place at this scale.
RoomTexts paint_room(ImDrawList* dl, const ImRect& room, const ImRect& slot, float s, const RoomLook& look,
                     bool edit_hovered) {
  RoomTexts texts;
  const Color accent = look.accent;
  const float cx = room.GetCenter().x;
  // Halo.
  ImRect halo = room;
  halo.Expand(4.0f * std::max(s, 0.5f));
  // Radius and blur are bounded at both ends, so the glow stays visible far out and does not
  // spread without limit close up.
  soft_rect(dl, halo, std::min(std::max(18.0f * s, 3.0f), 44.0f), scale_color(accent, 0.14f),
            std::min(std::max(11.0f * std::max(s, 0.5f), 6.0f), 18.0f));
  // Body, its inner gradient and outline.
  const auto body = chamfered(room, 18.0f * s);
  dl->AddConvexPolyFilled(body.data(), static_cast<int>(body.size()),
                          to_imgui(Color::rgb(9, 8, 8)));
  // The header band is 40 s high whatever the room's height, so in a lower room only this clip
  // stops it at the bottom edge.
  dl->PushClipRect(room.Min, room.Max, true);
  ui::paint_gradient_rect(dl, room.Min, room.Max, scale_color(accent, 0.035f),
                          scale_color(accent, 0.035f), ui::kTransparent, ui::kTransparent);
  // Header band.
  ui::paint_gradient_rect(dl, room.Min, ImVec2(room.Max.x, room.Min.y + 40.0f * s),
                          scale_color(accent, 0.06f), ui::kTransparent, scale_color(accent, 0.06f),
                          ui::kTransparent);
  // Floor grid.
  const ImU32 floor = to_imgui(Color::stored(22, 22, 25, 179));
  // Counted in unscaled units, so the number of lines does not change with the zoom; `s` must be
  // above 0, as the bound divides by it. A room 200 units high gets lines at 48, 76, 104, 132 and
  // 160, since 188 lies past 184.
  for (float y = 48.0f; y < room.GetHeight() / s - 16.0f; y += 28.0f)
    dl->AddLine(ImVec2(room.Min.x + 20 * s, room.Min.y + y * s),
                ImVec2(room.Max.x - 20 * s, room.Min.y + y * s), floor, s);
  for (float x = 20.0f; x < room.GetWidth() / s - 16.0f; x += 28.0f)
    dl->AddLine(ImVec2(room.Min.x + x * s, room.Min.y + 45 * s),
                ImVec2(room.Min.x + x * s, room.Max.y - 16 * s), floor, s);
  dl->PopClipRect();
  // Stroked after the clip is lifted, because half of the line's width lies outside the room's
  // rect.
  dl->AddPolyline(body.data(), static_cast<int>(body.size()), to_imgui(scale_color(accent, 0.9f)),
                  ImDrawFlags_Closed, std::max(1.1f * s, 1.0f));

  if (look.draw_controls) {
    // The "•••" button.
    ImRect edit(ImVec2(room.Max.x - 38 * s, room.Min.y + 8 * s),
                ImVec2(room.Max.x - 8 * s, room.Min.y + 30 * s));
    edit.Expand(3.0f * s);
    dl->AddRectFilled(
        edit.Min, edit.Max,
        to_imgui(edit_hovered ? Color::stored(30, 30, 34, 230) : Color::stored(15, 15, 17, 230)),
        4.0f);
    dl->AddRect(edit.Min, edit.Max, to_imgui(scale_color(accent, 0.7f)), 4.0f, 0, 1.0f);
    text_centred(dl, FontFamily::Proportional, std::max(11.0f * s, 9.0f), edit.GetCenter(), accent,
                 "•••");

    // Resize grip.
    const ImVec2 gbl(room.Max.x - 22 * s, room.Max.y), gtr(room.Max.x, room.Max.y - 22 * s);
    dl->AddLine(gbl, gtr, to_imgui(accent), 2.0f);
    const ImVec2 shorten(6 * s, -6 * s);
    dl->AddLine(gbl + shorten, gtr - shorten, to_imgui(scale_color(accent, 0.6f)), 1.4f);
  }

  // Name plate. Far out the name's least size is taller than the plate: the plate then
  // grows to hold it, and the bar goes under the plate, clear of the name.
  ImRect plate = name_plate(room, s);
  const float name_size = std::max(17.0f * s, 10.0f);
  // The budget leaves 6 s free at each side of the plate. `name` is a reference into the cache, so
  // plate_text must not be called again before its last use below.
  const PlateText& shown = plate_text(look.name, text_budget(plate.GetWidth() - 12 * s, name_size));
  const std::string& name = shown.text;
  texts.name_shortened = shown.cut;
  const ImVec2 name_c = plate.GetCenter() + ImVec2(0, 1.5f * s);
  const ImVec2 name_half(text_width(FontFamily::Monospace, name_size, name) * 0.5f,
                         line_height(FontFamily::Monospace, name_size) * 0.5f);
  texts.title = ImRect(name_c - name_half, name_c + name_half);
  // At s = 0.4 the plate is 13.6 high, but the name stays at 10 points. If its line is 14 high,
  // the plate grows to 16, with one pixel above and below the text.
  plate.Min.y = std::min(plate.Min.y, texts.title.Min.y - 1.0f);
  plate.Max.y = std::max(plate.Max.y, texts.title.Max.y + 1.0f);
  dl->AddRectFilled(plate.Min, plate.Max, to_imgui(Color::stored(5, 5, 5, 240)), 3.0f);
  dl->AddRect(plate.Min, plate.Max, to_imgui(scale_color(accent, 0.55f)), 3.0f, 0, 1.0f);
  text_centred(dl, FontFamily::Monospace, name_size, name_c, accent, name);
  const float bar_w = plate.GetWidth() * 0.45f;
  const float bar_bottom = plate.Max.y + std::max(2 * s, 1.0f);
  texts.bar = ImRect(ImVec2(cx - bar_w * 0.5f, plate.Max.y), ImVec2(cx + bar_w * 0.5f, bar_bottom));
  dl->AddRectFilled(texts.bar.Min, texts.bar.Max, to_imgui(scale_color(accent, 0.85f)));
  // Reported together with the bar beneath it, as one rect.
  texts.plate = ImRect(plate.Min, ImVec2(plate.Max.x, bar_bottom));

  // Manager label and slot. The label's storage is kept between rooms and frames. UI
  // thread only.
  static LabelLines label;
  const std::string_view label_text = look.manager_colour ? "ROOM MANAGER" : "NO GROUP MANAGER";
  const Color label_colour = look.manager_colour ? *look.manager_colour : kMuted;
  const float label_size = std::max(10.0f * s, 8.0f);
  const float slot_stroke = std::max(1.1f * s, 1.0f);
  // The band between the bar and the slot's top edge, a pixel clear of each.
  const float band_top = bar_bottom + 1.0f, band_bottom = slot.Min.y - slot_stroke * 0.5f - 1.0f;
  std::optional<float> in_band;
  // Takes the largest size, in half-point steps, that is low enough for the band and leaves 40 s
  // free at each side of the room.
  for (float at = label_size; at >= std::min(kMinDeskText, label_size) - 0.001f; at -= 0.5f)
    if (line_height(FontFamily::Monospace, at) <= band_bottom - band_top &&
        text_width(FontFamily::Monospace, at, label_text) <= room.GetWidth() - 80 * s) {
      in_band = at;
      break;
    }
  ImRect assign_box(slot.Min + ImVec2(6 * s, 6 * s), slot.Max - ImVec2(6 * s, 6 * s));
  if (in_band) {
    const ImVec2 c(cx, (band_top + band_bottom) * 0.5f);
    const ImVec2 size(text_width(FontFamily::Monospace, *in_band, label_text),
                      line_height(FontFamily::Monospace, *in_band));
    text_centred(dl, FontFamily::Monospace, *in_band, c, label_colour, label_text);
    texts.label = ImRect(c - size * 0.5f, c + size * 0.5f);
  } else if (look.draw_manager_slot && !look.manager_colour &&
             fits_whole(label, label_text, label_size,
                        ImVec2(slot.GetWidth() - 2 * std::min(slot.GetWidth() / 4, std::max(14 * s, 2.0f)) - 4,
                               slot.GetHeight() * 0.4f))) {
    // Inside the empty slot, below its top edge and clear of its cut corners.
    const float lh = line_height(FontFamily::Monospace, label.size);
    // Below the slot's stroke, or below the bar where the plate reaches into the slot.
    const float top = std::max(slot.Min.y + slot_stroke + 2.0f, bar_bottom + 1.0f);
    const ImVec2 c(cx, top + lh * static_cast<float>(label.count) * 0.5f);
    paint_label(dl, label, FontFamily::Monospace, c, label_colour);
    float widest = 0;
    for (std::size_t k = 0; k < label.count; ++k)
      widest = std::max(widest, text_width(FontFamily::Monospace, label.size, label.lines[k]));
    texts.label = ImRect(ImVec2(cx - widest * 0.5f, top), ImVec2(cx + widest * 0.5f, top + lh * label.count));
    // "Assign room manager" keeps to what the label leaves of the slot.
    assign_box.Min.y = std::max(assign_box.Min.y, texts.label->Max.y + 2.0f);
  }
  if (look.draw_manager_slot) {
    // The same cut as in the width test above, where it keeps the label off the corners; the two
    // expressions must change together.
    stroke_chamfered(dl, slot, std::min(slot.GetWidth() / 4, std::max(14 * s, 2.0f)),
                     scale_color(accent, 0.75f), slot_stroke);
    // The margins and a label in the slot can use up all of it. The text is then skipped and
    // `texts.assign` is not written.
    if (!look.manager_colour && assign_box.GetWidth() > 0 && assign_box.GetHeight() > 0) {
      // Below a label in the slot it keeps to what the label leaves; otherwise it is
      // centred in the slot at its size, whole, unless that is wider than the slot (at a
      // small scale it would run into the next room's): then it is fitted to the slot too.
      static LabelLines assign;
      constexpr std::string_view kAssign = "Assign room manager";
      const float assign_size = std::max(12.0f * s, 9.0f);
      // A label in the band ends above the slot's top edge and one in the slot starts below it, so
      // comparing the tops tells the two cases apart.
      if ((texts.label && texts.label->Min.y > slot.Min.y) ||
          text_width(FontFamily::Proportional, assign_size, kAssign) > assign_box.GetWidth()) {
        fit_label_into(assign, kAssign, FontFamily::Proportional, assign_size, kMinDeskText, assign_box.GetSize());
      } else {
        assign.lines[0].assign(kAssign);
        assign.count = 1;
        assign.size = assign_size;
      }
      paint_label(dl, assign, FontFamily::Proportional, assign_box.GetCenter(), kMuted);
      float widest = 0;
      for (std::size_t k = 0; k < assign.count; ++k)
        widest = std::max(widest, text_width(FontFamily::Proportional, assign.size, assign.lines[k]));
      const float height = line_height(FontFamily::Proportional, assign.size) * static_cast<float>(assign.count);
      texts.assign = ImRect(assign_box.GetCenter() - ImVec2(widest, height) * 0.5f,
                            assign_box.GetCenter() + ImVec2(widest, height) * 0.5f);
    }
  }
  return texts;
}

// Paints the desk from the floor upwards and reports where its texts and marks went. The activity
// line is measured before the status panel, because the panel has to end above it, but it is drawn
// last so that the panel's shadow does not cover it. On the panel the status label has precedence
// and the decorations give way to it. `time` and `reduced_motion` only reach the figure.
DeskTexts paint_desk(ImDrawList* dl, const ImRect& d, float s, const DeskCard& card, bool highlighted,
                     std::span<const std::uint8_t> roles, bool reduced_motion, double time) {
  DeskTexts texts;
  const Color colour = card.colour;
  const ImVec2 c = d.GetCenter();
  // Floor halo and the highlight outline.
  const ImVec2 halo_c(c.x, c.y + 34 * s);
  const ImVec2 halo_half(0.36f * d.GetWidth(), 13 * s);
  dl->AddRectFilled(halo_c - halo_half, halo_c + halo_half,
                    to_imgui(scale_color(colour, highlighted ? 0.2f : 0.1f)), 6.0f);
  if (highlighted) {
    ImRect outer = d, inner = d;
    // Below s = 0.4 the two faint outlines stop moving inwards, at 2.8 and 1.2 pixels from the
    // desk, so they do not merge with its own outline.
    outer.Expand(7.0f * std::max(s, 0.4f));
    inner.Expand(3.0f * std::max(s, 0.4f));
    stroke_chamfered(dl, outer, 7 * s, scale_color(colour, 0.1f), 1.8f);
    stroke_chamfered(dl, inner, 7 * s, scale_color(colour, 0.18f), 1.8f);
    stroke_chamfered(dl, d, 7 * s, colour, 1.3f);
  }

  // Header bar with the name.
  const ImRect header(d.Min + ImVec2(4 * s, 4 * s), ImVec2(d.Max.x - 4 * s, d.Min.y + 31 * s));
  dl->AddRectFilled(header.Min + ImVec2(0, 2 * s), header.Max + ImVec2(0, 2 * s),
                    to_imgui(Color::stored(0, 0, 0, 90)));
  dl->AddRectFilled(header.Min, header.Max, to_imgui(kDark));
  dl->AddRect(header.Min, header.Max, to_imgui(scale_color(colour, 0.7f)), 0, 0, std::max(s, 1.0f));
  const float tab = 5 * s;
  dl->AddTriangleFilled(ImVec2(c.x - tab, header.Max.y), ImVec2(c.x + tab, header.Max.y),
                        ImVec2(c.x, header.Max.y + tab), to_imgui(scale_color(colour, 0.7f)));
  const float name_size = std::max(11.0f * s, 8.0f);
  // The labels are fitted into storage kept between desks and frames. UI thread only.
  static LabelLines name_label, status_label_lines;
  static std::string cut_activity;
  // The box height of 0 keeps the name on one line. At s = 0.5 it starts at 8 points, shrinks to
  // 6.5 at the least and is cut after that.
  fit_label_into(name_label, card.display_name, FontFamily::Proportional, name_size, kMinDeskText,
                 ImVec2(header.GetWidth() - 14 * s, 0));
  paint_label(dl, name_label, FontFamily::Proportional, header.GetCenter(), kBright);

  // Role icons in a column at the left.
  if (!roles.empty()) {
    const std::size_t n = std::min<std::size_t>(roles.size(), 4);
    // The icons share 64 s with gaps of 2 s and are at most 20 s each: three get (64 - 4) / 3 =
    // 20, four get (64 - 6) / 4 = 14.5. `n` is at least 1 here, so `n - 1` does not wrap around.
    const float side = std::min(20 * s, std::max((64 * s - (n - 1) * 2 * s) / n, 1.0f));
    const float column_x = d.Min.x + 2 * s + (22 * s - side) * 0.5f;
    float y = d.Min.y + 36 * s;
    for (std::size_t k = 0; k < n; ++k, y += side + 2 * s) {
      const ImRect icon(ImVec2(column_x, y), ImVec2(column_x + side, y + side));
      // With more than four roles the fourth place shows how many are left over: of six roles
      // three are drawn, followed by "+3".
      if (k == 3 && roles.size() > 4) {
        dl->AddRectFilled(icon.Min, icon.Max, to_imgui(kDark));
        dl->AddRect(icon.Min, icon.Max, to_imgui(kStroke));
        text_centred(dl, FontFamily::Proportional, std::max(10 * s, 8.0f), icon.GetCenter(),
                     kBright, "+" + std::to_string(roles.size() - 3));
      } else {
        paint_role_art(dl, icon, roles[k], ui::palette::kWhite);
      }
    }
  }

  // The figure.
  const ImVec2 fig_c(c.x, c.y + 5 * s);
  paint_agent_figure(dl, ImRect(fig_c - ImVec2(58 * s, 40 * s), fig_c + ImVec2(58 * s, 40 * s)),
                     card.kind, card.display_name, card.status_code, reduced_motion, time);
  // Kind marker.
  if (card.kind == 1 || card.kind == 2)
    ui::draw_text(dl, FontFamily::Monospace, std::max(18 * s, 11.0f),
                  ImVec2(d.Max.x - 16 * s, d.Min.y + 43 * s), to_imgui(colour),
                  card.kind == 1 ? "»" : "◆");

  // The activity line: a free sentence, cut to the desk's width when it is longer, inside
  // the desk and clear of its outline.
  const float activity_size = std::max(10 * s, 8.0f);
  const float activity_width = d.GetWidth() - 8 * s;
  std::string_view activity = card.activity_text;
  if (text_width(FontFamily::Monospace, activity_size, activity) > activity_width) {
    cut_to_width(cut_activity, card.activity_text, FontFamily::Monospace, activity_size, activity_width);
    // From here the view refers to the static buffer and is read again at the very end, so the
    // buffer must not be rewritten in between.
    activity = cut_activity;
  }
  const char* activity_end = activity.data() + activity.size();
  const ImVec2 ts = ui::text_size(FontFamily::Monospace, activity_size, activity.data(), activity_end);
  // Keeps the text at least 1.5 pixels above the desk's bottom edge. At s = 1 a text 12 high has
  // its centre 7.5 up, not 6.
  const float activity_y = d.Max.y - std::max(6 * s, ts.y * 0.5f + 1.5f);
  texts.activity = ImRect(ImVec2(c.x - ts.x * 0.5f, activity_y - ts.y * 0.5f),
                          ImVec2(c.x + ts.x * 0.5f, activity_y + ts.y * 0.5f));

  // Status panel, its centre 36 s above the desk's bottom, or higher so that it ends above
  // the activity line.
  const float pw = std::min(148 * s, d.GetWidth() - 14 * s);
  // At s = 0.5 an activity text 10 high has its top 11.5 above the desk's bottom. The panel, 10.5
  // high on either side of its centre, then goes 11.5 + 1 + 10.5 = 23 up instead of 18.
  const ImVec2 pc(c.x, std::min(d.Max.y - 36 * s, texts.activity.Min.y - 1.0f - 21 * s));
  const ImRect panel(pc - ImVec2(pw * 0.5f, 21 * s), pc + ImVec2(pw * 0.5f, 21 * s));
  dl->AddRectFilled(panel.Min + ImVec2(0, 4 * s), panel.Max + ImVec2(0, 4 * s),
                    to_imgui(Color::stored(0, 0, 0, 180)));
  dl->AddRectFilled(panel.Min, panel.Max, to_imgui(kBlack));
  dl->AddRect(panel.Min, panel.Max, to_imgui(highlighted ? colour : scale_color(colour, 0.73f)), 0,
              0, std::max(s, 1.0f));
  const float status_size = std::max(13 * s, 9.0f);
  // The height lets a status break onto two lines when the panel is tall enough for both;
  // otherwise it shrinks on one line and is cut in the end.
  fit_label_into(status_label_lines, desk_status_view(card), FontFamily::Proportional, status_size, kMinDeskText,
                 ImVec2(pw - 12 * s, panel.GetHeight() - 2));
  // Taken before the marks are drawn, as they are tested against it, although the label itself is
  // painted after them.
  texts.status = label_box(status_label_lines, FontFamily::Proportional, pc);
  // The marks, each left out where it would cross the label.
  ImRect clear = texts.status;
  clear.Expand(1.0f);
  // Tells whether a mark may be drawn and records its rect if so. Rects that merely touch the
  // label's do not count as crossing it. Once `marks` is full a further mark is still drawn but no
  // longer recorded.
  auto mark = [&](const ImRect& r) {
    if (r.Min.x < clear.Max.x && clear.Min.x < r.Max.x && r.Min.y < clear.Max.y && clear.Min.y < r.Max.y)
      return false;
    if (texts.mark_count < texts.marks.size()) texts.marks[texts.mark_count++] = r;
    return true;
  };
  const ImU32 deco = to_imgui(scale_color(colour, 0.5f));
  // Three short dashes at the upper left, the middle one 10 s long and the others 6 s. The tested
  // rect is half a pixel larger above and below to cover the stroke.
  for (float dy : {7.0f, 10.0f, 13.0f}) {
    const ImVec2 a(panel.Min.x + 9 * s, panel.Min.y + dy * s), b(panel.Min.x + (dy == 10.0f ? 19 : 15) * s, a.y);
    if (mark(ImRect(a - ImVec2(0, 0.5f), b + ImVec2(0, 0.5f)))) dl->AddLine(a, b, deco);
  }
  const ImVec2 sq(panel.Max.x - 13 * s, panel.Min.y + 7 * s);
  // The only spot on the panel in the colour of the status code; the rest uses the card's colour
  // or the text colour. Where it would cross the label, the wording alone tells the status.
  if (mark(ImRect(sq, sq + ImVec2(4 * s, 4 * s))))
    dl->AddRectFilled(sq, sq + ImVec2(4 * s, 4 * s), to_imgui(status_colour(card.status_code)));
  const ImU32 tick = to_imgui(colour);
  const float t = 4 * s;
  // Two ticks at each corner, along its two edges.
  for (const ImVec2 corner : {panel.Min, ImVec2(panel.Max.x, panel.Min.y), ImVec2(panel.Min.x, panel.Max.y), panel.Max}) {
    // The corners are copied from the panel unchanged, so an exact comparison is enough to find
    // which way is inwards.
    const float along_x = corner.x == panel.Min.x ? t : -t, along_y = corner.y == panel.Min.y ? t : -t;
    const ImVec2 ends[] = {corner + ImVec2(along_x, 0), corner + ImVec2(0, along_y)};
    // A tick may run left or up, so its ends are sorted into a proper rect before the test. Each
    // is tested alone, and one tick of a corner can go while the other stays.
    for (const ImVec2 end : ends)
      if (mark(ImRect(ImMin(corner, end) - ImVec2(0.5f, 0.5f), ImMax(corner, end) + ImVec2(0.5f, 0.5f))))
        dl->AddLine(corner, end, tick);
  }
  paint_label(dl, status_label_lines, FontFamily::Proportional, pc, highlighted ? colour : kBright);
  texts.panel = panel;

  ui::draw_text(dl, FontFamily::Monospace, activity_size, texts.activity.Min, to_imgui(colour), activity.data(),
                activity_end);
  return texts;
}

// Paints the workspace manager's panel with its top left at `o`. Its measures are fixed and do not
// follow the zoom. `manager` may be null: the panel is then muted, invites the user to assign one
// and returns before the figure and status, which read the card.
void paint_director(ImDrawList* dl, ImVec2 o, const DeskCard* manager, bool reduced_motion,
                    double time) {
  const Color tint = manager ? workspace_manager_tint(manager->display_name) : kMuted;
  const ImVec2 max = o + kDirectorSize;
  const Color top = ui::lerp_color(kDark, tint, 0.05f);
  ui::paint_gradient_rect(dl, o, max, top, top, kBlack, kBlack);
  // The bracket along the right and bottom edges, chamfered at the corner.
  const ImVec2 bracket[] = {ImVec2(max.x, o.y), ImVec2(max.x, max.y - 12),
                            ImVec2(max.x - 12, max.y), ImVec2(o.x, max.y)};
  // The same path is stroked twice, wide and faint and then thin and strong, which gives the line
  // a glow.
  dl->AddPolyline(bracket, 4, to_imgui(scale_color(tint, 0.1f)), 0, 5.0f);
  dl->AddPolyline(bracket, 4, to_imgui(scale_color(tint, 0.8f)), 0, 1.2f);
  ui::draw_text(dl, FontFamily::Monospace, 8.0f, o + ImVec2(12, 8),
                to_imgui(scale_color(tint, 0.9f)), "Workspace Command");
  if (!manager) {
    ui::draw_text(dl, FontFamily::Proportional, 14.0f, o + ImVec2(12, 28), to_imgui(kBright),
                  "No workspace manager");
    ui::draw_text(dl, FontFamily::Proportional, 11.0f, o + ImVec2(12, 50), to_imgui(kMuted),
                  "Click to assign one");
    return;
  }
  // The figure, cut to the top 64 % of its box.
  const ImRect box(o + ImVec2(10, 22), o + ImVec2(56, 82));
  // The figure is laid out for the whole box, 60 high, and cropped to the upper 38.4. The clip has
  // to be popped before the texts are drawn.
  dl->PushClipRect(box.Min, ImVec2(box.Max.x, box.Min.y + box.GetHeight() * 0.64f), true);
  // Kind 2 is passed whatever kind the card itself has.
  paint_agent_figure(dl, box, 2, manager->display_name, manager->status_code, reduced_motion, time);
  dl->PopClipRect();
  // The width from the texts' left edge at 66 to a margin of 12 at the right, and never under 20,
  // so the budgets below stay positive.
  const float w = std::max(kDirectorSize.x - 12 - 66, 20.0f);
  // The budget is an estimate of 9 pixels a character, not a measurement: 180 pixels give 20
  // characters. At least 3 are kept.
  ui::draw_text(
      dl, FontFamily::Proportional, 15.0f, o + ImVec2(66, 20), to_imgui(kBright),
      shorten_text(manager->display_name, static_cast<std::size_t>(std::max(w / 9, 3.0f))));
  const Color sc = status_colour(manager->status_code);
  dl->AddCircleFilled(o + ImVec2(70, 45), 3.5f, to_imgui(sc), 12);
  dl->AddCircle(o + ImVec2(70, 45), 5.5f,
                to_imgui(Color::stored(static_cast<std::uint8_t>(sc.r() * 0.3f),
                                       static_cast<std::uint8_t>(sc.g() * 0.3f),
                                       static_cast<std::uint8_t>(sc.b() * 0.3f), 77)),
                16, 1.0f);
  // The status starts at 80, 14 further right than the name because of the dot, so that much is
  // taken off first. With `w` at 180 it gets 166 / 6.05, which is 27 characters.
  const std::string label = shorten_text(
      desk_status_text(*manager), static_cast<std::size_t>(std::max((w - 14) / 6.05f, 3.0f)));
  const ImVec2 ls = ui::text_size(FontFamily::Proportional, 11.0f, label);
  // Centred by its measured height on the dot at 45, so that the two line up.
  ui::draw_text(dl, FontFamily::Proportional, 11.0f, o + ImVec2(80, 45 - ls.y * 0.5f), to_imgui(sc),
                label);
  ui::draw_text(
      dl, FontFamily::Monospace, 9.5f, o + ImVec2(66, 60), to_imgui(kMuted),
      shorten_text(manager->activity_text, static_cast<std::size_t>(std::max(w / 5.7f, 3.0f))));
}

}  // namespace kestrane::campus
