/*
 * Answers a manager agent's request to inspect its workspace by building the reply on a separate
 * thread. start_workspace_inspection checks the caller, copies what the worker needs out of the
 * App and starts the thread; run_workspace_inspection builds the reply and sends it over a
 * one-slot channel. The holder of the AdmittedInspection passes it to poll_inspection until a
 * reply comes, and check_inspection_caller tells whether the asking conversation and its role
 * still stand. The worker is never given the App, so the application can go on changing while it
 * runs.
 */
#include "app/workspace_inspection.h"

#include <utility>

#include "app/conversations.h"
#include "app/host_commands.h"
#include "app/manager_host.h"
#include "app/plans_host.h"
#include "manager/engine/receipts.h"
#include "manager/engine/roles.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "manager/runtime/runtime.h"
#include "manager/tools/inspection_snapshot.h"
#include "plans/plan_tool.h"
#include "platform/thread.h"
#include "store/settings_json.h"

namespace kestrane::app {
namespace {

using json::Value;

// The sending end the worker holds: the channel closes when the worker ends, sent or not.
struct InspectionSender {
  // The AdmittedInspection holds the same channel, so a sent reply can still be read after the
  // worker is gone.
  std::shared_ptr<InspectionChannel> channel;
  explicit InspectionSender(std::shared_ptr<InspectionChannel> c) : channel(std::move(c)) {}
  // A copy would close the channel when the first of the two was destroyed, possibly before the
  // reply was sent. WorkerInputs therefore shares one sender through a shared_ptr.
  InspectionSender(const InspectionSender&) = delete;
  InspectionSender& operator=(const InspectionSender&) = delete;
  ~InspectionSender() {
    if (channel) channel->close();
  }
};

// Everything the worker reads, owned by it alone.
struct WorkerInputs {
  std::shared_ptr<InspectionSender> sender;
  std::shared_ptr<const manager::ManagerView> view;  // immutable once made
  std::string folder;
  manager::InspectionContext context;
  std::vector<plans::PlanTask> plan_tasks;
  Value arguments;
};

// Takes the inputs by value so that the last reference to the sender ends with this call, which
// closes the channel after the send.
void run_workspace_inspection(WorkerInputs inputs) {
  // Filled in before the snapshot is built, which reads it from the context. Doing it here puts
  // the cost on the worker instead of the calling thread.
  inputs.context.plans_summary = plans::list_plans_summary(inputs.view->snapshot.plan_index, inputs.plan_tasks,
                                                           inputs.context.workspace_id, inputs.folder);
  manager::ToolReply result = [&]() -> manager::ToolReply {
    // A failed build is not dropped: its error travels through the channel as the reply.
    auto reply = manager::build_inspection_snapshot(inputs.view->snapshot, inputs.context, inputs.arguments,
                                                    manager::wall_now_ms());
    if (!reply) return std::unexpected(std::move(reply.error()));
    return std::move(*reply);
  }();
  (void)inputs.sender->channel->try_send(std::move(result));
}

// A kind without its own case reads as "Codex", the same word provider_capability_entry starts
// from for a conversation that is not structured.
std::string_view provider_word(store::ProviderKind kind) {
  switch (kind) {
    case store::ProviderKind::Kiro:
      return "Kiro";
    case store::ProviderKind::Cursor:
      return "Cursor";
    case store::ProviderKind::OpenCode:
      return "OpenCode";
    default:
      return "Codex";
  }
}

Value config_choices_to_json(const std::vector<acp::ConfigChoice>& choices) {
  Value out = Value::array();
  for (const auto& c : choices) out.push_back(Value{{"value", c.value}, {"name", c.name}});
  return out;
}

Value config_options_to_json(const std::vector<acp::ConfigOption>& options) {
  Value out = Value::array();
  for (const auto& o : options)
    out.push_back(Value{{"id", o.id},
                        {"category", o.category},
                        {"current", o.current},
                        {"choices", config_choices_to_json(o.choices)}});
  return out;
}

// The states in which a delivery still counts as waiting for its agent; a delivery in another
// state does not make the agent "queued".
bool nonterminal_delivery(manager::DeliveryState state) {
  using S = manager::DeliveryState;
  return state == S::Queued || state == S::Dispatching || state == S::Sent || state == S::Accepted ||
         state == S::Cancelling;
}

// Returns a pointer into the snapshot's list, valid only while that list is unchanged, or null
// when the agent has no role in this workspace. The first match wins.
const manager::ManagerRecord* workspace_manager_record(const manager::ManagerSnapshot& s, store::AgentId agent,
                                                       store::WorkspaceId workspace) {
  for (const auto& m : s.managers)
    if (m.agent_id == agent && manager::scope_workspace(m.scope) == workspace) return &m;
  return nullptr;
}

}  // namespace

Value provider_capability_entry(const Conversation& conversation, const manager::ManagerSnapshot& snapshot) {
  const auto* structured = as_structured(&conversation);
  const bool stopped = conversation.stopped();
  bool busy = false;
  // Stays JSON null when the conversation has no ACP part; an ACP conversation without options
  // gives an empty array instead.
  Value settings = nullptr;
  std::string provider = "Codex";
  if (structured) {
    const console::AgentConversation& c = structured->conversation();
    provider = std::string(provider_word(c.provider_kind));
    // Busy covers a reasoning effort that was set but not yet acknowledged, a running turn, and
    // ACP settings still pending. An empty effort is not waited for.
    busy = (!c.reasoning_effort.empty() && !c.effort_acknowledged) || console::conversation_turn_running(c) ||
           (c.acp && !c.acp->pending_settings.empty());
    if (c.acp) settings = config_options_to_json(c.acp->config_options);
  }
  bool paused = false;
  bool queued = false;
  const store::AgentId agent = conversation.agent_id();
  if (const manager::AgentRecord* record = manager::find_agent(snapshot, agent)) paused = record->status.dispatch_paused;
  for (const auto& d : snapshot.deliveries)
    if (d.target_agent_id == agent && nonterminal_delivery(d.state)) {
      queued = true;
      break;
    }
  // The first condition that holds names the phase: a paused agent with a queued delivery reads
  // "paused", and a stopped one reads "stopped" even if busy is also true. The queued flag has no
  // field of its own, so it shows only when nothing earlier applies.
  const char* phase = stopped ? "stopped" : busy ? "busy" : paused ? "paused" : queued ? "queued" : "ready";
  return Value{{"agent", conversation.name()}, {"provider", provider}, {"stopped", stopped},
               {"busy", busy},                 {"dispatchPaused", paused}, {"phase", phase},
               {"providerSettings", std::move(settings)}};
}

// Runs every refusal before copying inputs or creating the thread, so a refused call leaves
// nothing behind. `pending` is the caller's own count of unfinished inspections.
std::expected<AdmittedInspection, std::string> start_workspace_inspection(App& app, std::size_t pending,
                                                                          std::size_t conversation,
                                                                          const manager::ToolCall& call) {
  if (pending >= kMaxPendingInspections) return std::unexpected(std::string(kTwoInspectionsRunning));
  // The bounds check has to come before the conversation is dereferenced below.
  if (!app.manager || conversation >= app.conversations.size())
    return std::unexpected(std::string("Manager state is unavailable"));
  const Conversation& caller = *app.conversations[conversation];
  if (caller.stopped()) return std::unexpected(std::string("Agent session is stopped"));
  const auto* structured = as_structured(&caller);
  // A conversation that is not structured has no session and is refused as not ready. Past this
  // check `structured` is therefore non-null, which filling the AdmittedInspection relies on.
  std::optional<std::string> session = structured ? console::active_session_id(structured->conversation()) : std::nullopt;
  if (!session) return std::unexpected(std::string("Agent session is not ready"));
  manager::ManagerRuntime& rt = app.manager->runtime;
  const store::AgentId agent = caller.agent_id();
  if (!manager::find_session_receipt_namespace(rt.snapshot, agent, *session))
    return std::unexpected(
        std::string("Durable receipt namespace is initializing; retry after manager state is saved"));
  if (caller.workspace() >= app.settings.workspaces.size())
    return std::unexpected(std::string(kInspectionNoManagerRole));
  const store::Workspace& workspace = app.settings.workspaces[caller.workspace()];
  const manager::ManagerRecord* role = workspace_manager_record(rt.snapshot, agent, workspace.id);
  if (!role) return std::unexpected(std::string(kInspectionNoManagerRole));
  if (role->state != manager::ManagerRunState::Running)
    return std::unexpected(std::string("Manager is paused; resume it before performing actions"));

  WorkerInputs inputs;
  // One slot is enough because the worker sends a single reply.
  auto channel = InspectionChannel::create(1);
  inputs.sender = std::make_shared<InspectionSender>(channel);
  inputs.context.workspace_id = workspace.id;
  inputs.context.agent_id = agent;
  inputs.context.workspace_name = workspace.name;
  // Covers the whole workspace, including the caller itself and stopped conversations.
  for (const auto& c : app.conversations)
    if (c->workspace() == caller.workspace())
      inputs.context.provider_capabilities.push_back(provider_capability_entry(*c, rt.snapshot));
  inputs.context.configuration = Value{{"workspace_configuration_revision", fingerprint_workspace(workspace)},
                                       {"collaboration", store::record_to_json_value(workspace.collaboration)}};
  // The worker shares this const view and keeps it alive, so it does not read the runtime's own
  // snapshot.
  inputs.view = manager::cached_manager_view(rt);
  inputs.folder = workspace.directory;
  inputs.plan_tasks = plan_tasks(app);
  inputs.arguments = call.arguments;

  // Records who asked, down to session and generation, so that check_inspection_caller can later
  // tell this run of the agent from a restarted one.
  AdmittedInspection admitted{role->scope, channel, *session, agent,
                              structured->conversation().generation, workspace.id};
  // The lambda holds just a pointer, and the worker moves the inputs out through it. The emptied
  // struct then no longer holds the sender, so a lingering lambda cannot delay the channel's
  // closing.
  auto shared = std::make_shared<WorkerInputs>(std::move(inputs));
  auto thread = platform::start_named_thread("workspace-inspection",
                                             [shared] { run_workspace_inspection(std::move(*shared)); });
  if (!thread) return std::unexpected("Could not start inspection: " + thread.error());
  // Nothing joins the thread; its end is seen through the channel closing.
  thread->detach();
  return admitted;
}

// Returns nullopt while the worker is still busy. Stop polling after the first reply: once it is
// taken and the channel has closed, a further call reports that the worker stopped.
std::optional<manager::ToolReply> poll_inspection(const AdmittedInspection& inspection) {
  if (auto result = inspection.result->try_recv()) return std::move(*result);
  if (inspection.result->is_closed()) {
    // The worker may have sent just before it closed.
    if (auto result = inspection.result->try_recv()) return std::move(*result);
    return manager::ToolReply(std::unexpected(std::string(kInspectionWorkerStopped)));
  }
  return std::nullopt;
}

// Fills two independent answers: where the asking conversation is now, and whether its role still
// holds.
InspectionCaller check_inspection_caller(const App& app, const AdmittedInspection& inspection) {
  InspectionCaller out;
  // Searches by identity because positions shift: a caller admitted at position 3 is found at 2
  // after an earlier conversation is removed.
  for (std::size_t i = 0; i < app.conversations.size(); ++i) {
    const Conversation& c = *app.conversations[i];
    const auto* structured = as_structured(&c);
    if (!structured || c.agent_id() != inspection.agent || c.stopped()) continue;
    if (structured->conversation().generation != inspection.generation) continue;
    if (console::active_session_id(structured->conversation()) != std::optional<std::string>(inspection.session_id))
      continue;
    // The workspace index can shift too, so the workspace's identity is compared.
    if (c.workspace() >= app.settings.workspaces.size() ||
        app.settings.workspaces[c.workspace()].id != inspection.workspace)
      continue;
    out.conversation = i;
    break;
  }
  if (!app.manager) return out;
  // The whole scope must equal the admitted one, so a role that was paused or given another scope
  // since then no longer grants authority.
  for (const auto& m : app.manager->runtime.snapshot.managers)
    if (m.agent_id == inspection.agent && m.scope == inspection.scope &&
        m.state == manager::ManagerRunState::Running) {
      out.authority = true;
      break;
    }
  return out;
}

}  // namespace kestrane::app
