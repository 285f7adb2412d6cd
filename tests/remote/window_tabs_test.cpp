// The Tasks, Managers, Plans and Details tabs of the remote workspace window over fake
// viewer snapshots: real ImGui frames, one click per action, the host's replies and
// documents fed in between.
// The plans panel's changes wait for their receipt and settle against the host's plan; the
// settings draft follows the host's revision where its values did not move; the folder
// picker walks the host's listings into the draft; the deletion carries the revision.
#include <gtest/gtest.h>

#include "json/record.h"
#include "manager/records/commands_json.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "plans/records_json.h"
#include "remote/window/details_tab.h"
#include "remote/window/manager_tabs.h"
#include "remote/window/plans_tab.h"
#include "remote/window/requests.h"
#include "support/layout_check.h"
#include "ui/repaint.h"
#include "window_harness.h"

namespace kestrane::remote {
namespace {

using namespace std::chrono_literals;

// A host's workspace document as the host writes it: the record, its revision, the switch.
sync::SharedTree workspace_document_at(std::string revision, std::string name = "api-server",
                                    std::string directory = "/srv/api", bool administration = true) {
  store::Workspace w;
  w.id = 7;
  w.name = std::move(name);
  w.directory = std::move(directory);
  w.groups = {"Build"};
  w.group_ids = {11};
  w.seats = {4};
  json::Value doc = testing::workspace_document_of(w, std::move(revision));
  doc["administration"] = administration;
  return std::make_shared<const sync::Tree>(std::move(doc));
}

sync::SharedTree plan_document(std::string name, std::string content, std::string revision) {
  return std::make_shared<const sync::Tree>(json::Value{{"content", std::move(content)},
                                                        {"name", name},
                                                        {"observation_error", nullptr},
                                                        {"revision", std::move(revision)},
                                                        {"title", name}});
}

sync::SharedTree plans_document(std::vector<std::string> names) {
  json::Value list = json::Value::array();
  for (auto& n : names)
    list.push_back(json::Value{{"bytes", 10u}, {"name", n}, {"revision", "r"}, {"title", n}, {"updated", 1u}});
  return std::make_shared<const sync::Tree>(json::Value{{"plans", std::move(list)}, {"truncated", false}});
}

struct TabsWindow : testing::ViewHarness {
  explicit TabsWindow(RemoteTab tab) {
    view.workspace_key = "ws-api";
    view.host_incarnation = "inc-1";
    view.status = "Connected directly";
    view.records = std::make_shared<const sync::RecordSet>();
    state.current_tab = static_cast<std::uint8_t>(tab);
  }
  void set(const sync::Document& d, sync::SharedTree tree) { view.documents[sync::encode_document_key(d)] = std::move(tree); }
  void receipt(std::string id, manager::CommandState state, std::string detail) {
    view.command_replies[id] = sync::reply::CommandReceipt{id, state, std::move(detail)};
  }
  RemotePlansState& plans() { return state.tabs.plans; }
};

// --- Plans -----------------------------------------------------------------------------

// The host's plan "notes" ("old\n" at r1) open, "Edit" clicked and the draft made `text`.
void editing_notes(TabsWindow& w, std::string text) {
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-1"));
  w.set(sync::doc::Plans{}, plans_document({"notes"}));
  w.plans().plan_to_open = "notes";
  w.set(sync::doc::Plan{"notes"}, plan_document("notes", "old\n", "r1"));
  w.click("plans/Edit");
  ASSERT_TRUE(plans::has_plan_draft(w.plans().view, "notes"));
  w.plans().view.drafts["notes"].text = std::move(text);
}

TEST(RemotePlansTab, ANewPlanIsOneWriteAndTheTabWaitsForItsReceiptAndPlan) {
  TabsWindow w(RemoteTab::Plans);
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-1"));
  w.set(sync::doc::Plans{}, plans_document({}));
  w.plans().view.new_plan_title = "  Release checklist  ";
  w.click("plans/Create plan");
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0], actions::Action{(actions::Plan{"release-checklist", std::nullopt,
                                                       actions::plan::Write{"# Release checklist\n\n"}})});
  w.frame();
  EXPECT_TRUE(w.shows(plans_text::kWaiting));
  // Accepted, then Queued: still waiting, nothing more sent.
  w.receipt("cmd-1", manager::CommandState::Queued, "Queued");
  w.click("plans/Create plan");
  EXPECT_EQ(w.sent.size(), 1u);
  EXPECT_TRUE(w.shows(plans_text::kWaiting));
  // Completed, with the new plan's document but a listing still without it: waiting, so
  // the list never says there are no plans once the tab has settled.
  w.receipt("cmd-1", manager::CommandState::Completed, "Saved plan at revision abc");
  w.set(sync::doc::Plan{"release-checklist"}, plan_document("release-checklist", "# Release checklist\n\n", "abc"));
  w.frame();
  EXPECT_TRUE(w.plans().pending);
  // The host's listing with it: settled, open, listed, no "differs".
  w.set(sync::doc::Plans{}, plans_document({"release-checklist"}));
  w.frame();
  EXPECT_FALSE(w.plans().pending);
  ASSERT_EQ(w.plans().view.entries.size(), 1u);
  EXPECT_EQ(w.plans().view.entries[0].name, "release-checklist");
  w.frame();
  EXPECT_FALSE(w.shows(plans_text::kWaiting));
  EXPECT_EQ(w.plans().view.selected, std::optional<std::string>("release-checklist"));
  ASSERT_TRUE(w.plans().view.open_document);
  EXPECT_EQ(w.plans().view.open_document->revision, "abc");
  EXPECT_EQ(w.plans().view.notice, "Saved plan at revision abc");
}

