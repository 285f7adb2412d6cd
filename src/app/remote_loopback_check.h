// The command-line check "--remote-loopback-check": the window application runs headless
// in an isolated candidate profile and hosts its first workspace to a viewer in the same
// process, over the in-memory data channel, through the host document server and the
// window's own host administration. The viewer subscribes the workspace, notifications,
// manager and conversation documents, builds its manager view, transcript rows and the
// card of the conversation's agent from them, tidies the rooms with a `Room` command and
// asks for its receipt, which must come back completed.
//
// The check adds one conversation of its own without a provider (never saved) so that a
// conversation document exists; it turns on host administration for the run, and the
// command saves the settings of the candidate profile.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "app/app.h"

namespace kestrane::app {

struct RemoteLoopbackReport {
  std::size_t documents = 0;  // documents the viewer holds
  std::size_t records = 0;    // records of its record stream replica
  std::string receipt;        // the Room command's receipt outcome
};

// Runs the check with the application built from `context` (which needs a current Dear
// ImGui context with fonts). The failure names the first step that did not hold.
std::expected<RemoteLoopbackReport, std::string> run_remote_loopback_check(AppContext context);

// The mode: requires an active candidate profile, makes the Dear ImGui context, prints
// "REMOTE_LOOPBACK_PASS: documents={n} records={n} receipt=completed" (exit 0) or
// "REMOTE_LOOPBACK_FAILED: {reason}" (exit 1).
int remote_loopback_check_mode(AppContext context, bool candidate_active);

}  // namespace kestrane::app
