/*
 * Copies a console's rows, in their existing order, into values that own their text, so a document
 * stays as it was when the console changes afterwards. build_console_document calls console_row
 * for each row, and neither function changes the console.
 */
#include "console/records.h"

namespace kestrane::console {

ConsoleRow console_row(const ConsoleEntry& e) {
    ConsoleRow row;
    row.id = e.id;
    // A row that is to move once it stops being an end of the selection is written at the
    // key it moves to.
    const RowKey& key = e.aside && e.deferred_key() ? *e.deferred_key() : e.order_key;
    // This epoch comes from the key chosen above, while row.epoch below is the entry's own, so
    // with a deferred key the two are read from different places.
    row.key = {key.epoch, key.anchor, key.tier, key.sequence};
    row.author = e.author;
    row.panel = e.panel;
    row.name = e.name;
    row.title = e.title;
    row.status = e.status;
    row.severity = e.severity;
    row.output = std::string(e.output());
    row.active = e.active;
    row.epoch = e.epoch;
    row.turn = e.turn;
    row.at_ms = e.at_ms;
    row.start_missing = e.start_missing;
    row.placement_fixed = e.placement_fixed;
    const CommandDetails& details = command_details(e);
    row.command = details.command;
    row.cwd = details.cwd;
    row.exit_code = details.exit_code;
    row.duration_ms = details.duration_ms;
    row.late_output = e.late_output;
    return row;
}

ConsoleDocument build_console_document(const ConversationConsole& console) {
    ConsoleDocument doc;
    doc.display_name = console.display_name;
    doc.provider = console.provider;
    doc.trimmed = console.trimmed;
    doc.rows.reserve(console.rows.size());
    for (const auto& entry : console.rows) doc.rows.push_back(console_row(entry));
    return doc;
}

}  // namespace kestrane::console
