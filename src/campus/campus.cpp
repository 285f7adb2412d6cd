#include "campus/campus.h"

#include <algorithm>
#include <cmath>

#include "campus/gestures.h"
#include "campus/link_paint.h"
#include "campus/memory.h"
#include "campus/paint.h"
#include "imgui_stdlib.h"
#include "ui/animation.h"
#include "ui/fonts.h"
#include "ui/repaint.h"

namespace kestrane::campus {
namespace {

// A room being moved or resized: its preview rect (world units, top band
// included) and the area that holds the drag.
struct RoomDrag {
  std::size_t room = 0;
  ImRect rect;
  ImGuiID area = 0;
};

// A desk being dragged inside its room. The drag follows the agent it picked up
// (when the desk holds one), not the desk key, which may name another agent once
// the list of desks changes under the drag.
struct DeskDrag {
  std::uint64_t desk_key = 0;
  std::optional<store::AgentId> agent;
  std::size_t room = 0;
  DeskPosition position;
  ImGuiID area = 0;

  bool holds(const DeskCard& card) const {
    return agent ? card.agent == agent : card.desk_key == desk_key;
  }
};

struct RoomEditor {
  std::size_t room = 0;
  std::string name;
};

struct ViewRequest {};

// The open add-agent wheel: its room, its centre on screen (fixed when it opened), the
// keyboard selection and when it opened (its opening animation starts then).
struct DeskWheel {
  std::size_t room = 0;
  ImVec2 centre;
  std::size_t selection = 0;
  double opened_at = 0.0;
};

constexpr double kWheelOpenSeconds = 0.18;
constexpr float kWheelHighlightSeconds = 0.12f;

bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key)); }

struct WheelResult {
  std::optional<CampusAction> action;
  bool close = false;
  std::optional<WheelCaption> caption;
};

// One frame of the open wheel: paints it over the canvas and takes its keys and clicks
// (not in the frame that opened it).
WheelResult run_wheel(DeskWheel& wheel, std::span<const WheelOption> options, bool opened_now,
                      double time, int ws, const ImRect& canvas) {
  WheelResult r;
  const std::size_t n = options.size();
  if (n == 0) return r;
  const ImGuiIO& io = ImGui::GetIO();
  WheelSpot spot;
  if (ImGui::IsMousePosValid()) spot = wheel_spot(wheel.centre, io.MousePos, n);
  std::optional<std::size_t> hovered;
  if (spot.kind == WheelSpot::Option) hovered = spot.option;
  // Both directions in one frame cancel.
  int step = 0;
  if (key_pressed(ImGuiKey_RightArrow) || key_pressed(ImGuiKey_DownArrow)) ++step;
  if (key_pressed(ImGuiKey_LeftArrow) || key_pressed(ImGuiKey_UpArrow)) --step;
  wheel.selection = wheel_step(wheel.selection % n, n, step);
  const std::size_t highlighted = hovered.value_or(wheel.selection);
  const bool show_highlight = hovered.has_value() || step != 0;

  const float t =
      std::clamp(static_cast<float>((time - wheel.opened_at) / kWheelOpenSeconds), 0.0f, 1.0f);
  const float opening = 1.0f - (1.0f - t) * (1.0f - t) * (1.0f - t);
  const ImGuiID anim = ImHashData(&wheel.room, sizeof wheel.room, memory_id("desk-wheel-anim", ws));
  std::vector<float> highlight(n);
  for (std::size_t k = 0; k < n; ++k)
    highlight[k] = ui::animate_bool(ImHashData(&k, sizeof k, anim),
                                    show_highlight && k == highlighted, kWheelHighlightSeconds);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRectFullScreen();
  WheelPaint look;
  look.centre = wheel.centre;
  look.opening = opening;
  look.highlight = highlight;
  if (show_highlight) look.labelled = highlighted;
  look.bounds = canvas;
  r.caption = paint_wheel(dl, options, look);
  dl->PopClipRect();
  ui::request_animation_frame();
  if (opened_now) return r;

  auto choose = [&](std::size_t k) {
    const WheelOption& option = options[k];
    if (option.state == WheelState::NotSupported) return;  // stays open
    if (option.state == WheelState::NotInstalled)
      r.action = action::OpenLauncher{wheel.room};
    else
      r.action = action::LaunchProvider{wheel.room, option.provider_kind};
    r.close = true;
  };
  if (key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter)) {
    choose(wheel.selection);
  } else if (ImGui::IsMouseReleased(0)) {
    if (hovered) {
      choose(*hovered);
    } else {
      r.close = true;
      if (spot.kind == WheelSpot::Centre) r.action = action::OpenLauncher{wheel.room};
    }
  } else if (key_pressed(ImGuiKey_Escape)) {
    r.close = true;
  }
  return r;
}