// The receipt of a save arrives while the shown plan still predates the write. The panel
// asks for the plan at once and settles on the first document after the receipt; only when
// none comes within five seconds does it compare with the shown one.
TEST(RemotePlansTab, ACompletedSaveSettlesAgainstThePlanThatFollowsItsReceipt) {
  // What arrives after the receipt: nothing, the host's plan, the empty document a host
  // serves while it still reads the file, or the plan read before the write sent anew.
  enum class Next { nothing, plan, unread, again };
  struct Case {
    const char* name;
    Next next;
    std::chrono::seconds waited;
    bool settled;
    bool differs;
  } const cases[] = {
      {"the next document holds the text", Next::plan, 0s, true, false},
      {"no document yet", Next::nothing, 4s, false, false},
      {"only an unread document yet", Next::unread, 0s, false, false},
      {"only the old plan sent anew", Next::again, 0s, false, false},
      {"none within five seconds", Next::nothing, 5s, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TabsWindow w(RemoteTab::Plans);
    editing_notes(w, "new\n");
    w.click("plans/Save");
    ASSERT_EQ(w.sent.size(), 1u);
    EXPECT_EQ(w.sent[0], actions::Action{(actions::Plan{"notes", std::string("r1"), actions::plan::Write{"new\n"}})});
    w.requested.clear();
    w.receipt("cmd-1", manager::CommandState::Completed, "Saved plan at revision r2");
    (void)ui::take_repaint_request();
    w.frame();
    // The plan is asked for at once; the stale one shown does not settle the write.
    const auto read = w.read_documents();
    EXPECT_NE(std::find(read.begin(), read.end(), sync::Document{sync::doc::Plan{"notes"}}), read.end());
    EXPECT_TRUE(w.plans().pending);
    EXPECT_TRUE(w.plans().view.notice.empty());
    // The window may draw nothing else meanwhile: the end of the wait asks for a frame.
    const auto repaint = ui::take_repaint_request();
    ASSERT_TRUE(repaint);
    EXPECT_LE(*repaint, 5000);
    if (c.next == Next::plan) w.set(sync::doc::Plan{"notes"}, plan_document("notes", "new\n", "r2"));
    if (c.next == Next::unread) w.set(sync::doc::Plan{"notes"}, std::make_shared<const sync::Tree>(json::Value()));
    if (c.next == Next::again) w.set(sync::doc::Plan{"notes"}, plan_document("notes", "old\n", "r1"));
    w.now += c.waited;
    w.frame();
    EXPECT_EQ(!w.plans().pending, c.settled);
    EXPECT_EQ(w.plans().view.notice.find("The displayed revision differs") != std::string::npos, c.differs)
        << w.plans().view.notice;
    // A settled plain save drops the draft; one that differs keeps it for review.
    if (c.settled) {
      EXPECT_EQ(plans::has_plan_draft(w.plans().view, "notes"), c.differs);
    }
    EXPECT_FALSE(w.plans().view.conflict_revision);
  }
}

TEST(RemotePlansTab, ARefusedSaveKeepsTheDraftAndReturnsEditing) {
  TabsWindow w(RemoteTab::Plans);
  editing_notes(w, "mine\n");
  // The host changed the plan meanwhile: the panel shows its conflict recovery.
  w.set(sync::doc::Plan{"notes"}, plan_document("notes", "theirs\n", "r9"));
  w.click("plans/Save");
  ASSERT_EQ(w.sent.size(), 1u);
  w.receipt("cmd-1", manager::CommandState::Refused, "Plan changed on the host; reload it before saving");
  w.frame();
  w.frame();
  EXPECT_FALSE(w.plans().pending);
  EXPECT_FALSE(w.shows(plans_text::kWaiting));
  EXPECT_EQ(w.plans().view.error, "Plan changed on the host; reload it before saving");
  ASSERT_TRUE(plans::has_plan_draft(w.plans().view, "notes"));
  EXPECT_EQ(w.plans().view.drafts["notes"].text, "mine\n");
  EXPECT_EQ(w.plans().view.conflict_revision, std::optional<std::string>("r9"));
  // Editing is back: a second save goes out.
  w.click("plans/Save");
  EXPECT_EQ(w.sent.size(), 2u);
}

TEST(RemotePlansTab, WithoutAdministrationNothingIsSentAndTheListsStillRefresh) {
  TabsWindow w(RemoteTab::Plans);
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-1", "api-server", "/srv/api", false));
  w.set(sync::doc::Plans{}, plans_document({"notes"}));
  w.plans().view.new_plan_title = "Another";
  w.click("plans/Create plan");
  EXPECT_TRUE(w.sent.empty());
  EXPECT_EQ(std::ranges::count(w.read_documents(), sync::Document{sync::doc::Plans{}}), 1);
  w.now += 1s;
  w.frame();
  EXPECT_EQ(std::ranges::count(w.read_documents(), sync::Document{sync::doc::Plans{}}), 2);
  // No workspace record yet: only the loading line.
  TabsWindow loading(RemoteTab::Plans);
  loading.set(sync::doc::Manager{}, std::make_shared<const sync::Tree>(json::Value::object()));
  loading.frame();
  EXPECT_TRUE(loading.shows(plans_text::kLoading));
}

// --- Details ---------------------------------------------------------------------------

TEST(RemoteDetailsTab, TheDraftFollowsTheHostRevisionWhereItsValuesDidNotMove) {
  const SettingsDraft made{"rev-1", "api", "/srv/api", "api", "/srv/api"};
  const SettingsDraft edited{"rev-1", "api", "/srv/api", "api-renamed", "/srv/api"};
  struct Case {
    const char* name;
    SettingsDraft draft;
    SettingsDraft host;  // as settings_draft_of makes it
    bool changed_line;
    std::string revision_after;
  } const cases[] = {
      {"same revision", edited, {"rev-1", "api", "/srv/api", "api", "/srv/api"}, false, "rev-1"},
      {"the draft's own save landed", edited,
       {"rev-2", "api-renamed", "/srv/api", "api-renamed", "/srv/api"}, false, "rev-2"},
      {"a room changed under an edited draft", edited, {"rev-2", "api", "/srv/api", "api", "/srv/api"}, false,
       "rev-2"},
      {"a room changed under an untouched draft", made, {"rev-2", "api", "/srv/api", "api", "/srv/api"}, false,
       "rev-2"},
      {"renamed on the host", made, {"rev-2", "web", "/srv/api", "web", "/srv/api"}, true, "rev-1"},
      {"moved on the host under an edit", edited, {"rev-2", "api", "/srv/web", "api", "/srv/web"}, true, "rev-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsDraft d = c.draft;
    EXPECT_EQ(settle_settings_draft(d, c.host), c.changed_line);
    EXPECT_EQ(d.base_revision, c.revision_after);
    EXPECT_EQ(d.name, c.draft.name);  // the user's text is never replaced
    EXPECT_EQ(d.directory, c.draft.directory);
  }
}

TEST(RemoteDetailsTab, ASaveCarriesTheDraftsRevisionAndItsOwnResultShowsNoChangedLine) {
  TabsWindow w(RemoteTab::Details);
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-1"));
  w.frame();
  EXPECT_TRUE(w.shows("tab:Details"));
  EXPECT_TRUE(w.shows("Workspace name: api-server"));
  ASSERT_TRUE(w.state.tabs.settings);
  w.state.tabs.settings->name = "api-renamed";
  w.click("details/save");
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0], actions::Action{(actions::WorkspaceSettings{"api-renamed", "/srv/api", "rev-1"})});
  // The host applied it: the next document carries the new name and revision.
  w.receipt("cmd-1", manager::CommandState::Completed, "Host workspace settings saved");
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-2", "api-renamed"));
  w.frame();
  EXPECT_FALSE(w.shows(details_text::kSettingsChanged));
  EXPECT_EQ(w.state.tabs.settings->base_revision, "rev-2");
  // A rename made on the host shows the line; the save would carry the old revision.
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-3", "api-elsewhere"));
  w.frame();
  EXPECT_TRUE(w.shows(details_text::kSettingsChanged));
  EXPECT_EQ(w.state.tabs.settings->base_revision, "rev-2");
  EXPECT_EQ(w.state.tabs.settings->name, "api-renamed");
  // Without administration the save is disabled and sends nothing.
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-3", "api-elsewhere", "/srv/api", false));
  w.frame();
  EXPECT_TRUE(w.shows(std::string(details_text::kSave) + " (disabled)"));
}

