// The documents a host projects for the viewers of a workspace it serves: JSON values
// built from the window application's live state, for owner samples, page reads and the
// command executor's revision checks.
//
// `project_host_workspace` is the one entry: it finds the workspace and hands the
// workspace-level documents to their builders here, the documents of one agent to
// `project_host_agent` and a terminal's screen to `project_host_terminal`. Each answers
// the value or a short refusal text that the viewer shows.
//
// UI thread only; nothing here reads a file or waits (what needs a disk or git read is
// taken from the workers' latest results).
#pragma once

#include "json/content.h"
#include "store/graph.h"
#include "sync/document.h"
#include "sync/tree.h"

namespace kestrane::app {

class App;

using Projection = sync::Result<json::Value>;

// Any document of the workspace with identity `workspace`.
Projection project_host_workspace(App& app, store::WorkspaceId workspace, const sync::Document& document);

// The documents about one agent: conversation, diagnostics, approvals and provider.
Projection project_host_agent(App& app, store::WorkspaceId workspace, const sync::Document& document);

// A terminal's screen, `scroll` lines back from its live screen.
Projection project_host_terminal(App& app, store::WorkspaceId workspace, const sync::doc::Terminal& terminal);

}  // namespace kestrane::app
