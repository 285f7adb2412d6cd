// The remote workspace view's side panel and History page over fake viewer snapshots:
// the panel opened from the strip and from an agent's desk (430 points, dragged no
// narrower than 340, closed by its tab), the transcript's bounds, the composer's one
// `Message` per prompt with the bound on messages awaiting receipts, "/effort high" as one
// `ProviderSetting`, "Load older messages" asking the host for one page, and the card's
// account choice asked about before it is one switch.
#include <gtest/gtest.h>

#include <SDL2/SDL_keycode.h>

#include "campus/campus.h"
#include "console/composer.h"
#include "console/console_view.h"
#include "console/measure.h"
#include "git/listing.h"
#include "support/imgui_text_capture.h"
#include "json/record.h"
#include "remote/window/agent_sections.h"
#include "remote/window/history.h"
#include "remote/window/requests.h"
#include "remote/window/window.h"
#include "store/settings_json.h"
#include "remote/window_support.h"
#include "ui/imgui_fixture.h"

namespace kestrane::remote {
namespace {

using namespace std::chrono_literals;
using ui::testing::ImGuiFixture;

using testing::parsed;

using testing::shared;

console::ConsoleRow row(std::string id, std::string output, std::uint64_t sequence) {
  console::ConsoleRow r;
  r.id = std::move(id);
  r.key = {1, sequence, 0, sequence};
  r.author = console::Author::Agent;
  r.output = std::move(output);
  r.epoch = 1;
  return r;
}

// The conversation document as the host writes it (the console document's record form),
// with the document sync's paging member when given.
sync::SharedTree conversation_document(const std::vector<console::ConsoleRow>& rows,
                                       std::optional<json::Value> paging = std::nullopt) {
  console::ConsoleDocument d;
  d.display_name = "Coder";
  d.provider = "Codex";
  d.rows = rows;
  auto value = json::to_value(d);
  EXPECT_TRUE(value);
  if (paging) (*value)["_sync"] = *paging;
  return shared(std::move(*value));
}

// The host's provider document of agent 5 (the keys its projection writes).
sync::SharedTree provider_document(std::string_view provider) {
  json::Value doc = parsed(R"({"account_id":null,"activity":null,"allow_edits":true,"coordination":false,
    "effort":"medium","environment":"Host","generation":3,"group":11,"has_resume":false,"model":"gpt-5",
    "name":"Coder","restore_idle":false,"retired":false,"revision":"prov-rev-1","startup_error":null,
    "state":{"busy":false,"context_size":4000,"context_used":1000,"effort_summary":"gpt-5 \u00b7 medium effort",
      "error":"","models":[["gpt-5","GPT-5"]],"ready":true,"selected_model":"gpt-5"},
    "stopped":false,"workspace_manager":false})");
  doc["provider"] = provider;
  return shared(std::move(doc));
}

sync::SharedTree history_workspace_document() {
  json::Value doc = testing::api_server_workspace();
  doc["providers"] = parsed(R"([{"name":"Codex","available":true}])");
  doc["campus"] = parsed(R"([[{"agent":5,"bubble":"Idle","color":[85,235,193,255],"id":64,"model_provider":"Codex",)"
                         R"("name":"Coder","quota_hit":false,"role":"Worker","state":"Ready","status":"Ready",)"
                         R"("summary":null,"terminal":null}]])");
  return shared(std::move(doc));
}

struct HistoryWindow : testing::RecordingView {
  ImGuiFixture fixture{ImVec2(1400, 900), true};
  WorkspaceUiState state;
  std::vector<ui::InputEvent> keys;  // the next frame's keys, taken before it draws
  std::map<std::string, ImRect> controls;  // where the views noted their controls

  explicit HistoryWindow(std::string_view provider = "Codex") {
    view.workspace_key = "ws-api";
    view.host_incarnation = "inc-1";
    view.status = "Connected directly";
    auto records = std::make_shared<sync::RecordSet>();
    (*records)["agent:5"] = sync::record::Agent{5, 11, "Coder", 3, 1, true, false};
    view.records = records;
    put(sync::doc::Workspace{}, history_workspace_document());
    put(sync::doc::Provider{5}, provider_document(provider));
    put(sync::doc::Conversation{5}, conversation_document({row("r1", "Hello from the host", 1)}));
  }
  void put(const sync::Document& d, sync::SharedTree v) { view.documents[sync::encode_document_key(d)] = std::move(v); }

