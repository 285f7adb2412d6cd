// What the window application asks of the terminal layer when it puts a CLI agent in a
// terminal, and the record of a terminal start-up under way.
//
// The terminal layer hands the application one function, `TerminalSessionLauncher`
// (AppContext::launch_terminal_session), that starts a process on a pseudo console and
// returns its session, or a one-line failure. The application calls it on a start-up
// worker thread of its own for every launch (the worker reports once over the launch's
// channel, which the frame drains), and on the UI thread for a restart in place. While
// no launcher is given, terminal launches are refused and their buttons disabled. The
// real program's launcher is local_terminal_launcher (terminal_sessions.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/channel.h"
#include "providers/environment.h"
#include "providers/providers.h"
#include "terminal/session.h"

namespace kestrane::app {

// A running terminal session as the shell sees it.
class TerminalSession {
 public:
  virtual ~TerminalSession() = default;
  // Records the exit status when the process has ended; true once it has.
  virtual bool poll_exited() = 0;
  virtual bool exited() const = 0;
  // The exit status as the desk shows it; none while the process runs.
  virtual std::optional<std::string> exit_text() const {
    return exited() ? std::optional<std::string>("Exited") : std::nullopt;
  }
  // The terminal layer's session, for its screen, input, resizing and stop; none for a
  // session that has no terminal (a test's stand-in).
  virtual terminal::TerminalSession* terminal() { return nullptr; }
};

struct TerminalLaunchRequest {
  std::string executable;
  std::vector<std::string> arguments;
  std::string folder;                // the project folder the process starts in
  providers::EnvPairs environment;   // set on the child last
};

using TerminalStartResult = std::expected<std::unique_ptr<TerminalSession>, std::string>;
// Starts the process; may block (it runs on a worker thread, or on the UI thread for a
// restart). Must be callable from any thread.
using TerminalSessionLauncher = std::function<TerminalStartResult(const TerminalLaunchRequest&)>;
// One start-up's channel: exactly one result, then closed.
using TerminalStartupChannel = platform::Channel<TerminalStartResult>;

// One terminal start-up that has not reported yet (an entry of App::terminal_launches).
struct TerminalLaunch {
  std::string name;                  // trimmed
  std::string executable;            // as typed
  std::vector<std::string> arguments;  // as given: what the saved settings and a restart use
  // What the process is started with: `arguments`, with the options a launch adds for a
  // key in its environment after the recognised command's own arguments (add_terminal_desk);
  // left empty, the same as `arguments`.
  std::vector<std::string> started_arguments;
  std::size_t command_arguments = 0;   // how many of `arguments` are the recognised command's own
  std::string folder;                // the workspace's folder when the launch was asked for
  providers::EnvPairs environment;
  // A restart starts with `environment` again (a sign-in terminal: its account's home, or
  // no key at all), instead of the installation card's key of the restart's moment.
  bool keeps_environment = false;
  // The saved account whose home a sign-in terminal runs in: a restart needs it still saved.
  std::optional<std::uint64_t> account;
  std::size_t workspace = 0;
  std::size_t room = 0;
  bool save = false;                 // remember the launch settings once it started
  std::optional<providers::ProviderCli> provider;  // the recognised provider command
  std::shared_ptr<TerminalStartupChannel> result;
};

}  // namespace kestrane::app
