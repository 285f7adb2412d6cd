/*
 * Turns the detected providers into a list of options, works out where a wheel of that many
 * options sits and what the pointer hits, and paints it through an ImGui draw list. An option's
 * position in the wheel_options result is the index that wheel_spot and wheel_step return and that
 * paint_wheel expects in its highlights and label. Hit testing and painting both place option k
 * between k and k + 1 sectors clockwise from straight up, and both take their size from
 * wheel_outer_radius, so a change to one must be made in the other. No state is kept between
 * calls.
 */
#include "campus/wheel.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <numbers>
#include <string_view>

#include "text/case.h"
#include "ui/fonts.h"
#include "ui/logos.h"

namespace kestrane::campus {
namespace {

struct KnownProvider {
  const char* name;
  const char* logo_key;
  const char* initials;
  const char* detail;
};
// Indexed by WheelProvider::kind, so the order of the rows must follow the kind numbers; a new row
// belongs at the end.
constexpr KnownProvider kKnown[5] = {{"Codex", "Codex", "Co", "app-server"},
                                     {"Claude Code", "Claude", "Cl", "terminal"},
                                     {"Kiro CLI", "Kiro", "Ki", "ACP"},
                                     {"Cursor", "Cursor", "Cu", "ACP"},
                                     {"OpenCode", "OpenCode", "OC", "ACP"}};

constexpr KnownProvider kAnnounced[8] = {
    {"Gemini CLI", "Gemini", "GM", "ACP · not implemented yet"},
    {"Copilot CLI", "Copilot", "CP", "ACP · not implemented yet"},
    {"Goose", "Goose", "GS", "ACP · not implemented yet"},
    {"Qwen Code", "Qwen", "QW", "ACP · not implemented yet"},
    {"OpenHands", "OpenHands", "OH", "ACP · not implemented yet"},
    {"Cline", "Cline", "CN", "ACP · not implemented yet"},
    {"Augment Code", "Augment", "AU", "ACP · not implemented yet"},
    {"Antigravity", "Antigravity", "AG", "ACP via third-party adapter · not implemented yet"}};

}  // namespace

std::vector<WheelOption> wheel_options(std::span<const WheelProvider> providers) {
  std::vector<WheelOption> options;
  for (const WheelProvider& p : providers) {
    // A kind without a row is skipped, so positions in the result can differ from positions in
    // `providers`. Each option therefore carries its own provider_kind.
    if (p.kind >= std::size(kKnown)) continue;
    const KnownProvider& k = kKnown[p.kind];
    options.push_back({k.name, k.logo_key, k.initials, p.installed ? k.detail : "not installed",
                       p.installed ? WheelState::Installed : WheelState::NotInstalled, p.kind});
  }
  // Kind 5 is one past the last row of kKnown, so a sixth row there would need another marker here
  // and in WheelOption's default.
  for (const KnownProvider& k : kAnnounced)
    options.push_back({k.name, k.logo_key, k.initials, k.detail, WheelState::NotSupported, 5});
  return options;
}

float wheel_outer_radius(std::size_t options) {
  // The floor holds up to 8 options, where 7 * 8 + 94 is exactly 150; 13 options give 185.
  return std::max(7.0f * static_cast<float>(options) + 94.0f, 150.0f);
}

WheelSpot wheel_spot(ImVec2 centre, ImVec2 pointer, std::size_t options) {
  const ImVec2 d = pointer - centre;
  const float distance = std::sqrt(d.x * d.x + d.y * d.y);
  // ImGui reports a missing mouse as -FLT_MAX, whose square overflows to infinity, so that pointer
  // counts as outside. Without options even the centre is no hit.
  if (!std::isfinite(distance) || options == 0) return {};
  if (distance < kWheelInnerRadius) return {WheelSpot::Centre, 0};
  if (distance > wheel_outer_radius(options)) return {};
  constexpr float kTurn = 2.0f * std::numbers::pi_v<float>;
  // Screen y grows downwards, so atan2 gets x first and y negated: straight up is 0, right is a
  // quarter turn, and the left half comes out negative until a full turn is added.
  float a = std::atan2(d.x, -d.y);
  if (a < 0) a += kTurn;
  const float sector = kTurn / static_cast<float>(options);
  const auto k = static_cast<std::size_t>(std::floor(a / sector));
  // With 13 options a pointer straight to the right gives (1/4) / (1/13) = 3.25, so option 3. A
  // tiny negative angle can round to a whole turn once kTurn is added, which would yield
  // `options`; the min keeps the index in range.
  return {WheelSpot::Option, std::min(k, options - 1)};
}

// The 8 is the highlight's growth in paint_wheel, where the outer edge lies at big_r - 2 + 10 * h;
// the two must change together. For 13 options the ring reaches 193.
float wheel_ring_radius(std::size_t options) { return wheel_outer_radius(options) + 8.0f; }

// Compares the centre's distance to the card with the ring's reach and, when it is too short,
// picks one of up to three new positions. For a card from (0, 0) to (300, 200), 13 options and a
// centre at (400, 100), the radius is 197 and the distance 100. Moving right to x = 497 costs 97
// and moving down to y = 397 costs 297, so right wins if both fit the bounds equally well.
ImVec2 wheel_centre_clear_of(ImVec2 centre, std::size_t options, const ImRect& card, const ImRect& bounds) {
  const float ring = wheel_ring_radius(options);
  const float radius = ring + 4.0f;
  // The card point closest to the centre, which is the centre itself when it lies on the card.
  // std::clamp requires Min not to exceed Max on either axis.
  const ImVec2 nearest(std::clamp(centre.x, card.Min.x, card.Max.x), std::clamp(centre.y, card.Min.y, card.Max.y));
  const ImVec2 d = centre - nearest;
  const float distance = std::sqrt(d.x * d.x + d.y * d.y);
  if (!std::isfinite(distance) || distance >= radius) return centre;
  // Past the card's right edge, past its bottom edge, and off a corner straight away from
  // it (the card keeps to the canvas's top-left corner, so right and down lead into the
  // canvas). The nearest of those whose ring leaves the bounds on no side it kept to at
  // the room's centre, else the nearest.
  std::array<ImVec2, 3> candidates{ImVec2(card.Max.x + radius, centre.y), ImVec2(centre.x, card.Max.y + radius),
                                   ImVec2(0, 0)};
  std::size_t count = 2;
  // Both parts are nonzero only when the centre is diagonally off a corner, and `nearest` is then
  // that corner. The test also keeps a zero distance out of the division.
  if (d.x != 0.0f && d.y != 0.0f) candidates[count++] = nearest + d * (radius / distance);
  // Squared lengths are enough, as they are only compared with each other.
  auto moved = [&](ImVec2 c) { return (c.x - centre.x) * (c.x - centre.x) + (c.y - centre.y) * (c.y - centre.y); };
  auto sides_kept = [&](ImVec2 c) {
    return std::array<bool, 4>{c.x - ring >= bounds.Min.x, c.y - ring >= bounds.Min.y, c.x + ring <= bounds.Max.x,
                               c.y + ring <= bounds.Max.y};
  };
  // Sides the ring already crosses at the original centre are not held against a candidate;
  // otherwise a room near the canvas edge could rule out every position.
  const std::array<bool, 4> kept = sides_kept(centre);
  auto within = [&](ImVec2 c) {
    const std::array<bool, 4> now = sides_kept(c);
    for (std::size_t k = 0; k < 4; ++k)
      if (kept[k] && !now[k]) return false;
    return true;
  };
  std::size_t best = 0;
  for (std::size_t k = 1; k < count; ++k) {
    const bool in_k = within(candidates[k]), in_best = within(candidates[best]);
    // If just one of the two stays within the bounds it wins, however far it moves; otherwise the
    // shorter move wins. A tie keeps the earlier candidate, so right goes before down.
    if (in_k != in_best ? in_k : moved(candidates[k]) < moved(candidates[best])) best = k;
  }
  return candidates[best];
}

std::size_t wheel_step(std::size_t selection, std::size_t options, int step) {
  if (options == 0) return 0;
  if (step > 0) return (selection + 1) % options;
  // Zero is handled first because the index is unsigned and 0 - 1 would become a huge number.
  if (step < 0) return selection == 0 ? options - 1 : selection - 1;
  return selection;
}

}  // namespace kestrane::campus

