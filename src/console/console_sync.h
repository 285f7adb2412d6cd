// A console as the conversation document a remote viewer reads.
//
// The host projects an agent's console into its conversation's document source: a small
// root {"display_name", "provider", "trimmed"} and one row object per console row, only
// what changed since the last projection (the console's revision, each row's revision as
// its stamp). The source's own operations check every bound and record each change as a
// delta for the viewers (sync/document_source.h).
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "console/records.h"
#include "sync/document_source.h"

namespace kestrane::console {

// Brings the source up to date with the console; the first failing source operation's
// text otherwise (what changed before it stays, the next call compares again).
sync::Result<void> project_console_document(const ConversationConsole& console, sync::DocumentSource& source);

// The JSON values of one row and of a whole console (rows in console order).
sync::Tree write_console_row_value(const ConsoleRow& row);
sync::Tree write_console_document_value(const ConsoleDocument& document);

// The short text drawn in an author's avatar and the agent's badge: the first two letters
// or digits of the name, upper-cased, the second back in lower case when it is an ASCII
// capital ("codex" and "Codex" give "Co", "7zip" "7z", "q" "q"); "AI" when there are none.
std::string author_initials(std::string_view name);

}  // namespace kestrane::console
