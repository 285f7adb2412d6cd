/*
 * Joins the remote network to the window application: discovery supplies the sign-in and the host
 * registration, the manager supplies the state to share, and the active view is drawn from a
 * stored snapshot. build_remote_network creates the network and its wake hooks;
 * run_remote_runtimes then feeds it, and stores the active view in app.remote_views->frame_view.
 * The header, panels, key handling and drawing code read that stored view, so they agree with each
 * other until the next run. What the window remembers per remote workspace is kept in
 * app.remote_views->workspaces under the workspace key and is dropped when the network reports a
 * teardown.
 */
#include "app/remote_host.h"

#include <algorithm>
#include <memory>

#include <imgui.h>

#include "app/app.h"
#include "app/manager_host.h"
#include "app/terminal_sessions.h"
#include "campus/collaboration.h"
#include "discovery/state.h"
#include "json/text_writer.h"
#include "remote/host_dictation.h"
#include "remote/network/connection_inputs.h"
#include "remote/network/profile_settings.h"
#include "remote/signaling/gateway.h"
#include "remote/window/history.h"
#include "remote/window/remote_team.h"
#include "remote/window/requests.h"
#include "remote/window/window.h"
#include "signin/config.h"
#include "signin/state.h"
#include "store/profile.h"
#include "ui/control_trace.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/window_host.h"

namespace kestrane::app {
namespace {

// The product sign-in a host binding was made under, as the connection layers ask it.
class DiscoverySignIn final : public remote::SignInHandle {
public:
  explicit DiscoverySignIn(signin::AccountContext context) : context_(std::move(context)) {}

  // Asks about the context stored with the binding and not about whichever account the application
  // uses now.
  bool signed_in() const override { return discovery::is_product_signed_in(context_); }

  // The binding's account only: another account signed in since has no subject here, so
  // no grant can name it.
  std::string subject() const override {
    // The handle is tested before it is dereferenced, so the order of the conditions matters. An
    // empty subject is the answer for each way the sign-in can be gone.
    if (context_.stale() || !context_.handle || !context_.handle->state) return {};
    // One snapshot serves both the check and the result. Reading the published state twice could
    // check one account and return the subject of another if the sign-in changed in between.
    const auto snapshot = context_.handle->state->published();
    if (!snapshot || !snapshot->account) return {};
    if (signin::account_digest(*snapshot->account) != context_.account_digest) return {};
    return snapshot->account->subject;
  }

