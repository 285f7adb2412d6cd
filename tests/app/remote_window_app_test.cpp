// The remote workspace window against a real host in the same process: a window
// application hosts its workspace over the in-memory data channel, and a remote view drawn
// in real ImGui frames reads the host's own documents and sends its changes, which the
// host's frames carry out. One click per action; every wait is on a condition.
#include <gtest/gtest.h>

#include <cfloat>
#include <fstream>
#include <thread>

#include "app/conversations.h"
#include "app/host_commands.h"
#include "app/host_viewer.h"
#include "app/manager_host.h"
#include "app/manager_pages.h"
#include "app/remote_view_driver.h"
#include "app/workspace_actions.h"
#include "app/workspace_windows.h"
#include "console/conversation.h"
#include "imgui.h"
#include "manager/formats/snapshot.h"
#include "manager/runtime/runtime.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "plans/plans_page.h"
#include "remote/window/details_tab.h"
#include "remote/window/manager_tabs.h"
#include "remote/window/plans_tab.h"
#include "remote/window/window.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;
using testing::HostedApp;
using testing::TransportViewer;
using testing::slurp;

// The view of the hosted workspace, with its Plans tab's state at hand.
struct RemoteView : testing::RemoteViewDriver {
  using RemoteViewDriver::RemoteViewDriver;
  remote::RemotePlansState& plans() { return state.tabs.plans; }
};

void open_tab(RemoteView& v, remote::RemoteTab tab) {
  v.state.current_tab = static_cast<std::uint8_t>(tab);
  v.state.refreshed_at.reset();
}

// Opens the board's "New task" section, as a person does who sees it closed (the toolkit
// keeps the section's open state by its id, which every view of this host shares).
void open_task_form(RemoteView& v) {
  const auto form_shown = [&] {
    return std::any_of(v.lines.begin(), v.lines.end(), [](const std::string& l) { return l.starts_with("task-form-error="); });
  };
  v.draw();
  if (!form_shown()) v.click("tasks-new-task");
  v.draw();
  ASSERT_TRUE(form_shown());
}

TEST(RemoteWindowApp, PlansAreCreatedAndSavedOnTheHostAndSettleWithoutDiffering) {
  HostedApp t;
  App& app = *t.h.app;
  RemoteView v(t);
  open_tab(v, remote::RemoteTab::Plans);
  ASSERT_TRUE(v.until([&] { return v.state.campus.workspace && v.plans().plans_document; }));
  const auto plan_file = std::filesystem::path(app.settings.workspaces[0].directory) / "plans" / "title.md";

  // A new plan: one Write, "Waiting…" until its receipt and the plan that follows it.
  v.plans().view.new_plan_title = "Title";
  v.click("plans/Create plan");
  ASSERT_TRUE(v.plans().pending);
  v.draw();
  EXPECT_TRUE(v.shows(remote::plans_text::kWaiting));
  ASSERT_TRUE(v.until([&] { return !v.plans().pending; }));
  EXPECT_EQ(slurp(plan_file), "# Title\n\n");
  EXPECT_EQ(v.plans().view.notice.find("differs"), std::string::npos) << v.plans().view.notice << [&] {
    std::string known;
    for (const auto& [key, doc] : v.snapshot.documents) known += key + " = " + (doc ? doc->dump().substr(0, 300) : "null") + "\n";
    for (const auto& [key, error] : v.snapshot.document_errors) known += "error " + key + ": " + error + "\n";
    return known;
  }();
  EXPECT_TRUE(v.plans().view.error.empty()) << v.plans().view.error;
  ASSERT_TRUE(v.plans().view.open_document);
  // Settled, the new plan is a row of the list, not "No plans in this folder yet.".
  v.draw();
  EXPECT_TRUE(std::any_of(v.plans().view.entries.begin(), v.plans().view.entries.end(),
                          [](const plans::PlanFileEntry& e) { return e.name == "title"; }));
  EXPECT_TRUE(v.controls.contains("plans/row/title"));

  // A plain save of an edit: the host writes it and the panel settles on it.
  v.click("plans/Edit");
  ASSERT_TRUE(plans::has_plan_draft(v.plans().view, "title"));
  v.plans().view.drafts["title"].text = "# Title\n\nFirst step.\n";
  v.click("plans/Save");
  ASSERT_TRUE(v.plans().pending);
  ASSERT_TRUE(v.until([&] { return !v.plans().pending; }));
  EXPECT_EQ(slurp(plan_file), "# Title\n\nFirst step.\n");
  EXPECT_EQ(v.plans().view.notice.find("differs"), std::string::npos) << v.plans().view.notice;
  EXPECT_FALSE(plans::has_plan_draft(v.plans().view, "title"));
  EXPECT_FALSE(v.plans().view.conflict_revision);

  // The plan changes on the host while the viewer edits: the save is refused, the draft kept.
  v.click("plans/Edit");
  v.plans().view.drafts["title"].text = "# Title\n\nMine.\n";
  { std::ofstream(plan_file, std::ios::binary | std::ios::trunc) << "# Title\n\nTheirs.\n"; }
  v.click("plans/Save");
  ASSERT_TRUE(v.plans().pending);
  ASSERT_TRUE(v.until([&] { return !v.plans().pending; }));
  EXPECT_FALSE(v.plans().view.error.empty());
  EXPECT_EQ(slurp(plan_file), "# Title\n\nTheirs.\n");
  ASSERT_TRUE(plans::has_plan_draft(v.plans().view, "title"));
  EXPECT_EQ(v.plans().view.drafts["title"].text, "# Title\n\nMine.\n");
}

