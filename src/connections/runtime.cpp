#include "connections/runtime.h"

#include <fmt/format.h>

#include <utility>

#include "json/digest.h"
#include "providers/environment.h"

namespace kestrane::connections {

namespace {

using Seconds = std::chrono::seconds;

std::unexpected<ApplicationError> fail(std::string_view message, OutcomeClass cls) {
  return std::unexpected(app_error(message, cls));
}
std::unexpected<ApplicationError> refuse(std::string_view message) {
  return fail(message, OutcomeClass::refused_no_effect);
}
std::unexpected<ApplicationError> doubt(std::string_view message) { return fail(message, OutcomeClass::uncertain); }

std::unexpected<ApplicationError> pass(ApplicationError e) { return std::unexpected(std::move(e)); }

bool succeeded_with(const SidecarResponse& r, OutcomeClass outcome) { return r.ok && r.outcome == outcome; }

// The last line of a sidecar's error output, for a connect that failed because the
// sidecar went away.
std::string last_line(std::string_view tail) {
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.remove_suffix(1);
  const auto cut = tail.rfind('\n');
  if (cut != std::string_view::npos) tail.remove_prefix(cut + 1);
  return cut_text(tail, 512);
}

}  // namespace

// --- shared rules ----------------------------------------------------------------

AppResult<GenerationAuthority> new_generation_authority(WorkspaceId workspace, AgentId agent,
                                                        std::uint64_t generation) {
  if (workspace == 0 || agent == 0 || generation == 0)
    return refuse("Admitted workspace, agent, and generation IDs must be nonzero");
  return GenerationAuthority{std::make_shared<std::atomic<bool>>(true), workspace, agent, generation};
}

std::optional<ApplicationError> check_generation_admitted(const TrustedApplicationCaller& caller, OutcomeClass cls) {
  if (!caller.authority || !caller.authority->live || caller.authority->live->load()) return std::nullopt;
  return app_error(
      fmt::format("Agent generation {} is no longer admitted for application work", caller.authority->generation), cls);
}

SessionIdentity session_identity(const TrustedApplicationCaller& caller) {
  return SessionIdentity{"local_ephemeral_agent", fmt::format("kestrane-agent-{}", caller.agent_id),
                         caller.display_name, true};
}

// --- construction and registration -----------------------------------------------

ApplicationRuntime::ApplicationRuntime(WorkspaceId workspace, std::chrono::nanoseconds timeout, platform::EnvLookup env)
    : workspace_(workspace), timeout_(timeout), sidecars_(std::move(env)) {}

ApplicationRuntime::~ApplicationRuntime() = default;

AppResult<std::shared_ptr<ApplicationRuntime>> ApplicationRuntime::create(WorkspaceId workspace,
                                                                          std::chrono::nanoseconds request_timeout,
                                                                          platform::EnvLookup app_env) {
  if (workspace == 0) return refuse("Workspace ID must be nonzero");
  if (request_timeout <= std::chrono::nanoseconds::zero() || request_timeout > kMaxRequestTimeout)
    return refuse(fmt::format("Application request timeout must be between 1 nanosecond and {} seconds",
                              kMaxRequestTimeout.count()));
  return std::shared_ptr<ApplicationRuntime>(new ApplicationRuntime(workspace, request_timeout, std::move(app_env)));
}

AppResult<void> ApplicationRuntime::register_application_connection(const ConnectionAccess& access,
                                                                    const SidecarLaunch& launch,
                                                                    const ClientIdentity& client) {
  if (access.workspace_id != workspace_) return refuse("Connection registration belongs to another workspace");
  if (client.requested_capabilities.size() > kCapabilityLimit)
    return refuse(fmt::format("Capability limit is {}", kCapabilityLimit));
  std::set<std::string_view> seen;
  for (const std::string& cap : client.requested_capabilities) {
    if (!is_visible_ascii(cap, kIdentifierLimit))
      return refuse(fmt::format("requested capability must be 1-{} visible ASCII bytes", kIdentifierLimit));
    if (!seen.insert(cap).second) return refuse("Requested capabilities contain a duplicate");
  }
  if (auto r = check_bounded_input("application client name", client.client_name, 128)) return refuse(*r);
  if (auto r = check_bounded_input("application client version", client.client_version, 64)) return refuse(*r);
  std::unique_lock registrations(registration_mutex_);
  if (registrations_.contains(access.connection_id)) return refuse("Connection ID already exists in this runtime");
  std::uint64_t incarnation = 0;
  {
    std::lock_guard table(table_mutex_);
    auto added = table_.add_connection(access);
    if (!added) return refuse(added.error());
    incarnation = *added;
  }
  registrations_.emplace(access.connection_id,
                         ApplicationRegistration{launch, access.rerari_key, client.requested_capabilities,
                                                 client.client_name, client.client_version, incarnation});
  return {};
}

AppResult<ApplicationRegistration> ApplicationRuntime::registration_snapshot(std::string_view connection_id) const {
  std::shared_lock lock(registration_mutex_);
  auto it = registrations_.find(connection_id);
  if (it == registrations_.end()) return refuse("Application connection not found");
  return it->second;
}

AppResult<void> ApplicationRuntime::queue_connection_failures(std::string_view connection_id,
                                                              const std::vector<LifecycleFailure>& failures) {
  std::lock_guard lock(queue_mutex_);
  for (const LifecycleFailure& f : failures) {
    if (failures_.size() >= kFailureQueueLimit) {
      dropped_ = true;
      continue;
    }
    failures_.push_back(FailureEvent{std::string(connection_id), f});
  }
  return {};
}

AppResult<FailureBatch> ApplicationRuntime::poll_connection_failures(std::uint64_t limit) {
  if (auto reaped = reap_stopped_sidecars(); !reaped) return pass(std::move(reaped.error()));
  if (limit < 1 || limit > kFailurePollLimit)
    return refuse(fmt::format("Failure poll limit must be 1-{}", kFailurePollLimit));
  std::lock_guard lock(queue_mutex_);
  FailureBatch batch;
  while (!failures_.empty() && batch.failures.size() < limit) {
    batch.failures.push_back(std::move(failures_.front()));
    failures_.pop_front();
  }
  batch.remaining = failures_.size();
  batch.dropped = dropped_.exchange(false);
  return batch;
}

// --- the sending step ----------------------------------------------------------------

AppResult<SidecarResponse> ApplicationRuntime::send_application_request(std::string_view connection_id,
                                                                        std::uint64_t incarnation,
                                                                        const SidecarRequest& request) {
  std::shared_ptr<SidecarProcess> process;
  {
    std::shared_lock registrations(registration_mutex_);
    auto it = registrations_.find(connection_id);
    // Nothing was written: no effect, whatever the command.
    if (it == registrations_.end() || it->second.incarnation != incarnation)
      return refuse("Application request targeted a replaced registration and was not sent");
    std::shared_lock sidecars(sidecar_mutex_);
    process = sidecars_.find(connection_id);
  }
  // The round trip holds the sidecar, never a lock: registration and forget go on meanwhile.
  SidecarReply reply = process ? process->request(request, timeout_) : SidecarReply(no_sidecar_failure());
  if (auto* response = std::get_if<SidecarResponse>(&reply)) return std::move(*response);
  SidecarFailure failure = std::get<SidecarFailure>(std::move(reply));
  if (auto reaped = reap_stopped_sidecars(); !reaped) return pass(std::move(reaped.error()));
  return fail(failure.message, failure.cls);
}

AppResult<void> ApplicationRuntime::reap_stopped_sidecars() {
  std::vector<std::shared_ptr<SidecarProcess>> stopped;
  std::vector<FailureEvent> failures;
  {
    std::unique_lock sidecars(sidecar_mutex_);
    std::lock_guard table(table_mutex_);
    for (auto& [id, tail] : sidecars_.collect_stopped()) {
      stopped.push_back(sidecars_.take(id));
      auto failed = table_.fail_connection(workspace_, id, "Application sidecar process stopped");
      if (failed)
        for (LifecycleFailure& f : *failed) failures.push_back(FailureEvent{id, std::move(f)});
    }
  }
  for (auto& process : stopped) process->stop();
  for (FailureEvent& e : failures)
    if (auto queued = queue_connection_failures(e.connection_id, {e.failure}); !queued) return queued;
  return {};
}

AppResult<void> ApplicationRuntime::try_reap_stopped_sidecars() {
  std::unique_lock sidecars(sidecar_mutex_, std::try_to_lock);
  if (!sidecars.owns_lock()) return {};
  sidecars.unlock();
  return reap_stopped_sidecars();
}

AppResult<void> ApplicationRuntime::apply_stopped_sidecars(
    const std::vector<std::pair<std::string, std::string>>& stopped) {
  for (const auto& [id, tail] : stopped) {
    std::vector<LifecycleFailure> failures;
    {
      std::lock_guard table(table_mutex_);
      if (auto failed = table_.fail_connection(workspace_, id, "Application sidecar process stopped"))
        failures = std::move(*failed);
    }
    if (auto queued = queue_connection_failures(id, failures); !queued) return queued;
  }
  return {};
}

// --- connect, disconnect, forget ---------------------------------------------------

AppResult<void> ApplicationRuntime::fail_application_connection(std::string_view connection_id,
                                                                std::uint64_t incarnation, std::uint64_t epoch,
                                                                std::string_view reason) {
  std::shared_ptr<SidecarProcess> process;
  std::vector<LifecycleFailure> failures;
  {
    std::shared_lock registrations(registration_mutex_);
    auto it = registrations_.find(connection_id);
    if (it == registrations_.end() || it->second.incarnation != incarnation) return {};
    std::unique_lock sidecars(sidecar_mutex_);
    std::lock_guard table(table_mutex_);
    auto found = table_.find_owner_connection(workspace_, connection_id);
    if (!found) return refuse(found.error());
    // A disconnect or a newer connect took the connection over: it is theirs now.
    if ((*found)->incarnation != incarnation || (*found)->epoch != epoch) return {};
    failures = std::move(*table_.fail_connection(workspace_, connection_id, reason));
    process = sidecars_.take(connection_id);
  }
  if (process) process->stop();
  return queue_connection_failures(connection_id, failures);
}

AppResult<SidecarResponse> ApplicationRuntime::connect_application_connection(std::string_view connection_id,
                                                                              std::string_view tool_call_id,
                                                                              ConnectSpec spec) {
  if (auto refusal = check_tool_call_id(tool_call_id)) return pass(std::move(*refusal));
  auto snapshot = registration_snapshot(connection_id);
  if (!snapshot) return pass(std::move(snapshot.error()));
  stage("connect:snapshot");
  std::uint64_t epoch = 0;
  {
    std::unique_lock sidecars(sidecar_mutex_);
    if (auto refusal = sidecars_.start(connection_id, snapshot->launch))
      return fail(*refusal, OutcomeClass::failed_no_effect);
    std::lock_guard table(table_mutex_);
    auto found = table_.find_owner_connection(workspace_, connection_id);
    std::optional<ApplicationError> refused_here;
    if (!found) {
      refused_here = app_error(found.error(), OutcomeClass::refused_no_effect);
    } else if ((*found)->incarnation != snapshot->incarnation) {
      refused_here = app_error("Application registration changed while connect was starting", OutcomeClass::uncertain);
    }
    if (refused_here) {
      // The sidecar this connect just started serves nobody.
      if (auto started = sidecars_.take(connection_id)) started->stop();
      return pass(std::move(*refused_here));
    }
    (void)table_.mark_connecting(workspace_, connection_id);
    epoch = (*found)->epoch;
  }
  // What the sidecar says back may echo the one-time token: it never leaves unmasked.
  std::optional<providers::Redactor> redactor;
  if (spec.pairing && !spec.pairing->connection_token.empty())
    redactor.emplace(std::vector<std::string>{std::string(spec.pairing->connection_token.view())});
  const auto mask = [&](std::string text) { return redactor ? redactor->apply(text) : text; };

  ConnectCommand command{snapshot->rerari_key, spec.mode, std::move(spec.discovery_path),
                         std::move(spec.credential_path), std::move(spec.pairing)};
  auto request = make_sidecar_request(std::string(tool_call_id) + ":connect", std::move(command));
  AppResult<SidecarResponse> reply =
      request ? send_application_request(connection_id, snapshot->incarnation, *request)
              : AppResult<SidecarResponse>(std::unexpected(refused(request.error())));

  if (!reply) {
    ApplicationError error = std::move(reply.error());
    if (auto process = sidecar(connection_id); process && !process->poll_running())
      if (std::string line = last_line(process->stderr_tail()); !line.empty())
        error.message = cut_error_text(error.message + " (sidecar error output: " + line + ")");
    error.message = mask(std::move(error.message));
    if (auto failed = fail_application_connection(connection_id, snapshot->incarnation, epoch,
                                                  "Application sidecar connect failed");
        !failed)
      return pass(std::move(failed.error()));
    return pass(std::move(error));
  }
  stage("connect:replied");
  SidecarResponse response = std::move(*reply);
  if (response.error) {
    response.error->code = mask(std::move(response.error->code));
    response.error->message = mask(std::move(response.error->message));
  }
  if (succeeded_with(response, OutcomeClass::accepted)) {
    std::lock_guard table(table_mutex_);
    auto found = table_.find_owner_connection(workspace_, connection_id);
    if (!found) return refuse(found.error());
    if ((*found)->incarnation != snapshot->incarnation)
      return doubt("Connect response targeted a replaced application registration");
    if ((*found)->epoch != epoch) return doubt("Application connection was disconnected while connect was in flight");
    (void)table_.mark_connected(workspace_, connection_id);
    return response;
  }
  if (auto failed = fail_application_connection(connection_id, snapshot->incarnation, epoch,
                                                "Application sidecar rejected connection");
      !failed)
    return pass(std::move(failed.error()));
  return response;
}

AppResult<std::vector<LifecycleFailure>> ApplicationRuntime::teardown(std::string_view connection_id,
                                                                      std::optional<std::uint64_t> incarnation) {
  constexpr std::string_view kReplaced = "Disconnect completion targeted a replaced application registration";
  std::vector<LifecycleFailure> failures;
  std::shared_ptr<SidecarProcess> process;
  {
    std::shared_lock registrations(registration_mutex_);
    auto it = registrations_.find(connection_id);
    if (it == registrations_.end() || (incarnation && it->second.incarnation != *incarnation)) return doubt(kReplaced);
    std::unique_lock sidecars(sidecar_mutex_);
    std::lock_guard table(table_mutex_);
    auto found = table_.find_owner_connection(workspace_, connection_id);
    if (!found) return refuse(found.error());
    if ((*found)->incarnation != it->second.incarnation) return doubt(kReplaced);
    failures = std::move(*table_.disconnect_connection(workspace_, connection_id));
    process = sidecars_.take(connection_id);
  }
  if (process) process->stop();
  return failures;
}

AppResult<SidecarResponse> ApplicationRuntime::disconnect_application_connection(std::string_view connection_id,
                                                                                 std::string_view tool_call_id,
                                                                                 std::uint64_t expected_incarnation) {
  if (auto refusal = check_tool_call_id(tool_call_id)) return pass(std::move(*refusal));
  auto request = make_sidecar_request(std::string(tool_call_id) + ":disconnect", DisconnectCommand{});
  AppResult<SidecarResponse> sent = request
                                        ? send_application_request(connection_id, expected_incarnation, *request)
                                        : AppResult<SidecarResponse>(std::unexpected(refused(request.error())));
  auto failures = teardown(connection_id, expected_incarnation);
  if (!failures) return pass(std::move(failures.error()));
  if (auto queued = queue_connection_failures(connection_id, *failures); !queued) return pass(std::move(queued.error()));
  return sent;
}

AppResult<ForgetOutcome> ApplicationRuntime::forget_application_connection(std::string_view connection_id,
                                                                           std::string_view tool_call_id) {
  auto snapshot = registration_snapshot(connection_id);
  if (!snapshot) return pass(std::move(snapshot.error()));
  AppResult<SidecarResponse> d = disconnect_application_connection(connection_id, tool_call_id, snapshot->incarnation);
  {
    std::lock_guard table(table_mutex_);
    auto found = table_.find_owner_connection(workspace_, connection_id);
    if (!found) return refuse(found.error());
    if ((*found)->incarnation != snapshot->incarnation)
      return doubt("Forget completion targeted a replaced application registration");
    if (auto forgotten = table_.forget_connection(workspace_, connection_id); !forgotten)
      return refuse(forgotten.error());
  }
  {
    std::unique_lock registrations(registration_mutex_);
    auto it = registrations_.find(connection_id);
    if (it == registrations_.end() || it->second.incarnation != snapshot->incarnation)
      return doubt("Connection to forget changed before removal completed");
    registrations_.erase(it);
  }
  ForgetOutcome outcome;
  if (d) {
    if (d->error) outcome.detail = d->error->message;
    outcome.disconnect_outcome = d->outcome;
    outcome.cls = d->outcome == OutcomeClass::accepted ? OutcomeClass::completed : OutcomeClass::uncertain;
  } else {
    outcome.detail = d.error().message;
    outcome.disconnect_outcome = d.error().cls;
    outcome.cls = OutcomeClass::uncertain;
  }
  return outcome;
}

// --- sessions ------------------------------------------------------------------------

std::mutex& ApplicationRuntime::stripe(std::string_view connection_id, AgentId agent) {
  std::string bytes(connection_id);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((agent >> (8 * i)) & 0xFF));
  return stripes_[json::fnv1a64(bytes) & (kAdmissionStripes - 1)];
}

