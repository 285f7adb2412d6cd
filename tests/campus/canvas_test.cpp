// The canvas driven frame by frame with synthetic pointer input: what each
// click and drag hands back, and what the canvas shows.
#include <gtest/gtest.h>

#include <functional>

#include "campus/campus.h"
#include "campus/link_paint.h"
#include "ui/repaint.h"
#include "support/imgui_text_capture.h"
#include "ui/imgui_fixture.h"

namespace kestrane::campus {
namespace {

using ui::testing::ImGuiFixture;

// Builds a desk card with plain defaults. Kind 0 is an ordinary desk, while the tests below pass 1
// for a room's manager and 2 for the workspace's. No agent is set, so a test that follows agents
// must fill that in itself.
DeskCard card(std::string name, std::uint64_t key, std::uint8_t kind = 0, std::uint8_t status = 0) {
  DeskCard c;
  c.display_name = std::move(name);
  c.desk_key = key;
  c.kind = kind;
  c.status_code = status;
  c.activity_text = "idle";
  c.colour = ui::Color::rgb(85, 235, 193);
  return c;
}

// Draws workspace 0 on a 1200 × 900 display. The members below are the canvas's input, read afresh
// by show(), so a test changes a member and draws a frame to see the effect. The camera is held
// outside the fixture and is read through campus_camera(0).
class Canvas : public ::testing::Test {
 protected:
  Canvas() : f(ImVec2(1200, 900)) {}

  // One frame; the action it returned.
  std::optional<CampusAction> frame() {
    // The action leaves the frame callback through this variable and is also appended to
    // `actions`, so a gesture of several frames can be judged as a whole.
    std::optional<CampusAction> result;
    f.frame([&] { result = show(); });
    if (result) actions.push_back(*result);
    return result;
  }
  // Must run inside an ImGui frame. Tests that call it directly, to capture text or to put a
  // pop-up in the same frame, get nothing recorded in `actions`.
  std::optional<CampusAction> show() {
    CampusInput in;
    in.workspace_index = 0;
    in.room_names = names;
    in.seats = seats;
    in.room_frames = &frames;
    in.desk_cards = cards;
    in.indexes = &indexes;
    in.selection = selection;
    in.hover_card = hover_card;
    in.pointer_hints = pointer_hints;
    return show_campus(in);
  }
  // Needs a frame drawn beforehand, since the result is dereferenced unchecked. It returns a copy,
  // so facts kept from before a change stay as they were.
  CampusFrameFacts facts() { return *last_campus_frame(0); }
  // A desk that was not drawn in the last frame makes at() throw, which fails the test rather than
  // clicking somewhere arbitrary.
  ImVec2 desk_centre(std::uint64_t key) { return facts().desk_screen_rects.at(key).GetCenter(); }
  // At the first fit the scale is about 0.54, so a point 100 world units right of the origin lies
  // about 54 pixels right of it.
  ImVec2 to_screen(ImVec2 world) {
    const CampusFrameFacts ff = facts();
    return ff.origin + world * ff.scale;
  }
  // Presses at `from`, moves in `steps` frames to `to`, releases; returns every
  // action.
  std::vector<CampusAction> drag(ImVec2 from, ImVec2 to, int steps = 4) {
    // Earlier actions are dropped, so the returned list belongs to this gesture alone.
    actions.clear();
    // The pointer rests at the start for one frame with the button up, so the press comes as a
    // change of its own at a place already pointed at.
    f.mouse(from.x, from.y, false);
    frame();
    f.mouse(from.x, from.y, true);
    frame();
    // Four steps visit a quarter, half, three quarters and the whole of the way. With zero steps
    // the body is skipped, so nothing is divided by zero.
    for (int k = 1; k <= steps; ++k) {
      const ImVec2 p = from + (to - from) * (float(k) / steps);
      f.mouse(p.x, p.y, true);
      frame();
    }
    f.mouse(to.x, to.y, false);
    frame();
    // One more frame after the release picks up an action handed back late, and would expose one
    // handed back twice.
    frame();
    return actions;
  }
  // Press and release at one point, with no frames of movement between them.
  std::vector<CampusAction> click(ImVec2 at) { return drag(at, at, 0); }

