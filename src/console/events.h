// Console rows from provider events: the provider-neutral event record that sessions
// queue for every occurrence, and its application to a console: which event makes or
// changes which row, how an item's rows are found again, how rows gather under the turn
// they belong to behind the prompt that started it, statuses and severities, and the
// turn summary row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "console/console.h"

namespace kestrane::console {

enum class ItemStatus : std::uint8_t { Pending = 0, Running = 1, Completed = 2, Failed = 3, Cancelled = 4 };
std::string_view item_status_text(ItemStatus status);

struct ReadyEvent {};
struct TurnStartedEvent {
    bool from_manager = false;
    std::optional<std::string> turn_key;
    std::optional<std::uint64_t> prompt_ref;
};
struct AgentTextEvent {
    std::string message_id;
    std::string text;
};
struct AgentTextFinalEvent {
    std::string message_id;
    std::string text;
};
struct ToolStartedEvent {
    std::string item_id;
    std::string title;
    std::string item_kind;
};
struct ToolUpdatedEvent {
    ItemStatus status = ItemStatus::Running;
    std::optional<std::string> title;
    std::optional<std::string> output;
    std::string item_id;
};
struct ToolCompletedEvent {
    ItemStatus status = ItemStatus::Completed;
    std::optional<std::string> output;
    std::string item_id;
    std::string title;
};
struct CommandOutputEvent {
    std::string item_id;
    std::string text;
};
struct PermissionRequestedEvent {};
struct PermissionAnsweredEvent {};
struct UsageUpdatedEvent {};
struct TurnFinishedEvent {
    bool from_manager = false;
    TurnOutcome outcome = TurnOutcome::Unknown;
};
struct ErrorEvent {
    std::string message;
};
struct ClosedEvent {
    std::string message;
};

using ProviderEventPayload =
    std::variant<ReadyEvent, TurnStartedEvent, AgentTextEvent, AgentTextFinalEvent, ToolStartedEvent,
                 ToolUpdatedEvent, ToolCompletedEvent, CommandOutputEvent, PermissionRequestedEvent,
                 PermissionAnsweredEvent, UsageUpdatedEvent, TurnFinishedEvent, ErrorEvent, ClosedEvent>;

struct ProviderEvent {
    std::optional<std::uint64_t> turn;
    std::optional<std::uint64_t> at_ms;
    CommandDetails details;
    std::optional<std::string> turn_key;
    ProviderEventPayload payload;
};

void apply_console_event(ConversationConsole& console, const ProviderEvent& event);

// The row of the current epoch that shows a provider item ("t:" for an agent message, "i:"
// for a tool or command, then the item's id).
std::optional<std::size_t> find_item_row(const ConversationConsole& console, std::string_view item_key);

// The turn group of an item event: (anchor, turn).
std::pair<std::uint64_t, std::optional<std::uint64_t>> resolve_item_turn(ConversationConsole& console,
                                                                         const ProviderEvent& event,
                                                                         std::uint64_t sequence);

// Copies every present field of from over into.
void merge_command_details(CommandDetails& into, const CommandDetails& from);
// The same into a row's details.
void merge_row_details(ConsoleEntry& row, const CommandDetails& from);

// "Worked for {}s" / "Worked for {}m {}s".
std::string worked_for_text(std::uint64_t seconds);

}  // namespace kestrane::console
