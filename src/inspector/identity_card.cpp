/*
 * Draws an agent's identity card and the box that asks before retiring it, and returns what the
 * user did without acting on it. show_identity_card lays a left column (robot, name, status row)
 * beside a right one (retire button, rate limits), adds an optional section below, and paints the
 * background last, when the height is known. Widths, colours and the background mesh come from
 * functions that only compute. The name buffer, the room index and the account choice belong to
 * the caller and are changed in place while drawing.
 */
#include "inspector/identity_card.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "console/usage_view.h"
#include "imgui.h"
#include "imgui_stdlib.h"
#include "inspector/frame_box.h"
#include "inspector/row_pane.h"
#include "ui/animation.h"
#include "ui/cards.h"
#include "ui/fonts.h"
#include "ui/logos.h"
#include "ui/robot.h"
#include "ui/widgets.h"

namespace kestrane::inspector {
namespace {

using ui::Color;

// The least height of the card's head: shorter columns are filled up to it, taller ones push the
// head's bottom further down.
constexpr float kRowHeight = 92.0f;


int round_channel(float x) { return static_cast<int>(std::lround(x)); }

void paint_mesh(ImDrawList* dl, const CardMesh& mesh) {
  const ImVec2 uv = dl->_Data->TexUvWhitePixel;
  dl->PrimReserve(static_cast<int>(mesh.indices.size()), static_cast<int>(mesh.points.size()));
  // `base` is read after PrimReserve, which may start a new vertex range and reset the running
  // index, and before the vertices are written, which advances it. The mesh's indices count from
  // its own first point, so each is shifted by `base`. The two reserved counts must equal what is
  // written.
  const ImDrawIdx base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  for (std::size_t i = 0; i < mesh.points.size(); ++i)
    dl->PrimWriteVtx(mesh.points[i], uv, ui::to_imgui(mesh.colours[i]));
  for (unsigned index : mesh.indices) dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + index));
}

// The runtime text, joined to its detail, after a "wsl" chip for WSL runtimes.
void runtime_label(const IdentityCardInfo& info) {
  if (info.runtime_text.rfind("WSL", 0) == 0) {
    ui::small_chip("wsl", ui::palette::kCyan, false, false);
    ImGui::SameLine();
  }
  std::string text = info.runtime_text;
  if (!info.runtime_detail.empty()) text += " · " + info.runtime_detail;
  ui::ScopedFont font(ui::FontFamily::Proportional, 11.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(form_colours::kMutedText));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

// Raises signals only; applying or undoing a rename is left to the caller. A deactivation without
// Escape, such as a click elsewhere, counts as a commit even if the text is the same.
void name_field(std::string& buffer, IdentityCardSignals& signals) {
  ui::ScopedFont font(ui::FontFamily::Proportional, 19.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, std::max((28.0f - ImGui::GetFontSize()) * 0.5f, 0.0f)));
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 1.0f));
  ImGui::InputTextWithHint("##agent-name", "Agent name", &buffer);
  ImGui::PopStyleVar();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Rename this agent");
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  const bool active = ImGui::IsItemActive();
  const bool deactivated = ImGui::IsItemDeactivated();
  if (ImGui::IsItemActivated()) signals.rename_began = true;
  // Dear ImGui may have ended the edit itself on Escape, so the key is tested both for a field
  // that is still active and for one just deactivated. Testing it first keeps a cancel from being
  // taken for a commit.
  if ((active || deactivated) && escape) {
    if (active) ImGui::ClearActiveID();
    signals.rename_cancelled = true;
  } else if (deactivated) {
    signals.rename_committed = true;
  }
}