// A host's listing of one folder, as its `folders` document.
sync::SharedTree folders_document(std::string path, json::Value parent, std::vector<std::string> folders,
                                  json::Value error = nullptr, bool valid = true) {
  return std::make_shared<const sync::Tree>(json::Value{{"path", std::move(path)},
                                                        {"parent", std::move(parent)},
                                                        {"folders", std::move(folders)},
                                                        {"error", std::move(error)},
                                                        {"valid", valid}});
}

std::size_t folder_reads(const TabsWindow& w, const std::string& path) {
  const auto reads = w.read_documents();
  return static_cast<std::size_t>(std::count(reads.begin(), reads.end(), sync::Document{sync::doc::Folders{path}}));
}

TEST(RemoteDetailsTab, AHostListingReadsAsOneRecordOrNotAtAll) {
  struct Case {
    const char* name;
    const char* json;
    bool reads;
  } const cases[] = {
      {"whole", R"({"path":"/srv","parent":"/","folders":["/srv/a"],"error":null,"valid":true})", true},
      {"a root, without error", R"({"path":"/","parent":null,"folders":[],"valid":true})", true},
      {"unreadable", R"({"path":"/x","parent":"/","folders":[],"error":"Cannot open folder: denied","valid":false})",
       true},
      {"path a number", R"({"path":5,"parent":null,"folders":[],"error":null,"valid":true})", false},
      {"a folder not a text", R"({"path":"/","parent":null,"folders":["/a",1],"error":null,"valid":true})", false},
      {"valid missing", R"({"path":"/","parent":null,"folders":[],"error":null})", false},
      {"parent an object", R"({"path":"/a","parent":{},"folders":[],"error":null,"valid":true})", false},
      {"an empty array", "[]", false},
      {"the array form", R"(["/srv","/",["/srv/a"],null,true])", true},
      {"the array form at a root", R"(["/",null,[],null,true])", true},
      {"an array of four", R"(["/",null,[],null])", false},
      {"an array of six", R"(["/",null,[],null,true,0])", false},
      {"an array with valid a text", R"(["/",null,[],null,"yes"])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_folder_listing(testing::parsed(c.json)).has_value(), c.reads);
  }
  std::vector<std::string> many(1001, "/a");
  EXPECT_FALSE(read_folder_listing(*folders_document("/", nullptr, many)));
  many.pop_back();
  EXPECT_TRUE(read_folder_listing(*folders_document("/", nullptr, many)));
}

TEST(RemoteDetailsTab, ThePickerWalksTheHostsFoldersAndUsingOneFillsTheDraft) {
  TabsWindow w(RemoteTab::Details);
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-1"));
  w.frame();
  EXPECT_TRUE(w.shows(details_text::kChooseFolder));
  EXPECT_EQ(folder_reads(w, "/srv/api"), 0u);  // closed: no listing is asked for

  // Opening asks for the draft's folder at once (the refresh stamp is a second from due).
  w.click("details/Choose project folder");
  ASSERT_EQ(w.state.tabs.folder_picker_path, "/srv/api");
  w.frame();
  EXPECT_EQ(folder_reads(w, "/srv/api"), 1u);
  EXPECT_TRUE(w.shows(details_text::kLoadingFolders));
  EXPECT_TRUE(w.shows(details_text::kCancelFolders));

  w.set(sync::doc::Folders{"/srv/api"}, folders_document("/srv/api", "/srv", {"/srv/api/alpha", "/srv/api/beta"}));
  w.frame();
  EXPECT_FALSE(w.shows(details_text::kLoadingFolders));
  EXPECT_TRUE(w.shows("▸ alpha"));
  EXPECT_TRUE(w.shows("▸ beta"));
  EXPECT_TRUE(w.shows("Use this folder"));

  // Going into a folder: the picker moves there and asks for it at once.
  w.click("details/▸ beta");
  EXPECT_EQ(w.state.tabs.folder_picker_path, "/srv/api/beta");
  w.frame();
  EXPECT_EQ(folder_reads(w, "/srv/api/beta"), 1u);
  EXPECT_TRUE(w.shows(details_text::kLoadingFolders));
  w.set(sync::doc::Folders{"/srv/api/beta"}, folders_document("/srv/api/beta", "/srv/api", {}));
  w.frame();
  EXPECT_TRUE(w.shows("No folders here."));

  // Its parent is the listing's, already listed.
  w.click("details/Parent folder");
  EXPECT_EQ(w.state.tabs.folder_picker_path, "/srv/api");
  w.frame();
  EXPECT_TRUE(w.shows("▸ alpha"));

  // Using a folder fills the field and closes the picker; the save carries it.
  w.click("details/▸ alpha");
  w.set(sync::doc::Folders{"/srv/api/alpha"}, folders_document("/srv/api/alpha", "/srv/api", {}));
  w.click("details/Use this folder");
  EXPECT_FALSE(w.state.tabs.folder_picker_path);
  ASSERT_TRUE(w.state.tabs.settings);
  EXPECT_EQ(w.state.tabs.settings->directory, "/srv/api/alpha");
  w.frame();
  EXPECT_TRUE(w.shows(std::string(details_text::kFolder) + ": /srv/api/alpha"));
  EXPECT_FALSE(w.shows(details_text::kCancelFolders));
  EXPECT_TRUE(w.sent.empty());
  w.click("details/save");
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0], actions::Action{(actions::WorkspaceSettings{"api-server", "/srv/api/alpha", "rev-1"})});
}

