/*
 * Plays a scripted demonstration inside the running app. Seeding cuts the settings down to one
 * workspace with one room, installs a fresh manager snapshot and starts the first agent; after
 * that, each frame may carry out one step of the script once its delay has passed and its agents
 * are ready. The steps act on the same settings, conversations and manager runtime as the rest of
 * the app, while the script's own progress lives in the demo host. Any failure ends the script
 * with a line that gives the stage and the reason. A separate query tells the caller how soon the
 * next frame is needed.
 */
#include "app/demo_host.h"

#include <algorithm>
#include <utility>

#include "app/agent_launch.h"
#include "app/conversations.h"
#include "app/demo_script.h"
#include "app/entry.h"
#include "app/manager_host.h"
#include "git/view/git_changes_view.h"
#include "manager/formats/checks.h"
#include "manager/engine/roles.h"
#include "manager/formats/snapshot.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "store/operations.h"
#include "store/validation.h"
#include "text/refusal.h"
#include "ui/editor_state.h"

namespace kestrane::app {
namespace {

using Done = std::expected<void, std::string>;

using text::refusal;

// Loads the profile's document and keeps every save in memory.
class DemoSettingsFile final : public SettingsFile {
 public:
  explicit DemoSettingsFile(std::shared_ptr<SettingsFile> file) : file_(std::move(file)) {}
  std::expected<Loaded, std::string> load() override {
    // The wrapped file may be null: load and path then report an error, while save still succeeds.
    if (!file_) return std::unexpected(std::string("no settings file is configured"));
    return file_->load();
  }
  // Reports success without writing, so callers that undo their change after a failed save keep it
  // in the app's settings.
  std::expected<void, std::string> save(const store::Settings&) override { return {}; }
  std::expected<std::filesystem::path, std::string> path() const override {
    if (!file_) return std::unexpected(std::string("no settings file is configured"));
    return file_->path();
  }

