/*
 * Keeps the application connections of each workspace, runs the slow work on worker threads and
 * folds the results back into its maps. Jobs own what they need through copies and shared pointers
 * and report with one message on a shared channel, which route_pending_application_calls drains.
 * Owner decisions that alter stored records reserve a write slot and take a numbered turn, and
 * their caller gets the result after the metadata write has ended. Writes run one at a time from
 * snapshots. The maps are used here without a lock, so calls on the host must not overlap. The
 * caller has to keep routing, because that is also what starts waiting jobs.
 */
#include "connections/host.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "json/digest.h"
#include "platform/thread.h"

namespace kestrane::connections {

namespace {

// Marks a counter as used up. Activation and owner decisions are refused once their counter stands
// at this value, so an increment cannot wrap to zero and hand out a number that was used before.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kShuttingDown = "Application runtime is shutting down";
constexpr std::string_view kNoRuntime = "No authoritative application runtime exists for this workspace";
constexpr std::string_view kQueueFull = "Application metadata persistence queue is full";
constexpr std::string_view kSaturated = "Application metadata changed in memory, but the persistence queue is saturated";

std::string queue_limit_text() { return fmt::format("Application background queue limit is {}", kJobLimit); }

// The wording tells the reader what memory already holds although the file does not. Operations
// are matched by their text, and one that is not listed, such as "add connection", gets the
// general sentence at the end.
std::string failure_prefix(std::string_view operation) {
  if (operation == "forget") return "Connection was forgotten in memory, but metadata persistence failed";
  if (operation == "deny" || operation == "remove" || operation == "regrant")
    return "Access changed in memory, but metadata persistence failed";
  if (operation == "workspace removal")
    return "Workspace was removed in memory, but application metadata persistence failed";
  return "Application metadata changed in memory, but persistence failed";
}

JobError job_error(const ApplicationError& e) { return JobError{e.message, e.cls}; }

// Returns nothing on success and an error text when the thread could not be started. The thread is
// detached and nobody joins it, so a body must own all it touches; for that reason the job lambdas
// below capture shared pointers and the channel but not the host.
std::optional<std::string> default_start_worker(std::function<void()> body) {
  auto thread = platform::start_named_thread("app-connections", std::move(body));
  if (!thread) return thread.error();
  thread->detach();
  return std::nullopt;
}

// Puts together the identity a runtime call is made under, after refusing zero IDs and a display
// name that breaks its limit. Agent tool calls pass their generation authority along, while the
// owner's poll passes none.
AppResult<TrustedApplicationCaller> trusted_caller(WorkspaceId workspace, AgentId agent, std::string_view name,
                                                   std::optional<GenerationAuthority> authority) {
  if (workspace == 0 || agent == 0)
    return std::unexpected(refused("Trusted workspace and agent IDs must be nonzero"));
  if (auto r = check_bounded_input("agent display name", name, kDisplayNameLimit)) return std::unexpected(refused(*r));
  return TrustedApplicationCaller{std::string(name), workspace, agent, std::move(authority)};
}

// The result of an owner request that a sidecar answered: its summary when the sidecar
// did what was asked, else the error the refusal stands for.
JobResult reply_result(const SidecarResponse& reply) {
  if (!reply.ok) return std::unexpected(job_error(failed_response_error(reply)));
  return summarize_sidecar_outcome(reply);
}

// Stricter than reply_result: a connect must come back as accepted. A reply that is ok but
// carries, say, completed turns into an uncertain error, because the sidecar did not give the one
// answer that confirms the connection.
JobResult connect_result(const AppResult<SidecarResponse>& reply) {
  if (!reply) return std::unexpected(job_error(reply.error()));
  if (reply->ok && reply->outcome != OutcomeClass::accepted)
    return std::unexpected(JobError{"Application sidecar rejected connection", OutcomeClass::uncertain});
  return reply_result(*reply);
}

// No reply inside a successful result means there was nothing for the sidecar to answer. It
// becomes a JSON null, which record_result later counts as completed.
JobResult optional_reply_result(const AppResult<std::optional<SidecarResponse>>& reply) {
  if (!reply) return std::unexpected(job_error(reply.error()));
  if (!*reply) return json::Value(nullptr);
  return reply_result(**reply);
}

// Carries out one owner decision on the runtime; runs on a worker.
JobResult complete_owner_access_action(ApplicationRuntime& runtime, const ConnectionConfig& config,
                                       OwnerAccessAction& action, const std::string& request_id) {
  // The token is moved out of the action below, so a pair action can be carried out once; a second
  // run with the same object would send a moved-from token.
  if (auto* pair = std::get_if<PairAction>(&action)) {
    ConnectSpec spec;
    spec.mode = ConnectMode::pair;
    spec.credential_path = config.credential_path;
    spec.pairing = SidecarPairing{pair->endpoint, std::move(pair->token), pair->expiry_label};
    return connect_result(runtime.connect_application_connection(config.connection_id, request_id, std::move(spec)));
  }
  if (std::holds_alternative<ReconnectAction>(action)) {
    ConnectSpec spec;
    spec.mode = ConnectMode::reconnect;
    spec.discovery_path = config.discovery_path;
    spec.credential_path = config.credential_path;
    return connect_result(runtime.connect_application_connection(config.connection_id, request_id, std::move(spec)));
  }
  if (std::holds_alternative<DisconnectAction>(action)) {
    auto reply = runtime.disconnect_connection_by_id(config.connection_id, request_id);
    if (!reply) return std::unexpected(job_error(reply.error()));
    return reply_result(*reply);
  }
  if (std::holds_alternative<ForgetAction>(action)) {
    auto forgotten = runtime.forget_application_connection(config.connection_id, request_id);
    if (!forgotten) return std::unexpected(job_error(forgotten.error()));
    // The result carries two outcomes, one for forgetting and one for the disconnect that went
    // with it. record_result reads just the "outcome" member, so the disconnect outcome and the
    // warning reach the caller of the action but not the outcome list.
    json::Value out = json::Value::object();
    out["outcome"] = std::string(outcome_class_name(forgotten->cls));
    out["disconnectOutcome"] = std::string(outcome_class_name(forgotten->disconnect_outcome));
    out["warning"] = forgotten->detail ? json::Value(*forgotten->detail) : json::Value(nullptr);
    out["forgotten"] = true;
    return out;
  }
  if (auto* close = std::get_if<CloseSessionAction>(&action))
    return optional_reply_result(
        runtime.close_application_session(config.connection_id, close->agent_id, request_id, kOwnerCloseReason));
  if (auto* regrant = std::get_if<RegrantAction>(&action)) {
    auto changed = runtime.regrant_application_agent(config.connection_id, regrant->agent_id);
    if (!changed) return std::unexpected(job_error(changed.error()));
    json::Value out = json::Value::object();
    out["outcome"] = "completed";
    out["changed"] = *changed;
    return out;
  }
  // Deny and remove share this tail, as the branches above have returned for the other kinds. A
  // new kind of action needs its own branch before this point, since std::get<RemoveAction> throws
  // for anything that is not a remove.
  const bool deny = std::holds_alternative<DenyAction>(action);
  const AgentId agent = deny ? std::get<DenyAction>(action).agent_id : std::get<RemoveAction>(action).agent_id;
  auto denied = deny ? runtime.deny_application_agent(config.connection_id, agent, request_id, kDenyReason)
                     : runtime.remove_application_agent(config.connection_id, agent, request_id);
  if (!denied) return std::unexpected(job_error(denied.error()));
  JobResult result = optional_reply_result(denied->close);
  // The runtime has recorded the denial even when closing the session failed: the stored
  // record must take it too.
  if (!result) result.error().access_changed = true;
  return result;
}

}  // namespace

// --- small shared pieces --------------------------------------------------------------

StatusEvent status_event_of(const ApplicationOutcome& o) {
  return StatusEvent{o.workspace_id, o.connection_id, o.cls, o.message};
}

std::string_view outcome_word(OutcomeClass cls) {
  // The enumerator's number is the index, so the words must stand in the order of the OutcomeClass
  // enumerators, and a class must have a number from 0 to 5.
  static constexpr std::array<std::string_view, 6> words{"refused", "accepted", "completed", "failed", "cancelled",
                                                         "uncertain"};
  return words[static_cast<std::size_t>(cls)];
}

// The variant's index picks the name, so the name table must follow the order of the variant's
// alternatives. The text matters beyond display: complete_owner_action and failure_prefix choose
// their branches by comparing it.
std::string_view operation_name(const OwnerAccessAction& action) { return kOwnerOperationNames[action.index()]; }

const std::string& action_connection(const OwnerAccessAction& action) {
  return std::visit([](const auto& a) -> const std::string& { return a.connection_id; }, action);
}

std::optional<AgentId> action_agent(const OwnerAccessAction& action) {
  return std::visit(
      [](const auto& a) -> std::optional<AgentId> {
        // Decided at compile time for each action type. Giving an action type an agent_id member
        // is enough to make its jobs agent-scoped, with no change needed here.
        if constexpr (requires { a.agent_id; }) return a.agent_id;
        return std::nullopt;
      },
      action);
}

// A true answer makes apply_owner_access_action reserve a write slot and hand out an owner
// version. The list has to match the operations for which complete_owner_action calls persist;
// otherwise a change would go to the queue without a reservation, or a reservation would be made
// for no write.
bool is_persisting(const OwnerAccessAction& action) {
  return std::holds_alternative<ForgetAction>(action) || std::holds_alternative<DenyAction>(action) ||
         std::holds_alternative<RemoveAction>(action) || std::holds_alternative<RegrantAction>(action);
}

std::optional<std::filesystem::path> store_path_in(const std::optional<std::filesystem::path>& config_dir) {
  // An empty directory counts as none. Joined with the file name it would give a relative path,
  // and the store would then depend on the current directory.
  if (!config_dir || config_dir->empty()) return std::nullopt;
  return *config_dir / std::string(kStoreFileName);
}

// Builds a readable ID from up to twelve ASCII letters and digits of the operation plus a number.
// For "close session" and 7 the space is dropped and the result is "desktop-closesession-7".
// Longer names are cut, so uniqueness rests on the number, which callers draw from take_job_id.
std::string host_request_id(std::string_view operation, std::uint64_t n) {
  std::string kept;
  for (char c : operation)
    if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) && kept.size() < 12)
      kept.push_back(c);
  return fmt::format("desktop-{}-{}", kept, n);
}

