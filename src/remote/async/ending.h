// The end of the process as the remote runtimes see it. When the window has closed, the
// runtimes stop without waiting for their goodbyes (a signalling close exchange is cut
// short) and the network waits for them only briefly; the process then ends without its
// static destructors while any still runs, since one may hold a token refresh or a close
// that never answers. So it does while a WebRTC pipeline is still being stopped: its
// threads go on and would meet the libraries' state (OpenSSL's among it) torn down.
#pragma once

#include <cstddef>

namespace kestrane::remote {

// Set as the window closes; tests clear it again after their case.
void set_process_ending(bool ending);
bool process_ending();
// Counts, besides the runtimes, work that must not meet the static destructors; a layer
// adds its count once, when it first has such work. At most a handful are kept.
void count_at_exit(std::size_t (*under_way)());
// While the process is ending and a runtime or other counted work still runs: flushes the
// standard streams and ends the process with `code` at once. Otherwise returns, and the
// caller exits as usual.
void exit_ending_process(int code);

}  // namespace kestrane::remote