 private:
  std::shared_ptr<SettingsFile> file_;
};

// False too when the context has no environment lookup.
bool recording(const App& app) { return app.context.env && app.context.env(demo::kRecordingVariable); }

void write_demo_line(const App& app, const std::string& line) {
  if (app.context.err_line) app.context.err_line(line);
}

// The first conversation of that name, as the script addresses its agents.
std::optional<std::size_t> agent_index(const App& app, std::string_view name) {
  for (std::size_t i = 0; i < app.conversations.size(); ++i)
    if (app.conversations[i]->name() == name) return i;
  return std::nullopt;
}

// On success the pointer is not null. It points into an object held by unique_ptr, so it stays
// good when the conversation list grows, but not when that agent is removed. A conversation that
// is not structured gives the same refusal as a missing one.
std::expected<console::AgentConversation*, std::string> agent_conversation(App& app, std::string_view name) {
  auto index = agent_index(app, name);
  StructuredAgent* agent = index ? as_structured(app.conversations[*index].get()) : nullptr;
  if (!agent) return refusal("demo agent " + std::string(name) + " is gone");
  return &agent->conversation();
}

std::expected<store::AgentId, std::string> agent_id(const App& app, std::string_view name) {
  auto index = agent_index(app, name);
  if (!index) return refusal("demo agent " + std::string(name) + " is gone");
  return app.conversations[*index]->agent_id();
}

// The manager snapshot is changed on a copy and put in place only whole. The run's
// runtime never writes (its storage is the demo's), so the change is not marked for a save.
Done change_snapshot(App& app, const std::function<Done(manager::ManagerSnapshot&)>& change) {
  manager::ManagerRuntime& rt = manager_runtime(app);
  manager::ManagerSnapshot copy = rt.snapshot;
  // A failed change returns here and drops the copy, so the callback may leave it half edited.
  if (auto changed = change(copy); !changed) return changed;
  rt.snapshot = std::move(copy);
  manager::note_live_change(rt);
  // Cleared after the live change is noted, so that no mark set by that call remains.
  rt.dirty = false;
  return {};
}

// Goes from the script's room name to the stored group id, and from there to the room's present
// index. Ids are kept because an index can shift when rooms are removed: with ids {7, 9}, a room
// known as 9 gives 1.
std::expected<std::size_t, std::string> room_index(const App& app, const DemoHost& demo, std::string_view room) {
  auto known = demo.rooms.find(room);
  if (known == demo.rooms.end()) return refusal("demo room " + std::string(room) + " was never added");
  const auto& ids = app.settings.workspaces.front().group_ids;
  auto it = std::find(ids.begin(), ids.end(), known->second);
  if (it == ids.end()) return refusal("demo room " + std::string(room) + " is gone");
  return static_cast<std::size_t>(it - ids.begin());
}

std::string python_program() {
  // The fixed directories serve only when the environment has no PATH at all.
  auto path = platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
  auto found = platform::find_executable("python3", path);
  // Without one the launch fails and the agent shows why; the script waits for it.
  return found ? found->string() : std::string("python3");
}

// Runs on a snapshot copy, so a role that is refused leaves the current snapshot as it was.
Done assign_manager(App& app, const manager::ManagerScope& scope, store::AgentId agent) {
  return change_snapshot(app, [&](manager::ManagerSnapshot& s) -> Done {
    return manager::set_manager_role(s, scope, agent, std::nullopt, std::nullopt);
  });
}

// Starts the agent of the table at a desk of its room, with its specialties, its manager
// record and, for a room manager, its room's role.
std::expected<store::AgentId, std::string> spawn_demo_agent(App& app, DemoHost& demo, const demo::AgentSpec& spec) {
  auto room = room_index(app, demo, spec.room);
  if (!room) return std::unexpected(room.error());
  // The limit is tested before the desk is added, so this refusal leaves the room unchanged.
  if (active_processes(app) >= kMaxActiveProcesses) return refusal(std::string(launch_text::kActiveLimit));
  if (auto refused = add_room_slots(app, 0, *room, 1)) return refusal(*refused);

  const store::AgentId id = store::next_identity(app.settings);
  providers::Command command{demo.python, {demo.agent_script.string(), std::string(spec.name)}};
  // The script always gets its own path and the agent's name; agents of any provider but Codex get
  // this extra switch as well.
  if (spec.provider != store::ProviderKind::Codex) command.args.push_back("--acp");
  std::optional<std::string> folder;
  if (!app.context.default_workspace_directory.empty()) folder = app.context.default_workspace_directory;
  console::AgentConversation conversation = begin_agent_conversation(
      app, spec.provider, std::string(spec.name), 0, *room, std::move(command), {}, folder);
  // Must be set before the conversation joins the list, as later steps look up the agent's id
  // there by name.
  conversation.agent_id = id;
  app.conversations.push_back(std::make_unique<StructuredAgent>(std::move(conversation), 0));

  store::Workspace& w = app.settings.workspaces.front();
  if (auto set = store::set_agent_specialties(
          w.collaboration, id, store::SpecialtySet(spec.specialties.begin(), spec.specialties.end()), true);
      !set)
    return std::unexpected(set.error());
  const manager::WorkspaceId workspace = w.id;
  const manager::GroupId group = w.group_ids[*room];
  // The record goes in before any role is assigned, so the snapshot copy on which the role is set
  // already holds this agent.
  auto recorded = change_snapshot(app, [&](manager::ManagerSnapshot& s) -> Done {
    manager::AgentRecord record;
    record.id = id;
    record.workspace_id = workspace;
    record.group_id = group;
    record.display_name = std::string(spec.name);
    record.provider = spec.provider;
    record.generation = 1;
    record.active = true;
    s.agents.push_back(std::move(record));
    return {};
  });
  if (!recorded) return std::unexpected(recorded.error());
  // A workspace manager gets the whole workspace as its scope, a room manager only the group it
  // was started in. Any other role adds nothing to the snapshot.
  if (spec.role == demo::Role::Workspace) {
    if (auto set = assign_manager(app, manager::WorkspaceScope{workspace}, id); !set)
      return std::unexpected(set.error());
  } else if (spec.role == demo::Role::Room) {
    if (auto set = assign_manager(app, manager::GroupScope{workspace, group}, id); !set)
      return std::unexpected(set.error());
  }
  return id;
}

// Adds the room to the settings, to the demo's name table and to the manager snapshot. All three
// must know it, since later spawns find the room by name and record its group id.
Done add_demo_room(App& app, DemoHost& demo, std::string_view name) {
  auto added = store::add_room(app.settings, 0, name);
  if (!added) return refusal("isolated demo room");
  store::Workspace& w = app.settings.workspaces.front();
  // Frames are keyed by the room's index, while the name table below keeps its id.
  w.room_frames.insert_or_assign(*added, demo::room_frame(*added));
  const manager::GroupId id = w.group_ids[*added];
  demo.rooms.insert_or_assign(std::string(name), id);
  const manager::WorkspaceId workspace = w.id;
  return change_snapshot(app, [&](manager::ManagerSnapshot& s) -> Done {
    s.groups.push_back({id, workspace, std::string(name)});
    return {};
  });
}

// An agent and a terminal are not left selected together. An empty index selects neither.
void select_demo_agent(App& app, std::optional<std::size_t> index) {
  app.selected_agent = index;
  app.selected_terminal.reset();
}

// The prompt waits as a queued row and is sent by the conversation's poll as soon as the
// agent can take it, as one from the composer is.
Done send_demo_prompt(App& app, std::string_view name, std::string text) {
  auto conversation = agent_conversation(app, name);
  if (!conversation) return std::unexpected(conversation.error());
  console::AgentConversation& c = **conversation;
  // The row is filled before the text is moved away on the next line; in the other order it could
  // show an empty prompt.
  c.pending_prompt_row = console::push_queued_prompt(c.console, text);
  c.pending_prompt = std::move(text);
  select_demo_agent(app, agent_index(app, name));
  return {};
}

// Builds one running task with its step journal and puts both into the manager snapshot. Assignee
// and reviewer must already have been started, or the action is refused before anything changes.
Done create_demo_task(App& app) {
  auto assignee = agent_id(app, demo::kTaskAssignee);
  if (!assignee) return std::unexpected(assignee.error());
  auto reviewer = agent_id(app, demo::kTaskReviewer);
  if (!reviewer) return std::unexpected(reviewer.error());
  const store::Workspace& w = app.settings.workspaces.front();
  manager::ManagedTask task;
  task.id = demo::kTaskId;
  task.workspace_id = w.id;
  task.group_id = w.group_ids.front();
  task.title = std::string(demo::kTaskTitle);
  task.description = std::string(demo::kTaskDescription);
  task.acceptance_criteria = std::string(demo::kTaskCriteria);
  task.state = manager::ManagedTaskState::Running;
  task.assignee_id = *assignee;
  task.reviewer_id = *reviewer;
  task.attempt = 1;
  task.revision = 1;
  manager::TaskStepJournal journal;
  // The journal's task id, attempt and revision repeat the values set on the task above; change
  // them together.
  journal.task_id = demo::kTaskId;
  journal.attempt = 1;
  journal.reported_by = *assignee;
  journal.declared_task_revision = 1;
  std::uint64_t at = 0;
  for (const demo::JournalStep& step : demo::kJournal) {
    // Gives the steps rising times: 1000 for the first, 2000 for the second, and so on.
    at += 1000;
    const manager::TaskStepState state = step.state == demo::StepState::Done ? manager::TaskStepState::Done
                                         : step.state == demo::StepState::InProgress
                                             ? manager::TaskStepState::InProgress
                                             : manager::TaskStepState::NotStarted;
    journal.steps.push_back({std::string(step.label), state, at});
  }
  auto made = change_snapshot(app, [&](manager::ManagerSnapshot& s) -> Done {
    // Replaces the whole task and journal lists, so running the action again does not add a second
    // task.
    s.tasks = {std::move(task)};
    s.task_step_journals = {std::move(journal)};
    // Validation consumes the copy and hands back the accepted snapshot. If it fails,
    // change_snapshot discards the emptied copy and the current one stays.
    auto valid = manager::validated_manager_snapshot(std::move(s));
    if (!valid) return std::unexpected(valid.error());
    s = std::move(*valid);
    return {};
  });
  if (!made) return made;
  // Selected only once the snapshot holds the task.
  app.manager->views.tasks_of(w.id).selected_task = demo::kTaskId;
  return {};
}

// Chooses the branch by the action's type at compile time. A new action type without its own
// branch falls into the last one, which compiles only if the type has a member called on.
Done run_action(App& app, DemoHost& demo, const demo::Action& action) {
  return std::visit(
      [&](const auto& a) -> Done {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, demo::SetDraft> || std::is_same_v<A, demo::ClearDraft>) {
          auto c = agent_conversation(app, a.agent);
          if (!c) return std::unexpected(c.error());
          // The compile-time test keeps a.text from being required of ClearDraft.
          if constexpr (std::is_same_v<A, demo::SetDraft>) (*c)->console.draft = std::string(a.text);
          else (*c)->console.draft.clear();
          return {};
        } else if constexpr (std::is_same_v<A, demo::SendDraft>) {
          auto c = agent_conversation(app, a.agent);
          if (!c) return std::unexpected(c.error());
          // Takes the text and empties the composer in one move, as sending by hand would. An
          // empty draft is an error and ends the script.
          std::string text = std::exchange((*c)->console.draft, std::string());
          if (text.empty()) return refusal(std::string(a.agent) + "'s composer is empty");
          return send_demo_prompt(app, a.agent, std::move(text));
        } else if constexpr (std::is_same_v<A, demo::Spawn>) {
          const demo::AgentSpec* spec = demo::find_agent(a.agent);
          if (!spec) return refusal("demo agent " + std::string(a.agent) + " is not in the cast");
          auto spawned = spawn_demo_agent(app, demo, *spec);
          if (!spawned) return std::unexpected(spawned.error());
          return {};
        } else if constexpr (std::is_same_v<A, demo::AddRoom>) {
          return add_demo_room(app, demo, a.room);
        } else if constexpr (std::is_same_v<A, demo::AddLink>) {
          // Both ends are resolved before the link is added, so a missing agent leaves no
          // half-made link.
          auto from = agent_id(app, a.from);
          if (!from) return std::unexpected(from.error());
          auto to = agent_id(app, a.to);
          if (!to) return std::unexpected(to.error());
          app.settings.workspaces.front().collaboration.links.push_back(
              store::Link{*from, *to, std::string(), a.kind, a.from_role, a.to_role});
          return {};
        } else if constexpr (std::is_same_v<A, demo::Send>) {
          return send_demo_prompt(app, a.agent, std::string(a.text));
        } else if constexpr (std::is_same_v<A, demo::Select>) {
          // An empty agent name means that nothing is to be selected.
          if (a.agent.empty()) {
            select_demo_agent(app, std::nullopt);
            return {};
          }
          auto index = agent_index(app, a.agent);
          if (!index) return refusal("demo agent " + std::string(a.agent) + " is gone");
          select_demo_agent(app, index);
          return {};
        } else if constexpr (std::is_same_v<A, demo::AddSpecialty>) {
          auto id = agent_id(app, a.agent);
          if (!id) return std::unexpected(id.error());
          store::Graph& graph = app.settings.workspaces.front().collaboration;
          // Works on a copy of the current set, which the lookup creates empty if the agent has
          // none, and passes the full set back through the store. An agent with {A} that gains B
          // is stored with {A, B}.
          store::SpecialtySet set = graph.specialties[*id];
          set.insert(a.specialty);
          return store::set_agent_specialties(graph, *id, std::move(set), true);
        } else if constexpr (std::is_same_v<A, demo::CreateTask>) {
          return create_demo_task(app);
        } else if constexpr (std::is_same_v<A, demo::ShowView>) {
          app.workspace_view = a.view;
          // The settings and connections pages are closed so that the chosen view is not hidden
          // behind them.
          app.show_application_settings = false;
          app.show_application_connections = false;
          return {};
        } else {
          demo.changes_held = a.on;
          // Once true, this stays true when a later action switches the view off. The end of the
          // script reads it to learn whether there is a view to put back.
          demo.changes_shown |= a.on;
          return {};
        }
      },
      action);
}

// The desks of the four agents the script arranges, in each agent's current room.
void place_desks(App& app) {
  store::Workspace& w = app.settings.workspaces.front();
  for (const demo::DeskPosition& desk : demo::kDeskPositions) {
    auto index = agent_index(app, desk.agent);
    // Agents that the script has not started yet, or that are gone, are passed over; a later step
    // places them.
    if (!index) continue;
    const Conversation& c = *app.conversations[*index];
    // The room index is tested before it is used below to look up the group id.
    if (c.workspace() != 0 || c.room() >= w.group_ids.size()) continue;
    w.collaboration.positions[c.agent_id()] = store::Placement{w.group_ids[c.room()], desk.x, desk.y};
  }
}

void stop_script(App& app, DemoHost& demo, std::string_view reason) {
  // From now on advance_demo_script returns before it runs another step. The stage is left alone,
  // so the line names the point that was reached.
  demo.stopped = true;
  demo.changes_held = false;
  write_demo_line(app, demo::stopped_line(demo.stage, reason));
}

// Prepares settings and snapshot as local values and installs each only after its validation. The
// isolated-profile test comes before any change.
Done seed(App& app, DemoHost& demo, Instant now) {
  if (!app.context.candidate_active) return refusal("the demo runs only in an isolated candidate profile");
  demo.started = now;
  // No discovery result may bring the machine's own CLIs into the demo.
  app.provider_discovery.reset();
  // The entries stay in the list, but without what was found for them.
  for (auto& entry : app.provider_installations) entry.second.reset();
  app.workspace_view = 0;
  app.selected_workspace = 0;
  app.show_application_settings = false;
  app.show_application_connections = false;

  // One workspace with one room: the others go with everything placed in them, through
  // the store's own edits, so the document stays one the store accepts.
  store::Settings s = app.settings;
  // The edits below use front() freely, so a workspace with at least one room must exist.
  if (s.workspaces.empty() || s.workspaces.front().group_ids.empty())
    return refusal("the settings hold no workspace with a room");
  // Removes from the back, so the first workspace keeps index 0. Each round either shrinks the
  // list or returns, so the loop ends.
  while (s.workspaces.size() > 1)
    if (auto removed = store::remove_workspace(s, s.workspaces.size() - 1); !removed)
      return std::unexpected(removed.error());
  while (s.workspaces.front().group_ids.size() > 1)
    if (auto removed = store::remove_room(s, 0, s.workspaces.front().group_ids.back()); !removed)
      return std::unexpected(removed.error());
  store::Workspace& w = s.workspaces.front();
  w.name = std::string(demo::kWorkspaceName);
  // Names, seats and frames each get exactly one entry, to match the single group id that is left.
  // That id itself is kept.
  w.groups = {std::string(demo::kBuildRoom)};
  w.seats = {demo::kBuildDesks};
  w.room_frames = {{0, demo::room_frame(0)}};
  // Drops the old links, positions and specialties along with the agents they referred to.
  w.collaboration = {};
  s.accounts.clear();
  for (const demo::DemoAccount& account : demo::kAccounts)
    s.accounts.push_back({false, account.id, std::string(account.name), store::ProviderKind::Codex});
  if (auto valid = store::validate_settings(s); !valid) return std::unexpected(valid.error());
  app.settings = std::move(s);
  // Read again from the app's settings, because the local document has just been moved away.
  const store::Workspace& seeded = app.settings.workspaces.front();
  demo.rooms = {{std::string(demo::kBuildRoom), seeded.group_ids.front()}};

  manager::ManagerSnapshot fresh = manager::fresh_manager_snapshot();
  // Uses the same ids as the settings, so that agents recorded later refer to a group the snapshot
  // knows.
  fresh.groups.push_back({seeded.group_ids.front(), seeded.id, std::string(demo::kBuildRoom)});
  auto valid = manager::validated_manager_snapshot(std::move(fresh));
  if (!valid) return std::unexpected(valid.error());
  manager::ManagerRuntime& rt = manager_runtime(app);
  rt.snapshot = std::move(*valid);
  // Orchestration stays off: the runtime is the self-check's, which has no storage, so it
  // dispatches and writes nothing. That is the demonstration, not a storage fault: the
  // manager pages show the notice alone.
  rt.storage_error.clear();
  rt.demonstration = true;
  rt.notice = std::string(demo::kNotice);
  manager::note_live_change(rt);
  rt.dirty = false;

  // Script path and interpreter must be set before the first spawn, which builds its command from
  // them.
  demo.agent_script = demo_agent_script(app.context);
  demo.python = python_program();
  const demo::AgentSpec* astra = demo::find_agent("Astra");
  auto spawned = spawn_demo_agent(app, demo, *astra);
  if (!spawned) return std::unexpected(spawned.error());
  select_demo_agent(app, 0);
  return {};
}

// At most one step a frame: the typing of step 14, then the step when its time has come
// and its agents are ready.
void run_script_step(App& app, DemoHost& demo, Instant now) {
  // Time since the last completed step, or zero if no stage has been started.
  const demo::Duration t = demo.stage_started ? now - *demo.stage_started : demo::Duration::zero();
  // The draft is computed anew from the elapsed time in each frame, so slow or skipped frames do
  // not lose any characters.
  if (demo.stage == 14)
    if (auto astra = agent_conversation(app, "Astra")) (*astra)->console.draft = std::string(demo::typed_text(t));
  // Must come before the script is indexed, as the stage equals the step count once the last step
  // is done.
  if (demo.stage >= demo::kStepCount) return;

  const demo::Step& step = demo::script()[demo.stage];
  if (t < step.after) return;
  for (std::string_view name : step.ready) {
    // An agent the user removed can never answer: the script cannot go on.
    if (!agent_index(app, name)) return stop_script(app, demo, "demo agent " + std::string(name) + " is gone");
    // Not ready is no failure: the stage stays as it is and the same step is tried again in the
    // next frame.
    if (!demo_agent_ready(app.conversations, name)) return;
  }
  // Actions run in order, and the first failure ends the script. Those before it keep their
  // effect, and the stage does not advance.
  for (const demo::Action& action : step.actions)
    if (auto done = run_action(app, demo, action); !done) return stop_script(app, demo, done.error());

  // Comes after the actions, so an agent started in this step gets its desk in the same frame.
  place_desks(app);
  // The stage counts completed steps, so the line written below carries 1 after the first step.
  ++demo.stage;
  demo.stage_started = now;
  app.campus_view_requested = true;
  // Each step gets its own screenshot, 1.5 s in.
  app.demo_settled_at = now;
  app.screenshot_requested = false;
  write_demo_line(app, demo::stage_line(demo.stage));
}

}  // namespace