ImGuiID area_id(const char* name, int workspace, std::size_t i = SIZE_MAX,
                std::size_t j = SIZE_MAX) {
  ImGuiID id = memory_id(name, workspace);
  id = ImHashData(&i, sizeof i, id);
  return ImHashData(&j, sizeof j, id);
}

struct Hit {
  ImGuiID id = 0;
  bool hovered = false;
  bool held = false;
  bool clicked = false;
};

// Senses a rect: hover, hold and click (on release, or the toolkit's keyboard
// activation). An area that allows overlap lets items submitted after it take
// the pointer.
// Set while a touch gesture owns the canvas of the frame being drawn: every area then
// senses nothing. UI thread only.
bool touch_gesture_active = false;

Hit sense(const ImRect& rect, ImGuiID id, bool allow_overlap = false) {
  Hit h;
  h.id = id;
  if (touch_gesture_active) return h;
  // 1.86 keeps a held item active only while something marks it alive each
  // frame.
  ImGui::KeepAliveID(id);
  if (!ImGui::ItemAdd(rect, id)) return h;
  ImGuiButtonFlags flags = ImGuiButtonFlags_PressedOnClickRelease;
  if (allow_overlap) flags |= ImGuiButtonFlags_AllowItemOverlap;
  h.clicked = ImGui::ButtonBehavior(rect, id, &h.hovered, &h.held, flags);
  if (allow_overlap) ImGui::SetItemAllowOverlap();
  return h;
}

// Whether a room's control of this screen size may be drawn and sensed.
bool clickable(const ImRect& rect) {
  return rect.GetWidth() >= kLeastRoomControl && rect.GetHeight() >= kLeastRoomControl;
}

void desk_tooltip(const DeskCard& card) {
  ImGui::PushStyleColor(ImGuiCol_Border, ui::to_imvec4(card.colour));
  ImGui::BeginTooltip();
  {
    ui::ScopedFont bold(ui::FontFamily::Bold, 13.0f);
    ImGui::TextUnformatted(card.display_name.c_str());
  }
  ImGui::TextColored(ui::to_imvec4(status_colour(card.status_code)), "%s",
                     desk_status_text(card).c_str());
  if (!card.activity_text.empty()) ImGui::TextUnformatted(card.activity_text.c_str());
  ImGui::EndTooltip();
  ImGui::PopStyleColor();
}

// The room editor window; returns its action and closes it (resets `editor`)
// when done.
std::optional<CampusAction> show_room_editor(std::optional<RoomEditor>& editor,
                                             std::span<const std::string> names, std::size_t agents,
                                             int workspace) {
  if (!editor) return std::nullopt;
  if (editor->room >= names.size()) {  // the room went away under the editor
    editor.reset();
    return std::nullopt;
  }
  std::optional<CampusAction> chosen;
  bool close = false;
  const std::string title =
      "Room · " + names[editor->room] + "###room-rename-" + std::to_string(workspace);
  if (ImGui::Begin(title.c_str(), nullptr,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::Text("%zu agents", agents);
    ImGui::TextUnformatted("Room name");
    const bool entered =
        ImGui::InputText("##room-name", &editor->name, ImGuiInputTextFlags_EnterReturnsTrue);
    note_editor_control("room-editor-name");
    if (entered) {
      chosen = action::RenameRoom{editor->room, editor->name};
      close = true;
    } else if (ImGui::IsItemDeactivated() &&
               ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
      close = true;
    }
    if (ImGui::Button("Save name")) {
      chosen = action::RenameRoom{editor->room, editor->name};
      close = true;
    }
    note_editor_control("room-editor-save");
    ImGui::SameLine();
    if (ImGui::Button("Manager")) {
      chosen = action::AssignRoomManager{editor->room};
      close = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("Reset arrangement")) {
      chosen = action::ResetArrangement{};
      close = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("Delete room…")) {
      chosen = action::DeleteRoom{editor->room};
      close = true;
    }
    note_editor_control("room-editor-delete");
    ImGui::SameLine();
    if (ImGui::Button("Close")) close = true;
  }
  ImGui::End();
  if (close) editor.reset();
  return chosen;
}

// What a frame of the canvas works with, kept between frames so that a frame like the one
// before reuses its storage and allocates nothing. Every frame rewrites all of it. UI
// thread only.
struct CanvasBuffers {
  std::vector<std::vector<DeskCard>> rooms;
  std::vector<RoomFacts> facts;
  std::vector<ImRect> world;
  std::vector<ImRect> desks;
  std::map<std::uint64_t, DeskPosition> dragged_positions;
  std::map<std::uint64_t, ImRect> world_desks;
  std::map<std::uint64_t, const DeskCard*> cards_by_key;
  std::vector<std::uint64_t> written_screen, written_world, written_cards;
  std::vector<ImRect> keep_clear;  // the rooms' frames and name plates, world units
  DeskCard manager;  // the workspace manager's card of this frame
};

// What of the rooms (world rects) the fitted view keeps clear of the workspace manager's
// card: each room's frame and its name plate, which stands above the frame's top edge.
void rooms_kept_clear_of_card(std::span<const ImRect> rooms, std::vector<ImRect>& out) {
  out.resize(rooms.size() * 2);
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    out[2 * i] = rooms[i];
    out[2 * i + 1] = name_plate(rooms[i], 1.0f);
  }
}

