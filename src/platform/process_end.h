// The end of the process beside the work of its own detached threads. Some of them may be
// in the middle of outside work as `main` returns (a TLS request, a key being made, a
// journal being committed, a pipeline being stopped); the exit handlers and static
// destructors would then free what that work still uses (libcrypto's global locks among
// it). Such work is counted here, whichever layer does it, and a process that ends while
// any is counted ends without them: its standard streams flushed, then `_Exit`.
#pragma once

#include <cstddef>
#include <functional>

namespace kestrane::platform {

// Set as the window closes, so that the work still under way cuts its waits short (a
// goodbye to a gateway gets a brief bound); tests clear it again after their case.
void set_process_ending(bool ending);
bool process_ending();

// One piece of counted work: counted from its making until `release` or its destruction.
// Release it only once the work touches nothing the exit frees.
class ExitHold {
public:
  ExitHold();
  ~ExitHold() { release(); }
  ExitHold(ExitHold&& other) noexcept : held_(other.held_) { other.held_ = false; }
  ExitHold& operator=(ExitHold&& other) noexcept;
  ExitHold(const ExitHold&) = delete;
  ExitHold& operator=(const ExitHold&) = delete;
  void release();

private:
  bool held_ = false;
};

// How many holds are held now.
std::size_t exit_holds();

// The body of a detached thread as counted work: counted from this call (before the
// thread exists) until the body has run and been destroyed with what it captured, and the
// thread has let go of its libraries' state (release_thread_library_state), so that
// nothing of it is left to run beside the exit but the thread's own end. A body never run
// (its thread could not start) stops counting when the last copy of the result goes.
std::function<void()> counted_thread_work(std::function<void()> body);

// Frees the calling thread's state in the libraries that keep one per thread and free it
// as the thread ends (OpenSSL's, which takes a global lock its exit handler frees): a
// thread about to stop counting calls it, since its end may come as the exit runs.
void release_thread_library_state();

// Adds a layer's own count of such work (one it keeps in a WorkCount, say), read as the
// process ends; adding the same count again does nothing.
void count_at_exit(std::size_t (*under_way)());

// Whether counted work is under way now: a hold, or a count a layer added.
bool exit_work_under_way();

// The process's last step before returning from `main`: while counted work is under way,
// ends the process as end_process_now does. Otherwise returns, and `main` returns as usual.
void end_process_if_work_under_way(int code);

// Flushes the standard streams and ends the process with `code` at once, without its exit
// handlers and static destructors: for an end that comes while the program is at work, on
// whichever thread finds that it cannot go on.
[[noreturn]] void end_process_now(int code);

}  // namespace kestrane::platform
