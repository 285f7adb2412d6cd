// The Connections tab of a remote workspace view: the host's "Application connections"
// panel, drawn from its connections document with the agents of its manager document, for
// the workspace the workspace document names. It asks for the connections document once a
// second while connected; every button appends a host action to the frame's pending list.
#pragma once

#include "remote/window/page.h"

namespace kestrane::remote {

void show_remote_connections_tab(PageFrame& frame);

}  // namespace kestrane::remote
