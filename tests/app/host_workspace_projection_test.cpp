// The workspace-level documents a host projects for its viewers, from a headless window
// application: the workspace document against its golden file (the revision the digest of
// the compact workspace, keys in byte order, account keys only a flag, free desks that
// count pending launches and leave the workspace manager out, a kept agent's card),
// notifications and manager documents kept to the workspace, and the documents whose
// disk reads run on workers: nothing is read in a frame, a read not yet back answers
// "still being read", and a folder listing that never returns holds up no frame.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/app_fixture.h"
#include "app/host_administration.h"
#include "app/host_documents.h"
#include "app/host_projections.h"
#include "app/manager_host.h"
#include "console/console.h"
#include "json/digest.h"
#include "json/text_writer.h"
#include "manager/runtime/gated.h"
#include "plans/plans.h"
#include "store/settings_json.h"
#include "support/golden.h"
#include "support/temp_dir.h"

namespace kestrane::app {
namespace {

using testing::Harness;
using testing::MemorySettingsFile;

// Page reads are compared with this text byte for byte, so the style has to stay compact.
std::string compact(const json::Value& v) {
  std::string out;
  json::TextWriter w(out, json::Style::compact);
  json::write_value_tree(w, v);
  return out;
}

std::string pretty(const json::Value& v) {
  std::string out;
  json::TextWriter w(out, json::Style::indented);
  json::write_value_tree(w, v);
  return out;
}

// The helper it calls has the same name, so the call is fully qualified: a bare `expect_golden`
// would find this two-argument function instead. The text compared is the indented form plus a
// newline.
void expect_golden(const json::Value& value, const std::string& name) {
  kestrane::testing::expect_golden("app", name, pretty(value) + "\n");
}

// Members are initialized in the order they are declared, and each needs the ones above it: `h`
// takes `file`, `app` refers into `h`, and `id` is read from the settings the app has loaded.
// Destruction runs backwards, so the application is gone before its temporary folder is.
struct HostedWorkspace {
  kestrane::testing::TempDir folder{"kestrane-projection"};
  // The settings are filled in before the harness exists, so the application starts with them as
  // its stored state and no test has to add accounts or the kept agent afterwards.
  std::shared_ptr<MemorySettingsFile> file = [this] {
    auto f = std::make_shared<MemorySettingsFile>();
    store::Settings s = store::default_settings("/srv/projects/alpha");
    s.remote_administration = true;
    s.accounts.push_back({true, 31, "Work", store::ProviderKind::Codex});
    s.accounts.push_back({false, 32, "Home", store::ProviderKind::Kiro});
    // Desks per room, by index: one, one and two. The free-desk expectations of the golden test
    // depend on these numbers.
    s.workspaces[0].seats = {1, 1, 2};
    store::ConversationProfile kept;
    kept.agent_id = 900;
    kept.workspace_id = s.workspaces[0].id;
    // The profile names its room twice, by id here and by index in `group`; both must mean the
    // third room, or the card would not belong clearly to `campus[2]`.
    kept.group_id = s.workspaces[0].group_ids[2];
    kept.group = 2;
    kept.name = "Kept reviewer";
    kept.runtime.model = "gpt-5";
    s.conversations.push_back(kept);
    f->load_result = MemorySettingsFile::Loaded{s, false};
    return f;
  }();
  Harness h{{"kestrane"}, file};
  App& app = *h.app;
  // Projections are addressed by this id, while agents, terminals and launches in the tests are
  // placed by the workspace's index, 0.
  store::WorkspaceId id = app.settings.workspaces[0].id;

