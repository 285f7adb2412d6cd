// The inspector drawn headless, frame by frame, in a real Dear ImGui context: what it
// shows in each state of the conversation, and the name field's rename signals.
#include <gtest/gtest.h>

#include "ui/imgui_fixture.h"  // tests/ui
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/console_view.h"
#include "inspector/agent_inspector.h"
#include "inspector/codex_footer.h"
#include "inspector/diagnostics.h"
#include "inspector/identity_card.h"
#include "inspector/row_pane.h"
#include "inspector/setup.h"
#include "platform/clock.h"
#include "support/imgui_text_capture.h"
#include "ui/fonts.h"

namespace kestrane::inspector {
namespace {

using kestrane::testing::capture_text;
using ui::testing::ImGuiFixture;

struct View {
  ImGuiFixture fixture{ImVec2(520, 900), true};
  std::string text;
  platform::TestClock clock;
  console::AgentConversation c;
  InspectorInputs inputs;
  RenameSignals signals;

  View() {
    c.console = console::new_conversation_console();
    c.display_name = "Reviewer";
    c.environment = "Local · Linux";
    c.auto_start = false;
    inputs.account_label = "Existing provider login";
  }
  codex::CodexSession& session() {
    auto& s = c.codex.emplace();
    s.clock = &clock;
    s.ready = s.ever_ready = true;
    s.label = "Local · linux";
    return s;
  }
  // An ACP agent of `kind` with a session begun.
  acp::AcpSession& acp_session(store::ProviderKind kind) {
    c.provider_kind = kind;
    c.provider = console::provider_label(kind);
    auto& s = c.acp.emplace();
    s.initialized = true;
    s.session_id = "ses-1";
    return s;
  }
  // Every control the inspector notes, by name, with the rectangle it was last drawn at.
  void note_rects(std::map<std::string, ImRect, std::less<>>& rects) {
    inputs.note_control = [&rects](std::string_view name) {
      rects[std::string(name)] = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    };
  }
  void frame() {
    fixture.frame([&] { text = capture_text([&] { signals = show_agent_inspector(c, inputs); }); });
  }
  bool shows(std::string_view part) const { return text.find(part) != std::string::npos; }
};

TEST(IdentityCard, TheUsageLineWidthIsClamped) {
  const std::pair<float, float> table[] = {{400, 124}, {100, 55}, {50, 40}, {0, 40}, {225.4f, 123.97f}};
  for (const auto& [available, width] : table) EXPECT_NEAR(usage_row_width(available), width, 0.01f) << available;
  // A longer text widens it as far as the row goes.
  EXPECT_FLOAT_EQ(usage_row_width(400, 190), 190);
  EXPECT_FLOAT_EQ(usage_row_width(150, 190), 150);
  EXPECT_FLOAT_EQ(usage_row_width(400, 60), 124);
}

// The inspector's login line shows "Existing provider login" whole where the card has room:
// its combo is wide enough for the text, its padding and its arrow. In the narrowest
// inspector (340 px, beside a page at 960×600) the box is narrower than that: the text is
// shortened with "…" to what the box shows, not cut at its edge, and the hover says it whole.
TEST(IdentityCard, TheExistingLoginLabelIsWholeOrShortenedToItsBox) {
  for (const float width : {720.0f, 340.0f}) {
    SCOPED_TRACE(width);
    ImGuiFixture f(ImVec2(width, 400), true);
    IdentityCardInfo info;
    info.provider_label = "Codex";
    info.name = "Reviewer";
    info.runtime_text = "Local";
    UsageLimitEntry usage;
    usage.login_label = "Existing provider login";
    float combo_width = 0, frame_height = 0, padding = 0;
    usage.note_control = [&](std::string_view name) {
      if (name != "inspector-account") return;
      combo_width = ImGui::GetItemRectSize().x;
      frame_height = ImGui::GetFrameHeight();
      padding = ImGui::GetStyle().FramePadding.x;
    };
    IdentityCardExtras extras;
    extras.usage = &usage;
    std::string drawn;
    f.frame([&] { drawn = capture_text([&] { (void)show_identity_card(info, extras); }); });
    ASSERT_GT(combo_width, 0) << "the login line was not drawn";
    auto needs = [&](std::string_view text) {
      return ui::text_size(ui::FontFamily::Proportional, 11.5f, std::string(text)).x + 2 * padding + frame_height;
    };
    if (width == 720.0f) {
      EXPECT_GE(combo_width + 0.5f, needs("Existing provider login"));
      EXPECT_TRUE(drawn.contains("{ Existing provider login }")) << drawn;
      continue;
    }
    // The capture writes a combo box as "{ its text }".
    const std::size_t at = drawn.find("{ Existing pro");
    ASSERT_NE(at, std::string::npos) << drawn;
    const std::string shown = drawn.substr(at + 2, drawn.find(" }", at) - at - 2);
    EXPECT_TRUE(shown.ends_with("\xE2\x80\xA6")) << "the box shows \"" << shown << "\" of a text it cuts";
    EXPECT_LE(needs(shown), combo_width + 0.5f) << shown;
  }
}

TEST(IdentityCard, InterruptAsksOnlyWhileATurnRuns) {
  ImGuiFixture f(ImVec2(520, 400), true);
  IdentityCardInfo info;
  info.provider_label = "Codex";
  info.name = "Reviewer";
  info.runtime_text = "Local · Linux";
  info.state = SessionBadgeState::Running;
  info.interrupt_enabled = true;
  IdentityCardSignals signals;
  bool asked = false;
  auto body = [&] {
    signals = show_identity_card(info, {});
    asked = asked || signals.interrupt_requested;
  };
  f.frame(body);
  const ImGuiID interrupt =
      ui::testing::item_id(ImGui::FindWindowByName("host")->ID, {"inspector-identity-card"}, "Interrupt");
  const auto at = ui::testing::find_item(f, interrupt, ImRect(0, 0, 520, 300), 4, body);
  ASSERT_TRUE(at);
  ui::testing::click(f, at->x, at->y, body);
  EXPECT_TRUE(asked);

  // No active turn: drawn disabled, its hover text still shows, a click asks nothing.
  info.interrupt_enabled = false;
  asked = false;
  ui::testing::click(f, at->x, at->y, body);
  EXPECT_FALSE(asked);
  f.mouse(at->x, at->y);
  f.frame(body);
  f.frame(body);
  ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  EXPECT_TRUE(tip && tip->Active);
}

TEST(InspectorView, StartingShowsOnlyTheRuntimeAndSpinner) {
  View v;
  v.c.codex_startup = console::CodexStartupChannel::create(1);
  v.frame();
  EXPECT_TRUE(v.shows("Local · Linux"));
  EXPECT_TRUE(v.shows(kStartingProvider));
  EXPECT_FALSE(v.shows("Retire"));
  EXPECT_FALSE(v.signals.began || v.signals.committed || v.signals.cancelled);
}

TEST(InspectorView, AnErrorWithoutASessionShowsTheErrorAlone) {
  View v;
  v.c.error = "codex: command not found";
  v.frame();
  EXPECT_TRUE(v.shows("Local · Linux"));
  EXPECT_TRUE(v.shows("codex: command not found"));
  EXPECT_FALSE(v.shows("Retire"));
  EXPECT_FALSE(v.shows("diag"));
}

TEST(InspectorView, ACodexSessionShowsItsCardStripSetupAndComposer) {
  View v;
  v.session();
  v.frame();
  for (const char* text : {"Retire", "Interrupt", "idle", "Local · linux", "Existing provider login", "▢ diag",
                           "Create conversation", "Allow edits in this workspace", kReadOnlyNote, "Model",
                           "Effort", "Setup"})
    EXPECT_TRUE(v.shows(text)) << text;
  EXPECT_FALSE(v.shows(kSavedNotResumed));
  EXPECT_FALSE(v.shows("Approval required"));

  // The retire confirmation names the agent.
  v.c.retire_confirm_open = true;
  v.frame();
  EXPECT_TRUE(v.shows("Are you sure you want to retire this agent?"));
  EXPECT_TRUE(v.shows("Reviewer keeps every file it has already written."));
  EXPECT_TRUE(v.shows("Keep running"));

  // The diagnostics panel follows the conversation's own flag.
  v.c.diagnostics_open = true;
  v.frame();
  EXPECT_TRUE(v.shows("▣ diag"));
  EXPECT_TRUE(v.shows("Private provider diagnostics · nothing received yet"));
  EXPECT_TRUE(v.shows("No provider stderr received."));
}

TEST(InspectorView, SetupFormFollowsTheSessionState) {
  View v;
  v.session();
  v.c.saved_session_id = "saved-thread";
  v.frame();
  EXPECT_TRUE(v.shows(kSavedNotResumed));
  EXPECT_TRUE(v.shows("Retry resume"));
  EXPECT_FALSE(v.shows("Create conversation"));  // no second conversation beside the saved one

  v.c.saved_session_id.reset();
  v.c.stopped = true;
  v.frame();
  EXPECT_FALSE(v.shows("Create conversation"));
  EXPECT_FALSE(v.shows("Retry resume"));

  v.c.stopped = false;
  v.c.codex->thread_id = "thread-1";
  v.c.coordination = true;
  v.frame();
  EXPECT_FALSE(v.shows("Create conversation"));
  EXPECT_TRUE(v.shows("Disable workspace coordination"));

  // A thread started without coordination can still opt in.
  v.c.coordination = false;
  v.frame();
  EXPECT_TRUE(v.shows("Enable workspace coordination tools"));
  EXPECT_TRUE(v.shows(kCoordinationNote));
  EXPECT_FALSE(v.shows("Disable workspace coordination"));
  // The edit choice stays open on a live thread (it was only offered before the thread,
  // which the automatic start creates at once), applied from the next turn.
  EXPECT_TRUE(v.shows("Allow edits in this workspace"));
  EXPECT_TRUE(v.shows(kEditsNextTurnNote));
}

TEST(InspectorView, TheOldestRequestShowsWithItsDetailsInOrder) {
  View v;
  auto& s = v.session();
  s.thread_id = "thread-1";
  s.interactive_requests.push_back(
      {"item/commandExecution/requestApproval", nlohmann::json(4), {{"cwd", "/work"}, {"command", "ls -l"}, {"reason", "Look around"}}});
  s.interactive_requests.push_back({"item/fileChange/requestApproval", nlohmann::json(5), nlohmann::json::object()});
  v.frame();
  const std::string& text = v.text;
  EXPECT_TRUE(v.shows("Approval required"));
  EXPECT_TRUE(v.shows("Run a command"));
  EXPECT_FALSE(v.shows("Change files"));  // one request at a time
  const auto reason = text.find("Look around"), command = text.find("ls -l"), cwd = text.find("/work");
  ASSERT_NE(reason, std::string::npos);
  EXPECT_LT(reason, command);
  EXPECT_LT(command, cwd);
  EXPECT_TRUE(v.shows("Approve once"));
  EXPECT_TRUE(v.shows("Decline"));
  EXPECT_TRUE(v.shows("Technical request details"));

  // A question without a "questions" array shows no form and no send button.
  s.interactive_requests.clear();
  s.interactive_requests.push_back({"item/tool/requestUserInput", nlohmann::json(6), {{"questions", "none"}}});
  v.frame();
  EXPECT_TRUE(v.shows("Answer the agent"));
  EXPECT_FALSE(v.shows("Send answers"));
  EXPECT_FALSE(v.shows("Approve once"));
}

// A request stands in the footer's part above the message box, and the console takes what
// the footer leaves: once the request is answered the part goes and the console is as tall
// as in an inspector that never had one.
TEST(InspectorView, AnAnsweredRequestGivesItsRoomBackToTheConsole) {
  auto console_height = [](View& v) {
    std::map<std::string, ImRect, std::less<>> rects;
    v.note_rects(rects);
    for (int i = 0; i < 3; ++i) v.frame();  // heights are those of the frame before
    return rects.contains("inspector-console") ? rects["inspector-console"].GetHeight() : -1.0f;
  };
  View never;
  never.session().thread_id = "thread-1";
  const float without = console_height(never);
  View v;
  auto& s = v.session();
  s.thread_id = "thread-1";
  s.interactive_requests.push_back(
      {"item/commandExecution/requestApproval", nlohmann::json(4), {{"command", "ls -l"}, {"reason", "Look around"}}});
  const float asking = console_height(v);
  ASSERT_TRUE(v.shows("Approve once"));
  EXPECT_LT(asking, without) << "the request took no room from the console";
  s.interactive_requests.clear();
  EXPECT_FLOAT_EQ(console_height(v), without) << "the answered request's part kept its room";
  EXPECT_FALSE(v.shows("Approve once"));
}

TEST(InspectorView, APendingPromptShowsTheWaitingNote) {
  View v;
  v.session().thread_id = "thread-1";
  v.c.pending_prompt = "Run the tests";
  v.frame();
  EXPECT_TRUE(v.shows(kWaitingToSave));
}

// A panel short of room: what the window draws above the card (here a tall notice) scrolls
// with the sections in an area of their own, the console keeps eight lines, and the footer
// with the model and effort pickers stays inside the panel.
TEST(InspectorView, AShortPanelKeepsEightConsoleLinesAndThePickers) {
  for (const store::ProviderKind kind : {store::ProviderKind::Codex, store::ProviderKind::OpenCode}) {
    View v;
    if (kind == store::ProviderKind::Codex) {
      v.session().thread_id = "thread-1";
    } else {
      auto& s = v.acp_session(kind);
      s.config_options = {acp::ConfigOption{"model", "Model", "model", "m1", {{"m1", "Model one", ""}}}};
    }
    std::map<std::string, ImRect, std::less<>> rects;
    v.note_rects(rects);
    v.inputs.above_card = [] { ImGui::Dummy(ImVec2(10, 600)); };
    for (int i = 0; i < 3; ++i) v.frame();  // heights are those of the frame before
    const char* picker = kind == store::ProviderKind::Codex ? "codex-footer-model" : "acp-model";
    for (const char* name : {"inspector-sections", "inspector-console", picker})
      ASSERT_TRUE(rects.contains(name)) << name;
    const ImRect& console = rects["inspector-console"];
    EXPECT_GE(console.GetHeight(), console::kUsableTranscriptLines * console::pixels_per_line(v.c.console.layout))
        << static_cast<int>(kind);
    EXPECT_LE(rects["inspector-sections"].Max.y, console.Min.y);
    EXPECT_LT(rects["inspector-sections"].GetHeight(), 600.0f) << "the sections do not scroll";
    EXPECT_GE(rects[picker].Min.y, console.Max.y);
    EXPECT_LE(rects[picker].Max.y, 900.0f) << static_cast<int>(kind) << ": the picker lies below the panel";
  }
}

// Both providers' footers lay the model and the effort pickers side by side: the captions
// level, the boxes level.
TEST(InspectorView, TheModelAndEffortPickersStandLevel) {
  for (const store::ProviderKind kind : {store::ProviderKind::Codex, store::ProviderKind::OpenCode}) {
    SCOPED_TRACE(static_cast<int>(kind));
    View v;
    if (kind == store::ProviderKind::Codex) {
      v.session().thread_id = "thread-1";
    } else {
      auto& s = v.acp_session(kind);
      s.config_options = {acp::ConfigOption{"model", "Model", "model", "m1", {{"m1", "Model one", ""}}},
                          acp::ConfigOption{"effort", "Effort", "thought_level", "low", {{"low", "Low", ""}}}};
    }
    std::map<std::string, ImRect, std::less<>> rects;
    v.note_rects(rects);
    for (int i = 0; i < 3; ++i) v.frame();
    const std::string model = kind == store::ProviderKind::Codex ? "codex-footer-model" : "acp-model";
    const std::string effort = kind == store::ProviderKind::Codex ? "codex-footer-effort" : "acp-effort";
    for (const auto& [left, right] : {std::pair{model + "-caption", effort + "-caption"}, std::pair{model, effort}}) {
      ASSERT_TRUE(rects.contains(left) && rects.contains(right)) << left << ", " << right;
      EXPECT_FLOAT_EQ(rects[right].Min.y, rects[left].Min.y) << right << " is not level with " << left;
      EXPECT_FLOAT_EQ(rects[right].GetHeight(), rects[left].GetHeight()) << right;
      EXPECT_GE(rects[right].Min.x, rects[left].Max.x) << right << " is not beside " << left;
    }
  }
}

// An error its provider session reported: in the open inspector the status strip says the
// error, not to open the inspector; the status a desk shows, where the inspector is
// closed, keeps the hint.
TEST(InspectorView, AProviderErrorIsSaidInTheOpenInspector) {
  for (const store::ProviderKind kind : {store::ProviderKind::Codex, store::ProviderKind::OpenCode}) {
    SCOPED_TRACE(static_cast<int>(kind));
    View v;
    const std::string error = "\n  Provider exited with status 3  \nat the second line";
    if (kind == store::ProviderKind::Codex) {
      v.session().last_error = error;
    } else {
      auto& s = v.acp_session(kind);
      s.last_error = error;
    }
    v.frame();
    EXPECT_TRUE(v.shows("Provider error: Provider exited with status 3")) << v.text;
    EXPECT_FALSE(v.shows("open inspector")) << v.text;
    EXPECT_EQ(console::conversation_status_view(v.c), console::kProviderErrorHint);
  }
}

// The name field: focusing it starts a rename, Enter commits, Escape cancels.
TEST(InspectorView, NameFieldSignals) {
  View v;
  v.session();
  v.frame();
  // The card lies in the scrolling area of the sections above the console, a child window
  // of the host whose own identity starts the field's.
  ImGuiWindow* sections = nullptr;
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::string_view(w->Name).starts_with("host/inspector-sections")) sections = w;
  ASSERT_NE(sections, nullptr);
  const ImGuiID field = ImHashStr("##agent-name", 0, ImHashStr("inspector-identity-card", 0, sections->ID));
  ImGuiWindow* host = sections;
  v.fixture.frame([&] { v.signals = show_agent_inspector(v.c, v.inputs); });
  auto press = [&](int key) {
    v.fixture.key(key, true);
    v.frame();
    v.fixture.key(key, false);
  };
  auto focus_field = [&] {
    ImGui::SetFocusID(field, host);
    GImGui->NavDisableHighlight = false;  // as after a keyboard move
    press(ImGuiKey_Space);  // activates the focused field, as keyboard navigation does
  };
  focus_field();
  ASSERT_EQ(ImGui::GetActiveID(), field);
  EXPECT_TRUE(v.signals.began);
  EXPECT_FALSE(v.signals.committed);
  v.frame();
  EXPECT_FALSE(v.signals.began);  // only in the frame the field gained focus