  void draw() {
    lines.clear();
    take_remote_console_keys(state, view.workspace_key, keys);
    keys.clear();
    RemoteWindowIo io = io_of();
    io.note_control = [this](std::string_view name) {
      controls[std::string(name)] = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    };
    show_remote_workspace(io, state);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    show_remote_side_panel(io, state, vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y));
  }
  void frame() {
    fixture.frame([&] { draw(); });
  }
  ImGuiWindow* panel() const { return ImGui::FindWindowByName("##remote-side-panel:ws-api"); }
  // The part of the page above the agent's console scrolls in a child window of the panel,
  // whose own identity starts its items'.
  ImGuiID sections() const {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).starts_with("##remote-side-panel:ws-api/remote-agent-sections")) return w->ID;
    return 0;
  }
  console::ConversationConsole& console() {
    return remote_conversation_entry(state.history, "ws-api:5").transcript.console;
  }
  // Opens History on agent 5 with one click on its desk.
  void open_agent_from_the_campus() {
    frame();
    frame();
    const auto facts = campus::last_campus_frame(remote_campus_salt("ws-api"));
    ASSERT_TRUE(facts && facts->desk_screen_rects.count(64));
    const ImVec2 at = facts->desk_screen_rects.at(64).GetCenter();
    ui::testing::click(fixture, at.x, at.y, [&] { draw(); });
    frame();
  }
  // Types the prompt and sends it as a person does: a click in the composer, the text,
  // then Enter.
  void send_prompt(const std::string& text) {
    ImGuiWindow* w = panel();
    ASSERT_TRUE(w);
    const ImGuiID id = console::composer_id(console());
    const auto at = ui::testing::find_item(fixture, id, w->Rect(), 8, [&] { draw(); });
    ASSERT_TRUE(at) << "no composer";
    ui::testing::click(fixture, at->x, at->y, [&] { draw(); });
    fixture.io().AddInputCharactersUTF8(text.c_str());
    frame();
    ui::KeyEvent enter;
    enter.keycode = SDLK_RETURN;
    enter.down = true;
    keys.push_back(enter);
    frame();
  }
  std::size_t count_messages() const {
    std::size_t n = 0;
    for (const auto& a : sent) n += std::holds_alternative<actions::Message>(a);
    return n;
  }
};

TEST(RemoteTranscript, TheBoundsAndRowIdentitiesOfADocument) {
  const std::string fits(console::kRemoteRowOutputBytes, 'x');
  struct Case {
    const char* name;
    std::size_t rows;
    std::size_t output;
    bool duplicate;
    std::optional<std::string_view> error;
  } const cases[] = {
      {"2,000 rows", 2000, 4, false, std::nullopt},
      {"2,001 rows", 2001, 4, false, console::kInvalidTranscriptBounds},
      {"262,400-byte output", 2, console::kRemoteRowOutputBytes, false, std::nullopt},
      {"262,401-byte output", 2, console::kRemoteRowOutputBytes + 1, false, console::kInvalidTranscriptBounds},
      {"a repeated id", 3, 4, true, console::kDuplicateTranscriptRow},
  };
  for (const Case& c : cases) {
    console::RemoteTranscript t;
    t.console = console::new_conversation_console();
    ASSERT_TRUE(console::apply_remote_transcript(t, console::ConsoleDocument{"Coder", "Codex", false, {row("old", "kept", 1)}}));
    console::ConsoleDocument d{"Coder 2", "Codex", true, {}};
    for (std::size_t i = 0; i < c.rows; ++i)
      d.rows.push_back(row(c.duplicate && i == 2 ? "r0" : "r" + std::to_string(i), std::string(c.output, 'y'), i + 1));
    const auto applied = console::apply_remote_transcript(t, std::move(d));
    if (c.error) {
      ASSERT_FALSE(applied) << c.name;
      EXPECT_EQ(applied.error(), *c.error) << c.name;
      ASSERT_EQ(t.console.rows.size(), 1u) << c.name;  // the old rows stay
      EXPECT_EQ(std::string(t.console.rows[0].output()), "kept") << c.name;
      EXPECT_EQ(t.console.display_name, "Coder") << c.name;
    } else {
      ASSERT_TRUE(applied) << c.name;
      EXPECT_EQ(t.console.rows.size(), c.rows) << c.name;
      EXPECT_EQ(t.wire.size(), c.rows) << c.name;
      EXPECT_TRUE(t.console.trimmed) << c.name;
    }
  }
}

TEST(RemoteTranscript, ViewStateStaysOnlyWithItsRows) {
  console::RemoteTranscript t;
  t.console = console::new_conversation_console();
  ASSERT_TRUE(console::apply_remote_transcript(
      t, console::ConsoleDocument{"Coder", "Codex", false, {row("a", "one", 1), row("b", "two", 2), row("c", "three", 3)}}));
  t.console.expanded_rows = {"a", "c"};
  t.console.selection = console::Selection{{"a", 0}, {"b", 2}};
  t.console.scroll_anchor = console::ScrollAnchor{"c", std::nullopt, 0};
  // "c" goes; "a" and "b" remain (b with new output).
  ASSERT_TRUE(console::apply_remote_transcript(
      t, console::ConsoleDocument{"Coder", "Codex", false, {row("a", "one", 1), row("b", "two, more", 2)}}));
  EXPECT_EQ(t.console.expanded_rows, (std::set<std::string>{"a"}));
  ASSERT_TRUE(t.console.selection);
  EXPECT_FALSE(t.console.scroll_anchor);
  EXPECT_EQ(std::string(t.console.rows[1].output()), "two, more");
  ASSERT_TRUE(console::apply_remote_transcript(t, console::ConsoleDocument{"Coder", "Codex", false, {row("b", "x", 2)}}));
  EXPECT_FALSE(t.console.selection);  // its anchor row is gone
  ASSERT_TRUE(console::apply_remote_transcript(t, console::ConsoleDocument{}));
  EXPECT_TRUE(t.console.rows.empty());
  EXPECT_TRUE(t.console.expanded_rows.empty());
}

