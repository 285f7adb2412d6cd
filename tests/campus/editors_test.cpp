// The collaboration editors: the route draft put into the graph, the route editor's
// destination picking, the link details' save check and quiet reload, the agent card's
// submit and confirm cycle, and the measures of their bodies.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "campus/card_section.h"
#include "campus/link_details.h"
#include "campus/links_panel.h"
#include "campus/role_tiles.h"
#include "campus/route_editor.h"
#include "support/imgui_text_capture.h"
#include "ui/imgui_fixture.h"

namespace kestrane::campus {
namespace {

using S = store::Specialty;
using K = store::LinkKind;
using ui::testing::ImGuiFixture;
namespace act = actions;

struct RolesViewFixture {
  store::Graph graph;
  CollaborationView view;
  RolesViewFixture() {
    view.workspace_key = "local:1";
    view.graph = &graph;
    view.revision = "r1";
    view.editable = true;
    view.agents = {{"Planner A", 11, 64, 0, "Build"}, {"Reviewer B", 12, 65, 0, "Build"},
                   {"Builder C", 13, 66, 1, "Review"}};
    graph.specialties = {{11, {S::Planner}}, {12, {S::Reviewer}}, {13, {S::Builder, S::Reviewer}}};
  }
  std::set<store::AgentId> agents() const { return view.agent_ids(); }
};

RouteEditorState route_state(const RolesViewFixture& f, store::AgentId source, RouteKindChoice kind,
                             std::optional<S> source_role, std::optional<store::AgentId> destination,
                             std::optional<S> destination_role, std::string label = "") {
  RouteEditorState s;
  s.draft.link_type = kind;
  s.draft.source_role = source_role;
  s.draft.destination = destination;
  s.draft.destination_role = destination_role;
  s.draft.label = std::move(label);
  s.workspace_key = f.view.workspace_key;
  s.revision = f.view.revision;
  s.source_agent = source;
  s.owner = "card";
  return s;
}

TEST(ApplyRouteDraft, EndsKindsAndEditedRoutes) {
  RolesViewFixture f;
  // "Receive" from the reviewer towards the builder: a handoff builder → reviewer.
  {
    store::Graph g = f.graph;
    ASSERT_TRUE(apply_route_draft(g, route_state(f, 12, RouteKindChoice::Receive, S::Reviewer, 13, S::Builder), f.agents()));
    EXPECT_EQ(g.links.back(), (store::Link{13, 12, "", K::Handoff, S::Builder, S::Reviewer}));
  }
  // A name of spaces becomes empty; hand off keeps the direction.
  {
    store::Graph g = f.graph;
    ASSERT_TRUE(apply_route_draft(g, route_state(f, 11, RouteKindChoice::HandOff, S::Planner, 12, S::Reviewer, "  \t "),
                                  f.agents()));
    EXPECT_EQ(g.links.back(), (store::Link{11, 12, "", K::Handoff, S::Planner, S::Reviewer}));
  }
  // Editing a ruled link keeps its rule on the new link.
  {
    store::Graph g = f.graph;
    const store::Link old{11, 12, "plan", K::Handoff, S::Planner, S::Reviewer};
    g.links = {old};
    g.rules = {store::LinkRule{old, "words", store::RuleTrigger::Blocked, 4}};
    RouteEditorState s = route_state(f, 11, RouteKindChoice::Collaborate, S::Planner, 12, S::Reviewer, " plan ");
    s.draft.editing = old;
    ASSERT_TRUE(apply_route_draft(g, s, f.agents()));
    const store::Link now{11, 12, "plan", K::Collaborate, S::Planner, S::Reviewer};
    EXPECT_EQ(g.links, std::vector<store::Link>{now});
    ASSERT_EQ(g.rules.size(), 1u);
    EXPECT_EQ(g.rules[0].link, now);
    EXPECT_EQ(g.rules[0].text, "words");
  }
  // Refusals: no destination, the graph's own checks.
  struct Case {
    RouteEditorState state;
    std::string_view error;
  } cases[] = {
      {route_state(f, 11, RouteKindChoice::HandOff, S::Planner, std::nullopt, {}), "Choose another agent"},
      {route_state(f, 11, RouteKindChoice::HandOff, S::Planner, 11, {}), store::graph_text::kSameAgent},
      {route_state(f, 11, RouteKindChoice::HandOff, S::Planner, 12, {}, std::string(101, 'x')), store::graph_text::kLabel},
  };
  for (const Case& c : cases) {
    store::Graph g = f.graph;
    auto applied = apply_route_draft(g, c.state, f.agents());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), c.error);
  }
}

