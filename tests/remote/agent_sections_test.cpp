// The remote agent view's requests and sections over fake viewer snapshots holding the
// documents a host projects about one agent (provider, approvals, diagnostics, workspace):
// the bounded request queue and older history, the task board's and Managers panel's host
// actions, the JSON view, the pickers fed from the host's JSON, the provider requests and
// their answers, "Provider state", the conversation history and the account policy draft.
// Every frame is a real ImGui frame; every action is one click.
#include <gtest/gtest.h>

#include <set>

#include <imgui_internal.h>

#include "json/record.h"
#include "support/golden.h"
#include "inspector/agent_inspector.h"
#include "manager/formats/queries.h"
#include "platform/channel.h"
#include "remote/window/agent_sections.h"
#include "remote/window/requests.h"
#include "remote/window/window.h"
#include "remote/window_support.h"
#include "ui/imgui_fixture.h"

namespace kestrane::remote {
namespace {

using namespace std::chrono_literals;
using ui::testing::ImGuiFixture;

using testing::parsed;

sync::SharedTree tree(json::Value value) { return std::make_shared<const sync::Tree>(std::move(value)); }

// The snapshot has a non-null but empty record set and no documents, so each test starts from a
// viewer that has loaded nothing. The status is plain text, and request_older_messages judges the
// connection by it: "Connected" and longer texts beginning with it pass, while "Connecting…"
// doesn't.
ViewerSnapshot viewer_snapshot(std::string status = "Connected directly") {
  ViewerSnapshot v;
  v.workspace_key = "ws-api";
  v.host_incarnation = "inc-1";
  v.status = std::move(status);
  v.records = std::make_shared<const sync::RecordSet>();
  return v;
}

// Files the value under the same encoded key that the code under test looks up. Putting a document
// again replaces its tree, so a pointer from snapshot_document should be fetched again after a
// second put.
void put(ViewerSnapshot& v, const sync::Document& d, json::Value value) {
  v.documents[sync::encode_document_key(d)] = tree(std::move(value));
}

// A Codex agent's provider document as the host writes it (keys in the host's layout).
json::Value codex_provider(std::string revision = "rev-a") {
  // The revision is the one part that varies, spliced in between two raw strings. The thread
  // already exists and the session is ready and idle; tests that need another state change the
  // returned value before they put it.
  return parsed(R"({"name":"Coder","provider":"Codex","environment":"Local","has_resume":false,"generation":3,)"
                R"("stopped":false,"allow_edits":false,"account_id":null,"group":11,"workspace_manager":false,)"
                R"("model":"gpt-5","effort":"low","activity":null,"startup_error":null,"restore_idle":false,)"
                R"("switch":{"allow_paid":false,"attempted":[],"automatic":false,"eligible":[],"handoff":"",)"
                R"("new_session_pending":false,"previous_session":null,"rollout_path":null},"retired":false,)"
                R"("coordination":false,"revision":")" +
                revision +
                R"(","state":{"has_thread":true,"effort_summary":"gpt-5 · effort low of low, high",)"
                R"("context_used":1000,"context_size":4000,"ready":true,"busy":false,"error":"",)"
                R"("models":[["gpt-5","GPT-5"],["gpt-5-mini","GPT-5 mini"]],"selected_model":"gpt-5",)"
                R"("effort":"low","history_trimmed":false,"efforts":[["low","Fast"],["high","Thorough"]],)"
                R"("uncertain":null,"rate_limits":[{"windowDurationMins":300,"usedPercent":40}]}})");
}

// A Kiro agent's, with an ACP state.
json::Value kiro_provider() {
  // The model appears twice with different values, "claude" on the agent and "claude-4" in the
  // session state, so a test can tell which of them is drawn. The agent is stopped with
  // restore_idle set, which brings up the buttons for removing it and for enabling queued work.
  return parsed(R"({"name":"Kiro","provider":"Kiro","generation":2,"stopped":true,"restore_idle":true,)"
                R"("model":"claude","has_resume":false,"revision":"rev-k",)"
                R"("switch":{"allow_paid":false,"attempted":[],"automatic":true,"eligible":[5],"handoff":"",)"
                R"("new_session_pending":false,"previous_session":null,"rollout_path":null},)"
                R"("state":{"ready":true,"busy":false,"has_session":true,"models":[],"model":"claude-4",)"
                R"("modes":[["ask","Ask"],["code","Code"]],"mode":"ask","context_used":null,"context_size":null,)"
                R"("context_percent":12.5,"reported_credits":null,"config_options":[],"setting_error":""}})");
}

// One ImGui frame set and what its bodies tell: drawn texts and button rectangles.
struct Frames {
  // The drawn member keeps the address of lines, and its callback captures this object. A Frames
  // must therefore stay where it was built: a copy would go on recording into the original.
  ImGuiFixture fixture{ImVec2(1000, 900), true};
  std::vector<std::string> lines;
  std::map<std::string, ImRect, std::less<>> controls;
  Drawn drawn{&lines, [this](std::string_view text, const ImRect& r) { controls[std::string(text)] = r; }};