  ImGuiFixture f;
  // Names, seats and cards run in parallel by room index: Build is room 0 with desks 64 and 65,
  // Review is room 1 with desk 3, and Research is room 2 with nobody in it.
  std::vector<std::string> names{"Build", "Review", "Research"};
  std::vector<std::size_t> seats{4, 4, 6};
  // No test here stores a frame, so the rooms stand where the canvas puts them by default. A
  // PlaceRoom action is only inspected, not applied.
  RoomFrames frames;
  std::vector<std::vector<DeskCard>> cards{
      {card("Ada", 64), card("Bob", 65)}, {card("Cy", 3, 0, 9)}, {}};
  CollaborationIndexes indexes;
  std::optional<std::uint64_t> selection;
  std::function<bool(const DeskCard&)> hover_card;
  bool pointer_hints = true;
  std::vector<CampusAction> actions;
};

// A hover card shows for the desk under the pointer only while nothing lies over the
// campus: not while the window says one of its windows does (a dialog opened in this very
// frame is not yet in front), nor in the frame a pop-up opens over it elsewhere.
TEST_F(Canvas, AHoverCardShowsOnlyWhileNothingLiesOverTheCampus) {
  std::vector<std::uint64_t> cards_drawn;
  // Records the desk key on being called, so an empty list means that no hover card was asked for.
  hover_card = [&](const DeskCard& desk) {
    cards_drawn.push_back(desk.desk_key);
    return true;
  };
  frame();
  const ImVec2 at = desk_centre(65);
  f.mouse(at.x, at.y);
  frame();
  frame();
  ASSERT_FALSE(cards_drawn.empty());
  EXPECT_EQ(cards_drawn.back(), 65u);

  cards_drawn.clear();
  // The pointer stays on the desk; only the flag changes, so the flag alone must silence the card.
  pointer_hints = false;
  frame();
  frame();
  EXPECT_TRUE(cards_drawn.empty());

  // The card has to come back first. Otherwise the empty list at the end could simply mean that
  // the hover had been lost.
  pointer_hints = true;
  frame();
  ASSERT_FALSE(cards_drawn.empty());
  cards_drawn.clear();
  // The pop-up opens before the campus is drawn in the same frame, and far from the desk, so the
  // card must yield although the pointer is not over the pop-up.
  f.frame([&] {
    ImGui::OpenPopup("menu");
    ImGui::SetNextWindowPos(ImVec2(1100, 20));
    if (ImGui::BeginPopup("menu")) {
      ImGui::TextUnformatted("Workspace settings");
      ImGui::EndPopup();
    }
    show();
  });
  EXPECT_TRUE(cards_drawn.empty());
}

TEST_F(Canvas, TheFirstFrameFitsTheWholeWorld) {
  frame();
  const auto camera = campus_camera(0);
  ASSERT_TRUE(camera);
  // Zoom is a factor on top of the fit, so 1 means the whole world is visible whatever the scale
  // in pixels.
  EXPECT_FLOAT_EQ(camera->zoom, 1.0f);
  EXPECT_FLOAT_EQ(camera->extent.x, 1003);
  EXPECT_FLOAT_EQ(camera->extent.y, 1626);
  const CampusFrameFacts ff = facts();
  // Height is the tighter axis: (1200 - 20) / 1003 is about 1.18, while (900 - 20) / 1626 is about
  // 0.54, and the smaller one wins.
  EXPECT_FLOAT_EQ(ff.scale, (900.0f - 20.0f) / 1626.0f);
  ASSERT_EQ(ff.rooms.size(), 3u);
}

// The text is taken from the very first frame. Room names are given as "Build" but expected in
// capitals, so the search is for the drawn form.
TEST_F(Canvas, ShowsRoomsDesksAndTheWorkspaceCommandCard) {
  std::string shown;
  f.frame([&] { shown = kestrane::testing::capture_text([&] { show(); }); });
  for (const char* text :
       {"Workspace Command", "No workspace manager", "Click to assign one", "BUILD", "REVIEW",
        "RESEARCH", "Ada", "Bob", "Ready", "idle", "NO GROUP MANAGER", "Assign room manager",
        // Too wide for the status panel at this scale: it wraps instead of being cut.
        "Terminal", "running"})
    EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
  EXPECT_EQ(shown.find("Terminal ru\xE2\x80\xA6"), std::string::npos) << shown;
}

// A room's "•••" button and resize grip too small for a pointer to hit are neither drawn
// nor sensed: on a canvas so low that they would be under kLeastRoomControl a side, no
// "•••" shows and none is traced, and a click where one would be opens no room editor.
TEST_F(Canvas, RoomControlsTooSmallToHitAreNeitherDrawnNorSensed) {
  // Draws one frame and counts the three-bullet labels in its text. One label per room gives 3,
  // and none gives 0.
  const auto dots = [&] {
    std::string shown;
    f.frame([&] { shown = kestrane::testing::capture_text([&] { show(); }); });
    std::size_t n = 0;
    for (auto at = shown.find("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"); at != std::string::npos;
         at = shown.find("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2", at + 1))
      ++n;
    return n;
  };
  // Where Review's "•••" is, or would be, in the last frame.
  const auto edit_centre = [&] {
    // The button's centre lies 23 world units in from the room's right edge and 19 below its top,
    // so the offset is scaled along with the room.
    const CampusFrameFacts ff = facts();
    return ff.origin + ImVec2(ff.rooms[1].Max.x - 23, ff.rooms[1].Min.y + 19) * ff.scale;
  };
  struct Case {
    float height;
    bool drawn;
  };
  // At height 900 the scale is about 0.54 and the 22-unit control is about 12 pixels wide; at
  // height 200 the scale is 180 / 1626, about 0.11, which leaves about 2.4 pixels.
  for (const Case c : {Case{900, true}, Case{200, false}}) {
    SCOPED_TRACE(c.height);
    f.io().DisplaySize = ImVec2(1200, c.height);
    frame();
    // Checks that the case really falls on its intended side of the limit; without this the
    // expectations below could hold for the wrong reason.
    ASSERT_EQ(22 * facts().scale >= kLeastRoomControl, c.drawn) << "scale " << facts().scale;
    EXPECT_EQ(dots(), c.drawn ? 3u : 0u);
    (void)take_editor_controls();
    // The controls traced so far were taken just before, so the next take sees this frame only.
    frame();
    EXPECT_EQ(take_editor_controls().contains("room-edit-1"), c.drawn);
    click(edit_centre());
    // Closing reports whether an editor was open, so this both checks the click and leaves no
    // editor behind for the next case.
    EXPECT_EQ(close_room_editor(0), c.drawn);
  }
}

// The whole gesture must yield a single action, and that action carries the desk key, not a room
// or a list index.
TEST_F(Canvas, ClickingADeskOpensItsAgent) {
  frame();
  const auto got = click(desk_centre(65));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], CampusAction(action::OpenAgent{65}));
}