// --- construction -------------------------------------------------------------------------

ApplicationHost::ApplicationHost(HostOptions options)
    : messages_(platform::Channel<WorkerMessage>::create(kJobLimit)),
      store_path_(std::move(options.store_path)),
      location_(std::move(options.location)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<platform::SystemClock>()),
      request_timeout_(options.request_timeout),
      env_(std::move(options.env)),
      start_worker_(options.start_worker ? std::move(options.start_worker) : default_start_worker) {
  // The readiness problem is kept rather than raised. Loading goes on, and
  // apply_owner_access_action later refuses pair and reconnect with this text while the other
  // decisions stay possible.
  sidecar_problem_ = check_sidecar_readiness(location_);
  next_poll_at_ = now();
  // The set drops repeated IDs, so one runtime is created per workspace, and it also tells the
  // store reader which workspaces exist.
  const std::set<WorkspaceId> known(options.workspaces.begin(), options.workspaces.end());
  for (WorkspaceId ws : known) {
    auto created = ApplicationRuntime::create(ws, request_timeout_, env_);
    if (created) {
      runtimes_.emplace(ws, std::move(*created));
    } else {
      metadata_problem_ = created.error().message;
    }
  }
  if (!store_path_) return;
  StoreContents stored = read_connection_store(*store_path_, known);
  if (stored.unreadable) {
    // Remembered for the whole run of the host: each write job gets a copy of this text and, when
    // it is present, reports an error without opening the file for writing.
    store_unreadable_ = stored.unreadable;
    metadata_problem_ = stored.unreadable;
  }
  preserved_ = std::make_shared<const std::vector<PreservedEntry>>(std::move(stored.preserved));
  for (ConnectionConfig& config : stored.entries) {
    // A record has to pass the path limits and then be accepted by its runtime. One that fails is
    // left out and the loop goes on, so a bad record does not hold back the others;
    // metadata_problem_ then shows the last problem met.
    std::optional<std::string> problem = validate_bounded_paths(config);
    if (!problem) problem = activate(config);
    if (problem) {
      metadata_problem_ = "Application connection metadata was not activated: " + *problem;
      continue;
    }
    // The key is built first because the next statement moves the record into the map.
    Key key{config.workspace_id, config.connection_id};
    connections_.emplace(std::move(key), std::make_shared<const ConnectionConfig>(std::move(config)));
  }
}

// The pointer is borrowed from the map. Deny, remove and regrant put a new object in the entry and
// forget erases it, so a caller must not keep the pointer across a call that changes the host.
const ConnectionConfig* ApplicationHost::connection(WorkspaceId workspace, std::string_view connection_id) const {
  auto it = connections_.find(Key{workspace, std::string(connection_id)});
  return it == connections_.end() ? nullptr : it->second.get();
}

// Hands out shared ownership, so that a worker can go on using a runtime after
// sync_workspace_runtimes has dropped it from the map.
std::shared_ptr<ApplicationRuntime> ApplicationHost::runtime(WorkspaceId workspace) const {
  auto it = runtimes_.find(workspace);
  return it == runtimes_.end() ? nullptr : it->second;
}

// Registers a record with its workspace's runtime, creating the runtime when there is none, and
// returns an error text or nothing. The registration entry is written last, after the runtime has
// accepted the record, so a refusal leaves registrations_ as it was.
std::optional<std::string> ApplicationHost::activate(const ConnectionConfig& config) {
  if (next_incarnation_ == kMax) return std::string("Application registration incarnation exhausted");
  auto it = runtimes_.find(config.workspace_id);
  if (it == runtimes_.end()) {
    auto created = ApplicationRuntime::create(config.workspace_id, request_timeout_, env_);
    if (!created) return created.error().message;
    it = runtimes_.emplace(config.workspace_id, std::move(*created)).first;
    // runtimes_ has gained a workspace that the remembered list may not contain, so
    // sync_workspace_runtimes must compare in full next time.
    workspaces_settled_ = false;
  }
  if (auto registered = it->second->register_application_connection(
          connection_access_from_config(config), sidecar_launch_for_connection(location_),
          client_identity_from_config(config));
      !registered)
    return registered.error().message;
  // A registration starts with its own gate, an unused incarnation, owner version 1 and no agent
  // versions. The incarnation separates this registration from an earlier one under the same
  // connection ID, so late results for the earlier one can be told apart.
  registrations_[Key{config.workspace_id, config.connection_id}] =
      RegistrationEntry{std::make_shared<OwnerTurnGate>(), next_incarnation_++, 1, {}};
  return std::nullopt;
}