TEST(RemoteWindowApp, ARenameFromDetailsSettlesAndOneMadeOnTheHostIsShownAndRefused) {
  HostedApp t;
  App& app = *t.h.app;
  RemoteView v(t);
  open_tab(v, remote::RemoteTab::Details);
  ASSERT_TRUE(v.until([&] { return v.state.tabs.settings.has_value(); }));
  v.state.tabs.settings->name = "renamed";
  v.click("details/save");
  std::string first;
  ASSERT_TRUE(v.until([&] {
    for (const auto& [id, reply] : v.snapshot.command_replies)
      if (v.receipt_done(id)) first = id;
    return !first.empty() && app.settings.workspaces[0].name == "renamed" && v.state.campus.workspace &&
           v.state.campus.workspace->name == "renamed";
  }));
  v.draw();
  EXPECT_TRUE(v.shows("Completed: " + std::string(host_text::kWorkspaceSaved)));
  EXPECT_FALSE(v.shows(remote::details_text::kSettingsChanged));
  EXPECT_EQ(v.state.tabs.settings->base_revision, cached_workspace_fingerprint(app.settings.workspaces[0]));

  // Renamed on the host by another device: the draft keeps its revision and says so, and
  // its save is refused.
  const std::string revision = cached_workspace_fingerprint(app.settings.workspaces[0]);
  const auto other = v.viewer.command(
      "other", actions::WorkspaceSettings{"elsewhere", app.settings.workspaces[0].directory, revision});
  const auto applied = v.viewer.send(other);
  ASSERT_TRUE(applied);
  ASSERT_EQ(applied->outcome, manager::CommandState::Completed) << applied->detail;
  ASSERT_TRUE(v.until([&] { return v.shows(remote::details_text::kSettingsChanged); }));
  EXPECT_EQ(v.state.tabs.settings->name, "renamed");
  v.click("details/save");
  std::string refused;
  ASSERT_TRUE(v.until([&] {
    for (const auto& [id, reply] : v.snapshot.command_replies)
      if (const auto* r = std::get_if<sync::reply::CommandReceipt>(&reply); r && r->outcome == manager::CommandState::Refused)
        refused = id;
    return !refused.empty();
  }));
  EXPECT_EQ(app.settings.workspaces[0].name, "elsewhere");
  EXPECT_TRUE(v.shows(remote::details_text::kSettingsChanged));
}