std::shared_ptr<SettingsFile> demo_settings_file(std::shared_ptr<SettingsFile> file) {
  return std::make_shared<DemoSettingsFile>(std::move(file));
}

// A path set in the context wins. Otherwise the script is looked for beside the running program,
// and if that program's path is unknown, the bare name is used, relative to the current directory.
std::filesystem::path demo_agent_script(const AppContext& context) {
  if (!context.demo_agent_script.empty()) return context.demo_agent_script;
  auto program = platform::current_executable();
  if (!program) return std::filesystem::path(demo::kAgentScript);
  return program->parent_path() / demo::kAgentScript;
}

void seed_demo_workspaces(App& app) {
  // The host is stored before seeding, so a failed seed still leaves a stopped demo that the other
  // functions can query.
  app.demo = std::make_shared<DemoHost>();
  DemoHost& demo = *app.demo;
  const Instant now = app.context.now;
  if (auto seeded = seed(app, demo, now); !seeded) stop_script(app, demo, seeded.error());
  // Set after seeding, so that stage_started exists before the first frame whether or not the seed
  // succeeded.
  demo.stage_started = now;
  app.demo_settled_at = now;
}

// Ready means idle and having spoken at least once. A missing, unstructured or stopped agent is
// not ready, nor is one with a prompt pending or a turn running.
bool demo_agent_ready(const std::vector<std::unique_ptr<Conversation>>& conversations, std::string_view name) {
  auto it = std::find_if(conversations.begin(), conversations.end(),
                         [&](const std::unique_ptr<Conversation>& c) { return c->name() == name; });
  if (it == conversations.end()) return false;
  const StructuredAgent* agent = as_structured(it->get());
  if (!agent) return false;
  const console::AgentConversation& c = agent->conversation();
  if (c.stopped || c.pending_prompt || console::conversation_turn_running(c)) return false;
  bool answered = false;
  for (const console::ConsoleEntry& row : c.console.rows) {
    // A queued user row anywhere outweighs earlier answers. A sent prompt followed by an agent row
    // is ready; add one queued prompt and it is not.
    if (row.author == console::Author::User && row.status == std::optional<std::string>("queued")) return false;
    if (row.author == console::Author::Agent) answered = true;
  }
  return answered;
}