// --- outcomes --------------------------------------------------------------------------

void ApplicationHost::record(ApplicationOutcome outcome) {
  // Drops the oldest outcome when the list is full, so it holds the latest kOutcomeLimit entries
  // and cannot grow without bound.
  if (outcomes_.size() >= kOutcomeLimit) outcomes_.pop_front();
  outcomes_.push_back(std::move(outcome));
}

void ApplicationHost::record_result(WorkspaceId workspace, std::string_view connection_id, std::string_view operation,
                                    const JobResult& result) {
  // An error gives its own message and class. A success counts as completed unless the result is
  // an object whose "outcome" is a known class name: {"outcome":"accepted"} is recorded as
  // accepted, a null result as completed. An empty connection ID leaves that field absent.
  ApplicationOutcome o;
  o.workspace_id = workspace;
  if (!connection_id.empty()) o.connection_id = std::string(connection_id);
  if (!result) {
    o.message = result.error().message;
    o.cls = result.error().cls;
  } else {
    o.cls = OutcomeClass::completed;
    if (result->is_object())
      if (auto it = result->find("outcome"); it != result->end() && it->is_string())
        if (auto cls = read_outcome_class(it->get<std::string>())) o.cls = *cls;
    o.message = fmt::format("Application {} completed", operation);
  }
  record(std::move(o));
}

std::vector<ApplicationOutcome> ApplicationHost::workspace_outcomes(WorkspaceId workspace) const {
  std::vector<ApplicationOutcome> out;
  for (const ApplicationOutcome& o : outcomes_)
    if (o.workspace_id == workspace) out.push_back(o);
  return out;
}

std::size_t ApplicationHost::pending_work() const {
  // Polls sit in pending_jobs_ too but are the host's own routine, so they are taken off. With one
  // queued write, three jobs of which two are polls, and nothing deferred, the answer is 4 - 2 =
  // 2. The comparison keeps the unsigned subtraction from wrapping.
  const std::size_t all = persistence_queue_.size() + pending_jobs_.size() + deferred_.size();
  return all > polls_in_flight_.size() ? all - polls_in_flight_.size() : 0;
}

std::optional<std::chrono::steady_clock::time_point> ApplicationHost::next_poll_due() const {
  // No time is returned when there is nothing to poll: after shutdown, or when no connection
  // belongs to a workspace with a runtime. The time that is returned may already lie in the past,
  // which means a poll is due now.
  if (shutting_down_) return std::nullopt;
  for (const auto& [key, config] : connections_)
    if (runtimes_.contains(key.first)) return next_poll_at_;
  return std::nullopt;
}

// --- jobs -------------------------------------------------------------------------------

std::optional<std::string> ApplicationHost::start_job(std::uint64_t job_id, std::function<void()> body) {
  // An ID stays in pending_jobs_ until its message is routed, not just until the body ends.
  // Callers test the set against kJobLimit before coming here, and each body sends one message, so
  // the channel, created with the same capacity, has room for every job that is counted.
  pending_jobs_.insert(job_id);
  if (auto failed = start_worker_(std::move(body))) {
    pending_jobs_.erase(job_id);
    return "Could not start an application worker: " + *failed;
  }
  return std::nullopt;
}

bool ApplicationHost::persistence_full() const {
  // Counts queued writes, the one being written and the slots promised to owner decisions still on
  // a worker. Two queued, one in flight and three reserved make six.
  return persistence_queue_.size() + (persistence_in_flight_ ? 1 : 0) + reserved_persistence_ >= kPersistenceLimit;
}

// Queues a write of the whole connection table as it stands now, so the caller must change the
// maps before calling. A returned call means the queue had no room and the caller has to deliver
// that call itself; nothing returned means the write was queued or its refusal was recorded as an
// outcome.
std::optional<FinishedCall> ApplicationHost::enqueue_persistence(WorkspaceId workspace,
                                                                 std::optional<std::string> connection_id,
                                                                 std::string operation,
                                                                 std::optional<FinishedCall> pending) {
  // Reservations are left out of this count. complete_owner_action has given back its own slot
  // just before it calls here, and the slots of others must not block the write that slot was
  // meant for.
  if (persistence_queue_.size() + (persistence_in_flight_ ? 1 : 0) >= kPersistenceLimit) {
    if (pending) {
      pending->result = std::unexpected(JobError{std::string(kSaturated), OutcomeClass::uncertain});
      return pending;
    }
    if (operation == "workspace removal") metadata_problem_ = std::string(kSaturated);
    record(ApplicationOutcome{std::string(kSaturated), connection_id, workspace, OutcomeClass::uncertain});
    return std::nullopt;
  }
  QueuedWrite write;
  // Worked out before the next line moves the operation text away.
  write.failure_prefix = failure_prefix(operation);
  write.job = PersistenceJob{std::move(connection_id), workspace, std::move(operation), std::move(pending)};
  write.snapshot.reserve(connections_.size());
  // Copies pointers, not records. A change replaces the map's pointer with a new record instead of
  // editing the old one, so the snapshot keeps showing the state at the moment of queuing,
  // whatever happens before the write runs.
  for (const auto& [key, config] : connections_) write.snapshot.push_back(config);
  write.preserved = preserved_;
  persistence_queue_.push_back(std::move(write));
  start_deferred_jobs();
  return std::nullopt;
}

void ApplicationHost::start_deferred_jobs() {
  // Fills free job slots until the limit is reached or nothing can start. Deferred lifecycle jobs
  // go before metadata writes, and one write runs at a time, so an older snapshot cannot land on
  // top of a newer one.
  for (;;) {
    if (pending_jobs_.size() >= kJobLimit) return;
    if (!deferred_.empty()) {
      // Taken out of the map before it starts, so a failed start does not put the loop back on the
      // same job. The map gives the jobs out in key order, not in the order they were submitted.
      LifecycleJob job = std::move(deferred_.begin()->second);
      deferred_.erase(deferred_.begin());
      (void)start_lifecycle(std::move(job));
      continue;
    }
    if (persistence_in_flight_ || persistence_queue_.empty()) return;
    QueuedWrite write = std::move(persistence_queue_.front());
    persistence_queue_.pop_front();
    persistence_in_flight_ = true;
    const std::uint64_t id = take_job_id();
    // Shared because the failure branch below still needs the prefix and the job after the body
    // has been handed to start_job.
    auto shared = std::make_shared<QueuedWrite>(std::move(write));
    auto failed = start_job(id, [shared, id, path = store_path_, unreadable = store_unreadable_,
                                 sender = messages_] {
      JobResult result = json::Value(nullptr);
      std::vector<ConnectionConfig> records;
      records.reserve(shared->snapshot.size());
      for (const auto& r : shared->snapshot) records.push_back(*r);
      if (unreadable) {
        // The file could not be read at start: it stays exactly as it is.
        result = std::unexpected(JobError{shared->failure_prefix +
                                              ": Application connection metadata preserved, not overwritten: " +
                                              *unreadable,
                                          OutcomeClass::uncertain});
      } else if (auto error = write_connection_store(path, records, *shared->preserved)) {
        result = std::unexpected(JobError{shared->failure_prefix + ": " + *error, OutcomeClass::uncertain});
      }
      sender->send(WorkerMessage{std::move(result), shared->job, id});
    });
    // A write that could not start is completed here as if a worker had reported the failure. Its
    // owner call goes to ready_ for the next routing step, and the loop moves on to the next
    // write, so the queue empties even while no worker can be started.
    if (failed) {
      persistence_in_flight_ = false;
      WorkerMessage message{std::unexpected(JobError{shared->failure_prefix + ": " + *failed, OutcomeClass::uncertain}),
                            shared->job, id};
      persistence_in_flight_ = true;  // complete_persistence clears it
      complete_persistence(message, ready_);
    }
  }
}