TEST(RemoteSidePanel, HistoryOpensAt430PointsAndADragStopsAt340) {
  HistoryWindow w;
  w.fixture.io().BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  w.fixture.io().ConfigWindowsResizeFromEdges = true;
  w.frame();
  EXPECT_TRUE(w.shows("tab:History"));
  EXPECT_FALSE(w.panel());
  // One click on the strip's History opens the panel; the main view stays on Campus.
  const ImGuiID id = ui::testing::item_id(ImGui::FindWindowByName("host")->ID, {"##remote-tabs"}, "History");
  const auto at = ui::testing::find_item(w.fixture, id, ImRect(0, 0, 1400, 120), 6, [&] { w.draw(); });
  ASSERT_TRUE(at) << "no History tab";
  ui::testing::click(w.fixture, at->x, at->y, [&] { w.draw(); });
  w.frame();
  ASSERT_EQ(w.state.side_tab, RemoteTab::History);
  EXPECT_EQ(w.state.current_tab, static_cast<std::uint8_t>(RemoteTab::Campus));
  ASSERT_TRUE(w.panel());
  EXPECT_FLOAT_EQ(w.panel()->Size.x, 430.0f);
  EXPECT_TRUE(w.shows("agent:Coder"));

  // Its left edge dragged 200 points to the right stops at 340.
  const ImRect r = w.panel()->Rect();
  const float x = r.Min.x + 1.0f, y = r.GetCenter().y;
  w.fixture.mouse(x, y);
  w.frame();
  w.fixture.mouse(x, y, true);
  w.frame();
  for (int k = 1; k <= 4; ++k) {
    w.fixture.mouse(x + 50.0f * k, y, true);
    w.frame();
  }
  w.fixture.mouse(x + 200.0f, y, false);
  w.frame();
  EXPECT_FLOAT_EQ(w.panel()->Size.x, 340.0f);

  // The close tab over its edge closes it.
  const ImRect after = w.panel()->Rect();
  ui::testing::click(w.fixture, after.Min.x - 18.0f, after.Min.y + 46.0f, [&] { w.draw(); });
  EXPECT_FALSE(w.state.side_tab);
  EXPECT_EQ(w.state.current_tab, static_cast<std::uint8_t>(RemoteTab::Campus));
}

// The main view keeps clear of the width the panel is known to take before it is drawn:
// that width is the one the panel then takes, as it opens, as its edge is dragged within
// its limits and once it is closed and opened again; and at the end of each frame it is
// what the panel took in it, which is how the window knows to lay the view out again.
TEST(RemoteSidePanel, TheWidthKnownBeforeAFrameIsTheWidthThePanelTakesInIt) {
  HistoryWindow w;
  w.fixture.io().BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  w.fixture.io().ConfigWindowsResizeFromEdges = true;
  const ImVec2 display = w.fixture.io().DisplaySize;
  const auto known = [&] { return remote_side_panel_width("ws-api", w.state, ImVec2(0, 0), display); };
  struct Widths {
    float before = -1, drawn = -1, after = -1;
  };
  const auto frame = [&] {
    Widths out;
    w.fixture.frame([&] {
      out.before = known();
      w.draw();
      out.drawn = w.panel() && w.panel()->Active ? w.panel()->Size.x : 0.0f;
      out.after = known();
    });
    return out;
  };
  Widths widths = frame();
  EXPECT_EQ(widths.before, 0.0f);
  EXPECT_EQ(widths.drawn, 0.0f);
  // A control asks for History, which the strip moves to the panel as the view draws: the
  // frame ends knowing the width it opened at, and the next frame knows it from its start.
  const auto open = [&] {
    choose_tab(w.state, RemoteTab::History);
    Widths opening = frame();
    EXPECT_EQ(opening.before, 0.0f);
    EXPECT_EQ(opening.drawn, 430.0f);
    EXPECT_EQ(opening.after, 430.0f);
    opening = frame();
    EXPECT_EQ(opening.before, 430.0f);
    EXPECT_EQ(opening.drawn, 430.0f);
  };
  open();

  struct Drag {
    float to_x;  // where the left edge is let go
    float width;
  };
  for (const Drag drag : {Drag{display.x - 580.0f, 580.0f}, Drag{display.x - 100.0f, 340.0f},
                          Drag{-200.0f, display.x}, Drag{display.x - 500.0f, 500.0f}}) {
    SCOPED_TRACE(drag.to_x);
    const ImRect r = w.panel()->Rect();
    const float x = r.Min.x + 1.0f, y = r.GetCenter().y;
    w.fixture.mouse(x, y);
    frame();
    w.fixture.mouse(x, y, true);
    frame();
    for (int k = 1; k <= 4; ++k) {
      w.fixture.mouse(x + (drag.to_x + 1.0f - x) * k / 4.0f, y, true);
      widths = frame();
      EXPECT_EQ(widths.after, widths.drawn) << "step " << k;
    }
    w.fixture.mouse(drag.to_x + 1.0f, y, false);
    frame();
    w.fixture.mouse(-100, -100);
    widths = frame();
    EXPECT_NEAR(widths.drawn, drag.width, 1.0f);
    EXPECT_EQ(widths.before, widths.drawn);
    EXPECT_EQ(widths.after, widths.drawn);
  }

  // Closed, it takes nothing; opened again, it is as wide as at first.
  w.state.side_tab.reset();
  widths = frame();
  EXPECT_EQ(widths.before, 0.0f);
  EXPECT_EQ(widths.drawn, 0.0f);
  open();
}