void ApplicationRuntime::discard_admitted_session(WorkspaceId workspace, AgentId agent, const SessionHandle& handle) {
  std::lock_guard table(table_mutex_);
  (void)table_.discard_session(workspace, agent, handle);
}

void ApplicationRuntime::abandon_setup(const TrustedApplicationCaller& caller, const SessionHandle& handle,
                                       std::string_view tool_call_id) {
  bool removed = false;
  {
    std::lock_guard table(table_mutex_);
    removed = table_.discard_session(caller.workspace_id, caller.agent_id, handle).has_value();
  }
  if (!removed) return;
  auto id = derive_sidecar_request_id(tool_call_id, "cleanup", AgentGeneration{caller.agent_id, handle.generation});
  if (!id) return;
  auto request = make_sidecar_request(std::move(*id), CloseSessionCommand{handle.session_id, handle.generation,
                                                                         "Runtime rejected incomplete session setup"});
  if (request) (void)send_application_request(handle.connection_id, handle.incarnation, *request);
}

void ApplicationRuntime::abandon_retired(const TrustedApplicationCaller& caller, const SessionHandle& handle,
                                         std::string_view tool_call_id) {
  discard_admitted_session(caller.workspace_id, caller.agent_id, handle);
  (void)send_close_session(handle, caller.agent_id, tool_call_id,
                           "Agent generation retired while application session creation was in flight");
}