TEST_F(Canvas, TheWorkspaceCommandCardAssignsOrOpensTheManager) {
  frame();
  // The offset is in plain pixels from the canvas corner, with no world scale, unlike the points
  // taken through to_screen().
  const ImVec2 card_centre = facts().canvas.Min + ImVec2(118, 42);
  auto got = click(card_centre);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], CampusAction(action::AssignWorkspaceManager{}));

  // Kind 2 makes this desk the workspace's manager even though its card is listed under room 1.
  cards[1].push_back(card("Chief", 70, 2));
  frame();
  got = click(card_centre);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], CampusAction(action::OpenAgent{70}));
  // The workspace manager sits in the card, not at a desk of its room: its links start
  // at the card.
  const ImRect at = facts().desk_screen_rects.at(70);
  const ImRect card_rect = facts().director;
  EXPECT_TRUE(at.Min.x == card_rect.Min.x && at.Min.y == card_rect.Min.y && at.Max.x == card_rect.Max.x &&
              at.Max.y == card_rect.Max.y);
}

TEST_F(Canvas, TheEmptyManagerSlotAsksForARoomManager) {
  frame();
  const ImRect room = facts().rooms[1];
  // The manager slot is centred across the room, 136 world units below its top. The same point is
  // clicked again later, once a desk fills it.
  const auto got = click(to_screen(ImVec2(room.GetCenter().x, room.Min.y + 136)));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], CampusAction(action::AssignRoomManager{1}));
  // A room manager fills the slot: its desk is clicked instead.
  cards[1].push_back(card("Lead", 71, 1));
  // Kind 1 marks the room's manager. The frame must be drawn before the click, so that the desk is
  // there to be hit.
  frame();
  const auto lead = click(to_screen(ImVec2(room.GetCenter().x, room.Min.y + 136)));
  ASSERT_EQ(lead.size(), 1u);
  EXPECT_EQ(lead[0], CampusAction(action::OpenAgent{71}));
}