  press(ImGuiKey_Enter);
  EXPECT_TRUE(v.signals.committed);
  EXPECT_FALSE(v.signals.cancelled);

  focus_field();
  press(ImGuiKey_Escape);
  EXPECT_TRUE(v.signals.cancelled);
  EXPECT_FALSE(v.signals.committed);
}

// The diagnostics panel over `tail` in a window 420 wide, and its tail's scroll area once
// drawn.
struct DiagnosticsPanel {
  explicit DiagnosticsPanel(std::string text) : tail(std::move(text)) {}
  ImGuiFixture f{ImVec2(420, 600), true};
  std::string tail;
  ImGuiWindow* area = nullptr;
  void draw() {
    show_diagnostics_panel(DiagnosticsState::OutputAvailable, tail, "diagnostics-tail-area");
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).find("/diagnostics-tail-area_") != std::string_view::npos) area = w;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) f.frame([&] { draw(); });
  }
};

// A provider that wrote 16 KB without a space or a line break (as much of its error
// stream as is kept) has it all in the diagnostics, which draw it at the top and at the
// foot of its scroll area: the toolkit draws a wrapped text whole, four vertices a
// character, and a draw list holds no more than 65,536 of them.
TEST(InspectorView, TheDiagnosticsShowAFullErrorStream) {
  DiagnosticsPanel panel(std::string(16384, 'x'));
  const std::string& tail = panel.tail;
  panel.frames(2);
  ImGuiWindow* area = panel.area;
  ASSERT_NE(area, nullptr);
  // All of it, to within a line.
  const float whole = ImGui::CalcTextSize(tail.c_str(), nullptr, false, area->ContentRegionRect.GetWidth()).y;
  EXPECT_NEAR(area->ContentSize.y / whole, 1.0f, 0.05f) << "the area does not reach the stream's end";
  ImGui::SetScrollY(area, area->ScrollMax.y);
  panel.frames(2);
  EXPECT_GT(area->Scroll.y, 0.0f);
}