AppResult<OpenResult> ApplicationRuntime::open_application_session(const TrustedApplicationCaller& caller,
                                                                   std::string_view connection_id,
                                                                   std::string_view tool_call_id) {
  auto snapshot = registration_snapshot(connection_id);
  if (!snapshot) return pass(std::move(snapshot.error()));
  // The desktop's own polls only list connections; application sessions belong to agents.
  if (!caller.authority) return refuse("The desktop owner opens no application session");
  std::lock_guard admission(stripe(connection_id, caller.agent_id));
  SessionHandle handle;
  bool active = false;
  {
    std::lock_guard table(table_mutex_);
    if (auto e = check_generation_admitted(caller, OutcomeClass::refused_no_effect)) return pass(std::move(*e));
    auto found = table_.find_owner_connection(workspace_, connection_id);
    if (!found) return refuse(found.error());
    // Nothing has been admitted or sent yet.
    if ((*found)->incarnation != snapshot->incarnation)
      return refuse("Application registration changed before session admission");
    auto admitted = table_.admit_session(caller.workspace_id, caller.agent_id, connection_id,
                                         snapshot->requested_capabilities);
    if (!admitted) return refuse(admitted.error());
    handle = std::move(*admitted);
    auto session = table_.find_session(caller.workspace_id, caller.agent_id, handle);
    active = session && (*session)->active;
  }
  if (auto e = check_generation_admitted(caller, OutcomeClass::refused_no_effect)) {
    if (!active) discard_admitted_session(caller.workspace_id, caller.agent_id, handle);
    return pass(std::move(*e));
  }
  if (active) return OpenResult{handle, false};

  auto id = derive_sidecar_request_id(tool_call_id, "open", AgentGeneration{caller.agent_id, handle.generation});
  if (!id) {
    discard_admitted_session(caller.workspace_id, caller.agent_id, handle);
    return pass(std::move(id.error()));
  }
  auto request = make_sidecar_request(
      std::move(*id), OpenSessionCommand{handle.session_id, handle.generation, handle.stream_id,
                                         session_identity(caller), snapshot->requested_capabilities,
                                         snapshot->client_name, snapshot->client_version});
  if (!request) {
    discard_admitted_session(caller.workspace_id, caller.agent_id, handle);
    return refuse(request.error());
  }
  if (auto e = check_generation_admitted(caller, OutcomeClass::refused_no_effect)) {
    discard_admitted_session(caller.workspace_id, caller.agent_id, handle);
    return pass(std::move(*e));
  }
  auto sent = send_application_request(connection_id, handle.incarnation, *request);
  stage("open:replied");
  if (!sent) {
    if (check_generation_admitted(caller, OutcomeClass::uncertain)) {
      abandon_retired(caller, handle, tool_call_id);
      return doubt("Agent generation retired while application session creation was in flight");
    }
    abandon_setup(caller, handle, tool_call_id);
    return pass(std::move(sent.error()));
  }
  if (auto e = check_generation_admitted(caller, OutcomeClass::uncertain)) {
    abandon_retired(caller, handle, tool_call_id);
    return pass(std::move(*e));
  }
  std::optional<ApplicationError> problem;
  OpenSessionResult result;
  if (!succeeded_with(*sent, OutcomeClass::accepted)) {
    problem = failed_response_error(*sent);
  } else if (!sent->result) {
    problem = app_error("Successful sidecar response omitted its result", OutcomeClass::uncertain);
  } else if (auto read = read_open_session_result(std::move(*sent->result)); !read) {
    problem = app_error("Sidecar response result did not match the runtime contract", OutcomeClass::uncertain);
  } else {
    result = std::move(*read);
    if (result.session_id != handle.session_id || result.stream_id != handle.stream_id ||
        result.generation != handle.generation)
      problem = app_error("Open-session response targeted a stale or different session", OutcomeClass::uncertain);
  }
  if (problem) {
    abandon_setup(caller, handle, tool_call_id);
    return pass(std::move(*problem));
  }
  {
    std::unique_lock table(table_mutex_);
    if (auto e = check_generation_admitted(caller, OutcomeClass::uncertain)) {
      table.unlock();
      abandon_retired(caller, handle, tool_call_id);
      return pass(std::move(*e));
    }
    if (auto activated = table_.activate_session(caller.workspace_id, caller.agent_id, handle,
                                                 result.granted_capabilities);
        !activated) {
      table.unlock();
      abandon_setup(caller, handle, tool_call_id);
      // The sidecar has opened the session: the runtime's refusal leaves it uncertain.
      return doubt(activated.error());
    }
  }
  if (auto e = check_generation_admitted(caller, OutcomeClass::uncertain)) {
    abandon_retired(caller, handle, tool_call_id);
    return pass(std::move(*e));
  }
  if (auto listed = list_session_actions(caller, handle, tool_call_id, "bootstrap-actions"); !listed) {
    abandon_setup(caller, handle, tool_call_id);
    return pass(std::move(listed.error()));
  }
  return OpenResult{handle, true};
}

