// The collaboration editors' shared picture: the indexes built from the view, the route
// editor's synchronisation with the canvas, and the states kept per window.
#include "campus/collaboration.h"

#include <gtest/gtest.h>

#include <functional>

#include "ui/imgui_fixture.h"

namespace kestrane::campus {
namespace {

using S = store::Specialty;
using ui::testing::ImGuiFixture;

// A small view for these tests: Ada and Bob sit in room 0 and Cy in room 1, with agents 11, 12 and
// 13 at desks 64, 65 and 100000. `rooms` turns a room index into its group id, so room 1 is group
// 501.
struct ViewFixture {
  store::Graph graph;
  CollaborationView view;
  std::vector<store::GroupId> rooms{500, 501};
  ViewFixture() {
    view.workspace_key = "local:1";
    // Points at this object's own graph. A copy would still point at the graph it was copied from,
    // so the pointer must be set again after an assignment.
    view.graph = &graph;
    view.revision = "r1";
    view.editable = true;
    view.agents = {{"Ada", 11, 64, 0, "Build"}, {"Bob", 12, 65, 0, "Build"}, {"Cy", 13, 100000, 1, "Review"}};
  }
};

TEST(CollaborationIndexes, FromTheView) {
  ViewFixture f;
  f.graph.specialties = {{11, {S::Builder, S::Planner}}, {13, {S::Reviewer}}};
  const store::Link kept{11, 13, "review", store::LinkKind::Handoff, S::Planner, S::Reviewer};
  // Needs agent 12 to hold the Writer role, but the graph gives 12 no roles at all, so this link
  // is listed as not held.
  const store::Link paused{12, 11, "", store::LinkKind::Collaborate, S::Writer, {}};
  const store::Link outsider{11, 99, "", store::LinkKind::Handoff, {}, {}};
  f.graph.links = {kept, outsider, paused};
  // Differs from `kept` only in its label, and is listed first below, so matching on the agents
  // alone would pick the wrong rule.
  store::LinkRule relabelled{kept, "x", store::RuleTrigger::Approved, {}};
  relabelled.link.label = "other";
  const store::LinkRule rule{kept, "t", store::RuleTrigger::WorkReady, 3};
  f.graph.rules = {relabelled, rule};
  f.graph.positions = {{11, {500, 10, 20}}, {13, {500, 1, 1}}};  // 13 sits in room 501 now

  CollaborationIndexes ix;
  // Stale route state from an earlier frame, which the build must clear; the last checks look for
  // that.
  ix.route_reversed = 0;
  build_collaboration_indexes(ix, f.view, f.rooms);
  ASSERT_EQ(ix.links.size(), 2u);  // the link to an outsider is not drawn
  EXPECT_EQ(ix.links[0], (CanvasLink{"review", 11, 13, store::LinkKind::Handoff, S::Planner, S::Reviewer, 64,
                                      100000, true}));
  EXPECT_FALSE(ix.links[1].roles_held);
  ASSERT_EQ(ix.link_rules.size(), 2u);
  EXPECT_EQ(ix.link_rules[0], rule);  // matched on the whole link
  // Rules follow the order of the drawn links. The outsider is left out of both lists, so index 1
  // is the paused link, which has no rule.
  EXPECT_EQ(ix.link_rules[1], std::nullopt);
  // Agent 11's position was saved for group 500, its present room, so it is kept. Agent 13's was
  // saved for 500 while it sits in 501, so it is dropped.
  EXPECT_EQ(ix.desk_positions, (std::map<std::uint64_t, DeskPosition>{{64, {10, 20}}}));
  EXPECT_EQ(ix.editor_desks, (std::set<std::uint64_t>{64, 65, 100000}));
  // The label and the role list have an order of their own: Builder is stored first, yet Planner
  // leads.
  EXPECT_EQ(ix.role_labels.at(64), "Planner + Builder");
  EXPECT_EQ(ix.desk_roles.at(64), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_FALSE(ix.role_labels.contains(65));
  EXPECT_FALSE(ix.route_editor_open());
  // The build leaves the workspace key empty; sync_collaboration_editor_state() fills it in.
  EXPECT_FALSE(ix.workspace_key);
}

// The indexes are rebuilt every frame over the last frame's: a build over indexes made
// from another view equals a build into fresh ones.
TEST(CollaborationIndexes, ABuildOverTheLastFramesIndexesEqualsAFreshOne) {
  ViewFixture f;
  const store::Link kept{11, 13, "a label longer than a short string", store::LinkKind::Handoff, S::Planner,
                         S::Reviewer};
  const store::Link other{12, 11, "", store::LinkKind::Collaborate, S::Writer, {}};
  const store::LinkRule rule{kept, "t", store::RuleTrigger::WorkReady, 3};
  // Compares field by field with EXPECT, so one run reports all the fields that differ, under the
  // step's name.
  auto same = [](const CollaborationIndexes& a, const CollaborationIndexes& b) {
    EXPECT_EQ(a.links, b.links);
    EXPECT_EQ(a.link_rules, b.link_rules);
    EXPECT_EQ(a.desk_positions, b.desk_positions);
    EXPECT_EQ(a.editor_desks, b.editor_desks);
    EXPECT_EQ(a.role_labels, b.role_labels);
    EXPECT_EQ(a.desk_roles, b.desk_roles);
    EXPECT_EQ(a.route_destination_desks, b.route_destination_desks);
    EXPECT_EQ(a.route_source_desk, b.route_source_desk);
    EXPECT_EQ(a.route_reversed, b.route_reversed);
  };
  struct Step {
    const char* what;
    std::function<void(ViewFixture&)> change;
  };
  // The steps build on one another: they change the same fixture, first filling the graph and then
  // taking things away, which is where leftovers would show.
  const Step steps[] = {
      {"links, a rule, positions and roles", [&](ViewFixture& v) {
         v.graph.links = {kept, other};
         v.graph.rules = {rule};
         v.graph.positions = {{11, {500, 10, 20}}, {12, {500, 3, 4}}};
         v.graph.specialties = {{11, {S::Builder, S::Planner}}, {12, {S::Reviewer}}};
       }},
      {"a link, its rule and a position go", [&](ViewFixture& v) {
         v.graph.links = {other};
         v.graph.rules.clear();
         v.graph.positions.erase(12);
       }},
      {"roles change", [&](ViewFixture& v) { v.graph.specialties = {{13, {S::Writer}}}; }},
      {"an agent leaves the view", [&](ViewFixture& v) { v.view.agents.erase(v.view.agents.begin()); }},
      {"the graph empties", [&](ViewFixture& v) { v.graph = {}; }},
  };
  // Lives through the whole loop, whereas `fresh` is new for each step.
  CollaborationIndexes kept_indexes;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(f);
    build_collaboration_indexes(kept_indexes, f.view, f.rooms);
    CollaborationIndexes fresh;
    build_collaboration_indexes(fresh, f.view, f.rooms);
    same(kept_indexes, fresh);
  }
}

class RouteEditorSync : public ::testing::Test {
 protected:
  RouteEditorSync() : imgui(ImVec2(800, 600)) {}
  // Opens an editor that agrees with the present view on workspace and revision, so a later sync
  // closes it only for a change made in between.
  void open(RouteKindChoice kind, store::AgentId source = 11) {
    RouteEditorState state;
    state.draft.link_type = kind;
    state.workspace_key = f.view.workspace_key;
    state.revision = f.view.revision;
    state.source_agent = source;
    imgui.frame([&] { open_route_editor(state); });
  }
  // Runs one frame as a window would and returns the indexes it ends with. With `escape`, the key
  // is down for that frame and let go afterwards.
  CollaborationIndexes sync(bool escape = false) {
    CollaborationIndexes ix;
    if (escape) imgui.key(ImGuiKey_Escape, true);
    imgui.frame([&] {
      // The build must come first: the sync then adds the route state to these indexes and empties
      // the draggable desks the build has listed.
      build_collaboration_indexes(ix, f.view, f.rooms);
      sync_collaboration_editor_state(f.view, ix);
    });
    if (escape) imgui.key(ImGuiKey_Escape, false);
    return ix;
  }
  ImGuiFixture imgui;
  ViewFixture f;
};

TEST_F(RouteEditorSync, ProjectsTheOpenEditor) {
  open(RouteKindChoice::Receive, 12);
  const CollaborationIndexes ix = sync();
  EXPECT_EQ(ix.workspace_key, std::optional<std::string>("local:1"));
  // Receive turns the route round: the chosen agent 12 stays the source desk, 65, and the
  // direction is marked as reversed.
  EXPECT_EQ(ix.route_reversed, 1);
  EXPECT_FALSE(ix.route_undirected);
  EXPECT_EQ(ix.route_source_desk, 65u);
  EXPECT_EQ(ix.route_destination_desks, (std::vector<std::uint64_t>{64, 100000}));  // never the source
  EXPECT_TRUE(ix.editor_desks.empty());  // no desk is dragged while picking
  EXPECT_TRUE(route_editor_open_for("local:1"));
  open(RouteKindChoice::Collaborate);
  const CollaborationIndexes collab = sync();
  // A collaboration has no direction, but the value is still set to 0, since an empty one would
  // mean that no editor is open.
  EXPECT_EQ(collab.route_reversed, 0);
  EXPECT_TRUE(collab.route_undirected);
}

TEST_F(RouteEditorSync, EscapeAWorkspaceChangeOrLostRightsClose) {
  open(RouteKindChoice::HandOff);
  EXPECT_FALSE(sync(true).route_editor_open());
  // The kept state must go too, or the editor would be back in the next frame.
  EXPECT_FALSE(route_editor_state());

  struct Case {
    const char* name;
    std::function<void(ViewFixture&)> change;
  } cases[] = {
      {"another revision", [](ViewFixture& v) { v.view.revision = "r2"; }},
      {"another workspace", [](ViewFixture& v) { v.view.workspace_key = "local:2"; }},
      {"not editable", [](ViewFixture& v) { v.view.editable = false; }},
      {"source gone", [](ViewFixture& v) { v.view.agents.erase(v.view.agents.begin()); }},
  };
  for (const Case& c : cases) {
    f = ViewFixture{};
    // The assignment above copied a pointer to the temporary's graph, which no longer exists, so
    // the view is pointed at this fixture's graph again.
    f.view.graph = &f.graph;
    open(RouteKindChoice::HandOff);
    // Changed only after opening, so the state still holds the old revision, workspace and source.
    // The agent removed in the last case is 11, the default source.
    c.change(f);
    EXPECT_FALSE(sync().route_editor_open()) << c.name;
    EXPECT_FALSE(route_editor_state()) << c.name;
  }
}

TEST(EditorStates, BelongToTheirToolkitContext) {
  ImGuiFixture first(ImVec2(100, 100));
  RouteEditorState state;
  state.workspace_key = "local:12";
  open_route_editor(state);
  EXPECT_TRUE(route_editor_open_for("local:12"));
  EXPECT_FALSE(route_editor_open_for("local:1"));
  {
    ImGuiFixture other(ImVec2(100, 100));
    // Made current by hand, so the checks that follow surely ask about the second context.
    ImGui::SetCurrentContext(other.context());
    EXPECT_FALSE(route_editor_open_for("local:12"));
    // Written under the second context; the first must not see it, as checked after the block.
    link_details_state() = LinkDetailsState{"local:12", "", {}, {}, ""};
  }
  // The second fixture is gone by now, so the first context has to be made current before its
  // state is read.
  ImGui::SetCurrentContext(first.context());
  EXPECT_TRUE(route_editor_open_for("local:12"));
  EXPECT_FALSE(link_details_open_for("local:12"));
  // The one-shot messages are taken once.
  send_destination_click(65);
  EXPECT_EQ(take_destination_click(), std::optional<std::uint64_t>(65));
  EXPECT_EQ(take_destination_click(), std::nullopt);
  request_link_details("local:12", store::Link{1, 2, "", store::LinkKind::Handoff, {}, {}});
  EXPECT_TRUE(take_link_details_request());
  EXPECT_FALSE(take_link_details_request());
  // Opening a route editor drops a destination click not yet taken.
  send_destination_click(64);
  // Otherwise a click meant for an earlier editor would pick the destination in the new one.
  open_route_editor(state);
  EXPECT_EQ(take_destination_click(), std::nullopt);
}

}  // namespace
}  // namespace kestrane::campus