TEST(RemoteHistory, AnAgentsDeskOpensItsConversationAndAPromptIsOneMessage) {
  HistoryWindow w;
  w.open_agent_from_the_campus();
  ASSERT_EQ(w.state.side_tab, RemoteTab::History);
  EXPECT_EQ(w.state.history.selected_agent, std::optional<std::uint64_t>(5));
  EXPECT_EQ(w.state.current_tab, static_cast<std::uint8_t>(RemoteTab::Campus));
  EXPECT_TRUE(w.shows("Coder \xC2\xB7 Codex \xC2\xB7 idle"));
  EXPECT_TRUE(w.shows("row:Hello from the host"));
  EXPECT_TRUE(w.shows("composer"));
  // The panel asked for the agent's conversation, provider state and approvals.
  std::set<std::string> asked;
  for (const auto& c : w.requested)
    if (const auto* read = std::get_if<sync::control::Read>(&c)) asked.insert(read->id);
  for (const sync::Document& d : {sync::Document{sync::doc::Conversation{5}}, sync::Document{sync::doc::Provider{5}},
                                  sync::Document{sync::doc::Approvals{5}}})
    EXPECT_TRUE(asked.count(sync::encode_document_key(d))) << sync::encode_document_key(d);
  EXPECT_TRUE(w.sent.empty());

  w.send_prompt("Summarise the build");
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0], actions::Action{(actions::Message{5, 3, "Summarise the build"})});
  EXPECT_TRUE(w.console().draft.empty());
  EXPECT_EQ(w.state.history.outstanding.size(), 1u);

  // The host's reply streams in as a new document: the transcript follows it.
  w.put(sync::doc::Conversation{5}, conversation_document({row("r1", "Hello from the host", 1),
                                                           row("r2", "Summarise the build", 2),
                                                           row("r3", "The build is green", 3)}));
  w.view.command_replies["cmd-1"] = sync::reply::CommandReceipt{"cmd-1", manager::CommandState::Completed, "Sent"};
  w.frame();
  EXPECT_TRUE(w.shows("row:The build is green"));
  EXPECT_TRUE(w.shows("Completed: Sent"));
  EXPECT_TRUE(w.state.history.outstanding.empty());
  EXPECT_TRUE(w.console().draft.empty());  // a completed message gives nothing back
}

// Opened from its desk, an agent's provider state lies open above its console, taller than
// the panel: the part of the page above the console scrolls in an area of its own, and the
// console keeps eight lines inside the panel.
TEST(RemoteHistory, TheConsoleKeepsEightLinesInThePanelBelowAnOpenProviderState) {
  HistoryWindow w;
  w.open_agent_from_the_campus();
  ASSERT_TRUE(w.shows("section:account_id")) << "the provider state is closed";
  for (int i = 0; i < 3; ++i) w.frame();  // heights are those of the frame before
  ASSERT_TRUE(w.controls.contains("remote-console"));
  const ImRect console = w.controls["remote-console"];
  const ImRect panel = w.panel()->Rect();
  EXPECT_GE(console.GetHeight(), console::kUsableTranscriptLines * console::pixels_per_line(w.console().layout));
  EXPECT_LE(console.Max.y, panel.Max.y) << "the console lies below the panel";
  EXPECT_TRUE(w.shows("console-lines=" + std::to_string(static_cast<int>(console.GetHeight() /
                                                                          console::pixels_per_line(w.console().layout)))));
  // What lies above it is still reached: the panel's composer takes a prompt.
  w.send_prompt("Still here");
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0], actions::Action{(actions::Message{5, 3, "Still here"})});
}

TEST(RemoteHistory, SixtyFourOutstandingHoldTheDraftAndARefusalRefillsOnlyAnEmptyComposer) {
  HistoryWindow w;
  w.open_agent_from_the_campus();
  for (int i = 0; i < 64; ++i)
    w.state.history.outstanding["old-" + std::to_string(100 + i)] = OutstandingMessage{"ws-api:5", "earlier"};
  w.send_prompt("One more");
  EXPECT_EQ(w.count_messages(), 0u);
  EXPECT_EQ(w.state.status_line, history_text::kWaitingForReceipts);
  EXPECT_EQ(w.console().draft, "One more");
  w.frame();
  EXPECT_TRUE(w.shows(history_text::kWaitingForReceipts));

  // Executing holds its place; Queued settles it and the next message goes.
  w.view.command_replies["old-100"] = sync::reply::CommandReceipt{"old-100", manager::CommandState::Executing, "Running"};
  w.frame();
  EXPECT_EQ(w.state.history.outstanding.size(), 64u);
  w.view.command_replies["old-100"] = sync::reply::CommandReceipt{"old-100", manager::CommandState::Queued, "Queued"};
  w.frame();
  EXPECT_EQ(w.state.history.outstanding.size(), 63u);
  w.send_prompt("");  // Enter again on the kept draft
  ASSERT_EQ(w.count_messages(), 1u);
  EXPECT_TRUE(w.console().draft.empty());

  // A refusal gives the text back to the empty composer...
  w.view.command_replies["old-101"] = sync::reply::CommandReceipt{"old-101", manager::CommandState::Refused, "Agent changed"};
  w.frame();
  EXPECT_EQ(w.console().draft, "earlier");
  // ...but never over what the user is typing.
  w.console().draft = "typing";
  w.view.command_replies["old-102"] = sync::reply::CommandRefused{"old-102", "Remote viewer closed"};
  w.frame();
  EXPECT_EQ(w.console().draft, "typing");
  EXPECT_FALSE(w.state.history.outstanding.count("old-102"));
}

