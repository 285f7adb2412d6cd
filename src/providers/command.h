// A launch command: the program to start and the arguments that come before any the
// caller adds (for a Node.js CLI, the script that node runs).
#pragma once

#include <string>
#include <vector>

namespace kestrane::providers {

struct Command {
    std::string executable;         // a full path
    std::vector<std::string> args;  // leading arguments
    bool operator==(const Command&) const = default;
};

// "Command { executable: \"/usr/bin/node\", args: [\"/x/cli.js\"] }", the form the
// diagnostics print.
std::string debug_string(const Command& command);
// A text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quote(const std::string& text);

}  // namespace kestrane::providers
