// The window application's host administration: the frame step that answers the remote
// viewers' requests (remote/host_administration.h) from this application's state.
//
// Commands run through the manager's ledger and `execute_host_command`; connection
// operations go to the application connection host, whose finished operations are
// collected here each frame; page reads and samples are answered from the documents the
// host projects.
//
// UI thread only.
#pragma once

#include "remote/host_administration.h"

namespace kestrane::app {

class App;

// The step of the frame, after the manager's dispatch and before the remote runtimes are
// driven. True while requests still wait: the frame asks for the next one within 16 ms.
// `took_change`, when given, is set when a command was taken (a change for the window).
bool run_host_administration(App& app, bool* took_change = nullptr);
// Host administration between frames, when only the viewers' requests woke the window:
// true when the window must draw a frame after all (a command came, or requests wait).
bool serve_host_requests_between_frames(App& app);

// A document of the workspace as compact JSON, for page reads and the executor's checks:
// the projection's refusal unchanged, "Cannot encode workspace document" if it cannot be
// written.
sync::Result<std::string> encode_workspace_document(App& app, store::WorkspaceId workspace,
                                                    const sync::Document& document);

}  // namespace kestrane::app