class Overlay : public ::testing::Test {
 protected:
  Overlay() : imgui(ImVec2(1200, 800), true) {}
  std::optional<actions::Action> run(std::optional<std::uint64_t> click, std::string* shown = nullptr) {
    std::optional<actions::Action> out;
    imgui.frame([&] {
      if (shown)
        *shown = kestrane::testing::capture_text([&] { out = show_route_editor_overlay(f.view, click); });
      else
        out = show_route_editor_overlay(f.view, click);
    });
    return out;
  }
  bool role_window_shown() {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).starts_with("Choose destination role")) return w->Active || w->WasActive;
    return false;
  }
  ImGuiFixture imgui;
  RolesViewFixture f;
};

TEST_F(Overlay, ADestinationWithOneRoleConnectsAtOnce) {
  route_draft("card").label = "kept until committed";
  open_route_editor(route_state(f, 11, RouteKindChoice::HandOff, S::Planner, {}, {}, "Plan review"));
  const auto action = run(65);
  ASSERT_TRUE(action);
  const auto& collab = std::get<act::Collaboration>(*action);
  EXPECT_EQ(collab.expected_revision, "r1");
  EXPECT_EQ(collab.graph.links.back(), (store::Link{11, 12, "Plan review", K::Handoff, S::Planner, S::Reviewer}));
  EXPECT_FALSE(route_editor_state());
  EXPECT_EQ(route_draft("card").label, "");  // the card's draft starts afresh
}

TEST_F(Overlay, TwoRolesAskAndTheSourcesOwnDeskClears) {
  open_route_editor(route_state(f, 11, RouteKindChoice::HandOff, S::Planner, {}, {}));
  EXPECT_FALSE(run(66));
  EXPECT_TRUE(role_window_shown());
  ASSERT_TRUE(route_editor_state());
  EXPECT_EQ(route_editor_state()->draft.destination, std::optional<store::AgentId>(13));
  // A click on the source's own desk clears the destination instead of linking to itself.
  EXPECT_FALSE(run(64));
  ASSERT_TRUE(route_editor_state());
  EXPECT_FALSE(route_editor_state()->draft.destination);
  // A stale revision closes silently.
  f.view.revision = "r2";
  EXPECT_FALSE(run(std::nullopt));
  EXPECT_FALSE(route_editor_state());
}

TEST_F(Overlay, ARefusedRouteStaysOpenWithItsReason) {
  f.graph.links = {store::Link{11, 12, "", K::Handoff, S::Planner, S::Reviewer}};
  open_route_editor(route_state(f, 11, RouteKindChoice::HandOff, S::Planner, {}, {}));
  EXPECT_FALSE(run(65));
  ASSERT_TRUE(route_editor_state());
  EXPECT_EQ(route_editor_state()->error, store::graph_text::kRouteExists);
  run(std::nullopt);
  EXPECT_TRUE(role_window_shown());  // the reason shows in the role window
}

// The role window keeps clear of the desks that may still be picked: the corner that
// hides the fewest of them, the least of their area on a tie, the top right by default.
TEST(RouteEditorPlace, TheCornerThatHidesTheFewestDesks) {
  const ImRect canvas({0, 100}, {1000, 700});
  const ImVec2 size(380, 260);
  const ImVec2 top_right(612, 108), top_left(8, 108), bottom_right(612, 432), bottom_left(8, 432);
  struct Case {
    const char* name;
    std::vector<ImRect> desks;
    ImVec2 at;
  } cases[] = {
      {"no desks", {}, top_right},
      {"a desk at the top right", {ImRect({800, 150}, {900, 220})}, top_left},
      {"desks along the top", {ImRect({100, 150}, {200, 220}), ImRect({800, 150}, {900, 220})}, bottom_right},
      {"every corner hides desks: the fewest, then the smallest",
       {ImRect({100, 150}, {200, 220}), ImRect({800, 150}, {900, 220}), ImRect({800, 500}, {900, 560}),
        ImRect({700, 600}, {760, 650}), ImRect({100, 500}, {200, 560})},
       bottom_left},
      {"each corner hides a desk's edge: the least of it",
       {ImRect({380, 150}, {640, 220}), ImRect({370, 500}, {630, 560})},
       top_left},
  };
  for (const Case& c : cases) {
    const ImVec2 at = place_aside_from_desks(canvas, size, c.desks);
    EXPECT_EQ(at.x, c.at.x) << c.name;
    EXPECT_EQ(at.y, c.at.y) << c.name;
  }
  // A canvas narrower than the window: it starts at the canvas's left.
  EXPECT_EQ(place_aside_from_desks(ImRect({0, 0}, {300, 900}), size, {}).x, 8.0f);
}