namespace kestrane::campus {
namespace {

using ui::Color;
using ui::lerp_color;
using ui::scale_color;
using ui::to_imgui;

constexpr Color kBase = Color::rgb(11, 12, 15);
constexpr Color kBlue = Color::rgb(45, 122, 255);
constexpr Color kGrey = Color::rgb(32, 32, 36);
constexpr Color kPureBlack = Color::rgb(0, 0, 0);
// Straight pieces per arc. A sector's outline has 2 * (28 + 1) = 58 points, and the fill in
// paint_wheel relies on that layout.
constexpr int kArcSegments = 28;

// The point at `angle` (0 straight up, clockwise) and `radius` from c.
ImVec2 polar(ImVec2 c, float angle, float radius) {
  return ImVec2(c.x + std::sin(angle) * radius, c.y - std::cos(angle) * radius);
}

// The toolkit has no blur: a soft disc is a few growing translucent discs.
void soft_disc(ImDrawList* dl, ImVec2 c, float radius, Color colour, float blur) {
  constexpr int kLayers = 5;
  // Layers run from half the blur outside the radius to 0.3 of it inside, each with a fifth of the
  // colour, so they add up towards the middle. Radius 100 with blur 34 gives discs of 117, 110.2,
  // 103.4, 96.6 and 89.8.
  for (int i = kLayers; i >= 1; --i)
    dl->AddCircleFilled(c, radius + blur * (static_cast<float>(i) / kLayers - 0.5f),
                        to_imgui(scale_color(colour, 1.0f / kLayers)), 48);
}

void soft_square(ImDrawList* dl, const ImRect& r, float radius, Color colour, float blur) {
  constexpr int kLayers = 4;
  for (int i = kLayers; i >= 1; --i) {
    // Expand changes the rectangle in place, so each layer starts from a fresh copy. The innermost
    // layer gets a negative amount and shrinks.
    ImRect layer = r;
    layer.Expand(blur * (static_cast<float>(i) / kLayers - 0.5f));
    dl->AddRectFilled(layer.Min, layer.Max, to_imgui(scale_color(colour, 1.0f / kLayers)), radius);
  }
}

// A closed outline drawn 5 on, 4 off.
void dashed_outline(ImDrawList* dl, const std::vector<ImVec2>& points, ImU32 colour) {
  // The phase runs on across corners. An arc piece of a 13-option wheel is only about 3 pixels
  // long, so restarting at each point would draw the arcs solid.
  float phase = 0.0f;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const ImVec2 a = points[i], b = points[(i + 1) % points.size()];
    const ImVec2 d = b - a;
    const float length = std::sqrt(d.x * d.x + d.y * d.y);
    float t = 0.0f;
    while (t < length) {
      const float cycle = std::fmod(phase, 9.0f);
      const bool on = cycle < 5.0f;
      // Each run stops at the end of the dash, the gap or the edge, whichever comes first. A
      // 12-pixel edge from phase 0 draws 5, skips 4 and draws 3; the next edge then draws the
      // remaining 2. An edge of zero length never enters the loop, so the divisions by length
      // hold.
      const float run = std::min(on ? 5.0f - cycle : 9.0f - cycle, length - t);
      if (on) dl->AddLine(a + d * (t / length), a + d * ((t + run) / length), colour, 1.0f);
      t += run;
      phase += run;
    }
  }
}

void paint_sunburst(ImDrawList* dl, const ImRect& square, ImU32 colour) {
  const ImVec2 c = square.GetCenter();
  const float r = std::min(square.GetWidth(), square.GetHeight()) * 0.5f;
  for (int j = 0; j < 12; ++j) {
    const float a = static_cast<float>(j) * std::numbers::pi_v<float> / 6.0f;
    // u points along the spoke and v across it. The spokes alternate between long and short and
    // taper outwards; the disc drawn last covers their inner ends.
    const ImVec2 u(std::sin(a), -std::cos(a)), v(std::cos(a), std::sin(a));
    const float len = j % 2 == 0 ? 0.95f : 0.66f;
    dl->AddQuadFilled(c + u * (0.06f * r) - v * (0.135f * r), c + u * (len * r) - v * (0.055f * r),
                      c + u * (len * r) + v * (0.055f * r), c + u * (0.06f * r) + v * (0.135f * r),
                      colour);
  }
  dl->AddCircleFilled(c, 0.12f * r, colour, 16);
}

bool is_claude(std::string_view key) { return text::equals_ignore_ascii_case(key, "claude"); }

// Paints a glow, then the provider's logo. Without a usable texture it falls back to a drawn
// sunburst for the Claude key and to the initials for other keys. `o` is the wheel's opening and
// `h` the option's highlight.
void paint_option_icon(ImDrawList* dl, const WheelOption& option, ImVec2 c, float side, float o,
                       float h) {
  const ImRect square(c - ImVec2(side, side) * 0.5f, c + ImVec2(side, side) * 0.5f);
  const bool installed = option.state == WheelState::Installed;
  ImRect glow = square;
  glow.Expand(std::min(0.12f * side, 6.0f));
  soft_square(dl, glow, 10.0f,
              installed ? scale_color(kBlue, std::min((0.16f + 0.32f * h) * o, 0.48f))
                        : Color::stored(0, 0, 0, static_cast<std::uint8_t>(60.0f * o)),
              std::clamp(0.28f * side, 8.0f, 16.0f));
  // Options that cannot be started are dimmed through this opacity, which applies to the logo, its
  // tile and the sunburst but not to the initials.
  const float p = installed ? o : option.state == WheelState::NotInstalled ? 0.45f * o : 0.32f * o;
  const float k = std::floor(0.22f * side);
  ImRect tile = square;
  tile.Expand(3.0f);
  if (auto logo = ui::provider_logo_texture(option.logo_key); logo && logo->texture) {
    if (logo->coverage < 0.62f)
      dl->AddRectFilled(tile.Min, tile.Max, to_imgui(scale_color(Color::rgb(247, 248, 250), p)), k);
    // ImGui multiplies a texture by its tint: white keeps the logo's own colours, while the
    // near-black tint turns a bright monochrome logo dark.
    const Color tint = logo->monochrome && logo->luminance > 0.55f
                           ? scale_color(Color::rgb(24, 24, 27), p)
                           : scale_color(ui::palette::kWhite, p);
    dl->AddImageRounded(logo->texture, square.Min, square.Max, ImVec2(0, 0), ImVec2(1, 1),
                        to_imgui(tint), k);
  } else if (is_claude(option.logo_key)) {
    dl->AddRectFilled(tile.Min, tile.Max, to_imgui(scale_color(Color::rgb(240, 238, 230), p)), k);
    paint_sunburst(dl, square, to_imgui(scale_color(Color::rgb(217, 119, 87), p)));
  } else {
    ui::paint_provider_logo(dl, square, option.initials, installed ? kBlue : ui::palette::kMuted,
                            std::max(0.42f * side, 9.0f) * o);
  }
}

}  // namespace