TEST(RemoteDetailsTab, AnUnusableListingOrARootGoesNowhereAndCancelKeepsTheDraft) {
  TabsWindow w(RemoteTab::Details);
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-1", "api-server", "/gone"));
  w.click("details/Choose project folder");
  const std::string error = "Cannot open folder: No such file or directory";
  w.set(sync::doc::Folders{"/gone"}, folders_document("/gone", "/", {}, error, false));
  w.frame();
  EXPECT_TRUE(w.shows(error));
  EXPECT_TRUE(w.shows("Use this folder (disabled)"));
  w.click("details/Use this folder");
  EXPECT_EQ(w.state.tabs.folder_picker_path, "/gone");
  EXPECT_EQ(w.state.tabs.settings->directory, "/gone");

  // The host's root has no parent: the button leaves the picker where it is.
  w.click("details/Parent folder");
  ASSERT_EQ(w.state.tabs.folder_picker_path, "/");
  w.set(sync::doc::Folders{"/"}, folders_document("/", nullptr, {"/srv"}));
  w.click("details/Parent folder");
  EXPECT_EQ(w.state.tabs.folder_picker_path, "/");

  // A document that does not read as a listing is still waited for.
  w.set(sync::doc::Folders{"/"}, std::make_shared<const sync::Tree>(testing::parsed(R"({"path":"/"})")));
  w.frame();
  EXPECT_TRUE(w.shows(details_text::kLoadingFolders));

  w.click("details/Cancel folder selection");
  EXPECT_FALSE(w.state.tabs.folder_picker_path);
  EXPECT_EQ(w.state.tabs.settings->directory, "/gone");
  w.requested.clear();
  w.now += 2s;
  w.frame();
  EXPECT_EQ(folder_reads(w, "/"), 0u);
  EXPECT_FALSE(w.shows(details_text::kLoadingFolders));
  EXPECT_TRUE(w.sent.empty());

  // Without administration the picker cannot be opened.
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-1", "api-server", "/gone", false));
  w.click("details/Choose project folder");
  EXPECT_FALSE(w.state.tabs.folder_picker_path);
  EXPECT_TRUE(w.shows(std::string(details_text::kChooseFolder) + " (disabled)"));
}

TEST(RemoteDetailsTab, TheRecordAndTheDeletionOpenOnRequestAndTheDeletionCarriesTheRevision) {
  TabsWindow w(RemoteTab::Details);
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-4"));
  w.frame();
  // Both sections are closed at first.
  EXPECT_TRUE(w.shows(details_text::kDetails));
  EXPECT_TRUE(w.shows(details_text::kRemoval));
  EXPECT_FALSE(w.shows("section:workspace"));
  EXPECT_FALSE(w.shows(details_text::kRemovalNote));

  w.click("details/Workspace details");
  w.frame();
  EXPECT_TRUE(w.shows("section:workspace"));
  EXPECT_TRUE(w.shows("section:revision"));

  w.click("details/Delete workspace");
  w.frame();
  EXPECT_TRUE(w.shows(details_text::kRemovalNote));
  EXPECT_TRUE(w.sent.empty());  // opening the section is not the confirmation
  w.click("details/Confirm delete workspace on host");
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0], actions::Action{actions::DeleteWorkspace{"rev-4"}});

  // Without administration, or while reconnecting, the line stays and the button sends nothing.
  for (const bool administration : {false, true}) {
    SCOPED_TRACE(administration);
    w.set(sync::doc::Workspace{}, workspace_document_at("rev-5", "api-server", "/srv/api", administration));
    w.view.status = administration ? std::string(kReconnecting) : "Connected directly";
    w.click("details/Confirm delete workspace on host");
    w.frame();
    EXPECT_TRUE(w.shows(details_text::kRemovalNote));
    EXPECT_TRUE(w.shows(std::string(details_text::kConfirmRemoval) + " (disabled)"));
    EXPECT_EQ(w.sent.size(), 1u);
  }
}

// --- Tasks and Managers ----------------------------------------------------------------

// The host's manager document as its projection writes it: each section its records.
sync::SharedTree manager_document(const manager::ManagerSnapshot& s, bool gauge = true) {
  json::Value d = json::Value::object();
  const auto put = [&](const char* key, const auto& list) {
    auto value = json::to_value(list);
    EXPECT_TRUE(value) << key;
    d[key] = value ? *value : json::Value::array();
  };
  put("audit", s.audit);
  put("handoffs", s.handoffs.receipts);
  put("tool_receipts", s.receipts);
  put("tasks", s.tasks);
  put("agents", s.agents);
  put("rooms", s.groups);
  put("roles", s.managers);
  put("templates", s.templates);
  put("deliveries", s.deliveries);
  put("launches", s.launches);
  put("events", s.pending_events);
  put("outcomes", s.outcomes);
  put("steps", s.task_step_journals);
  put("plans", s.plan_index.plans);
  d["field_move_orphans"] = json::Value::array();
  if (gauge) put("gauge", manager::SnapshotGauge{});
  return std::make_shared<const sync::Tree>(std::move(d));
}