AppResult<void> ApplicationRuntime::list_session_actions(const TrustedApplicationCaller& caller,
                                                         const SessionHandle& handle, std::string_view tool_call_id,
                                                         std::string_view command_name) {
  if (auto e = check_generation_admitted(caller, OutcomeClass::uncertain)) return pass(std::move(*e));
  auto id = derive_sidecar_request_id(tool_call_id, command_name, AgentGeneration{caller.agent_id, handle.generation});
  if (!id) return pass(std::move(id.error()));
  auto request = make_sidecar_request(std::move(*id), ListActionsCommand{handle.session_id, handle.generation});
  if (!request) return refuse(request.error());
  auto sent = send_application_request(handle.connection_id, handle.incarnation, *request);
  if (!sent) return pass(std::move(sent.error()));
  if (!succeeded_with(*sent, OutcomeClass::completed)) return pass(failed_response_error(*sent));
  if (!sent->result) return doubt("Successful sidecar response omitted its result");
  auto read = read_actions_result(std::move(*sent->result));
  if (!read) return doubt("Sidecar response result did not match the runtime contract");
  if (read->session_id != handle.session_id || read->generation != handle.generation)
    return fail("Sidecar response targeted a stale or different application session", OutcomeClass::failed_no_effect);
  if (auto e = check_generation_admitted(caller, OutcomeClass::uncertain)) return pass(std::move(*e));
  std::lock_guard table(table_mutex_);
  auto stored =
      table_.store_catalogue(caller.workspace_id, caller.agent_id, handle, read->action_revision, read->actions);
  if (!stored) return refuse(stored.error());
  return {};
}

