/*
 * Paints agents in body units, 64 wide and 84 high, and role pictures on a 16-unit square, so one
 * scale factor per call sizes everything. The agent painter fits the body into the given rect,
 * draws torso and limbs, has ui::paint_agent_robot put the bust on top and lays the status lights
 * over that. The role painter picks a base colour by cell, tints it and draws a dim plate under
 * the strokes. No state is kept between calls: the blinking follows from the time passed in and
 * the hash of the identity.
 */
#include "campus/figure.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/repaint.h"
#include "ui/robot.h"

namespace kestrane::campus {
namespace {

// A tint channel of 255 leaves the colour's channel unchanged, and the added 127 rounds to
// nearest: 100 by 128 gives (12800 + 127) / 255 = 50. Alpha is multiplied too, so a translucent
// tint fades the picture.
ui::Color multiply(ui::Color c, ui::Color tint) {
  auto ch = [](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>((static_cast<unsigned>(a) * b + 127) / 255);
  };
  return ui::Color::stored(ch(c.r(), tint.r()), ch(c.g(), tint.g()), ch(c.b(), tint.b()),
                           ch(c.a(), tint.a()));
}

// Indexed by cell, so the order has to match the cases in paint_role_art.
constexpr ui::Color kRoleColors[kRoleCount] = {ui::Color::hex(0xB653FF), ui::Color::hex(0x62A0FF),
                                               ui::Color::hex(0xFFBF48), ui::Color::hex(0x46E89F),
                                               ui::Color::hex(0x00EDFF), ui::Color::hex(0xFF815C),
                                               ui::Color::hex(0xFF70A8), ui::Color::hex(0xD0EA64)};

}  // namespace

ImRect figure_rect(const ImRect& rect) {
  // The tighter side decides: a 64 by 200 rect gives a figure 84 high and 64 wide, a 128 by 42
  // rect one 42 high and 32 wide.
  const float h = std::min(rect.GetWidth() * 84.0f / 64.0f, rect.GetHeight());
  const float w = h * 64.0f / 84.0f;
  const ImVec2 c = rect.GetCenter();
  return ImRect(ImVec2(c.x - w * 0.5f, c.y - h * 0.5f), ImVec2(c.x + w * 0.5f, c.y + h * 0.5f));
}

float status_light_intensity(std::uint64_t hash, int light, double time, bool reduced_motion) {
  if (reduced_motion) return 0.75f;
  // The hash shifts the wave by 0 to just under 1 second, which keeps agents with different names
  // from blinking in step.
  const double phase = static_cast<double>(hash % 997) / 997.0 + time;
  const double s = std::sin(phase * 2.0 * std::numbers::pi / 0.9);
  const double wave = light == 0 ? s : -s;
  // Maps the wave from -1..1 to 0.18..1. The second light takes the negated wave, so while one is
  // at 1 the other is at 0.18.
  return static_cast<float>((wave * 0.5 + 0.5) * 0.82 + 0.18);
}

void paint_agent_figure(ImDrawList* dl, const ImRect& rect, std::uint8_t selector,
                        std::string_view identity, std::uint8_t status, bool reduced_motion,
                        double time) {
  const ImRect clip(dl->GetClipRectMin(), dl->GetClipRectMax());
  // Returning here also skips the repaint request at the end, so a working agent outside the clip
  // doesn't keep frames coming.
  if (!clip.Overlaps(rect)) return;
  const std::uint64_t hash = ui::fnv1a64(identity);
  const ui::RobotLook look = ui::robot_look(selector, identity);
  const ImRect fig = figure_rect(rect);
  const float g = fig.GetHeight() / 84.0f;
  auto at = [&](float x, float y) { return ImVec2(fig.Min.x + x * g, fig.Min.y + y * g); };
  const ImU32 body = ui::to_imgui(look.tint);
  const ImU32 shade = ui::to_imgui(ui::scale_color(look.tint, 0.55f));
  // Torso, arms and legs under the bust (the bust covers units 0 to 50).
  dl->AddRectFilled(at(14, 48), at(50, 70), body, 6.0f * g);
  dl->AddRectFilled(at(20, 53), at(44, 64), shade, 3.0f * g);
  dl->AddRectFilled(at(5, 50), at(12, 68), body, 3.0f * g);
  dl->AddRectFilled(at(52, 50), at(59, 68), body, 3.0f * g);
  dl->AddRectFilled(at(18, 70), at(29, 84), body, 2.5f * g, ImDrawFlags_RoundCornersBottom);
  dl->AddRectFilled(at(35, 70), at(46, 84), body, 2.5f * g, ImDrawFlags_RoundCornersBottom);
  // The torso starts at unit 48, two units above the bust's lower edge, so the bust has to be
  // painted after it to hide the seam.
  ui::paint_agent_robot(dl, ImRect(fig.Min, ImVec2(fig.Max.x, fig.Min.y + 50.0f * g)), selector,
                        identity);

  if (status != 2) return;
  const auto lights = ui::robot_light_points(look.figure);
  for (std::size_t j = 0; j < lights.size(); ++j) {
    const float i = status_light_intensity(hash, static_cast<int>(j), time, reduced_motion);
    const ImVec2 c = at(lights[j].x, lights[j].y);
    // Widest and faintest first, so the smaller, brighter shapes land on top. At an intensity of
    // 0.75 the tint is scaled by 0.045, 0.0975 and 0.2625 for the discs and by 0.75 for the square
    // core.
    dl->AddCircleFilled(c, 6.0f * g, ui::to_imgui(ui::scale_color(look.tint, i * 0.06f)), 16);
    dl->AddCircleFilled(c, 4.0f * g, ui::to_imgui(ui::scale_color(look.tint, i * 0.13f)), 16);
    dl->AddCircleFilled(c, 2.5f * g, ui::to_imgui(ui::scale_color(look.tint, i * 0.35f)), 12);
    const float half = 1.25f * g;
    dl->AddRectFilled(c - ImVec2(half, half), c + ImVec2(half, half),
                      ui::to_imgui(ui::scale_color(look.tint, i)));
  }
  // Gives at least 18 frames per blink of 0.9 seconds. With reduced motion the intensity is
  // constant, so no further frame is needed.
  if (!reduced_motion) ui::request_repaint_within(50);
}

ui::Color role_art_color(int cell) {
  if (cell < 0 || cell >= kRoleCount) return ui::kTransparent;
  return kRoleColors[cell];
}

void paint_role_art(ImDrawList* dl, const ImRect& rect, int cell, ui::Color tint) {
  if (cell < 0 || cell >= kRoleCount) return;
  const ImRect clip(dl->GetClipRectMin(), dl->GetClipRectMax());
  if (!clip.Overlaps(rect)) return;
  // Drawn on a 16-unit grid inside the rect.
  const float u = std::min(rect.GetWidth(), rect.GetHeight()) / 16.0f;
  // Puts grid point (8, 8) on the rect's centre, so a rect that isn't square leaves equal margins
  // along its longer side.
  const ImVec2 o = rect.GetCenter() - ImVec2(8 * u, 8 * u);
  auto at = [&](float x, float y) { return ImVec2(o.x + x * u, o.y + y * u); };
  const ImU32 col = ui::to_imgui(multiply(kRoleColors[cell], tint));
  const ImU32 dim = ui::to_imgui(multiply(ui::scale_color(kRoleColors[cell], 0.35f), tint));
  // Strokes never get thinner than 1, which takes effect once the shorter side is below about
  // 13.3.
  const float w = std::max(1.2f * u, 1.0f);
  dl->AddRectFilled(at(0.5f, 0.5f), at(15.5f, 15.5f), dim, 3 * u);
  switch (cell) {
    case 0:  // orchestrator: a hub with three spokes
      for (ImVec2 p : {at(8, 3), at(3.5f, 12), at(12.5f, 12)}) {
        dl->AddLine(at(8, 8.5f), p, col, w);
        dl->AddCircleFilled(p, 1.8f * u, col, 12);
      }
      dl->AddCircleFilled(at(8, 8.5f), 2.4f * u, col, 12);
      break;
    case 1:  // planner: a checklist
      for (float y : {4.5f, 8.0f, 11.5f}) {
        dl->AddRectFilled(at(3.5f, y - 1), at(5.5f, y + 1), col);
        dl->AddLine(at(7, y), at(12.5f, y), col, w);
      }
      break;
    case 2:  // builder: a hammer
      dl->AddRectFilled(at(4, 3.5f), at(12, 7), col, u);
      dl->AddRectFilled(at(7, 7), at(9, 13), col);
      break;
    case 3:  // writer: a pen over a line
      dl->AddLine(at(4.5f, 11.5f), at(11.5f, 4.5f), col, 2 * w);
      dl->AddTriangleFilled(at(3.5f, 12.5f), at(4.2f, 10.2f), at(5.8f, 11.8f), col);
      dl->AddLine(at(3.5f, 13.5f), at(12.5f, 13.5f), col, w);
      break;
    case 4:  // reviewer: a tick in a ring
      dl->AddCircle(at(8, 8), 5.2f * u, col, 20, w);
      dl->AddLine(at(5.3f, 8.2f), at(7.3f, 10.2f), col, 1.5f * w);
      dl->AddLine(at(7.3f, 10.2f), at(11, 6), col, 1.5f * w);
      break;
    case 5:  // explorer: a magnifier
      dl->AddCircle(at(7, 7), 3.6f * u, col, 20, 1.4f * w);
      dl->AddLine(at(9.6f, 9.6f), at(13, 13), col, 2 * w);
      break;
    case 6:  // watcher: an eye
      // The two curves share their end points and form the lids. Halfway along they reach y = 5.25
      // and 10.75, so the pupil of radius 2 around y = 8 fits between them.
      dl->AddBezierQuadratic(at(2.5f, 8), at(8, 2.5f), at(13.5f, 8), col, w, 16);
      dl->AddBezierQuadratic(at(2.5f, 8), at(8, 13.5f), at(13.5f, 8), col, w, 16);
      dl->AddCircleFilled(at(8, 8), 2 * u, col, 12);
      break;
    case 7:  // advisor: a speech bubble
      dl->AddRectFilled(at(3, 3.5f), at(13, 10.5f), col, 2 * u);
      dl->AddTriangleFilled(at(5, 10), at(8, 10), at(5, 13), col);
      break;
    default:
      break;
  }
}

}  // namespace kestrane::campus