// Workspace 7 with room 11 "Build", agent 21 "Astra" in it, and task 31 linking plan "notes".
manager::ManagerSnapshot hosted_manager() {
  manager::ManagerSnapshot s = manager::fresh_manager_snapshot();
  manager::GroupRecord room;
  room.id = 11;
  room.workspace_id = 7;
  room.display_name = "Build";
  s.groups.push_back(room);
  manager::AgentRecord agent;
  agent.id = 21;
  agent.workspace_id = 7;
  agent.group_id = 11;
  agent.display_name = "Astra";
  agent.generation = 3;
  s.agents.push_back(agent);
  manager::ManagedTask task;
  task.id = 31;
  task.workspace_id = 7;
  task.group_id = 11;
  task.title = "Write the notes";
  task.revision = 2;
  task.plan_links.push_back(plans::PlanLink{"notes", plans::PlanLinkRole::ImplementationSpec,
                                            plans::PlanLinkRequirement::Required, "r", 1, 1});
  s.tasks.push_back(task);
  return s;
}

bool asked_for(const TabsWindow& w, const sync::Document& d) {
  const std::vector<sync::Document> read = w.read_documents();
  return std::find(read.begin(), read.end(), d) != read.end();
}

TEST(RemoteTasksTab, ANewTaskIsOneManagerActionToTheHostAndTheFormEmpties) {
  struct Case {
    bool administration;
    std::size_t sent;
  } const cases[] = {{true, 1}, {false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.administration);
    TabsWindow w(RemoteTab::Tasks);
    w.set(sync::doc::Workspace{}, workspace_document_at("rev-1", "api-server", "/srv/api", c.administration));
    w.set(sync::doc::Manager{}, manager_document(hosted_manager()));
    w.frame();
    EXPECT_TRUE(w.shows("tab:Tasks"));
    EXPECT_TRUE(w.shows("Tasks"));
    // The board asks for the host's plan list with its documents.
    EXPECT_TRUE(asked_for(w, sync::doc::Plans{}));
    w.click("tasks-new-task");
    w.frame();
    if (!c.sent) {
      // The board is drawn disabled: the form does not open and nothing leaves.
      EXPECT_FALSE(w.controls.contains("task-form-create"));
      EXPECT_TRUE(w.sent.empty());
      continue;
    }
    w.state.tabs.tasks.task_draft.title = "Ship the release";
    w.state.tabs.tasks.task_draft.description = "Tag and publish it.";
    w.state.tabs.tasks.task_draft.acceptance_criteria = "The release is published.";
    w.click("task-form-create");
    ASSERT_EQ(w.sent.size(), c.sent);
    const auto* m = std::get_if<actions::Manager>(&w.sent[0]);
    ASSERT_TRUE(m);
    const auto* create = std::get_if<manager::CreateTaskCommand>(&m->command);
    ASSERT_TRUE(create);
    EXPECT_EQ(create->title, "Ship the release");
    EXPECT_EQ(create->group_id, 11u);
    // Sent is no refusal: the form empties and shows no error; the receipt is the outcome.
    w.frame();
    EXPECT_TRUE(w.state.tabs.tasks.task_draft.title.empty());
    EXPECT_TRUE(w.shows("task-form-error=-"));
    EXPECT_TRUE(w.state.status_line.empty());
    // Accepted keeps waiting; a refusal gives the title back to the empty form, with why.
    w.receipt("cmd-1", manager::CommandState::Accepted, "Accepted");
    w.frame();
    EXPECT_TRUE(w.state.tabs.tasks.task_draft.title.empty());
    w.receipt("cmd-1", manager::CommandState::Failed, "Manager command contains an empty or oversized field");
    w.frame();
    EXPECT_EQ(w.state.tabs.tasks.task_draft.title, "Ship the release");
    EXPECT_EQ(w.state.tabs.tasks.task_draft.create_error, "Manager command contains an empty or oversized field");
    EXPECT_TRUE(w.state.tabs.sent_task_titles.empty());
  }
}