// The card's size and a few pixels beside and below it, which the rooms keep free: the
// frame's outline is drawn across its edge.
const ImVec2 kDirectorKeepClear = kDirectorSize + ImVec2(4, 4);

CanvasBuffers& canvas_buffers() {
  static CanvasBuffers buffers;
  return buffers;
}

}  // namespace

void request_campus_view(int workspace_index) {
  MemoryTable<ViewRequest>::slot(memory_id("campus-view-request", workspace_index)) = ViewRequest{};
}

std::optional<CampusCamera> campus_camera(int workspace_index) {
  return MemoryTable<CampusCamera>::slot(memory_id("campus-camera", workspace_index));
}

void set_campus_camera(int workspace_index, const CampusCamera& camera) {
  MemoryTable<CampusCamera>::slot(memory_id("campus-camera", workspace_index)) = camera;
}

bool close_campus_wheel(int workspace_index) {
  auto& wheel = MemoryTable<DeskWheel>::slot(memory_id("campus-desk-wheel", workspace_index));
  const bool was_open = wheel.has_value();
  wheel.reset();
  return was_open;
}

bool close_room_editor(int workspace_index) {
  auto& editor = MemoryTable<RoomEditor>::slot(memory_id("room-rename", workspace_index));
  const bool was_open = editor.has_value();
  editor.reset();
  return was_open;
}

std::optional<std::size_t> campus_wheel_room(int workspace_index) {
  const auto& wheel = MemoryTable<DeskWheel>::slot(memory_id("campus-desk-wheel", workspace_index));
  if (!wheel) return std::nullopt;
  return wheel->room;
}

std::optional<float> clickable_canvas_height(int workspace_index, float width) {
  const auto& facts = MemoryTable<CampusFrameFacts>::slot(memory_id("campus-frame", workspace_index));
  const auto& camera = MemoryTable<CampusCamera>::slot(memory_id("campus-camera", workspace_index));
  if (!facts || !camera || !(camera->extent.x > 0) || !(camera->extent.y > 0) || !(camera->zoom > 0))
    return std::nullopt;
  // The storage is kept between calls. UI thread only.
  static std::vector<ImRect> keep_clear;
  rooms_kept_clear_of_card(facts->rooms, keep_clear);
  const ImVec2 card = kDirectorKeepClear;
  const auto scale_at = [&](float height) {
    const ImRect canvas(ImVec2(0, 0), ImVec2(std::max(width, 1.0f), height));
    return fit_scale(fitted_view(canvas, camera->extent, card, keep_clear).GetSize(), camera->extent) * camera->zoom;
  };
  // The fitted view is the canvas less at most the card's height off its top.
  const float bare = kLeastRoomControlScale / camera->zoom * camera->extent.y + 20.0f;
  float low = bare, high = bare + card.y + 1.0f;
  if (scale_at(high) < kLeastRoomControlScale) return std::nullopt;
  for (int i = 0; i < 12 && high - low > 0.25f; ++i) {
    const float mid = (low + high) * 0.5f;
    (scale_at(mid) >= kLeastRoomControlScale ? high : low) = mid;
  }
  return high;
}

std::optional<CampusFrameFacts> last_campus_frame(int workspace_index) {
  return MemoryTable<CampusFrameFacts>::slot(memory_id("campus-frame", workspace_index));
}

