// The assignment brief: the text an agent receives with a task (who, which attempt, the
// revision to report against, what to do, how it is judged, the reviewer's feedback on
// the last attempt, what that attempt claimed, and the durable report workflow), and the
// two lines an assignment adds after it: how to ask the reviewer a question and how to
// submit. The texts are a contract with the agents: they name the report tool's
// operations and the tool client's command line with the request IDs to use.
//
// Pure text composition: nothing here fails or changes a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manager/records/records.h"

namespace kestrane::manager {

// A review rationale longer than this is cut in the brief; read_feedback pages the rest.
inline constexpr std::size_t kReviewExcerptBytes = 2048;
// The assignment composition gate: brief, question line and submit line together.
inline constexpr std::size_t kAssignmentGateBytes = 65536;

std::string compose_assignment_brief(const ManagedTask& task, std::uint32_t attempt,
                                     std::uint64_t expected_revision,
                                     const std::optional<TaskStepJournal>& prior_journal);

// A task left over from launching an agent with a bare prompt: its title begins with
// "Task for " and its acceptance criteria are the fixed launch-prompt sentence.
bool is_legacy_launch_prompt_task(const ManagedTask& task);

// How the worker reaches the application's tools: through its own provider session, or
// through the tool client run from its shell.
enum class ToolWording : std::uint8_t { Native, Bridge };

// The line that names whom to ask (the reviewer's display name). In the bridge wording
// the name also goes into a shell command as data: it is written as the body of a JSON
// string and each single quote is then closed, escaped and reopened, so no name can end
// the quoted argument.
std::string assignment_question_line(ToolWording wording, std::string_view reviewer_name);

// The line that tells the worker how to submit task T's attempt A at revision R.
std::string assignment_submit_line(ToolWording wording, TaskId task, std::uint32_t attempt,
                                   std::uint64_t revision);

// The text written for a single-quoted shell argument: each ' becomes '\''.
std::string shell_single_quoted_body(std::string_view text);

// "refused, no effect: assignment_composition gate limit=65536 actual={n}; ...".
std::string assignment_gate_refusal(std::size_t actual);

}  // namespace kestrane::manager
