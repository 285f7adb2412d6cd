/*
 * Builds the texts an agent reads with a managed task, each function returning a new string from
 * its arguments. compose_assignment_brief lays the text down in a fixed order: header, title,
 * instructions, criteria, review feedback, prior journal, then the workflow rules, taking the
 * variable parts from the helpers in the unnamed namespace. The question and submit lines are
 * separate functions that choose between native tool wording and a shell command. Task ID, attempt
 * and revision are spelled into prose, JSON and request IDs alike, so the places that name them
 * have to agree.
 */
#include "manager/engine/brief.h"

#include "json/text_writer.h"
#include "manager/engine/receipts.h"
#include "manager/records/words.h"
#include "text/utf8.h"

namespace kestrane::manager {
namespace {

// Compared byte for byte with a task's stored criteria, so changing one character here stops
// existing tasks from being recognised by is_legacy_launch_prompt_task.
constexpr std::string_view kLegacyCriteria = "Respond to the supplied prompt; manager reviews the result";

// With a reference present the inline text is ignored: the agent gets the plan's name, pinned
// revision, size and excerpt, and is told how to read the rest. Without one the inline text is
// returned as it stands, even when empty.
std::string field_text(const std::string& inline_text, const std::optional<plans::PlanFieldReference>& ref) {
  if (!ref) return inline_text;
  return "Plan reference: plans/" + ref->name + ".md (pinned revision " + ref->revision + ", " +
         std::to_string(ref->total_bytes) + " bytes). Excerpt: " + ref->excerpt +
         ". Read with kestrane_plan using operation=read, name=" + ref->name +
         ", offset=0; refuse to rely on it if the revision changed.";
}

// Gives text just for a task in ChangesRequested whose last review was a rejection; in other cases
// the result is empty and the brief shows no feedback section. A task that has left
// ChangesRequested therefore loses the block even though last_review is still set.
std::string review_feedback(const ManagedTask& task) {
  if (!task.last_review || task.last_review->accepted || task.state != ManagedTaskState::ChangesRequested) {
    return {};
  }
  const ReviewRecord& review = *task.last_review;
  const std::string& rationale = review.rationale;
  // Taken over the whole rationale, not the excerpt, so that the reader of the remaining pages can
  // name the exact text this brief was cut from.
  const std::string digest = fnv_digest_hex(rationale);
  const std::string t = std::to_string(task.id);
  const std::string v = std::to_string(review.task_revision);
  std::string out = "\nReview feedback for prior attempt " + std::to_string(task.attempt) + " (reviewer " +
                    std::to_string(review.reviewer_id) + ", task revision " + v + ", feedback revision " +
                    digest + ", " + std::to_string(rationale.size()) + " bytes):\n";
  // A rationale of exactly 2048 bytes still goes in whole; from 2049 bytes on it is cut and the
  // retrieval instructions are added.
  if (rationale.size() <= kReviewExcerptBytes) {
    out += rationale;
    out += '\n';
    return out;
  }
  // The cut is made by a UTF-8 aware prefix, so the excerpt may be shorter than the limit. The
  // notice below therefore prints excerpt.size() and not the constant.
  const std::string_view excerpt = text::utf8_prefix(rationale, kReviewExcerptBytes);
  out += excerpt;
  // The same read is described twice, as tool arguments and as a shell command, and both must
  // carry the same task, revision and digest. For task 12 reviewed at revision 7 the command ends
  // with the request ID feedback-12-7-1. Offset 0 starts at the beginning, so the excerpt is read
  // again with the rest.
  out += "\n[REVIEW FEEDBACK TRUNCATED: showing " + std::to_string(excerpt.size()) + " of " +
         std::to_string(rationale.size()) +
         " bytes; the remainder was not silently discarded.]\nRetrieve the complete immutable rationale with "
         "kestrane_report operation=read_feedback, task_id=" +
         t + ", review_task_revision=" + v + ", expected_feedback_revision=" + digest +
         ", offset=0. Bridge invocation: printf '%s' '{\"operation\":\"read_feedback\",\"task_id\":" + t +
         ",\"review_task_revision\":" + v + ",\"expected_feedback_revision\":\"" + digest +
         "\",\"offset\":0}' | \"$VANTORELL_KESTRANE_EXE\" --kestrane-tool kestrane_report - feedback-" + t + "-" +
         v + "-1 .\n";
  return out;
}

// An absent journal is stated outright, so that the agent doesn't take silence for progress. A
// present one is listed in stored order and numbered from 1, under a heading that calls it
// unverified; a journal without steps gives the heading alone.
std::string prior_journal_text(const std::optional<TaskStepJournal>& journal) {
  if (!journal) return "\nPrior-attempt step journal: absent. No progress is inferred.\n";
  std::string out = "\nPrior-attempt worker-reported journal (attempt " + std::to_string(journal->attempt) +
                    ", unverified; re-check effects before resuming and do not assume the next step began):\n";
  std::size_t number = 1;
  for (const TaskStep& step : journal->steps) {
    out += std::to_string(number++) + ". " + std::string(display_form(step.state)) + ": " + step.label + "\n";
  }
  return out;
}

// The first link with the ImplementationSpec role decides the text, and later ones are not looked
// at. Links with other roles don't count, so a task that has just those still gets the
// instructions for creating a plan.
std::string workflow_text(const ManagedTask& task) {
  for (const plans::PlanLink& link : task.plan_links) {
    if (link.role != plans::PlanLinkRole::ImplementationSpec) continue;
    return "Implementation plan already linked: plans/" + link.name + ".md at pinned revision " +
           link.pinned_content_revision +
           ". Read and follow that exact revision with kestrane_plan when available, or read the ordinary "
           "Markdown file and refuse to rely on it if its contents differ. Then call kestrane_report "
           "operation=declare_steps with an ordered steps array matching its sections; omit "
           "implementation_plan unless replacing/adding a spec.";
  }
  // Reached when the loop found no spec. The two tool cases differ in one field: a plan written
  // through kestrane_plan is linked with expected_revision, a plain file without it.
  return "No implementation_spec is linked. BEFORE doing implementation work, create plans/<name>.md from your "
         "own real decomposition of this assignment (never mechanically split or fabricate steps). If "
         "kestrane_plan is available, use operation=write and pass implementation_plan {name, "
         "expected_revision} to kestrane_report operation=declare_steps. If kestrane_plan is absent, write the "
         "same Markdown file with ordinary file tools, then pass implementation_plan {name} without "
         "expected_revision; Kestrane will re-read and pin the exact current file. A loose plan file does not "
         "satisfy this contract: declare_steps must link it before implementation proceeds.";
}

}  // namespace

// The attempt and revision arguments go into the header and the report instructions, while the
// feedback block prints task.attempt as the prior attempt. The two numbers come from different
// places and may differ. No size limit is applied here.
std::string compose_assignment_brief(const ManagedTask& task, std::uint32_t attempt,
                                     std::uint64_t expected_revision,
                                     const std::optional<TaskStepJournal>& prior_journal) {
  const std::string t = std::to_string(task.id);
  const std::string a = std::to_string(attempt);
  const std::string r = std::to_string(expected_revision);
  std::string out;
  // The extra 4096 bytes are room for the fixed wording and are a capacity hint, not a limit; a
  // long excerpt or journal just makes the string grow.
  out.reserve(task.description.size() + task.acceptance_criteria.size() + 4096);
  out += "Kestrane managed assignment\nTask ID: " + t + "\nAttempt: " + a + "\nExpected task revision: " + r +
         "\nTitle: ";
  out += task.title;
  out += "\nInstructions: ";
  out += field_text(task.description, task.description_ref);
  out += "\nAcceptance criteria: ";
  out += field_text(task.acceptance_criteria, task.acceptance_criteria_ref);
  out += review_feedback(task);
  out += prior_journal_text(prior_journal);
  out += "\nMANDATORY durable workflow: ";
  out += workflow_text(task);
  out += "\nDeclare steps once before work with kestrane_report operation=declare_steps, task_id=" + t +
         ", attempt=" + a + ", expected_task_revision=" + r +
         ", steps=[{\"label\":\"...\"}]. Mark each step as work happens with operation=update_step and state "
         "not_started, in_progress, done, failed, or skipped. Use the task_revision returned by declare_steps "
         "for every update_step and final submit; linking a new plan advances it. Step records are your "
         "unverified claims; after interruption a successor must verify effects rather than blindly continue. "
         "Final submit is refused until an implementation_spec is linked and every declared step is done or "
         "skipped. If you create child tasks, use a real task-shaped title such as 'Implement X' and a clear "
         "description and acceptance criteria; never use vague names. Submit the final result with "
         "kestrane_report operation=submit, task_id=" +
         t + ", attempt=" + a + ", expected_task_revision=" + r +
         ", summary and evidence. Evidence and claims remain unverified until review.";
  return out;
}

// Both texts must match and the criteria must be inline. A task whose criteria were moved to a
// plan reference is not treated as legacy, even if the old sentence is still in the inline field.
bool is_legacy_launch_prompt_task(const ManagedTask& task) {
  return task.title.starts_with("Task for ") && task.acceptance_criteria == kLegacyCriteria &&
         !task.acceptance_criteria_ref;
}

std::string shell_single_quoted_body(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\'') {
      // Closes the quoted string, adds an escaped quote and opens a new one: it's becomes it'\''s.
      // Other bytes, backslashes included, pass unchanged because a POSIX shell reads them
      // literally between single quotes.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string assignment_question_line(ToolWording wording, std::string_view reviewer_name) {
  const std::string name(reviewer_name);
  if (wording == ToolWording::Native) {
    return "\nTo ask a question or report a blocker before finishing, send a kestrane_message to " + name + ".";
  }
  // The JSON string body of the name (append_escaped writes the quotes; they are dropped).
  std::string quoted;
  // JSON escaping has to come before shell quoting, because the shell undoes its layer first and
  // the tool then parses JSON. The name O'Neil "X" becomes O'Neil \"X\" here and O'\''Neil \"X\"
  // after the shell step.
  json::append_escaped(quoted, reviewer_name);
  // An empty name is written as two quote characters, so substr(1, 0) gives an empty body.
  const std::string body = shell_single_quoted_body(std::string_view(quoted).substr(1, quoted.size() - 2));
  return "\nTo ask a question or report a blocker before finishing, message " + name +
         " through the app bridge: printf '%s' '{\"agent\":\"" + body +
         "\",\"text\":\"your message\"}' | \"$VANTORELL_KESTRANE_EXE\" --kestrane-tool kestrane_message - "
         "report-1 . Use a new request ID per message; reuse one only to retry the same message.";
}

// The bridge command ends with a request ID built from task and attempt: task 12, attempt 2 gives
// report-12-2-1. The revision is not part of the ID, and the text tells the worker to replace it
// when declare_steps has returned a newer one.
std::string assignment_submit_line(ToolWording wording, TaskId task, std::uint32_t attempt,
                                   std::uint64_t revision) {
  const std::string t = std::to_string(task);
  const std::string a = std::to_string(attempt);
  const std::string r = std::to_string(revision);
  if (wording == ToolWording::Native) {
    return "\nSubmit the final result through native kestrane_report with operation=submit, task_id=" + t +
           ", attempt=" + a + ", expected_task_revision=" + r +
           " (or the newer task_revision returned by declare_steps), summary and evidence.";
  }
  return "\nUse the app bridge for every kestrane_report operation (declare_steps, update_step, and submit). "
         "After writing a plan with ordinary file tools, declare it with implementation_plan "
         "{\"name\":\"your-plan-name\"}; expected_revision is optional only for this file path, and Kestrane "
         "pins the exact file it reads. Submit the final result through the bridge, replacing "
         "expected_task_revision below with the newer task_revision returned by declare_steps: printf '%s' "
         "'{\"operation\":\"submit\",\"task_id\":" +
         t + ",\"attempt\":" + a + ",\"expected_task_revision\":" + r +
         ",\"summary\":\"your summary\",\"evidence\":[{\"label\":\"test or artifact\",\"reference\":\"path or "
         "command\"}]}' | \"$VANTORELL_KESTRANE_EXE\" --kestrane-tool kestrane_report - report-" +
         t + "-" + a + "-1 . Reuse that request ID only to retry the same report.";
}

// Just words the refusal; the comparison with kAssignmentGateBytes is up to the caller, which
// passes the measured size.
std::string assignment_gate_refusal(std::size_t actual) {
  return "refused, no effect: assignment_composition gate limit=" + std::to_string(kAssignmentGateBytes) +
         " actual=" + std::to_string(actual) +
         "; move description or acceptance_criteria to a pinned plan reference";
}

}  // namespace kestrane::manager