// An error stream of words without a line break, longer than the 2 KB slices the area once
// drew it in, reads in the diagnostics as one text wrapped at the area's edge: scrolled
// through from its top to its foot, no line begins or ends within a word, and every word
// shows.
TEST(InspectorView, TheDiagnosticsWrapALongStreamAsOneText) {
  std::vector<std::string> words;
  std::string tail;
  for (int i = 0; tail.size() < 6000; ++i) {
    words.push_back("w" + std::to_string(10000 + i));
    tail += words.back() + " ";
  }
  DiagnosticsPanel panel(tail);
  panel.frames(2);
  ImGuiWindow* area = panel.area;
  ASSERT_NE(area, nullptr);
  ASSERT_GT(area->ScrollMax.y, 0.0f) << "the stream fits its area; the test needs a longer one";
  // The lines of the stream the area drew at each scroll, from its top to its foot.
  std::vector<std::string> lines;
  for (float scroll = 0;; scroll += 40) {
    ImGui::SetScrollY(area, std::min(scroll, area->ScrollMax.y));
    panel.frames(1);
    std::string shown;
    panel.f.frame([&] { shown = capture_text([&] { panel.draw(); }); });
    for (std::size_t at = 0; at < shown.size();) {
      const std::size_t end = std::min(shown.find('\n', at), shown.size());
      const std::string line = shown.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && !line.starts_with("Private provider diagnostics") && !line.contains("Copy diagnostics"))
        lines.push_back(line);
    }
    if (scroll >= area->ScrollMax.y) break;
  }
  const std::set<std::string> whole(words.begin(), words.end());
  std::set<std::string> seen, parts;
  for (const std::string& line : lines)
    for (std::size_t at = 0; at < line.size();) {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      const std::string word = line.substr(at, end - at);
      at = end + 1;
      if (word.empty()) continue;
      (whole.contains(word) ? seen : parts).insert(word);
    }
  std::string broken;
  for (const std::string& part : parts) broken += " \"" + part + "\"";
  EXPECT_TRUE(parts.empty()) << "lines begin or end within a word:" << broken;
  EXPECT_EQ(seen, whole);
}