void status_row(const IdentityCardInfo& info, const IdentityCardExtras& extras,
                IdentityCardSignals& signals) {
  const float available = ImGui::GetContentRegionAvail().x;
  // The row's controls are 28 high: the badge centres on that, the combo and the pill
  // take it as their frame height.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, std::max((28.0f - ImGui::GetFontSize()) * 0.5f, 0.0f)));
  // Each layout.next() is told the width of the coming item before it is drawn, since a line break
  // has to be decided by then. The groups below make several widgets count as one item.
  ui::WrapLayout layout(ImGui::GetStyle().ItemSpacing.x);
  const std::string word(badge_word(info.state));
  layout.next(20.0f + ui::text_size(ui::FontFamily::Proportional, 12.0f, word).x);
  ImGui::BeginGroup();
  status_badge(info.state);
  ImGui::EndGroup();
  layout.next(ui::text_size(ui::FontFamily::Proportional, 11.5f, info.runtime_text).x);
  ImGui::BeginGroup();
  runtime_label(info);
  ImGui::EndGroup();
  if (extras.usage) {
    // (Item widths are whole pixels: rounded up, the text is not cut by the fraction.)
    // Written over the last frame's text, so the frame does not allocate. UI thread only.
    static std::string row_text;
    write_usage_row_text(row_text, *extras.usage);
    // Text, padding on both sides and a square for the arrow: 100.2 + 2 × 8 + 28 = 144.2, rounded
    // up to 145. The font size 11.5 is the one usage_limit_row draws with, so the two have to
    // change together.
    const float needed = std::ceil(ui::text_size(ui::FontFamily::Proportional, 11.5f, row_text).x +
                                   2 * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight());
    const float width = usage_row_width(available, needed);
    layout.next(width);
    ImGui::BeginDisabled(extras.usage_unavailable != nullptr);
    usage_limit_row(*extras.usage, width);
    ImGui::EndDisabled();
    // A disabled item reports no hover unless asked to, and the reason is shown just when the row
    // is disabled.
    if (extras.usage_unavailable && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      write_usage_row_text(row_text, *extras.usage);
      ImGui::SetTooltip("%s\n%s", row_text.c_str(), extras.usage_unavailable);
    }
  }
  if (extras.rooms && extras.room_choice && !extras.rooms->empty()) {
    const std::vector<std::string>& rooms = *extras.rooms;
    std::size_t& chosen = *extras.room_choice;
    // An index past the end shows "Room" and marks no entry. A pick is written straight to the
    // caller's index; no signal is raised for it.
    const std::string closed = chosen < rooms.size() ? rooms[chosen] : std::string("Room");
    // Two fifths of the row, held between 60 and 140: 300 gives 120, 100 gives 60 and 500 gives
    // 140. The same width is reserved here and set on the combo.
    layout.next(std::min(std::max(available * 0.4f, 60.0f), 140.0f));
    ImGui::SetNextItemWidth(std::min(std::max(available * 0.4f, 60.0f), 140.0f));
    const bool open = ui::begin_picker("##agent-room", closed.c_str());
    if (extras.note_control) extras.note_control("identity-room");
    if (open) {
      for (std::size_t i = 0; i < rooms.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(rooms[i].c_str(), i == chosen)) chosen = i;
        if (extras.note_control) extras.note_control("identity-room-" + std::to_string(i));
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  layout.next(76.0f);
  const ui::Response interrupt = pill_toggle_button("Interrupt", info.interrupt_enabled, false);
  if (interrupt.hovered) ImGui::SetTooltip("%s", kInterruptHover);
  if (interrupt.clicked) signals.interrupt_requested = true;
  ImGui::PopStyleVar();
}

}  // namespace

float card_inset(float width) { return width < 340.0f ? 10.0f : 14.0f; }

float usage_row_width(float available_width) { return std::clamp(0.55f * available_width, 40.0f, 124.0f); }

// The share is a floor that the text may widen up to the whole row: of 200 the share is 110, a
// need of 145 gives 145 and a need of 300 gives 200. With less than 40 available, the share's own
// minimum of 40 wins.
float usage_row_width(float available_width, float needed) {
  return std::max(usage_row_width(available_width), std::min(needed, available_width));
}

// 400 gives 136, 200 gives the minimum 76 and 500 the maximum 154.
float card_right_column_width(float available_width) {
  return std::clamp(0.34f * available_width, 76.0f, 154.0f);
}

// Labels are compared exactly, case included; any other label gets the grey.
Color provider_mark_tint(std::string_view label) {
  if (label == "Codex") return Color::hex(0x55EBC1);
  if (label == "Cursor") return Color::hex(0x5FB0FF);
  if (label == "Kiro CLI") return Color::hex(0xB67BFF);
  if (label == "OpenCode") return Color::hex(0xDAE0EB);
  if (label == "Claude Code") return Color::hex(0xF8A171);
  return Color::hex(0xA0A0AA);
}

std::string retire_consequence_text(std::string_view name) {
  return std::string(name) +
         " keeps every file it has already written. Retiring ends its provider session; it does not undo "
         "work it has done.";
}

Color retire_fill(bool enabled, bool hovered) {
  const Color f = ui::lerp_color(Color::hex(0x681F28), Color::hex(0x892733), enabled && hovered ? 1.0f : 0.0f);
  return enabled ? f : ui::scale_color(f, 0.42f);
}

Color retire_border(bool enabled) { return enabled ? Color::hex(0xBE4552) : Color::hex(0x5B373D); }

// u runs left to right and vv top to bottom, both held to 0..1 so that points outside the
// rectangle take an edge colour. The top edge goes from (23, 25, 30) to (18, 20, 25), its middle
// rounding to (21, 23, 28), and every column fades to one common bottom colour. The size floor of
// 1 avoids a division by zero.
Color card_mesh_colour(const ImRect& r, ImVec2 p) {
  const float w = std::max(r.GetWidth(), 1.0f), h = std::max(r.GetHeight(), 1.0f);
  const float u = std::clamp((p.x - r.Min.x) / w, 0.0f, 1.0f);
  const float vv = std::clamp((p.y - r.Min.y) / h, 0.0f, 1.0f);
  const Color top = Color::rgb(static_cast<std::uint8_t>(round_channel(23 - 5 * u)),
                               static_cast<std::uint8_t>(round_channel(25 - 5 * u)),
                               static_cast<std::uint8_t>(round_channel(30 - 5 * u)));
  return ui::lerp_color(top, Color::hex(0x0D0E11), vv);
}

CardMesh card_background_mesh(const ImRect& rect) {
  CardMesh mesh;
  card_background_mesh_into(rect, mesh);
  return mesh;
}

// The mesh is a fan around point 0: four corners of nine points give 36 outline points, 37 in all,
// and 36 triangles. Clearing first lets a caller fill the same mesh again each frame and reuse its
// memory.
void card_background_mesh_into(const ImRect& rect, CardMesh& mesh) {
  const float w = std::max(rect.GetWidth(), 1.0f), h = std::max(rect.GetHeight(), 1.0f);
  const ImRect r(rect.Min, ImVec2(rect.Min.x + w, rect.Min.y + h));
  // Half of each side limits the radius, so that neighbouring corners cannot overlap: a box 16
  // high gets 8 instead of 12.
  const float radius = std::max(0.0f, std::min({12.0f, w / 2.0f, h / 2.0f}));
  mesh.points.clear();
  mesh.colours.clear();
  mesh.indices.clear();
  mesh.points.push_back(r.GetCenter());
  const ImVec2 centres[4] = {ImVec2(r.Max.x - radius, r.Min.y + radius), ImVec2(r.Max.x - radius, r.Max.y - radius),
                             ImVec2(r.Min.x + radius, r.Max.y - radius), ImVec2(r.Min.x + radius, r.Min.y + radius)};
  const float starts[4] = {-std::numbers::pi_v<float> / 2.0f, 0.0f, std::numbers::pi_v<float> / 2.0f, std::numbers::pi_v<float>};
  for (int corner = 0; corner < 4; ++corner)
    for (int i = 0; i <= 8; ++i) {
      // Corners run clockwise from the top right, and each covers a quarter turn in eight steps of
      // π/16, both ends included. The straight sides come from joining one corner's last point to
      // the next one's first.
      const float a = starts[corner] + float(i) * std::numbers::pi_v<float> / 16.0f;
      mesh.points.push_back(ImVec2(centres[corner].x + radius * std::cos(a), centres[corner].y + radius * std::sin(a)));
    }
  for (const ImVec2& p : mesh.points) mesh.colours.push_back(card_mesh_colour(r, p));
  const unsigned outline = static_cast<unsigned>(mesh.points.size() - 1);
  for (unsigned i = 1; i <= outline; ++i) {
    mesh.indices.push_back(0);
    mesh.indices.push_back(i);
    // The last triangle closes the fan at point 1, as there is no point 37.
    mesh.indices.push_back(i == outline ? 1 : i + 1);
  }
}

void paint_provider_mark(std::string_view label) {
  const ui::Response r = ui::allocate(ImVec2(18, 18), 0, ui::Sense::Hover);
  ui::paint_provider_logo(ImGui::GetWindowDrawList(), r.rect, label, provider_mark_tint(label), 9.0f);
}

ui::Response retire_button(bool enabled) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ui::Response r = ui::allocate(ImVec2(width, 30), ImGui::GetID("retire"), ui::Sense::Click);
  // Only the click is dropped for a disabled button; hover is kept, so the caller's tooltip still
  // shows.
  if (!enabled) r.clicked = false;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(r.rect.Min, r.rect.Max, ui::to_imgui(retire_fill(enabled, r.hovered)), 6.0f);
  dl->AddRect(r.rect.Min, r.rect.Max, ui::to_imgui(retire_border(enabled)), 6.0f, 0, 1.0f);
  dl->AddLine(ImVec2(r.rect.Min.x + 7, r.rect.Min.y + 1), ImVec2(r.rect.Max.x - 7, r.rect.Min.y + 1),
              ui::to_imgui(Color::stored(enabled ? 36 : 13, enabled ? 36 : 13, enabled ? 36 : 13, enabled ? 36 : 13)));
  const ImU32 text = ui::to_imgui(Color::stored(enabled ? 245 : 107, enabled ? 245 : 107, enabled ? 245 : 107,
                                                enabled ? 245 : 107));
  const ImVec2 ts = ui::text_size(ui::FontFamily::Proportional, 12.0f, "Retire");
  ui::draw_text(dl, ui::FontFamily::Proportional, 12.0f,
                ImVec2(r.rect.GetCenter().x - ts.x * 0.5f, r.rect.GetCenter().y - ts.y * 0.5f), text, "Retire");
  return r;
}