TEST_F(Canvas, MovingARoomYieldsOnePlaceRoomWithoutTheBand) {
  frame();
  const ImRect room = facts().rooms[0];
  const float s = facts().scale;
  // A point near the room's top left corner, clear of the "•••" button at the right and the resize
  // grip at the bottom.
  const ImVec2 grab = to_screen(ImVec2(room.Min.x + 60, room.Min.y + 20));
  // The movement is scaled to pixels so that it equals 40 by 100 world units; at 0.54 that is
  // roughly 22 by 54 pixels.
  const auto got = drag(grab, grab + ImVec2(40 * s, 100 * s));
  ASSERT_EQ(got.size(), 1u);
  const auto* placed = std::get_if<action::PlaceRoom>(&got[0]);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->room, 0u);
  // The pointer lands on whole pixels: one pixel is about two world units here.
  EXPECT_NEAR(placed->frame[0], 25 + 40, 2.0f);
  // The y is counted from below the band at the top of the world, so the room's default 32 becomes
  // 132.
  EXPECT_NEAR(placed->frame[1], 32 + 100, 2.0f);
  // Moving leaves the size alone: the width and height come back as they were.
  EXPECT_FLOAT_EQ(placed->frame[2], 440);
  EXPECT_FLOAT_EQ(placed->frame[3], 648);
}

TEST_F(Canvas, ARoomDraggedUpAndLeftStopsAtTheBandAndTheEdge) {
  frame();
  const ImRect room = facts().rooms[0];
  const ImVec2 grab = to_screen(ImVec2(room.Min.x + 60, room.Min.y + 20));
  // The target lies well past the room's limits on both axes, so the result shows the clamp and
  // not the distance dragged.
  const auto got = drag(grab, ImVec2(1, 1));
  ASSERT_EQ(got.size(), 1u);
  const auto* placed = std::get_if<action::PlaceRoom>(&got[0]);
  ASSERT_TRUE(placed);
  EXPECT_FLOAT_EQ(placed->frame[0], 0);
  // Zero here is the lower edge of the band, since the frame leaves the band out. Without the stop
  // the room would get a negative y.
  EXPECT_FLOAT_EQ(placed->frame[1], 0);
}