// A part of five rows (80, 120, 40, 120 and 40 high) given 140 px, drawn alone with a
// caption below it, and its scroll bar held by the pointer.
struct HeldPane {
  ImGuiFixture fixture{ImVec2(300, 400), true};
  static constexpr float kRowHeights[] = {80, 120, 40, 120, 40};
  float height = 0, scroll = 0, below = 0;
  ImRect bar;
  ImGuiWindow* window = nullptr;  // the part's own

  void frame() {
    fixture.frame([&] {
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
      RowPane pane(ImGui::GetID("rows"));
      pane.fit(140);
      pane.begin("rows");
      window = ImGui::GetCurrentWindow();
      height = window->Size.y;
      scroll = window->Scroll.y;
      bar = window->ScrollbarY ? ImGui::GetWindowScrollbarRect(window, ImGuiAxis_Y) : ImRect();
      for (const float h : kRowHeights) {
        ImGui::Dummy(ImVec2(100, h));
        end_pane_row();
      }
      pane.end();
      ImGui::TextUnformatted("below");
      below = ImGui::GetItemRectMin().y;
      ImGui::PopStyleVar();
    });
  }
  // The pointer at `share` of the scroll bar's height, the button held or not.
  void pointer(float share, bool down) {
    fixture.mouse(bar.GetCenter().x, bar.Min.y + bar.GetHeight() * share, down);
    frame();
  }
  // Frames without the part, `seconds` of the toolkit's time apart.
  void closed_for(float seconds) {
    for (int i = 0; i < 2; ++i) fixture.frame([] { ImGui::TextUnformatted("closed"); }, seconds / 2);
  }
};