TEST(RemoteHistory, EffortHighIsOneProviderSettingForCodexAndAMessageForKiro) {
  {
    HistoryWindow w("Codex");
    w.open_agent_from_the_campus();
    w.send_prompt("/effort high");
    ASSERT_EQ(w.sent.size(), 1u);
    EXPECT_EQ(w.sent[0], actions::Action{(actions::ProviderSetting{5, 3, "prov-rev-1", "effort", "high"})});
    EXPECT_EQ(w.count_messages(), 0u);
    // "/effort" alone shows the host's effort summary and sends nothing.
    w.send_prompt("/effort");
    EXPECT_EQ(w.sent.size(), 1u);
    w.frame();
    EXPECT_TRUE(w.shows("gpt-5 \xC2\xB7 medium effort"));
  }
  {
    HistoryWindow w("Kiro CLI");
    w.open_agent_from_the_campus();
    EXPECT_TRUE(w.shows("model gpt-5"));
    w.send_prompt("/effort high");
    ASSERT_EQ(w.sent.size(), 1u);
    EXPECT_EQ(w.sent[0], actions::Action{(actions::Message{5, 3, "/effort high"})});
  }
}

TEST(RemoteHistory, LoadOlderMessagesAsksTheHostForOnePage) {
  HistoryWindow w;
  w.put(sync::doc::Conversation{5},
        conversation_document({row("r9", "Recent", 9)}, parsed(R"({"id":"sub-3","cursor":null,"before":[1,9,0,9],"more":true,"total":40})")));
  w.open_agent_from_the_campus();
  EXPECT_TRUE(w.shows("Load older messages"));
  w.requested.clear();
  const auto at = ui::testing::find_item(w.fixture, ui::testing::item_id(w.sections(), {}, "Load older messages"),
                                         w.panel()->Rect(), 6, [&] { w.draw(); });
  ASSERT_TRUE(at) << "no Load older messages";
  w.requested.clear();
  ui::testing::click(w.fixture, at->x, at->y, [&] { w.draw(); });
  std::vector<sync::control::Sync> history;
  for (const auto& c : w.requested)
    if (const auto* s = std::get_if<sync::control::Sync>(&c)) history.push_back(*s);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0], (sync::control::Sync{"sub-3", sync::request::History{{1, 9, 0, 9}}}));

  // The host's page arrives as a longer document; its failures are status lines.
  w.put(sync::doc::Conversation{5}, conversation_document({row("r8", "Older", 8), row("r9", "Recent", 9)},
                                                          parsed(R"({"id":"sub-3","before":null,"more":false})")));
  w.frame();
  EXPECT_TRUE(w.shows("row:Older"));
  EXPECT_FALSE(w.shows("Load older messages"));
  RemoteWindowIo io;
  io.view = &w.view;
  io.request = [](sync::ClientControl) { return platform::SendResult::Sent; };
  EXPECT_EQ(request_older_messages(io, sync::doc::Conversation{5}).error(), request_text::kNoOlder);
  EXPECT_EQ(request_older_messages(io, sync::doc::Conversation{6}).error(), request_text::kNotLoaded);
  w.put(sync::doc::Conversation{5}, conversation_document({row("r9", "Recent", 9)}));
  EXPECT_EQ(request_older_messages(io, sync::doc::Conversation{5}).error(), request_text::kNoPaging);
  w.view.status = "Reconnecting\xE2\x80\xA6";
  EXPECT_EQ(request_older_messages(io, sync::doc::Conversation{5}).error(), request_text::kDisconnected);
}

TEST(RemoteHistory, FileChangesShowTheHostsGitListing) {
  HistoryWindow w;
  w.open_agent_from_the_campus();
  w.requested.clear();
  // One click on the switch's right half, at the top of the page.
  const ImRect r = w.panel()->Rect();
  ui::testing::click(w.fixture, r.Min.x + 14.0f + (r.GetWidth() - 28.0f) * 0.75f, r.Min.y + 12.0f + 16.0f,
                     [&] { w.draw(); });
  w.frame();
  EXPECT_TRUE(w.shows("File changes"));
  EXPECT_FALSE(w.shows("agent:Coder"));
  const std::string key = sync::encode_document_key(sync::doc::GitChanges{});
  bool asked = false;
  for (const auto& c : w.requested)
    if (const auto* read = std::get_if<sync::control::Read>(&c)) asked = asked || read->id == key;
  EXPECT_TRUE(asked);
  git::Listing listing;
  listing.root = "/srv/api/";
  listing.files = {{"src/server.c", " M", std::nullopt}};
  w.view.documents[key] = shared(git::listing_to_value(listing));
  // The page as the panel draws it, captured in the test's own window.
  std::string shown;
  w.fixture.frame([&] {
    const RemoteWindowIo io = w.io_of();
    shown = kestrane::testing::capture_text([&] { show_remote_workspace(io, w.state, RemoteTab::History); });
  });
  EXPECT_NE(shown.find("server.c"), std::string::npos) << shown;
}