TEST_F(Canvas, ResizingARoomKeepsItsMinimumSize) {
  frame();
  const ImRect room = facts().rooms[1];
  // The grip is caught 8 world units inside the bottom right corner.
  const ImVec2 grip = to_screen(room.Max - ImVec2(8, 8));
  // 600 pixels at 0.54 are about 1100 world units, more than enough to reach both minimums.
  const auto got = drag(grip, grip - ImVec2(600, 600));
  ASSERT_EQ(got.size(), 1u);
  const auto* placed = std::get_if<action::PlaceRoom>(&got[0]);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->room, 1u);
  EXPECT_FLOAT_EQ(placed->frame[0], room.Min.x);
  EXPECT_FLOAT_EQ(placed->frame[2], 300);
  // The least height follows from the seats and the width. Review's 4 seats at width 300 need four
  // rows, 296 + 4 × 176 = 1000, while Build, with as many seats at width 440, is 296 + 2 × 176 =
  // 648 high.
  EXPECT_FLOAT_EQ(placed->frame[3], 296 + 4 * 176);
}

TEST_F(Canvas, ADraggableDeskIsPlacedInsideItsRoom) {
  // Only desks listed here can be dragged; the other tests leave the set empty, so a press on a
  // desk there can only be a click.
  indexes.editor_desks = {64};
  frame();
  const auto got = drag(desk_centre(64), desk_centre(64) + ImVec2(-2000, -2000));
  ASSERT_EQ(got.size(), 1u);
  // The position is clamped to the corner of the room's desk area. The last field is the agent,
  // empty because card() sets none.
  EXPECT_EQ(got[0], CampusAction(action::PlaceDesk{64, 0, DeskPosition{0, 0}, std::nullopt}));
  // The saved corner would cover the manager slot; neither side fits, so it
  // goes below.
  indexes.desk_positions[64] = DeskPosition{0, 0};
  frame();
  const ImRect room = facts().rooms[0];
  // The drawn place differs from the saved one: the desk lands 12 right of and 238 below the
  // room's corner, in world units, while its saved position stays 0, 0.
  const ImVec2 corner = to_screen(room.Min + ImVec2(12, 238));
  EXPECT_NEAR(facts().desk_screen_rects.at(64).Min.x, corner.x, 1e-3);
  EXPECT_NEAR(facts().desk_screen_rects.at(64).Min.y, corner.y, 1e-3);
}

TEST_F(Canvas, DraggingTheEmptyCanvasPans) {
  frame();
  const CampusCamera before = *campus_camera(0);
  // Right of the rooms, below the card: empty canvas.
  const ImVec2 empty = to_screen(ImVec2(990, 1610));
  drag(empty, empty + ImVec2(-30, -20));
  const CampusCamera after = *campus_camera(0);
  // Pan is kept in screen pixels, so it matches the pointer's movement without any scaling.
  EXPECT_NEAR(after.pan.x - before.pan.x, -30, 1e-3);
  EXPECT_NEAR(after.pan.y - before.pan.y, -20, 1e-3);
  // Panning belongs to the canvas's own camera and is not handed back as an action.
  EXPECT_TRUE(actions.empty());
  // A view request fits the world again.
  request_campus_view(0);
  frame();
  EXPECT_FLOAT_EQ(campus_camera(0)->pan.x, 0);
  EXPECT_FLOAT_EQ(campus_camera(0)->pan.y, 0);
}

TEST_F(Canvas, TheWheelZoomsWithinItsLimits) {
  frame();
  f.mouse(600, 450);
  // Far more wheel than needed in either direction, so what is read back is the limit itself: half
  // the fit below, three times the fit above.
  f.io().MouseWheel = -100;
  frame();
  EXPECT_FLOAT_EQ(campus_camera(0)->zoom, 0.5f);
  f.io().MouseWheel = 100;
  frame();
  EXPECT_FLOAT_EQ(campus_camera(0)->zoom, 3.0f);
  f.io().MouseWheel = 0;
  frame();
  EXPECT_FLOAT_EQ(campus_camera(0)->zoom, 3.0f);
}

TEST_F(Canvas, AnOpenRouteEditorSilencesClicks) {
  // A set route_reversed is what marks a route editor as open. Zero counts as set; only an empty
  // value means closed.
  indexes.route_reversed = 0;
  frame();
  EXPECT_TRUE(click(desk_centre(65)).empty());
}