std::optional<CampusAction> show_campus(const CampusInput& in) {
  static const CollaborationIndexes kNoIndexes;
  static const RoomFrames kNoFrames;
  const CollaborationIndexes& indexes = in.indexes ? *in.indexes : kNoIndexes;
  const RoomFrames& frames = in.room_frames ? *in.room_frames : kNoFrames;
  const int ws = in.workspace_index;
  const std::size_t room_count = in.room_names.size();
  const bool route_open = indexes.route_editor_open();
  ImGuiIO& io = ImGui::GetIO();

  CanvasBuffers& buffers = canvas_buffers();
  // 1. Sorted copies: room managers first, the others after in their order. The
  // workspace manager is the first kind 2 card; it sits in the Workspace Command card,
  // not at a desk of its room (whose desk count leaves it out).
  std::vector<std::vector<DeskCard>>& rooms = buffers.rooms;
  rooms.resize(room_count);
  const DeskCard* manager = nullptr;
  for (std::size_t i = 0; i < room_count; ++i) {
    const std::span<const DeskCard> given =
        i < in.desk_cards.size() ? std::span<const DeskCard>(in.desk_cards[i]) : std::span<const DeskCard>();
    const auto seated = static_cast<std::size_t>(
        std::count_if(given.begin(), given.end(), [](const DeskCard& c) { return c.kind != 2; }));
    rooms[i].resize(seated);
    std::size_t k = 0;
    for (const DeskCard& c : given)
      if (c.kind == 1) rooms[i][k++] = c;
    for (const DeskCard& c : given)
      if (c.kind != 1 && c.kind != 2) rooms[i][k++] = c;
    for (const DeskCard& c : given)
      if (c.kind == 2 && !manager) {
        buffers.manager = c;
        manager = &buffers.manager;
      }
  }

  // 2. and 3. The layout, with the room being dragged at its preview rect.
  std::vector<RoomFacts>& facts = buffers.facts;
  facts.assign(room_count, RoomFacts{});
  for (std::size_t i = 0; i < room_count; ++i) {
    facts[i].cards = rooms[i].size();
    if (i < in.seats.size()) facts[i].seats = in.seats[i];
  }
  std::vector<ImRect>& world = buffers.world;
  layout_rooms_into(world, facts, frames);
  std::optional<RoomDrag>& room_drag = MemoryTable<RoomDrag>::slot(memory_id("room-drag", ws));
  if (room_drag && room_drag->room >= room_count) room_drag.reset();
  if (room_drag) world[room_drag->room] = room_drag->rect;
  const ImVec2 extent = world_extent(world);

  // 4. Camera, view request, the canvas and its pan and zoom.
  std::optional<CampusCamera>& stored =
      MemoryTable<CampusCamera>::slot(memory_id("campus-camera", ws));
  CampusCamera camera = stored.value_or(CampusCamera{{0, 0}, extent, 1.0f});
  if (MemoryTable<ViewRequest>::take(memory_id("campus-view-request", ws)))
    camera = CampusCamera{{0, 0}, extent, 1.0f};
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 size(std::max(avail.x, 1.0f), std::max(avail.y - in.reserve_below, kLeastCanvasHeight));
  const ImRect canvas(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  const ImVec2 after_canvas = window->DC.CursorPos;
  const Hit canvas_hit = sense(canvas, area_id("campus-canvas", ws), true);
  note_editor_control("campus-canvas");  // its height tells a window test what the campus was left
  // The world is fitted below the workspace manager's card where that card would cover a
  // room's frame or name plate, with a few pixels between them.
  rooms_kept_clear_of_card(world, buffers.keep_clear);
  const ImRect view = fitted_view(canvas, camera.extent, kDirectorKeepClear, buffers.keep_clear);
  const float fit = fit_scale(view.GetSize(), camera.extent);
  std::optional<DeskDrag>& desk_drag = MemoryTable<DeskDrag>::slot(memory_id("agent-drag", ws));
  std::optional<DeskWheel>& wheel =
      MemoryTable<DeskWheel>::slot(memory_id("campus-desk-wheel", ws));
  const bool canvas_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
                              ImGui::IsMouseHoveringRect(canvas.Min, canvas.Max);
  const ImGuiID touch_id = ImHashStr("touch-gesture", 0, memory_id("campus-camera", ws));
  const bool gesture = apply_campus_gestures(view, canvas_hovered, camera, fit, touch_id, true);
  touch_gesture_active = gesture;
  if (gesture) {
    // Two fingers own the canvas: drags and the wheel end without an action.
    if (room_drag) layout_rooms_into(world, facts, frames);
    room_drag.reset();
    desk_drag.reset();
    wheel.reset();
  }
  if (!gesture && canvas_hit.held && !desk_drag && !room_drag) camera.pan += io.MouseDelta;
  const float s = fit * camera.zoom;
  const ImVec2 origin = camera_origin(view, camera, s);
  auto to_screen = [&](const ImRect& r) { return ImRect(origin + r.Min * s, origin + r.Max * s); };

  std::optional<CampusAction> chosen;
  std::optional<RoomEditor>& editor = MemoryTable<RoomEditor>::slot(memory_id("room-rename", ws));
  if (route_open || (wheel && wheel->room >= room_count)) wheel.reset();
  const bool wheel_open_at_start = wheel.has_value();
  bool wheel_opened_now = false;
  const char* hover_note = nullptr;
  std::optional<std::size_t> link_hover, link_clicked;
  std::string link_hover_note;
  // The facts of this frame are written over the last frame's, reusing their storage.
  std::optional<CampusFrameFacts>& stored_facts = MemoryTable<CampusFrameFacts>::slot(memory_id("campus-frame", ws));
  if (!stored_facts) stored_facts.emplace();
  CampusFrameFacts& out = *stored_facts;
  out.rooms.clear();
  out.manager_slots.clear();
  out.add_agent_buttons.clear();
  out.room_texts.assign(room_count, std::nullopt);
  out.desk_texts.clear();
  out.route_pass = {};
  out.canvas = canvas;
  out.origin = origin;
  out.scale = s;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::PushClipRect(canvas.Min, canvas.Max, true);
  // The workspace manager card lies over the rooms: it takes the pointer first.
  const ImRect director(canvas.Min, canvas.Min + kDirectorSize);
  const Hit director_hit = sense(director, area_id("director", ws));
  out.director = director;

  // 5. Backdrop, rooms and desks.
  paint_backdrop(dl, canvas, s);
  // The saved positions, with the dragged desk's where the drag has it (a copy only then).
  const std::map<std::uint64_t, DeskPosition>* saved_positions = &indexes.desk_positions;
  if (desk_drag) {
    buffers.dragged_positions = indexes.desk_positions;
    for (const auto& room_cards : rooms)
      for (const DeskCard& c : room_cards)
        if (desk_drag->holds(c)) buffers.dragged_positions[c.desk_key] = desk_drag->position;
    saved_positions = &buffers.dragged_positions;
  }
  const std::map<std::uint64_t, DeskPosition>& positions = *saved_positions;
  // Screen and world rects of every desk (the world ones for the links) and the cards by
  // key, each written over the last frame's.
  FrameRewrite screen_desks(out.desk_screen_rects, buffers.written_screen);
  FrameRewrite world_desks(buffers.world_desks, buffers.written_world);
  FrameRewrite cards_by_key(buffers.cards_by_key, buffers.written_cards);
  const double time = ImGui::GetTime();
  const DeskCard* tooltip = nullptr;
  for (std::size_t i = 0; i < room_count; ++i) {
    const ImRect& room = world[i];
    const ImRect screen = to_screen(room);
    out.rooms.push_back(room);
    const std::vector<DeskCard>& cards = rooms[i];
    const bool has_manager = !cards.empty() && cards.front().kind == 1;
    const std::size_t columns = desk_columns(room.GetWidth());
    std::vector<ImRect>& desks = buffers.desks;
    desks.resize(cards.size());
    for (std::size_t j = 0; j < cards.size(); ++j) {
      std::optional<DeskPosition> position;
      if (auto it = positions.find(cards[j].desk_key); it != positions.end()) position = it->second;
      desks[j] = desk_rect(room, columns, j, has_manager, cards[j].kind, position);
      screen_desks[cards[j].desk_key] = to_screen(desks[j]);
      world_desks[cards[j].desk_key] = desks[j];
      // The first card under a key keeps it.
      if (!cards_by_key.written(cards[j].desk_key)) cards_by_key[cards[j].desk_key] = &cards[j];
    }
    if (!screen.Overlaps(canvas)) continue;

    // Header strip (move), corner grip (resize) and the "•••" button.
    const ImRect move_rect(screen.Min, ImVec2(screen.Max.x - 40 * s, screen.Min.y + 38 * s));
    const ImRect grip_rect(screen.Max - ImVec2(22 * s, 22 * s), screen.Max);
    const ImRect edit_rect(ImVec2(screen.Max.x - 38 * s, screen.Min.y + 8 * s),
                           ImVec2(screen.Max.x - 8 * s, screen.Min.y + 30 * s));
    const bool controls = clickable(edit_rect) && clickable(grip_rect);
    const Hit move = clickable(move_rect) ? sense(move_rect, area_id("room-move", ws, i)) : Hit{};
    const Hit grip = controls ? sense(grip_rect, area_id("room-resize", ws, i)) : Hit{};
    const Hit edit = controls ? sense(edit_rect, area_id("room-edit", ws, i)) : Hit{};
    if (controls && editor_notes_enabled()) note_editor_control("room-edit-" + std::to_string(i));
    if (move.hovered || move.held) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (grip.hovered || grip.held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE);
    const bool this_room_dragging = room_drag && room_drag->room == i;
    if ((move.held || grip.held) && (ImGui::IsMouseDragging(0) || this_room_dragging)) {
      const ImVec2 d = io.MouseDelta / s;
      const ImRect moved = move.held ? moved_room(room, d) : resized_room(room, d, facts[i]);
      room_drag = RoomDrag{i, moved, move.held ? move.id : grip.id};
      ui::request_animation_frame();
    }
    if (edit.clicked) editor = RoomEditor{i, in.room_names[i]};

    const ImRect slot = to_screen(manager_slot(room));
    RoomLook look;
    look.name = in.room_names[i];
    look.accent = room_accent(i);
    if (has_manager) look.manager_colour = cards.front().colour;
    look.draw_manager_slot = slot.GetWidth() >= 8.0f;
    look.draw_controls = controls;
    if (out.manager_slots.size() <= i) out.manager_slots.resize(i + 1);
    if (look.draw_manager_slot) out.manager_slots[i] = slot;
    out.room_texts[i] = paint_room(dl, screen, slot, s, look, edit.hovered);
    // A plate too narrow for the room's name says it whole while the pointer rests on it:
    // on the header strip under it, or where the plate stands out of the room (grown to
    // hold the name far out) on the canvas with nothing in front of it.
    const ImRect& plate = out.room_texts[i]->plate;
    const ImGuiID pointed = ImGui::GetHoveredID();
    const bool over_plate = ImGui::IsMouseHoveringRect(plate.Min, plate.Max) &&
                            (move.hovered || pointed == canvas_hit.id || (pointed == 0 && ImGui::IsWindowHovered()));
    if (out.room_texts[i]->name_shortened && over_plate && !route_open && !move.held)
      hover_note = in.room_names[i].c_str();
    if (!has_manager && !route_open && look.draw_manager_slot) {
      const Hit empty = sense(slot, area_id("empty-manager-slot", ws, i));
      if (empty.clicked) chosen = action::AssignRoomManager{i};
    }

    for (std::size_t j = 0; j < cards.size(); ++j) {
      const DeskCard& card = cards[j];
      const ImRect desk = to_screen(desks[j]);
      if (!desk.Overlaps(canvas)) continue;
      const bool drags = card.kind != 1 && indexes.editor_desks.contains(card.desk_key);
      // A desk that holds an agent is sensed under the agent's identity, so a press held
      // on it stays with that agent when the desks before it change.
      const ImGuiID desk_id = card.agent ? area_id("campus-desk-agent", ws, i, *card.agent)
                                         : area_id("campus-desk", ws, i, j);
      const Hit hit = sense(desk, desk_id, card.needs_account_switch);
      const bool was_dragging = desk_drag && desk_drag->holds(card);
      if (drags && hit.held && (ImGui::IsMouseDragging(0) || was_dragging)) {
        const ImVec2 top_left = desks[j].Min + io.MouseDelta / s;
        // The agent and key the drag started with stay with it.
        const std::uint64_t key = was_dragging ? desk_drag->desk_key : card.desk_key;
        desk_drag = DeskDrag{key, card.agent, i, desk_position_at(room, desks[j].GetSize(), top_left),
                             hit.id};
        ui::request_animation_frame();
      } else if (hit.clicked && !was_dragging) {
        chosen = action::OpenAgent{card.desk_key};
      }
      const bool highlighted = hit.hovered || (in.selection && *in.selection == card.desk_key);
      std::span<const std::uint8_t> roles;
      if (auto it = indexes.desk_roles.find(card.desk_key); it != indexes.desk_roles.end())
        roles = it->second;
      out.desk_texts.emplace_back(card.desk_key, paint_desk(dl, desk, s, card, highlighted, roles, in.reduced_motion, time));
      if (hit.hovered && !route_open && !hit.held) tooltip = &card;
      if (card.needs_account_switch && !gesture) {
        const ImVec2 c = desk.GetCenter() + ImVec2(12 * s, -15 * s);
        const ImVec2 button(100 * s, 22 * s);
        ImGui::SetCursorScreenPos(c - button * 0.5f);
        ImGui::PushID(static_cast<int>(area_id("switch-account", ws, i, j)));
        if (ImGui::Button("Switch account", button))
          chosen = action::OfferAccountSwitch{card.desk_key};
        if (card.agent) note_editor_control("desk-switch-" + std::to_string(*card.agent));
        ImGui::PopID();
      }
    }

    // "Add agent" opens the wheel at the room's centre.
    const ImRect add = to_screen(add_agent_button_rect(room));
    out.add_agent_buttons.push_back(add);
    if (add.Overlaps(canvas) && clickable(add)) {
      const Hit hit = sense(add, area_id("room-add-agent", ws, i));
      const bool addable = !in.add_agent_unavailable;
      paint_add_agent_button(dl, add, s, addable ? look.accent : ui::palette::kMuted, hit.hovered && addable);
      if (hit.clicked && addable && !route_open && !wheel_open_at_start) {
        // At the room's centre, or as near it as keeps the ring clear of the workspace
        // manager's card.
        const std::size_t options = wheel_options(in.wheel_providers).size();
        wheel = DeskWheel{i, wheel_centre_clear_of(screen.GetCenter(), options, director, canvas), 0, time};
        wheel_opened_now = true;
      }
      if (hit.hovered && !route_open) hover_note = addable ? "Add an agent to this room" : in.add_agent_unavailable;
    }
  }

  // Drags end when their area lets go of the pointer.
  if (room_drag && ImGui::GetActiveID() != room_drag->area) {
    chosen = action::PlaceRoom{room_drag->room, frame_of(room_drag->rect)};
    room_drag.reset();
  }
  if (desk_drag && ImGui::GetActiveID() != desk_drag->area) {
    chosen = action::PlaceDesk{desk_drag->desk_key, desk_drag->room, desk_drag->position,
                               desk_drag->agent};
    desk_drag.reset();
  }

  // 6. The workspace manager's card stands for it until its desk is recorded;
  // then the destinations of an open route editor and the links.
  if (manager) {
    if (!screen_desks.written(manager->desk_key)) screen_desks[manager->desk_key] = director;
    if (!world_desks.written(manager->desk_key))
      world_desks[manager->desk_key] = ImRect((director.Min - origin) / s, (director.Max - origin) / s);
    if (!cards_by_key.written(manager->desk_key)) cards_by_key[manager->desk_key] = manager;
  }
  // Past here the three hold this frame's desks only.
  screen_desks.finish();
  world_desks.finish();
  cards_by_key.finish();
  std::optional<std::uint64_t> hovered_candidate;
  if (route_open) {
    const ImVec2 pointer = io.MousePos;
    for (std::uint64_t key : indexes.route_destination_desks) {
      auto it = out.desk_screen_rects.find(key);
      if (it == out.desk_screen_rects.end()) continue;
      const bool over = ImGui::IsMousePosValid() && it->second.Contains(pointer);
      if (over) hovered_candidate = key;
      paint_destination_candidate(dl, it->second, s, over);
    }
    auto source = out.desk_screen_rects.find(indexes.route_source_desk);
    if (hovered_candidate && source != out.desk_screen_rects.end()) {
      if (auto preview = elbow_route(source->second, out.desk_screen_rects.at(*hovered_candidate), 0, 1,
                                     RouteScale::screen(s))) {
        if (indexes.route_reversed == 1) std::reverse(preview->begin(), preview->end());
        paint_route_preview(dl, *preview, s, indexes.route_undirected);
      }
    }
  }
  {
    std::optional<RouteGeometryCache>& cache =
        MemoryTable<RouteGeometryCache>::slot(memory_id("route-geometry", ws));
    if (!cache) cache.emplace();
    const std::vector<RoutedLink> routed =
        route_links(*cache, indexes.links, buffers.world_desks, RouteScale::world(s), &out.route_pass);
    const std::optional<store::Link> emphasised =
        indexes.workspace_key ? open_details_link(*indexes.workspace_key) : std::nullopt;
    bool pointer_on_desk = !ImGui::IsMousePosValid();
    for (const auto& [key, rect] : out.desk_screen_rects)
      if (!pointer_on_desk && rect.Contains(io.MousePos)) pointer_on_desk = true;
    const bool senses_links = !route_open && !gesture && !pointer_on_desk && canvas_hovered &&
                              !wheel_open_at_start;
    const float grow = std::max(3 * s, 2.0f);
    auto name_of = [&](std::uint64_t key) -> std::string {
      auto it = buffers.cards_by_key.find(key);
      return it == buffers.cards_by_key.end() ? std::string("Agent") : it->second->display_name;
    };
    // The drawn routes are written over the last frame's, their points in place.
    out.routes.resize(routed.size());
    std::size_t drawn = 0;
    for (const RoutedLink& r : routed) {
      const CanvasLink& link = indexes.links[r.link];
      CampusFrameFacts::DrawnRoute& entry = out.routes[drawn++];
      entry.link = r.link;
      Route& screen = entry.points;
      screen.resize(r.route->size());
      for (std::size_t p = 0; p < screen.size(); ++p) screen[p] = origin + (*r.route)[p] * s;
      const bool emphasis = emphasised && *emphasised == link.link();
      paint_link(dl, screen, link, s, emphasis, in.reduced_motion, time,
                 out.desk_screen_rects.at(link.from_desk), out.desk_screen_rects.at(link.to_desk));
      if (senses_links && !link_hover) {
        for (std::size_t p = 0; p + 1 < screen.size(); ++p) {
          ImRect area(ImMin(screen[p], screen[p + 1]), ImMax(screen[p], screen[p + 1]));
          area.Expand(grow);
          if (!area.Contains(io.MousePos)) continue;
          link_hover = r.link;
          // A click is a press and release on the link without a drag between.
          if (ImGui::IsMouseReleased(0) && area.Contains(io.MouseClickedPos[0]) &&
              !ImGui::IsMouseDragPastThreshold(0))
            link_clicked = r.link;
          break;
        }
      }
    }
    out.routes.resize(drawn);
    if (link_hover) {
      const CanvasLink& link = indexes.links[*link_hover];
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      const std::optional<store::LinkRule>& rule =
          *link_hover < indexes.link_rules.size() ? indexes.link_rules[*link_hover] : std::nullopt;
      link_hover_note = link_hover_text(link, name_of(link.from_desk), name_of(link.to_desk), rule);
      note_editor_text("link-hover", link_hover_note);
    }
    if (link_clicked && indexes.workspace_key) {
      request_link_details(*indexes.workspace_key, indexes.links[*link_clicked].link());
      chosen.reset();  // the link takes the click from whatever lies under it
    }
  }

  // 7. The workspace manager card.
  paint_director(dl, canvas.Min, manager, in.reduced_motion, time);
  if (editor_notes_enabled())
    note_editor_text("campus-director", manager ? manager->display_name : std::string("No workspace manager"));
  if (director_hit.clicked) {
    if (manager)
      chosen = action::OpenAgent{manager->desk_key};
    else
      chosen = action::AssignWorkspaceManager{};
  }
  ImGui::PopClipRect();
  // The desk under the pointer (the workspace manager's card too), whether or not its card
  // may be drawn, for the trace.
  if (editor_notes_enabled()) {
    const DeskCard* under = tooltip ? tooltip : director_hit.hovered && !route_open ? manager : nullptr;
    note_editor_text("pointer-desk", under ? std::to_string(under->desk_key) : std::string("none"));
  }
  // A pop-up (a menu, a picker's list) over the campus hides the cards and hints too.
  const bool hints = in.pointer_hints && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  if (wheel_open_at_start) {
    // While the wheel is open a click belongs to it, and nothing under it shows a card.
    if (ImGui::IsMouseReleased(0)) chosen.reset();
  } else if (!hints) {
    // Nothing is drawn over what lies in front of the campus.
  } else if (!link_hover_note.empty()) {
    ImGui::SetTooltip("%s", link_hover_note.c_str());
  } else if (director_hit.hovered && !route_open) {
    if (manager) {
      if (!in.hover_card || !in.hover_card(*manager)) desk_tooltip(*manager);
    } else {
      ImGui::SetTooltip("Assign a workspace manager");
    }
  } else if (tooltip) {
    if (!in.hover_card || !in.hover_card(*tooltip)) desk_tooltip(*tooltip);
  } else if (hover_note) {
    ImGui::SetTooltip("%s", hover_note);
  }
  // The desk buttons moved the cursor; put it back where the canvas left it.
  window->DC.CursorPos = after_canvas;

  // 8. The room editor; store the camera.
  std::size_t editor_agents = 0;
  if (editor && editor->room < room_count) editor_agents = rooms[editor->room].size();
  if (auto edited = show_room_editor(editor, in.room_names, editor_agents, ws))
    chosen = std::move(edited);
  touch_gesture_active = false;
  out.wheel.reset();
  if (wheel) {
    const std::vector<WheelOption> options = wheel_options(in.wheel_providers);
    WheelResult r = run_wheel(*wheel, options, wheel_opened_now, time, ws, canvas);
    out.wheel = CampusFrameFacts::DrawnWheel{wheel->centre, wheel_ring_radius(options.size()), r.caption};
    if (r.action) chosen = std::move(r.action);
    if (r.close) wheel.reset();
  }
  stored = camera;

  // 9. While a route editor is open a click on a desk only picks the route's
  // destination (the source's own desk clears it).
  if (route_open && !gesture && chosen) {
    if (const auto* open = std::get_if<action::OpenAgent>(&*chosen)) {
      const auto& candidates = indexes.route_destination_desks;
      if (open->desk_key == indexes.route_source_desk ||
          std::binary_search(candidates.begin(), candidates.end(), open->desk_key))
        send_destination_click(open->desk_key);
    }
  }
  if (route_open || gesture) return std::nullopt;
  return chosen;
}

}  // namespace kestrane::campus