TEST(RemoteHistory, StoppingAnAgentAsksFirstAndSendsOneControl) {
  HistoryWindow w;
  w.open_agent_from_the_campus();
  const ImGuiID retire =
      ui::testing::item_id(w.sections(), {"inspector-identity-card"}, "retire");
  auto at = ui::testing::find_item(w.fixture, retire, w.panel()->Rect(), 6, [&] { w.draw(); });
  ASSERT_TRUE(at) << "no stop control on the card";
  ui::testing::click(w.fixture, at->x, at->y, [&] { w.draw(); });
  w.frame();
  EXPECT_TRUE(w.sent.empty());
  const ImGuiID confirm = ui::testing::item_id(w.sections(), {"Retire agent"}, "chip");
  at = ui::testing::find_item(w.fixture, confirm, w.panel()->Rect(), 6, [&] { w.draw(); });
  ASSERT_TRUE(at) << "no confirmation";
  ui::testing::click(w.fixture, at->x, at->y, [&] { w.draw(); });
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0], actions::Action{(actions::AgentControl{5, 3, false})});
  w.frame();
  EXPECT_FALSE(ui::testing::find_item(w.fixture, confirm, w.panel()->Rect(), 24, [&] { w.draw(); }));
}

TEST(RemoteHistory, TheCardsAccountChoiceIsAskedAboutAndTheSwitchIsOneHostAction) {
  HistoryWindow w;
  json::Value workspace = *history_workspace_document();
  workspace["accounts"] = parsed(R"([{"id":4,"name":"Work","provider":"codex"},{"id":6,"name":"Kiro pro","provider":"Kiro"},)"
                                 R"({"id":-1,"name":"Bad","provider":"Codex"}])");
  w.put(sync::doc::Workspace{}, shared(workspace));
  w.open_agent_from_the_campus();
  const auto click = [&](const std::string& control) {
    w.frame();
    const auto it = w.controls.find(control);
    ASSERT_NE(it, w.controls.end()) << control;
    const ImVec2 at = it->second.GetCenter();
    ui::testing::click(w.fixture, at.x, at.y, [&] { w.draw(); });
    w.frame();
  };
  // The usage row lists the host's Codex accounts alone; choosing one only asks.
  click("inspector-account");
  EXPECT_FALSE(w.controls.contains("inspector-account-6"));
  click("inspector-account-4");
  EXPECT_TRUE(w.sent.empty());
  EXPECT_TRUE(w.shows(std::string(agent_text::kSwitchHeading)));
  EXPECT_TRUE(w.shows("Work"));
  // "Switch and resume": one switch for the agent's generation, and the question closes.
  const ImGuiID resume = ui::testing::item_id(w.sections(), {"remote-account-switch"},
                                              inspector::switch_dialog_text::kSwitchAndResume);
  const auto at = ui::testing::find_item(w.fixture, resume, w.panel()->Rect(), 6, [&] { w.draw(); });
  ASSERT_TRUE(at) << "no Switch and resume";
  ui::testing::click(w.fixture, at->x, at->y, [&] { w.draw(); });
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0], actions::Action{(actions::SwitchAccount{5, 3, 4})});
  w.frame();
  EXPECT_FALSE(w.shows(std::string(agent_text::kSwitchHeading)));
}

TEST(RemoteHistory, ABadConversationDocumentIsTheStatusLineAndTheRowsStay) {
  HistoryWindow w;
  w.open_agent_from_the_campus();
  EXPECT_TRUE(w.shows("row:Hello from the host"));
  w.put(sync::doc::Conversation{5}, conversation_document({row("a", "x", 1), row("a", "y", 2)}));
  w.frame();
  EXPECT_EQ(w.state.status_line, console::kDuplicateTranscriptRow);
  EXPECT_TRUE(w.shows("row:Hello from the host"));
}


