// Workflow links in the real program under Xvfb, in an isolated candidate profile. The
// first test loads three saved agents with two links from a settings fixture, reads the
// routes the campus drew from the program's diagnostic trace, hovers and clicks the
// handoff and saves a rule from its details. The second starts two real Codex agents
// (against our loopback fake of the model API), gives them roles on their cards and
// builds a handoff between them by picking the target on the canvas. What the window
// shows is read from the trace; screenshots go to the build tree for a look.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/linked_agents.h"
#include "gui/trace.h"
#include "gui/window_session.h"
#include "support/node_fake.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

// The settings document as saved, or null while it cannot be read.
nlohmann::json saved_settings(const fs::path& root) {
  return nlohmann::json::parse(read_file(root / "config" / "workspaces.json"), nullptr, false);
}

// Waits until the saved document satisfies pred.
bool wait_for_file(const fs::path& root, const std::function<bool(const nlohmann::json&)>& pred,
                   std::chrono::seconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < give_up) {
    const nlohmann::json doc = saved_settings(root);
    if (!doc.is_discarded() && pred(doc)) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

struct Point {
  int x = 0, y = 0;
};

Point centre(const std::array<float, 4>& r) {
  return {static_cast<int>(r[0] + r[2] / 2), static_cast<int>(r[1] + r[3] / 2)};
}

// Waits until the window shows `text` (its JSON text, or "-") under `key` now: what it
// showed before and has left does not count.
bool shows(const WindowSession& w, const std::string& key, const std::string& text,
           std::chrono::milliseconds bound = WindowSession::kBound) {
  return newest_text_is(w.program, key, text, bound);
}

// Waits until the campus draws `count` links now.
bool links_drawn(const WindowSession& w, int count, std::chrono::milliseconds bound) {
  const std::string want = std::to_string(count);
  return wait_for_newest_line(w.program, "links ", [&](const std::string& n) { return n == want; }, bound).has_value();
}

// Clicks the centre of a control once the trace has reported it.
void click_control(WindowSession& w, const std::string& name) {
  ASSERT_TRUE(w.click(name)) << "control " << name << " never drawn\n" << w.log();
}

// Clicks a control of the inspector's card, first turning the wheel over the card, as a
// person would, until it lies whole in the card's part: that part shows whole rows only,
// and the rows below its foot are traced where they would be though none of them shows.
void click_in_card(WindowSession& w, const std::string& name) {
  const std::string prefix = "control " + name + " ";
  for (int turn = 0; turn < 20; ++turn) {
    const auto card = wait_for_control(w.program, "inspector-sections", 20s);
    const auto rect = wait_for_control(w.program, name, 20s);
    ASSERT_TRUE(card && rect) << "control " << name << " or the card never drawn\n" << w.log();
    const float top = (*rect)[1], bottom = top + (*rect)[3];
    const float card_top = (*card)[1], card_bottom = card_top + (*card)[3];
    if (top >= card_top && bottom <= card_bottom) {
      click_control(w, name);
      return;
    }
    const std::optional<std::string> placed =
        wait_for_newest_trace(w.program, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, 1s);
    const int x = static_cast<int>((*card)[0] + (*card)[2] / 2), y = static_cast<int>((card_top + card_bottom) / 2);
    if (top < card_top) w.input->scroll_up(x, y, 1);
    else w.input->scroll_down(x, y, 1);
    ASSERT_TRUE(wait_for_newest_trace(
        w.program, [&](const std::string& l) { return l.rfind(prefix, 0) == 0 && l != placed.value_or(""); }, 5s))
        << "the wheel over the card did not move " << name << "\n" << w.log();
  }
  FAIL() << name << " never came into the card's part\n" << w.log();
}

// The points of a traced route line "link <from> <to> <kind> <held> heads <n> x,y ...".
std::vector<Point> route_points(const std::string& line) {
  std::istringstream fields(line);
  std::string word;
  for (int i = 0; i < 7 && fields >> word; ++i) {
  }
  std::vector<Point> points;
  while (fields >> word) {
    const auto comma = word.find(',');
    points.push_back({std::stoi(word.substr(0, comma)), std::stoi(word.substr(comma + 1))});
  }
  return points;
}

TEST(LinksWindow, DrawsTheLinksOfSavedAgentsAndSavesARuleFromTheDetails) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  LinkedAgents agents("links-draw");
  if (::testing::Test::HasFailure()) return;
  const fs::path& root = agents.root;
  WindowSession w(agents.argv(), agents.env, kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  const auto shot = [&](const std::string& name) { EXPECT_TRUE(w.screenshot(name)); };

  // Both links are drawn: the handoff with one arrowhead, the collaboration with two.
  const bool drawn = links_drawn(w, 2, 30s);
  shot("links-gui-start.png");
  ASSERT_TRUE(drawn) << w.log();
  std::this_thread::sleep_for(1s);  // the layout settles after the first frames
  std::optional<std::string> handoff, collaborate;
  for (const auto& line : trace_lines(w.program)) {
    if (line.rfind("link 10 12 handoff held heads 1 ", 0) == 0) handoff = line;
    if (line.rfind("link 11 10 collaborate held heads 2 ", 0) == 0) collaborate = line;
  }
  ASSERT_TRUE(handoff) << w.log();
  ASSERT_TRUE(collaborate) << w.log();
  const std::vector<Point> route = route_points(*handoff);
  ASSERT_EQ(route.size(), 4u) << *handoff;
  shot("links-gui-drawn.png");

  // Hovering the handoff between the rooms shows its ends, its roles and the hint.
  const Point over{(route[2].x + route[3].x) / 2, (route[2].y + route[3].y) / 2};
  w.input->move(over.x, over.y);
  EXPECT_TRUE(shows(w, "link-hover",
                    "\"Planner / Reviewer\\nPlanner \xE2\x86\x92 Reviewer\\nClick to inspect this link and its rule\""))
      << w.log();
  shot("links-gui-hover.png");

  // A click opens its details with the default rule.
  w.input->click(over.x, over.y);
  ASSERT_TRUE(shows(w, "link-details", "\"LINK DETAILS\"")) << w.log();
  EXPECT_TRUE(shows(w, "link-details-rule", "\"Default automatic rule \xC2\xB7 Work ready \xC2\xB7 max 3\"")) << w.log();

  // "Edit rule", the trigger "Approved", "Save automatic rule": the rule is in the file.
  click_control(w, "edit-rule");
  click_control(w, "rule-trigger");
  click_control(w, "trigger-Approved");
  shot("links-gui-rule.png");
  // The editor runs below the panel's fold: scroll to its save button.
  {
    const auto rule_text = control_rect(w.program, "rule-text");
    ASSERT_TRUE(rule_text);
    const Point at = centre(*rule_text);
    w.input->scroll_down(at.x, at.y, 10);
  }
  click_control(w, "save-rule");
  EXPECT_TRUE(wait_for_file(root, [](const nlohmann::json& doc) {
    const auto& rules = doc["workspaces"][0]["collaboration"]["rules"];
    return rules.size() == 1 && rules[0]["trigger"] == "approved" && rules[0]["link"]["from"] == 10 &&
           rules[0]["link"]["to"] == 12 && rules[0]["max_attempts"] == 3;
  }, 20s)) << read_file(root / "config" / "workspaces.json");

  w.close();
}

// The workflow links panel closes as the window's popups do: Escape closes it (the route
// builder it opened first, as the one in front), and so do a click elsewhere and a click
// on another page's tab; a click inside it or in what it opened (the route builder, the
// link details its "Rules" opened) keeps it open, and "Links · N" still toggles it.
TEST(LinksWindow, TheWorkflowLinksPanelClosesAsAPopupDoes) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  LinkedAgents agents("links-popup");
  if (::testing::Test::HasFailure()) return;
  WindowSession w(agents.argv(), agents.env, kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(links_drawn(w, 2, 30s)) << w.log();
  // The Planner's card: it holds both links.
  click_control(w, "desk-10");
  ASSERT_TRUE(shows(w, "links-button", "\"Links \xC2\xB7 2\"")) << w.log();
  const std::string heading = "\"WORKFLOW LINKS\"";
  // (A panel a check found left open is not clicked closed.)
  auto open_panel = [&] {
    if (trace_text(w.program, "links-heading") != heading) click_in_card(w, "links-open");
    ASSERT_TRUE(shows(w, "links-heading", heading)) << w.log();
  };

  // A click in the panel keeps it open: "Add route" opens the route builder beside it.
  ASSERT_NO_FATAL_FAILURE(open_panel());
  click_control(w, "add-route");
  ASSERT_TRUE(wait_for_control(w.program, "route-name", WindowSession::kBound)) << w.log();
  EXPECT_EQ(trace_text(w.program, "links-heading"), heading) << "a click in the panel closed it";
  EXPECT_TRUE(w.screenshot("links-gui-popup-builder.png"));
  // Escape closes the one in front, the builder; the panel stays, and "Links · N" closes it.
  ASSERT_TRUE(shows(w, "route-builder", "\"From this role\"")) << w.log();
  w.input->key("Escape");
  ASSERT_TRUE(shows(w, "route-builder", "-")) << "Escape left the route builder open\n" << w.log();
  ASSERT_EQ(trace_text(w.program, "links-heading"), heading) << "one Escape closed the builder and the panel\n"
                                                              << w.log();
  click_in_card(w, "links-open");
  EXPECT_TRUE(shows(w, "links-heading", "-")) << "\"Links \xC2\xB7 N\" left the panel open\n" << w.log();

  // Escape closes the panel.
  ASSERT_NO_FATAL_FAILURE(open_panel());
  w.input->key("Escape");
  EXPECT_TRUE(shows(w, "links-heading", "-")) << "Escape left the panel open\n" << w.log();

  // A click elsewhere (on the status bar) closes it.
  ASSERT_NO_FATAL_FAILURE(open_panel());
  click_control(w, "status-bar");
  EXPECT_TRUE(shows(w, "links-heading", "-")) << "a click elsewhere left the panel open\n" << w.log();

  // A click in the link details the panel's "Rules" opened keeps it open: "Edit rule"
  // there opens the rule's editor, and the panel is still shown.
  ASSERT_NO_FATAL_FAILURE(open_panel());
  click_control(w, "route-rules-Planner \xE2\x86\x92 Reviewer");
  ASSERT_TRUE(shows(w, "link-details", "\"LINK DETAILS\"")) << w.log();
  ASSERT_EQ(trace_text(w.program, "links-heading"), heading) << "a click on \"Rules\" closed the panel\n" << w.log();
  click_control(w, "edit-rule");
  ASSERT_TRUE(wait_for_control(w.program, "rule-text", WindowSession::kBound))
      << "the click on \"Edit rule\" did not reach the details\n" << w.log();
  EXPECT_EQ(trace_text(w.program, "links-heading"), heading) << "a click in the details the panel opened closed it\n"
                                                              << w.log();
  EXPECT_TRUE(w.screenshot("links-gui-popup-details.png"));
  // Their "Close" closes them (the campus shows what is open of a workspace's links) and
  // keeps the panel.
  click_control(w, "link-details-close");
  ASSERT_TRUE(shows(w, "link-details", "-")) << "\"Close\" left the details open\n" << w.log();
  EXPECT_EQ(trace_text(w.program, "links-heading"), heading) << "\"Close\" in the details the panel opened closed it\n"
                                                              << w.log();

  // Another page: its tab closes the panel, which the campus does not show again.
  ASSERT_NO_FATAL_FAILURE(open_panel());
  click_control(w, "tab-tasks");
  ASSERT_TRUE(w.page_is("tasks")) << w.log();
  click_control(w, "tab-campus");
  ASSERT_TRUE(w.page_is("campus")) << w.log();
  EXPECT_TRUE(shows(w, "links-heading", "-")) << "a page switch left the panel open\n" << w.log();
  EXPECT_TRUE(w.screenshot("links-gui-popup-closed.png"));
  w.close();
}

TEST(LinksWindow, ANewUserGivesTwoLiveAgentsRolesAndBuildsAHandoffOnTheCanvas) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path bin = fs::path(KESTRANE_SOURCE_DIR) / ".deps" / "npm" / "node_modules" / ".bin";
  ASSERT_TRUE(fs::exists(bin / "codex")) << "the Codex CLI is missing; run scripts/install-deps";
  // Codex refuses to work in the system's temporary folder: everything lives in the build tree.
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("links-edit-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home");
  const fs::path root = base / "root";
  NodeFake api(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/codex/fake_model_api.js");
  ASSERT_NE(api.port(), 0);

  const std::vector<std::string> env = profile_env(
      base, {"PATH=" + bin.string() + ":/usr/local/bin:/usr/bin:/bin", "FAKE_API_KEY=fake-secret-key-for-tests"});
  WindowSession w({KESTRANE_EXE, "--candidate-profile-root", root.string()}, env, kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  write_fake_codex_home(root, api.port());
  const auto shot = [&](const std::string& name) { EXPECT_TRUE(w.screenshot(name)); };

  // Two agents, once the campus offers Codex as found on this machine.
  ASSERT_TRUE(wait_for_newest_text(w.program, "wheel-providers", [](const std::string& t) { return t.starts_with("\"0:1"); },
                                   60s))
      << w.log();
  std::vector<std::string> agents;
  for (int n = 0; n < 2; ++n) {
    // "＋ agent" opens its menu; "Codex" starts the agent.
    click_control(w, "add-agent");
    std::this_thread::sleep_for(700ms);  // the menu appears and settles
    click_control(w, "launcher-codex");
    auto ready = wait_for_trace(w.program, [&](const std::string& l) {
      if (l.rfind("status ", 0) != 0 || l.size() < 6 || l.substr(l.size() - 6) != " Ready") return false;
      const std::string id = l.substr(7, l.find(' ', 7) - 7);
      return std::find(agents.begin(), agents.end(), id) == agents.end();
    }, 90s);
    ASSERT_TRUE(ready) << w.log();
    agents.push_back(ready->substr(7, ready->find(' ', 7) - 7));
  }
  const std::string a = agents[0], b = agents[1];
  auto specialties = [&](const nlohmann::json& doc, const std::string& id) {
    return doc["workspaces"][0]["collaboration"]["specialties"].value(id, nlohmann::json::array());
  };

  // The role tiles of each card: A plans, B reviews; the file holds them.
  click_control(w, "desk-" + a);
  std::this_thread::sleep_for(1s);
  click_in_card(w, "role-tile-planner");
  ASSERT_TRUE(wait_for_file(root, [&](const nlohmann::json& d) { return specialties(d, a) == nlohmann::json{"planner"}; }, 20s))
      << read_file(root / "config" / "workspaces.json") << w.log();
  click_control(w, "desk-" + b);
  std::this_thread::sleep_for(1s);
  click_in_card(w, "role-tile-reviewer");
  ASSERT_TRUE(wait_for_file(root, [&](const nlohmann::json& d) { return specialties(d, b) == nlohmann::json{"reviewer"}; }, 20s))
      << read_file(root / "config" / "workspaces.json");

  // A's card: "Links · 0" opens the workflow links; "Add route" builds a handoff from its
  // Planner role named "Plan review", and the target is picked on the canvas.
  click_control(w, "desk-" + a);
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(shows(w, "links-button", "\"Links \xC2\xB7 0\"")) << w.log();
  click_in_card(w, "links-open");
  ASSERT_TRUE(shows(w, "links-heading", "\"WORKFLOW LINKS\"")) << w.log();
  click_control(w, "add-route");
  click_control(w, "source-role-planner");
  click_control(w, "kind-1");
  ASSERT_TRUE(click_and_type(w, "route-name", "Plan review")) << w.log();
  shot("links-gui-builder.png");
  click_control(w, "choose-target");
  const std::string picking = "\"Choose an agent on the canvas \xC2\xB7 hover to preview\"";
  ASSERT_TRUE(shows(w, "pick-bar", picking)) << w.log();
  shot("links-gui-picking.png");
  // B holds one role: a click on its desk saves the handoff at once.
  click_control(w, "desk-" + b);
  ASSERT_TRUE(wait_for_file(root, [&](const nlohmann::json& d) {
    const auto& links = d["workspaces"][0]["collaboration"]["links"];
    return links.size() == 1 && links[0]["from"] == std::stoull(a) && links[0]["to"] == std::stoull(b) &&
           links[0]["kind"] == "handoff" && links[0]["from_role"] == "planner" &&
           links[0]["to_role"] == "reviewer" && links[0]["label"] == "Plan review";
  }, 20s)) << read_file(root / "config" / "workspaces.json") << w.log();
  EXPECT_TRUE(shows(w, "links-button", "\"Links \xC2\xB7 1\"")) << w.log();
  EXPECT_TRUE(links_drawn(w, 1, 20s));
  shot("links-gui-linked.png");

  // Escape ends a pick; a click on A's own desk clears the destination and links nothing.
  // The bar came and went before: only what it shows now counts.
  auto start_pick = [&] {
    click_in_card(w, "links-open");
    click_control(w, "add-route");
    click_control(w, "choose-target");
    ASSERT_TRUE(shows(w, "pick-bar", picking)) << w.log();
  };
  start_pick();
  w.input->key("Escape");
  EXPECT_TRUE(shows(w, "pick-bar", "-")) << w.log();
  start_pick();
  click_control(w, "desk-" + a);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(trace_text(w.program, "pick-bar"), picking);
  w.input->key("Escape");
  EXPECT_EQ(saved_settings(root)["workspaces"][0]["collaboration"]["links"].size(), 1u);

  // The two desks are neighbours: their link is a route long enough to see and point at,
  // never a dot. Hovered halfway along, it says what it is; clicked, its details open and
  // leave the campus a readable height.
  std::optional<std::string> handoff;
  for (const auto& line : trace_lines(w.program))
    if (line.rfind("link " + a + " " + b + " handoff held heads 1 ", 0) == 0) handoff = line;
  ASSERT_TRUE(handoff) << w.log();
  const std::vector<Point> route = route_points(*handoff);
  ASSERT_EQ(route.size(), 4u) << *handoff;
  auto segment = [&](std::size_t i) { return std::hypot(route[i + 1].x - route[i].x, route[i + 1].y - route[i].y); };
  double length = 0;
  for (std::size_t i = 0; i + 1 < route.size(); ++i) length += segment(i);
  EXPECT_GE(length, 5.0) << *handoff;
  Point over = route.front();
  for (double left = length / 2, i = 0; i + 1 < route.size(); ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (segment(k) < left) {
      left -= segment(k);
      continue;
    }
    const double t = segment(k) > 0 ? left / segment(k) : 0;
    over = {static_cast<int>(std::lround(route[k].x + t * (route[k + 1].x - route[k].x))),
            static_cast<int>(std::lround(route[k].y + t * (route[k + 1].y - route[k].y)))};
    break;
  }
  w.input->move(over.x, over.y);
  EXPECT_TRUE(newest_text_holds(w.program, "link-hover", {"Plan review", "Click to inspect this link"},
                                WindowSession::kBound))
      << w.log();
  w.input->click(over.x, over.y);
  ASSERT_TRUE(shows(w, "link-details", "\"LINK DETAILS\"")) << w.log();
  std::this_thread::sleep_for(1s);  // a frame or two with the details open
  shot("links-gui-neighbours.png");
  const auto canvas = control_rect(w.program, "campus-canvas");
  ASSERT_TRUE(canvas) << w.log();
  EXPECT_GE((*canvas)[3], 320.0f) << "the details squeezed the campus";

  w.close();
  fs::remove_all(base);
}

}  // namespace
}  // namespace kestrane::testing