// Paints from the back forwards: shadow, sectors with their icons, centre, caption. An empty
// result can mean that nothing was painted or that the wheel was painted without a caption.
// Lengths are multiplied by the opening, so the wheel grows out of its centre.
std::optional<WheelCaption> paint_wheel(ImDrawList* dl, std::span<const WheelOption> options,
                                        const WheelPaint& look) {
  const float o = look.opening;
  const std::size_t n = options.size();
  if (o <= 0.01f || n == 0) return std::nullopt;
  const ImVec2 c = look.centre;
  const float big_r = wheel_outer_radius(n);
  const float icon_r = kWheelInnerRadius + 0.6f * (big_r - kWheelInnerRadius);
  soft_disc(dl, c, (26.0f + big_r) * o, Color::stored(0, 0, 0, static_cast<std::uint8_t>(150 * o)),
            34.0f * o);
  constexpr float kTurn = 2.0f * std::numbers::pi_v<float>;
  const float sector = kTurn / static_cast<float>(n);
  // The icon's side is that of a square inside the largest circle that fits around the icon's
  // middle, less 5 pixels. For 13 options, half the distance to the next icon is about 33.1 and
  // the room to the outer edge 46.8, so the side is (33.1 - 5) * 1.414, about 39.7.
  const float b = std::clamp((std::min(std::sin(std::numbers::pi_v<float> / n) * icon_r,
                                       0.4f * (big_r - kWheelInnerRadius)) -
                              5.0f) *
                                 std::numbers::sqrt2_v<float>,
                             0.0f, 40.0f);
  for (std::size_t k = 0; k < n; ++k) {
    const WheelOption& option = options[k];
    // The highlights may be fewer than the options; the rest count as not highlighted.
    const float h = k < look.highlight.size() ? look.highlight[k] : 0.0f;
    const float r0 = (kWheelInnerRadius + 2.0f * h) * o;
    const float r1 = (big_r - 2.0f + 10.0f * h) * o;
    const float a0 = sector * static_cast<float>(k);
    Color fill;
    switch (option.state) {
      case WheelState::Installed:
        fill = lerp_color(kBase, kBlue, 0.08f + 0.34f * h);
        break;
      case WheelState::NotInstalled:
        fill = lerp_color(lerp_color(kBase, kPureBlack, 0.4f), kGrey, 0.18f * h);
        break;
      case WheelState::NotSupported:
        fill = lerp_color(lerp_color(kBase, kPureBlack, 0.55f), kGrey, 0.14f * h);
        break;
    }
    if (k % 2 == 1) fill = lerp_color(fill, kGrey, 0.1f);
    // Runs clockwise along the outer arc and back along the inner one, so that the points form a
    // single closed loop for the border.
    std::vector<ImVec2> outline;
    for (int seg = 0; seg <= kArcSegments; ++seg)
      outline.push_back(polar(c, a0 + sector * seg / kArcSegments, r1));
    for (int seg = kArcSegments; seg >= 0; --seg)
      outline.push_back(polar(c, a0 + sector * seg / kArcSegments, r0));
    const ImU32 fill_col = to_imgui(scale_color(fill, o));
    for (int seg = 0; seg < kArcSegments; ++seg) {
      // A ring sector is not convex, so it is filled as a strip of quads. Outer point seg and
      // point 57 - seg share an angle: the first quad uses points 0, 1, 56 and 57.
      const std::size_t inner = 2 * kArcSegments + 1 - seg;
      dl->AddQuadFilled(outline[seg], outline[seg + 1], outline[inner - 1], outline[inner],
                        fill_col);
    }
    switch (option.state) {
      case WheelState::Installed:
        dl->AddPolyline(outline.data(), static_cast<int>(outline.size()),
                        to_imgui(scale_color(lerp_color(fill, kBlue, 0.22f + 0.5f * h), o)),
                        ImDrawFlags_Closed, 1.0f);
        break;
      case WheelState::NotInstalled:
        dl->AddPolyline(outline.data(), static_cast<int>(outline.size()),
                        to_imgui(scale_color(lerp_color(fill, kGrey, 0.6f), o)), ImDrawFlags_Closed,
                        1.0f);
        break;
      case WheelState::NotSupported:
        dashed_outline(
            dl, outline,
            to_imgui(scale_color(lerp_color(fill, Color::rgb(52, 52, 56), 0.55f + 0.2f * h), o)));
        break;
    }
    paint_option_icon(dl, option, polar(c, a0 + sector * 0.5f, icon_r * o), (b + 3.0f * h) * o, o,
                      h);
  }
  // The centre with its three dots.
  dl->AddCircleFilled(c, 60.0f * o, to_imgui(scale_color(Color::rgb(5, 5, 5), o)), 48);
  const ImU32 dot = to_imgui(scale_color(ui::palette::kMuted, o));
  for (float dx : {-13.6f, 0.0f, 13.6f})
    dl->AddCircleFilled(c + ImVec2(dx * o, 0), 3.196f * o, dot, 12);
  // The caption of the highlighted option, on a box that hides what lies under it.
  if (!look.labelled || *look.labelled >= n) return std::nullopt;
  const WheelOption& option = options[*look.labelled];
  const std::string text = option.name + " · " + option.detail;
  const ImVec2 ts = ui::text_size(ui::FontFamily::Proportional, 12.0f, text);
  const ImVec2 half = (ts + ImVec2(14, 8)) * 0.5f;
  ImVec2 box_c = c + ImVec2(0, (big_r + 20.0f) * o);
  if (look.bounds) {
    const ImRect& b = *look.bounds;
    // Goes above only if it fits there. With 13 options fully open, a centre at y = 300, a box 20
    // high and bounds from 0 to 500, the box below would end at 515, so it moves up to 85..105.
    const float above = c.y - (big_r + 20.0f) * o;
    if (box_c.y + half.y > b.Max.y && above - half.y >= b.Min.y) box_c.y = above;
    // Inside the bounds; a box wider or taller than they are keeps to their left or top.
    box_c.x = std::max(std::min(box_c.x, b.Max.x - half.x), b.Min.x + half.x);
    box_c.y = std::max(std::min(box_c.y, b.Max.y - half.y), b.Min.y + half.y);
  }
  const ImRect box(box_c - half, box_c + half);
  soft_square(dl, box, 4.0f, scale_color(Color::rgb(5, 5, 5), 0.92f * o), 2.0f);
  dl->AddRectFilled(box.Min, box.Max, to_imgui(scale_color(Color::rgb(5, 5, 5), o)), 4.0f);
  dl->AddRect(box.Min, box.Max, to_imgui(scale_color(Color::rgb(52, 52, 56), o)), 4.0f, 0, 1.0f);
  const ImVec2 text_min = box_c - ts * 0.5f;
  ui::draw_text(dl, ui::FontFamily::Proportional, 12.0f, text_min,
                to_imgui(option.state == WheelState::Installed ? ui::palette::kText : ui::palette::kMuted), text);
  return WheelCaption{box, ImRect(text_min, text_min + ts)};
}

