/*
 * Renders a launch command as one line of text, passing the executable and each argument through
 * debug_quote so that an argument containing a space cannot be mistaken for two.
 */
#include "providers/command.h"

#include <fmt/format.h>

namespace kestrane::providers {

std::string debug_quote(const std::string& text) {
    std::string out = "\"";
    // Unsigned, because a signed byte of 0x80 or more would compare below 0x20 and be escaped;
    // this way UTF-8 text passes through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string debug_string(const Command& command) {
    std::string args;
    for (std::size_t i = 0; i < command.args.size(); ++i) {
        if (i) args += ", ";
        args += debug_quote(command.args[i]);
    }
    return fmt::format("Command {{ executable: {}, args: [{}] }}", debug_quote(command.executable),
                       args);
}

}  // namespace kestrane::providers
