// The throwaway keyring of the tests run under tests/fixtures/signin/with-keyring.sh: who
// owns the Secret Service name, whether its login collection is locked, and the user's
// lock and unlock (which replaces the daemon with one fed the password).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <string>
#include <utility>

#include "platform/dirs.h"
#include "platform/process.h"
#include "support/command_output.h"
#include "support/eventually.h"

namespace kestrane::testing {

// The pid of the process owning org.freedesktop.secrets, 0 when none does. Asked of the
// bus alone: a call to the name itself would activate a daemon when none owns it.
inline pid_t keyring_daemon_pid() {
  const std::string reply = command_output(
      "gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus "
      "-m org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null");
  const auto space = reply.find(' ');  // "(uint32 1234,)"
  return space == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(reply.c_str() + space + 1));
}

// "(<false>,)" while the login collection is unlocked, "(<true>,)" while locked.
inline std::string login_locked() {
  return command_output(
      "gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets/collection/login "
      "-m org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked 2>&1");
}

// The user locks the keyring's login collection.
inline void lock_keyring() {
  command_output(
      "gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets "
      "-m org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"");
}

// The user unlocks the keyring: the daemon is replaced by one fed the password. The old
// daemon leaves the name some hundred milliseconds before the new one takes it, and nothing
// may ask for the name in between (that would activate a second, locked daemon), so the
// owner's pid is watched first, then the unlock. Each wait is bounded; the error says which
// one ran out. The new daemon lives as long as the returned child.
inline std::expected<platform::Child, std::string> replace_keyring_daemon(bool headless_display = false) {
  const pid_t old_daemon = keyring_daemon_pid();
  if (old_daemon <= 0) return std::unexpected(std::string("no keyring daemon owns org.freedesktop.secrets"));
  platform::SpawnOptions options;
  options.argv = {"bash", "-c",
                  std::string(headless_display ? "unset DISPLAY; " : "") +
                      "printf %s \"$KEYRING_TEST_PASSWORD\" | exec gnome-keyring-daemon --replace --foreground "
                      "--unlock --components=secrets >/dev/null 2>&1"};
  options.env = platform::current_environment();
  options.pipe_stdin = options.pipe_stdout = options.pipe_stderr = false;
  auto replacement = platform::spawn(options);
  if (!replacement) return std::unexpected("the replacing keyring daemon did not start: " + replacement.error().text());
  pid_t owner = 0;
  if (!eventually(
          [&] {
            owner = keyring_daemon_pid();
            return owner > 0 && owner != old_daemon;
          },
          std::chrono::milliseconds(100), kPatience))
    return std::unexpected("the replacing keyring daemon did not take org.freedesktop.secrets within " +
                           std::to_string(kPatience.count()) + " s (owner pid " + std::to_string(owner) +
                           ", the old daemon's " + std::to_string(old_daemon) + ")");
  std::string locked;
  if (!eventually(
          [&] {
            locked = login_locked();
            return locked == "(<false>,)";
          },
          std::chrono::milliseconds(100), kPatience))
    return std::unexpected("the replacing keyring daemon did not unlock the login collection within " +
                           std::to_string(kPatience.count()) + " s: " + locked);
  return std::move(*replacement);
}

}  // namespace kestrane::testing