TEST(RemoteWindowApp, TheFolderPickerListsTheHostsFoldersAndUsingOneFillsTheField) {
  HostedApp t;
  App& app = *t.h.app;
  const std::filesystem::path root = t.directory;
  std::filesystem::create_directories(root / "alpha" / "inner");
  std::filesystem::create_directories(root / "beta");
  { std::ofstream(root / "notes.txt") << "not a folder"; }
  RemoteView v(t);
  open_tab(v, remote::RemoteTab::Details);
  ASSERT_TRUE(v.until([&] { return v.state.tabs.settings.has_value(); }));
  ASSERT_EQ(v.state.tabs.settings->directory, root.string());

  v.click("details/" + std::string(remote::details_text::kChooseFolder));
  ASSERT_TRUE(v.until([&] { return v.shows("▸ alpha") && v.shows("▸ beta"); }));
  EXPECT_FALSE(v.shows("▸ notes.txt"));
  v.click("details/▸ alpha");
  ASSERT_TRUE(v.until([&] { return v.shows("▸ inner") && v.shows((root / "alpha").string()); }));
  v.click("details/Use this folder");
  v.draw();
  EXPECT_FALSE(v.state.tabs.folder_picker_path);
  EXPECT_EQ(v.state.tabs.settings->directory, (root / "alpha").string());
  EXPECT_TRUE(v.shows(std::string(remote::details_text::kFolder) + ": " + (root / "alpha").string()));

  // Saved, the host's workspace takes the folder.
  v.click("details/save");
  ASSERT_TRUE(v.until([&] { return app.settings.workspaces[0].directory == (root / "alpha").string(); }));
}

TEST(RemoteWindowApp, ADeletionConfirmedOnTheViewerDeletesTheHostsWorkspaceOrShowsTheRefusal) {
  HostedApp t;
  App& app = *t.h.app;
  RemoteView v(t);
  open_tab(v, remote::RemoteTab::Details);
  ASSERT_TRUE(v.until([&] { return v.state.tabs.settings.has_value(); }));
  const store::WorkspaceId id = app.settings.workspaces[0].id;
  const std::string confirm = "details/" + std::string(remote::details_text::kConfirmRemoval);
  v.click("details/" + std::string(remote::details_text::kRemoval));

  // The host's only workspace stays: the refusal shows under the view.
  const auto refused = v.click(confirm);
  ASSERT_TRUE(refused);
  ASSERT_TRUE(v.until([&] { return v.receipt_done(*refused); }));
  ASSERT_TRUE(v.settled(*refused));
  EXPECT_EQ(v.settled(*refused)->outcome, manager::CommandState::Refused);
  v.draw();
  EXPECT_TRUE(v.shows("Refused: " + v.settled(*refused)->detail));
  ASSERT_EQ(app.settings.workspaces.size(), 1u);

  ASSERT_TRUE(create_workspace(app.settings, app_storage(app), "Other", (t.directory / "other").string()));
  const auto sent = v.click(confirm);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(v.until([&] { return v.receipt_done(*sent); }));
  const auto receipt = v.settled(*sent);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->outcome, manager::CommandState::Completed) << receipt->detail;
  EXPECT_EQ(receipt->detail, host_text::kWorkspaceDeleted);
  ASSERT_EQ(app.settings.workspaces.size(), 1u);
  EXPECT_NE(app.settings.workspaces[0].id, id);
  EXPECT_EQ(app.settings.workspaces[0].name, "Other");
}