  // A failed projection is recorded as a test failure and yields a null value, so the caller's
  // later expectations still run. Tests that expect an error call `project_host_workspace`
  // directly.
  json::Value project(const sync::Document& document) {
    auto value = project_host_workspace(app, id, document);
    EXPECT_TRUE(value) << (value ? "" : value.error());
    return value ? *value : json::Value();
  }
};

TEST(HostWorkspaceProjection, TheWorkspaceDocumentMatchesItsGoldenFile) {
  HostedWorkspace t;
  App& app = t.app;
  // Room 0: the workspace manager alone (it takes no desk); room 1: one pending launch
  // into its single desk; room 2: the kept agent's card.
  app.conversations.push_back(testing::idle_conversation("Lead", 700, 0, 0));
  // This record is what makes agent 700 the workspace manager. Without it, Lead would count as an
  // ordinary occupant of room 0 and fill its only desk.
  manager_runtime(app).snapshot.managers.push_back(manager::ManagerRecord{700, manager::WorkspaceScope{t.id}});
  TerminalLaunch launch;
  launch.name = "Waiting";
  launch.workspace = 0;
  launch.room = 1;
  app.terminal_launches.push_back(std::move(launch));
  app.terminals.push_back(std::make_unique<testing::FakeTerminal>("Shell", 0, true, 2));
  app.terminals.push_back(std::make_unique<testing::FakeTerminal>("Other", 1, false, 0));
  // Emptied before projecting, so that what the application found installed on this machine cannot
  // enter the document compared with the golden file.
  app.provider_installations = {};

  json::Value d = t.project(sync::doc::Workspace{});
  // The digest is worked out again from the settings entry alone. The agents, terminals and launch
  // added above are not part of that entry, so they do not change the revision.
  EXPECT_EQ(d["revision"], json::sha256_hex(json::write_json(app.settings.workspaces[0]).value()));
  // Room 0 has 1 desk and only the manager, so 1 is free; room 1 has 1 desk and 1 pending launch,
  // so none is free; room 2 has 2 desks and still has space.
  EXPECT_EQ(d["room_has_space"], (json::Value{true, false, true}));
  EXPECT_EQ(d["accounts"][0]["api_key"], true);
  EXPECT_TRUE(d["accounts"][1]["api_key"].is_boolean());
  // Lead and Shell make 2. The pending launch and the kept profile are not counted either.
  EXPECT_EQ(d["active_agents"], 2u) << "the running conversation and terminal, not the exited one";
  // `back()` relies on the kept agent's card coming last in its room, after any cards of running
  // agents.
  const json::Value& kept = d["campus"][2].back();
  EXPECT_EQ(kept["bubble"], "Saved · Not running");
  EXPECT_EQ(kept["status"], "Saved");
  EXPECT_EQ(kept["agent"], 900u);
  // Keys in byte order whatever order they were filled in.
  EXPECT_EQ(compact(d).substr(0, 20), "{\"accounts\":[{\"api_k");
  // The settings' folder is the machine's; the golden file has a fixed one.
  expect_golden(d, "host_workspace_document.json");

  // Page reads carry the same value, compactly.
  auto page = encode_workspace_document(app, t.id, sync::doc::Workspace{});
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, compact(d));
  EXPECT_EQ(encode_workspace_document(app, 4242, sync::doc::Notifications{}).error(),
            "Workspace is no longer available");
}

TEST(HostWorkspaceProjection, NotificationsAndManagerKeepToTheirWorkspace) {
  HostedWorkspace t;
  App& app = t.app;
  app.conversations.push_back(testing::idle_conversation("Here", 700, 0, 0));
  app.conversations.push_back(testing::idle_conversation("Elsewhere", 701, 1, 0));
  manager::ManagerSnapshot& s = manager_runtime(app).snapshot;
  manager::ManagedTask mine;
  mine.id = 41;
  mine.revision = 3;
  mine.workspace_id = t.id;
  mine.title = "Mine";
  // Copied from `mine`, so the two tasks differ only in id and workspace, and the filter can only
  // have told them apart by those.
  manager::ManagedTask theirs = mine;
  theirs.id = 42;
  theirs.workspace_id = t.id + 1000;
  s.tasks = {mine, theirs};
  // Of the three entries only this one may remain. "+41" is read as task 41, which belongs here;
  // the second names task 42 of another workspace; the third names task 41 but its action is not a
  // help request.
  s.audit.push_back({1, "agent", "request_help", "Task +41: stuck"});
  s.audit.push_back({2, "agent", "request_help", "Task 42: stuck"});
  s.audit.push_back({3, "agent", "assign", "Task 41: given"});

  const json::Value n = t.project(sync::doc::Notifications{});
  ASSERT_EQ(n["agents"].size(), 1u);
  EXPECT_EQ(n["agents"][0]["name"], "Here");
  EXPECT_EQ(n["tasks"], (json::Value::array({json::Value{{"id", 41}, {"revision", 3}, {"state", "todo"}}})));

  const json::Value m = t.project(sync::doc::Manager{});
  ASSERT_EQ(m["tasks"].size(), 1u);
  EXPECT_EQ(m["tasks"][0]["id"], 41u);
  ASSERT_EQ(m["audit"].size(), 1u) << "only help requests naming a task of this workspace";
  EXPECT_EQ(m["audit"][0]["detail"], "Task +41: stuck");
  EXPECT_EQ(m["gauge"]["limit"], 8388608u);
  // Most of these sections have nothing to list in this test, yet each must still be an array and
  // not null or absent, so a reader can loop over it without a check.
  for (const char* section : {"handoffs", "field_move_orphans", "rooms", "agents", "roles", "templates", "steps",
                              "deliveries", "events", "outcomes", "launches", "tool_receipts", "plans"})
    EXPECT_TRUE(m[section].is_array()) << section;
}

TEST(HostWorkspaceProjection, FolderDocumentsAreCheckedThenListedOnAWorker) {
  HostedWorkspace t;
  App& app = t.app;
  // One byte over the limit of 4096. The refusal comes straight from the call, without a "still
  // being read" first, so no worker is involved.
  EXPECT_EQ(project_host_workspace(app, t.id, sync::doc::Folders{std::string(4097, 'a')}).error(),
            "Folder path exceeds the supported limit");
  EXPECT_EQ(project_host_workspace(app, 4242, sync::doc::Folders{"/"}).error(), "Workspace is no longer available");

  // A listing that never returns until the test lets it: frames go on, the document
  // reads "still being read".
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // Replaced before the first listing that passes the checks, so every folder read of this test
  // goes through the blocking reader below.
  app.host_documents = std::make_shared<HostDocuments>();
  app.host_documents->folders = FolderListingReader([&](const std::string& path) {
    std::unique_lock lock(m);
    // The predicate covers both a spurious wake-up and a release that came before the wait. Once
    // `release` is true, later listings, such as the one for `at_limit`, pass straight through.
    cv.wait(lock, [&] { return release; });
    return list_folder_entries(path);
  });
  const std::string root = t.folder.path().string();
  std::filesystem::create_directories(t.folder.path() / "child");
  // Each step adds a slash and up to 200 letters, and the last step is cut to land exactly on
  // 4096: from 4000 bytes it adds 1 + 95. Short components keep the total length the only thing at
  // its limit.
  std::string at_limit = root;
  while (at_limit.size() < 4096) at_limit += "/" + std::string(std::min<std::size_t>(200, 4095 - at_limit.size()), 'b');
  ASSERT_EQ(at_limit.size(), 4096u);
  // The release comes later on this same thread, so if a projection or a frame waited for the
  // listing, the test would hang here instead of finishing five rounds.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(project_host_workspace(app, t.id, sync::doc::Folders{root}).error(), std::string(kStillReading));
    t.h.frame();
  }
  {
    // Set under the mutex, so the worker cannot test the predicate, miss the change and then sleep
    // through the notification.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  json::Value listed;
  // A projection never waits for its read, so the request is repeated each frame until an answer
  // comes, and the value is copied out at that moment.
  ASSERT_TRUE(t.h.frames_until([&] {
    auto v = project_host_workspace(app, t.id, sync::doc::Folders{root});
    if (v) listed = *v;
    return v.has_value();
  }));
  EXPECT_EQ(listed["path"], root);
  EXPECT_EQ(listed["valid"], true);
  EXPECT_TRUE(listed["error"].is_null());
  EXPECT_EQ(listed["folders"], json::Value::array({root + "/child"}));
  json::Value long_one;
  ASSERT_TRUE(t.h.frames_until([&] {
    auto v = project_host_workspace(app, t.id, sync::doc::Folders{at_limit});
    if (v) long_one = *v;
    return v.has_value();
  })) << "4096 bytes pass the check and are listed";
  // A path that cannot be listed still gives a document, with the reason in its `error` field.
  // Only a request that fails the checks gives an error result.
  EXPECT_EQ(long_one["valid"], false);
  EXPECT_TRUE(long_one["error"].is_string());

  // The fixture turned this on. The setting is consulted on each request, so switching it off
  // takes effect without a restart.
  app.settings.remote_administration = false;
  EXPECT_EQ(project_host_workspace(app, t.id, sync::doc::Folders{""}).error(), "Host folder administration is disabled");
}

TEST(HostWorkspaceProjection, PlansArePagedFromTheirWorkerAndAPlanIsObservedInTheIndex) {
  HostedWorkspace t;
  App& app = t.app;
  app.settings.workspaces[0].directory = t.folder.path().string();
  const std::string dir = app.settings.workspaces[0].directory;
  // The name is checked before any read is started, so the validator's own text comes back at
  // once.
  EXPECT_EQ(project_host_workspace(app, t.id, sync::doc::Plan{"../x"}).error(),
            plans::validate_plan_name("../x").error());

  // No plans folder: the storage's own text once the worker has read.
  EXPECT_EQ(project_host_workspace(app, t.id, sync::doc::Plan{"alpha"}).error(), std::string(kStillReading));
  std::string missing;
  ASSERT_TRUE(t.h.frames_until([&] {
    auto v = project_host_workspace(app, t.id, sync::doc::Plan{"alpha"});
    // A pending read and a missing plan both arrive as errors; only the text separates "ask again"
    // from the final answer.
    if (!v && v.error() != kStillReading) missing = v.error();
    return !missing.empty();
  }));
  // Must stay before the `write_plan` below: the direct read has to fail in the same way as the
  // worker's did.
  EXPECT_EQ(missing, plans::read_plan(dir, "alpha").error());

  ASSERT_TRUE(plans::write_plan(dir, "alpha", "# Alpha\n\nbody\n", std::nullopt));
  json::Value listing, plan;
  ASSERT_TRUE(t.h.frames_until([&] {
    auto v = project_host_workspace(app, t.id, sync::doc::Plans{});
    if (v && !(*v)["plans"].empty()) listing = *v;
    return !listing.is_null();
  }));
  EXPECT_EQ(listing["plans"][0]["name"], "alpha");
  EXPECT_EQ(listing["truncated"], false);
  // The same plan was answered as missing earlier. That answer must not stick, so the polling ends
  // only when the newly written file has been read.
  ASSERT_TRUE(t.h.frames_until([&] {
    auto v = project_host_workspace(app, t.id, sync::doc::Plan{"alpha"});
    if (v) plan = *v;
    return v.has_value();
  }));
  EXPECT_EQ(plan["content"], "# Alpha\n\nbody\n");
  EXPECT_TRUE(plan["observation_error"].is_null());
  // Serving the plan also has a side effect: it enters the plan in the manager's index under the
  // workspace id and name.
  EXPECT_NE(plans::find_plan_metadata(manager_runtime(app).snapshot.plan_index, t.id, "alpha"), nullptr);
}

// Samples of the live application: the subscribed conversation follows its console row by
// row, and an agent moved to another workspace is no longer served.
TEST(HostWorkspaceProjection, ASubscribedConversationFollowsItsConsoleRowByRow) {
  HostedWorkspace t;
  App& app = t.app;
  auto agent = testing::idle_conversation("Talker", 700, 0, 0);
  // This reference and `live` below stay valid after the agent is moved into `app.conversations`,
  // because moving the `unique_ptr` leaves the object itself where it is.
  console::ConversationConsole& talk = agent->conversation().console;
  talk = console::new_conversation_console();
  for (int i = 0; i < 3; ++i) console::append_console_message(talk, "Codex", "line " + std::to_string(i));
  StructuredAgent& live = *agent;
  app.conversations.push_back(std::move(agent));
  HostSourceRegistry registry;
  auto host = app_sample_host(app);
  const sync::RemoteAuthority who{"p", "d", "rw", "inc", t.id, 0};
  // The third field is the cursor. Without one the whole console is sent, here 3 rows; with the
  // cursor of an earlier batch only what came after it is.
  const sync::request::Sample sample{std::nullopt, sync::doc::Conversation{700}, std::nullopt, false};
  Instant now = std::chrono::steady_clock::now();
  auto first = serve_owner_sample(registry, *host, who, sample, now);
  ASSERT_TRUE(std::holds_alternative<sync::Batch>(first.outcome));
  const sync::Batch& b1 = std::get<sync::Batch>(first.outcome);
  EXPECT_EQ(b1.total, 3u);

  console::append_console_message(talk, "Codex", "line 3");
  auto next = sync::request::Sample{std::nullopt, sync::doc::Conversation{700}, b1.cursor, false};
  // The same registry has to serve every request, since it holds the source the cursor refers to.
  // Times are passed in and moved on by hand, so the test never sleeps.
  auto second = serve_owner_sample(registry, *host, who, next, now + std::chrono::milliseconds(1));
  ASSERT_TRUE(std::holds_alternative<sync::Batch>(second.outcome));
  const sync::Batch& b2 = std::get<sync::Batch>(second.outcome);
  EXPECT_EQ(b2.cursor.epoch, b1.cursor.epoch) << "the same source goes on";
  EXPECT_FALSE(b2.reset);
  EXPECT_EQ(b2.changes.size(), 1u) << "one new row, nothing else";
  EXPECT_EQ(b2.total, 4u);

  // Nothing new: unchanged.
  next.cursor = b2.cursor;
  EXPECT_TRUE(std::holds_alternative<sync::reply::Unchanged>(
      serve_owner_sample(registry, *host, who, next, now + std::chrono::milliseconds(2)).outcome));

  // Moved to another workspace: refused, for every agent document.
  live.set_place(1, 0);
  // `who` still speaks for the first workspace while the agent now sits at index 1, so the refusal
  // rests on the agent's present place, not on where it was when first sampled.
  for (const sync::Document& d : {sync::Document{sync::doc::Conversation{700}}, sync::Document{sync::doc::Diagnostics{700}},
                                  sync::Document{sync::doc::Provider{700}}, sync::Document{sync::doc::Approvals{700}}}) {
    auto refused = serve_owner_sample(registry, *host, who, sync::request::Sample{std::nullopt, d, std::nullopt, false}, now);
    ASSERT_TRUE(std::holds_alternative<sync::reply::Refused>(refused.outcome));
    EXPECT_EQ(std::get<sync::reply::Refused>(refused.outcome).text, "Agent is no longer in this workspace");
  }
  auto gone = serve_owner_sample(registry, *host, who, sync::request::Sample{std::nullopt, sync::doc::Terminal{9, 0}, std::nullopt, false}, now);
  EXPECT_EQ(std::get<sync::reply::Refused>(gone.outcome).text, "Terminal no longer exists on this host");
}

}  // namespace
}  // namespace kestrane::app
