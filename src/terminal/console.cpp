/*
 * Opens a pseudo terminal and hands out its ends around one shared, mutex-guarded state that owns
 * the master descriptor and the cancel pipe. open_pseudo_console builds that state and returns a
 * spawner, which also holds the slave, and a control, which duplicates the master and the pipe's
 * waiting end for each reader or writer. Those duplicates are used without the lock, so a waiting
 * read does not hold up a resize. Platform errors come back as text.
 */
#include "terminal/console.h"


#include <mutex>

#include "platform/process.h"
#include "platform/pty.h"

namespace kestrane::terminal {

// Owned jointly by the spawner and the control. Readers and writers hold descriptors but no
// reference to it, so a running thread cannot keep it alive.
struct ConsoleState {
    std::mutex mutex;
    platform::UniqueFd master;
    ConsoleSize size;
    // Stays set for the console's life, even after the writer is destroyed.
    bool writer_taken = false;
    // Readers and writers wait on duplicates of `cancel`; dropping the state closes
    // `cancel_signal` and so wakes them for good.
    platform::UniqueFd cancel;
    // Not duplicated for readers or writers: a copy in their hands would keep the pipe open and
    // the wake would not come.
    platform::UniqueFd cancel_signal;
};

namespace {

std::string os_text(const platform::OsError& error) { return error.text(); }

std::string joined_command(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& argument : argv) {
        if (!out.empty()) out += ' ';
        // Quoting each argument separately keeps the boundaries visible: ls with the argument a b
        // gives "ls" "a b".
        out += quoted_text(argument);
    }
    return out;
}

}  // namespace

std::string ChildExit::display_text() const {
    // The signal is tested first, because signal 9 with the default code 0 would otherwise read as
    // Success.
    if (signal != 0) {
        std::string text = "Ended by signal " + std::to_string(signal);
        if (auto name = platform::signal_name(signal)) text += " (" + *name + ")";
        return text;
    }
    if (code == 0) return "Success";
    return "Exited with code " + std::to_string(code);
}

std::expected<std::size_t, std::string> ConsoleReader::read(std::span<char> out) {
    auto n = platform::read_terminal(master_.get(), cancel_.get(), out);
    if (!n) return std::unexpected(os_text(n.error()));
    return *n;
}

std::expected<void, std::string> ConsoleWriter::write_all(std::string_view bytes) {
    if (auto written = platform::write_terminal(master_.get(), cancel_.get(), bytes); !written)
        return std::unexpected(os_text(written.error()));
    return {};
}

namespace {

ChildExit to_exit(const platform::ExitStatus& status) { return {status.code, status.signal}; }

}  // namespace

std::optional<ChildExit> ConsoleChild::poll_exit() {
    auto status = child_.try_wait();
    if (!status || !*status) return std::nullopt;
    return to_exit(**status);
}

std::expected<ChildExit, std::string> ConsoleChild::wait_exit() {
    // A failing poll looks like a running child here and falls through to the blocking wait, which
    // can report an error.
    if (auto done = poll_exit()) return *done;
    auto status = child_.wait();
    if (!status) return std::unexpected(os_text(status.error()));
    return to_exit(*status);
}

void ConsoleChild::terminate() { child_.kill(); }

std::expected<ConsoleChild, std::string> ConsoleSpawner::spawn_on_console(ChildCommand command) {
    // A default-constructed or moved-from spawner ends here, before the lock dereferences state_.
    if (!state_ || !slave_) return std::unexpected(std::string("the console has no terminal side left"));
    std::lock_guard lock(state_->mutex);
    auto argv = command.build_argv();
    if (!argv) return std::unexpected(argv.error());
    const auto directory = command.working_directory();
    auto environment = command.build_environment_block();
    if (!environment) return std::unexpected(environment.error());
    platform::SpawnOptions options;
    // Copied, not moved: the failure message below still reads argv.
    options.argv = *argv;
    if (directory) options.cwd = *directory;
    options.env = std::move(*environment);
    // Only lent, so after a failed start the spawner still has the slave for another attempt.
    options.terminal_fd = slave_.get();
    auto child = platform::spawn(options);
    if (!child)
        return std::unexpected("Could not start " + joined_command(*argv) + " in " +
                               (directory ? quoted_text(directory->string()) : std::string("the current folder")) +
                               ": " + os_text(child.error()));
    return ConsoleChild(std::move(*child));
}

std::expected<void, std::string> ConsoleControl::resize_console(ConsoleSize size) {
    std::lock_guard lock(state_->mutex);
    if (auto done = platform::set_window_size(state_->master.get(), {size.rows, size.columns}); !done)
        return std::unexpected("failed to resize console to " + std::to_string(size.columns) + "x" +
                               std::to_string(size.rows) + ": " + os_text(done.error()));
    // Stored only after the terminal took it, so size() does not report a refused resize.
    state_->size = size;
    return {};
}

std::expected<ConsoleReader, std::string> ConsoleControl::clone_output_reader() {
    std::lock_guard lock(state_->mutex);
    auto master = platform::duplicate_fd(state_->master.get());
    if (!master) return std::unexpected("failed to duplicate the console output: " + os_text(master.error()));
    auto cancel = platform::duplicate_fd(state_->cancel.get());
    if (!cancel) return std::unexpected("failed to duplicate the console output: " + os_text(cancel.error()));
    return ConsoleReader(std::move(*master), std::move(*cancel));
}

std::expected<ConsoleWriter, std::string> ConsoleControl::take_input_writer() {
    std::lock_guard lock(state_->mutex);
    if (state_->writer_taken) return std::unexpected(std::string("writer already taken"));
    auto master = platform::duplicate_fd(state_->master.get());
    if (!master) return std::unexpected("failed to duplicate the console input: " + os_text(master.error()));
    auto cancel = platform::duplicate_fd(state_->cancel.get());
    if (!cancel) return std::unexpected("failed to duplicate the console input: " + os_text(cancel.error()));
    // Set last, so a failed duplication leaves the writer available for another try.
    state_->writer_taken = true;
    return ConsoleWriter(std::move(*master), std::move(*cancel));
}

ConsoleSize ConsoleControl::size() const {
    std::lock_guard lock(state_->mutex);
    return state_->size;
}

std::expected<ConsolePair, std::string> open_pseudo_console(ConsoleSize size) {
    auto pty = platform::open_pty({size.rows, size.columns});
    if (!pty) return std::unexpected("failed to open a pseudo terminal: " + os_text(pty.error()));
    // Reader and writer share the master's file description: both wait in poll.
    if (auto done = platform::set_nonblocking(pty->master.get()); !done)
        return std::unexpected("failed to open a pseudo terminal: " + os_text(done.error()));
    auto cancel = platform::make_cancel_pipe();
    if (!cancel) return std::unexpected("failed to open a pseudo terminal: " + os_text(cancel.error()));
    auto state = std::make_shared<ConsoleState>();
    state->master = std::move(pty->master);
    state->size = size;
    state->cancel = std::move(cancel->wait);
    state->cancel_signal = std::move(cancel->signal);
    // Only the spawner gets the slave. While this process holds it open, the master sees no hangup
    // after the child ends, so the spawner has to be released for readers to reach the end of
    // output.
    return ConsolePair{ConsoleSpawner(state, std::move(pty->slave)), ConsoleControl(state)};
}

}  // namespace kestrane::terminal