// Asks whether to retire the agent and returns the answer given in this frame, None while no chip
// is clicked. `name` is used in the text only. The background is painted after end() has fixed the
// size, and the box's destructor then merges it beneath the text.
RetireChoice inspector_card_frame(std::string_view name, const std::function<void(std::string_view)>& note_control) {
  RetireChoice choice = RetireChoice::None;
  FrameBox box({12, 12, 10, 10}, 4, 4);
  {
    ui::ScopedFont font(ui::FontFamily::Proportional, 13.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kText));
    ImGui::TextWrapped("%s", kRetireQuestion);
    ImGui::PopStyleColor();
  }
  {
    ui::ScopedFont font(ui::FontFamily::Proportional, 11.5f);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(Color::hex(0xD4D4DA)));
    ImGui::TextWrapped("%s", retire_consequence_text(name).c_str());
    ImGui::PopStyleColor();
  }
  if (ui::small_chip("Retire agent", ui::palette::kRose, false, true).clicked) choice = RetireChoice::Retire;
  if (note_control) note_control("retire-agent");
  ImGui::SameLine();
  if (ui::small_chip("Keep running", ui::palette::kCyan, false, true).clicked) choice = RetireChoice::KeepRunning;
  if (note_control) note_control("keep-running");
  const ImRect r = box.end();
  ImDrawList* dl = box.below();
  dl->AddRectFilled(r.Min, r.Max, ui::to_imgui(ui::lerp_color(ui::palette::kWindow, ui::palette::kRose, 0.08f)), 10.0f);
  dl->AddRect(r.Min, r.Max, ui::to_imgui(Color::hex_alpha(0xD95A75, 217)), 10.0f, 0, 1.4f);
  return choice;
}