// While the scroll bar is held, the part follows the pointer and keeps its height, so
// nothing below it moves while the pointer rests; let go, it stands at the top of the row
// nearest to where it was left, and stays there.
TEST(RowPaneView, AHeldScrollBarIsFollowedAndLetGoOnARow) {
  HeldPane p;
  for (int i = 0; i < 3; ++i) p.frame();
  ASSERT_FLOAT_EQ(p.scroll, 0);
  ASSERT_FLOAT_EQ(p.height, 80) << "the first row alone fits in 140";
  ASSERT_GT(p.bar.GetHeight(), 0) << "no scroll bar";
  // The grab's top, pressed, then dragged a little past where the second row begins.
  p.pointer(0.12f, false);
  p.pointer(0.12f, true);
  p.pointer(0.36f, true);
  const float held = p.scroll, below = p.below;
  EXPECT_GT(held, 80);
  EXPECT_LT(held, 200);
  for (int i = 0; i < 5; ++i) {
    p.pointer(0.36f, true);
    EXPECT_FLOAT_EQ(p.scroll, held) << "frame " << i << " of the pointer resting";
    EXPECT_FLOAT_EQ(p.height, 80) << "frame " << i << " of the pointer resting";
    EXPECT_FLOAT_EQ(p.below, below) << "frame " << i << " of the pointer resting";
  }
  p.pointer(0.46f, true);
  EXPECT_GT(p.scroll, held) << "the drag is followed";
  EXPECT_FLOAT_EQ(p.height, 80);
  p.pointer(0.36f, true);
  EXPECT_FLOAT_EQ(p.scroll, held);
  // Let go nearer the second row's top (80) than the third's (200).
  p.pointer(0.36f, false);
  for (int i = 0; i < 4; ++i) {
    p.pointer(0.36f, false);
    EXPECT_FLOAT_EQ(p.scroll, 80) << "frame " << i << " after the drag";
    EXPECT_FLOAT_EQ(p.height, 120) << "frame " << i << " after the drag: the second row whole";
  }
}

