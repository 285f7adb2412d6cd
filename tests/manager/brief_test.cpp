// The assignment brief and the two lines an assignment adds: the whole text for a plain
// task and for one with plan references, feedback and a prior journal, the feedback cut at
// its byte bound on a character boundary, and the question and submit lines in both
// wordings.
#include <gtest/gtest.h>

#include "manager/engine/brief.h"
#include "manager/engine/receipts.h"

namespace kestrane::manager {
namespace {

// The stored attempt 1 and revision 3 differ on purpose from the 2 and 4 passed to the composer,
// so a brief built from the stored values would fail the comparison. The state is left at its
// default; tests that need feedback set it themselves.
ManagedTask plain_task() {
  ManagedTask t;
  t.id = 7;
  t.workspace_id = 1;
  t.group_id = 10;
  t.title = "Implement the parser";
  t.description = "Parse the input.";
  t.acceptance_criteria = "Tests pass.";
  t.attempt = 1;
  t.revision = 3;
  return t;
}

// The end shared by both full briefs. Task 7, attempt 2 and revision 4 are written into the text,
// so a test that appends it has to compose with those same numbers. The leading newline separates
// it from the workflow paragraph before it.
const std::string kDeclareAndSubmit =
    "\nDeclare steps once before work with kestrane_report operation=declare_steps, task_id=7, attempt=2, "
    "expected_task_revision=4, steps=[{\"label\":\"...\"}]. Mark each step as work happens with "
    "operation=update_step and state not_started, in_progress, done, failed, or skipped. Use the task_revision "
    "returned by declare_steps for every update_step and final submit; linking a new plan advances it. Step "
    "records are your unverified claims; after interruption a successor must verify effects rather than blindly "
    "continue. Final submit is refused until an implementation_spec is linked and every declared step is done or "
    "skipped. If you create child tasks, use a real task-shaped title such as 'Implement X' and a clear "
    "description and acceptance criteria; never use vague names. Submit the final result with kestrane_report "
    "operation=submit, task_id=7, attempt=2, expected_task_revision=4, summary and evidence. Evidence and claims "
    "remain unverified until review.";

TEST(AssignmentBrief, PlainTaskWithoutJournalOrSpec) {
  // The whole text is compared, so any change of wording, spacing or order in the composer has to
  // be repeated here. Without a journal the brief says so outright instead of leaving the section
  // out, and without a linked spec it asks for a plan first.
  const std::string expected =
      "Kestrane managed assignment\nTask ID: 7\nAttempt: 2\nExpected task revision: 4\nTitle: Implement the "
      "parser\nInstructions: Parse the input.\nAcceptance criteria: Tests pass.\nPrior-attempt step journal: "
      "absent. No progress is inferred.\n\nMANDATORY durable workflow: No implementation_spec is linked. BEFORE "
      "doing implementation work, create plans/<name>.md from your own real decomposition of this assignment "
      "(never mechanically split or fabricate steps). If kestrane_plan is available, use operation=write and "
      "pass implementation_plan {name, expected_revision} to kestrane_report operation=declare_steps. If "
      "kestrane_plan is absent, write the same Markdown file with ordinary file tools, then pass "
      "implementation_plan {name} without expected_revision; Kestrane will re-read and pin the exact current "
      "file. A loose plan file does not satisfy this contract: declare_steps must link it before implementation "
      "proceeds." +
      kDeclareAndSubmit;
  EXPECT_EQ(compose_assignment_brief(plain_task(), 2, 4, std::nullopt), expected);
}

TEST(AssignmentBrief, PlanReferencesFeedbackJournalAndTheFirstSpec) {
  ManagedTask t = plain_task();
  // With the inline text gone, the instructions come from the reference: the plan's name, its
  // pinned revision, its size and the excerpt, together with the call that reads the rest.
  t.description.clear();
  t.description_ref = plans::PlanFieldReference{"desc", "00000000000000aa", 2, 5000, "First lines"};
  // Feedback is included only while the task is in this state and the last review was not an
  // acceptance; both conditions are set here and taken away one at a time at the end.
  t.state = ManagedTaskState::ChangesRequested;
  t.last_review = ReviewRecord{2, false, "Add tests.", 3};
  plans::PlanLink spec{"road-map", plans::PlanLinkRole::ImplementationSpec, plans::PlanLinkRequirement::Required,
                       "0123456789abcdef", 1, 100};
  plans::PlanLink second = spec;
  // A second spec with another name shows that the brief points to the first linked one,
  // "road-map", and does not mention "later".
  second.name = "later";
  t.plan_links = {spec, second};
  // The journal belongs to attempt 1, the one before the attempt being briefed. Its steps cover a
  // finished, a started and an untouched one, because the brief lists all of them and not just the
  // open work.
  TaskStepJournal journal{7, 1, 3, 3, {{"Read", TaskStepState::Done, 1}, {"Write", TaskStepState::InProgress, 2},
                                       {"Check", TaskStepState::NotStarted, std::nullopt}}, false};
  // The feedback heading carries the reviewer, the reviewed task revision, a digest of the
  // rationale and its length, here 10 bytes for "Add tests.". Steps are numbered from 1 and show
  // the state names as they are written in the code.
  const std::string expected =
      "Kestrane managed assignment\nTask ID: 7\nAttempt: 2\nExpected task revision: 4\nTitle: Implement the "
      "parser\nInstructions: Plan reference: plans/desc.md (pinned revision 00000000000000aa, 5000 bytes). "
      "Excerpt: First lines. Read with kestrane_plan using operation=read, name=desc, offset=0; refuse to rely "
      "on it if the revision changed.\nAcceptance criteria: Tests pass.\nReview feedback for prior attempt 1 "
      "(reviewer 2, task revision 3, feedback revision " +
      fnv_digest_hex("Add tests.") +
      ", 10 bytes):\nAdd tests.\n\nPrior-attempt worker-reported journal (attempt 1, unverified; re-check effects "
      "before resuming and do not assume the next step began):\n1. Done: Read\n2. InProgress: Write\n3. "
      "NotStarted: Check\n\nMANDATORY durable workflow: Implementation plan already linked: plans/road-map.md at "
      "pinned revision 0123456789abcdef. Read and follow that exact revision with kestrane_plan when available, "
      "or read the ordinary Markdown file and refuse to rely on it if its contents differ. Then call "
      "kestrane_report operation=declare_steps with an ordered steps array matching its sections; omit "
      "implementation_plan unless replacing/adding a spec." +
      kDeclareAndSubmit;
  EXPECT_EQ(compose_assignment_brief(t, 2, 4, journal), expected);

  // No feedback for an accepted review or once the task has moved on.
  t.last_review->accepted = true;
  EXPECT_EQ(compose_assignment_brief(t, 2, 4, journal).find("Review feedback"), std::string::npos);
  // The review is set back to rejected so that the new state alone explains why the feedback
  // disappears.
  t.last_review->accepted = false;
  t.state = ManagedTaskState::Queued;
  EXPECT_EQ(compose_assignment_brief(t, 2, 4, journal).find("Review feedback"), std::string::npos);
}

TEST(AssignmentBrief, LongFeedbackIsCutOnACharacterBoundary) {
  ManagedTask t = plain_task();
  t.state = ManagedTaskState::ChangesRequested;
  // Exactly at the bound: 2048 bytes are shown whole and without a notice, so the limit itself is
  // still allowed.
  const std::string whole(2048, 'r');
  t.last_review = ReviewRecord{0, false, whole, 9};
  std::string brief = compose_assignment_brief(t, 2, 4, std::nullopt);
  EXPECT_NE(brief.find("2048 bytes):\n" + whole + "\n\nPrior-attempt"), std::string::npos);
  EXPECT_EQ(brief.find("TRUNCATED"), std::string::npos);

  // 2049 bytes whose byte 2048 (counted from 0: bytes 2047 and 2048) is inside "é".
  const std::string cut = std::string(2047, 'r') + "\xC3\xA9";
  ASSERT_EQ(cut.size(), 2049u);
  t.last_review->rationale = cut;
  brief = compose_assignment_brief(t, 2, 4, std::nullopt);
  // The digest covers the complete rationale, not the shortened part in the brief, so the reader
  // can ask for exactly this text.
  const std::string digest = fnv_digest_hex(cut);
  // A cut at 2048 would keep the first of the two bytes of "é" and leave invalid UTF-8, so it
  // moves back to 2047. The notice gives both sizes and a ready command that reads the whole
  // rationale from offset 0. Task 7 and review revision 9 appear in the arguments and again in the
  // request ID.
  const std::string notice =
      "2049 bytes):\n" + std::string(2047, 'r') +
      "\n[REVIEW FEEDBACK TRUNCATED: showing 2047 of 2049 bytes; the remainder was not silently discarded.]\n"
      "Retrieve the complete immutable rationale with kestrane_report operation=read_feedback, task_id=7, "
      "review_task_revision=9, expected_feedback_revision=" +
      digest +
      ", offset=0. Bridge invocation: printf '%s' "
      "'{\"operation\":\"read_feedback\",\"task_id\":7,\"review_task_revision\":9,\"expected_feedback_revision\":\"" +
      digest + "\",\"offset\":0}' | \"$VANTORELL_KESTRANE_EXE\" --kestrane-tool kestrane_report - feedback-7-9-1 .\n";
  // Only the feedback section is searched for, since the surrounding brief is compared in full by
  // the tests above. The brief is printed on failure because a bare mismatch of positions would
  // not show where the text differs.
  EXPECT_NE(brief.find(notice), std::string::npos) << brief;
}

TEST(AssignmentBrief, LegacyLaunchPromptTasks) {
  ManagedTask t = plain_task();
  // Such a task is recognised by two things together: a title that begins with "Task for" and goes
  // on with a name, and this exact acceptance text.
  t.title = "Task for Builder";
  t.acceptance_criteria = "Respond to the supplied prompt; manager reviews the result";
  EXPECT_TRUE(is_legacy_launch_prompt_task(t));
  // The prefix without a name after it is not enough, even though the acceptance text still
  // matches.
  t.title = "Task for";
  EXPECT_FALSE(is_legacy_launch_prompt_task(t));
  // The full title is restored, so the refusal below is due to the pinned reference alone. A task
  // whose criteria point to a plan is not a legacy one, whatever its inline text says.
  t.title = "Task for Builder";
  t.acceptance_criteria_ref = plans::PlanFieldReference{"c", "00000000000000aa", 1, 1, "x"};
  EXPECT_FALSE(is_legacy_launch_prompt_task(t));
}

TEST(AssignmentLines, NativeAndBridgeWording) {
  // The native wording names the tool and the recipient and holds no shell command, so the name
  // needs no quoting here.
  EXPECT_EQ(assignment_question_line(ToolWording::Native, "Lead"),
            "\nTo ask a question or report a blocker before finishing, send a kestrane_message to Lead.");
  // In the bridge wording the message is JSON inside a single-quoted shell argument, passed to the
  // tool on standard input through the "-" argument. The spaces around the final full stop keep it
  // apart from the request ID.
  EXPECT_EQ(assignment_question_line(ToolWording::Bridge, "Lead"),
            "\nTo ask a question or report a blocker before finishing, message Lead through the app bridge: printf "
            "'%s' '{\"agent\":\"Lead\",\"text\":\"your message\"}' | \"$VANTORELL_KESTRANE_EXE\" --kestrane-tool "
            "kestrane_message - report-1 . Use a new request ID per message; reuse one only to retry the same "
            "message.");
  // The numbers are the task, the attempt and the expected revision, in that order. The revision
  // is only a starting value, since declaring steps returns a newer one, and the line says so.
  EXPECT_EQ(assignment_submit_line(ToolWording::Native, 7, 2, 4),
            "\nSubmit the final result through native kestrane_report with operation=submit, task_id=7, attempt=2, "
            "expected_task_revision=4 (or the newer task_revision returned by declare_steps), summary and "
            "evidence.");
  // The same three numbers go into the JSON body, while the request ID report-7-2-1 takes up the
  // task and the attempt. The revision stays out of the ID.
  EXPECT_EQ(assignment_submit_line(ToolWording::Bridge, 7, 2, 4),
            "\nUse the app bridge for every kestrane_report operation (declare_steps, update_step, and submit). "
            "After writing a plan with ordinary file tools, declare it with implementation_plan "
            "{\"name\":\"your-plan-name\"}; expected_revision is optional only for this file path, and Kestrane "
            "pins the exact file it reads. Submit the final result through the bridge, replacing "
            "expected_task_revision below with the newer task_revision returned by declare_steps: printf '%s' "
            "'{\"operation\":\"submit\",\"task_id\":7,\"attempt\":2,\"expected_task_revision\":4,\"summary\":\"your "
            "summary\",\"evidence\":[{\"label\":\"test or artifact\",\"reference\":\"path or command\"}]}' | "
            "\"$VANTORELL_KESTRANE_EXE\" --kestrane-tool kestrane_report - report-7-2-1 . Reuse that request ID "
            "only to retry the same report.");
  // A name with quotes and a backslash goes into the command as the body of a JSON string,
  // each single quote closed, escaped and reopened.
  EXPECT_NE(assignment_question_line(ToolWording::Bridge, "a'b\"c\\").find("'{\"agent\":\"a'\\''b\\\"c\\\\\","),
            std::string::npos);
  // A brief of 70000 bytes is over the limit of 65536. The refusal states both numbers, says that
  // nothing happened, and names the way out: moving long fields into a plan reference, which puts
  // only an excerpt into the brief.
  EXPECT_EQ(assignment_gate_refusal(70000),
            "refused, no effect: assignment_composition gate limit=65536 actual=70000; move description or "
            "acceptance_criteria to a pinned plan reference");
}

}  // namespace
}  // namespace kestrane::manager
