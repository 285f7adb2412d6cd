/*
 * Applies provider events to a conversation's console, turning each one into changes to its rows
 * and its turn state. An event takes a sequence number, finds its row by item key within the
 * current epoch or creates one, and places that row under the anchor of its turn. The maps of
 * turns and textual turn keys are shared between event kinds: a turn's start records the anchor
 * that its later items and closing row use. Events may arrive out of order, so an update or output
 * with no row yet creates a provisional row, which a later start event completes and moves. Text
 * that belongs to a known manager turn is dropped.
 */
#include "console/events.h"

#include <algorithm>

#include "console/selection.h"

namespace kestrane::console {

namespace {

std::uint64_t take_sequence(ConversationConsole& console) {
    bump(console.sequence);
    return console.sequence;
}

// Closes a change to a row: views see a new revision, and a reader who isn't following the end
// gets one more unseen row. Trimming comes last, so callers copy what they need from a row
// beforehand and use no index or reference afterwards.
void finish(ConversationConsole& console) {
    bump(console.revision);
    if (!console.following) bump(console.unseen_rows);
    trim_console_history(console);
}

// An event without a turn number, or whose turn was never recorded in this epoch, counts as not
// from the manager, so its text is shown. The epoch in the key keeps a reused turn number from
// matching an older session's entry.
bool is_manager_turn(const ConversationConsole& console, const ProviderEvent& event) {
    if (!event.turn) return false;
    auto it = console.turns.find({console.epoch, *event.turn});
    return it != console.turns.end() && it->second.from_manager;
}

void note_activity(ConversationConsole& console, const ProviderEvent& event, const std::string& title) {
    if (is_manager_turn(console, event)) return;
    console.current_activity = title;
    // Fills the current turn only when it is empty, so an item whose turn start was not seen still
    // marks a turn as running, while a turn already recorded is not replaced.
    if (!console.current_turn && event.turn) console.current_turn = TurnRef{console.epoch, *event.turn};
}

std::optional<std::size_t> lookup_item(const ConversationConsole& console, const std::string& key) {
    return find_item_row(console, key);
}

// The order key carries two numbers: the anchor, shared by the rows of one turn, and the row's own
// sequence. With anchor 7 and sequence 12 the row is "row-12" but belongs to the group at 7.
ConsoleEntry agent_row(const ConversationConsole& console, std::uint64_t s, std::uint64_t anchor,
                       std::optional<std::uint64_t> turn, const ProviderEvent& event) {
    ConsoleEntry row;
    row.id = "row-" + std::to_string(s);
    row.name = console.display_name;
    row.author = Author::Agent;
    row.severity = Severity::Neutral;
    row.turn = turn;
    row.at_ms = event.at_ms;
    row.epoch = console.epoch;
    row.order_key = RowKey{console.epoch, anchor, 1, s};
    return row;
}

// The row of a tool or command whose start was never seen; its group comes from the
// textual turn id alone.
std::size_t start_missing_row(ConversationConsole& console, const ProviderEvent& event, std::uint64_t s,
                              const std::string& item_key, Panel panel) {
    // Without a textual turn id the row anchors on its own sequence and has no turn, even if the
    // event carries a turn number. The start event corrects this later.
    std::uint64_t anchor = s;
    std::optional<std::uint64_t> turn;
    if (event.turn_key) {
        auto [it, inserted] =
            console.turn_keys.try_emplace({console.epoch, *event.turn_key}, TurnKeyEntry{event.turn, s});
        // try_emplace leaves an existing entry alone, so a turn number that becomes known later
        // has to be filled in here. The anchor stays that of the first event seen for the key.
        if (!it->second.turn) it->second.turn = event.turn;
        anchor = it->second.anchor;
        turn = it->second.turn;
    }
    ConsoleEntry row = agent_row(console, s, anchor, turn, event);
    row.panel = panel;
    // Lets a later ToolStartedEvent recognise the row and supply its title, panel and place;
    // without the mark that start would be taken for a repeat.
    row.start_missing = true;
    if (panel == Panel::Command) {
        row.status = "running";
        row.active = true;
    }
    truncate_row_output(row);
    row.item_key = item_key;
    return insert_console_row_sorted(console, std::move(row));
}

// Serves both updates and completions. Title and output are optional: an absent one leaves what
// the row already has, while output that is present replaces the old text instead of adding to it.
void apply_tool_status(ConversationConsole& console, const ProviderEvent& event, ItemStatus status,
                       const std::optional<std::string>& title, const std::optional<std::string>& output,
                       const std::string& item_id) {
    std::uint64_t s = take_sequence(console);
    std::string key = "i:" + item_id;
    auto index = lookup_item(console, key);
    if (!index) index = start_missing_row(console, event, s, key, Panel::Tool);
    if (title) set_row_title(console, *index, *title);
    // Taken only after the row exists, because inserting a row can invalidate references to the
    // others.
    auto& row = console.rows[*index];
    merge_row_details(row, event.details);
    row.active = status == ItemStatus::Pending || status == ItemStatus::Running;
    if (output) replace_row_output(console, *index, *output);
    else truncate_row_output(console, *index);
    row.status = std::string(item_status_text(status));
    // Read after the merge, so an exit code reported by an earlier event still counts when this
    // one has none. A Completed status with exit code 1 gives Bad; with exit code 0 it gives Ok,
    // or Warn if output came after the row had ended.
    const auto& exit_code = command_details(row).exit_code;
    bool failed_exit = exit_code && *exit_code != 0;
    switch (status) {
        case ItemStatus::Completed:
            row.severity = failed_exit ? Severity::Bad : row.late_output ? Severity::Warn : Severity::Ok;
            break;
        case ItemStatus::Failed: row.severity = Severity::Bad; break;
        case ItemStatus::Cancelled: row.severity = Severity::Warn; break;
        case ItemStatus::Pending:
        case ItemStatus::Running: row.severity = failed_exit ? Severity::Bad : Severity::Neutral; break;
    }
    std::string row_id = row.id;
    std::size_t chars = row.text_chars;
    if (row.panel != Panel::Text) note_activity(console, event, row.title);
    // Replaced output can be shorter than before, so selection offsets into this row are limited
    // to its new character count.
    clamp_selection_offsets(console, row_id, chars);
    finish(console);
}

}  // namespace

// Returns an index that holds only until rows are inserted, moved or trimmed. Rows of earlier
// epochs are passed over, so an item id used again after a new session starts gets a new row. Keys
// carry a prefix, "t:" for messages and "i:" for tools and commands, so equal ids of the two kinds
// don't collide.
std::optional<std::size_t> find_item_row(const ConversationConsole& console, std::string_view item_key) {
    // From the newest end: the rows that events update are almost always the newest.
    for (std::size_t i = console.rows.size(); i-- > 0;) {
        const auto& row = console.rows[i];
        if (row.epoch == console.epoch && row.item_key == item_key) return i;
    }
    return std::nullopt;
}

std::string_view item_status_text(ItemStatus status) {
    switch (status) {
        case ItemStatus::Pending: return "pending";
        case ItemStatus::Running: return "running";
        case ItemStatus::Completed: return "completed";
        case ItemStatus::Failed: return "failed";
        case ItemStatus::Cancelled: return "cancelled";
    }
    return "pending";
}

// Absent fields never erase known ones: a completion that carries just an exit code keeps the
// command and folder reported at the start.
void merge_command_details(CommandDetails& into, const CommandDetails& from) {
    if (from.exit_code) into.exit_code = from.exit_code;
    if (from.duration_ms) into.duration_ms = from.duration_ms;
    if (from.command) into.command = from.command;
    if (from.cwd) into.cwd = from.cwd;
}

void merge_row_details(ConsoleEntry& row, const CommandDetails& from) {
    // Rows without details (most of them) keep no box for them.
    if (from == CommandDetails{}) return;
    merge_command_details(row.details.edit(), from);
}

// Minutes are not folded into hours: 59 gives "59s", 60 gives "1m 0s" and 3725 gives "62m 5s".
std::string worked_for_text(std::uint64_t seconds) {
    if (seconds < 60) return "Worked for " + std::to_string(seconds) + "s";
    return "Worked for " + std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
}

// Returns the anchor and turn number for a new item row, preferring the textual key to the number.
// If a key is first seen at sequence 12 without a number, and an item at 15 brings number 3, the
// second call returns 12 and 3, so both rows share a group. A numbered turn with no recorded start
// gives the item its own sequence as anchor.
std::pair<std::uint64_t, std::optional<std::uint64_t>> resolve_item_turn(ConversationConsole& console,
                                                                         const ProviderEvent& event,
                                                                         std::uint64_t sequence) {
    if (event.turn_key) {
        auto [it, inserted] =
            console.turn_keys.try_emplace({console.epoch, *event.turn_key}, TurnKeyEntry{event.turn, sequence});
        if (!it->second.turn) it->second.turn = event.turn;
        return {it->second.anchor, it->second.turn};
    }
    if (event.turn) {
        auto it = console.turns.find({console.epoch, *event.turn});
        return {it != console.turns.end() ? it->second.anchor : sequence, event.turn};
    }
    return {sequence, std::nullopt};
}

// The visitor handles one payload type per branch, and a return inside it ends just the visitor.
// The revision is raised up front, so it changes even for events that touch no row.
void apply_console_event(ConversationConsole& console, const ProviderEvent& event) {
    bump(console.revision);
    const auto epoch = console.epoch;
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, ReadyEvent>) {
                console.last_turn_outcome.reset();
            } else if constexpr (std::is_same_v<T, TurnStartedEvent>) {
                bump(console.turn_refs_revision);  // a turn is added and prompt rows join it
                console.last_turn_outcome.reset();
                console.current_activity.reset();
                console.last_turn_summary.reset();
                console.current_turn.reset();
                // A manager turn leaves the current turn empty, so it isn't presented as the turn
                // in progress.
                if (!payload.from_manager && event.turn) console.current_turn = TurnRef{epoch, *event.turn};
                std::uint64_t s = take_sequence(console);
                std::optional<std::string> prompt_row;
                if (!payload.prompt_ref) {
                    // Prompts sent without a reference are matched to turns in sending order,
                    // oldest first. Manager turns must not take from this queue, or a user's
                    // prompt would be tied to the wrong turn.
                    if (!payload.from_manager && !console.awaiting_turn.empty()) {
                        prompt_row = console.awaiting_turn.front();
                        console.awaiting_turn.pop_front();
                    }
                } else {
                    auto batch = console.prompt_batches.find(*payload.prompt_ref);
                    if (batch != console.prompt_batches.end()) {
                        // Moved out before the erase, which destroys the stored vector. Each row
                        // of the batch still on the console joins the turn; the first id alone
                        // decides the anchor.
                        std::vector<std::string> ids = std::move(batch->second);
                        console.prompt_batches.erase(batch);
                        for (const auto& id : ids) {
                            if (auto i = find_row(console, id)) {
                                console.rows[*i].turn = event.turn;
                                bump(console.rows[*i].revision);
                            }
                        }
                        if (!ids.empty()) prompt_row = ids.front();
                    }
                }
                std::optional<std::size_t> prompt_index;
                if (prompt_row) prompt_index = find_row(console, *prompt_row);
                // The turn is grouped at its prompt, not where it began: a prompt anchored at 7
                // whose turn starts at sequence 10 gives the turn anchor 7. If the prompt row is
                // unknown or gone, the anchor is 10.
                std::uint64_t anchor = prompt_index ? console.rows[*prompt_index].order_key.anchor : s;
                if (event.turn) {
                    std::uint64_t t = *event.turn;
                    // Keeps both the provider's time and the local clock, because the end of the
                    // turn may arrive without a provider time.
                    console.turns[{epoch, t}] = TurnEntry{event.at_ms, console_now(console), anchor, payload.from_manager};
                    if (payload.turn_key)
                        console.turn_keys.try_emplace({epoch, *payload.turn_key}, TurnKeyEntry{t, anchor});
                    if (prompt_index) {
                        console.rows[*prompt_index].turn = t;
                        bump(console.rows[*prompt_index].revision);
                    }
                } else if (payload.turn_key) {
                    console.turn_keys.try_emplace({epoch, *payload.turn_key}, TurnKeyEntry{std::nullopt, anchor});
                }
                // Trims directly instead of calling finish: no row was added here, so the unseen
                // count must not grow.
                trim_console_history(console);
            } else if constexpr (std::is_same_v<T, AgentTextEvent> || std::is_same_v<T, AgentTextFinalEvent>) {
                // Checked before a sequence is taken or a row is made, so a manager's text leaves
                // no trace among the rows.
                if (is_manager_turn(console, event)) return;
                constexpr bool final = std::is_same_v<T, AgentTextFinalEvent>;
                std::uint64_t s = take_sequence(console);
                std::string key = "t:" + payload.message_id;
                if (auto index = lookup_item(console, key)) {
                    if constexpr (final) {
                        // The final text is the whole message, so it replaces the streamed pieces;
                        // appending would show "Hel", "lo" and "Hello" as "HelloHello".
                        replace_row_output(console, *index, payload.text);
                        console.rows[*index].active = false;
                    } else {
                        append_row_output(console, *index, payload.text);
                    }
                    const auto& row = console.rows[*index];
                    clamp_selection_offsets(console, row.id, row.text_chars);
                    finish(console);
                    return;
                }
                auto [anchor, turn] = resolve_item_turn(console, event, s);
                ConsoleEntry row = agent_row(console, s, anchor, turn, event);
                row.panel = Panel::Text;
                // A message whose first event is already the final one gets a finished row at
                // once.
                row.active = !final;
                replace_row_output(row, payload.text);
                row.item_key = key;
                insert_console_row_sorted(console, std::move(row));
                finish(console);
            } else if constexpr (std::is_same_v<T, ToolStartedEvent>) {
                std::uint64_t s = take_sequence(console);
                Panel panel = payload.item_kind == "commandExecution" || payload.item_kind == "fileChange"
                                  ? Panel::Command
                                  : Panel::Tool;
                std::string key = "i:" + payload.item_id;
                if (auto index = lookup_item(console, key)) {
                    // A repeated start for a row whose start was seen changes nothing in that row.
                    // For a provisional row, status and active are left alone, so a tool that
                    // finished before its start arrived doesn't go back to running.
                    if (console.rows[*index].start_missing) {
                        auto [anchor, turn] = resolve_item_turn(console, event, s);
                        set_row_title(console, *index, payload.title);
                        auto& row = console.rows[*index];
                        row.panel = panel;
                        row.start_missing = false;
                        row.placement_fixed = true;
                        row.turn = turn;
                        bump(console.turn_refs_revision);
                        if (!row.at_ms) row.at_ms = event.at_ms;
                        merge_row_details(row, event.details);
                        truncate_row_output(console, *index);
                        // Moves the row into its turn's group but keeps its own sequence. A row
                        // made at sequence 20 without a known turn, then started in a turn
                        // anchored at 7, goes from anchor 20 to anchor 7. Neither the index nor
                        // the reference is used after this.
                        apply_row_key(console, *index, RowKey{epoch, anchor, 1, row.order_key.sequence});
                    }
                } else {
                    auto [anchor, turn] = resolve_item_turn(console, event, s);
                    ConsoleEntry row = agent_row(console, s, anchor, turn, event);
                    row.title = row_title(console, payload.title);
                    row.panel = panel;
                    row.status = "running";
                    row.active = true;
                    row.placement_fixed = true;
                    merge_row_details(row, event.details);
                    truncate_row_output(row);
                    row.item_key = key;
                    insert_console_row_sorted(console, std::move(row));
                }
                note_activity(console, event, payload.title);
                finish(console);
            } else if constexpr (std::is_same_v<T, ToolUpdatedEvent>) {
                apply_tool_status(console, event, payload.status, payload.title, payload.output, payload.item_id);
            } else if constexpr (std::is_same_v<T, ToolCompletedEvent>) {
                apply_tool_status(console, event, payload.status, payload.title, payload.output, payload.item_id);
            } else if constexpr (std::is_same_v<T, CommandOutputEvent>) {
                std::uint64_t s = take_sequence(console);
                std::string key = "i:" + payload.item_id;
                auto index = lookup_item(console, key);
                if (!index) index = start_missing_row(console, event, s, key, Panel::Command);
                append_row_output(console, *index, payload.text);
                auto& row = console.rows[*index];
                // Output for a row that has already ended is kept but flagged. The flag stays on
                // the row, so a later Completed status without a failing exit code gives Warn
                // instead of Ok.
                if (!row.active) {
                    row.late_output = true;
                    row.severity = Severity::Warn;
                }
                clamp_selection_offsets(console, row.id, row.text_chars);
                finish(console);
            } else if constexpr (std::is_same_v<T, TurnFinishedEvent>) {
                console.last_turn_outcome = payload.outcome;
                const TurnEntry* entry = nullptr;
                TurnEntry found;
                if (event.turn) {
                    auto it = console.turns.find({epoch, *event.turn});
                    if (it != console.turns.end()) {
                        // A copy, so the pointer stays valid whatever the later console calls do
                        // to the turn map.
                        found = it->second;
                        entry = &found;
                    }
                    for (auto& row : console.rows) {
                        if (row.epoch != epoch || row.turn != event.turn) continue;
                        bump(row.revision);
                        // Must be tested before active is cleared, so that just the rows being
                        // ended here release their spare room.
                        if (row.active) release_spare_room(row);
                        row.active = false;
                        // Rows the provider never closed read "ended"; a status such as
                        // "completed" or "failed" is kept.
                        if (row.status == "running") row.status = "ended";
                    }
                }
                std::string text;
                std::string name = "turn";
                Severity severity = Severity::Ok;
                if (payload.outcome == TurnOutcome::Completed) {
                    if (entry) {
                        std::uint64_t seconds = 0;
                        // Provider times are used only when both ends have one; otherwise the
                        // local clock measures the turn. An end before the start counts as 0. A
                        // difference of 65400 ms gives 65 seconds, shown as "Worked for 1m 5s".
                        if (event.at_ms && entry->at_ms) {
                            seconds = *event.at_ms >= *entry->at_ms ? (*event.at_ms - *entry->at_ms) / 1000 : 0;
                        } else {
                            auto elapsed = console_now(console) - entry->started;
                            auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
                            seconds = secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
                        }
                        text = worked_for_text(seconds);
                    } else {
                        text = "Work completed";
                    }
                } else {
                    severity = payload.outcome == TurnOutcome::Cancelled || payload.outcome == TurnOutcome::LimitReached
                                   ? Severity::Warn
                                   : Severity::Bad;
                    text = std::string(outcome_name(payload.outcome));
                    if (payload.from_manager) {
                        text = "Manager turn ended " + text + "; no completed decision to apply.";
                        name = "manager";
                    }
                }
                console.last_turn_summary = text;
                console.current_activity.reset();
                console.current_turn.reset();
                std::string id = push_console_row(console, name, text, Author::Local, severity);
                // With a recorded start, the closing row is moved from the end of the console into
                // its turn's group, keeping its own sequence. It is looked up by id because the
                // push returns no index. Without a start it stays where it was pushed.
                if (entry) {
                    if (auto i = find_row(console, id)) {
                        console.rows[*i].turn = event.turn;
                        bump(console.turn_refs_revision);
                        apply_row_key(console, *i, RowKey{epoch, entry->anchor, 1, console.rows[*i].order_key.sequence});
                    }
                }
            } else if constexpr (std::is_same_v<T, ErrorEvent>) {
                // This branch adds a row and leaves the current turn, activity and last outcome as
                // they are; a TurnFinishedEvent is what ends the turn.
                push_console_row(console, "error", payload.message, Author::Local, Severity::Bad);
            } else if constexpr (std::is_same_v<T, ClosedEvent>) {
                push_console_row(console, "closed", payload.message, Author::Local, Severity::Bad);
            }
        },
        event.payload);
}

}  // namespace kestrane::console