TEST_F(Overlay, TheRoleWindowStandsAsideFromTheDesksLeftToPick) {
  // The destinations at the top right and the top left, the source at the bottom left:
  // the window goes to the bottom right, over none of them, and stays there.
  const std::map<std::uint64_t, ImRect> desks{{64, ImRect({60, 600}, {200, 680})},
                                              {65, ImRect({900, 60}, {1040, 140})},
                                              {66, ImRect({60, 60}, {200, 140})}};
  const CanvasPlaces places{ImRect({0, 0}, {1200, 800}), &desks};
  open_route_editor(route_state(f, 11, RouteKindChoice::HandOff, S::Planner, {}, {}));
  for (int frame = 0; frame < 3; ++frame)
    imgui.frame([&] { (void)show_route_editor_overlay(f.view, frame == 0 ? std::optional<std::uint64_t>(66) : std::nullopt, &places); });
  ASSERT_TRUE(role_window_shown());
  ImGuiWindow* window = ImGui::FindWindowByName("Choose destination role###destination");
  ASSERT_NE(window, nullptr);
  const ImRect drawn(window->Pos, window->Pos + window->Size);
  EXPECT_GT(drawn.Min.x, 600.0f);
  EXPECT_GT(drawn.Min.y, 300.0f);
  for (const auto& [key, desk] : desks)
    if (key != 64) {
      EXPECT_FALSE(drawn.Overlaps(desk)) << "desk " << key;
    }
  EXPECT_LE(drawn.Max.x, 1200.0f);
  EXPECT_LE(drawn.Max.y, 800.0f);
}

TEST(LinkDetails, SaveCheck) {
  RolesViewFixture f;
  const store::Link link{11, 12, "", K::Handoff, S::Planner, S::Reviewer};
  f.graph.links = {link};
  f.graph.rules = {store::LinkRule{link, "old", store::RuleTrigger::Blocked, {}}};
  LinkDetailsState state{"local:1", "r1", store::default_link_rule(link), store::default_link_rule(link), ""};
  state.draft_rule.trigger = store::RuleTrigger::Approved;
  auto saved = check_link_rule_editable(f.view, state);
  ASSERT_TRUE(saved) << saved.error();
  const auto& collab = std::get<act::Collaboration>(*saved);
  EXPECT_EQ(collab.graph.rules, std::vector<store::LinkRule>{state.draft_rule});  // replaced, not added

  struct Case {
    const char* name;
    std::function<void(RolesViewFixture&, LinkDetailsState&)> change;
    std::string_view error;
  } cases[] = {
      {"revision moved", [](RolesViewFixture& v, LinkDetailsState&) { v.view.revision = "r2"; }, details_text::kStale},
      {"not editable", [](RolesViewFixture& v, LinkDetailsState&) { v.view.editable = false; }, details_text::kStale},
      {"other workspace", [](RolesViewFixture&, LinkDetailsState& s) { s.workspace_key = "local:2"; }, details_text::kStale},
      {"link gone", [](RolesViewFixture& v, LinkDetailsState&) { v.graph.links.clear(); v.graph.rules.clear(); },
       details_text::kLinkGone},
      {"attempts", [](RolesViewFixture&, LinkDetailsState& s) { s.draft_rule.max_attempts = 101; },
       store::graph_text::kAttempts},
      {"text", [](RolesViewFixture&, LinkDetailsState& s) { s.draft_rule.text = "a\x01"; }, store::graph_text::kRuleText},
  };
  for (const Case& c : cases) {
    RolesViewFixture v = f;
    v.view.graph = &v.graph;
    LinkDetailsState s = state;
    c.change(v, s);
    auto refused = check_link_rule_editable(v.view, s);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
  }
}