AppResult<std::optional<SessionHandle>> ApplicationRuntime::close_session_in_table(std::string_view connection_id,
                                                                                   AgentId agent) {
  std::lock_guard table(table_mutex_);
  auto closed = table_.close_agent_session(workspace_, connection_id, agent);
  if (!closed) return refuse(closed.error());
  return std::move(*closed);
}

AppResult<std::optional<SidecarResponse>> ApplicationRuntime::send_close_session(
    const std::optional<SessionHandle>& handle, AgentId agent, std::string_view tool_call_id, std::string_view reason) {
  if (!handle) return std::optional<SidecarResponse>();
  auto id = derive_sidecar_request_id(tool_call_id, "close", AgentGeneration{agent, handle->generation});
  if (!id) return pass(std::move(id.error()));
  auto request = make_sidecar_request(std::move(*id),
                                      CloseSessionCommand{handle->session_id, handle->generation, std::string(reason)});
  if (!request) return refuse(request.error());
  auto sent = send_application_request(handle->connection_id, handle->incarnation, *request);
  if (!sent) return pass(std::move(sent.error()));
  return std::optional<SidecarResponse>(std::move(*sent));
}

AppResult<std::optional<SidecarResponse>> ApplicationRuntime::close_application_session(std::string_view connection_id,
                                                                                       AgentId agent,
                                                                                       std::string_view tool_call_id,
                                                                                       std::string_view reason) {
  if (auto refusal = check_tool_call_id(tool_call_id)) return pass(std::move(*refusal));
  if (auto r = check_bounded_input("session close reason", reason, 512)) return refuse(*r);
  auto closed = close_session_in_table(connection_id, agent);
  if (!closed) return pass(std::move(closed.error()));
  if (!*closed) return std::optional<SidecarResponse>();
  return send_close_session(*closed, agent, tool_call_id, reason);
}