// A new revision reads only the rows that changed: every other row keeps what was built
// from it (its text is the same object), and the transcript is what reading the whole
// document gives.
TEST(RemoteHistory, ANewRevisionReadsAsTheWholeDocumentAndKeepsWhatWasBuiltForUnchangedRows) {
  auto long_row = [](const std::string& id, const std::string& text, std::uint64_t n) {
    return row(id, text + ", long enough to live outside the string itself", n);
  };
  const std::vector<console::ConsoleRow> first = {long_row("r1", "one", 1), long_row("r2", "two", 2),
                                                  long_row("r3", "three", 3), long_row("r4", "four", 4)};
  struct Case {
    std::string name;
    std::vector<console::ConsoleRow> next;
    std::vector<bool> rebuilt;  // per row of `next`
  };
  const std::vector<Case> cases = {
      {"the last row grew", {first[0], first[1], first[2], long_row("r4", "four and more", 4)}, {false, false, false, true}},
      {"the first row left the window", {first[1], first[2], first[3]}, {false, false, false}},
      {"a row came in between", {first[0], long_row("r9", "nine", 2), first[1], first[2], first[3]},
       {false, true, false, false, false}},
      {"every row is new", {long_row("r1", "1", 1), long_row("r2", "2", 2), long_row("r3", "3", 3), long_row("r4", "4", 4)},
       {true, true, true, true}},
      {"the same rows", first, {false, false, false, false}},
  };
  const std::string key = sync::encode_document_key(sync::doc::Conversation{5});
  // With `shared`, the rows come beside the document as the document sync gives them: an
  // unchanged row is the same value as in the revision before.
  std::map<std::string, sync::SharedTree> values;
  auto put = [&](HistoryWindow& w, const std::vector<console::ConsoleRow>& rows, bool shared) {
    sync::SharedTree document = conversation_document(rows);
    w.put(sync::doc::Conversation{5}, document);
    if (!shared) return;
    auto held = std::make_shared<std::vector<sync::SharedTree>>();
    for (const json::Value& r : (*document)["rows"]) {
      sync::SharedTree& value = values[r["id"].get<std::string>()];
      if (!value || !sync::trees_equal(*value, r)) value = std::make_shared<const sync::Tree>(r);
      held->push_back(value);
    }
    w.view.document_rows[key] = std::move(held);
  };
  for (const bool shared : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (shared ? ", rows shared" : ""));
    values.clear();
    HistoryWindow w;
    put(w, first, shared);
    w.open_agent_from_the_campus();
    ASSERT_EQ(w.console().rows.size(), first.size());
    std::map<std::string, const char*> texts;
    for (const auto& e : w.console().rows) texts[std::string(e.id)] = e.output().data();

    put(w, c.next, shared);
    w.frame();
    EXPECT_EQ(w.state.status_line, "");
    const auto& transcript = remote_conversation_entry(w.state.history, "ws-api:5").transcript;
    EXPECT_EQ(transcript.wire, c.next);
    ASSERT_EQ(w.console().rows.size(), c.next.size());
    for (std::size_t i = 0; i < c.next.size(); ++i) {
      const auto& e = w.console().rows[i];
      EXPECT_EQ(e.output(), c.next[i].output) << i;
      EXPECT_EQ(console::console_row(e), c.next[i]) << i;
      const auto was = texts.find(std::string(e.id));
      EXPECT_EQ(was == texts.end() || was->second != e.output().data(), c.rebuilt[i]) << "row " << i;
    }
  }
}

// A refused revision changes nothing, whether the rows it repeats were kept or read.
TEST(RemoteHistory, ARefusedRevisionLeavesTheRowsAsTheyWere) {
  const auto kept = row("r1", "Hello from the host", 1);
  console::ConsoleRow huge = row("r2", std::string(console::kRemoteRowOutputBytes + 1, 'x'), 2);
  const std::vector<std::pair<std::vector<console::ConsoleRow>, std::string_view>> cases = {
      {{kept, row("r1", "another row under the same identity", 2)}, console::kDuplicateTranscriptRow},
      {{kept, huge}, console::kInvalidTranscriptBounds},
  };
  for (const auto& [next, refusal] : cases) {
    SCOPED_TRACE(refusal);
    HistoryWindow w;
    w.open_agent_from_the_campus();
    w.put(sync::doc::Conversation{5}, conversation_document(next));
    w.frame();
    EXPECT_EQ(w.state.status_line, refusal);
    ASSERT_EQ(w.console().rows.size(), 1u);
    EXPECT_EQ(w.console().rows[0].output(), "Hello from the host");
  }
}

// Two rooms, Build (11) and Review (12), with the agent's card in Build.
sync::SharedTree two_room_workspace(bool administration = true) {
  json::Value doc = *history_workspace_document();
  doc["administration"] = administration;
  doc["workspace"]["groups"] = parsed(R"(["Build","Review"])");
  doc["workspace"]["group_ids"] = parsed(R"([11,12])");
  doc["workspace"]["seats"] = parsed(R"([4,4])");
  doc["campus"].push_back(json::Value::array());
  return shared(std::move(doc));
}

// Clicks a control the views noted in the last frame, as a person does: once.
void click_noted(HistoryWindow& w, const std::string& control) {
  w.frame();
  const auto it = w.controls.find(control);
  ASSERT_NE(it, w.controls.end()) << control;
  const ImVec2 at = it->second.GetCenter();
  ui::testing::click(w.fixture, at.x, at.y, [&] { w.draw(); });
}

void press(HistoryWindow& w, int key) {
  w.fixture.key(key, true);
  w.frame();
  w.fixture.key(key, false);
  w.frame();
}

std::vector<actions::AgentPresentation> presentations(const HistoryWindow& w) {
  std::vector<actions::AgentPresentation> out;
  for (const auto& a : w.sent)
    if (const auto* p = std::get_if<actions::AgentPresentation>(&a)) out.push_back(*p);
  return out;
}