TEST(RemoteWindowApp, ATaskCreatedOnTheViewerLandsOnTheHostsBoardAndAManagerAssignmentIsTheHostsToJudge) {
  HostedApp t;
  App& app = *t.h.app;
  manager::ManagerRuntime& rt = manager_runtime(app);
  const store::Workspace& hosted = app.settings.workspaces[0];
  // Once the manager state has loaded, an agent of the hosted workspace's first room, as
  // the dispatch cycle keeps one.
  ASSERT_TRUE(t.h.frames_until([&] { return manager::is_settled(rt) && !rt.dirty; }));
  manager::AgentRecord agent;
  agent.id = 41;
  agent.workspace_id = hosted.id;
  agent.group_id = hosted.group_ids[0];
  agent.display_name = "Astra";
  agent.generation = 1;
  agent.active = true;
  agent.session_id = "session-41";
  rt.snapshot.agents.push_back(agent);
  manager::note_live_change(rt);
  // Its kept profile holds the record while no conversation runs.
  store::ConversationProfile kept;
  kept.agent_id = agent.id;
  kept.workspace_id = hosted.id;
  kept.group_id = hosted.group_ids[0];
  kept.name = agent.display_name;
  app.settings.conversations.push_back(kept);

  RemoteView v(t);
  open_tab(v, remote::RemoteTab::Tasks);
  const auto manager_key = sync::encode_document_key(sync::doc::Manager{});
  ASSERT_TRUE(v.until([&] {
    return v.state.campus.workspace && v.snapshot.documents.contains(manager_key) && v.controls.contains("tasks-new-task");
  })) << [&] {
    std::string known;
    for (const auto& [key, doc] : v.snapshot.documents) known += key + " ";
    for (const auto& [key, error] : v.snapshot.document_errors) known += "error " + key + ": " + error + " ";
    for (const auto& line : v.lines) known += "| " + line;
    return known;
  }();

  // "New task" and a title alone: refused on the viewer, which names the empty field; the
  // title stays in the form and nothing reaches the host.
  open_task_form(v);
  v.state.tabs.tasks.task_draft.title = "Ship the release";
  EXPECT_EQ(v.click("task-form-create"), std::nullopt);
  EXPECT_TRUE(v.submitted.empty());
  EXPECT_EQ(v.state.tabs.tasks.task_draft.title, "Ship the release");
  EXPECT_EQ(v.state.tabs.tasks.task_draft.create_error,
            "Manager command contains an empty or oversized field: the instructions are empty");
  EXPECT_TRUE(rt.snapshot.tasks.empty());

  // With its instructions and acceptance criteria: one command, carried out by the host.
  v.state.tabs.tasks.task_draft.description = "Tag and publish it.";
  v.state.tabs.tasks.task_draft.acceptance_criteria = "The release is published.";
  v.click("task-form-create");
  const auto on_host = [&](std::string_view title) {
    return std::any_of(rt.snapshot.tasks.begin(), rt.snapshot.tasks.end(),
                       [&](const manager::ManagedTask& task) { return task.title == title && task.workspace_id == hosted.id; });
  };
  ASSERT_TRUE(v.until([&] {
    if (!on_host("Ship the release")) return false;
    // The host's next manager document carries it back to the viewer's board.
    const auto view = manager::project_manager_sections(v.state.tabs.manager_projection, v.snapshot.documents.at(manager_key));
    return std::any_of(view->snapshot.tasks.begin(), view->snapshot.tasks.end(),
                       [](const manager::ManagedTask& task) { return task.title == "Ship the release"; });
  })) << [&] {
    std::string known = "host tasks " + std::to_string(rt.snapshot.tasks.size()) + " status " + v.state.status_line +
                        " draft " + v.state.tabs.tasks.task_draft.title;
    for (const auto& line : v.lines) known += " | " + line;
    return known;
  }();
  EXPECT_TRUE(v.state.tabs.tasks.task_draft.title.empty());
  v.draw();
  EXPECT_TRUE(std::any_of(v.lines.begin(), v.lines.end(), [](const std::string& l) { return l.starts_with("Completed: "); }));

  // Managers: the assignment reaches the host's manager as one command, which judges it by
  // the host's own agent (here no conversation runs it) and answers with its receipt.
  open_tab(v, remote::RemoteTab::Managers);
  ASSERT_TRUE(v.until([&] { return v.controls.contains("managers-assign"); }));
  v.state.tabs.roles.assign_agent = agent.id;
  const std::size_t replies = v.snapshot.command_replies.size();
  v.click("managers-assign");
  std::string verdict;
  ASSERT_TRUE(v.until([&] {
    for (const auto& [id, reply] : v.snapshot.command_replies)
      if (const auto* r = std::get_if<sync::reply::CommandReceipt>(&reply);
          r && v.receipt_done(id) && r->detail.find("Manager") == 0 && r->detail != "Manager command contains an empty or oversized field")
        verdict = r->detail;
    return v.snapshot.command_replies.size() > replies && !verdict.empty();
  }));
  EXPECT_EQ(verdict, "Manager must be an active structured agent");
  EXPECT_TRUE(rt.snapshot.managers.empty());
  v.draw();
  EXPECT_TRUE(v.shows("Failed: Manager must be an active structured agent"));
}