// Without the host's administration the Tasks board, its "Cancel task" window's
// confirmation and the Managers panel are drawn disabled; each says why in a line above
// what it disables, with the window's own reason: the host's switch when its document says
// it is off, else that the host is offline or its administration unknown. With
// administration there is no line.
TEST(RemoteManagerTabs, DrawnDisabledTheySayWhyAboveWhatTheyDisable) {
  struct Case {
    const char* name;
    std::string status;
    bool host_switch;
    std::string_view why;  // empty: no line
  } const cases[] = {
      {"administration on", "Connected directly", true, {}},
      {"the host's switch off", "Connected directly", false, window_text::kAdministrationDisabled},
      {"the host offline", "Reconnecting", true, request_text::kUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string traced = c.why.empty() ? std::string("-") : std::string(c.why);
    // The line, traced as drawn, and where it stands: above `below`.
    const auto says_why = [&](TabsWindow& w, const std::string& key, const std::string& below) {
      EXPECT_TRUE(w.shows(key + "=" + traced)) << key;
      ASSERT_EQ(w.controls.contains(key), !c.why.empty()) << key;
      ASSERT_TRUE(w.controls.contains(below)) << below;
      if (c.why.empty()) return;
      const auto& line = w.controls.at(key);
      EXPECT_LE(line[1] + line[3], w.controls.at(below)[1]) << key << " is not above " << below;
    };
    {
      TabsWindow w(RemoteTab::Tasks);
      w.view.status = c.status;
      w.set(sync::doc::Workspace{}, workspace_document_at("rev-1", "api-server", "/srv/api", c.host_switch));
      w.set(sync::doc::Manager{}, manager_document(hosted_manager()));
      w.frame();
      w.frame();
      says_why(w, "tasks-disabled-reason", "tasks-new-task");
      // The detail's "Cancel task" opened the window (before the host's administration went).
      w.state.tabs.tasks.selected_task = 31;
      w.state.tabs.tasks.cancel_target = manager::CancelTarget{31, 2};
      w.state.tabs.tasks.cancel_reason = "superseded";
      for (int i = 0; i < 3; ++i) w.frame();  // the window takes the height of its row
      EXPECT_TRUE(w.shows(std::string("cancel-confirm-enabled=") + (c.why.empty() ? "true" : "false")));
      says_why(w, "cancel-disabled-reason", "cancel-confirm");
      w.click("cancel-confirm");
      EXPECT_EQ(w.sent.size(), c.why.empty() ? 1u : 0u);
    }
    {
      TabsWindow w(RemoteTab::Managers);
      w.view.status = c.status;
      w.set(sync::doc::Workspace{}, workspace_document_at("rev-1", "api-server", "/srv/api", c.host_switch));
      w.set(sync::doc::Manager{}, manager_document(hosted_manager()));
      w.frame();
      w.frame();
      says_why(w, "managers-disabled-reason", "managers-assign");
    }
  }
}

TEST(RemoteTasksTab, ASettledNewTaskGivesItsTitleBackOnlyWhenRefusedAndTheFormIsEmpty) {
  struct Case {
    const char* name;
    std::optional<manager::CommandState> outcome;  // none: a local refusal
    std::string typed;                              // the form's title meanwhile
    std::string title;                              // after
  } const cases[] = {
      {"refused", manager::CommandState::Refused, "", "Ship"},
      {"local refusal", std::nullopt, "", "Ship"},
      {"refused, a new title typed", manager::CommandState::Refused, "Next", "Next"},
      {"completed", manager::CommandState::Completed, "", ""},
      {"uncertain: it may exist", manager::CommandState::Uncertain, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerSnapshot view;
    RemoteTabsState tabs;
    tabs.sent_task_titles["cmd-1"] = "Ship";
    tabs.tasks.task_draft.title = c.typed;
    restore_refused_task_titles(view, tabs);  // no reply yet: kept
    EXPECT_EQ(tabs.sent_task_titles.size(), 1u);
    if (c.outcome)
      view.command_replies["cmd-1"] = sync::reply::CommandReceipt{"cmd-1", *c.outcome, "why"};
    else
      view.command_replies["cmd-1"] = sync::reply::CommandRefused{"cmd-1", "why"};
    restore_refused_task_titles(view, tabs);
    EXPECT_EQ(tabs.tasks.task_draft.title, c.title);
    EXPECT_TRUE(tabs.sent_task_titles.empty());
  }
}

TEST(RemoteTasksTab, TheBoardDrawsBeforeThePlansAndOpenPlanAndOpenTaskMoveBetweenTabs) {
  TabsWindow w(RemoteTab::Tasks);
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-1"));
  // No gauge in the document and no plans document yet: the board still draws.
  w.set(sync::doc::Manager{}, manager_document(hosted_manager(), false));
  w.state.tabs.tasks.selected_task = 31;
  w.frame();
  EXPECT_TRUE(w.controls.contains("task-open-plan-0"));
  EXPECT_EQ(remote_plan_catalog(w.state.tabs, nullptr, "/srv/api"), nullptr);
  w.set(sync::doc::Plans{}, plans_document({"notes", "other"}));
  w.click("task-open-plan-0");
  EXPECT_EQ(w.state.current_tab, static_cast<std::uint8_t>(RemoteTab::Plans));
  // The next frames: the strip follows to Plans, the panel opens the plan and asks for it.
  w.requested.clear();
  w.frame();
  w.frame();
  EXPECT_EQ(w.state.current_tab, static_cast<std::uint8_t>(RemoteTab::Plans));
  EXPECT_EQ(w.plans().view.selected, std::optional<std::string>("notes"));
  EXPECT_TRUE(asked_for(w, sync::doc::Plan{"notes"}));

  // The plan's linked task: "Open task" goes back to the board with it selected, and the
  // strip follows rather than snapping back to Plans.
  w.set(sync::doc::Plan{"notes"}, plan_document("notes", "# Notes\n", "r"));
  w.state.tabs.tasks.selected_task.reset();
  w.click("plans/Open task");
  w.frame();
  w.frame();
  EXPECT_EQ(w.state.current_tab, static_cast<std::uint8_t>(RemoteTab::Tasks));
  EXPECT_EQ(w.state.tabs.tasks.selected_task, std::optional<manager::TaskId>(31));
}

TEST(RemoteTasksTab, AMissingGaugeReadsAsNoSizeWithAnUpdatePendingAgainstALimitOfOne) {
  struct Case {
    std::optional<json::Value> gauge;
    const char* line;
  } const cases[] = {
      {std::nullopt, "snapshot-gauge=Manager snapshot: size unavailable / 1 bytes"},
      {json::Value("broken"), "snapshot-gauge=Manager snapshot: size unavailable / 1 bytes"},
      {json::Value{{"bytes", 10u}, {"pending", false}, {"limit", 40u}}, "snapshot-gauge=Manager snapshot: 10 / 40 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TabsWindow w(RemoteTab::Tasks);
    w.set(sync::doc::Workspace{}, workspace_document_at("rev-1"));
    json::Value d = *manager_document(hosted_manager(), false);
    if (c.gauge) d["gauge"] = *c.gauge;
    w.set(sync::doc::Manager{}, std::make_shared<const sync::Tree>(std::move(d)));
    w.frame();
    EXPECT_TRUE(w.shows(c.line)) << ::testing::PrintToString(w.lines);
  }
}

TEST(RemoteManagerTabs, ASectionThatDidNotReadIsNamedWithItsReasonOnTheFirstReadToo) {
  for (RemoteTab tab : {RemoteTab::Tasks, RemoteTab::Managers}) {
    SCOPED_TRACE(static_cast<int>(tab));
    TabsWindow w(tab);
    w.set(sync::doc::Workspace{}, workspace_document_at("rev-1"));
    json::Value d = *manager_document(hosted_manager());
    d["tasks"][0]["state"] = "sleeping";
    d["roles"] = json::Value::object();
    w.set(sync::doc::Manager{}, std::make_shared<const sync::Tree>(std::move(d)));
    w.frame();
    const auto line_with = [&](std::string_view start) {
      for (const std::string& l : w.lines)
        if (l.starts_with(start)) return l;
      return std::string();
    };
    EXPECT_EQ(line_with("The host's \"roles\""), "The host's \"roles\" section could not be read: section is not an array")
        << ::testing::PrintToString(w.lines);
    const std::string tasks = line_with("The host's \"tasks\" section could not be read: ");
    EXPECT_NE(tasks.find("sleeping"), std::string::npos) << ::testing::PrintToString(w.lines);
    // A document that reads again: no such line.
    w.set(sync::doc::Manager{}, manager_document(hosted_manager()));
    w.frame();
    EXPECT_EQ(line_with("The host's \""), "") << ::testing::PrintToString(w.lines);
  }
}

TEST(RemoteTasksTab, ThePlanCatalogIsTheHostsListByNameMadeOncePerDocument) {
  RemoteTabsState tabs;
  json::Value list = json::Value::array();
  list.push_back(json::Value{{"bytes", 5u}, {"name", "zeta"}, {"revision", "rz"}, {"title", "Zeta"}, {"updated", 2u}});
  list.push_back(json::Value{{"bytes", 5u}, {"name", "alpha"}, {"revision", nullptr}, {"updated", 2u}});
  list.push_back(json::Value{{"bytes", -1}, {"name", "broken"}, {"updated", 2u}});
  list.push_back(json::Value{{"bytes", 7u}, {"name", "zeta"}, {"revision", "late"}, {"updated", 3u}});
  const auto doc = std::make_shared<const sync::Tree>(json::Value{{"plans", std::move(list)}, {"truncated", true}});
  const auto catalog = remote_plan_catalog(tabs, doc, "/srv/api");
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->plans.size(), 2u);
  EXPECT_EQ(catalog->plans[0], (plans::PlanSummary{"alpha", "alpha", std::nullopt, 5, 2}));
  EXPECT_EQ(catalog->plans[1], (plans::PlanSummary{"zeta", "Zeta", "rz", 5, 2}));
  EXPECT_EQ(catalog->index.at("zeta"), 1u);
  EXPECT_TRUE(catalog->truncated);
  EXPECT_EQ(plans::catalog_plan_revision(*catalog, "zeta"), std::optional<std::string>("rz"));
  // The same document gives the same catalog; another one a new token.
  EXPECT_EQ(remote_plan_catalog(tabs, doc, "/srv/api"), catalog);
  const auto next = remote_plan_catalog(tabs, plans_document({"x"}), "/srv/api");
  EXPECT_NE(next->token, catalog->token);
}

TEST(RemoteManagersTab, AssigningAManagerIsOneRoleActionAndConsoleOpensHistory) {
  TabsWindow w(RemoteTab::Managers);
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-1"));
  manager::ManagerSnapshot hosted = hosted_manager();
  w.set(sync::doc::Manager{}, manager_document(hosted));
  w.state.tabs.roles.assign_agent = 21;
  w.click("managers-assign");
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0], actions::Action{(actions::Role{manager::WorkspaceScope{7}, 0, 21, std::nullopt})});
  EXPECT_TRUE(w.shows("Managers"));

  // The host's next document holds the role: "Console" opens its conversation beside.
  manager::ManagerRecord role;
  role.agent_id = 21;
  role.scope = manager::WorkspaceScope{7};
  role.role_revision = 1;
  hosted.managers.push_back(role);
  w.set(sync::doc::Manager{}, manager_document(hosted));
  w.click("manager-console-0");
  EXPECT_EQ(w.state.side_tab, std::optional<RemoteTab>(RemoteTab::History));
  EXPECT_EQ(w.state.history.selected_agent, std::optional<std::uint64_t>(21));
  EXPECT_EQ(w.state.current_tab, static_cast<std::uint8_t>(RemoteTab::Managers));

  // The panel's chosen agent's provider state is asked for (a template takes its revision).
  w.state.tabs.roles.recipient = 21;
  w.now += 2s;
  w.frame();
  EXPECT_TRUE(asked_for(w, sync::doc::Provider{21}));

  // Without administration nothing leaves; without the manager document only the heading.
  TabsWindow off(RemoteTab::Managers);
  off.set(sync::doc::Workspace{}, workspace_document_at("rev-1", "api-server", "/srv/api", false));
  off.set(sync::doc::Manager{}, manager_document(hosted_manager()));
  off.state.tabs.roles.assign_agent = 21;
  off.click("managers-assign");
  EXPECT_TRUE(off.sent.empty());
  TabsWindow empty(RemoteTab::Managers);
  empty.set(sync::doc::Workspace{}, workspace_document_at("rev-1"));
  empty.frame();
  EXPECT_TRUE(empty.shows("Managers"));
  EXPECT_FALSE(empty.controls.contains("managers-assign"));
}