TEST(RemoteAgentCard, ARenameAndARoomChoiceAreOnePresentationEachAgainstWhatTheViewerSaw) {
  HistoryWindow w;
  w.put(sync::doc::Workspace{}, two_room_workspace());
  w.open_agent_from_the_campus();
  // The card names the host computer, not the host's environment.
  EXPECT_TRUE(w.lines.end() == std::find(w.lines.begin(), w.lines.end(), "Local \xC2\xB7 Linux"));

  // Typed into the name field and confirmed with Enter: one rename, from the name seen.
  click_noted(w, "identity-name");
  press(w, ImGuiKey_End);
  w.fixture.io().AddInputCharactersUTF8(" Two");
  w.frame();
  press(w, ImGuiKey_Enter);
  ASSERT_EQ(presentations(w).size(), 1u);
  EXPECT_EQ(presentations(w)[0], (actions::AgentPresentation{5, 3, "Coder", "Coder Two", 11, 11}));

  // The host renamed it meanwhile: the untouched draft shows the host's name.
  json::Value provider = *provider_document("Codex");
  provider["name"] = "Builder";
  w.put(sync::doc::Provider{5}, shared(provider));
  w.frame();
  EXPECT_EQ(w.state.agent_sections.presentations.at(5), (PresentationDraft{"Builder", "Builder"}));

  // The room: chosen in the card, one move from the room the host had it in; the next
  // frame chooses from the host's room again and sends nothing more.
  click_noted(w, "identity-room");
  click_noted(w, "identity-room-1");
  w.frame();
  w.frame();
  ASSERT_EQ(presentations(w).size(), 2u);
  EXPECT_EQ(presentations(w)[1], (actions::AgentPresentation{5, 3, "Builder", "Builder", 11, 12}));

  // A name confirmed as the current one with spaces around it sends nothing.
  click_noted(w, "identity-name");
  press(w, ImGuiKey_End);
  w.fixture.io().AddInputCharactersUTF8("  ");
  w.frame();
  press(w, ImGuiKey_Enter);
  EXPECT_EQ(presentations(w).size(), 2u);
}

TEST(RemoteAgentCard, WithoutAdministrationTheCardOffersNoEditsAndTheComposerSaysWhy) {
  HistoryWindow w;
  w.put(sync::doc::Workspace{}, two_room_workspace(false));
  w.open_agent_from_the_campus();
  w.frame();
  EXPECT_FALSE(w.controls.contains("identity-name"));
  EXPECT_FALSE(w.controls.contains("identity-room"));
  EXPECT_TRUE(w.shows("composer (disabled)"));
  EXPECT_TRUE(w.shows("composer-hint:" + std::string(window_text::kAdministrationDisabled)));
  EXPECT_EQ(console::composer_hint(w.console(), false, false, window_text::kAdministrationDisabled).text,
            window_text::kAdministrationDisabled);
  EXPECT_EQ(console::composer_hint(w.console(), false, false).text, console::kNotReadyHint);
  EXPECT_TRUE(w.sent.empty());
}

TEST(RemoteAgentCard, AResumedSessionsAgentIsSelectedOnTheFirstFrameItIsActive) {
  HistoryWindow w;
  json::Value workspace = *history_workspace_document();
  workspace["history"] = parsed(R"([{"key":"k1","session":{"label":"Earlier chat","session_id":"s-1"}}])");
  w.put(sync::doc::Workspace{}, shared(workspace));
  w.state.side_tab = RemoteTab::History;
  w.frame();
  // The history list is there before any agent is selected.
  EXPECT_FALSE(w.state.history.selected_agent);
  click_noted(w, "history-section");
  click_noted(w, "Earlier chat");
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0], actions::Action{(actions::ResumeHistory{"k1"})});
  // Its agent is not active yet: nothing is selected, and the request stays.
  w.put(sync::doc::Manager{}, shared(parsed(R"({"agents":[{"id":9,"session_id":"s-1","active":false}]})")));
  w.frame();
  EXPECT_FALSE(w.state.history.selected_agent);
  EXPECT_EQ(w.state.awaited_session, std::optional<std::string>("s-1"));
  w.put(sync::doc::Manager{}, shared(parsed(R"({"agents":[{"id":4,"session_id":"s-0","active":true},)"
                                            R"({"id":9,"session_id":"s-1","active":true}]})")));
  w.frame();
  EXPECT_EQ(w.state.history.selected_agent, std::optional<std::uint64_t>(9));
  EXPECT_FALSE(w.state.awaited_session);
}

TEST(RemoteAgentSetup, DraftsAreMadeOnceFromTheHostsValues) {
  std::map<std::uint64_t, ConversationSetupDraft> setups;
  ConversationSetupDraft& made = setup_draft_entry(setups, 5, parsed(R"({"model":5,"allow_edits":"yes"})"));
  EXPECT_EQ(made, (ConversationSetupDraft{"", false, false}));
  made.model = "gpt-5";
  EXPECT_EQ(setup_draft_entry(setups, 5, parsed(R"({"model":"other","allow_edits":true,"coordination":true})")),
            (ConversationSetupDraft{"gpt-5", false, false}));
  EXPECT_EQ(setup_draft_entry(setups, 6, parsed(R"({"model":"m","allow_edits":true,"coordination":true})")),
            (ConversationSetupDraft{"m", true, true}));
  std::map<std::uint64_t, PresentationDraft> names;
  presentation_draft_entry(names, 5, "Coder").edited = "Mason";
  EXPECT_EQ(presentation_draft_entry(names, 5, "Other"), (PresentationDraft{"Coder", "Mason"}));
}

}  // namespace
}  // namespace kestrane::remote
