// The end of the process as the remote runtimes see it. When the window has closed, the
// runtimes stop without waiting for their goodbyes (a signalling close exchange is cut
// short) and the network waits for them only briefly; the process then ends without its
// static destructors while any still runs, since one may hold a token refresh or a close
// that never answers.
#pragma once

namespace kestrane::remote {

// Set as the window closes; tests clear it again after their case.
void set_process_ending(bool ending);
bool process_ending();
// While the process is ending and a runtime still runs: flushes the standard streams and
// ends the process with `code` at once. Otherwise returns, and the caller exits as usual.
void exit_ending_process(int code);

}  // namespace kestrane::remote