// A row (40 high) above a kept row (120 high) and one more (40) in a part given 100 px:
// alone the first row shows whole and the kept row not at all; joined to the kept row, the
// part shows the 100 px from the top of both, and the wheel scrolls through them.
TEST(RowPaneView, RowsJoinedToTheKeptRowScrollThroughAsOne) {
  for (const bool joined : {false, true}) {
    SCOPED_TRACE(joined ? "joined" : "alone");
    ImGuiFixture fixture{ImVec2(300, 400), true};
    float height = 0, scroll = 0;
    auto frame = [&] {
      fixture.frame([&] {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        RowPane pane(ImGui::GetID("joined-rows"));
        pane.fit(100);
        pane.begin("rows");
        if (joined) pane.join_rows_above_kept();
        ImGui::Dummy(ImVec2(100, 40));
        end_pane_row();
        ImGui::Dummy(ImVec2(100, 120));
        end_pane_row(true);
        ImGui::Dummy(ImVec2(100, 40));
        end_pane_row();
        height = ImGui::GetCurrentWindow()->Size.y;
        scroll = ImGui::GetCurrentWindow()->Scroll.y;
        pane.end();
        ImGui::PopStyleVar();
      });
    };
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_FLOAT_EQ(height, joined ? 100 : 40);
    EXPECT_FLOAT_EQ(scroll, 0);
    if (!joined) continue;
    fixture.mouse(50, 50);
    fixture.io().MouseWheel = -1;
    frame();
    for (int i = 0; i < 2; ++i) frame();
    EXPECT_GT(scroll, 0) << "the wheel does not scroll through the joined rows";
    EXPECT_LE(scroll, 60) << "past the joined rows' foot";
  }
}