// The scripted fake ACP agent at a desk of the hosted workspace's first room, as the
// host's conversations keep one.
console::AgentConversation& add_fake_acp(HostedApp& t, std::string name, store::AgentId id) {
  const auto path = platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
  const auto node = platform::find_executable("node", path);
  console::AgentConversation c = console::start_acp_conversation(
      std::move(name), {0, 0}, store::ProviderKind::OpenCode,
      {node ? node->string() : "/usr/bin/node",
       {std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/acp/fake_acp_agent.js", "basic",
        (t.folder.path() / ("acp-" + std::to_string(id) + ".log")).string(), "acp"}},
      t.directory.string(), {});
  c.agent_id = id;
  App& app = *t.h.app;
  app.conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), 0));
  return as_structured(app.conversations.back().get())->conversation();
}

// What the host's own pages show: the trace texts of its Tasks and Managers pages.
std::optional<std::string> host_text(App& app, const std::string& key) {
  const auto& texts = app.manager->traced_texts;
  auto it = texts.find(key);
  if (it == texts.end()) return std::nullopt;
  return it->second;
}

TEST(RemoteWindowApp, ATaskFromTheViewerIsOnTheHostsBoardAndAManagerItAssignsOnTheHostsRolesPanel) {
  // The host writes its pages' texts to the agent trace, which the test reads.
  HostedApp t({}, [](AppContext& c) {
    c.env = testing::layout_trace_env;
  });
  App& app = *t.h.app;
  manager::ManagerRuntime& rt = manager_runtime(app);
  const store::Workspace& hosted = app.settings.workspaces[0];
  constexpr store::AgentId kLead = 41;
  console::AgentConversation& lead = add_fake_acp(t, "Lead", kLead);
  // Live once its session has started and the dispatch cycle recorded it.
  ASSERT_TRUE(t.h.frames_until([&] {
    const manager::AgentRecord* a = manager::find_agent(rt.snapshot, kLead);
    return (a && a->active && a->session_id && !rt.dirty) || lead.stopped;
  })) << lead.error;
  ASSERT_FALSE(lead.stopped) << lead.error;

  RemoteView v(t);
  open_tab(v, remote::RemoteTab::Tasks);
  ASSERT_TRUE(v.until([&] { return v.controls.contains("tasks-new-task"); }));
  open_task_form(v);
  remote::RemoteTabsState& tabs = v.state.tabs;
  tabs.tasks.task_draft.title = "Ship the release";
  tabs.tasks.task_draft.description = "Tag and publish it.";
  tabs.tasks.task_draft.acceptance_criteria = "The release is published.";
  const auto created = v.click("task-form-create");
  ASSERT_TRUE(created) << [&] {
    std::string known = "status " + v.state.status_line + " error " + tabs.tasks.task_draft.create_error + " sent " +
                        std::to_string(v.submitted.size());
    for (const auto& line : v.lines) known += " | " + line;
    return known;
  }();
  ASSERT_TRUE(v.until([&] { return v.settled(*created).has_value(); }));
  EXPECT_EQ(v.settled(*created)->outcome, manager::CommandState::Completed) << v.settled(*created)->detail;
  const auto task = std::find_if(rt.snapshot.tasks.begin(), rt.snapshot.tasks.end(), [&](const manager::ManagedTask& x) {
    return x.title == "Ship the release" && x.workspace_id == hosted.id;
  });
  ASSERT_NE(task, rt.snapshot.tasks.end());
  // On the host's own board, as its Tasks page draws it.
  const std::string card = "task-card-" + std::to_string(task->id);
  app.workspace_view = 3;
  ASSERT_TRUE(t.h.frames_until([&] { return host_text(app, card).has_value(); }));
  EXPECT_NE(host_text(app, card)->find("Ship the release"), std::string::npos) << *host_text(app, card);

  // Managers: the live agent assigned as the whole workspace's manager, by one click.
  open_tab(v, remote::RemoteTab::Managers);
  ASSERT_TRUE(v.until([&] { return v.controls.contains("managers-assign"); }));
  tabs.roles.assign_agent = kLead;
  const auto assigned = v.click("managers-assign");
  ASSERT_TRUE(assigned);
  ASSERT_TRUE(v.until([&] { return v.settled(*assigned).has_value(); }));
  EXPECT_EQ(v.settled(*assigned)->outcome, manager::CommandState::Completed) << v.settled(*assigned)->detail;
  ASSERT_EQ(rt.snapshot.managers.size(), 1u);
  EXPECT_EQ(rt.snapshot.managers[0].agent_id, kLead);
  EXPECT_EQ(rt.snapshot.managers[0].scope, manager::ManagerScope{manager::WorkspaceScope{hosted.id}});
  // On the host's roles panel, as its Managers page draws it.
  open_managers_page(app, std::nullopt);
  const auto holds_lead = [](const std::optional<std::string>& row) {
    return row && row->starts_with("Whole workspace manager \xC2\xB7 ") && row->find("Lead") != std::string::npos;
  };
  ASSERT_TRUE(t.h.frames_until([&] { return holds_lead(host_text(app, "manager-row-0")); }))
      << host_text(app, "manager-row-0").value_or("-");
  // And back on the viewer's panel once the host's next manager document comes.
  ASSERT_TRUE(v.until([&] {
    return std::any_of(v.lines.begin(), v.lines.end(), [&](const std::string& l) {
      return l.starts_with("manager-row-0=") && holds_lead(l.substr(std::string_view("manager-row-0=").size()));
    });
  }));
}