// Ends one write. When an owner call was waiting for it, that call is recorded and handed out now;
// otherwise a successful write passes without a trace and a failed one becomes an outcome. The
// caller must let start_deferred_jobs run afterwards, since this frees the single write slot
// without filling it.
void ApplicationHost::complete_persistence(const WorkerMessage& message, std::vector<FinishedCall>& out) {
  persistence_in_flight_ = false;
  const PersistenceJob& job = std::get<PersistenceJob>(message.job);
  if (job.pending) {
    FinishedCall finished = *job.pending;
    // A failed write replaces the action's own result. A successful one leaves it as it was,
    // including the error of a deny whose session could not be closed.
    if (!message.result) finished.result = message.result;
    record_result(job.workspace_id, job.connection_id.value_or(""), job.operation, finished.result);
    out.push_back(std::move(finished));
    return;
  }
  if (!message.result) {
    if (job.operation == "workspace removal") metadata_problem_ = message.result.error().message;
    record(ApplicationOutcome{message.result.error().message, job.connection_id, job.workspace_id,
                              message.result.error().cls});
  }
}

// --- agents' tool calls -------------------------------------------------------------------

std::expected<std::uint64_t, std::string> ApplicationHost::start_application_tool_call(
    WorkspaceId workspace, AgentId agent, std::string_view display_name, std::string tool, std::string tool_call_id,
    json::Value arguments) {
  // Starts the call on a worker and returns the ID under which route_pending_application_calls
  // later delivers the result. An error returned here means that no job was started and no such
  // result will follow.
  if (shutting_down_) return std::unexpected(std::string(kShuttingDown));
  if (!is_application_tool(tool)) return std::unexpected(std::string("Unknown stable application tool"));
  auto presence = agent_presence_.find(agent);
  if (presence == agent_presence_.end() || presence->second.workspace_id != workspace || !presence->second.admitted)
    return std::unexpected(std::string("Agent presence is not currently admitted for application work"));
  // Presence and authority must agree on workspace and generation. poll_application_sessions keeps
  // both, so an agent can make calls once a poll has admitted it.
  auto authority = authorities_.find(agent);
  if (authority == authorities_.end() || authority->second.workspace_id != workspace ||
      authority->second.generation != presence->second.generation)
    return std::unexpected(std::string("Agent generation authority is not currently admitted for application work"));
  auto rt = runtime(workspace);
  if (!rt) return std::unexpected(std::string(kNoRuntime));
  auto caller = trusted_caller(workspace, authority->second.agent_id, display_name, authority->second);
  if (!caller) return std::unexpected(caller.error().message);
  if (pending_jobs_.size() >= kJobLimit) return std::unexpected(queue_limit_text());
  const std::uint64_t id = take_job_id();
  // The job holds the runtime and a copy of the caller. The copied authority points at the same
  // live flag as the one in authorities_, so clearing that flag is visible to a call already on
  // its worker.
  auto failed = start_job(id, [id, rt, caller = std::move(*caller), tool = std::move(tool),
                               call = std::move(tool_call_id), args = std::move(arguments), sender = messages_]() mutable {
    auto output = rt->run_application_tool_call(caller, tool, call, std::move(args));
    JobResult result = output ? JobResult(write_application_dispatch_output(*output))
                              : JobResult(std::unexpected(job_error(output.error())));
    sender->send(WorkerMessage{std::move(result), ToolCallJob{}, id});
  });
  if (failed) return std::unexpected(std::move(*failed));
  return id;
}

void ApplicationHost::start_owner_polls() {
  // Starts at most one poll per workspace and interval. The next time is set before the loop, so a
  // workspace skipped because its last poll is still out, or because the job limit is reached,
  // waits for the next round.
  if (shutting_down_ || now() < next_poll_at_) return;
  next_poll_at_ = now() + kPollInterval;
  for (const auto& [ws, rt] : runtimes_) {
    if (polls_in_flight_.contains(ws) || pending_jobs_.size() >= kJobLimit) continue;
    // A workspace without connections has nothing to poll.
    auto first = connections_.lower_bound(Key{ws, ""});
    if (first == connections_.end() || first->first.first != ws) continue;
    auto caller = trusted_caller(ws, kOwnerAgent, kOwnerName, std::nullopt);
    if (!caller) {
      record(ApplicationOutcome{caller.error().message, std::nullopt, ws, caller.error().cls});
      continue;
    }
    const std::string request_id = host_request_id("poll", take_job_id());
    const std::uint64_t id = take_job_id();
    // Marks the workspace as being polled until the message is routed. If the worker cannot start,
    // the mark is removed below; left in place, it would keep the workspace from being polled
    // again.
    polls_in_flight_[ws] = id;
    auto failed = start_job(id, [id, ws, rt, caller = std::move(*caller), request_id, sender = messages_] {
      PollJob job;
      job.workspace_id = ws;
      auto listed = rt->run_application_tool_call(caller, "application_connections", request_id, json::Value::object());
      if (!listed) {
        sender->send(WorkerMessage{std::unexpected(job_error(listed.error())), std::move(job), id});
        return;
      }
      // When the output holds something other than summaries, connections stays empty, and routing
      // then keeps the summaries it already has.
      if (auto* summaries = std::get_if<std::vector<ConnectionSummary>>(&*listed)) job.connections = std::move(*summaries);
      auto batch = rt->poll_connection_failures(16);
      if (!batch) {
        // The fresh list is dropped along with the failed batch, so routing leaves the earlier
        // summaries of this workspace in place.
        job.connections.reset();
        sender->send(WorkerMessage{std::unexpected(job_error(batch.error())), std::move(job), id});
        return;
      }
      // The failures themselves are what the host records; the poll answers no caller.
      job.failures = std::move(batch->failures);
      sender->send(WorkerMessage{json::Value(nullptr), std::move(job), id});
    });
    if (failed) polls_in_flight_.erase(ws);
  }
}

// --- owner decisions -----------------------------------------------------------------------