// A part closed for longer than the toolkit keeps an unused window's buffers (it then
// frees the window's ID stack and draw list until its next Begin) and drawn again: it
// opens where it stood, on the second row, and its scroll bar is held and followed as
// before.
TEST(RowPaneView, APartTheToolkitCompactedOpensAgainWhereItStood) {
  HeldPane p;
  p.fixture.io().ConfigMemoryCompactTimer = 1.0f;
  for (int i = 0; i < 3; ++i) p.frame();
  ASSERT_GT(p.bar.GetHeight(), 0) << "no scroll bar";
  // Dragged to the second row and let go there.
  p.pointer(0.12f, false);
  p.pointer(0.12f, true);
  p.pointer(0.36f, true);
  p.pointer(0.36f, false);
  for (int i = 0; i < 2; ++i) p.pointer(0.36f, false);
  ASSERT_FLOAT_EQ(p.scroll, 80);
  ASSERT_FLOAT_EQ(p.height, 120);

  ImGuiWindow* const part = p.window;
  p.closed_for(2.0f);
  ASSERT_TRUE(part->MemoryCompacted) << "the toolkit did not compact the closed part";
  for (int i = 0; i < 2; ++i) {
    p.frame();
    EXPECT_FLOAT_EQ(p.scroll, 80) << "frame " << i << " after it opened again";
    EXPECT_FLOAT_EQ(p.height, 120) << "frame " << i << " after it opened again";
  }
  // The grab stands from a fifth of the bar down (80 of the 280 the content scrolls).
  p.pointer(0.3f, false);
  p.pointer(0.3f, true);
  p.pointer(0.45f, true);
  const float held = p.scroll, below = p.below;
  EXPECT_GT(held, 80) << "the drag is followed";
  p.pointer(0.45f, true);
  EXPECT_FLOAT_EQ(p.scroll, held) << "the pointer resting";
  EXPECT_FLOAT_EQ(p.height, 120) << "the part keeps its height while its bar is held";
  EXPECT_FLOAT_EQ(p.below, below);
}

}  // namespace
}  // namespace kestrane::inspector
