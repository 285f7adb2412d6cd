/*
 * Connects the remote viewers' requests to the application's state. A step makes sure the shared
 * administration state exists, settles connection operations that have finished, and then runs the
 * remote layer with an AppHost, through which it reaches commands, connection actions, documents
 * and samples. Work that cannot be answered at once is reported as dispatched and settled later
 * under its dispatch key: commands through a callback, connection operations by the collection at
 * the start of a later step.
 */
#include "app/host_administration.h"

#include <utility>

#include "app/app.h"
#include "app/connections_host.h"
#include "app/host_commands.h"
#include "app/host_documents.h"
#include "app/host_projections.h"
#include "app/manager_host.h"
#include "connections/host.h"
#include "json/text_writer.h"
#include "platform/clock.h"
#include "remote/network/remote_network.h"

namespace kestrane::app {
namespace {

namespace cx = connections;

sync::ExternalResult refused_result(std::string text) { return {sync::ExternalResultKind::Refused, std::move(text)}; }

// Applied leaves the switch for the return below; the text is carried over in all three cases.
sync::ExternalResult external(const DispatchResult& result) {
  switch (result.kind) {
    case DispatchKind::Refused: return {sync::ExternalResultKind::Refused, result.text};
    case DispatchKind::Uncertain: return {sync::ExternalResultKind::Uncertain, result.text};
    case DispatchKind::Applied: break;
  }
  return {sync::ExternalResultKind::Applied, result.text};
}

// The connection host's owner decision for a viewer's connection action, one to one.
cx::OwnerAccessAction owner_action(const actions::Connection& c) {
  return std::visit(
      [&](const auto& a) -> cx::OwnerAccessAction {
        using A = std::decay_t<decltype(a)>;
        namespace ac = actions::connection;
        // The closing else turns any kind not named before it into a regrant, so a new kind of
        // action needs its own branch above that.
        if constexpr (std::is_same_v<A, ac::Pair>)
          return cx::PairAction{c.connection, a.endpoint, platform::SecretBytes(a.token), a.expires};
        else if constexpr (std::is_same_v<A, ac::Reconnect>) return cx::ReconnectAction{c.connection};
        else if constexpr (std::is_same_v<A, ac::Disconnect>) return cx::DisconnectAction{c.connection};
        else if constexpr (std::is_same_v<A, ac::Forget>) return cx::ForgetAction{c.connection};
        else if constexpr (std::is_same_v<A, ac::CloseSession>) return cx::CloseSessionAction{c.connection, a.agent};
        else if constexpr (std::is_same_v<A, ac::Deny>) return cx::DenyAction{c.connection, a.agent};
        else if constexpr (std::is_same_v<A, ac::Remove>) return cx::RemoveAction{c.connection, a.agent};
        else return cx::RegrantAction{c.connection, a.agent};
      },
      c.action);
}

// Built anew on the stack for one step, so nothing that finishes later may keep a pointer to it;
// state that must last lives in App.
class AppHost final : public remote::AdministeredHost {
 public:
  explicit AppHost(App& app) : app_(app) {}

  manager::ManagerRuntime& manager() override { return manager_runtime(app_); }
  // Not cached, so a changed setting counts from the next call.
  bool remote_administration() const override { return app_.settings.remote_administration; }

  remote::HostDispatch execute(manager::WorkspaceId workspace, const actions::Action& action,
                               const std::string& dispatch_key) override {
    // A plan command's worker settles it in a later frame, while the run still holds it.
    std::weak_ptr<remote::HostAdministration> held = app_.host_administration;
    // The callback holds the administration state weakly, has its own copy of the key and does not
    // capture this object. If the state is gone when the command ends, the result is dropped.
    auto started = start_host_command(app_, workspace, action, [held, dispatch_key](DispatchResult result) {
      if (auto state = held.lock()) remote::settle_external_dispatch(*state, dispatch_key, external(result));
    });
    // No value means the command is still going and the callback will settle it; a value is the
    // outcome already, such as a refusal.
    if (!started) return remote::Dispatched{};
    return external(*started);
  }