// --- tools -----------------------------------------------------------------------------

AppResult<DispatchOutput> ApplicationRuntime::run_application_tool_call(const TrustedApplicationCaller& caller,
                                                                        std::string_view tool,
                                                                        std::string_view tool_call_id,
                                                                        json::Value arguments) {
  if (caller.workspace_id != workspace_) return refuse("Trusted caller belongs to another workspace");
  if (auto e = check_generation_admitted(caller, OutcomeClass::refused_no_effect)) return pass(std::move(*e));
  if (auto refusal = check_tool_call_id(tool_call_id)) return pass(std::move(*refusal));
  if (auto reaped = try_reap_stopped_sidecars(); !reaped) return pass(std::move(reaped.error()));
  if (!is_application_tool(tool)) return refuse("Unknown stable application tool");
  auto read = read_application_tool_arguments(tool, std::move(arguments));
  if (!read) return refuse(read.error());
  if (auto* observe = std::get_if<ObserveArguments>(&*read); observe && (observe->limit < 1 || observe->limit > kReadLimit))
    return refuse(fmt::format("Observation limit must be 1-{}", kReadLimit));
  if (auto* invoke = std::get_if<InvokeArguments>(&*read); invoke && !invoke->arguments.is_object())
    return refuse("Application action arguments must be an object");
  if (std::holds_alternative<ConnectionsArguments>(*read)) {
    std::lock_guard table(table_mutex_);
    return DispatchOutput(table_.list_workspace_connections(workspace_, caller.agent_id));
  }
  if (auto* actions = std::get_if<ActionsArguments>(&*read)) {
    auto listed = list_actions_for_caller(caller, tool_call_id, *actions);
    if (!listed) return pass(std::move(listed.error()));
    return DispatchOutput(std::move(*listed));
  }
  if (auto* observe = std::get_if<ObserveArguments>(&*read)) {
    auto batch = observe_for_caller(caller, tool_call_id, *observe);
    if (!batch) return pass(std::move(batch.error()));
    return DispatchOutput(std::move(*batch));
  }
  auto outcome = invoke_for_caller(caller, tool_call_id, std::get<InvokeArguments>(*read));
  if (!outcome) return pass(std::move(outcome.error()));
  return DispatchOutput(std::move(*outcome));
}

AppResult<std::vector<AdvertisedAction>> ApplicationRuntime::list_actions_for_caller(
    const TrustedApplicationCaller& caller, std::string_view tool_call_id, const ActionsArguments& arguments) {
  auto opened = open_application_session(caller, arguments.connection_id, tool_call_id);
  if (!opened) return pass(std::move(opened.error()));
  if (!opened->created)
    if (auto listed = list_session_actions(caller, opened->handle, tool_call_id, "actions"); !listed)
      return pass(std::move(listed.error()));
  if (auto e = check_generation_admitted(caller, OutcomeClass::uncertain)) return pass(std::move(*e));
  std::lock_guard table(table_mutex_);
  auto catalogue = table_.read_session_catalogue(caller.workspace_id, caller.agent_id, opened->handle);
  if (!catalogue) return refuse(catalogue.error());
  return std::move(*catalogue);
}