IdentityCardSignals show_identity_card(const IdentityCardInfo& info, const IdentityCardExtras& extras) {
  IdentityCardSignals signals;
  // What came before the card is a row of its own, not part of the card's head.
  end_pane_row();
  ImGui::PushID("inspector-identity-card");
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float p = card_inset(w);
  FrameBox box({p, p, p, p});
  {
    ScopedFormStyle style;
    const float available = ImGui::GetContentRegionAvail().x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // With 400 available and a spacing of 10, the right column takes 136 and the left 254. In a
    // very narrow panel the right column is cut to what there is and the left is held at 1: 50
    // gives 50 and 1.
    const float right = std::min(card_right_column_width(available), available);
    const float left_width = std::max(available - right - spacing, 1.0f);
    const ImVec2 top = ImGui::GetCursorScreenPos();

    // Left part: the robot on its tile, then the name and the status row beside it.
    {
      // While this lives, the name field and the status row find the available width ending at the
      // left column's edge, not at the card's.
      ui::ScopedContentMaxX narrow(top.x + left_width);
      ImGui::BeginGroup();
      const ui::Response slot = ui::allocate(ImVec2(40, 40), 0, ui::Sense::Hover);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled(slot.rect.Min - ImVec2(4, 4), slot.rect.Max + ImVec2(4, 4), ui::to_imgui(Color::hex(0x20232A)), 10.0f);
      ui::paint_agent_robot(dl, slot.rect, info.robot_variant, info.name);
      ImGui::SameLine(0.0f, 10.0f);
      ImGui::BeginGroup();
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing, 2.0f));
      paint_provider_mark(info.provider_label);
      ImGui::SameLine();
      if (extras.name_buffer) {
        name_field(*extras.name_buffer, signals);
        if (extras.note_control) extras.note_control("identity-name");
      } else {
        ui::ScopedFont font(ui::FontFamily::Proportional, 19.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(form_colours::kText));
        ImGui::TextUnformatted(info.name.c_str());
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", info.name.c_str());
      }
      status_row(info, extras, signals);
      ImGui::PopStyleVar();
      ImGui::EndGroup();
      ImGui::EndGroup();
    }
    // Read before the right group is drawn, since that group then becomes the last item.
    const float left_bottom = ImGui::GetItemRectMax().y;

    // Right part: Retire, then the rate-limit windows.
    ImGui::SetCursorScreenPos(ImVec2(top.x + available - right, top.y));
    ImGui::BeginGroup();
    {
      ui::ScopedContentMaxX narrow(top.x + available);
      const ui::Response retire = retire_button(info.retire_enabled);
      if (extras.note_control) extras.note_control("identity-retire");
      if (retire.hovered) ImGui::SetTooltip("%s", kRetireHover);
      if (retire.clicked) signals.retire_requested = true;
      if (extras.rate_limits) console::show_rate_limit_windows(*extras.rate_limits);
    }
    ImGui::EndGroup();
    const float bottom = std::max({left_bottom, ImGui::GetItemRectMax().y, top.y + kRowHeight});
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
    // Moving the cursor alone does not extend the enclosing group; an empty item here makes the
    // box reach down to `bottom`.
    ImGui::Dummy(ImVec2(0, 0));
    // The head (the robot, the name, Retire and the status row) is one row that a short
    // panel keeps whole; without a section below it, the card's foot belongs to it.
    if (extras.collaboration_section) end_pane_row_at(bottom, true);
  }
  if (extras.collaboration_section) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImGui::Dummy(ImVec2(width, 5));
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y + 2.5f), ImVec2(at.x + width, at.y + 2.5f),
                                        ui::to_imgui(Color::hex(0x292E36)), 1.0f);
    extras.collaboration_section();
  }
  const ImRect r = box.end();
  // The hover test needs the finished rectangle and covers the whole card, with the section below
  // included. t moves between 0 and 1 and brightens the border and the accent line together.
  const float t = ui::animate_bool(ImGui::GetID("hover"), ui::pointer_over(r), 0.16f);
  ImDrawList* dl = box.below();
  static CardMesh mesh;  // drawn on the UI thread only
  card_background_mesh_into(r, mesh);
  paint_mesh(dl, mesh);
  dl->AddRect(r.Min, r.Max, ui::to_imgui(ui::lerp_color(Color::hex(0x393F4A), Color::hex(0x526A82), 0.55f * t)),
              12.0f, 0, 1.0f);
  // A card 300 wide gets the full 52, one 60 wide gets 60 - 32 = 28, and at 32 or less the line
  // has no length.
  const float accent = std::min(52.0f, std::max(0.0f, r.GetWidth() - 32.0f));
  dl->AddLine(ImVec2(r.Min.x + 16, r.Min.y + 1), ImVec2(r.Min.x + 16 + accent, r.Min.y + 1),
              ui::to_imgui(ui::scale_color(Color::hex(0x8DC2EF), 0.38f + 0.12f * t)), 1.0f);
  // Finished here and not by the destructor, so that the box is laid out and the cursor stands
  // below it before the pane row is ended.
  box.finish();
  end_pane_row(!extras.collaboration_section);
  ImGui::PopID();
  return signals;
}

}  // namespace kestrane::inspector
