// The prepared scenes of the self-check runs and the checks that judge them. Each run
// starts its fixture while the application is built and then lets the window run on its
// own; the frame's self-check step asks these checks every frame. The fixtures are ours
// and live in this build's source tree (tests/fixtures): a line-echo script for the
// terminal, our fake Codex app-server and our scripted ACP agent. Nothing here downloads
// or installs anything.
#pragma once

#include <string>

#include "app/app.h"

namespace kestrane::app {

// The fixture file at `relative` under this build's tests/fixtures folder.
std::string fixture_path(std::string_view relative);

// --smoke-check: a terminal in the first room of the selected workspace runs the echo
// script under /bin/sh; the self-check types "kestrane" into it when it starts.
void start_terminal_smoke(App& app);
// The first terminal has ended and its screen shows "received:kestrane".
bool terminal_smoke_holds(const App& app);

// --conversation-smoke: a Codex agent against our fake app-server, given one prompt.
void start_conversation_smoke(App& app);
// The first conversation's Codex session waits for an approval and shows the fixture's
// answer.
bool conversation_smoke_holds(const App& app);

// --acp-conversation-smoke: an ACP agent (our scripted agent) given one prompt, which it
// answers with "Fixture answer", a running tool call "Inspecting fixture" and one
// permission request.
void start_acp_conversation_smoke(App& app);
// The first conversation's ACP session shows all three.
bool acp_smoke_holds(const App& app);

// --provider-library-smoke: the Application settings page opens.
void start_provider_library_smoke(App& app);
// The page is open and the install plans of the Kiro CLI and Cursor can be built (built
// only, never run).
bool provider_library_smoke_holds(const App& app);

// --coordination-smoke: two Codex agents with workspace coordination against our fake
// app-server: "Fixture coordinator" (first) messages "Fixture peer" (second) through
// kestrane_message once the peer's thread is ready, and the peer's delivered turn asks a
// command approval.
inline constexpr std::string_view kCoordinationPeerName = "Fixture peer";
void start_coordination_smoke(App& app);
// Every frame of the run: gives the coordinator its prompt once both threads are ready.
void coordination_smoke_step(App& app);
// The coordinator is idle with a thread; the peer holds the message and an approval.
bool coordination_smoke_holds(const App& app);

// --manager-smoke: the Tasks page over a read-only manager scene of the selected
// workspace: agents "Workspace coordinator" and "Build coordinator" manage the workspace
// and its first room, which holds the task "Review the workspace changes".
void install_manager_smoke(App& app);
// The Tasks page is shown over exactly two manager records and one managed task.
bool manager_smoke_holds(const App& app);

}  // namespace kestrane::app