// Gives the delay until the next frame the demo needs, or nothing if it needs none.
std::optional<std::chrono::milliseconds> demo_repaint_after(const App& app, Instant now) {
  if (!app.demo) return std::nullopt;
  const DemoHost& demo = *app.demo;
  // While the script runs, its delays and agents are checked ten times a second, even if nothing
  // else asks for a frame.
  if (!demo.stopped && demo.stage < demo::kStepCount) return std::chrono::milliseconds(100);
  if (recording(app) || demo.at_rest || !app.demo_settled_at) return std::nullopt;
  // One more frame after the last screenshot brings the demo to rest.
  if (app.screenshot_requested) return std::chrono::milliseconds(0);
  const auto due = *app.demo_settled_at + std::chrono::milliseconds(1500);
  if (due <= now) return std::chrono::milliseconds(0);
  // Rounded up, so that the frame does not come before the time is due: 1.2 ms left gives 2 ms.
  // Settled at 10.0 s and asked at 10.4 s, the answer is 1100 ms.
  return std::chrono::ceil<std::chrono::milliseconds>(due - now);
}

bool demo_at_rest(const App& app) { return app.demo && app.demo->at_rest; }

// To be called once a frame. Does nothing unless the demo was requested and has been seeded.
void advance_demo_script(App& app, Instant now) {
  if (!demo_smoke_requested(app.context.args) || !app.demo) return;
  DemoHost& demo = *app.demo;
  if (recording(app)) {
    // Stores this frame's time and takes the previous one. The first frame has none, so no gap is
    // reported for it. This runs before the stopped test, so gaps are still measured after the
    // script has ended.
    const std::optional<Instant> previous = std::exchange(demo.last_frame, now);
    if (previous)
      if (auto line = demo::frame_gap_line(now - *previous, demo.stage)) write_demo_line(app, *line);
  }
  if (demo.stopped || app.settings.workspaces.empty()) return;
  // Finished, with the last step's screenshot taken: nothing of the demo moves any more.
  if (demo.stage >= demo::kStepCount && app.screenshot_requested && !recording(app) && !demo.at_rest) {
    // Also keeps this block from running a second time.
    demo.at_rest = true;
    if (std::exchange(demo.changes_shown, false)) {
      // The hold is released before the view is switched back; otherwise the test at the end of
      // this function would switch it on again in the same frame.
      demo.changes_held = false;
      git::set_history_or_changes(ui::local_workspace_key(app.settings.workspaces.front().id), false);
    }
  }
  run_script_step(app, demo, now);
  // Held before the Team panel draws, the step's own frame included.
  if (demo.changes_held)
    git::set_history_or_changes(ui::local_workspace_key(app.settings.workspaces.front().id), true);
}

}  // namespace kestrane::app