AppResult<ObservationBatch> ApplicationRuntime::observe_for_caller(const TrustedApplicationCaller& caller,
                                                                   std::string_view tool_call_id,
                                                                   const ObserveArguments& arguments) {
  auto opened = open_application_session(caller, arguments.connection_id, tool_call_id);
  if (!opened) return pass(std::move(opened.error()));
  const SessionHandle& handle = opened->handle;
  if (auto e = check_generation_admitted(caller, OutcomeClass::uncertain)) return pass(std::move(*e));
  auto id = derive_sidecar_request_id(tool_call_id, "observe", AgentGeneration{caller.agent_id, handle.generation});
  if (!id) return pass(std::move(id.error()));
  auto request = make_sidecar_request(
      std::move(*id), ObserveCommand{handle.session_id, handle.generation, arguments.after_revision, arguments.limit});
  if (!request) return refuse(request.error());
  auto sent = send_application_request(handle.connection_id, handle.incarnation, *request);
  if (!sent) return pass(std::move(sent.error()));
  if (!succeeded_with(*sent, OutcomeClass::completed)) return pass(failed_response_error(*sent));
  if (!sent->result) return doubt("Successful sidecar response omitted its result");
  auto read = read_observe_result(std::move(*sent->result));
  if (!read) return doubt("Sidecar response result did not match the runtime contract");
  if (read->session_id != handle.session_id || read->generation != handle.generation)
    return fail("Sidecar response targeted a stale or different application session", OutcomeClass::failed_no_effect);
  if (auto e = check_generation_admitted(caller, OutcomeClass::uncertain)) return pass(std::move(*e));
  std::lock_guard table(table_mutex_);
  auto current = table_.read_observation_batch(caller.workspace_id, caller.agent_id, handle, 0, 1);
  if (!current) return refuse(current.error());
  std::uint64_t seen = current->current_revision;
  for (json::Value& element : read->observations) {
    auto observation = read_sidecar_observation(std::move(element));
    if (!observation) return fail(observation.error(), OutcomeClass::failed_no_effect);
    if (observation->revision <= seen) continue;
    const std::uint64_t revision = observation->revision;
    if (auto appended = table_.append_observation(handle.connection_id, handle.session_id, handle.generation,
                                                  std::move(*observation));
        !appended)
      return refuse(appended.error());
    seen = revision;
  }
  if (read->resync_required && seen < read->current_revision) {
    ApplicationObservation marker;
    marker.kind = "resync_required";
    marker.revision = read->current_revision;
    marker.reason = "Sidecar observation history requires resynchronization";
    if (auto appended =
            table_.append_observation(handle.connection_id, handle.session_id, handle.generation, std::move(marker));
        !appended)
      return refuse(appended.error());
  }
  auto batch = table_.read_observation_batch(caller.workspace_id, caller.agent_id, handle, arguments.after_revision,
                                             arguments.limit);
  if (!batch) return refuse(batch.error());
  return std::move(*batch);
}

