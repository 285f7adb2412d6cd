// The pseudo terminal beneath a terminal session: opening one of a given size, resizing
// it, reading what the child writes, writing the user's input, and starting one child on
// it (as the leader of its own session and process group, inside a kill-on-close job).
//
// A console has two sides sharing one state: the spawner, which holds the child's
// (slave) side until the child is started and is released right after, and the control
// side, which the session keeps for the console's whole life. Readers and writers are
// independent duplicates of the master side for the session's reader and writer
// threads; they wait in poll(2) and end when the child's side hangs up (EIO) or when
// the console is released (its cancel pipe closes), so no thread stays blocked on a
// terminal that has gone.
//
// Thread safety: resize, clone_output_reader, take_input_writer and spawn_on_console
// take the console's lock; a reader and a writer each belong to one thread. A
// ConsoleChild belongs to one thread at a time (its job is not thread-safe).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/unique_fd.h"
#include "terminal/command.h"

namespace kestrane::terminal {

// Only rows and columns reach the terminal; the pixel fields are carried and stored.
struct ConsoleSize {
    std::uint16_t rows = 0;
    std::uint16_t columns = 0;
    std::uint16_t pixel_width = 0;
    std::uint16_t pixel_height = 0;
    bool operator==(const ConsoleSize&) const = default;
};

// How the child ended: its exit code, or the signal that ended it.
struct ChildExit {
    int code = 0;
    int signal = 0;
    // "Success" for code 0, "Exited with code N", or "Ended by signal N (SIGNAME)".
    std::string display_text() const;
    bool operator==(const ChildExit&) const = default;
};

class ConsoleReader {
public:
    // Waits for output and reads at most out.size() bytes; 0 at the end of the output
    // (the child's side hung up, or the console was released).
    std::expected<std::size_t, std::string> read(std::span<char> out);

    ConsoleReader(platform::UniqueFd master, platform::UniqueFd cancel)
        : master_(std::move(master)), cancel_(std::move(cancel)) {}

private:
    platform::UniqueFd master_;
    platform::UniqueFd cancel_;
};

class ConsoleWriter {
public:
    // Every byte, waiting while the terminal's input is full; fails once the child's side
    // hung up or the console was released.
    std::expected<void, std::string> write_all(std::string_view bytes);
    // Writes go straight to the terminal: nothing to flush.
    void flush() {}

    ConsoleWriter(platform::UniqueFd master, platform::UniqueFd cancel)
        : master_(std::move(master)), cancel_(std::move(cancel)) {}

private:
    platform::UniqueFd master_;
    platform::UniqueFd cancel_;
};

// A child started on a console, inside its kill-on-close job.
class ConsoleChild {
public:
    ConsoleChild() = default;
    explicit ConsoleChild(platform::Child child) : child_(std::move(child)) {}
    ConsoleChild(ConsoleChild&&) noexcept = default;
    ConsoleChild& operator=(ConsoleChild&&) noexcept = default;

    pid_t pid() const { return child_.pid(); }
    // Never blocks; none while it runs (a failing query counts as running).
    std::optional<ChildExit> poll_exit();
    // Blocks until the child has ended.
    std::expected<ChildExit, std::string> wait_exit();
    // Kills the job at once (the child, its group and every descendant found) and reaps
    // the child. Idempotent.
    void terminate();

private:
    platform::Child child_;
};

struct ConsoleState;

class ConsoleSpawner {
public:
    ConsoleSpawner() = default;
    ConsoleSpawner(std::shared_ptr<ConsoleState> state, platform::UniqueFd slave)
        : state_(std::move(state)), slave_(std::move(slave)) {}
    // Starts the command on the console; the command is consumed. On failure the console
    // is unchanged and can start another command.
    std::expected<ConsoleChild, std::string> spawn_on_console(ChildCommand command);

private:
    std::shared_ptr<ConsoleState> state_;
    platform::UniqueFd slave_;  // the child's side; released with the spawner
};

class ConsoleControl {
public:
    ConsoleControl() = default;
    explicit ConsoleControl(std::shared_ptr<ConsoleState> state) : state_(std::move(state)) {}
    std::expected<void, std::string> resize_console(ConsoleSize size);
    // May be called any number of times; every reader reads the same terminal.
    std::expected<ConsoleReader, std::string> clone_output_reader();
    // Once per console ("writer already taken" after that).
    std::expected<ConsoleWriter, std::string> take_input_writer();
    ConsoleSize size() const;

private:
    std::shared_ptr<ConsoleState> state_;
};

struct ConsolePair {
    ConsoleSpawner spawner;
    ConsoleControl control;
};

// Opens a pseudo terminal of `size`. When both sides are released the terminal closes
// and every reader and writer handed out ends.
std::expected<ConsolePair, std::string> open_pseudo_console(ConsoleSize size);

}  // namespace kestrane::terminal