std::expected<std::uint64_t, std::string> ApplicationHost::apply_owner_access_action(WorkspaceId workspace,
                                                                                    OwnerAccessAction action) {
  // The connection ID is copied into the key because action_connection returns a reference into
  // the action, which is moved into the payload further down.
  const Key key{workspace, action_connection(action)};
  const bool persisting = is_persisting(action);
  if (shutting_down_) return std::unexpected(std::string(kShuttingDown));
  auto rt = runtime(workspace);
  if (!rt) return std::unexpected(std::string(kNoRuntime));
  auto config = connections_.find(key);
  if (config == connections_.end()) return std::unexpected(std::string("Application connection is not configured"));
  if ((std::holds_alternative<PairAction>(action) || std::holds_alternative<ReconnectAction>(action)) &&
      sidecar_problem_)
    return std::unexpected(*sidecar_problem_);
  // A full queue is refused before the runtime is touched. Found out later, it would leave access
  // changed in memory with no slot for the write.
  if (persisting && persistence_full()) return std::unexpected(std::string(kQueueFull));
  if (pending_jobs_.size() >= kJobLimit) return std::unexpected(queue_limit_text());
  auto entry = registrations_.find(key);
  if (entry == registrations_.end())
    return std::unexpected(std::string("Application registration authority is unavailable"));
  if (persisting && entry->second.next_owner_version == kMax)
    return std::unexpected(std::string("Application owner operation version exhausted"));

  OwnerActionJob job;
  job.connection_id = key.second;
  job.operation = std::string(operation_name(action));
  job.workspace_id = workspace;
  // The completion compares this number with the registration of that moment, and so notices when
  // the connection was forgotten or added again while the worker ran.
  job.incarnation = entry->second.incarnation;
  job.persisting = persisting;
  if (auto agent = action_agent(action)) {
    job.agent_scoped = true;
    job.agent_id = *agent;
  }
  std::shared_ptr<OwnerTurnGate> gate;
  std::optional<std::uint64_t> previous_agent_version;
  if (persisting) {
    // Persisting decisions on one connection are numbered in the order they are made, and the
    // worker passes its number to the gate. For an agent the latest number is kept as well, so
    // that an older decision can be recognised when it completes.
    job.owner_version = entry->second.next_owner_version++;
    if (job.agent_scoped) {
      auto& versions = entry->second.agent_versions;
      // Kept so that a failed start can restore it. Without it, an earlier decision for this agent
      // still on a worker would no longer match and would be reported as superseded.
      if (auto it = versions.find(job.agent_id); it != versions.end()) previous_agent_version = it->second;
      versions[job.agent_id] = job.owner_version;
    }
    gate = entry->second.authority;
  }
  const std::string request_id = host_request_id(job.operation, take_job_id());
  const std::uint64_t id = take_job_id();
  // Placed behind a shared pointer because the worker body is a lambda that cannot change its
  // captures, while complete_owner_access_action needs a changeable action to move the pairing
  // token out.
  auto payload = std::make_shared<OwnerAccessAction>(std::move(action));
  auto failed = start_job(id, [id, job, gate, rt, payload, config = *config->second, request_id,
                               sender = messages_] {
    // Decisions that are not persisting have no gate and run at once, beside any other job of the
    // connection.
    JobResult result = gate ? gate->run_in_turn(job.owner_version,
                                                [&] { return complete_owner_access_action(*rt, config, *payload, request_id); })
                            : complete_owner_access_action(*rt, config, *payload, request_id);
    sender->send(WorkerMessage{std::move(result), job, id});
  });
  if (failed) {
    // Nothing was taken: the version, the agent's last version and the reservation go back.
    if (persisting) {
      entry->second.next_owner_version = job.owner_version;
      if (job.agent_scoped) {
        if (previous_agent_version) {
          entry->second.agent_versions[job.agent_id] = *previous_agent_version;
        } else {
          entry->second.agent_versions.erase(job.agent_id);
        }
      }
    }
    return std::unexpected(std::move(*failed));
  }
  // Holds a write slot until complete_owner_action gives it back. It is counted after a successful
  // start, so the failure branch above has no reservation to undo.
  if (persisting) ++reserved_persistence_;
  return id;
}

// --- registration and projection ------------------------------------------------------------

std::optional<std::string> ApplicationHost::add_application_connection(const ConnectionConfig& config) {
  // Returns the reason for a refusal, or nothing once the connection is active in memory and its
  // write is queued. A write that fails later shows up as an outcome, not as a result of this
  // call.
  if (shutting_down_) return std::string(kShuttingDown);
  if (config.workspace_id == 0) return std::string("Workspace ID must be nonzero");
  if (auto bad = validate_bounded_paths(config)) return bad;
  const Key key{config.workspace_id, config.connection_id};
  if (connections_.contains(key)) return std::string("Application connection ID already exists in this workspace");
  std::size_t in_workspace = 0;
  for (auto it = connections_.lower_bound(Key{config.workspace_id, ""});
       it != connections_.end() && it->first.first == config.workspace_id; ++it)
    ++in_workspace;
  if (in_workspace >= kWorkspaceConnectionLimit)
    return fmt::format("Application connection limit is {}", kWorkspaceConnectionLimit);
  // The runtime's own rules judge the record before anything changes.
  auto scratch = ApplicationRuntime::create(config.workspace_id, request_timeout_, env_);
  // The scratch runtime exists just for this trial. A record it rejects uses up no incarnation and
  // leaves no trace in the workspace's real runtime.
  if (!scratch) return scratch.error().message;
  if (auto trial = (*scratch)->register_application_connection(
          connection_access_from_config(config), sidecar_launch_for_connection(location_),
          client_identity_from_config(config));
      !trial)
    return trial.error().message;
  // Tested before activation, so a connection without room for its write is not registered. This
  // count includes reservations and is therefore the stricter one: when it passes, the
  // enqueue_persistence call below finds room.
  if (persistence_full()) return std::string(kQueueFull);
  if (auto failed = activate(config)) return failed;
  connections_.emplace(key, std::make_shared<const ConnectionConfig>(config));
  (void)enqueue_persistence(config.workspace_id, config.connection_id, "add connection", std::nullopt);
  return std::nullopt;
}

std::optional<std::string> ApplicationHost::project_connection_metadata(WorkspaceId workspace,
                                                                        std::string_view connection_id) const {
  const Key key{workspace, std::string(connection_id)};
  auto entry = registrations_.find(key);
  auto config = connections_.find(key);
  if (entry == registrations_.end() || config == connections_.end()) return std::nullopt;
  // The digest covers the incarnation, the next owner version and the record; for incarnation 4
  // and next version 2 the text begins "[4,2,". It therefore changes as soon as a persisting
  // decision starts, before the record itself does, and also when a connection is forgotten and
  // added again with equal settings.
  const std::string text = fmt::format("[{},{},{}]", entry->second.incarnation, entry->second.next_owner_version,
                                       compact_connection_config(*config->second));
  return json::sha256_hex(text);
}

std::vector<ConnectionView> ApplicationHost::project_connection_views(WorkspaceId workspace,
                                                                      AgentId default_caller) const {
  std::vector<ConnectionView> out;
  for (auto it = connections_.lower_bound(Key{workspace, ""}); it != connections_.end() && it->first.first == workspace;
       ++it) {
    ConnectionView view;
    view.config = *it->second;
    view.has_discovery_path = view.config.discovery_path.has_value();
    view.has_credential_path = view.config.credential_path.has_value();
    // Phase, session count and last error come from the latest poll. Until one has reported the
    // connection, the view keeps its default values for them.
    if (auto s = summaries_.find(it->first); s != summaries_.end()) {
      view.phase = s->second.phase;
      view.active_sessions = s->second.session_count;
      view.last_error = s->second.last_error;
    }
    // The poll asks as the owner: what the panel shows is the default caller's access.
    view.eligible = is_eligible(connection_access_from_config(*it->second), default_caller);
    out.push_back(std::move(view));
  }
  return out;
}