// One click on a tab chooses it for good: the frames after it keep that tab and draw the
// strip where it was, for the tabs that scroll as for the campus.
TEST(RemoteWindowTabs, AClickedTabStaysChosenFrameAfterFrame) {
  TabsWindow w(RemoteTab::Campus);
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-1"));
  const std::vector<std::pair<std::string, RemoteTab>> tabs = {{"remote-tab-tasks", RemoteTab::Tasks},
                                                               {"remote-tab-managers", RemoteTab::Managers},
                                                               {"remote-tab-plans", RemoteTab::Plans},
                                                               {"remote-tab-connections", RemoteTab::Connections},
                                                               {"remote-tab-details", RemoteTab::Details},
                                                               {"remote-tab-campus", RemoteTab::Campus}};
  w.frame();  // a new tab bar places its tabs in its second frame
  for (const auto& [control, tab] : tabs) {
    ASSERT_NO_FATAL_FAILURE(w.click(control));
    w.frame();
    const auto placed = w.controls.at(control);
    for (int i = 0; i < 5; ++i) {
      w.frame();
      EXPECT_EQ(w.state.current_tab, static_cast<std::uint8_t>(tab)) << control << " frame " << i;
      EXPECT_EQ(w.controls.at(control), placed) << control << " frame " << i;
    }
  }
}