void paint_add_agent_button(ImDrawList* dl, const ImRect& button, float s, Color accent,
                            bool hovered) {
  dl->AddRectFilled(button.Min, button.Max, to_imgui(scale_color(accent, hovered ? 0.22f : 0.12f)),
                    9.0f);
  const float size = std::max(13.0f * s, 10.0f);
  const ImU32 colour = to_imgui(hovered ? ui::palette::kWhite : accent);
  const char* label = "Add agent";
  const ImVec2 ts = ui::text_size(ui::FontFamily::Proportional, size, label);
  const float arm = std::max(6.0f * s, 4.0f);  // half the plus sign's length
  const float gap = 5.0f * s;
  // The plus sign and the label are centred as one group. At scale 1 with a label 60 wide the
  // group is 77, so the plus is centred 32.5 left of the middle and the text starts 21.5 left of
  // it.
  const float group = 2 * arm + gap + ts.x;
  const ImVec2 c = button.GetCenter();
  const ImVec2 plus(c.x - group * 0.5f + arm, c.y);
  dl->AddLine(plus - ImVec2(arm, 0), plus + ImVec2(arm, 0), colour, 1.6f);
  dl->AddLine(plus - ImVec2(0, arm), plus + ImVec2(0, arm), colour, 1.6f);
  ui::draw_text(dl, ui::FontFamily::Proportional, size,
                ImVec2(plus.x + arm + gap, c.y - ts.y * 0.5f), colour, label);
}

}  // namespace kestrane::campus