// --- routing ---------------------------------------------------------------------------------

std::vector<FinishedCall> ApplicationHost::route_pending_application_calls(std::size_t limit) {
  // Calls left over from the last frame go first and count against this frame's limit.
  std::vector<FinishedCall> out = std::exchange(ready_, {});
  limit = std::min(limit, kRoutedPerFrame);
  // Two bounds apply: the number of messages taken, so that a run of polls which yield no call
  // still ends, and the number of calls collected.
  for (std::size_t handled = 0; handled < limit && out.size() < limit; ++handled) {
    auto message = messages_->try_recv();
    if (!message) break;
    // Frees a job slot, which start_deferred_jobs below can give to waiting work.
    pending_jobs_.erase(message->job_id);
    if (std::holds_alternative<PersistenceJob>(message->job)) {
      complete_persistence(*message, out);
    } else if (auto* poll = std::get_if<PollJob>(&message->job)) {
      polls_in_flight_.erase(poll->workspace_id);
      // A list that arrived replaces all summaries of the workspace, so connections missing from
      // it disappear. Without a list the old summaries stay.
      if (poll->connections) {
        for (auto it = summaries_.lower_bound(Key{poll->workspace_id, ""});
             it != summaries_.end() && it->first.first == poll->workspace_id;)
          it = summaries_.erase(it);
        for (ConnectionSummary& s : *poll->connections)
          summaries_[Key{poll->workspace_id, s.connection_id}] = std::move(s);
      }
      for (const FailureEvent& e : poll->failures)
        record(ApplicationOutcome{e.failure.message.empty() ? std::string("Application effect outcome is uncertain")
                                                           : e.failure.message,
                                  e.connection_id, poll->workspace_id, e.failure.cls});
      // A poll is the host's own: it ends as summaries and outcomes, never as a call.
    } else if (std::holds_alternative<OwnerActionJob>(message->job)) {
      // Lifecycle jobs come this way as well, because their workers send the same OwnerActionJob.
      complete_owner_action(std::move(*message), out);
    } else {
      out.push_back(FinishedCall{message->job_id, std::move(message->result)});
    }
  }
  start_deferred_jobs();
  // start_deferred_jobs may have put calls into ready_ when writes could not start, so they are
  // collected after it has run.
  for (FinishedCall& f : ready_) out.push_back(std::move(f));
  ready_.clear();
  // Writes that could not start end many calls at once: what is over the frame's share
  // waits, in order, for the next frame.
  if (out.size() > limit) {
    // With a limit of 4 and 6 calls, the last two are moved to ready_ and the first four are
    // returned. The move has to come before the resize, which destroys the elements past the
    // limit.
    ready_.assign(std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(limit)),
                  std::make_move_iterator(out.end()));
    out.resize(limit);
  }
  return out;
}

void ApplicationHost::complete_owner_action(WorkerMessage message, std::vector<FinishedCall>& out) {
  // The reference points into message, so message.job must stay untouched to the end of this
  // method. The steps below move just message.result.
  const OwnerActionJob& job = std::get<OwnerActionJob>(message.job);
  const Key key{job.workspace_id, job.connection_id};
  // Ends the call at once, without a write. The outcome is recorded first, as the result is moved
  // away on the next line.
  const auto done = [&](JobResult result) {
    record_result(job.workspace_id, job.connection_id, job.operation, result);
    out.push_back(FinishedCall{message.job_id, std::move(result)});
  };
  if (job.persisting) {
    // The reservation goes back before enqueue_persistence is tried and also on the paths that
    // need no write. Otherwise the slot would stay taken and persistence_full would in time refuse
    // new decisions.
    if (reserved_persistence_ > 0) --reserved_persistence_;
    auto entry = registrations_.find(key);
    bool stands = entry != registrations_.end() && entry->second.incarnation == job.incarnation;
    // If deny took version 3 and regrant version 4 for the same agent, the deny finds 4 here when
    // it completes and is reported as superseded, so it cannot put an outdated denial into the
    // stored record. Decisions without an agent need just the matching incarnation.
    if (stands && job.agent_scoped) {
      auto version = entry->second.agent_versions.find(job.agent_id);
      stands = version != entry->second.agent_versions.end() && version->second == job.owner_version;
    }
    if (!stands)
      return done(std::unexpected(
          JobError{"Application owner completion was superseded by newer registration authority", OutcomeClass::uncertain}));
  }
  // An error normally ends the call with no change to the maps. The exception is a denial that
  // took effect although closing the session failed: it goes on to update the record, and its
  // error travels with the call through the write.
  const bool changed_anyway = !message.result && message.result.error().access_changed;
  if (!message.result && !changed_anyway) return done(std::move(message.result));
  // Has to be called after the map was changed, because the snapshot is taken inside. When the
  // write is queued, nothing is handed out here and complete_persistence delivers the call later;
  // when the queue has no room, the call comes back marked uncertain and is delivered at once.
  const auto persist = [&] {
    if (auto refused = enqueue_persistence(job.workspace_id, job.connection_id, job.operation,
                                           FinishedCall{message.job_id, std::move(message.result)})) {
      record_result(job.workspace_id, job.connection_id, job.operation, refused->result);
      out.push_back(std::move(*refused));
    }
  };
  auto config = connections_.find(key);
  if (job.operation == "forget") {
    summaries_.erase(key);
    if (config == connections_.end()) return done(std::move(message.result));
    // Record and registration go together. With the registration gone, persisting decisions still
    // on a worker for this connection fail the incarnation test when they complete.
    connections_.erase(config);
    registrations_.erase(key);
    return persist();
  }
  if (job.operation == "deny" || job.operation == "remove") {
    if (config == connections_.end() || !job.agent_scoped) return done(std::move(message.result));
    auto changed = std::make_shared<ConnectionConfig>(*config->second);
    // The agent is added to the denied list, while an entry in allowed_agents stays. The record is
    // copied first because queued snapshots may share the old one.
    changed->denied_agents.insert(job.agent_id);
    config->second = std::move(changed);
    return persist();
  }
  if (job.operation == "regrant") {
    if (config == connections_.end()) return done(std::move(message.result));
    auto changed = std::make_shared<ConnectionConfig>(*config->second);
    changed->denied_agents.erase(job.agent_id);
    // Lifting the denial is enough when all workspace agents are allowed. Otherwise the agent must
    // also be listed, or it would end up neither denied nor allowed.
    if (!changed->allow_all_workspace_agents) changed->allowed_agents.insert(job.agent_id);
    config->second = std::move(changed);
    return persist();
  }
  // Pair, reconnect, disconnect and close session end here, since they change nothing in the
  // stored record.
  done(std::move(message.result));
}

// --- lifecycle jobs, session polling, shutdown, workspaces ------------------------------------

