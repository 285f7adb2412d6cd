// Driving a conversation against a real child process the way the frame loop does, for
// the conversation tests that share one unity translation unit.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/conversation.h"
#include "platform/process.h"

namespace kestrane::console::testing {

inline std::string node_path() {
    auto path = platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
    auto found = platform::find_executable("node", path);
    return found ? found->string() : "/usr/bin/node";
}

// Polls like the frame loop does until done holds; records each new status word.
inline bool poll_until(AgentConversation& c, const std::function<bool()>& done,
                       std::vector<std::string>* words = nullptr,
                       std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        poll_conversation(c);
        if (words) {
            std::string word(activity_word(conversation_activity_state(c)));
            if (words->empty() || words->back() != word) words->push_back(word);
        }
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

inline const ConsoleEntry* row_where(const ConversationConsole& console,
                                     const std::function<bool(const ConsoleEntry&)>& f) {
    for (const auto& row : console.rows)
        if (f(row)) return &row;
    return nullptr;
}

}  // namespace kestrane::console::testing