TEST_F(Canvas, AnOpenRouteEditorTurnsDeskClicksIntoDestinations) {
  indexes.route_reversed = 0;
  indexes.route_source_desk = 64;
  indexes.route_destination_desks = {65};
  frame();
  // The click yields no action. The desk key travels to the route editor as a one-shot message
  // instead.
  EXPECT_TRUE(click(desk_centre(65)).empty());
  EXPECT_EQ(take_destination_click(), std::optional<std::uint64_t>(65));
  EXPECT_TRUE(click(desk_centre(64)).empty());  // the source's own desk: the editor clears
  EXPECT_EQ(take_destination_click(), std::optional<std::uint64_t>(64));
  EXPECT_TRUE(click(desk_centre(3)).empty());  // not a candidate
  // Desk 3 is neither a candidate nor the source, so its click leaves no message at all.
  EXPECT_EQ(take_destination_click(), std::nullopt);
}

TEST_F(Canvas, ADragFollowsTheAgentItPickedUp) {
  // The drag can only follow an agent whose identity is known, so both cards get one here.
  cards[0][0].agent = 11;
  cards[0][1].agent = 12;
  indexes.editor_desks = {64, 65};
  frame();
  const ImVec2 from = desk_centre(65);
  // The gesture is spelled out instead of using drag(), because the cards have to change while the
  // button is down.
  f.mouse(from.x, from.y, false);
  frame();
  f.mouse(from.x, from.y, true);
  frame();
  f.mouse(from.x + 20, from.y + 30, true);
  frame();
  // The first agent leaves mid-drag: Bob's desk now has the first key.
  cards[0].erase(cards[0].begin());
  // Desk keys are reused: 64 was Ada's and is now Bob's, and 65 is gone. A drag remembered by key
  // would lose its desk here.
  cards[0][0].desk_key = 64;
  indexes.editor_desks = {64};
  f.mouse(from.x + 40, from.y + 60, true);
  frame();
  f.mouse(from.x + 40, from.y + 60, false);
  // Cleared before the release is drawn, so only what the release hands back is counted.
  actions.clear();
  frame();
  frame();
  ASSERT_EQ(actions.size(), 1u);
  const auto* placed = std::get_if<action::PlaceDesk>(&actions[0]);
  ASSERT_TRUE(placed);
  // Agent 12 was picked up and agent 12 is placed, although its desk key changed on the way.
  EXPECT_EQ(placed->agent, std::optional<store::AgentId>(12));
  EXPECT_EQ(placed->room, 0u);
}

// Adds three links between agents 11, 12 and 13. Link 0 is a handoff from Build to Review; links 1
// and 2 are one collaboration listed from both ends.
class CanvasLinks : public Canvas {
 protected:
  CanvasLinks() {
    cards = {{card("Ada", 64), card("Bob", 65)}, {card("Cy", 66)}, {}};
    cards[0][0].agent = 11;
    cards[0][1].agent = 12;
    cards[1][0].agent = 13;
    indexes.workspace_key = "local:1";
    indexes.links = {CanvasLink{"plan", 11, 13, store::LinkKind::Handoff, store::Specialty::Planner,
                                store::Specialty::Reviewer, 64, 66, true},
                     CanvasLink{"", 12, 11, store::LinkKind::Collaborate, {}, {}, 65, 64, true},
                     CanvasLink{"", 11, 12, store::LinkKind::Collaborate, {}, {}, 64, 65, true}};
    // Rules run parallel to the links by index, so there must be as many entries; these are left
    // empty.
    indexes.link_rules.resize(3);
  }
  // The middle of the middle segment of a drawn route.
  ImVec2 on_route(std::size_t link) {
    // The middle segment keeps the point away from the desks at both ends, where a click would hit
    // a desk instead of the route.
    for (const auto& r : facts().routes)
      if (r.link == link) return (r.points[1] + r.points[2]) * 0.5f;
    // Records the failure without stopping, so a value must still be returned.
    ADD_FAILURE() << "link " << link << " not drawn";
    return ImVec2(0, 0);
  }
};

