// The agents that sit in the rooms of the window application: the cards of its terminals,
// running conversations and saved agents, assembled per room; whether a room has a free
// desk; the plain records the lookups read (record_lookups.h); the selection a click on a
// card makes. The campus (campus_host.h) draws them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app/agent_cards.h"
#include "app/record_lookups.h"
#include "console/conversation.h"

namespace kestrane::app {

class App;
class Conversation;
class TerminalProcess;

// The card state of a conversation's activity (Ready ... Offline keep their codes).
Status card_status(console::ActivityState activity);

// A terminal's card: its position as id, "Running" / "Exited", the desk's activity note
// (or "Terminal running · activity unavailable") as bubble, the CLI's display name (or
// "Terminal") as provider and its colour, state Terminal.
AgentCard build_terminal_card(TerminalProcess& terminal, std::size_t index,
                              const store::Settings& settings);
void fill_terminal_card(AgentCard& card, TerminalProcess& terminal, std::size_t index,
                        const store::Settings& settings);

// The role of a conversation seated in the room with identity `room`: the first manager
// record of the agent in this workspace with workspace scope, or with group scope naming
// this very room, decides; a group manager seen in another room is a worker there.
Role conversation_card_role(const ManagerFacts& manager, store::WorkspaceId workspace,
                            store::GroupId room, store::AgentId agent);

// A conversation's card: 64 + its position as id, its activity as status and state, its
// status line (or status text) as bubble, "{model} · {provider}", the provider's colour
// (the campus override first), and the lines of the manager tasks it works on or reviews.
AgentCard build_conversation_card(const Conversation& conversation, std::size_t index,
                                  const store::Settings& settings, const ManagerFacts& manager,
                                  std::span<const CardTask> tasks);
// Both write every field of `card` in place (its strings keep their storage).
void fill_conversation_card(AgentCard& card, const Conversation& conversation, std::size_t index,
                            const store::Settings& settings, const ManagerFacts& manager,
                            std::span<const CardTask> tasks);

// For every room index from `first_room` up to `end_room` (exclusive) of the workspace,
// in order: the cards of its terminals, then of its conversations (ended ones included:
// they keep their desk until removed), then of the saved agents that have no
// conversation in the list.
std::vector<std::vector<AgentCard>> collect_room_cards(const App& app, std::size_t workspace,
                                                       std::size_t first_room,
                                                       std::size_t end_room);
// The same written over `rooms`: cards kept from an earlier call keep their storage, so a
// frame that changes nothing allocates nothing.
void collect_room_cards_into(const App& app, std::size_t workspace, std::size_t first_room,
                             std::size_t end_room, std::vector<std::vector<AgentCard>>& rooms);

// One flag per room of the range: terminals, conversations that are no workspace manager
// and pending start-ups together hold fewer desks than the room has.
std::vector<bool> room_seat_availability(const App& app, std::size_t workspace,
                                         std::size_t first_room, std::size_t end_room);

// The live agents as the record lookups read them, in list order.
std::vector<ConversationRecord> conversation_records(const App& app);
std::vector<TerminalRecord> terminal_records(const App& app);

// A click on a card: a terminal or a conversation becomes the selection (the other is
// cleared); the keyboard capture of the open terminal ends in every case. A saved agent
// is started by the agent launcher, not here: returns false for it, and for a number
// that names nothing.
bool select_room_occupant(App& app, std::uint64_t occupant);

}  // namespace kestrane::app
