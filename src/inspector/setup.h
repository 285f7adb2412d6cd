// The conversation setup form of a Codex agent: while a started agent has no thread it
// offers either "Retry resume" for a saved conversation or the creation form (model,
// edits, coordination, "Create conversation"); once a thread exists the edit choice
// ("Allow edits in this workspace", from the next turn) and the coordination choice
// remain: "Enable workspace coordination tools" while it is off (it takes effect at once),
// "Disable workspace coordination" while it is on. The form only draws and
// returns the user's request; the conversation carries it out (run_session_setup).
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "console/conversation.h"

namespace kestrane::inspector {

inline constexpr const char* kSavedNotResumed =
    "The saved conversation has not resumed. Its context will be kept; retry when the error is resolved.";
inline constexpr const char* kCoordinationNote =
    "Coordination permits launching workers, reading opted-in agent replies and sending peer messages in "
    "this workspace. Worker turns can incur provider charges.";
inline constexpr const char* kReadOnlyNote =
    "Read-only by default. Requests to expand permissions are not automatically approved. Existing "
    "provider sign-in is used.";

inline constexpr const char* kEditsNextTurnNote = "A change applies from the agent's next turn.";

struct SetupState {
  bool ready = false;
  bool busy = false;
  bool has_thread = false;
  bool has_saved_session = false;
  bool stopped = false;
  // Told where a control a window test clicks was drawn ("setup-model", the model of
  // index i as "setup-model-{i}", "setup-create", "setup-allow-edits", "setup-coordination").
  std::function<void(std::string_view)> note_control;
};

// The combo's closed text: the model id, or "Provider default" for none.
std::string setup_model_text(const std::string& model_choice);

inline constexpr const char* kOriginalNotLoaded =
    "The original session is not loaded. No replacement conversation was created.";

// The ACP agent's form while it has no session: "Retry original session" for a saved one,
// else "Create conversation"; enabled while the session is ready and no prompt is in
// flight. Nothing once a session exists or the agent stopped.
std::optional<console::SessionSetupAction> show_resume_failure(bool ready, bool prompt_in_flight, bool has_session_id,
                                                               bool has_saved_session, bool stopped);

std::optional<console::SessionSetupAction> show_conversation_setup(
    const SetupState& state, const std::vector<std::pair<std::string, std::string>>& models,
    std::string& model_choice, bool& allow_edits, bool& coordination);

}  // namespace kestrane::inspector
