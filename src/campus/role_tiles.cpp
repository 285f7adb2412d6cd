/*
 * Draws role tiles and link glyphs straight into an ImDrawList and runs the clickable grid from
 * which a role is picked. For each role the grid reserves a rectangle, paints background, picture
 * and caption into it, then writes a click back through the caller's selection. An empty optional
 * stands for any role throughout, with a colour and picture of its own. The selection belongs to
 * the caller; nothing here is kept between frames.
 */
#include "campus/role_tiles.h"

#include <algorithm>
#include <cmath>

#include "campus/collaboration.h"
#include "campus/figure.h"
#include "ui/fonts.h"

namespace kestrane::campus {
namespace {

using ui::Color;

// Indexed by the integer value of store::Specialty, so the order must follow the enum and each
// value must lie within 0..7.
constexpr Color kRoleAccents[8] = {Color::hex(0xA78BFA), Color::hex(0x60A5FA), Color::hex(0xFB923C),
                                   Color::hex(0xF472B6), Color::hex(0x34D399), Color::hex(0x22D3EE),
                                   Color::hex(0x818CF8), Color::hex(0xFBBF24)};
constexpr Color kAnyRole = Color::hex(0x00EDFF);
constexpr Color kAnyRoleText = Color::hex(0xA0A0AA);
constexpr Color kTileGround = Color::rgb(17, 17, 19);
constexpr Color kTileFloor = Color::rgb(5, 5, 5);
constexpr Color kTileStroke = Color::rgb(52, 52, 56);
constexpr Color kRoleTileText = Color::hex(0xF4F4F5);

Color half(Color c) { return Color::stored(c.r() / 2, c.g() / 2, c.b() / 2, c.a() / 2); }

// direction is 1 for right and -1 for left, and puts the base behind the tip. With tip (100, 50)
// and direction 1 the base corners are (95, 45) and (95, 55).
void filled_arrowhead(ImDrawList* dl, ImVec2 tip, float direction, ImU32 colour, bool outline) {
  const ImVec2 a(tip.x - direction * 5.0f, tip.y - 5.0f), b(tip.x - direction * 5.0f, tip.y + 5.0f);
  dl->AddTriangleFilled(tip, a, b, colour);
  if (outline) dl->AddTriangle(tip, a, b, colour, 1.7f);
}

}  // namespace

Color role_accent(std::optional<store::Specialty> role) {
  return role ? kRoleAccents[static_cast<int>(*role)] : kAnyRole;
}

Color role_text_colour(std::optional<store::Specialty> role) {
  return role ? kRoleAccents[static_cast<int>(*role)] : kAnyRoleText;
}

// A tile is 78 wide with a gap of 6, and the last tile in a row needs no gap, hence the added 6:
// width 330 gives 336 / 84 = 4 columns, 329 gives 3. The lower bound also keeps the grid's modulo
// by the column count from dividing by zero.
int role_grid_columns(float width) {
  return std::clamp(static_cast<int>(std::floor((width + 6.0f) / 84.0f)), 1, 4);
}

void paint_specialty_tile(ImDrawList* dl, const ImRect& r, Color role_colour, bool selected,
                          bool hovered) {
  const Color base = ui::lerp_color(kTileGround, role_colour, selected ? 0.2f : hovered ? 0.12f : 0.03f);
  ui::paint_gradient_rect(dl, r.Min, r.Max, base, base, kTileFloor, kTileFloor);
  dl->AddRect(r.Min, r.Max, ui::to_imgui(selected || hovered ? role_colour : kTileStroke), 0, 0, 1.0f);
  if (selected)
    dl->AddLine(ImVec2(r.Min.x + 1, r.Min.y + 1), ImVec2(r.Max.x - 1, r.Min.y + 1),
                ui::to_imgui(role_colour), 2.0f);
  const ImU32 tick = ui::to_imgui(half(role_colour));
  dl->AddLine(ImVec2(r.Min.x + 2, r.Max.y - 2), ImVec2(r.Min.x + 11, r.Max.y - 2), tick, 1.0f);
  dl->AddLine(ImVec2(r.Max.x - 2, r.Min.y + 2), ImVec2(r.Max.x - 11, r.Min.y + 2), tick, 1.0f);
}

void paint_link_kind_glyph(ImDrawList* dl, const ImRect& r, int kind, Color colour) {
  const float mid = (r.Min.y + r.Max.y) * 0.5f;
  const ImU32 c = ui::to_imgui(colour);
  dl->AddCircle(ImVec2(r.Min.x + 13, mid), 6.0f, c, 16, 1.6f);
  dl->AddCircle(ImVec2(r.Max.x - 13, mid), 6.0f, c, 16, 1.6f);
  dl->AddLine(ImVec2(r.Min.x + 22, mid), ImVec2(r.Max.x - 22, mid), c, 1.7f);
  const bool outline = colour.a() != 0;
  if (kind == 0 || kind == 1) filled_arrowhead(dl, ImVec2(r.Max.x - 22, mid), 1.0f, c, outline);
  if (kind == 0 || kind == 2) filled_arrowhead(dl, ImVec2(r.Min.x + 22, mid), -1.0f, c, outline);
}

void paint_role_picture(ImDrawList* dl, const ImRect& r, std::optional<store::Specialty> role) {
  if (role) {
    paint_role_art(dl, r, static_cast<int>(*role), ui::palette::kWhite);
    return;
  }
  const ImVec2 h = r.GetSize() * 0.5f;
  const store::Specialty cells[4] = {store::Specialty::Builder, store::Specialty::Explorer,
                                     store::Specialty::Planner, store::Specialty::Reviewer};
  // i % 2 picks the column and i / 2 the row, so cell 1 (Explorer) lands top right and cell 2
  // (Planner) bottom left.
  for (int i = 0; i < 4; ++i) {
    const ImVec2 at(r.Min.x + (i % 2) * h.x, r.Min.y + (i / 2) * h.y);
    paint_role_art(dl, ImRect(at, at + h), static_cast<int>(cells[i]), ui::palette::kWhite);
  }
}

bool specialty_tile_grid(const char* name, std::optional<store::Specialty>& selected,
                         const store::SpecialtySet& specialties, bool enabled) {
  std::vector<std::optional<store::Specialty>> roles{std::nullopt};
  roles.insert(roles.end(), specialties.begin(), specialties.end());
  const int columns = role_grid_columns(ImGui::GetContentRegionAvail().x);
  bool clicked = false;
  ImGui::PushID(name);
  // This spacing must match the 6 that role_grid_columns assumes, or a full row would no longer
  // fit the width.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  ImGui::BeginDisabled(!enabled);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < roles.size(); ++i) {
    if (i % static_cast<std::size_t>(columns) != 0) ImGui::SameLine();
    const std::optional<store::Specialty> role = roles[i];
    // The id comes from the role rather than its position, so it stays the same when the
    // specialties change; 8 lies just past the accent table's indices and marks any role.
    // PushID(name) keeps two grids in one window apart.
    const ImGuiID id = ImGui::GetID(reinterpret_cast<const void*>(static_cast<std::intptr_t>(role ? static_cast<int>(*role) : 8)));
    const ui::Response r = ui::allocate(ImVec2(78, 80), id, ui::Sense::Click);
    note_editor_control(std::string(name) + "-" +
                        (role ? std::string(store::specialty_name(*role)) : std::string("any")));
    paint_specialty_tile(dl, r.rect, role_accent(role), selected == role, r.hovered);
    const ImVec2 c(r.rect.GetCenter().x, r.rect.Min.y + 29);
    const float side = 46;
    paint_role_picture(dl, ImRect(c - ImVec2(side, side) * 0.5f, c + ImVec2(side, side) * 0.5f), role);
    const std::string_view label = store::specialty_caption(role);
    const char* end = label.data() + label.size();
    const ImVec2 ts = ui::text_size(ui::FontFamily::Proportional, 11.0f, label.data(), end);
    ui::draw_text(dl, ui::FontFamily::Proportional, 11.0f,
                  ImVec2(c.x - ts.x * 0.5f, r.rect.Max.y - 13 - ts.y * 0.5f), ui::to_imgui(kRoleTileText),
                  label.data(), end);
    // The tile is already painted, so its selected look appears in the next frame. Clicking the
    // role that is already selected also counts, which lets a caller take it as a confirmation.
    if (r.clicked && enabled) {
      selected = role;
      clicked = true;
    }
  }
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopID();
  return clicked;
}

}  // namespace kestrane::campus