  // `use` runs inside the authenticated call and gets only a view of the token, so it must copy
  // whatever it needs afterwards.
  std::expected<platform::SecretBytes, remote::ConnectionFailure> with_access_token(
      std::uint64_t margin_seconds, const TokenUse& use) const override {
    auto result = discovery::authenticated_call(context_, margin_seconds,
                                                [&](std::string_view token) { return use(token); });
    // Each failure of the call, whatever its cause, becomes Unauthorized, so the connection layers
    // cannot tell the causes apart.
    if (!result) return std::unexpected(remote::ConnectionFailure::of(remote::ConnectionFailure::Kind::Unauthorized));
    return std::move(*result);
  }

private:
  signin::AccountContext context_;
};

// Takes the reply by value and empties it by moves, so the order of the lines matters wherever two
// of them read the same part.
remote::HostBinding binding_of(discovery::HostRegistrationReply reply) {
  remote::HostBinding b;
  b.device_id = std::move(reply.registration_id);
  b.device_key = reply.identity.private_key.bytes;
  b.public_key.assign(reply.identity.public_key.begin(), reply.identity.public_key.end());
  b.host_incarnation = std::move(reply.host_incarnation);
  b.served_workspaces = std::move(reply.workspaces);
  // Must come before the next line, which moves the whole account into the sign-in handle.
  // Afterwards the digest would be read from a moved-from object.
  b.account_digest = reply.account.account_digest;
  b.sign_in = std::make_shared<DiscoverySignIn>(std::move(reply.account));
  // The lambda owns its clock handle, so the binding does not depend on the reply that brought it.
  // A missing clock or one without a sample gives none, so callers must cope with an unknown
  // server time. The moment of observation goes along because the server time alone says nothing
  // about how old it is.
  b.server_clock = [clock = std::move(reply.server_clock)]() -> std::optional<remote::ServerTime> {
    if (!clock) return std::nullopt;
    const auto sample = clock->sample();
    if (!sample) return std::nullopt;
    return remote::ServerTime{sample->server_time_ms, sample->observed_at};
  };
  return b;
}

// One reply of discovery's worker: a binding, or none (not registered for this account).
class RegistrationReceiver final : public remote::BindingReceiver {
public:
  explicit RegistrationReceiver(std::shared_ptr<discovery::HostRegistrationChannel> channel)
      : channel_(std::move(channel)) {}
  std::variant<Nothing, Gone, remote::HostBinding> try_take() override {
    // The reply is layered: the outer level is empty while nothing has arrived, the inner one when
    // the answer holds no registration. Nothing means ask again later, while Gone means this
    // receiver will bring no binding.
    auto reply = channel_->try_recv();
    if (!reply) {
      if (channel_->is_closed()) return Gone{};
      return Nothing{};
    }
    if (!*reply) return Gone{};
    // Moves the registration out of the reply, private key included, so it can be turned into a
    // binding only once.
    return binding_of(std::move(**reply));
  }

private:
  std::shared_ptr<discovery::HostRegistrationChannel> channel_;
};

remote::DiscoveryView::Phase phase_of(discovery::DiscoveryPhase phase) {
  using P = remote::DiscoveryView::Phase;
  switch (phase) {
    case discovery::DiscoveryPhase::SignedOut: return P::signed_out;
    case discovery::DiscoveryPhase::Revoked: return P::not_registered;
    case discovery::DiscoveryPhase::Ready: return P::live;
    // Phases without a counterpart on the remote side end here. A phase added to discovery later
    // does too, without a compiler warning, so it needs its own case if the runtimes must react to
    // it.
    default: return P::other;
  }
}

// One "remote-status" line for each status the view went through since the last frame,
// oldest first: "Synchronizing…" often lasts less than a frame.
void trace_status_changes(App& app, const remote::ViewerSnapshot& v) {
  // The first access for a workspace key creates a zero, so for a view not seen before, every
  // change with a serial above 0 is written.
  std::uint64_t& written = app.traced_status_changes[v.workspace_key];
  for (const auto& change : v.recent_statuses) {
    // Serials grow from the oldest change to the newest, so the last one written is enough to
    // remember: with 5 written and 5, 6 and 7 in the list, only 6 and 7 go out.
    if (change.serial <= written) continue;
    written = change.serial;
    std::string out = "agent-trace text remote-status ";
    json::append_escaped(out, v.workspace_key + ": " + change.status);
    // The caller must have checked that err_line is set, as run_remote_runtimes does.
    app.context.err_line(out);
  }
}

}  // namespace

remote::RemoteNetworkOptions process_remote_network_options() {
  remote::RemoteNetworkOptions o;
  o.gateway_address = remote::resolve_gateway_address();
  // Only an isolated candidate profile may trust another CA or gather from other
  // addresses; an ordinary profile reads neither file.
  if (store::profile::active()) {
    if (auto dirs = store::profile_dirs()) {
      if (auto service = signin::read_account_service(dirs->config); service && *service)
        o.extra_ca_file = (*service)->ca_file;
      auto file = remote::read_remote_network_file(dirs->config);
      // There are three outcomes: a failed read is reported and leaves the addresses at their
      // default, an absent file changes nothing, and a present one supplies the addresses. None of
      // them stops the network from being built.
      if (!file) {
        remote::write_stderr_line("Workspace remote network settings were not read: " + file.error());
      } else if (*file) {
        o.ice_local_addresses = (*file)->ice_local_addresses;
      }
    }
  }
  return o;
}

void build_remote_network(App& app) {
  // The context decides whether there is a network at all. Without this factory no network is made
  // here, and the per-frame functions below return early on a null one.
  if (!app.context.remote_network) return;
  remote::RemoteNetworkOptions options = app.context.remote_network();
  if (app.dictation_service) {
    // The callback holds its own copy of the service handle instead of a reference to App, and
    // asks for the service only when it is called, not while the network is being built.
    options.dictation = remote::peer_dictation_hosts([shared = app.dictation_service] { return shared->get(); });
  }
  app.remote_network = std::make_shared<remote::RemoteNetwork>(std::move(options));
  // A view's status and records change under the window without input: they wake it.
  // The viewers' reads and samples are served between frames (App::serve).
  app.remote_network->install_repaint_hook(ui::wake_window, ui::wake_window_to_serve);
  // Fills the frame's view at once, so code that reads it before the first run finds the new
  // network's state. app.remote_views must already exist, because it is dereferenced.
  take_remote_frame_view(app);
}

std::shared_ptr<RemoteViews> make_remote_views() { return std::make_shared<RemoteViews>(); }

// Without a network the old view is replaced by a default one. Its empty workspace key is what the
// readers take to mean that no view is open.
void take_remote_frame_view(App& app) {
  app.remote_views->frame_view = app.remote_network ? app.remote_network->snapshot_active() : remote::ViewerSnapshot{};
}

remote::DiscoveryView remote_discovery_view(App& app) {
  remote::DiscoveryView view;
  if (!app.discovery) return view;
  discovery::DiscoveryState& s = *app.discovery;
  view.phase = phase_of(s.phase);
  for (const auto& device : s.devices) {
    // This computer's own workspaces are left out, so the list holds only what can be opened on
    // another device.
    if (device.this_computer) continue;
    for (const auto& w : device.workspaces)
      view.other_workspaces.push_back({w.row_key, w.display_name, w.presence == discovery::ShownPresence::Online});
  }
  view.passes = s.passes_applied;
  // Captures the discovery state by reference, so the callback must not be called after
  // app.discovery is gone.
  view.subscribe = [&s]() -> std::unique_ptr<remote::BindingReceiver> {
    auto channel = discovery::request_host_registration(s);
    // No channel means that no request was started, and the runtimes get a null receiver instead
    // of one that would never answer.
    if (!channel) return nullptr;
    // The runtimes take the worker's answer on a frame: it wakes the window, and one wake
    // now covers an answer that came before the hook was set.
    channel->set_wakeup(ui::wake_window);
    ui::wake_window();
    return std::make_unique<RegistrationReceiver>(std::move(channel));
  };
  return view;
}

void run_remote_runtimes(App& app) {
  if (!app.remote_network) return;
  remote::RemoteNetwork& network = *app.remote_network;
  // Stands in for the manager's snapshot when there is no manager, together with revision 0, so
  // the network is run either way.
  const manager::ManagerSnapshot empty = manager::fresh_manager_snapshot();
  const std::uint64_t revision = app.manager ? app.manager->runtime.revision : 0;
  network.run(remote_discovery_view(app), revision, app.manager ? app.manager->runtime.snapshot : empty);
  app.remote_host_running = network.host_running();
  // Taken after the run, so the drawing code sees what this run produced. It must also precede the
  // next line, because remote_workspace_shown reads the stored view.
  take_remote_frame_view(app);
  network.note_view_drawn(remote_workspace_shown(app));
  // A teardown (sign-out) closes every view and drops what the window kept of them.
  if (network.teardown_counter() != app.remote_teardowns_seen) {
    // A counter is compared instead of a flag, so each teardown is noticed even if several fall
    // between two runs: seen 2 and now 4 clears the views once and stores 4.
    app.remote_teardowns_seen = network.teardown_counter();
    app.remote_views->workspaces.clear();
    app.remote_view_shown = false;
  }
  if (agent_trace_enabled(app)) {
    std::vector<std::string> lines;
    for (const auto& v : network.viewer_snapshots()) {
      if (app.context.err_line) trace_status_changes(app, v);
      std::string line = v.workspace_key + ": " + v.status;
      for (const auto& [key, record] : *v.records) line += " " + key;
      lines.push_back(std::move(line));
    }
    // Last, the viewers this computer serves: a session whose viewer went away frees its place.
    if (network.host_running()) lines.push_back("host sessions=" + std::to_string(network.host_sessions()));
    if (network.host_refuses_viewers()) lines.emplace_back(kHostRefusesViewers);
    trace_text(app, "remote-viewers", app.traced_remote_viewers, trace_joined(lines));
  }
}

// A view without a workspace key gives no lines, and show_remote_view then draws nothing, not even
// the separator. Otherwise the label and the status come first, even when there are no rooms yet.
std::vector<std::string> remote_view_lines(const remote::ViewerSnapshot& view) {
  std::vector<std::string> lines;
  if (view.workspace_key.empty()) return lines;
  lines.push_back(view.label);
  lines.push_back(view.status);
  for (const auto& [key, record] : *view.records)
    if (const auto* room = std::get_if<sync::record::Room>(&record)) lines.push_back("Room: " + room->name);
  return lines;
}

void show_remote_view(App& app) {
  if (!app.remote_network) return;
  const auto lines = remote_view_lines(app.remote_views->frame_view);
  if (!lines.empty()) {
    ImGui::Separator();
    ui::ScopedFont font(ui::FontFamily::Proportional, 14.0f);
    // The text is passed as an argument and never as the format, so a percent sign in a room name
    // or label is shown as it stands.
    for (const auto& line : lines) ImGui::TextWrapped("%s", line.c_str());
  }
  // Stands outside the drawing branch, so a view that closed is traced with its empty text as
  // well.
  if (agent_trace_enabled(app)) trace_text(app, "remote-view", app.traced_remote_view, trace_joined(lines));
}

void show_host_refusal(App& app) {
  const bool refusing = app.remote_network && app.remote_network->host_refuses_viewers();
  if (refusing) {
    ImGui::Separator();
    ui::ScopedFont font(ui::FontFamily::Proportional, 14.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kWarning));
    // The %s needs a terminated string, so the constant must remain a whole literal and not become
    // a part cut from a longer text.
    ImGui::TextWrapped("%s", kHostRefusesViewers.data());
    ImGui::PopStyleColor();
  }
  if (!agent_trace_enabled(app)) return;
  // Passes an empty text while nobody is refused, so the trace also learns when a refusal ends.
  trace_text(app, "host-refusal", app.traced_host_refusal, refusing ? std::string(kHostRefusesViewers) : std::string());
}