void ApplicationHost::run_lifecycle_cleanup(WorkspaceId workspace, OwnerAccessAction action) {
  // Runs an owner action for the host itself, on shutdown or when a workspace goes away. Runtime,
  // record and incarnation are captured now, because sync_workspace_runtimes erases the map
  // entries right after this returns and the job may start much later. Something missing is
  // recorded as an outcome and no job is made.
  LifecycleKey key{workspace, action_connection(action), std::string(operation_name(action)), action_agent(action),
                   std::nullopt};
  const Key store_key{workspace, key.connection_id};
  const auto missing = [&](std::string_view what) {
    record(ApplicationOutcome{std::string(what), key.connection_id, workspace, OutcomeClass::failed_no_effect});
  };
  auto rt = runtime(workspace);
  if (!rt) return missing("Lifecycle cleanup could not capture its workspace runtime");
  auto config = connections_.find(store_key);
  if (config == connections_.end()) return missing("Lifecycle cleanup could not capture its connection metadata");
  auto entry = registrations_.find(store_key);
  if (entry == registrations_.end()) return missing("Lifecycle cleanup could not capture its registration authority");
  LifecycleJob job;
  job.job.connection_id = key.connection_id;
  job.job.operation = key.operation;
  job.job.workspace_id = workspace;
  job.job.incarnation = entry->second.incarnation;
  if (key.agent_id) {
    job.job.agent_scoped = true;
    job.job.agent_id = *key.agent_id;
  }
  // No owner version is taken here, so the job runs outside the gate and completes without a
  // metadata write.
  job.request_id = host_request_id(key.operation, take_job_id());
  job.config = *config->second;
  job.action = std::move(action);
  job.runtime = rt;
  submit_lifecycle_job(std::move(key), std::move(job));
}

void ApplicationHost::submit_lifecycle_job(LifecycleKey key, LifecycleJob job) {
  // Over the job limit the work waits in deferred_ rather than being refused. A job with the same
  // workspace, connection, operation, agent and session replaces the one already waiting, so
  // repeated requests do not pile up.
  if (pending_jobs_.size() >= kJobLimit) {
    deferred_[std::move(key)] = std::move(job);
    return;
  }
  (void)start_lifecycle(std::move(job));
}

std::optional<std::string> ApplicationHost::start_lifecycle(LifecycleJob job) {
  const std::uint64_t id = take_job_id();
  const OwnerActionJob summary = job.job;
  auto shared = std::make_shared<LifecycleJob>(std::move(job));
  auto failed = start_job(id, [id, shared, sender = messages_] {
    JobResult result;
    // A lifecycle job comes in two forms: one with a captured session, which is closed for its
    // agent, and one with a record and an action. The second branch reads both of those, so a job
    // without a session must have them set.
    if (shared->session) {
      result = optional_reply_result(shared->runtime->close_session_for_owner(
          *shared->session, shared->job.agent_id, shared->request_id, kSupersededCloseReason));
    } else {
      result = complete_owner_access_action(*shared->runtime, *shared->config, *shared->action, shared->request_id);
    }
    sender->send(WorkerMessage{std::move(result), shared->job, id});
  });
  // The job is not put back: the failed start is recorded as having had no effect, and the error
  // is returned.
  if (failed)
    record(ApplicationOutcome{*failed, summary.connection_id, summary.workspace_id, OutcomeClass::failed_no_effect});
  return failed;
}

// Tells poll_application_sessions whether it can skip its work. A list equal to the last settled
// one passes at once; any other is sorted by agent and walked side by side with the presence and
// authority maps, which are in the same order.
bool ApplicationHost::sessions_settled(const std::vector<AgentPresence>& agents) {
  // The presence the agents make, as the map below would hold it: by agent, the last
  // entry of an agent winning.
  if (presence_settled_ && agents == settled_presence_) return true;
  // The buffer is a member so that its capacity is reused from frame to frame.
  sorted_presence_.assign(agents.begin(), agents.end());
  // An insertion sort: stable, without the buffer std::stable_sort takes, and linear for
  // the usual list (the conversations' order is mostly the agents').
  for (std::size_t i = 1; i < sorted_presence_.size(); ++i)
    for (std::size_t j = i; j > 0 && sorted_presence_[j].agent_id < sorted_presence_[j - 1].agent_id; --j)
      std::swap(sorted_presence_[j], sorted_presence_[j - 1]);
  // Packs the sorted list in place, one entry per agent. Agents 2, 2, 5 become 2, 5, and the 2
  // that remains is the later one, because the sort kept equal agents in their given order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < sorted_presence_.size(); ++i) {
    if (kept > 0 && sorted_presence_[kept - 1].agent_id == sorted_presence_[i].agent_id) {
      sorted_presence_[kept - 1] = sorted_presence_[i];
    } else {
      sorted_presence_[kept++] = sorted_presence_[i];
    }
  }
  sorted_presence_.resize(kept);
  // Equal sizes are needed for the loop below, which advances through agent_presence_ without
  // testing for its end.
  if (sorted_presence_.size() != agent_presence_.size()) return false;
  auto authority = authorities_.begin();
  auto was = agent_presence_.begin();
  for (const AgentPresence& now : sorted_presence_) {
    if (was->first != now.agent_id || !(was->second == now)) return false;
    ++was;
    if (!now.admitted) continue;
    // Every admitted agent keeps its authority, and no other agent holds one.
    if (authority == authorities_.end() || authority->first != now.agent_id) return false;
    ++authority;
  }
  if (authority != authorities_.end()) return false;
  // Stored in the order given, not sorted, so that the same list passes the first test next time.
  settled_presence_.assign(agents.begin(), agents.end());
  presence_settled_ = true;
  return true;
}

