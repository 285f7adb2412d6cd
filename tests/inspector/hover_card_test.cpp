// The campus agent hover card and its records: the summary's reading and writing rules,
// the campus agent entry, the accent frame's border and what the card shows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inspector/hover_card.h"
#include "support/imgui_text_capture.h"
#include "ui/imgui_fixture.h"  // tests/ui

namespace kestrane::inspector {
namespace {

using kestrane::testing::capture_text;
using ui::testing::ImGuiFixture;

// A read gives either a summary or an error text, so each result is asserted before it is
// dereferenced. An empty object equals a default summary, whose `limits` is JSON null.
TEST(AgentSummaryRecord, EveryMemberIsOptional) {
  auto empty = read_agent_summary("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, AgentSummary{});
  EXPECT_TRUE(empty->limits.is_null());
  auto null_edits = read_agent_summary(R"({"allow_edits": null, "unknown": 5})");
  ASSERT_TRUE(null_edits) << null_edits.error();
  // Tests that the optional is empty, not that it holds false: null means the permission was not
  // reported. The unknown member beside it is ignored.
  EXPECT_FALSE(null_edits->allow_edits);
  // The array form holds the twelve values in order; missing ones take their defaults.
  auto array = read_agent_summary(R"(["m", "Codex", "high", "Build", ["t"], 2, true])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->model, "m");
  // The sixth value of the array. The seven values given end at `allow_edits`, so `credits`, the
  // last of the twelve, stays empty.
  EXPECT_EQ(array->additional_tasks, 2u);
  EXPECT_EQ(array->allow_edits, std::optional<bool>(true));
  EXPECT_FALSE(array->credits);
}

TEST(AgentSummaryRecord, Refusals) {
  struct Case {
    const char* text;
    const char* part;
  };
  // Errors are compared by a part of their text, which leaves room for other words around it. A
  // bare string or number is refused, since only an object or an array can stand for a summary.
  for (const Case& c : {Case{R"({"model": "a", "model": "b"})", "duplicate field `model`"},
                        Case{R"({"model": 5})", "invalid type: integer `5`, expected a string"},
                        Case{R"("text")", "expected struct AgentSummary"},
                        Case{"7", "expected struct AgentSummary"}}) {
    auto read = read_agent_summary(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().find(c.part), std::string::npos) << c.text << ": " << read.error();
  }
  // The second way in takes a value that is already parsed. Here it is a JSON string holding the
  // word text, and it must be refused as well.
  auto value = read_agent_summary_value(json::Value("text"));
  ASSERT_FALSE(value);
  EXPECT_NE(value.error().find("struct AgentSummary"), std::string::npos) << value.error();
}

TEST(AgentSummaryRecord, WrittenInOrderAndReadBack) {
  AgentSummary s;
  s.model = "gpt-5";
  s.provider = "Codex";
  s.effort = "high";
  s.room = "Build";
  s.tasks = {"a"};
  s.additional_tasks = 2;
  s.allow_edits = true;
  s.context_used = 10;
  s.context_percent = 0.5;
  s.limits = json::Value::parse(R"({"primary": {"usedPercent": 12}})");
  const std::string text = write_agent_summary(s);
  // The whole text is compared, so both the member order and the nulls are fixed: `context_size`
  // and `credits` are unset and are written as null, not left out.
  EXPECT_EQ(text,
            R"({"model":"gpt-5","provider":"Codex","effort":"high","room":"Build","tasks":["a"],)"
            R"("additional_tasks":2,"allow_edits":true,"context_used":10,"context_size":null,)"
            R"("context_percent":0.5,"limits":{"primary":{"usedPercent":12}},"credits":null})");
  auto back = read_agent_summary(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);

  // JSON has no notation for NaN or infinity. Both are written as null, the same as a value that
  // was never reported.
  s.context_percent = std::numeric_limits<double>::quiet_NaN();
  s.credits = std::numeric_limits<double>::infinity();
  const std::string non_finite = write_agent_summary(s);
  EXPECT_NE(non_finite.find(R"("context_percent":null)"), std::string::npos) << non_finite;
  EXPECT_NE(non_finite.find(R"("credits":null})"), std::string::npos) << non_finite;
}

TEST(CampusAgentEntryRecord, MembersInOrder) {
  CampusAgentEntry e;
  e.role = CampusRole::GroupManager;
  e.state = CampusState::Quota;
  e.color = {85, 235, 193, 255};
  e.quota_hit = true;
  e.id = 64;
  e.name = "Codex 3";
  e.status = "Account limit";
  e.model_provider = "gpt-5 \xC2\xB7 Codex";
  e.agent = 3;
  const std::string text = write_campus_agent_entry(e);
  // Role and state are written by name and the colour as an array of four numbers. The unset
  // `bubble` is still written, as an empty string.
  EXPECT_TRUE(text.starts_with(R"({"role":"GroupManager","state":"Quota","color":[85,235,193,255],"quota_hit":true,)"
                               R"("id":64,"name":"Codex 3","status":"Account limit","bubble":"",)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"("agent":3,"terminal":null})")) << text;
  // The viewer's reader of this text is the remote window's (tests/remote).
}

TEST(HoverCard, WordsRowsAndBorder) {
  EXPECT_EQ(hover_state_word(CampusState::Error).word, "Needs attention");
  EXPECT_EQ(hover_state_word(CampusState::Error).colour, ui::Color::hex(0xFF6A8A));
  EXPECT_EQ(hover_state_word(CampusState::Terminal).word, "Terminal running");
  EXPECT_EQ(hover_state_word(CampusState::Terminal).colour, ui::Color::hex(0xA0A0AA));
  EXPECT_EQ(hover_state_word(CampusState::Complete).word, "Turn finished");
  EXPECT_EQ(store::role_card_text(CampusRole::WorkspaceManager), "Workspace manager");
  EXPECT_EQ(specialty_chip(store::Specialty::Reviewer).colour, ui::Color::hex(0x34D399));

  // With nothing reported there are still three rows, each with the "not reported" text.
  AgentSummary s;
  const auto rows = hover_runtime_rows(s);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& [key, value] : rows) EXPECT_EQ(value, hover_text::kNotReported) << key;
  // An explicit false is a report of its own and reads "Read only", unlike the unset value above.
  // Its row comes last.
  s.allow_edits = false;
  EXPECT_EQ(hover_runtime_rows(s).back(), (std::pair<std::string, std::string>{"Workspace edits", "Read only"}));

  // #FFFFFF at 70 %: #B3B3B3 at alpha 179.
  EXPECT_EQ(accent_border({255, 255, 255, 255}), (std::array<std::uint8_t, 4>{179, 179, 179, 179}));
  // Each channel is scaled by 0.7 and rounded to the nearest number: 85 gives 59.5 and so 60, 235
  // gives 164.5 and so 165, 193 gives 135.1 and so 135. The alpha of 255 gives 178.5 and so 179.
  EXPECT_EQ(accent_border({85, 235, 193, 255}), (std::array<std::uint8_t, 4>{60, 165, 135, 179}));
}

// Draws the card inside its accent frame and keeps the captured text in `shown`. Each draw
// replaces it, so shows() speaks for the latest one.
struct Card {
  ImGuiFixture fixture{ImVec2(900, 900), true};
  std::string shown;
  void draw(const CampusAgentEntry& entry, std::vector<store::Specialty> specialties = {}) {
    fixture.frame([&] {
      // The frame is a tooltip window of its own: the capture runs inside it.
      accent_frame(entry, [&] { shown = capture_text([&] { show_agent_hover_card(entry, specialties); }); });
    });
  }
  bool shows(std::string_view part) const { return shown.find(part) != std::string::npos; }
};

TEST(HoverCard, WhatTheCardShows) {
  Card card;
  CampusAgentEntry e;
  e.name = "Reviewer";
  e.state = CampusState::Working;
  e.summary.room = "Build";
  card.draw(e);
  EXPECT_TRUE(card.shows("Reviewer"));
  EXPECT_TRUE(card.shows("Working"));
  EXPECT_TRUE(card.shows("\xC2\xB7 Build"));
  EXPECT_TRUE(card.shows(hover_text::kNoSpecialties));
  EXPECT_TRUE(card.shows(hover_text::kNoTasks));
  // The permission to edit is still unset here, and the card leaves its row out.
  EXPECT_FALSE(card.shows("Workspace edits"));
  EXPECT_FALSE(card.shows(hover_text::kLimitReached));
  EXPECT_TRUE(card.shows(hover_text::kClickHint));

  e.summary.tasks = {"Task #1 \xC2\xB7 Running\nFix it", "Task #2", "Task #3", "Task #4", "Task #5"};
  // The "3 more" line takes its number from this field, not from the length of the task list.
  e.summary.additional_tasks = 3;
  e.summary.allow_edits = true;
  e.summary.context_percent = 42.5;
  e.summary.credits = 12.5;
  // The state is still Working, so the limit notice expected below depends on this flag and not on
  // the state.
  e.quota_hit = true;
  card.draw(e, {store::Specialty::Planner, store::Specialty::Builder, store::Specialty::Watcher});
  EXPECT_TRUE(card.shows("3 more \xC2\xB7 open inspector for all tasks"));
  EXPECT_TRUE(card.shows("Allowed"));
  EXPECT_TRUE(card.shows("42.5% used"));
  EXPECT_TRUE(card.shows("Credits in latest report: 12.50 \xC2\xB7 balance not reported"));
  EXPECT_TRUE(card.shows(hover_text::kLimitReached));
  EXPECT_TRUE(card.shows("Planner"));
  EXPECT_TRUE(card.shows("Watcher"));
  EXPECT_FALSE(card.shows(hover_text::kNoSpecialties));

  // Both context figures known: the percentage is ignored.
  e.summary.context_used = 1000;
  // 1000 of 4000 would be 25 %, which contradicts the 42.5 still set above. The mismatch is what
  // shows which source the card uses.
  e.summary.context_size = 4000;
  card.draw(e);
  EXPECT_FALSE(card.shows("42.5% used"));
}

}  // namespace
}  // namespace kestrane::inspector