// The gate for the header, the panel width and the key handling. The settings and connections
// pages cover the remote workspace, so while either is open it does not count as shown even though
// its view stays connected.
bool remote_workspace_shown(const App& app) {
  return app.remote_view_shown && !app.show_application_settings && !app.show_application_connections &&
         app.remote_network && !app.remote_views->frame_view.workspace_key.empty();
}

namespace {

// The host's workspace and computer as the side panel's row names them.
void name_remote_view(const App& app, const std::string& key, remote::RemoteWindowIo& io) {
  // Without discovery, or when no row has the key, the names in `io` stay as they were, so a view
  // can be drawn before its device is listed. The search ends at the first match.
  if (!app.discovery) return;
  for (const auto& device : app.discovery->devices)
    for (const auto& w : device.workspaces)
      if (w.row_key == key) {
        io.workspace_name = w.display_name;
        io.host_name = device.display_name;
        return;
      }
}

}  // namespace

std::optional<RemoteHeader> remote_header(const App& app) {
  if (!remote_workspace_shown(app)) return std::nullopt;
  const remote::ViewerSnapshot& view = app.remote_views->frame_view;
  remote::RemoteWindowIo io;
  io.view = &view;
  name_remote_view(app, view.workspace_key, io);
  RemoteHeader header{remote::remote_view_title(io)};
  // Rooms are all counted, agents only while active: 2 rooms and 3 agents, one of them inactive,
  // give rooms 2 and active 2. Without records the header still carries its title.
  if (view.records)
    for (const auto& [key, record] : *view.records) {
      if (std::holds_alternative<sync::record::Room>(record)) ++header.rooms;
      if (const auto* agent = std::get_if<sync::record::Agent>(&record); agent && agent->active) ++header.active;
    }
  return header;
}

