/*
 * Collects a child process's program, arguments, environment and directory, and turns them into
 * the forms needed to start it. The setters store values unchecked; the build methods validate and
 * resolve them when called and leave the stored state unchanged, so a later change still counts.
 * PATH and HOME are taken from the child's own variables, not from this process.
 */
#include "terminal/command.h"

#include <cstdio>
#include <system_error>

#include "platform/dirs.h"
#include "platform/process.h"
#include "text/case.h"

namespace kestrane::terminal {

namespace {

// The error code overload keeps a missing or unreadable path from throwing; it just counts as no
// directory.
bool is_directory(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace

ChildCommand::ChildCommand(std::string program, const std::vector<std::string>& environment) {
    // The program is stored as the first argument, so build_argv can rely on element 0 being
    // there.
    arguments_.push_back(std::move(program));
    for (const auto& entry : environment) {
        // Splits at the first equals sign, so "A=b=c" gives A the value "b=c". Entries with no
        // sign or an empty name are skipped, and a repeated name takes its last value.
        const auto eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        variables_[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
}

void ChildCommand::add_arguments(const std::vector<std::string>& arguments) {
    arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
}

void ChildCommand::set_directory(std::string path) { directory_ = std::move(path); }

void ChildCommand::set_variable(std::string_view name, std::string_view value) {
    variables_[std::string(name)] = std::string(value);
}

// Removes each spelling that differs in ASCII case alone: "path" also drops PATH and Path.
void ChildCommand::remove_variable(std::string_view name) {
    std::erase_if(variables_, [&](const auto& entry) { return text::equals_ignore_ascii_case(entry.first, name); });
}

std::optional<std::string> ChildCommand::lookup_variable(std::string_view name) const {
    auto it = variables_.find(std::string(name));
    if (it == variables_.end()) return std::nullopt;
    return it->second;
}

std::expected<std::vector<std::string>, std::string> ChildCommand::build_argv() const {
    // Process arguments end at a NUL, so one inside an argument would silently cut it short.
    for (const auto& argument : arguments_)
        if (argument.find('\0') != std::string::npos)
            return std::unexpected("invalid encoding for command line argument " + quoted_text(argument));
    std::vector<std::string> argv = arguments_;
    argv[0] = find_program(argv[0], lookup_variable("PATH"));
    return argv;
}

std::optional<std::filesystem::path> ChildCommand::working_directory() const {
    std::optional<std::filesystem::path> chosen;
    // A configured directory that does not exist gives way to HOME without an error, and without a
    // usable HOME the result is empty.
    if (directory_ && !directory_->empty() && is_directory(*directory_)) chosen = *directory_;
    else if (auto home = lookup_variable("HOME"); home && !home->empty() && is_directory(*home)) chosen = *home;
    if (!chosen) return std::nullopt;
    if (chosen->is_relative()) {
        std::error_code ec;
        const auto current = std::filesystem::current_path(ec);
        if (!ec) chosen = current / *chosen;
    }
    return chosen;
}

std::expected<std::vector<std::string>, std::string> ChildCommand::build_environment_block() const {
    std::vector<std::string> block;
    block.reserve(variables_.size());
    for (const auto& [name, value] : variables_) {
        // The explicit length of 2 keeps the NUL in the searched set; a plain literal would end
        // before it. The error quotes the name but not the value.
        if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
            value.find('\0') != std::string::npos)
            return std::unexpected("invalid environment variable " + quoted_text(name));
        block.push_back(name + "=" + value);
    }
    return block;
}

ChildCommand new_child_command(std::string program) {
    return ChildCommand(std::move(program), platform::current_environment());
}

// A name with a slash is taken as a path and not searched for. One not found comes back unchanged,
// so no failure is reported here.
std::string find_program(const std::string& name, const std::optional<std::string>& path) {
    if (!path || name.find('/') != std::string::npos) return name;
    if (auto found = platform::find_executable(name, *path)) return found->string();
    return name;
}

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buffer[16];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace kestrane::terminal