void ApplicationHost::poll_application_sessions(const std::vector<AgentPresence>& agents) {
  // Unchanged presence with every admitted agent's authority in place leaves everything
  // as it is: the common frame does no work and allocates nothing.
  if (sessions_settled(agents)) return;
  presence_settled_ = false;  // the maps change below
  std::map<AgentId, AgentPresence> next;
  for (const AgentPresence& a : agents) next[a.agent_id] = a;
  const std::map<AgentId, AgentPresence> previous = agent_presence_;
  // Emptied here and filled again at the end. An authority that is still valid moves from old to
  // kept, and one whose agent has lapsed is switched off.
  std::map<AgentId, GenerationAuthority> old = std::exchange(authorities_, {});
  std::map<AgentId, GenerationAuthority> kept;
  std::set<AgentId> noted;
  for (const auto& [agent, was] : previous) {
    if (!was.admitted) continue;
    auto now_it = next.find(agent);
    // An agent lapses when it is gone, no longer admitted, in another workspace or in a new
    // generation. In the last two cases it loses its old sessions here and can still be admitted
    // afresh in the second pass.
    const bool lapsed = now_it == next.end() || !now_it->second.admitted ||
                        now_it->second.workspace_id != was.workspace_id ||
                        now_it->second.generation != was.generation;
    if (!lapsed) continue;
    if (auto a = old.find(agent); a != old.end()) {
      // Switched off before the sessions are closed, so running calls that hold a copy of the
      // authority can see the change first.
      a->second.live->store(false);
      old.erase(a);
    }
    auto rt = runtime(was.workspace_id);
    if (!rt) {
      record(ApplicationOutcome{"Agent generation authority could not capture its old runtime", std::nullopt,
                                was.workspace_id, OutcomeClass::failed_no_effect});
      // Left out of the new presence, the agent gets no authority in this round. The next poll
      // finds it missing from agent_presence_ and treats it as a new arrival.
      next.erase(agent);
      continue;
    }
    bool incomplete = false;
    std::vector<SessionHandle> handles;
    for (auto it = connections_.lower_bound(Key{was.workspace_id, ""});
         it != connections_.end() && it->first.first == was.workspace_id; ++it) {
      // Closing has two steps: the runtime's table gives up the session here, on the calling
      // thread, and the handle it returns is closed through a lifecycle job afterwards. No handle
      // means this connection has nothing to close.
      auto closed = rt->close_session_in_table(it->first.second, agent);
      if (!closed) {
        record(ApplicationOutcome{closed.error().message, it->first.second, was.workspace_id, closed.error().cls});
        incomplete = true;
      } else if (*closed) {
        handles.push_back(**closed);
      }
    }
    for (SessionHandle& handle : handles) {
      const Key store_key{was.workspace_id, handle.connection_id};
      auto entry = registrations_.find(store_key);
      LifecycleJob job;
      job.job.agent_scoped = true;
      job.job.agent_id = agent;
      job.job.connection_id = handle.connection_id;
      job.job.operation = "close session";
      job.job.workspace_id = was.workspace_id;
      job.job.incarnation = entry == registrations_.end() ? 0 : entry->second.incarnation;
      job.request_id = host_request_id("close session", take_job_id());
      job.runtime = rt;
      // The key copies the connection and session IDs before the handle is moved into the job.
      LifecycleKey key{was.workspace_id, handle.connection_id, "close session", agent, handle.session_id};
      job.session = std::move(handle);
      submit_lifecycle_job(std::move(key), std::move(job));
    }
    // One failed close holds the agent back until the next poll, while the handles already taken
    // from other connections are still closed.
    if (incomplete) next.erase(agent);
  }
  for (auto& [agent, now_presence] : next) {
    if (!now_presence.admitted) continue;
    auto was = previous.find(agent);
    auto a = old.find(agent);
    // An unchanged agent keeps the very same authority, so calls it has running stay valid. A
    // lapsed agent has no entry in old any more and falls through to a new authority.
    if (was != previous.end() && was->second.admitted && was->second.workspace_id == now_presence.workspace_id &&
        was->second.generation == now_presence.generation && a != old.end()) {
      kept.emplace(agent, std::move(a->second));
      old.erase(a);
      continue;
    }
    auto created = new_generation_authority(now_presence.workspace_id, agent, now_presence.generation);
    if (!created) {
      record(ApplicationOutcome{created.error().message, std::nullopt, now_presence.workspace_id, created.error().cls});
      // Erasing from next inside the loop over it would invalidate the iterator, so these agents
      // are removed after the loop. Missing from the presence, they are tried again on the next
      // poll.
      noted.insert(agent);
      continue;
    }
    kept.emplace(agent, std::move(*created));
  }
  for (AgentId agent : noted) next.erase(agent);
  for (auto& [agent, authority] : old) authority.live->store(false);
  agent_presence_ = std::move(next);
  authorities_ = std::move(kept);
}

void ApplicationHost::shut_down_application_connections() {
  // A second call does nothing. The flag makes tool calls, polls, owner decisions and new
  // connections refuse or stop, but routing still works and must go on: disconnects over the job
  // limit wait in deferred_ until routed messages free their slots.
  if (shutting_down_) return;
  shutting_down_ = true;
  for (auto& [agent, authority] : authorities_) authority.live->store(false);
  authorities_.clear();
  presence_settled_ = false;
  std::vector<Key> keys;
  for (const auto& [key, config] : connections_) keys.push_back(key);
  for (const Key& key : keys) run_lifecycle_cleanup(key.first, DisconnectAction{key.second});
}

void ApplicationHost::sync_workspace_runtimes(const std::vector<WorkspaceId>& workspaces) {
  // A runtime for each workspace and none other: nothing to create or remove.
  if (workspaces_settled_ && workspaces == settled_workspaces_) return;
  // Sorted and without repeats, the list can be compared with the keys of runtimes_: 3, 1, 3
  // becomes 1, 3 and matches runtimes for 1 and 3.
  sorted_workspaces_.assign(workspaces.begin(), workspaces.end());
  std::sort(sorted_workspaces_.begin(), sorted_workspaces_.end());
  sorted_workspaces_.erase(std::unique(sorted_workspaces_.begin(), sorted_workspaces_.end()), sorted_workspaces_.end());
  if (std::equal(sorted_workspaces_.begin(), sorted_workspaces_.end(), runtimes_.begin(), runtimes_.end(),
                 [](WorkspaceId ws, const auto& entry) { return ws == entry.first; })) {
    settled_workspaces_.assign(workspaces.begin(), workspaces.end());
    workspaces_settled_ = true;
    return;
  }
  // The runtimes and the agents' presence change below.
  workspaces_settled_ = false;
  // The removal below erases presence entries directly, so a list that was settled before may no
  // longer match the maps.
  presence_settled_ = false;
  const std::set<WorkspaceId> present(workspaces.begin(), workspaces.end());
  for (WorkspaceId ws : present) {
    if (runtimes_.contains(ws)) continue;
    auto created = ApplicationRuntime::create(ws, request_timeout_, env_);
    if (created) {
      runtimes_.emplace(ws, std::move(*created));
    } else {
      // The workspace stays without a runtime. Since the list is not marked as settled, the next
      // call tries to create it again.
      record(ApplicationOutcome{created.error().message, std::nullopt, ws, created.error().cls});
    }
  }
  std::vector<WorkspaceId> removed;
  for (const auto& [ws, rt] : runtimes_)
    if (!present.contains(ws)) removed.push_back(ws);
  // The order matters here. Authorities are switched off first, then the disconnect jobs capture
  // runtime, record and registration, and after that the entries are erased; erased earlier, the
  // cleanup would find nothing to capture. Jobs already started keep their runtime alive through
  // their own pointer.
  for (WorkspaceId ws : removed) {
    for (auto it = agent_presence_.begin(); it != agent_presence_.end();) {
      if (it->second.workspace_id != ws) {
        ++it;
        continue;
      }
      if (auto a = authorities_.find(it->first); a != authorities_.end()) {
        a->second.live->store(false);
        authorities_.erase(a);
      }
      it = agent_presence_.erase(it);
    }
    std::vector<Key> keys;
    for (auto it = connections_.lower_bound(Key{ws, ""}); it != connections_.end() && it->first.first == ws; ++it)
      keys.push_back(it->first);
    for (const Key& key : keys) run_lifecycle_cleanup(ws, DisconnectAction{key.second});
    runtimes_.erase(ws);
    for (const Key& key : keys) connections_.erase(key);
    // Without a registration, persisting owner decisions of this workspace that are still on a
    // worker complete as superseded instead of bringing a record back.
    for (auto it = registrations_.lower_bound(Key{ws, ""}); it != registrations_.end() && it->first.first == ws;)
      it = registrations_.erase(it);
    for (auto it = summaries_.lower_bound(Key{ws, ""}); it != summaries_.end() && it->first.first == ws;)
      it = summaries_.erase(it);
  }
  // One write covers all workspaces removed in this call, because the snapshot holds what is left
  // of the whole table. It belongs to no single workspace, hence the ID 0, and a failure also
  // shows in metadata_problem_.
  if (!removed.empty()) (void)enqueue_persistence(0, std::nullopt, "workspace removal", std::nullopt);
}

}  // namespace kestrane::connections