float remote_side_panel_width(const App& app, const ImRect& central_area) {
  if (!remote_workspace_shown(app)) return 0.0f;
  const std::string& key = app.remote_views->frame_view.workspace_key;
  // Only looks the state up and does not create it. A workspace that has no window state yet takes
  // no width.
  const auto it = app.remote_views->workspaces.find(key);
  if (it == app.remote_views->workspaces.end()) return 0.0f;
  return remote::remote_side_panel_width(key, it->second, central_area.Min, central_area.Max);
}

// Uses app.remote_network without a check, so the caller must have found remote_workspace_shown
// true first.
std::optional<std::chrono::milliseconds> show_remote_workspace_area(App& app, std::chrono::steady_clock::time_point now,
                                                                    ImVec2 min, ImVec2 max) {
  remote::RemoteNetwork& network = *app.remote_network;
  const remote::ViewerSnapshot& view = app.remote_views->frame_view;
  remote::WorkspaceUiState& state = remote::workspace_ui_state_entry(app.remote_views->workspaces, view.workspace_key);
  const bool trace = agent_trace_enabled(app);
  std::vector<std::string> lines;
  remote::RemoteWindowIo io;
  io.view = &view;
  // These callbacks refer to the local network reference, so `io` may only be used during this
  // call.
  io.submit = [&network](actions::Action action) { return network.submit_command(std::move(action)); };
  io.request = [&network](sync::ClientControl request) { return network.queue_request(std::move(request)); };
  io.now = now;
  io.reduced_motion = app.settings.campus_reduced_motion;
  name_remote_view(app, view.workspace_key, io);
  if (trace) {
    // The trace outputs are set only while tracing, so ordinary drawing does not gather lines or
    // control positions.
    io.lines = &lines;
    io.note_control = [&app](std::string_view name) { note_control(app, name); };
    io.controls = &app.control_rects;
  }
  // Gives the remote widgets an id scope of their own, so a label that also appears in the local
  // workspace does not share its ImGui state.
  ImGui::PushID("remote-workspace");
  remote::show_remote_workspace(io, state);
  remote::show_remote_side_panel(io, state, min, max);
  ImGui::PopID();
  if (trace) {
    trace_text(app, "remote-window", app.traced_remote_window, trace_joined(lines));
    // The host's campus and its editors, apart from this computer's own.
    for (const auto& [name, r] : campus::take_editor_controls()) {
      note_control_rect(app, "remote-" + name, r);
      ui::move_control_state(name, "remote-" + name);  // as it was drawn, not as the frame ends
    }
  }
  // Documents, receipts and status changes wake the window themselves, the viewer keeps
  // the documents the window asked for in step between frames, and the campus asks for its
  // own animation frames: only a refresh asked for at once waits for the next frame.
  if (!remote::view_connected(view.status)) return std::nullopt;
  // An unset time means that a refresh is due; the side panel's counts only while one of its tabs
  // is open. The 16 ms are about one frame at 60 Hz. A disconnected view has returned above, so it
  // does not keep the window repainting for a refresh it cannot get.
  if (!state.refreshed_at || (state.side_tab && !state.side_refreshed_at)) return std::chrono::milliseconds(16);
  return std::nullopt;
}