  remote::ConnectionDispatch dispatch_connection(manager::WorkspaceId workspace, const actions::Connection& action,
                                                 const std::string& dispatch_key) override {
    const auto revision = project_connection_metadata(app_, workspace, action.connection);
    if (!revision) return refused_result("Connection is not configured in the admitted workspace");
    // The viewer decided on the registration it last saw: an action sent for revision 4 is refused
    // once the current one is 5, before anything starts.
    if (*revision != action.expected_revision) return refused_result("Connection registration changed; refresh before acting");
    // The key goes along so that collect_owner_operations can find the outcome under it. Success
    // here means handed over, not applied.
    auto started = apply_owner_access_action(app_, workspace, owner_action(action), dispatch_key);
    if (!started) return refused_result(started.error());
    return remote::Dispatched{};
  }

  sync::Result<std::string> encode_document(const sync::RemoteAuthority& authority,
                                            const sync::Document& document) override {
    // The workspace comes from the viewer's authority, not from the requested document.
    return encode_workspace_document(app_, authority.workspace, document);
  }

  sync::reply::SyncSample serve_sample(const sync::RemoteAuthority& authority, const sync::request::Sample& sample,
                                       std::uint64_t) override {
    // Created at the first sample and kept in App, because the sources have to outlast this object
    // to serve later samples.
    if (!app_.host_documents) app_.host_documents = std::make_shared<HostDocuments>();
    return serve_owner_sample(app_.host_documents->sources, *app_sample_host(app_), authority, sample,
                              std::chrono::steady_clock::now());
  }

 private:
  App& app_;
};

// The connection host's finished owner operations that host administration handed over.
void collect_owner_operations(App& app, remote::HostAdministration& state) {
  if (!app.application_host || state.external_dispatches.empty()) return;
  auto& outcomes = app.application_host->owner_operation_outcomes;
  for (auto it = outcomes.begin(); it != outcomes.end();) {
    // Outcomes under keys that host administration is not waiting for stay in place.
    if (!state.external_dispatches.contains(it->first)) {
      ++it;
      continue;
    }
    // Starts as refused, so a state that is neither applied nor uncertain is reported as a refusal
    // with its text.
    sync::ExternalResult result{sync::ExternalResultKind::Refused, it->second.text};
    if (it->second.state == OwnerOperationOutcome::State::applied) result.kind = sync::ExternalResultKind::Applied;
    if (it->second.state == OwnerOperationOutcome::State::uncertain) result.kind = sync::ExternalResultKind::Uncertain;
    // Settling comes before the erase because the key is read from the entry itself. The erase
    // then yields the next position, which is why the loop header does not advance.
    remote::settle_external_dispatch(state, it->first, std::move(result));
    it = outcomes.erase(it);
  }
}

}  // namespace

sync::Result<std::string> encode_workspace_document(App& app, store::WorkspaceId workspace,
                                                    const sync::Document& document) {
  auto value = project_host_workspace(app, workspace, document);
  if (!value) return std::unexpected(value.error());
  std::string out;
  out.reserve(128);
  // An exception part way leaves half-written text in out; returning the error instead means a
  // caller does not receive cut-off JSON.
  try {
    json::TextWriter w(out, json::Style::compact);
    json::write_value_tree(w, *value);
  } catch (const std::exception&) {
    return std::unexpected(std::string("Cannot encode workspace document"));
  }
  return out;
}

bool run_host_administration(App& app, bool* took_change) {
  if (!app.remote_network || !app.manager) return false;
  // Shared ownership lets the callbacks of running commands hold it weakly and notice when it is
  // gone.
  if (!app.host_administration) app.host_administration = std::make_shared<remote::HostAdministration>();
  remote::HostAdministration& state = *app.host_administration;
  // Collecting first means the remote layer already sees the finished operations as settled in
  // this same step.
  collect_owner_operations(app, state);
  AppHost host(app);
  return remote::run_host_administration(state, host, *app.remote_network->host_requests(), platform::clock_now_ms(),
                                         took_change);
}

bool serve_host_requests_between_frames(App& app) {
  if (!app.remote_network || !app.manager) return false;
  // As in the frame: ended settings writes settle before the requests are administered.
  (void)collect_settings_saves(app);
  bool took_change = false;
  const bool waiting = run_host_administration(app, &took_change);
  // Two separate reasons to draw: a command taken with nothing left waiting makes waiting false
  // and took_change true, and the window still needs a frame.
  return waiting || took_change;
}

}  // namespace kestrane::app