AppResult<InvocationOutcome> ApplicationRuntime::invoke_for_caller(const TrustedApplicationCaller& caller,
                                                                   std::string_view tool_call_id,
                                                                   const InvokeArguments& arguments) {
  auto opened = open_application_session(caller, arguments.connection_id, tool_call_id);
  if (!opened) return pass(std::move(opened.error()));
  const SessionHandle& handle = opened->handle;
  const AgentGeneration who{caller.agent_id, handle.generation};
  auto action_id = derive_sidecar_request_id(tool_call_id, "action", who);
  if (!action_id) return pass(std::move(action_id.error()));
  {
    std::lock_guard table(table_mutex_);
    if (auto e = check_generation_admitted(caller, OutcomeClass::refused_no_effect)) return pass(std::move(*e));
    auto admitted = table_.admit_invocation(caller.workspace_id, caller.agent_id, handle, *action_id,
                                            arguments.action_name, arguments.definition_revision, arguments.arguments);
    if (!admitted) return refuse(admitted.error());
  }
  stage("invoke:admitted");
  // Until the request is handed to the sidecar nothing has happened: every way out
  // before that withdraws the pending invocation, so that a retry of the call can run.
  const auto unsent = [&](ApplicationError e) {
    std::lock_guard table(table_mutex_);
    (void)table_.withdraw_invocation(caller.workspace_id, caller.agent_id, handle, *action_id);
    e.cls = OutcomeClass::refused_no_effect;
    return pass(std::move(e));
  };
  auto invoke_id = derive_sidecar_request_id(tool_call_id, "invoke", who);
  if (!invoke_id) return unsent(std::move(invoke_id.error()));
  auto request = make_sidecar_request(
      std::move(*invoke_id),
      InvokeCommand{handle.session_id, handle.generation, arguments.action_name, arguments.definition_revision,
                    arguments.arguments, *action_id, arguments.expected_revision, arguments.idempotency_key});
  if (!request) return unsent(refused(request.error()));
  if (auto e = check_generation_admitted(caller, OutcomeClass::refused_no_effect)) return unsent(std::move(*e));

  InvocationOutcome outcome;
  outcome.request_id = *action_id;
  auto sent = send_application_request(handle.connection_id, handle.incarnation, *request);
  stage("invoke:replied");
  if (!sent) {
    outcome.cls = sent.error().cls;
    outcome.error = sent.error().message;
  } else if (succeeded_with(*sent, OutcomeClass::completed)) {
    std::optional<InvokeResult> result;
    if (sent->result)
      if (auto read = read_invoke_result(std::move(*sent->result)))
        if (read->session_id == handle.session_id && read->generation == handle.generation) result = std::move(*read);
    if (result) {
      outcome.cls = OutcomeClass::completed;
      outcome.result = std::move(result->action_result);
    } else {
      outcome.cls = OutcomeClass::uncertain;
      outcome.error = "Completed response targeted a stale or malformed session";
    }
  } else if (sent->ok) {
    outcome.cls = sent->outcome;
  } else {
    ApplicationError e = failed_response_error(*sent);
    outcome.cls = e.cls;
    outcome.error = std::move(e.message);
  }
  if (check_generation_admitted(caller, OutcomeClass::uncertain)) {
    outcome = InvocationOutcome{*action_id, OutcomeClass::uncertain, std::nullopt,
                                "Agent generation retired while the application invocation was in flight"};
  }
  std::lock_guard table(table_mutex_);
  auto settled = table_.settle_invocation(caller.workspace_id, caller.agent_id, handle, outcome);
  if (!settled)
    return InvocationOutcome{*action_id, OutcomeClass::uncertain, std::nullopt,
                             "Invocation response targeted a stale session and was not applied to its replacement"};
  return std::move(*settled);
}

// --- owner access ------------------------------------------------------------------------

AppResult<DenyOutcome> ApplicationRuntime::deny_application_agent(std::string_view connection_id, AgentId agent,
                                                                 std::string_view request_id,
                                                                 std::string_view reason) {
  if (auto refusal = check_tool_call_id(request_id)) return pass(std::move(*refusal));
  if (auto r = check_bounded_input("access denial reason", reason, 512)) return refuse(*r);
  std::optional<SessionHandle> closed;
  {
    std::lock_guard table(table_mutex_);
    auto denied = table_.deny_agent(workspace_, connection_id, agent);
    if (!denied) return refuse(denied.error());
    closed = std::move(*denied);
  }
  return DenyOutcome{send_close_session(closed, agent, request_id, reason)};
}

AppResult<DenyOutcome> ApplicationRuntime::remove_application_agent(std::string_view connection_id, AgentId agent,
                                                                   std::string_view request_id) {
  return deny_application_agent(connection_id, agent, request_id, kRemoveReason);
}

AppResult<bool> ApplicationRuntime::regrant_application_agent(std::string_view connection_id, AgentId agent) {
  std::lock_guard table(table_mutex_);
  auto regranted = table_.regrant_agent(workspace_, connection_id, agent);
  if (!regranted) return refuse(regranted.error());
  return *regranted;
}

AppResult<std::optional<SidecarResponse>> ApplicationRuntime::close_session_for_owner(const SessionHandle& handle,
                                                                                     AgentId agent,
                                                                                     std::string_view request_id,
                                                                                     std::string_view reason) {
  if (auto refusal = check_tool_call_id(request_id)) return pass(std::move(*refusal));
  if (auto r = check_bounded_input("session close reason", reason, 512)) return refuse(*r);
  return send_close_session(handle, agent, request_id, reason);
}

AppResult<SidecarResponse> ApplicationRuntime::disconnect_connection_by_id(std::string_view connection_id,
                                                                           std::string_view request_id) {
  auto snapshot = registration_snapshot(connection_id);
  if (!snapshot) return pass(std::move(snapshot.error()));
  return disconnect_application_connection(connection_id, request_id, snapshot->incarnation);
}

// --- inspection ------------------------------------------------------------------------------

void ApplicationRuntime::read_table(const std::function<void(const ConnectionTable&)>& read) const {
  std::lock_guard table(table_mutex_);
  read(table_);
}

bool ApplicationRuntime::connected_without_sidecar(std::string_view connection_id) const {
  std::shared_lock sidecars(sidecar_mutex_);
  std::lock_guard table(table_mutex_);
  auto it = table_.connections().find(connection_id);
  return it != table_.connections().end() && it->second.phase == ConnectionPhase::connected &&
         !sidecars_.find(connection_id);
}

std::shared_ptr<SidecarProcess> ApplicationRuntime::sidecar(std::string_view connection_id) const {
  std::shared_lock sidecars(sidecar_mutex_);
  return sidecars_.find(connection_id);
}

}  // namespace kestrane::connections