// The events are handed to the remote console only while its workspace is on screen and already
// has window state. Otherwise they are left untouched for the rest of the frame.
void consume_remote_console_keys(App& app, ui::FrameInput& frame) {
  if (!remote_workspace_shown(app)) return;
  const std::string& key = app.remote_views->frame_view.workspace_key;
  auto it = app.remote_views->workspaces.find(key);
  if (it != app.remote_views->workspaces.end()) remote::take_remote_console_keys(it->second, key, frame.events);
}

void show_remote_side_team(App& app) {
  if (!app.remote_network) return;
  remote::RemoteNetwork& network = *app.remote_network;
  const remote::ViewerSnapshot& view = app.remote_views->frame_view;
  remote::WorkspaceUiState& state = remote::workspace_ui_state_entry(app.remote_views->workspaces, view.workspace_key);
  std::vector<std::string> lines;
  remote::RemoteWindowIo io;
  io.view = &view;
  io.submit = [&network](actions::Action action) { return network.submit_command(std::move(action)); };
  io.request = [&network](sync::ClientControl request) { return network.queue_request(std::move(request)); };
  io.now = std::chrono::steady_clock::now();
  if (agent_trace_enabled(app)) io.lines = &lines;
  // Built from `io`, so the view, the callbacks and the time must be set before this line.
  const git::RemoteGitViewer git = remote::remote_git_viewer(io, view.workspace_key);
  // A different id scope from the workspace area, so both can be drawn in one frame without
  // sharing widget ids.
  ImGui::PushID("remote-team");
  remote::show_remote_team(io, state, git);
  ImGui::PopID();
  if (io.lines) trace_text(app, "remote-team", app.traced_remote_team, trace_joined(lines));
}

// Reports the flag stored by the last run_remote_runtimes and does not ask the network itself, so
// the answer is as old as that run.
void fill_remote_readiness(const App& app, HostReadiness& r) { r.listener = app.remote_host_running; }

}  // namespace kestrane::app