TEST_F(CanvasLinks, DrawsEachRouteOnceAndOpensALinkOnClick) {
  frame();
  // The collaborate link listed both ways is drawn once.
  ASSERT_EQ(facts().routes.size(), 2u);
  EXPECT_EQ(facts().routes[0].link, 0u);
  // A route names its link by index in indexes.links. Link 2, the reverse of link 1, gets no route
  // of its own.
  EXPECT_EQ(facts().routes[1].link, 1u);
  const auto got = click(on_route(0));
  // Inspecting a link is a request left for the details window, not an action for the caller.
  EXPECT_TRUE(got.empty());
  const auto request = take_link_details_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->workspace_key, "local:1");
  EXPECT_EQ(request->link, indexes.links[0].link());
}

TEST_F(CanvasLinks, HoverShowsTheLinkAndPausedLinksHaveNoFlow) {
  frame();
  const ImVec2 at = on_route(0);
  f.mouse(at.x, at.y);
  frame();
  frame();
  // The name ImGui gives to its first tooltip window. Windows outlive their use, so Active must be
  // checked too.
  ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_TRUE(tip && tip->Active);
  EXPECT_EQ(link_hover_text(indexes.links[0], "Ada", "Cy", std::nullopt),
            "Ada / Cy\nPlanner \xE2\x86\x92 Reviewer \xC2\xB7 plan\nClick to inspect this link and its rule");
  // Held links move (a repaint within 33 ms); paused ones are grey and still.
  ui::take_repaint_request();
  // Any earlier request was taken just before, so the answer below comes from this frame.
  frame();
  EXPECT_EQ(ui::take_repaint_request(), std::optional<int>(33));
  for (auto& l : indexes.links) l.roles_held = false;
  frame();
  EXPECT_EQ(ui::take_repaint_request(), std::nullopt);
  EXPECT_EQ(link_colour(indexes.links[0]), ui::Color::rgb(160, 160, 170));
}

TEST_F(CanvasLinks, APanReusesEveryRouteAndAZoomRecomputes) {
  frame();
  EXPECT_TRUE(facts().route_pass.recomputed);
  auto previous = facts().routes;
  for (int k = 0; k < 60; ++k) {
    CampusCamera camera = *campus_camera(0);
    camera.pan += ImVec2(3, -2);
    set_campus_camera(0, camera);
    frame();
    // Routes depend on the scale and the layout, not on the pan, so a pan only shifts the points
    // and starts no search.
    EXPECT_FALSE(facts().route_pass.recomputed) << k;
    EXPECT_EQ(facts().route_pass.searches, 0u);
    const auto now = facts().routes;
    ASSERT_EQ(now.size(), previous.size());
    for (std::size_t i = 0; i < now.size(); ++i)
      for (std::size_t p = 0; p < now[i].points.size(); ++p) {
        // The comparison is with the frame before, moved by one step, so rounding does not pile up
        // over the 60 pans.
        EXPECT_NEAR(now[i].points[p].x, previous[i].points[p].x + 3, 1e-3);
        EXPECT_NEAR(now[i].points[p].y, previous[i].points[p].y - 2, 1e-3);
      }
    previous = now;
  }
  CampusCamera camera = *campus_camera(0);
  // A zoom changes the scale, so the kept routes no longer fit and must be worked out again.
  camera.zoom *= 1.1f;
  set_campus_camera(0, camera);
  frame();
  EXPECT_TRUE(facts().route_pass.recomputed);
}

