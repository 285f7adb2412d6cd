/*
 * Appends viewer input to the view's queue, or returns a refusal text and leaves it unchanged.
 */
#include "terminal/remote_view.h"

namespace kestrane::terminal {

std::expected<void, std::string> queue_remote_terminal_input(RemoteTerminalView& view, std::string_view bytes) {
  if (!view.input_allowed || view.exited) return std::unexpected(std::string(remote_text::kInputUnavailable));
  // An input of exactly 16384 bytes passes; a 17th queued input does not.
  if (bytes.size() > kRemoteInputBytes || view.pending_input.size() >= kRemoteInputQueue)
    return std::unexpected(std::string(remote_text::kInputQueueFull));
  view.pending_input.emplace_back(bytes);
  return {};
}

}  // namespace kestrane::terminal
