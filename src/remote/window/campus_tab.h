// The Campus tab of a remote workspace view: the host's rooms, desks and agents on the
// shared campus canvas, with its collaboration editors, the default-account chooser, the
// new-room row and the room deletion question. What the user does there becomes host
// actions appended to the frame's pending list, or a choice of another tab; nothing is
// sent from here.
#pragma once

#include <string_view>
#include <vector>

#include "actions/action.h"
#include "campus/campus.h"
#include "campus/collaboration.h"
#include "remote/window/window.h"
#include "remote/window/workspace_state.h"

namespace kestrane::remote {

namespace campus_text {
inline constexpr std::string_view kRebuildHostToMove = "Rebuild and reopen the host to move agents remotely.";
inline constexpr std::string_view kDefaultProviderAccount = "Default provider account";
}  // namespace campus_text

// The first campus entry id that is a kept agent; smaller ids are running agents and
// terminals.
inline constexpr std::uint64_t kFirstKeptEntry = 100000;

// `administration`: connected and the host allows it. `outcomes_height` is how tall the
// window's region of outcome lines wants to be along the foot of the tab; the canvas
// leaves it that room unless that would take the canvas below the height at which its
// rooms' controls keep a size a pointer can hit (the region then gets what is left, at
// least a line). Returns the height the region gets.
float show_campus_tab(const RemoteWindowIo& io, std::string_view workspace_key, WorkspaceUiState& state,
                      const CampusDocument& doc, bool administration, std::vector<actions::Action>& pending,
                      float outcomes_height = 0);

// What the window does with one event of the campus: host actions appended to `pending`,
// or the state's tab, selection, launch room, manager scope or room deletion question.
void apply_campus_action(WorkspaceUiState& state, const CampusDocument& doc, bool administration,
                         const campus::CampusAction& action, std::vector<actions::Action>& pending);

// What a click on the campus entry `id` does: the entry selected; a kept agent restored
// (with administration and a kept profile for it), else its agent or terminal shown.
void click_campus_entry(WorkspaceUiState& state, const CampusDocument& doc, bool administration, std::uint64_t id,
                        std::vector<actions::Action>& pending);

// The collaboration editors' picture of the host's graph (key "remote:{workspace key}"):
// each agent once, at its first desk; the History tab's selected agent selected; editable
// with administration, and otherwise saying why not.
void collaboration_view_into(std::string_view key, const store::Workspace& w, const CampusDocument& doc,
                             const WorkspaceUiState& state, bool administration, campus::CollaborationView& view);

}  // namespace kestrane::remote