// The panel never leaves the campus less than a readable height: in a low window it is
// lower (its body scrolls), and where even its least would squeeze the campus it floats.
TEST(LinkDetails, PanelHeights) {
  struct Case {
    float available, largest, first;
    bool floats;
  } cases[] = {
      {1000, 600, 280, false}, {760, 440, 280, false}, {600, 280, 280, false},
      {510, 190, 190, false},  {420, 100, 100, false}, {300, 100, 100, true},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(link_details_max_height(c.available), c.largest) << c.available;
    EXPECT_FLOAT_EQ(link_details_default_height(c.available), c.first) << c.available;
    EXPECT_EQ(link_details_floats(c.available), c.floats) << c.available;
    if (!c.floats) {
      EXPECT_GE(c.available - c.largest, kReadableCampusHeight) << c.available;
    }
  }
}

TEST(LinkDetails, OpensWithTheDefaultRuleAndReloadsAnUntouchedDraftQuietly) {
  ImGuiFixture imgui(ImVec2(1200, 800), true);
  RolesViewFixture f;
  const store::Link link{11, 12, "", K::Handoff, S::Planner, S::Reviewer};
  f.graph.links = {link};
  request_link_details("local:1", link);
  std::string shown;
  auto frame = [&] {
    LinkDetailsResult r;
    imgui.frame([&] {
      shown = kestrane::testing::capture_text(
          [&] { r = show_link_details_window(f.view, ImRect(ImVec2(0, 0), ImVec2(1200, 800))); });
    });
    return r;
  };
  EXPECT_FLOAT_EQ(frame().height, 280);
  EXPECT_NE(shown.find("LINK DETAILS"), std::string::npos);
  EXPECT_NE(shown.find("Default automatic rule \xC2\xB7 Work ready \xC2\xB7 max 3"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Workspace changed"), std::string::npos);
  // Someone else saves a rule: the untouched draft follows without a message.
  const store::LinkRule theirs{link, "theirs", store::RuleTrigger::Blocked, {}};
  f.graph.rules = {theirs};
  f.view.revision = "r2";
  frame();
  EXPECT_EQ(link_details_state()->draft_rule, theirs);
  EXPECT_EQ(shown.find("Workspace changed"), std::string::npos);
  // An edited draft stays, with the warning, and its save is refused.
  link_details_state()->draft_rule.text = "mine";
  f.view.revision = "r3";
  frame();
  EXPECT_EQ(link_details_state()->draft_rule.text, "mine");
  EXPECT_NE(shown.find(details_text::kWarning), std::string::npos) << shown;
  EXPECT_EQ(check_link_rule_editable(f.view, *link_details_state()).error(), details_text::kStale);
  // Another workspace's view drops it.
  f.view.workspace_key = "local:9";
  EXPECT_FLOAT_EQ(frame().height, 0);
  EXPECT_FALSE(link_details_state());
}

// While the view cannot be edited, each editor says why in a line above it: the role
// tiles of the card, the workflow links panel, its route builder and the link's rules.
// An editable view draws no such line.
TEST(EditorsDrawnDisabled, SayWhyAboveThem) {
  constexpr std::string_view kWhy = "Roles and links cannot be changed here, for a reason given.";
  ImGuiFixture imgui(ImVec2(1200, 800), true);
  RolesViewFixture f;
  f.view.selected_agent = 11;
  f.view.editable = false;
  f.view.disabled_reason = kWhy;
  const store::Link link{11, 12, "", K::Handoff, S::Planner, S::Reviewer};
  f.graph.links = {link};
  const auto why_shown = [&](const std::string& text) { return text.find(kWhy) != std::string::npos; };

  // The card's role tiles.
  std::string shown;
  imgui.frame([&] {
    shown = kestrane::testing::capture_text([&] { show_agent_collaboration_section(f.view, SteadyTime{}); });
  });
  EXPECT_TRUE(why_shown(shown)) << shown;
  std::map<std::string, ImRect> controls = take_editor_controls();
  ASSERT_TRUE(controls.contains("role-tiles-disabled-reason"));
  ASSERT_TRUE(controls.contains("role-tile-planner")) << "the tiles are traced";
  EXPECT_LE(controls.at("role-tiles-disabled-reason").Max.y, controls.at("role-tile-planner").Min.y)
      << "the line stands above the tiles";

  // The workflow links panel, and the route builder its "Add route" opens.
  store::Graph draft = f.graph;
  const auto panel = [&] { show_workflow_links_panel(f.view, draft, "card-disabled", true); };
  imgui.frame([&] { shown = kestrane::testing::capture_text(panel); });
  EXPECT_TRUE(why_shown(shown)) << shown;
  controls = take_editor_controls();
  ASSERT_TRUE(controls.contains("links-disabled-reason"));
  ASSERT_TRUE(controls.contains("add-route"));
  const ImVec2 add = controls.at("add-route").GetCenter();
  ui::testing::click(imgui, add.x, add.y, panel);
  imgui.mouse(-100, -100);
  imgui.frame(panel);
  take_editor_controls();
  imgui.frame(panel);
  controls = take_editor_controls();
  ASSERT_TRUE(controls.contains("route-builder-disabled-reason")) << "the route builder opened with its line";
  ASSERT_TRUE(controls.contains("route-name"));
  EXPECT_LE(controls.at("route-builder-disabled-reason").Max.y, controls.at("route-name").Min.y);

  // The link's rules.
  request_link_details("local:1", link);
  for (int i = 0; i < 2; ++i)
    imgui.frame([&] {
      shown = kestrane::testing::capture_text(
          [&] { show_link_details_window(f.view, ImRect(ImVec2(0, 0), ImVec2(1200, 800))); });
    });
  EXPECT_TRUE(why_shown(shown)) << shown;
  controls = take_editor_controls();
  ASSERT_TRUE(controls.contains("link-rules-disabled-reason"));
  ASSERT_TRUE(controls.contains("edit-rule"));
  EXPECT_LE(controls.at("link-rules-disabled-reason").Max.y, controls.at("edit-rule").Min.y);
  link_details_state().reset();

  // An editable view says nothing of the kind.
  f.view.editable = true;
  imgui.frame([&] {
    shown = kestrane::testing::capture_text([&] {
      show_agent_collaboration_section(f.view, SteadyTime{});
      show_workflow_links_panel(f.view, draft, "card-editable", true);
    });
  });
  EXPECT_FALSE(why_shown(shown)) << shown;
  take_editor_controls();
  take_editor_texts();
}

TEST(CardSection, SubmitsOnceAndWaitsForTheWorkspace) {
  RolesViewFixture f;
  f.view.selected_agent = 11;
  const auto t0 = SteadyTime{} + std::chrono::hours(1);
  CardCollaborationState state{f.view.revision, f.graph, std::nullopt, {}};
  // Toggling a role on and off again submits nothing.
  toggle_draft_role(state.draft, 11, S::Writer);
  toggle_draft_role(state.draft, 11, S::Writer);
  EXPECT_FALSE(submit_card_draft(state, f.view, t0));
  // One role more: the agent's whole new list.
  toggle_draft_role(state.draft, 11, S::Orchestrator);
  auto action = submit_card_draft(state, f.view, t0);
  ASSERT_TRUE(action);
  EXPECT_EQ(*action, actions::Action(act::AgentSpecialties{11, {S::Orchestrator, S::Planner}, "r1"}));
  ASSERT_TRUE(state.pending);
  // While pending, further edits wait.
  toggle_draft_role(state.draft, 11, S::Writer);
  EXPECT_FALSE(submit_card_draft(state, f.view, t0));
  // The workspace shows the submitted graph under a new revision: the later edit stays.
  store::Graph applied = f.graph;
  applied.specialties[11] = {S::Orchestrator, S::Planner};
  f.view.graph = &applied;
  f.view.revision = "r2";
  refresh_card_state(state, f.view, t0 + std::chrono::seconds(1));
  EXPECT_FALSE(state.pending);
  EXPECT_TRUE(state.draft.specialties.at(11).contains(S::Writer));
  // Any other change throws the draft away.
  store::Graph other = applied;
  other.specialties.erase(12);
  f.view.graph = &other;
  f.view.revision = "r3";
  refresh_card_state(state, f.view, t0 + std::chrono::seconds(2));
  EXPECT_EQ(state.draft, other);
}

TEST(CardSection, ALinkRemovalIsOneGraphCommandAndAnUnconfirmedChangeTimesOut) {
  RolesViewFixture f;
  f.view.selected_agent = 11;
  const store::Link link{11, 12, "", K::Handoff, S::Planner, S::Reviewer};
  f.graph.links = {link};
  f.graph.rules = {store::LinkRule{link, "r", store::RuleTrigger::Approved, {}}};
  const auto t0 = SteadyTime{} + std::chrono::hours(1);
  CardCollaborationState state{f.view.revision, f.graph, std::nullopt, {}};
  RouteDraft route = edit_draft(link, 11);
  remove_draft_link(state.draft, 0, route);
  EXPECT_EQ(route, RouteDraft{});  // the form was editing that link: it starts afresh
  auto action = submit_card_draft(state, f.view, t0);
  ASSERT_TRUE(action);
  const auto& collab = std::get<act::Collaboration>(*action);
  EXPECT_TRUE(collab.graph.links.empty());
  EXPECT_TRUE(collab.graph.rules.empty());
  // 10.0 s still waits; past it the draft returns and the section says so.
  refresh_card_state(state, f.view, t0 + std::chrono::seconds(10));
  EXPECT_TRUE(state.pending);
  EXPECT_EQ(state.error, "");
  refresh_card_state(state, f.view, t0 + std::chrono::milliseconds(10001));
  EXPECT_FALSE(state.pending);
  EXPECT_EQ(state.draft, f.graph);
  EXPECT_EQ(state.error, kNotConfirmed);
  // A view that cannot be edited never submits.
  f.view.editable = false;
  state.draft.links.clear();
  EXPECT_FALSE(submit_card_draft(state, f.view, t0));
}

TEST(CardSection, RoleTilesAndTheLinksButton) {
  EXPECT_FLOAT_EQ(card_role_tile_size(200), 28);
  EXPECT_FLOAT_EQ(card_role_tile_size(500), 42);
  EXPECT_FLOAT_EQ(card_role_tile_size(400), 36);
  store::Graph g;
  toggle_draft_role(g, 5, S::Builder);
  toggle_draft_role(g, 5, S::Builder);
  EXPECT_FALSE(g.specialties.contains(5));  // the only role removed: the entry goes
  g.links = {store::Link{5, 6, "", K::Handoff, {}, {}}, store::Link{7, 5, "", K::Collaborate, {}, {}},
             store::Link{7, 6, "", K::Collaborate, {}, {}}};
  EXPECT_EQ(links_button_text(g, 5), "Links \xC2\xB7 2     ");
  EXPECT_EQ(links_button_text(g, 9), "Links \xC2\xB7 0     ");
}

// The workflow links panel keeps open on a click in the link details its "Rules" opened at
// the campus's foot, as on one inside it; a click elsewhere closes it, and so does one in
// details the canvas opened.
TEST(CardSection, TheLinksPanelKeepsOpenOnAClickInTheDetailsItOpened) {
  ImGuiFixture imgui(ImVec2(1200, 800), true);
  RolesViewFixture f;
  f.view.selected_agent = 11;
  const store::Link link{11, 12, "", K::Handoff, S::Planner, S::Reviewer};
  f.graph.links = {link};
  // The campus page in the host window with the details along its foot; the card in a
  // column on the right, as the inspector draws it, so the panel opens left of it.
  const auto body = [&] {
    show_link_details_window(f.view, ImRect(ImVec2(0, 0), ImVec2(760, 800)));
    ImGui::SetCursorScreenPos(ImVec2(800, 0));
    ImGui::BeginChild("card", ImVec2(400, 400));
    show_agent_collaboration_section(f.view, SteadyTime{});
    ImGui::EndChild();
  };
  // The controls a frame drew, as a person sees them once the layout settled.
  const auto drawn = [&] {
    imgui.mouse(-100, -100);
    imgui.frame(body);
    take_editor_controls();
    imgui.frame(body);
    take_editor_texts();
    return take_editor_controls();
  };
  const auto click = [&](const std::string& control) {
    const std::map<std::string, ImRect> controls = drawn();
    ASSERT_TRUE(controls.contains(control)) << control << " not drawn";
    const ImVec2 at = controls.at(control).GetCenter();
    ui::testing::click(imgui, at.x, at.y, body);
  };
  const auto panel_open = [&] {
    drawn();
    return !open_links_panel_windows().empty();
  };
  const std::string rules = "route-rules-" + store::describe_link(link);

  ASSERT_NO_FATAL_FAILURE(click("links-open"));
  ASSERT_TRUE(panel_open());
  ASSERT_NO_FATAL_FAILURE(click(rules));
  EXPECT_TRUE(panel_open()) << "a click in the panel closed it";
  ASSERT_TRUE(link_details_state()) << "Rules opened the details";
  // "Edit rule" in the details: the click reached them (their editor opened), and the
  // panel stays.
  ASSERT_NO_FATAL_FAILURE(click("edit-rule"));
  EXPECT_TRUE(drawn().contains("rule-text")) << "the click did not reach the details";
  EXPECT_TRUE(panel_open()) << "a click in the details the panel opened closed it";
  // So does their "Close", which the frame of the click reads after the details went.
  ASSERT_NO_FATAL_FAILURE(click("link-details-close"));
  EXPECT_TRUE(panel_open()) << "\"Close\" in the details the panel opened closed it";
  EXPECT_FALSE(link_details_state());
  // A click on the campus closes it.
  ui::testing::click(imgui, 300, 100, body);
  EXPECT_FALSE(panel_open()) << "a click elsewhere left the panel open";

  // Details the canvas opened are not the panel's: a click in them closes it.
  link_details_state().reset();
  ASSERT_NO_FATAL_FAILURE(click("links-open"));
  ASSERT_TRUE(panel_open());
  request_link_details(f.view.workspace_key, link);
  ASSERT_NO_FATAL_FAILURE(click("link-details-close"));
  EXPECT_FALSE(panel_open()) << "a click in details the canvas opened left the panel open";
  EXPECT_FALSE(link_details_state());
}

TEST(EditorBodies, Measures) {
  EXPECT_EQ(role_grid_columns(300), 3);
  EXPECT_EQ(role_grid_columns(500), 4);
  EXPECT_EQ(role_grid_columns(50), 1);
  EXPECT_EQ(role_grid_columns(10000), 4);
  const store::Link handoff{1, 2, "", K::Handoff, S::Planner, S::Reviewer};
  EXPECT_EQ(edit_direction(handoff, 2), RouteKindChoice::Receive);   // seen from its target: 2
  EXPECT_EQ(edit_direction(handoff, 1), RouteKindChoice::HandOff);   // from its source: 1
  EXPECT_EQ(edit_direction(store::Link{1, 2, "", K::Collaborate, {}, {}}, 2), RouteKindChoice::Collaborate);
  const RouteDraft from_target = edit_draft(handoff, 2);
  EXPECT_EQ(from_target.source_role, S::Reviewer);
  EXPECT_EQ(from_target.destination_role, S::Planner);
}

TEST(EditorBodies, LinksPanelWidth) {
  ImGuiFixture imgui(ImVec2(800, 600), true);
  RolesViewFixture f;
  f.view.selected_agent = 11;
  const std::vector<store::Link> none;
  imgui.frame([&] {
    EXPECT_FLOAT_EQ(links_panel_width(1000, f.view, none), 366);
    EXPECT_FLOAT_EQ(links_panel_width(406, f.view, none), 366);
    EXPECT_FLOAT_EQ(links_panel_width(405, f.view, none), 365);
    EXPECT_FLOAT_EQ(links_panel_width(100, f.view, none), 120);
    const std::vector<store::Link> wide{store::Link{11, 12, std::string(60, 'W'), K::Handoff, {}, {}}};
    EXPECT_GT(links_panel_width(2000, f.view, wide), 366);
    EXPECT_FLOAT_EQ(agent_name_width(f.view, 999), 136);
  });
}

}  // namespace
}  // namespace kestrane::campus