// The host's refusal of a new task is the task form's to show once the form has taken it:
// the line under the view that repeats it goes once the user types in the form or leaves
// the Tasks tab, as the local pages' notices do. The task names a parent the host does not
// have, which only the host can refuse.
TEST(RemoteWindowApp, TheTaskFormsRefusalLeavesTheLinesUnderTheViewOnTypingOrLeavingTheTab) {
  HostedApp t;
  manager::ManagerRuntime& rt = manager_runtime(*t.h.app);
  ASSERT_TRUE(t.h.frames_until([&] { return manager::is_settled(rt) && !rt.dirty; }));
  RemoteView v(t);
  open_tab(v, remote::RemoteTab::Tasks);
  ASSERT_TRUE(v.until([&] { return v.state.campus.workspace && v.controls.contains("tasks-new-task"); }));
  remote::RemoteTabsState& tabs = v.state.tabs;
  const std::string refusal = "Target is outside the admitted workspace or changed generation";
  const auto repeated = [&] {
    return std::any_of(v.lines.begin(), v.lines.end(), [&](const std::string& l) {
      return !l.starts_with("task-form-") && l.find(refusal) != std::string::npos;
    });
  };
  const auto dump = [&] {
    std::string known = "status '" + v.state.status_line + "' error '" + tabs.tasks.task_draft.create_error + "'";
    for (const auto& line : v.lines) known += " | " + line;
    return known;
  };
  for (const bool leave : {true, false}) {
    SCOPED_TRACE(leave ? "leaving the tab" : "typing in the form");
    tabs.tasks.task_draft.title = "Ship it";
    tabs.tasks.task_draft.description = "Tag and publish it.";
    tabs.tasks.task_draft.acceptance_criteria = "The release is published.";
    tabs.tasks.task_draft.parent = 9999;
    open_task_form(v);
    // "Create task" under a missing parent: the host refuses it and the form says why.
    const auto sent = v.click("task-form-create");
    ASSERT_TRUE(sent);
    ASSERT_TRUE(v.until([&] { return v.receipt_done(*sent) && !tabs.tasks.task_draft.create_error.empty(); })) << dump();
    v.draw();
    ASSERT_TRUE(repeated()) << dump();
    if (leave) {
      v.click("remote-tab-campus");
    } else {
      v.click("task-form-title");
      ImGui::GetIO().AddInputCharacter('N');
    }
    v.draw();
    v.draw();
    EXPECT_FALSE(repeated()) << dump();
    EXPECT_TRUE(v.state.status_line.empty()) << dump();
    if (leave) {
      v.click("remote-tab-tasks");
      ASSERT_TRUE(v.until([&] { return v.controls.contains("tasks-new-task"); }));
      // Back on the tab, the form still has the refusal; the line stays gone.
      EXPECT_FALSE(tabs.tasks.task_draft.create_error.empty());
      EXPECT_FALSE(repeated()) << dump();
    } else {
      EXPECT_EQ(tabs.tasks.task_draft.title, "Ship itN");
      EXPECT_TRUE(tabs.tasks.task_draft.create_error.empty());
    }
  }
}