class RoomEditorTest : public Canvas {
 protected:
  // Opens the editor of room 2 with its "•••" button.
  ImGuiWindow* open_editor() {
    frame();
    const ImRect room = facts().rooms[2];
    EXPECT_TRUE(click(to_screen(ImVec2(room.Max.x - 23, room.Min.y + 19))).empty());
    // ImGui takes the window's identity from what follows "###", so the lookup works whatever room
    // name the title shows.
    ImGuiWindow* editor = ImGui::FindWindowByName("###room-rename-0");
    // A closed window can still be found by name, so only an active one counts as open.
    return editor && editor->Active ? editor : nullptr;
  }
  // Moves the pointer over the window until the item is hovered.
  std::optional<ImVec2> find_item(ImGuiWindow* w, const char* label) {
    // The id is computed from the window's own id stack, so this finds only items submitted
    // directly in it, under no pushed id.
    const ImGuiID id = w->GetID(label);
    // Sweeps a grid of 10 by 5 pixels, drawing a frame at each point. The pointer is left on the
    // item found; an item smaller than the grid could be missed.
    for (float y = w->Pos.y + 2; y < w->Pos.y + w->Size.y; y += 5)
      for (float x = w->Pos.x + 2; x < w->Pos.x + w->Size.x; x += 10) {
        f.mouse(x, y);
        frame();
        if (GImGui->HoveredId == id) return ImVec2(x, y);
      }
    return std::nullopt;
  }
  // The key is down for exactly one frame. Its release is seen only when the next frame is drawn.
  void press(ImGuiKey key) {
    f.key(key, true);
    frame();
    f.key(key, false);
  }
  bool editor_open() {
    frame();
    ImGuiWindow* w = ImGui::FindWindowByName("###room-rename-0");
    return w && w->Active;
  }
};

TEST_F(RoomEditorTest, EnterInTheNameFieldRenamesTheRoom) {
  ImGuiWindow* editor = open_editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_NE(editor->Name, nullptr);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // name is the hidden identity.
  EXPECT_EQ(std::string(editor->Name).rfind("Room · Research", 0), 0u) << editor->Name;
  const auto field = find_item(editor, "##room-name");
  ASSERT_TRUE(field);
  click(*field);
  // End puts the caret after "Research", wherever the click left it, so the typed text is
  // appended.
  press(ImGuiKey_End);
  f.io().AddInputCharactersUTF8(" Lab");
  frame();
  actions.clear();
  press(ImGuiKey_Enter);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], CampusAction(action::RenameRoom{2, "Research Lab"}));
  EXPECT_FALSE(editor_open());
}

TEST_F(RoomEditorTest, EscapeInTheFieldDiscardsTheName) {
  ImGuiWindow* editor = open_editor();
  ASSERT_NE(editor, nullptr);
  const auto field = find_item(editor, "##room-name");
  ASSERT_TRUE(field);
  click(*field);
  f.io().AddInputCharactersUTF8("x");
  frame();
  // Clears what the click and the typing may have left, so the empty list below speaks for Escape
  // alone.
  actions.clear();
  press(ImGuiKey_Escape);
  EXPECT_FALSE(editor_open());
  EXPECT_TRUE(actions.empty());
}

TEST_F(RoomEditorTest, EachButtonClosesTheEditorWithItsAction) {
  struct Case {
    const char* label;
    // Empty for a button that closes the editor without handing anything back.
    std::optional<CampusAction> action;
  };
  for (const Case& c :
       {Case{"Delete room…", action::DeleteRoom{2}}, Case{"Manager", action::AssignRoomManager{2}},
        Case{"Reset arrangement", action::ResetArrangement{}},
        Case{"Save name", action::RenameRoom{2, "Research"}}, Case{"Close", std::nullopt}}) {
    // The case before closed the editor, so it is opened anew for this one.
    ImGuiWindow* editor = open_editor();
    ASSERT_NE(editor, nullptr) << c.label;
    const auto button = find_item(editor, c.label);
    ASSERT_TRUE(button) << c.label;
    const auto got = click(*button);
    if (c.action) {
      ASSERT_EQ(got.size(), 1u) << c.label;
      EXPECT_EQ(got[0], *c.action) << c.label;
    } else {
      EXPECT_TRUE(got.empty());
    }
    EXPECT_FALSE(editor_open()) << c.label;
  }
}

}  // namespace
}  // namespace kestrane::campus
