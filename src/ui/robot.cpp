/*
 * Turns a key and a variant into a figure number and a tint, then paints that figure as filled
 * shapes scaled to a rectangle. robot_look() makes the choice from the key's hash;
 * paint_agent_robot() combines it with the head outline and the light points of the same figure
 * number. Coordinates stay in figure units until the at() helper maps them to the screen. Nothing
 * is kept between calls, so equal input gives an equal picture.
 */
#include "ui/robot.h"

#include <algorithm>

namespace kestrane::ui {
namespace {

const ImVec2 kLights0[] = {{22.5f, 8.0f}, {41.5f, 8.0f}};
const ImVec2 kLights1[] = {{32.0f, 5.0f}};
const ImVec2 kLights2[] = {{16.5f, 10.5f}, {47.5f, 10.5f}};
const ImVec2 kLights3[] = {{10.0f, 17.0f}, {54.0f, 17.0f}};
const ImVec2 kLights4[] = {{32.0f, 10.0f}};
const ImVec2 kLights5[] = {{9.5f, 14.0f}, {54.5f, 14.0f}};

// Head outline per figure, in figure units: left, top, right, bottom and corner radius.
struct Head {
  float l, t, r, b, radius;
};
// Indexed by figure number, as the cases of robot_light_points() are: a changed head needs its
// lights checked against it, and a new figure needs an entry in both and a higher kRobotFigures.
constexpr Head kHeads[kRobotFigures] = {
    {14, 12, 50, 40, 8}, {16, 10, 48, 40, 14}, {10, 14, 54, 40, 6},
    {14, 20, 50, 44, 10}, {18, 14, 46, 42, 4}, {14, 18, 50, 44, 12},
};

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Read as unsigned char, so a byte of 0x80 or more is not sign-extended into the upper bits of
  // the hash.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

RobotLook robot_look(std::uint8_t variant, std::string_view key) {
  const std::uint64_t h = fnv1a64(key);
  RobotLook look;
  // The tint uses the remainder by 12 and the figure the quotient, so that one does not fix the
  // other. A hash of 100 gives tint 4 and, from 100 / 12 = 8, figure 8 mod 6 = 2.
  look.tint = kAgentTints[h % kAgentTints.size()];
  if (variant == 0)
    look.figure = static_cast<int>((h / 12) % kRobotFigures);
  else
    look.figure = variant == 1 ? 1 : 0;
  return look;
}

std::span<const ImVec2> robot_light_points(int figure) {
  switch (figure) {
    case 1: return kLights1;
    case 2: return kLights2;
    case 3: return kLights3;
    case 4: return kLights4;
    case 5: return kLights5;
    default: return kLights0;
  }
}

void paint_agent_robot(ImDrawList* dl, const ImRect& rect, std::uint8_t variant,
                       std::string_view key) {
  const ImRect clip(dl->GetClipRectMin(), dl->GetClipRectMax());
  if (!clip.Overlaps(rect)) return;
  const RobotLook look = robot_look(variant, key);
  // Bust: as wide as the rectangle, 50 of the figure's 64 units high, centred.
  const float unit = rect.GetWidth() / 64.0f;
  const ImVec2 centre = rect.GetCenter();
  // For a 40 by 40 rectangle at the origin, unit is 0.625 and the top lies at 20 - 15.625 = 4.375,
  // which leaves the same margin below the bust.
  const ImVec2 origin(rect.Min.x, centre.y - 25.0f * unit);
  auto at = [&](float x, float y) { return ImVec2(origin.x + x * unit, origin.y + y * unit); };
  const ImU32 body = to_imgui(look.tint);
  const ImU32 face = to_imgui(scale_color(look.tint, 0.22f));
  const ImU32 dark = to_imgui(Color::hex(0x0D0E11));

  const Head& head = kHeads[std::clamp(look.figure, 0, kRobotFigures - 1)];
  // Shoulders, neck, head and face plate.
  dl->AddRectFilled(at(8, 44), at(56, 50), body, 5.0f * unit, ImDrawFlags_RoundCornersTop);
  // The neck runs one unit into the head and one into the shoulders, so no seam shows between the
  // shapes.
  dl->AddRectFilled(at(28, head.b - 1), at(36, 45), body);
  dl->AddRectFilled(at(head.l, head.t), at(head.r, head.b), body, head.radius * unit);
  dl->AddRectFilled(at(head.l + 4, head.t + 6), at(head.r - 4, head.b - 5), face,
                    std::max(head.radius - 3.0f, 1.0f) * unit);
  // Eyes.
  const float eye_y = (head.t + head.b) * 0.5f + 1.0f;
  // Figure 0 has its eyes at y = (12 + 40) / 2 + 1 = 27, seven units to either side of the middle,
  // x = 32.
  dl->AddCircleFilled(at(25, eye_y), 2.6f * unit, body, 12);
  dl->AddCircleFilled(at(39, eye_y), 2.6f * unit, body, 12);
  // Status lights on their stalks or ears.
  for (const ImVec2& p : robot_light_points(look.figure)) {
    const ImVec2 c = at(p.x, p.y);
    // Clamping the light to the head's box finds the box point nearest to it, where the stalk
    // ends. Figure 0's light at (22.5, 8) gets a vertical stalk to (22.5, 12); figure 3's at (10,
    // 17) joins the corner (14, 20).
    const float nearest_x = std::clamp(p.x, head.l, head.r);
    const float nearest_y = std::clamp(p.y, head.t, head.b);
    dl->AddLine(c, at(nearest_x, nearest_y), body, std::max(1.5f * unit, 1.0f));
    dl->AddCircleFilled(c, 2.6f * unit, body, 12);
    dl->AddCircleFilled(c, 1.2f * unit, dark, 8);
  }
}

}  // namespace kestrane::ui