// A host agent whose reply outgrew what the host keeps of it: the viewer's agent view shows
// the host's reason beside its "error", as the host's own inspector does.
TEST(RemoteWindowApp, AHostAgentsErrorShowsTheHostsReasonOnTheViewer) {
  HostedApp t;
  constexpr store::AgentId kScribe = 43;
  console::AgentConversation& scribe = add_fake_acp(t, "Scribe", kScribe);
  ASSERT_TRUE(t.h.frames_until([&] { return console::conversation_ready_for_prompt(scribe) || scribe.stopped; }))
      << scribe.error;
  ASSERT_FALSE(scribe.stopped) << scribe.error;
  ASSERT_TRUE(console::send_agent_prompt(scribe, "Send a large answer"));
  const std::string reason = "Provider reply exceeded the retained reply limit";
  ASSERT_TRUE(t.h.frames_until([&] { return scribe.acp && scribe.acp->last_error == reason; }));

  RemoteView v(t);
  v.state.side_tab = remote::RemoteTab::History;
  v.state.history.selected_agent = kScribe;
  v.state.side_refreshed_at.reset();
  // The agent's heading says "error" once its provider document has come.
  const auto heading = [&] {
    return std::any_of(v.lines.begin(), v.lines.end(),
                       [](const std::string& l) { return l.starts_with("Scribe \xC2\xB7 ") && l.ends_with(" \xC2\xB7 error"); });
  };
  ASSERT_TRUE(v.until(heading)) << ::testing::PrintToString(v.lines);
  EXPECT_TRUE(v.until([&] { return v.shows(reason); })) << ::testing::PrintToString(v.lines);
}

// The Plans tab's editor: a plan opened with Edit is no unsaved text until it is changed,
// and right after Save, before the host lists its folder again, the list gives the size
// that was written.
TEST(RemoteWindowApp, APlanJustOpenedForEditingIsNotUnsavedAndItsSavedSizeIsListedAtOnce) {
  HostedApp t;
  App& app = *t.h.app;
  const auto folder = std::filesystem::path(app.settings.workspaces[0].directory) / "plans";
  std::filesystem::create_directories(folder);
  const std::string first = "# Alpha\n\nOne.\n", second = "# Alpha\n\nOne.\nTwo, three and four, then five.\n";
  { std::ofstream(folder / "alpha.md", std::ios::binary) << first; }
  RemoteView v(t);
  v.capture = true;
  open_tab(v, remote::RemoteTab::Plans);
  ASSERT_TRUE(v.until([&] { return v.controls.contains("plans/row/alpha"); })) << v.text;
  v.click("plans/row/alpha");
  ASSERT_TRUE(v.until([&] { return v.plans().view.open_document && v.controls.contains("plans/Edit"); })) << v.text;
  const std::string old_size = plans::plan_size_text(first.size()), new_size = plans::plan_size_text(second.size());
  ASSERT_NE(v.text.find(old_size), std::string::npos) << v.text;

  v.click("plans/Edit");
  ASSERT_TRUE(plans::has_plan_draft(v.plans().view, "alpha"));
  v.draw();
  EXPECT_EQ(v.text.find("unsaved"), std::string::npos) << v.text;
  v.plans().view.drafts["alpha"].text = second;
  v.draw();
  EXPECT_NE(v.text.find("unsaved"), std::string::npos) << v.text;

  // The host's listing is held at the one before the save: what the list says then is the
  // view's own.
  const std::string listing = sync::encode_document_key(sync::doc::Plans{});
  const sync::SharedTree before = v.snapshot.documents.at(listing);
  v.adjust = [&](remote::ViewerSnapshot& s) { s.documents[listing] = before; };
  v.click("plans/Save");
  ASSERT_TRUE(v.plans().pending);
  ASSERT_TRUE(v.until([&] { return !v.plans().pending; })) << v.text;
  EXPECT_EQ(slurp(folder / "alpha.md"), second);
  EXPECT_TRUE(v.plans().view.error.empty()) << v.plans().view.error;
  v.draw();
  EXPECT_NE(v.text.find(new_size), std::string::npos) << v.text;
  EXPECT_EQ(v.text.find(old_size), std::string::npos) << v.text;
  EXPECT_EQ(v.text.find("unsaved"), std::string::npos) << v.text;
}

}  // namespace
}  // namespace kestrane::app
