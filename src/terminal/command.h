// The command of a terminal's child: its program and arguments, the folder it starts in
// and the variables of its environment, built up by the session before the child is
// started on the pseudo terminal (console.h), which turns it into an argument vector, a
// working folder and an environment block.
//
// Linux environments are exact-case: setting a variable replaces only a variable of
// exactly that name (Path and PATH are two variables). Removal matches names without
// regard to ASCII case, as the provider layer does, so a credential exported in another
// case is removed too. Nothing here starts a process.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::terminal {

class ChildCommand {
public:
    // arguments [program], no folder, the variables of `environment` ("NAME=VALUE"
    // entries; an entry without "=" or with an empty name is skipped, and of two entries
    // with one name the later wins).
    ChildCommand(std::string program, const std::vector<std::string>& environment);

    void add_arguments(const std::vector<std::string>& arguments);
    void set_directory(std::string path);
    void set_variable(std::string_view name, std::string_view value);
    void remove_variable(std::string_view name);
    std::optional<std::string> lookup_variable(std::string_view name) const;

    const std::vector<std::string>& arguments() const { return arguments_; }
    const std::optional<std::string>& directory() const { return directory_; }

    // The argument vector to execute: the program resolved along the command's PATH
    // (find_program), then the arguments. An argument holding a NUL byte cannot reach the
    // child whole (exec would cut it short), so it is refused; the program's name too,
    // because a cut name would start another program.
    std::expected<std::vector<std::string>, std::string> build_argv() const;
    // The first existing folder of: the folder asked for, the command's HOME; made
    // absolute against the current folder. None: the child starts in ours.
    std::optional<std::filesystem::path> working_directory() const;
    // "NAME=VALUE" entries in ascending byte order of the names. A name that is empty or
    // holds "=" or NUL, or a value that holds NUL, would reach the child as another
    // variable or cut short: refused.
    std::expected<std::vector<std::string>, std::string> build_environment_block() const;

private:
    std::vector<std::string> arguments_;
    std::optional<std::string> directory_;
    std::map<std::string, std::string> variables_;  // ordered by name, bytewise
};

// ChildCommand with the environment of this process.
ChildCommand new_child_command(std::string program);

// The program as found along `path` (':'-separated absolute folders; empty and relative
// entries are never searched): the first executable regular file of that name. A name
// holding "/" is taken as it is; a name not found is returned unchanged (starting it
// then fails with the system's "No such file or directory").
std::string find_program(const std::string& name, const std::optional<std::string>& path);

// Text as a quoted string for messages: enclosed in double quotes, with backslash, double
// quote, tab, carriage return, line feed and NUL written as \\, \", \t, \r, \n and \0,
// and any other control character as \u{hex}.
std::string quoted_text(std::string_view text);

}  // namespace kestrane::terminal