  void frame(const std::function<void()>& body) {
    // Both records are emptied at the start of each frame, so after several frames they describe
    // the last one only and a text that has vanished can't linger from an earlier frame.
    fixture.frame([&] {
      lines.clear();
      controls.clear();
      body();
    });
  }
  bool shows(std::string_view text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
  // One click on the button drawn with that text.
  void click(std::string_view text, const std::function<void()>& body) {
    // A first frame is drawn just to learn where the button is, then the pointer clicks the centre
    // of that rectangle while the same body keeps drawing. If the button is missing, the assertion
    // leaves this function only, so the calling test continues and its own checks fail too.
    frame(body);
    const auto it = controls.find(text);
    ASSERT_NE(it, controls.end()) << "no button " << text;
    const ImVec2 at = it->second.GetCenter();
    ui::testing::click(fixture, at.x, at.y, [&] {
      lines.clear();
      controls.clear();
      body();
    });
  }
};

// Where the n-th (from 0) distinct item under the pointer is, probing `area` row by row:
// the rows of an open list, found the way a person points at them.
std::optional<ImVec2> nth_item(ImGuiFixture& f, ImRect area, std::size_t n, const std::function<void()>& body) {
  // Lists ids in the order in which the sweep meets them, top to bottom and then left to right.
  // With n = 1 the first new id is stored while the list is empty, and the second is returned
  // since one id is then stored. Steps of 6 by 24 pixels can pass over an item smaller than that.
  std::vector<ImGuiID> seen;
  for (float y = area.Min.y + 3; y < area.Max.y; y += 6)
    for (float x = area.Min.x + 6; x < area.Max.x; x += 24) {
      // The button stays up during the sweep, so probing hovers over items without pressing them.
      f.mouse(x, y, false);
      f.frame(body);
      const ImGuiID id = ImGui::GetCurrentContext()->HoveredId;
      if (id == 0 || std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      if (seen.size() == n) return ImVec2(x, y);
      seen.push_back(id);
    }
  return std::nullopt;
}

// ---- requests ------------------------------------------------------------------------

TEST(RemoteRequests, ReadsGoOnTheBoundedQueueWithoutWaiting) {
  ViewerSnapshot view = viewer_snapshot();
  ViewerRequestQueue queue(32);
  RemoteWindowIo io;
  io.view = &view;
  // No request callback has been set yet, and that alone reads as a closed viewer.
  EXPECT_EQ(queue_viewer_request(io, sync::doc::Workspace{}).error(), "Remote viewer closed");
  io.request = [&](sync::ClientControl c) { return queue.try_send(std::move(c)); };
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(queue_viewer_request(io, sync::doc::Provider{std::uint64_t(i)})) << i;
  // Numbers 0 to 31 have filled the 32 places, so this one is refused at once instead of waiting
  // for room.
  EXPECT_EQ(queue_viewer_request(io, sync::doc::Provider{99}).error(), "Remote request queue full");
  // The queue kept the first 32, each a first page of its document under its key.
  auto first = queue.try_recv();
  ASSERT_TRUE(first);
  const auto* read = std::get_if<sync::control::Read>(&*first);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, sync::encode_document_key(sync::doc::Provider{0}));
  EXPECT_EQ(read->request, (sync::PageRequest{sync::doc::Provider{0}, std::nullopt, 0, 12288}));
  int rest = 0;
  while (queue.try_recv()) ++rest;
  // 32 accepted less the one taken above. The refused request for 99 would make it 32.
  EXPECT_EQ(rest, 31);
  queue.close();
  // The queue is empty by now, so a closed queue is reported as closed and never as full.
  EXPECT_EQ(queue_viewer_request(io, sync::doc::Workspace{}).error(), "Remote viewer closed");
}

// The first row pairs a perfectly usable document with a status that isn't connected, which shows
// that the connection is judged before the document. The later rows break one thing at a time: no
// document, an unusable sync id, then a "before" value that isn't four non-negative whole numbers.
TEST(RemoteRequests, OlderHistoryNeedsALoadedPagedConversation) {
  const sync::doc::Conversation conversation{7};
  struct Case {
    std::string_view name;
    std::string status;
    std::optional<std::string_view> document;
    std::string_view outcome;  // empty: sent
  } const cases[] = {
      {"connecting", "Connecting…", R"({"_sync":{"id":"s1","before":[1,2,3,4]}})", "Remote viewer is disconnected"},
      {"not loaded", "Connected directly", std::nullopt, "Conversation has not loaded"},
      {"no id", "Connected directly", R"({"_sync":{"before":[1,2,3,4]}})", "Host does not support history paging"},
      {"id a number", "Connected", R"({"_sync":{"id":5,"before":[1,2,3,4]}})", "Host does not support history paging"},
      {"three numbers", "Connected", R"({"_sync":{"id":"s1","before":[1,2,3]}})", "No older retained messages"},
      {"negative", "Connected", R"({"_sync":{"id":"s1","before":[1,-2,3,4]}})", "No older retained messages"},
      {"fraction", "Connected", R"({"_sync":{"id":"s1","before":[1,2.5,3,4]}})", "No older retained messages"},
      {"null", "Connected", R"({"_sync":{"id":"s1","before":null}})", "No older retained messages"},
      {"paged", "Connected and more", R"({"_sync":{"id":"s1","before":[1,2,3,4]}})", ""},
  };
  for (const Case& c : cases) {
    ViewerSnapshot view = viewer_snapshot(c.status);
    // A row without a document leaves the snapshot empty, which is different from a loaded
    // document that lacks its sync data.
    if (c.document) put(view, conversation, parsed(*c.document));
    std::vector<sync::ClientControl> sent;
    RemoteWindowIo io;
    io.view = &view;
    // The stub accepts whatever it is given, so each refusal in the table comes from
    // request_older_messages itself, and the empty sent list proves that it refused before calling
    // out.
    io.request = [&](sync::ClientControl m) {
      sent.push_back(std::move(m));
      return platform::SendResult::Sent;
    };
    const Requested r = request_older_messages(io, conversation);
    if (c.outcome.empty()) {
      ASSERT_TRUE(r) << c.name;
      ASSERT_EQ(sent.size(), 1u);
      // The four numbers travel back to the host in their original order, together with the sync
      // id they came with.
      EXPECT_EQ(sent[0], (sync::ClientControl{sync::control::Sync{"s1", sync::request::History{{1, 2, 3, 4}}}}));
    } else {
      EXPECT_EQ(r.error(), c.outcome) << c.name;
      EXPECT_TRUE(sent.empty()) << c.name;
    }
  }
}

// Each operation is run twice against one pending list, first with administration off and then
// with it on. The first run must leave the list empty, so the single action found after the second
// is known to come from it.
TEST(RemoteRequests, TheTaskBoardsFieldOperationsAreHostActions) {
  const manager::FieldMoveOrphan orphan{1, "orphan-plan", 4, 2, manager::TaskField::Description, "prev-1", 0, ""};
  using Op = std::function<manager::ViewRefusal(RemoteFieldActions&)>;
  // The reports flag matters because the answer type is an optional text. Two operations return a
  // notice although they succeeded, while the others return nothing on success.
  struct Case {
    std::string_view name;
    Op op;
    actions::Action sent;
    bool reports;  // the view shows "Sent to host; awaiting its receipt"
  };
  const Case cases[] = {
      {"archive", [](auto& a) { return a.archive_completed_work(1); }, actions::ArchiveCompleted{}, false},
      {"orphan", [&](auto& a) { return a.resolve_field_move_orphan("/d", 1, orphan, true); },
       actions::RecoverFieldPlan{"orphan-plan", "prev-1", true}, false},
      // A prepared command reports nothing on success: the views take any text for a refusal.
      {"lifecycle", [](auto& a) { return a.apply_manager_command(manager::AssignTaskCommand{4, 9, 12}); },
       actions::Manager{manager::AssignTaskCommand{4, 9, 12}}, false},
      {"move", [](auto& a) { return a.move_task_field_to_plan("/d", 4, 9, manager::TaskField::Description, "Plan A"); },
       actions::TaskField{4, 9, manager::TaskField::Description, "Plan A"}, true},
      {"reinline", [](auto& a) { return a.reinline_task_field("/d", 4, 9, manager::TaskField::Description); },
       actions::TaskField{4, 9, manager::TaskField::Description, std::nullopt}, true},
      {"link", [](auto& a) {
         return a.link_plan_to_task("/d", 1, 4, 9, "spec", plans::PlanLinkRole::ImplementationSpec,
                                    plans::PlanLinkRequirement::Required);
       },
       actions::LinkExistingPlan{4, 9, "spec", plans::PlanLinkRole::ImplementationSpec,
                                 plans::PlanLinkRequirement::Required},
       false},
  };
  for (const Case& c : cases) {
    // Both action objects append to this list, so it has to outlive them.
    std::vector<actions::Action> pending;
    RemoteFieldActions off(pending, false);
    EXPECT_EQ(c.op(off), std::optional<std::string>("Host is offline or administration is disabled")) << c.name;
    EXPECT_TRUE(pending.empty()) << c.name;
    RemoteFieldActions on(pending, true);
    const manager::ViewRefusal answer = c.op(on);
    EXPECT_EQ(answer, c.reports ? std::optional<std::string>("Sent to host; awaiting its receipt") : std::nullopt)
        << c.name;
    ASSERT_EQ(pending.size(), 1u) << c.name;
    EXPECT_EQ(pending[0], c.sent) << c.name;
  }
  // A command the host's bounds refuse is refused here, as the host would, and not sent.
  std::vector<actions::Action> pending;
  RemoteFieldActions on(pending, true);
  // Only the title is filled in. The refusal arises although administration is on, so it comes
  // from the check on the command's fields and not from the offline path.
  manager::CreateTaskCommand blank;
  blank.title = "Ship it";
  EXPECT_EQ(on.apply_manager_command(blank), std::optional<std::string>(manager::kCommandFieldRefusal));
  EXPECT_TRUE(pending.empty());
}

// The two operations read their generation from different documents. A template needs the
// generation and revision of the provider document, while a message looks the agent up by id in
// the manager document's list, so either can succeed or fail without the other.
TEST(RemoteRequests, TemplatesAndMessagesTakeTheAgentsLoadedGeneration) {
  // An outcome of none stands for success, because the methods return a text only when they
  // refuse.
  struct Case {
    std::string_view name;
    std::optional<std::string_view> provider;
    std::optional<std::string_view> manager;
    std::optional<std::string_view> template_outcome;  // none: sent
    std::optional<std::string_view> message_outcome;
  } const cases[] = {
      {"nothing loaded", std::nullopt, std::nullopt,
       "Loading selected agent configuration; wait for its state before saving a template",
       "Agent generation unavailable"},
      {"fractional generation", R"({"generation":2.5,"revision":"r"})",
       R"({"agents":[{"id":7,"generation":2.5},{"id":7,"generation":2}]})", "Agent generation unavailable",
       "Agent generation unavailable"},
      {"no revision", R"({"generation":2,"revision":null})", R"({"agents":{"id":7}})",
       "Agent configuration revision unavailable", "Agent generation unavailable"},
      {"read", R"({"generation":2,"revision":"r"})", R"({"agents":[{"id":6,"generation":9},{"id":7,"generation":2}]})",
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ViewerSnapshot view = viewer_snapshot();
    // Leaving a document out is its own case: the template then answers that the configuration is
    // still loading, not that a field is unavailable.
    if (c.provider) put(view, sync::doc::Provider{7}, parsed(*c.provider));
    if (c.manager) put(view, sync::doc::Manager{}, parsed(*c.manager));
    std::vector<actions::Action> pending;
    RemoteManagerPanelActions panel(pending, view, true);
    const auto t = panel.save_template_from_agent(7, "Reviewer");
    const auto m = panel.queue_agent_message(7, "hello");
    EXPECT_EQ(t, c.template_outcome ? std::optional<std::string>(*c.template_outcome) : std::nullopt) << c.name;
    EXPECT_EQ(m, c.message_outcome ? std::optional<std::string>(*c.message_outcome) : std::nullopt) << c.name;
    // The expected list is built in the order of the two calls above, template first, since the
    // comparison covers order as well as content.
    std::vector<actions::Action> expected;
    if (!c.template_outcome) expected.push_back(actions::TemplateFromAgent{7, 2, "Reviewer", "r"});
    if (!c.message_outcome) expected.push_back(actions::Message{7, 2, "hello"});
    EXPECT_EQ(pending, expected) << c.name;
  }
  // Without administration nothing is appended.
  ViewerSnapshot view = viewer_snapshot();
  // The agent's generation is loaded here, so the refusal that follows can only be due to the
  // administration flag.
  put(view, sync::doc::Manager{}, parsed(R"({"agents":[{"id":7,"generation":2}]})"));
  std::vector<actions::Action> pending;
  RemoteManagerPanelActions off(pending, view, false);
  EXPECT_EQ(off.queue_agent_message(7, "hello"), std::optional<std::string>("Host is offline or administration is disabled"));
  EXPECT_EQ(off.apply_workspace_manager_action(actions::CancelLaunch{3}),
            std::optional<std::string>("Host is offline or administration is disabled"));
  EXPECT_TRUE(pending.empty());
  RemoteManagerPanelActions on(pending, view, true);
  EXPECT_EQ(on.apply_workspace_manager_action(actions::CancelLaunch{3}), std::nullopt);
  EXPECT_EQ(pending, (std::vector<actions::Action>{actions::CancelLaunch{3}}));
}


// ---- values and pickers -----------------------------------------------------------------

TEST(RemoteJsonView, EachValueByItsKind) {
  // Empty containers give no lines at all. An object's sections are expected in key order: "b" is
  // written before "a" in the input, yet "section:a" comes first. Array sections are named by
  // index.
  struct Case {
    std::string_view value;
    std::vector<std::string> lines;
  } const cases[] = {
      {"[]", {}},
      {"{}", {}},
      {R"(["a",1])", {"section:0", "section:1"}},
      {R"({"b":null,"a":[true]})", {"section:a", "section:b"}},
      {R"("text")", {"text"}},
      {"null", {"null"}},
      {"false", {"false"}},
      {"2.5", {"2.5"}},
  };
  Frames f;
  for (const Case& c : cases) {
    const json::Value v = parsed(c.value);
    float moved = -1.0f;
    f.frame([&] {
      // The vertical cursor is measured around the call to prove that an empty value takes up no
      // space. A check of the recorded lines alone would miss a blank item.
      const float before = ImGui::GetCursorPosY();
      show_json_value(v, &f.drawn);
      moved = ImGui::GetCursorPosY() - before;
    });
    EXPECT_EQ(f.lines, c.lines) << c.value;
    if (c.lines.empty()) {
      EXPECT_EQ(moved, 0.0f) << c.value;
    }
  }
  // An opened section shows its element by the same rules.
  const json::Value v = parsed(R"(["a",1])");
  f.frame([&] {
    // This setting applies to the next item only, so the first section opens and the second stays
    // closed. That is why "a" appears between the two section lines and the 1 under "section:1"
    // doesn't.
    ImGui::SetNextItemOpen(true);
    show_json_value(v, &f.drawn);
  });
  EXPECT_EQ(f.lines, (std::vector<std::string>{"section:0", "a", "section:1"}));
}

TEST(RemotePickerLists, CodexEntriesFromTheHostsPairs) {
  // Six entries give four rows: the one whose value is the number 4 and the bare string "plain"
  // are dropped. The entry at index 5 therefore becomes row 3, the one the effort checks look at.
  const json::Value entries = parsed(R"([["gpt-5","GPT-5"],["solo"],["n",3],[4,"four"],"plain",["high","Thorough"]])");
  const auto models = list_remote_codex_entries(entries, "model");
  ASSERT_EQ(models.size(), 4u);
  EXPECT_EQ(models[0].value, "gpt-5");
  EXPECT_EQ(models[0].text, "GPT-5");
  EXPECT_EQ(models[0].hover, "GPT-5");
  EXPECT_EQ(models[1].text, "solo");
  EXPECT_EQ(models[1].hover, "solo");
  EXPECT_EQ(models[2].text, "n");  // a number is no display text
  EXPECT_EQ(models[2].hover, "n");
  const auto efforts = list_remote_codex_entries(entries, "effort");
  ASSERT_EQ(efforts.size(), 4u);
  EXPECT_EQ(efforts[3].text, "high");  // an effort shows its value, its description hovers
  EXPECT_EQ(efforts[3].hover, "Thorough");
  EXPECT_TRUE(list_remote_codex_entries(parsed("{}"), "model").empty());
}

// A Codex agent's model line in the viewer, drawn from the host's provider document 7.
struct CodexModelLine {
  // The io member holds the addresses of the members above it, so it must be declared after them
  // and the object must not be copied or moved. The window gets its view in the constructor,
  // before the first frame is drawn.
  Frames f;
  ViewerSnapshot view = viewer_snapshot();
  WorkspaceUiState state;
  std::vector<actions::Action> pending;
  RemoteWindowIo window;
  RemoteAgentIo io{&window, &state, &pending, 7, 3, true, true, true, &f.drawn};
  const json::Value* provider = nullptr;

  CodexModelLine() {
    put(view, sync::doc::Provider{7}, codex_provider());
    window.view = &view;
    // Points into the tree that was just put, so the document isn't replaced during the life of
    // this object.
    provider = snapshot_document(view, sync::doc::Provider{7});
  }
  std::function<void()> body() {
    return [this] { show_remote_model_line(io, *provider); };
  }
};

// Drives the real picker from end to end: find the combo by its id, click it open, find the second
// row in the popup and click that. The exact count of one pending action also proves that opening
// the list sends nothing.
TEST(RemotePickerLists, EffortPickerChangeIsOneProviderSetting) {
  CodexModelLine line;
  Frames& f = line.f;
  std::vector<actions::Action>& pending = line.pending;
  const auto body = line.body();
  f.frame(body);
  EXPECT_TRUE(pending.empty());
  // A person opens the Effort combo (the right column) and picks "high".
  const ImGuiID host = ImGui::FindWindowByName("host")->ID;
  // Rebuilds the widget's id from the window and the nested id scopes. Renaming a scope in the
  // drawing code would make the search below fail, not select another widget.
  const ImGuiID combo = ui::testing::item_id(host, {"remote-model-effort", "codex-remote-picker:effort"}, "##picker");
  const auto at = ui::testing::find_item(f.fixture, combo, ImRect(0, 0, 1000, 90), 10, body);
  ASSERT_TRUE(at) << "no Effort picker";
  ui::testing::click(f.fixture, at->x, at->y, body);
  f.frame(body);  // the list settles where it opens
  ImGuiWindow* popup = nullptr;
  // The popup's name isn't needed: the loop keeps the last active window that carries the popup
  // flag.
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) popup = w;
  ASSERT_TRUE(popup) << "the Effort list did not open";
  // Index 1 is the second row, since the document lists "low" before "high".
  const auto row = nth_item(f.fixture, popup->OuterRectClipped, 1, body);
  ASSERT_TRUE(row) << "no high entry";
  ui::testing::click(f.fixture, row->x, row->y, body);
  ASSERT_EQ(pending.size(), 1u);
  // Agent 7 and generation 3 come from the io, while "rev-a" comes from the document on display,
  // so the change is tied to the state the user saw.
  EXPECT_EQ(pending[0], (actions::Action{actions::ProviderSetting{7, 3, "rev-a", "effort", "high"}}));
}


// The Model and the Effort pickers stand side by side with their boxes level: the
// pointer, going down each column, meets both boxes at the same height.
TEST(RemotePickerLists, ModelAndEffortBoxesStandLevel) {
  CodexModelLine line;
  Frames& f = line.f;
  const auto body = line.body();
  f.frame(body);
  const ImGuiID host = ImGui::FindWindowByName("host")->ID;
  // Moves the pointer down one pixel at a time and returns the first height at which the wanted
  // box is hovered. One frame is drawn per step, because hovering is worked out while drawing.
  auto top = [&](const char* key, float x) -> std::optional<float> {
    const ImGuiID combo = ui::testing::item_id(host, {"remote-model-effort", key}, "##picker");
    for (float y = 0; y < 150; y += 1) {
      f.fixture.mouse(x, y);
      f.frame(body);
      if (ImGui::GetCurrentContext()->HoveredId == combo) return y;
    }
    return std::nullopt;
  };
  // The fixture is 1000 wide, so 250 and 750 fall in the middle of the left and the right half.
  const auto model = top("codex-remote-picker:model", 250), effort = top("codex-remote-picker:effort", 750);
  ASSERT_TRUE(model && effort) << "a picker was not found in its column";
  EXPECT_EQ(*effort, *model) << "the Effort box stands lower than the Model box";
}

// A list's row note into the frames' record: its text drawn, its place as "row {n}".
RowNote rows_into(Frames& f) {
  // The returned callback keeps a reference to the frames and must not outlive them. It reads the
  // rectangle of the last drawn item, so the list has to call it directly after drawing a row and
  // before drawing anything else.
  return [&f](std::size_t row, std::string_view text) {
    f.lines.emplace_back(text);
    f.drawn.note("row " + std::to_string(row), ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  };
}

TEST(RemotePickerLists, RoomRowsAreTheHostsNamedRoomsAndAClickChoosesOne) {
  Frames f;
  // Pairs up to the shorter array; a negative, fractional or textual id is no room.
  const json::Value ids = parsed(R"([10,-1,1.5,"11",12,13])");
  // Five names against six ids, so 13 is cut off. Of the remaining pairs only 10 and 12 have valid
  // ids, and 12 is paired with a number, which gives the fallback text "Room".
  const json::Value names = parsed(R"(["Build","Negative","Half","Text",7])");
  std::uint64_t selected = 0;
  const auto body = [&] { list_room_entries(ids, names, selected, rows_into(f)); };
  f.frame(body);
  EXPECT_EQ(f.lines, (std::vector<std::string>{"Build", "Room"}));
  // Rows are counted as drawn, not by their position in the host's arrays: row 1 is room 12,
  // although that id sits at index 4.
  f.click("row 1", body);
  EXPECT_EQ(selected, 12u);
  f.click("row 0", body);
  EXPECT_EQ(selected, 10u);

  const json::Value projection = parsed(R"({"workspace":{"group_ids":[10,11,12],"groups":["Build","Review"]}})");
  const auto projected = [&] { list_projected_room_entries(projection, selected, rows_into(f)); };
  f.frame(projected);
  EXPECT_EQ(f.lines, (std::vector<std::string>{"Build", "Review"}));
  f.click("row 1", projected);
  EXPECT_EQ(selected, 11u);
  // With ids but no list of names there are no pairs, so nothing is drawn.
  f.frame([&] { list_projected_room_entries(parsed(R"({"workspace":{"group_ids":[10]}})"), selected, rows_into(f)); });
  EXPECT_TRUE(f.lines.empty());
}

TEST(RemotePickerLists, SettingButtonsDraftWhatTheirRowStandsFor) {
  Frames f;
  std::optional<SettingChange> draft;
  // The entry whose value is a number is skipped. The last one is kept because its value is a
  // string, and its numeric label gives way to that value. Hence row 1 is "plan", the third entry.
  const json::Value modes = parsed(R"([["build","Build"],[3,"Three"],["plan"],["ask",4]])");
  const auto body = [&] { list_remote_setting_value_buttons(modes, "mode", draft, rows_into(f)); };
  f.frame(body);
  EXPECT_EQ(f.lines, (std::vector<std::string>{"Build", "plan", "ask"}));
  EXPECT_FALSE(draft);
  f.click("row 1", body);
  EXPECT_EQ(draft, (SettingChange{"mode", "plan"}));
  // The value already drafted is drafted again: the owner sends each click.
  draft.reset();
  f.click("row 1", body);
  EXPECT_EQ(draft, (SettingChange{"mode", "plan"}));
  f.click("row 0", body);
  EXPECT_EQ(draft, (SettingChange{"mode", "build"}));

  const json::Value option = parsed(
      R"({"id":"sandbox","choices":[{"value":"on","name":"On","description":"Sandboxed"},{"name":5},)"
      R"({"value":"off","name":"Off"}]})");
  const auto choices = [&] { list_remote_config_choice_buttons(option, draft, rows_into(f)); };
  f.frame(choices);
  // Unlike a mode, a choice without a value still gets a row. It has an empty label, since its
  // name is a number, and clicking it drafts an empty value.
  EXPECT_EQ(f.lines, (std::vector<std::string>{"On", "", "Off"}));
  f.click("row 2", choices);
  // The option's id follows the "config:" prefix in the drafted name, which sets it apart from a
  // plain setting such as "mode".
  EXPECT_EQ(draft, (SettingChange{"config:sandbox", "off"}));
  f.click("row 1", choices);
  EXPECT_EQ(draft, (SettingChange{"config:sandbox", ""}));
  f.frame([&] { list_remote_config_choice_buttons(parsed(R"({"id":"x","choices":{}})"), draft, rows_into(f)); });
  EXPECT_TRUE(f.lines.empty());
}


// A mode offered only as a configuration option (as OpenCode offers it) gets the option's
// own picker; with the session's mode list it is the "Mode" picker's, drawn once.
TEST(RemotePickerLists, AModeOptionIsDrawnUnlessTheSessionListsItsModes) {
  struct Case {
    const char* name;
    const char* modes;
    bool option_drawn;
  } const cases[] = {
      {"no mode list", "[]", true},
      {"a mode list", R"([["build","Build"],["plan","Plan"]])", false},
  };
  for (const Case& c : cases) {
    Frames f;
    // Only the session's mode list differs between the two cases. The options are identical, so a
    // change in which picker appears can come only from that list.
    const json::Value provider = parsed(
        std::string(R"({"provider":"OpenCode","state":{"modes":)") + c.modes +
        R"(,"config_options":[{"id":"mode","name":"Mode","category":"mode","choices":[{"value":"build","name":"Build"},)"
        R"({"value":"plan","name":"Plan"}]},{"id":"model","name":"Model","category":"model","choices":[]},)"
        R"({"id":"effort","name":"Effort","category":"thought_level","choices":[]}]}})");
    // A set, so it tells which controls were noted but not how often.
    std::set<std::string> noted;
    const std::function<void(std::string_view)> note = [&](std::string_view n) { noted.emplace(n); };
    f.frame([&] { (void)show_remote_provider_settings(true, provider, 7, note); });
    EXPECT_EQ(noted.contains("remote-option-mode"), c.option_drawn) << c.name;
    // The model and thought_level options are left to other pickers in both cases, whatever the
    // mode list holds.
    EXPECT_FALSE(noted.contains("remote-option-model")) << c.name;
    EXPECT_FALSE(noted.contains("remote-option-effort")) << c.name;
    // The session's own mode picker is noted even with an empty list, so its presence alone
    // doesn't mean that there are modes to choose.
    EXPECT_TRUE(noted.contains("remote-setting-mode")) << c.name;
  }
}


// ---- cards and requests ------------------------------------------------------------------

// Whether the card's rate-limit body drew anything.
bool draws_rate_limits(Frames& f, const json::Value& projection) {
  // The body reports no texts here, so drawing is detected by whether the cursor moved down.
  float moved = 0.0f;
  f.frame([&] {
    const float before = ImGui::GetCursorPosY();
    show_remote_rate_limits(projection);
    moved = ImGui::GetCursorPosY() - before;
  });
  return moved > 0.0f;
}

// The provider name is compared as a whole and without regard to case: "CODEX" counts and "codexx"
// doesn't. A matching card draws something even without any limits or state, while a document that
// names no provider draws nothing.
TEST(RemoteCards, OnlyACodexCardShowsRateLimits) {
  struct Case {
    std::string_view projection;
    bool shown;
  } const cases[] = {
      {R"({"provider":"Codex","state":{"rate_limits":[{"windowDurationMins":300,"usedPercent":40}]}})", true},
      {R"({"provider":"CODEX","state":{}})", true},  // no rate_limits: the windows of null
      {R"({"provider":"codex"})", true},
      {R"({"provider":"Kiro","state":{"rate_limits":[{"windowDurationMins":300,"usedPercent":40}]}})", false},
      {R"({"provider":"codexx","state":{"rate_limits":[]}})", false},
      {R"({"state":{"rate_limits":[]}})", false},
  };
  Frames f;
  for (const Case& c : cases) {
    EXPECT_EQ(draws_rate_limits(f, parsed(c.projection)), c.shown) << c.projection;
  }
}

// The answers live outside the frame body, as a form has to keep its typed text from one frame to
// the next. The pending list collects what a click sends, and the two flags are read anew at each
// show.
struct RequestFrames : Frames {
  std::vector<actions::Action> pending;
  inspector::AnswerMap answers;
  bool connected = true;
  bool administration = true;
  void show(const json::Value& request) {
    show_remote_request(request, RemoteRequestIo{connected, administration, &pending, 7, 3, &answers, &drawn});
  }
};

// Method names are matched exactly: the lower-case spelling of the user input method isn't taken
// for a question form and gets the plain pair of buttons. An options array replaces that pair by
// one button per entry, while an options value that isn't an array leaves none.
TEST(RemoteRequestBodies, EachKindOfRequestAnswersWithOneApproval) {
  struct Case {
    std::string_view name;
    std::string_view request;
    std::vector<std::string> buttons;
    std::string_view clicked;  // empty: nothing to click
    actions::Approval sent;
  } const cases[] = {
      {"command", R"({"request":"1","binding":"b1","method":"item/commandExecution/requestApproval","details":{}})",
       {"Approve", "Decline"}, "Decline", {7, 3, "1", "b1", "decline"}},
      {"case differs", R"({"request":"2","binding":"b2","method":"item/tool/requestuserinput"})",
       {"Approve", "Decline"}, "Approve", {7, 3, "2", "b2", "accept"}},
      {"options", R"({"request":"3","binding":"b3","options":[{"id":"allow_once","name":"Allow once"},{"kind":"x"}]})",
       {"Allow once", "Option"}, "Option", {7, 3, "3", "b3", ""}},
      {"options an object", R"({"request":"4","binding":"b4","options":{"id":"x"}})", {}, "", {}},
      {"no identity", R"({"title":"Edit file"})", {"Approve", "Decline"}, "Approve", {7, 3, "", "", "accept"}},
  };
  for (const Case& c : cases) {
    RequestFrames f;
    const json::Value request = parsed(c.request);
    f.frame([&] { f.show(request); });
    std::vector<std::string> buttons;
    // The buttons are picked out of the drawn lines because those keep the drawing order, whereas
    // the map of controls is sorted by text.
    for (const auto& l : f.lines)
      if (f.controls.contains(l)) buttons.push_back(l);
    EXPECT_EQ(buttons, c.buttons) << c.name;
    EXPECT_TRUE(f.shows("section:" + std::string(request.begin().key()))) << c.name;  // its JSON
    if (c.clicked.empty()) continue;
    f.click(c.clicked, [&] { f.show(request); });
    ASSERT_EQ(f.pending.size(), 1u) << c.name;
    // The second option has neither id nor name, so it is labelled "Option" and answers with an
    // empty choice. A request without identity still sends its approval, with empty request and
    // binding.
    EXPECT_EQ(f.pending[0], actions::Action{c.sent}) << c.name;
  }
}

TEST(RemoteRequestBodies, WithoutAdministrationOrConnectionNothingIsAnswered) {
  const json::Value request = parsed(R"({"request":"1","binding":"b1","method":"x"})");
  for (auto [connected, administration] : {std::pair{false, true}, std::pair{true, false}}) {
    RequestFrames f;
    f.connected = connected;
    f.administration = administration;
    // A disabled button is still recorded under its plain text, so the click really lands on it.
    // Only the line carries the "(disabled)" suffix.
    f.click("Approve", [&] { f.show(request); });
    EXPECT_TRUE(f.shows("Approve (disabled)"));
    EXPECT_TRUE(f.pending.empty());
  }
}

TEST(RemoteRequestBodies, SecretAnswersLeaveOnlyAsTheApprovalAndAreWipedOnceSent) {
  const json::Value request = parsed(
      R"({"request":"9","binding":"b9","method":"item/tool/requestUserInput","details":{"questions":[)"
      R"({"id":"token","question":"Deploy token?","isSecret":true},{"id":"env","question":"Which environment?"}]}})");
  RequestFrames f;
  // Answers are keyed by the request's binding, a colon and the question's id. Two requests that
  // ask the same question therefore keep separate answers, which the "other:env" entry is there to
  // prove.
  f.answers["b9:token"] = "s3cr3t-value";
  f.answers["b9:env"] = "staging";
  f.answers["other:env"] = "kept";
  auto body = [&] { f.show(request); };
  f.frame(body);
  EXPECT_TRUE(f.shows("Send answers"));
  // The button is looked for by its id, whose scopes name the binding twice, once for the request
  // and once for the form inside it.
  const ImGuiID send = ui::testing::item_id(ImGui::FindWindowByName("host")->ID, {"remote-request", "b9", "b9"},
                                            "Send answers");
  const auto at = ui::testing::find_item(f.fixture, send, ImRect(0, 0, 400, 300), 8, body);
  ASSERT_TRUE(at) << "no Send answers";
  ui::testing::click(f.fixture, at->x, at->y, body);
  ASSERT_EQ(f.pending.size(), 1u);
  const auto& approval = std::get<actions::Approval>(f.pending[0]);
  EXPECT_EQ(approval.request, "9");
  EXPECT_EQ(approval.binding, "b9");
  // The choice is itself JSON held in a string. Both sides are parsed before comparing, so key
  // order and spacing don't matter.
  EXPECT_EQ(parsed(approval.choice),
            parsed(R"({"env":{"answers":["staging"]},"token":{"answers":["s3cr3t-value"]}})"));
  // The form's state of this request is gone; another request's stays.
  EXPECT_EQ(f.answers, (inspector::AnswerMap{{"other:env", "kept"}}));
  for (const auto& l : f.lines) EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
}

TEST(RemoteConfirmations, AccountSwitchAndRoomDeletion) {
  // Account 4 has a name to show. Account 9 isn't listed, so its dialog falls back to "Selected
  // account" and can still be confirmed.
  const json::Value accounts = parsed(R"([{"id":4,"name":"Work"},{"id":-1,"name":"Bad"}])");
  struct Case {
    std::string_view provider;
    std::uint64_t account;
    std::string_view name;
    bool enabled;
  } const cases[] = {
      {R"({"provider":"Codex","state":{"busy":false}})", 4, "Work", true},
      {R"({"provider":"Kiro","state":{"busy":false}})", 9, "Selected account", true},
      {R"({"provider":"Codex","state":{"busy":true}})", 4, "Work", false},
  };
  for (const Case& c : cases) {
    Frames f;
    const json::Value provider = parsed(c.provider);
    std::vector<actions::Action> pending;
    // Holding a value is what keeps the dialog open. Both confirming and cancelling reset it, and
    // only confirming adds an action.
    std::optional<PendingAccountSwitch> pending_switch = PendingAccountSwitch{7, c.account};
    auto body = [&] {
      show_account_switch_confirmation(provider, accounts, true, true, pending, 3, pending_switch, &f.drawn);
    };
    // For the busy agent this click hits a disabled button: nothing is sent and the switch stays
    // pending, so cancelling afterwards is still possible.
    f.click(inspector::switch_dialog_text::kSwitchAndResume, body);
    EXPECT_TRUE(f.shows(c.name)) << c.provider;
    if (c.enabled) {
      EXPECT_EQ(pending, (std::vector<actions::Action>{actions::SwitchAccount{7, 3, c.account}}));
      EXPECT_FALSE(pending_switch);
    } else {
      EXPECT_TRUE(pending.empty());
      f.click(agent_text::kCancelSwitch, body);
      EXPECT_FALSE(pending_switch);
      EXPECT_TRUE(pending.empty());
    }
  }
}

// ---- the agent view ------------------------------------------------------------------------

struct AgentFrames : Frames {
  ViewerSnapshot view = viewer_snapshot();
  WorkspaceUiState state;
  std::vector<actions::Action> pending;
  RemoteWindowIo window;
  bool administration = true;
  // Built anew at each call, so a test can change the administration flag between frames and have
  // it take effect. It points at this object's members, which must outlive the frame that uses it.
  RemoteAgentIo io() {
    window.view = &view;
    return RemoteAgentIo{&window, &state, &pending, 7, 3, true, true, administration, &drawn};
  }
};

// The command is recognised only for the one provider and only as a whole word, so "/efforts" is
// an ordinary message. With exactly one argument it becomes a setting; with none or two it shows
// the current summary instead. Without a revision nothing is sent and the draft isn't consumed, so
// the text isn't lost.
TEST(RemoteAgentView, TheComposersTextIsAnEffortSettingOrAMessage) {
  struct Case {
    std::string_view name;
    std::optional<json::Value> provider;
    std::string text;
    std::optional<actions::Action> sent;
    std::optional<std::string> note;
    bool consumed = false;  // the composer lets go of the draft at once
  } const cases[] = {
      {"codex level", codex_provider(), "/effort high", actions::ProviderSetting{7, 3, "rev-a", "effort", "high"}, {},
       true},
      {"codex alone", codex_provider(), "/effort", std::nullopt, "gpt-5 · effort low of low, high", true},
      {"codex two words", codex_provider(), "/effort high now", std::nullopt, "gpt-5 · effort low of low, high", true},
      {"kiro", kiro_provider(), "/effort high", actions::Message{7, 3, "/effort high"}, {}},
      {"not loaded", std::nullopt, "/effort high", actions::Message{7, 3, "/effort high"}, {}},
      {"codex prompt", codex_provider(), "/efforts", actions::Message{7, 3, "/efforts"}, {}},
      {"no revision", parsed(R"({"provider":"codex","revision":null})"), "/effort high", std::nullopt, {}},
      {"no summary", parsed(R"({"provider":"codex","revision":"r"})"), "/effort", std::nullopt,
       "Provider effort state is loading", true},
  };
  for (const Case& c : cases) {
    AgentFrames f;
    if (c.provider) put(f.view, sync::doc::Provider{7}, *c.provider);
    const PromptOutcome outcome = remote_prompt_action(f.io(), c.text);
    EXPECT_EQ(outcome.action, c.sent) << c.name;
    EXPECT_EQ(outcome.consumed, c.consumed) << c.name;
    // A note is stored under the agent's id, here 7, and its absence is compared as well, so a
    // case that should stay silent can't leave one behind.
    const auto& notes = f.state.agent_sections.notes;
    EXPECT_EQ(notes.contains(7) ? std::optional<std::string>(notes.at(7)) : std::nullopt, c.note) << c.name;
  }
}

TEST(RemoteAgentView, AKiroAgentsModelLineMeterCreditsAndProviderState) {
  AgentFrames f;
  json::Value kiro = kiro_provider();
  put(f.view, sync::doc::Provider{7}, kiro);
  // The diagnostics are already loaded, so the check that they don't appear tests the privacy
  // switch and not a missing document.
  put(f.view, sync::doc::Diagnostics{7}, parsed(R"({"diagnostics":"stderr tail line"})"));
  // The section's content is drawn only while it is open, so it is opened through the state
  // instead of by a click.
  f.state.agent_sections.open_provider_state = true;
  f.state.refreshed_at = std::chrono::steady_clock::now();
  auto body = [&] { show_remote_agent_sections(f.io()); };
  f.frame(body);
  EXPECT_TRUE(f.shows("model claude-4"));
  EXPECT_TRUE(f.shows("Credits balance not exposed through this connection"));
  EXPECT_TRUE(f.shows("section:Provider state"));
  EXPECT_TRUE(f.shows("Enable queued work for this agent"));
  EXPECT_TRUE(f.shows("Remove stopped agent from campus"));
  EXPECT_FALSE(f.shows("stderr tail line"));  // diagnostics are private until asked for
  f.click(agent_text::kRemoveStopped, body);
  EXPECT_EQ(f.pending, (std::vector<actions::Action>{actions::RetireAgent{7, 3}}));
  // Emptied between clicks so that each comparison sees the action of one click only.
  f.pending.clear();
  f.click(agent_text::kEnableQueuedWork, body);
  EXPECT_EQ(f.pending, (std::vector<actions::Action>{actions::EnableQueuedWork{7, 3}}));
  // The documents the view asks for follow the diagnostics switch.
  EXPECT_EQ(agent_documents(7, false),
            (std::vector<sync::Document>{sync::doc::Provider{7}, sync::doc::Approvals{7}}));
  EXPECT_EQ(agent_documents(7, true).back(), sync::Document{sync::doc::Diagnostics{7}});
  // Reported credits show with two decimals.
  kiro["state"]["reported_credits"] = 3.14159;
  put(f.view, sync::doc::Provider{7}, kiro);
  f.frame(body);
  EXPECT_TRUE(f.shows("Credits 3.14"));
  // Without administration nothing is sent.
  f.administration = false;
  f.pending.clear();
  f.click(agent_text::kRemoveStopped, body);
  EXPECT_TRUE(f.shows(std::string(agent_text::kRemoveStopped) + " (disabled)"));
  EXPECT_TRUE(f.pending.empty());
}

TEST(RemoteAgentView, ACodexCardShowsItsRateLimitsUnderTheModelLineAndAKiroOneNone) {
  json::Value kiro = kiro_provider();
  // The second agent is given valid limits on purpose. That its card stays without them is then
  // due to the provider and not to missing data.
  kiro["state"]["rate_limits"] = parsed(R"([{"windowDurationMins":300,"usedPercent":40}])");
  struct Case {
    std::string_view name;
    json::Value provider;
    std::vector<std::string> limits;  // the windows' texts, in order
  } const cases[] = {
      {"codex", codex_provider(),
       {"5H account limit \xC2\xB7 40% used", "DAY account limit \xC2\xB7 not reported",
        "WEEK account limit \xC2\xB7 not reported", "MONTH account limit \xC2\xB7 not reported"}},
      {"kiro", kiro, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentFrames f;
    put(f.view, sync::doc::Provider{7}, c.provider);
    f.frame([&] { show_remote_agent_sections(f.io()); });
    std::vector<std::string> limits;
    for (const auto& l : f.lines)
      if (l.find(" account limit ") != std::string::npos) limits.push_back(l);
    EXPECT_EQ(limits, c.limits);
  }
}

TEST(RemoteAgentView, PendingRequestsAreDrawnFromTheApprovalsDocument) {
  AgentFrames f;
  put(f.view, sync::doc::Provider{7}, codex_provider());
  // The approvals are a separate document beside the provider's, and the action takes its request
  // and binding from the entry there.
  put(f.view, sync::doc::Approvals{7},
      parsed(R"([{"request":"1","binding":"b1","method":"item/fileChange/requestApproval","details":{}}])"));
  f.click("Approve", [&] { show_remote_agent_sections(f.io()); });
  EXPECT_EQ(f.pending, (std::vector<actions::Action>{actions::Approval{7, 3, "1", "b1", "accept"}}));
}

TEST(RemoteAgentView, ConversationHistoryNewestFirstResumes) {
  AgentFrames f;
  // The middle entry has no key, and its session id is a number. It still gets a button, with a
  // general label, and resuming it sends an empty key.
  put(f.view, sync::doc::Workspace{},
      parsed(R"({"history":[{"key":"k1","session":{"label":"First","session_id":"s-1"}},)"
             R"({"session":{"session_id":5}},{"key":"k3","session":{"label":"Third","session_id":"s-3"}}]})"));
  auto body = [&] {
    // The flag is used up by the next item, so it has to be set in each frame to keep the history
    // open throughout a click.
    ImGui::SetNextItemOpen(true);
    show_remote_conversation_history(f.io());
  };
  f.frame(body);
  std::vector<std::string> buttons;
  for (const auto& l : f.lines)
    if (f.controls.contains(l)) buttons.push_back(l);
  EXPECT_EQ(buttons, (std::vector<std::string>{"Third", "Provider session", "First"}));
  f.click("Provider session", body);
  EXPECT_EQ(f.pending, (std::vector<actions::Action>{actions::ResumeHistory{""}}));
  // Without a usable session id there is nothing to wait for. Resuming "Third" below does set the
  // awaited session, to "s-3".
  EXPECT_FALSE(f.state.awaited_session);
  f.pending.clear();
  f.click("Third", body);
  EXPECT_EQ(f.pending, (std::vector<actions::Action>{actions::ResumeHistory{"k3"}}));
  EXPECT_EQ(f.state.awaited_session, std::optional<std::string>("s-3"));
}

// Follows one draft through three host revisions. After the user's own save the draft moves on to
// the new revision silently, because the policy is the same. After a change of the policy by the
// host it stays on its base and says so, until a reload takes the host's version.
TEST(RemoteAgentView, AnAccountPolicyDraftFollowsTheHostAfterItsOwnSave) {
  AgentFrames f;
  put(f.view, sync::doc::Workspace{},
      parsed(R"({"accounts":[{"api_key":false,"id":5,"name":"Work","provider":"Kiro"},)"
             R"({"api_key":false,"id":6,"name":"Home","provider":"Codex"}]})"));
  json::Value provider = kiro_provider();
  put(f.view, sync::doc::Provider{7}, provider);
  auto body = [&] {
    ImGui::SetNextItemOpen(true);
    // The document is looked up again in each frame, because the puts further down replace its
    // tree.
    show_remote_account_policy(f.io(), *snapshot_document(f.view, sync::doc::Provider{7}));
  };
  f.click(agent_text::kSavePolicy, body);
  ASSERT_EQ(f.pending.size(), 1u);
  // The automatic flag and the eligible account 5 come from the document's "switch" object, so a
  // draft that nobody has edited saves exactly what the host already holds.
  EXPECT_EQ(f.pending[0], (actions::Action{actions::AccountPolicy{7, 3, "rev-k", true, false, {5}, false}}));
  // The host saved it: a new revision with the same policy. The draft takes the revision,
  // shows no stale line, and the next save names the current revision.
  provider["revision"] = "rev-k2";
  put(f.view, sync::doc::Provider{7}, provider);
  f.pending.clear();
  f.click(agent_text::kSavePolicy, body);
  EXPECT_FALSE(f.shows(agent_text::kAccountChanged));
  ASSERT_EQ(f.pending.size(), 1u);
  EXPECT_EQ(std::get<actions::AccountPolicy>(f.pending[0]).expected_revision, "rev-k2");
  // A host change of the policy itself leaves the draft on its base, with the line and
  // "Reload account policy"; reloading takes the host's.
  f.state.agent_sections.account_policies[7].policy.allow_paid = true;  // the user's edit
  provider["revision"] = "rev-k3";
  provider["switch"]["automatic"] = false;
  put(f.view, sync::doc::Provider{7}, provider);
  f.pending.clear();
  f.click(agent_text::kSavePolicy, body);
  EXPECT_TRUE(f.shows(agent_text::kAccountChanged));
  ASSERT_EQ(f.pending.size(), 1u);
  // The save still names the revision the draft was based on, not the newer "rev-k3" on display,
  // so the host is told which state the edit started from.
  EXPECT_EQ(std::get<actions::AccountPolicy>(f.pending[0]).expected_revision, "rev-k2");
  f.click(agent_text::kReloadPolicy, body);
  // Reloading replaces both parts of the draft: it takes the host's revision and gives up the
  // user's edit along with the old policy.
  EXPECT_EQ(f.state.agent_sections.account_policies[7].revision, "rev-k3");
  EXPECT_FALSE(f.state.agent_sections.account_policies[7].policy.automatic);
  f.frame(body);
  EXPECT_FALSE(f.shows(agent_text::kAccountChanged));
}

TEST(RemoteAgentView, AcpSettingsPickersAndOptions) {
  // "settings" hides the fixed Model picker; an effort option in capitals is not generic.
  const json::Value provider = parsed(
      R"({"provider":"OpenCode","state":{"settings":{"busy":false,"config_options":[],"models":[],"modes":[],)"
      R"("current_model":"","current_mode":"","pending_settings":{},"setting_error":""},)"
      R"("models":[["m1","M1"]],"modes":[["ask","Ask"]],"efforts":[["low","Low"]],)"
      R"("config_options":[{"id":"depth","name":"Depth","category":"REASONING_EFFORT","choices":[]},)"
      R"({"id":"sandbox","name":"Sandbox","category":"other","choices":[{"value":"on","name":"On","description":"d"}]},)"
      R"({"id":"m","category":"Model","choices":[]}]}})");
  Frames f;
  std::optional<SettingChange> choice;
  // The function returns a change only in the frame in which it happens. A click spans several
  // frames, so the value is kept in a variable that a later empty result doesn't overwrite.
  auto body = [&] {
    auto c = show_remote_provider_settings(true, provider, 7);
    if (c) choice = c;
  };
  f.frame(body);
  // Open "Sandbox" and press "On".
  const ImGuiID host = ImGui::FindWindowByName("host")->ID;
  // The settings nest their ids in two steps, the scope's name and then the agent's id 7, before
  // the label of the combo itself.
  const ImGuiID scope = ui::testing::item_id(host, {}, "remote-provider-settings");
  auto combo_id = [&](const char* label) { return ui::testing::item_id(scope, 7, label); };
  const ImGuiID sandbox = combo_id("##remote-option-sandbox");
  const auto at = ui::testing::find_item(f.fixture, sandbox, ImRect(0, 0, 1000, 400), 10, body);
  ASSERT_TRUE(at) << "no Sandbox option";
  ui::testing::click(f.fixture, at->x, at->y, body);
  f.frame(body);  // the list settles where it opens
  ImGuiWindow* popup = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) popup = w;
  ASSERT_TRUE(popup);
  const auto on = nth_item(f.fixture, popup->OuterRectClipped, 0, body);
  ASSERT_TRUE(on);
  ui::testing::click(f.fixture, on->x, on->y, body);
  // The drafted name joins "config:" with the option's id, and the value is the choice's value
  // "on", not its display name "On".
  EXPECT_EQ(choice, (std::optional<SettingChange>{{"config:sandbox", "on"}}));
  // The combos drawn: Mode, Reasoning effort, Sandbox; no Model, no Depth, no Model option.
  for (const char* absent : {"##remote-setting-model", "##remote-option-depth", "##remote-option-m"}) {
    // Absence is shown by sweeping the area where the controls are drawn without ever meeting this
    // id. The option categories are matched in any letter case, so "Model" and "REASONING_EFFORT"
    // are both held back.
    const ImGuiID id = combo_id(absent);
    EXPECT_FALSE(ui::testing::find_item(f.fixture, id, ImRect(0, 0, 1000, 400), 20, body)) << absent;
  }
}


// The documents exactly as the host projects them (the host's own golden files).
json::Value named_host_document(std::string_view name) {
  // Reading the same files that the host's tests compare against ties both sides together: a
  // change in the host's layout that the viewer can't read fails here.
  return parsed(kestrane::testing::read_fixture(kestrane::testing::fixture_path("app/host_agent", name)));
}

TEST(RemoteAgentView, TheHostsOwnCodexAndAcpDocuments) {
  {
    AgentFrames f;
    const json::Value provider = named_host_document("codex-provider.json");
    put(f.view, sync::doc::Provider{7}, provider);
    put(f.view, sync::doc::Approvals{7}, named_host_document("codex-approvals.json"));
    EXPECT_TRUE(draws_rate_limits(f, provider));  // a Codex card shows its rate limits
    auto body = [&] { show_remote_agent_sections(f.io()); };
    f.frame(body);
    EXPECT_TRUE(f.shows("Approve"));       // the command request
    EXPECT_TRUE(f.shows("Send answers"));  // the questions request
    EXPECT_FALSE(f.shows("Option"));
    f.click("Approve", body);
    ASSERT_EQ(f.pending.size(), 1u);
    const auto& a = std::get<actions::Approval>(f.pending[0]);
    EXPECT_EQ(a.request, "7");
    // The expected binding is read from the document instead of being written out, so the file can
    // be regenerated with another one without touching this test.
    EXPECT_EQ(a.binding, named_host_document("codex-approvals.json")[0]["binding"].get<std::string>());
    EXPECT_EQ(a.choice, "accept");
    // "/effort high" names the document's revision.
    const auto sent = remote_prompt_action(f.io(), "/effort high").action;
    ASSERT_TRUE(sent);
    // The revision is compared with the document's for the same reason, and the setting needs one
    // to be sent at all.
    EXPECT_EQ(std::get<actions::ProviderSetting>(*sent).expected_revision, provider["revision"].get<std::string>());
  }
  {
    AgentFrames f;
    const json::Value provider = named_host_document("acp-provider.json");
    put(f.view, sync::doc::Provider{7}, provider);
    put(f.view, sync::doc::Approvals{7}, named_host_document("acp-approvals.json"));
    EXPECT_FALSE(draws_rate_limits(f, provider));  // none for an ACP card
    f.state.agent_sections.open_provider_state = true;
    f.frame([&] { show_remote_agent_sections(f.io()); });
    EXPECT_TRUE(f.shows("model fake/fake-model"));
    EXPECT_TRUE(f.shows("section:Provider state"));
    EXPECT_TRUE(f.shows("section:state"));  // the document's JSON tree
    // The permission's advertised options are its buttons.
    const json::Value approvals = named_host_document("acp-approvals.json");
    // The labels come from the document too, so each option the host advertises must appear,
    // however many there are.
    for (const auto& option : approvals[0]["options"]) EXPECT_TRUE(f.shows(option["name"].get<std::string>()));
  }
}


TEST(RemoteInspectorTab, HangsOverThePanelsLeftEdgeAndOneClickCloses) {
  Frames f;
  const ImRect panel(600, 100, 1000, 800);
  int clicks = 0;
  // Adds up the frames that report a click. A total of 1 at the end proves that the press and
  // release of a single click are reported once.
  auto body = [&] { clicks += inspector::show_remote_inspector_window("ws-api:7", panel).clicked ? 1 : 0; };
  ui::testing::click(f.fixture, 300, 300, body);  // elsewhere
  EXPECT_EQ(clicks, 0);
  // The panel begins at x = 600 and y = 100, so this is the point (582, 146): 18 pixels outside
  // the panel's left edge, where only the overhanging tab can take the click.
  ui::testing::click(f.fixture, 600 - 37 + 19, 100 + 18 + 28, body);
  EXPECT_EQ(clicks, 1);
}


// The set-up panels over a provider document without a thread or session yet: a Codex
// agent's (its name in any letter case) creates its conversation with the draft's
// choices in one ProviderSession; any other provider, a longer name beginning with codex
// too, gets the resume-failure panel; without administration nothing is sent.
TEST(RemoteAgentSetup, ACodexAgentsSetUpIsOneCreateAndAnotherProvidersTheResumePanel) {
  // The sent list is empty for the rows without administration. Their button is still drawn, found
  // and clicked, so the check is that the click has no effect.
  struct Case {
    std::string provider;
    bool administration;
    std::vector<actions::Action> sent;
  };
  const std::vector<Case> cases = {
      {"Codex", true, {actions::ProviderSession{7, 3, "rev-a", actions::session::Create{"gpt-5-mini", false, true}}}},
      {"CODEX", true, {actions::ProviderSession{7, 3, "rev-a", actions::session::Create{"gpt-5-mini", false, true}}}},
      {"Codex CLI", true, {actions::ProviderSession{7, 3, "rev-a", actions::session::AcpCreate{}}}},
      {"Kiro", true, {actions::ProviderSession{7, 3, "rev-a", actions::session::AcpCreate{}}}},
      {"Codex", false, {}},
      {"Kiro", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider + (c.administration ? "" : " without administration"));
    AgentFrames f;
    f.administration = c.administration;
    json::Value provider = codex_provider();
    // The same document serves every row and only the provider's name changes. The model and the
    // coordination flag are set to values that the default document doesn't have, so that the
    // created session can be seen to take them from here.
    provider["provider"] = c.provider;
    provider["model"] = "gpt-5-mini";
    provider["coordination"] = true;
    // Both flags are cleared, since one kind of provider reports a thread and the other a session,
    // and either one would mean that the set-up is over.
    provider["state"]["has_thread"] = false;
    provider["state"]["has_session"] = false;
    // A shortcut that holds for this table only: "Codex" and "CODEX" have 5 letters, "Codex CLI"
    // has 9 characters and "Kiro" has 4. A new row with another five-letter provider would be
    // sorted wrongly.
    const bool setup = c.provider.size() == 5;
    auto body = [&] { show_remote_session_setup(f.io(), provider); };
    f.frame(body);
    ImGuiWindow* host = ImGui::FindWindowByName("host");
    ASSERT_NE(host, nullptr);
    const ImGuiID button = ui::testing::item_id(
        host->ID, {setup ? "remote-conversation-setup" : "remote-resume-failure"}, "Create conversation");
    const auto at = ui::testing::find_item(f.fixture, button, host->Rect(), 6, body);
    ASSERT_TRUE(at) << "no Create conversation";
    ui::testing::click(f.fixture, at->x, at->y, body);
    f.frame(body);
    EXPECT_EQ(f.pending, c.sent);
    // The set-up panel stores a draft for the agent as soon as it is drawn, with or without
    // administration. The resume panel stores none.
    EXPECT_EQ(f.state.agent_sections.setups.contains(7), setup);
  }
}

// Once the thread exists the panel shows the host's coordination: switching it off is one
// DisableCoordination; switching it on cannot be carried and says where it is done.
TEST(RemoteAgentSetup, ARunningThreadsCoordinationIsTheHostsToEnable) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    AgentFrames f;
    // The thread flag stays true as the helper sets it, so this is the panel for a running
    // conversation and no create button is involved.
    json::Value provider = codex_provider();
    provider["coordination"] = on;
    auto body = [&] { show_remote_session_setup(f.io(), provider); };
    f.frame(body);
    ImGuiWindow* host = ImGui::FindWindowByName("host");
    // The label depends on the host's current value, so finding the control under this id also
    // checks that the panel shows the right direction.
    const ImGuiID control = ui::testing::item_id(
        host->ID, {"remote-conversation-setup"},
        on ? "Disable workspace coordination" : "Enable workspace coordination tools");
    const auto at = ui::testing::find_item(f.fixture, control, host->Rect(), 6, body);
    ASSERT_TRUE(at);
    ui::testing::click(f.fixture, at->x, at->y, body);
    if (on) {
      EXPECT_EQ(f.pending, (std::vector<actions::Action>{
                               actions::ProviderSession{7, 3, "rev-a", actions::session::DisableCoordination{}}}));
    } else {
      // Nothing goes to the host in this direction, but the click isn't silent: the status line
      // tells the user where to do it.
      EXPECT_TRUE(f.pending.empty());
      EXPECT_EQ(f.state.status_line, agent_text::kCoordinationOnHost);
    }
  }
}

// A kept agent's chip: switching startup off sends enabled false against the row's
// revision, switching it on enabled true; without administration nothing.
TEST(RemoteSavedAgentCard, TheStartupChipIsOneAgentStartup) {
  // Builds the saved agent afresh for each run. The agent id 21 and the revision "prof-1" are what
  // the action must name.
  const auto row = [](bool disabled) {
    json::Value kept = parsed(R"({"profile":{"agent_id":21,"name":"Keeper","runtime":{}},"revision":"prof-1"})");
    kept["profile"]["runtime"]["startup_disabled"] = disabled;
    return kept;
  };
  for (const bool disabled : {false, true})
    for (const bool administration : {true, false}) {
      SCOPED_TRACE(std::string(disabled ? "disabled" : "enabled") + (administration ? "" : ", no administration"));
      Frames f;
      std::vector<actions::Action> pending;
      const json::Value kept = row(disabled);
      bool clicked = false;
      // The card is called before the old value is consulted. With the two sides swapped, the
      // short circuit would stop drawing it once a click had been seen.
      auto body = [&] { clicked = show_remote_saved_agent_card(kept, administration, pending, &f.drawn) || clicked; };
      f.click("startup:Keeper", body);
      // The chip lies on the card, yet pressing it mustn't count as a click on the card as well.
      EXPECT_FALSE(clicked);
      // The action carries the state wanted after the click, so the expected flag equals the old
      // disabled value: a disabled agent sends true and an enabled one sends false.
      if (administration)
        EXPECT_EQ(pending, (std::vector<actions::Action>{actions::AgentStartup{21, "prof-1", disabled}}));
      else
        EXPECT_TRUE(pending.empty());
      EXPECT_TRUE(f.shows(std::string("saved agent Keeper \xC2\xB7 ") + (disabled ? "startup off" : "startup on") +
                          (administration ? "" : " (disabled)")));
      // Choosing the card itself works without administration too, because it only reports the
      // click and sends nothing.
      f.click("saved-agent:Keeper", body);
      EXPECT_TRUE(clicked);
    }
}

}  // namespace
}  // namespace kestrane::remote
