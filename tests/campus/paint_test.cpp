// The look's tables and the rules that make parts of the campus appear or not with zoom.
#include "campus/paint.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "campus/campus.h"
#include "campus/window_canvas.h"
#include "text/utf8.h"
#include "support/imgui_text_capture.h"
#include "ui/imgui_fixture.h"

namespace kestrane::campus {
namespace {

TEST(CampusLook, StatusColoursAndLabels) {
  struct Case {
    std::uint8_t code;
    ui::Color colour;
    std::string_view label;
  };
  const ui::Color green = ui::Color::rgb(0, 245, 160), cyan = ui::Color::rgb(0, 237, 255),
                  amber = ui::Color::rgb(255, 178, 10), rose = ui::Color::rgb(255, 106, 138),
                  muted = ui::Color::rgb(160, 160, 170);
  for (const Case& c :
       {Case{0, green, "Ready"}, Case{1, cyan, "Connecting"}, Case{2, cyan, "Working"},
        Case{3, green, "Turn finished"}, Case{4, amber, "Needs approval"},
        Case{5, rose, "Needs attention"}, Case{6, amber, "Account limit"}, Case{7, muted, "Paused"},
        Case{8, muted, "Offline"}, Case{9, muted, "Terminal running"}}) {
    EXPECT_EQ(status_colour(c.code), c.colour) << int(c.code);
    EXPECT_EQ(status_label(c.code), c.label) << int(c.code);
  }
  EXPECT_EQ(status_colour(200), muted);
  DeskCard card;
  card.status_code = 4;
  EXPECT_EQ(desk_status_text(card), "Needs approval");
  card.status_text = "";
  EXPECT_EQ(desk_status_text(card), "Needs approval");
  card.status_text = "Saved";
  EXPECT_EQ(desk_status_text(card), "Saved");
  EXPECT_EQ(workspace_manager_tint(""), ui::Color::hex(0x62A0FF));
  EXPECT_EQ(room_accent(4), ui::Color::rgb(182, 83, 255));
}

TEST(CampusLook, TheGridSpacingStaysBetween18And190Pixels) {
  EXPECT_FLOAT_EQ(backdrop_grid_spacing(0.01f), 18.0f);
  EXPECT_FLOAT_EQ(backdrop_grid_spacing(1.0f), 72.0f);
  EXPECT_FLOAT_EQ(backdrop_grid_spacing(10.0f), 190.0f);
}

TEST(CampusLook, ATinyManagerSlotIsNeitherDrawnNorClickable) {
  ui::testing::ImGuiFixture f(ImVec2(120, 120));
  const std::vector<std::string> names{"Build", "Review", "Research"};
  auto shown = [&] {
    std::string text;
    f.frame([&] {
      text = kestrane::testing::capture_text([&] {
        CampusInput in;
        in.room_names = names;
        show_campus(in);
      });
    });
    return text;
  };
  shown();
  CampusCamera camera = *campus_camera(0);
  // The fit scale is 100 / 1626 here: the slot is 208 × 0.0615 ≈ 12.8 pixels wide, and
  // "Assign room manager" is fitted to it as the plates are, not run into the next room.
  const std::string tiny = shown();
  EXPECT_NE(tiny.find("As\xE2\x80\xA6"), std::string::npos) << tiny;
  EXPECT_EQ(tiny.find("Assign room manager"), std::string::npos) << tiny;
  camera.zoom = 0.5f;  // ≈ 6.4 pixels
  set_campus_camera(0, camera);
  const std::string small = shown();
  EXPECT_EQ(small.find("Assign room manager"), std::string::npos) << small;
  // The workspace manager card keeps its size whatever the zoom.
  EXPECT_NE(small.find("Workspace Command"), std::string::npos);
}

// The canvas draws its labels from storage it keeps between frames: what a desk and a
// room's plate show must still follow every change of the cards and names it is given.
TEST(CampusLook, TheDrawnLabelsFollowEveryChangeOfTheirCards) {
  ui::testing::ImGuiFixture f(ImVec2(1400, 900));
  std::vector<std::string> names{"Build", "Review"};
  std::vector<std::vector<DeskCard>> desks(2);
  auto desk = [](std::string name, std::optional<std::string> status, std::string activity, std::uint64_t key) {
    DeskCard d;
    d.display_name = std::move(name);
    d.status_text = std::move(status);
    d.activity_text = std::move(activity);
    d.desk_key = key;
    d.status_code = 2;
    return d;
  };
  auto shown = [&] {
    std::string text;
    f.frame([&] {
      text = kestrane::testing::capture_text([&] {
        CampusInput in;
        in.room_names = names;
        in.desk_cards = desks;
        show_campus(in);
      });
    });
    return text;
  };
  desks[0] = {desk("Scout of the northern rooms", "Awaiting file-change approval",
                   std::string(30, 'w') + " compiling the second module of the build", 64),
              desk("Bea", std::nullopt, "idle", 65)};
  desks[1] = {desk("Cy", "Saved", "Saved · Not running", 100000)};
  const std::string first = shown();
  const std::vector<std::string> expected{"northern", "Awaiting", "BUILD", "REVIEW", "Bea", "Cy", "Saved",
                                         std::string(10, 'w')};
  for (const std::string& text : expected)
    EXPECT_NE(first.find(text), std::string::npos) << text << "\n" << first;

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> present, absent;
  };
  const Step steps[] = {
      {"a two-line name becomes a short one", [&] { desks[0][0].display_name = "Ada"; }, {"Ada"}, {"northern"}},
      {"an own status text gives way to the code's label", [&] { desks[0][0].status_text.reset(); },
       {"Working"}, {"Awaiting"}},
      {"a cut activity line becomes one that fits", [&] { desks[0][0].activity_text = "linking"; },
       {"linking"}, {std::string(10, 'w')}},
      {"a room is renamed", [&] { names[0] = "Deploy"; }, {"DEPLOY"}, {"BUILD"}},
      {"a desk goes away", [&] { desks[0].pop_back(); }, {"Ada"}, {"Bea"}},
      {"a desk changes room", [&] {
         desks[1].push_back(desks[0][0]);
         desks[0].clear();
       },
       {"Ada", "Cy"}, {}},
  };
  for (const Step& step : steps) {
    step.change();
    const std::string text = shown();
    for (const std::string& s : step.present) EXPECT_NE(text.find(s), std::string::npos) << step.what << ": " << s;
    for (const std::string& s : step.absent) EXPECT_EQ(text.find(s), std::string::npos) << step.what << ": " << s;
  }
}

// A desk's activity sentence longer than the desk is cut to the longest start that fits
// with "…" after it, whatever follows: the same cut for every longer text with that start,
// and for one a character or two longer than what fits.
TEST(CampusLook, ALongActivityIsCutToTheLongestStartThatFits) {
  ui::testing::ImGuiFixture f(ImVec2(1400, 900));
  auto drawn_activity = [&](const std::string& activity) {
    DeskCard d;
    d.display_name = "Ada";
    d.activity_text = activity;
    d.desk_key = 64;
    d.status_code = 2;
    const std::vector<std::string> names{"Build"};
    const std::vector<std::vector<DeskCard>> desks{{d}};
    std::string text;
    f.frame([&] {
      text = kestrane::testing::capture_text([&] {
        CampusInput in;
        in.room_names = names;
        in.desk_cards = desks;
        show_campus(in);
      });
    });
    const std::size_t at = text.find("act:");
    if (at == std::string::npos) return std::string();
    const std::size_t end = text.find_first_of("\r\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  std::string ascii = "act:", boxes = "act:";
  for (int i = 0; ascii.size() < 3000; ++i) ascii += "word" + std::to_string(i) + " ";
  while (boxes.size() < 3000) boxes += "\xE2\x94\x80x";  // three-byte characters between ASCII ones
  for (const std::string& full : {ascii, boxes}) {
    const std::string line = drawn_activity(full);
    ASSERT_GT(line.size(), std::string_view("act:…").size()) << full.substr(0, 20);
    ASSERT_TRUE(line.ends_with("…")) << line;
    const std::string start = line.substr(0, line.size() - std::string_view("…").size());
    ASSERT_TRUE(full.starts_with(start)) << line;
    ASSERT_LT(start.size() + 8, full.size());
    // Two more characters than the kept start no longer fit (the face is monospaced).
    std::size_t two_more = start.size();
    for (int k = 0; k < 2; ++k) two_more = text::utf8_ceil(full, two_more + 1);
    for (const std::size_t length : {two_more, start.size() + 40, full.size() / 2, full.size()})
      EXPECT_EQ(drawn_activity(full.substr(0, text::utf8_floor(full, length))), line) << length;
  }
}

// From far out to close in, a room's manager label runs through neither its name plate
// nor its slot's top edge, "Assign room manager" stays in its slot clear of the label, and
// every desk's activity line (a terminal's long one among them) stays inside the desk,
// clear of the outline a selected desk gets, below its status panel.
TEST(CampusLook, RoomAndDeskTextsKeepClearOfTheLinesAroundThemAtEveryZoom) {
  ui::testing::ImGuiFixture f(ImVec2(900, 700), true);
  const std::vector<std::string> names{"Build", "Review", "Research"};
  DeskCard terminal;
  terminal.display_name = "Agent 1";
  terminal.activity_text = "Terminal running · activity unavailable";
  terminal.desk_key = 0;
  terminal.status_code = 9;
  DeskCard agent = terminal;
  agent.display_name = "OpenCode 5";
  agent.activity_text = "idle";
  agent.desk_key = 64;
  agent.status_code = 0;
  DeskCard manager = agent;
  manager.display_name = "Sage";
  manager.desk_key = 65;
  manager.kind = 1;
  const std::vector<std::vector<DeskCard>> desks{{terminal, agent}, {}, {manager}};
  auto draw = [&] {
    f.frame([&] {
      CampusInput in;
      in.room_names = names;
      in.desk_cards = desks;
      in.selection = 0;  // the terminal's desk, outlined
      show_campus(in);
    });
  };
  auto overlap = [](const ImRect& a, const ImRect& b) {
    return a.Min.x < b.Max.x - 0.5f && b.Min.x < a.Max.x - 0.5f && a.Min.y < b.Max.y - 0.5f && b.Min.y < a.Max.y - 0.5f;
  };
  auto inside = [](const ImRect& inner, const ImRect& outer) {
    ImRect grown = outer;
    grown.Expand(0.5f);
    return grown.Contains(inner);
  };
  draw();
  const CampusCamera fitted = *campus_camera(0);
  for (const float zoom : {0.5f, 0.75f, 1.0f, 1.4f, 2.0f, 3.0f}) {
    CampusCamera camera = fitted;
    camera.zoom = zoom;
    set_campus_camera(0, camera);
    draw();
    const CampusFrameFacts facts = *last_campus_frame(0);
    SCOPED_TRACE("scale " + std::to_string(facts.scale));
    for (std::size_t i = 0; i < facts.room_texts.size(); ++i) {
      if (!facts.room_texts[i] || i >= facts.manager_slots.size()) continue;
      const RoomTexts& t = *facts.room_texts[i];
      const ImRect slot = facts.manager_slots[i];
      const float stroke = std::max(1.1f * facts.scale, 1.0f);
      const ImRect edge(ImVec2(slot.Min.x, slot.Min.y - stroke / 2), ImVec2(slot.Max.x, slot.Min.y + stroke / 2));
      if (t.label) {
        EXPECT_FALSE(overlap(*t.label, t.plate)) << "room " << i;
        if (slot.GetWidth() > 0) {
          EXPECT_FALSE(overlap(*t.label, edge)) << "room " << i;
        }
      }
      if (t.assign && t.label && slot.GetWidth() > 0 && t.label->Min.y > slot.Min.y) {
        EXPECT_TRUE(inside(*t.assign, slot)) << "room " << i;
        EXPECT_FALSE(overlap(*t.assign, *t.label)) << "room " << i;
      }
    }
    ASSERT_EQ(facts.desk_texts.size(), 3u);
    for (const auto& [key, texts] : facts.desk_texts) {
      ImRect desk = facts.desk_screen_rects.at(key);
      desk.Expand(-1.0f);  // the outline's width
      EXPECT_TRUE(inside(texts.activity, desk)) << "desk " << key;
      EXPECT_FALSE(overlap(texts.activity, texts.panel)) << "desk " << key;
    }
  }
}

// At both window sizes, from far out to close in: a room's name lies within its plate's
// outline and clear of the accent bar under it, and no mark of a desk's status panel
// (decorative lines, status square, corner ticks) crosses the panel's label; close in,
// where a short label leaves them room, the panel has all its marks.
TEST(CampusLook, NoMarkOrAccentCrossesATextAtEitherWindowSize) {
  auto desk = [](std::string name, std::uint64_t key, std::uint8_t code, std::optional<std::string> status) {
    DeskCard d;
    d.display_name = std::move(name);
    d.desk_key = key;
    d.status_code = code;
    d.status_text = std::move(status);
    d.activity_text = "idle";
    return d;
  };
  DeskCard manager = desk("Sage", 66, 0, std::nullopt);
  manager.kind = 1;
  const std::vector<std::string> names{"Build", "Review", "Research"};
  const std::vector<std::vector<DeskCard>> desks{
      {desk("OpenCode 5", 64, 4, std::nullopt), desk("Agent 1", 0, 9, "Running")},
      {desk("Codex 2", 65, 2, "Awaiting file-change approval")},
      {manager}};
  auto overlap = [](const ImRect& a, const ImRect& b) {
    return a.Min.x < b.Max.x - 0.5f && b.Min.x < a.Max.x - 0.5f && a.Min.y < b.Max.y - 0.5f && b.Min.y < a.Max.y - 0.5f;
  };
  auto text = [](const ImRect& r) {
    return "(" + std::to_string(r.Min.x) + ", " + std::to_string(r.Min.y) + ")-(" + std::to_string(r.Max.x) + ", " +
           std::to_string(r.Max.y) + ")";
  };
  for (const testing::WindowCanvas& w : testing::kWindowCanvases) {
    SCOPED_TRACE(w.name);
    ui::testing::ImGuiFixture f(w.display, true);
    auto draw = [&] {
      f.frame([&] {
        testing::draw_in_canvas(w.canvas, [&] {
          CampusInput in;
          in.room_names = names;
          in.desk_cards = desks;
          in.selection = 65;  // outlined, its label in the card's colour
          show_campus(in);
        });
      });
    };
    draw();
    const CampusCamera fitted = *campus_camera(0);
    for (const float zoom : {0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f}) {
      CampusCamera camera = fitted;
      camera.zoom = zoom;
      set_campus_camera(0, camera);
      draw();
      const CampusFrameFacts facts = *last_campus_frame(0);
      SCOPED_TRACE("zoom " + std::to_string(zoom) + ", scale " + std::to_string(facts.scale));
      std::size_t rooms_drawn = 0;
      for (std::size_t i = 0; i < facts.room_texts.size(); ++i) {
        if (!facts.room_texts[i]) continue;
        ++rooms_drawn;
        const RoomTexts& t = *facts.room_texts[i];
        ImRect outline(t.plate.Min, ImVec2(t.plate.Max.x, t.bar.Min.y));
        outline.Expand(0.5f);
        EXPECT_TRUE(outline.Contains(t.title)) << "room " << i << ": name " << text(t.title) << ", plate "
                                               << text(outline);
        EXPECT_FALSE(overlap(t.title, t.bar)) << "room " << i << ": name " << text(t.title) << ", bar " << text(t.bar);
      }
      EXPECT_GT(rooms_drawn, 0u);
      EXPECT_FALSE(facts.desk_texts.empty());
      for (const auto& [key, t] : facts.desk_texts) {
        for (std::size_t m = 0; m < t.mark_count; ++m)
          EXPECT_FALSE(overlap(t.marks[m], t.status))
              << "desk " << key << ": mark " << m << " " << text(t.marks[m]) << " over the label " << text(t.status);
        if (facts.scale >= 1.0f && key != 65) {  // the others' labels are short
          EXPECT_EQ(t.mark_count, t.marks.size()) << "desk " << key;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrane::campus