// The area a 1280 × 720 window leaves the view (1000 × 513 within the page's margins) on
// the Tasks tab under 12 and 20 of the host's replies: the board keeps its own area above
// the lines' region of at most four rows, its controls whole in it, and the newest reply
// is in view.
TEST(RemoteTasksTab, UnderManyRepliesTheBoardKeepsItsAreaAboveTheLines) {
  using kestrane::testing::inside_panel;
  using kestrane::testing::LayoutRects;
  for (const std::size_t replies : {std::size_t{12}, std::size_t{20}}) {
    SCOPED_TRACE(std::to_string(replies) + " replies");
    TabsWindow w(RemoteTab::Tasks);
    w.fixture.io().DisplaySize = ImVec2(1000, 513);
    w.set(sync::doc::Workspace{}, workspace_document_at("rev-1"));
    w.set(sync::doc::Manager{}, manager_document(hosted_manager()));
    w.set(sync::doc::Plans{}, plans_document({"notes"}));
    w.frame();
    for (std::size_t i = 0; i < replies; ++i)
      w.receipt("c-" + std::to_string(100 + i), manager::CommandState::Completed,
                "Host room created " + std::to_string(i));
    w.frame();
    w.frame();
    LayoutRects now(w.controls.begin(), w.controls.end());
    now["area"] = {0, 0, 1000, 513};
    EXPECT_TRUE(inside_panel(now, "area", {"remote-tab-area", "remote-outcomes"}));
    EXPECT_TRUE(kestrane::testing::none_overlap(now, {"remote-tab-area", "remote-outcomes"}));
    EXPECT_TRUE(inside_panel(now, "remote-tab-area", {"tasks-search", "tasks-clear", "tasks-new-task"}));
    EXPECT_TRUE(inside_panel(now, "remote-outcomes", {"remote-outcome-" + std::to_string(replies - 1)}));
    EXPECT_LE(now["remote-outcomes"][3], kOutcomeRows * (now["remote-outcome-0"][3] + ImGui::GetStyle().ItemSpacing.y));
  }
}

// A long refusal under the Tasks tab of a 1280 × 720 window (its view 1000 × 513): the
// region of outcome lines is as tall as the refusal's words wrap it, not as its bare width
// divided by the region's, so a refusal that wraps to one row more than that division says
// is shown whole, from its first word; one longer than the region's four rows starts at its
// first word too, its end a scroll away.
TEST(RemoteOutcomes, ALongRefusalIsShownWholeFromItsFirstWord) {
  using kestrane::testing::inside_panel;
  TabsWindow w(RemoteTab::Tasks);
  w.fixture.io().DisplaySize = ImVec2(1000, 513);
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-1"));
  w.set(sync::doc::Manager{}, manager_document(hosted_manager()));
  w.view.command_replies["c-1"] = sync::reply::CommandRefused{"c-1", "Refused"};
  w.frame();
  w.frame();
  ASSERT_TRUE(w.controls.contains("remote-outcomes"));
  const float width = w.controls.at("remote-outcomes")[2];
  // Long words leave much of each row's end empty. The refusals: the first whose words
  // wrap to three rows where its bare width makes two, and one of six rows.
  std::string wraps_later, six_rows;
  w.fixture.frame([&] {
    std::string text;
    for (int n = 0; n < 400 && (wraps_later.empty() || six_rows.empty()); ++n) {
      text += n % 3 ? "/srv/projects/api-server/src/generated/module-" + std::to_string(n) + ".cpp "
                    : std::string("refused ");
      const float bare = ImGui::CalcTextSize(text.c_str()).x;
      const float rows = ImGui::CalcTextSize(text.c_str(), nullptr, false, width).y / ImGui::GetFontSize();
      if (wraps_later.empty() && std::ceil(bare / width) == 2 && std::lround(rows) == 3) wraps_later = text;
      if (six_rows.empty() && std::lround(rows) == 6) six_rows = text;
    }
    w.draw();
  });
  ASSERT_FALSE(wraps_later.empty());
  ASSERT_FALSE(six_rows.empty());
  for (const bool whole : {true, false}) {
    const std::string& refusal = whole ? wraps_later : six_rows;
    SCOPED_TRACE(whole ? "three rows" : "six rows");
    w.view.command_replies["c-1"] = sync::reply::CommandRefused{"c-1", refusal};
    w.frame();
    w.frame();
    ASSERT_TRUE(w.shows(refusal));
    const auto region = w.controls.at("remote-outcomes"), line = w.controls.at("remote-outcome-0");
    EXPECT_NEAR(line[1], region[1], kestrane::testing::kLayoutSlack) << "the first word is out of view";
    if (whole) {
      EXPECT_TRUE(inside_panel(w.controls, "remote-outcomes", {"remote-outcome-0"})) << "not shown whole";
      EXPECT_NEAR(line[3], 3 * ImGui::GetFontSize(), kestrane::testing::kLayoutSlack);
    } else {
      EXPECT_GT(line[1] + line[3], region[1] + region[3]);
      EXPECT_LE(region[3], kOutcomeRows * (ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y));
    }
  }
}

// Beside the side panel of a 1280 × 720 window the view is 555 wide within the page's
// margins: every tab of the strip reads whole there, its label within its tab.
TEST(RemoteWindowTabs, BesideTheSidePanelEveryTabReadsWhole) {
  TabsWindow w(RemoteTab::Campus);
  w.fixture.io().DisplaySize = ImVec2(555, 513);
  w.set(sync::doc::Workspace{}, workspace_document_at("rev-1"));
  for (int i = 0; i < 3; ++i) w.frame();  // a new tab bar places its tabs in its second frame
  const std::vector<std::pair<std::string, const char*>> tabs = {
      {"remote-tab-campus", "Campus"},   {"remote-tab-tasks", "Tasks"},     {"remote-tab-managers", "Managers"},
      {"remote-tab-plans", "Plans"},     {"remote-tab-connections", "Connections"},
      {"remote-tab-details", "Details"}, {"remote-tab-history", "History"}, {"remote-tab-terminals", "Terminals"}};
  for (const auto& [control, label] : tabs) {
    ASSERT_TRUE(w.controls.contains(control)) << control;
    const auto& [x, y, width, height] = w.controls.at(control);
    EXPECT_GE(width, ImGui::CalcTextSize(label).x + 2.0f) << label << " is shortened";
    EXPECT_LE(x + width, 555.0f + kestrane::testing::kLayoutSlack) << label;
  }
}

}  // namespace
}  // namespace kestrane::remote
