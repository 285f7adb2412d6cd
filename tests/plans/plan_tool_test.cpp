// The agents' plan tool: its argument checks as a table, its file operations and answers
// against a real workspace folder, and the lifecycle answers from the index and tasks.
#include <gtest/gtest.h>

#include "plans/plan_tool.h"
#include "plans/records_json.h"
#include "plans/support.h"

namespace kestrane::plans {
namespace {

using json::Value;
using testing::slurp;
using testing::Workspace;

// Sets nothing but the operation, so each row and test states just the arguments it adds.
Plan plan(std::string op) {
  Plan p;
  p.operation = std::move(op);
  return p;
}

TEST(PlanToolChecks, Table) {
  struct Case {
    std::string what;
    Plan plan;
    // Empty means the arguments are accepted.
    std::optional<std::string> refusal;
  };
  // Takes the plan by value and returns the changed copy, so a row can be written as a single
  // expression inside the table.
  auto with = [](Plan p, auto&& f) {
    f(p);
    return p;
  };
  // One character over twice the 16 the message speaks of. The length check is looser than the
  // message: a 20-character revision further down gets through it.
  const std::string rev33(33, 'a');
  // Several rows break more than one rule and so pin the order of the checks. A list with an
  // overlong revision gets the revision message, not the one about other arguments. Offset 0 is
  // treated as not given while limit 0 counts as given, and read accepts a revision without using
  // it.
  const std::vector<Case> cases = {
      {"unknown", plan("delete"), "Choose operation list, read, write, append, status or links"},
      {"case matters", plan("List"), "Choose operation list, read, write, append, status or links"},
      {"long revision first", with(plan("list"), [&](Plan& p) { p.expected_revision = rev33; }),
       "expected_revision is a 16-character revision from list, read or write"},
      {"list", plan("list"), std::nullopt},
      {"list offset 0 counts as absent", with(plan("list"), [](Plan& p) { p.offset = 0; }), std::nullopt},
      {"list limit 0 is given", with(plan("list"), [](Plan& p) { p.limit = 0; }), "List takes no other arguments"},
      {"list with name", with(plan("list"), [](Plan& p) { p.name = "a"; }), "List takes no other arguments"},
      {"read without name", plan("read"), "Supply the plan name to read; call list first"},
      {"read with title", with(plan("read"), [](Plan& p) { p.name = "a", p.title = "t"; }),
       "Read takes name, offset and limit only"},
      {"read ignores revision", with(plan("read"), [](Plan& p) { p.name = "a", p.expected_revision = "x"; }),
       std::nullopt},
      {"write both", with(plan("write"), [](Plan& p) { p.name = "a", p.title = "t", p.content = "c"; }),
       "Supply title to create a new plan, or name to write an existing one"},
      {"write neither", with(plan("write"), [](Plan& p) { p.content = "c"; }),
       "Supply title to create a new plan, or name to write an existing one"},
      {"write blank", with(plan("write"), [](Plan& p) { p.name = "a", p.content = " \n"; }),
       "Supply the plan content"},
      {"write title with revision",
       with(plan("write"), [](Plan& p) { p.title = "t", p.content = "c", p.expected_revision = "r"; }),
       "Creating from a title cannot carry expected_revision; use name to replace"},
      {"write offset", with(plan("write"), [](Plan& p) { p.name = "a", p.content = "c", p.offset = 3; }),
       "Write takes no offset or limit"},
      {"append without name", plan("append"), "Supply the plan name to append to"},
      {"append blank", with(plan("append"), [](Plan& p) { p.name = "a", p.content = "\t"; }),
       "Supply the text to append"},
      {"append without revision", with(plan("append"), [](Plan& p) { p.name = "a", p.content = "c"; }),
       "Append requires expected_revision; read the plan to obtain it"},
      {"append limit",
       with(plan("append"), [](Plan& p) { p.name = "a", p.content = "c", p.expected_revision = "r", p.limit = 1; }),
       "Append takes name, content and expected_revision only"},
      {"status without name", plan("status"), "Supply the plan name; call list first"},
      {"links with content", with(plan("links"), [](Plan& p) { p.name = "a", p.content = "c"; }),
       "Status and links take only a plan name"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_plan_tool_arguments(c.plan), c.refusal) << c.what;
}

// The steps share one folder and build on each other: the plan is created, paged, replaced and
// then appended to, and each change makes the earlier revision stale.
TEST(PlanToolFiles, ListReadWriteAppend) {
  Workspace w;
  const std::string dir = w.dir();
  auto listed = execute_plan_tool_operation(dir, false, plan("list"));
  ASSERT_TRUE(listed) << listed.error();
  // Listing works with edits off and without a plans folder. Comparing the whole dump also pins
  // the key order and the empty array, which looking up single fields would miss.
  EXPECT_EQ(listed->dump(),
            R"({"detail":"Plans live at plans/<name>.md relative to this workspace folder.","folder":"plans","plans":[],"truncated":false})");

  Plan write = plan("write");
  write.title = "Release Plan";
  write.content = "# Release Plan\n\nShip it.\n";
  EXPECT_EQ(execute_plan_tool_operation(dir, false, write).error(),
            "This conversation is read-only; plans can be read but not written. Ask the user to enable workspace edits.");
  auto created = execute_plan_tool_operation(dir, true, write);
  ASSERT_TRUE(created) << created.error();
  // The revision is worked out from the bytes written, so the answer must describe exactly what is
  // stored.
  const std::string rev = plan_revision(write.content);
  EXPECT_EQ(created->dump(), R"({"detail":"Created plans/release-plan.md","name":"release-plan","revision":")" + rev +
                                 R"(","status":"created"})");
  // The same title leads to the same file name, so a second creation is refused with an error. It
  // is not a conflict answer, because no revision was supplied to compare.
  EXPECT_EQ(execute_plan_tool_operation(dir, true, write).error(),
            "A plan named release-plan already exists; supply its expected_revision to replace it");

  Plan read = plan("read");
  read.name = "release-plan.md";
  // A limit of 1 is raised to 4, the length of the longest UTF-8 character, so a page can always
  // move forward by at least one character. Here those 4 bytes are "# Re".
  read.limit = 1;
  auto page = execute_plan_tool_operation(dir, false, read);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->at("content"), "# Re");
  EXPECT_EQ(page->at("effective_limit"), 4);
  EXPECT_EQ(page->at("detail"), "Pass next_offset to continue; restart at 0 if revision changes.");
  // An offset equal to the file size is a valid end position, which a reader reaches by following
  // next_offset.
  read.offset = write.content.size();
  read.limit.reset();
  EXPECT_EQ(execute_plan_tool_operation(dir, false, read)->at("detail"), "Complete.");

  Plan replace = plan("write");
  replace.name = "release-plan";
  replace.content = write.content;
  // A well-formed revision that does not match gives a successful answer with status conflict. As
  // the file already holds the same bytes, content_matches is true, which tells the caller that
  // nothing is left to write.
  replace.expected_revision = "0000000000000000";
  auto conflict = execute_plan_tool_operation(dir, true, replace);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->at("status"), "conflict");
  EXPECT_EQ(conflict->at("content_matches"), true);
  EXPECT_EQ(conflict->at("revision"), rev);
  replace.content = "# Release Plan\n\nShip it twice.\n";
  EXPECT_EQ(execute_plan_tool_operation(dir, true, replace)->at("content_matches"), false);
  // Neither conflict wrote anything, so the revision from the creation is still current.
  replace.expected_revision = rev;
  EXPECT_EQ(execute_plan_tool_operation(dir, true, replace)->at("status"), "replaced");
  EXPECT_EQ(slurp(w.plan("release-plan")), replace.content);

  Plan append = plan("append");
  append.name = "release-plan";
  append.content = "- step";
  append.expected_revision = rev;  // stale now
  auto stale = execute_plan_tool_operation(dir, true, append);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->at("status"), "conflict");
  // The current revision now follows from the replacement text, since the stale append changed
  // nothing.
  append.expected_revision = plan_revision(replace.content);
  auto appended = execute_plan_tool_operation(dir, true, append);
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->at("status"), "appended");
  // The old text already ends in a line break, so none is put between; one is added after the new
  // text, which came without it.
  EXPECT_EQ(slurp(w.plan("release-plan")), replace.content + "- step\n");
  append.expected_revision = std::string(20, 'a');  // passes the checks, then conflicts
  EXPECT_EQ(execute_plan_tool_operation(dir, true, append)->at("status"), "conflict");

  Plan big = plan("write");
  big.name = "big";
  // 8192 bytes is exactly 8 KiB and passes; one byte more is refused. The second write uses a new
  // name, so an existing file cannot be the reason.
  big.content = std::string(8192, 'b');
  EXPECT_TRUE(execute_plan_tool_operation(dir, true, big));
  big.name = "bigger";
  big.content = std::string(8193, 'b');
  EXPECT_TRUE(execute_plan_tool_operation(dir, true, big).error().starts_with("Content is limited to 8 KiB per call"));

  auto listing = execute_plan_tool_operation(dir, false, plan("list"));
  ASSERT_TRUE(listing);
  // The refused "bigger" left no file. Plans come in name order, so "big" is first and the release
  // plan second.
  ASSERT_EQ(listing->at("plans").size(), 2u);
  EXPECT_EQ(listing->at("plans")[1].at("title"), "Release Plan");
  Plan status = plan("status");
  status.name = "big";
  // The arguments are valid, but this function gets just a folder and the edit flag. Status and
  // links need the index and the tasks, which run_plan_tool takes from its context.
  EXPECT_EQ(execute_plan_tool_operation(dir, false, status).error(),
            "Plan lifecycle status and task links require the Kestrane owner context");
}

// Owns what a tool call needs and builds a fresh context for each call, so tasks and files set
// between calls are seen. The contexts point back into the fixture through the store and the
// relist callback and must not outlive it.
struct ToolFixture {
  Workspace w;
  testing::MemoryPlanGate store;
  std::vector<PlanTask> tasks;
  // Counts the relist callbacks, which shows whether a call asked for the page to be refreshed.
  int relisted = 0;
  PlanToolContext context(bool allow_edits = true) {
    PlanToolContext c;
    c.workspace_dir = w.dir();
    c.workspace_id = 7;
    c.allow_edits = allow_edits;
    c.store = &store;
    c.tasks = tasks;
    c.relist = [this] { ++relisted; };
    return c;
  }
};

// Starts with an empty index: the first status call has to observe the plan by itself, and the
// later steps rely on metadata revision 1 from that call.
TEST(PlanTool, StatusLinksAndMetadata) {
  ToolFixture f;
  f.w.put_plan("spec", "# Spec\n");
  const std::string rev = plan_revision("# Spec\n");
  // The first link holds the file's present revision and so is current; the second holds another
  // and has drifted. Task 2 links the same name from workspace 8.
  f.tasks = {
      PlanTask{1, 7, "Build", "running", "Running", false,
               {PlanLink{"spec", PlanLinkRole::ImplementationSpec, PlanLinkRequirement::Required, rev, 1, 0},
                PlanLink{"spec", PlanLinkRole::Evidence, PlanLinkRequirement::Supporting, "0000000000000000", 1, 0}}},
      PlanTask{2, 8, "Other workspace", "todo", "Todo", false,
               {PlanLink{"spec", PlanLinkRole::Deliverable, PlanLinkRequirement::Required, rev, 1, 0}}},
  };
  auto status = run_plan_tool(f.context(), Value::parse(R"({"operation":"status","name":"spec.md"})"));
  ASSERT_TRUE(status) << status.error();
  // Metadata revision 1 shows that asking for the status recorded the plan. The name comes back as
  // the caller gave it, with its suffix.
  EXPECT_EQ(status->dump(), R"({"completion":null,"completion_state":"active","content_revision":")" + rev +
                                R"(","metadata_revision":1,"name":"spec.md","orphaned":false,"owner_group_id":null,"status":"active"})");

  auto links = run_plan_tool(f.context(), Value::parse(R"({"operation":"links","name":"spec"})"));
  ASSERT_TRUE(links);
  ASSERT_EQ(links->at("links").size(), 2u) << "links of other workspaces never appear";
  EXPECT_EQ(links->at("links")[0].at("state"), "current");
  EXPECT_EQ(links->at("links")[0].at("role"), "implementation_spec");
  EXPECT_EQ(links->at("links")[0].at("task_state"), "running");
  EXPECT_EQ(links->at("links")[1].at("state"),
            "drifted { current_content_revision: \"" + rev + "\", current_metadata_revision: 1 }");

  // A complete plan refuses content edits before the file is touched.
  ASSERT_TRUE(complete_plan(f.store.plan_index, 7, "spec", 1, rev, rev, "user", 1, "", {}, {}));
  // The revision given is the current one, so a conflict cannot be what stops this append.
  Value append = Value::parse(R"({"operation":"append","name":"spec","content":"x","expected_revision":")" + rev + "\"}");
  EXPECT_EQ(run_plan_tool(f.context(), append).error(), "This plan is complete; reopen it before editing content");
  EXPECT_EQ(slurp(f.w.plan("spec")), "# Spec\n");
  // Status, links and a refused edit do not ask for a relist.
  EXPECT_EQ(f.relisted, 0);
  // The file changes behind the tool's back. The completion belongs to the content revision it was
  // made for, so the state becomes stale instead of staying complete.
  f.w.put_plan("spec", "# Spec\nchanged\n");
  EXPECT_EQ(run_plan_tool(f.context(), Value::parse(R"({"operation":"status","name":"spec"})"))->at("completion_state"),
            "stale");
}

TEST(PlanTool, WritesRecordMetadataAndRelist) {
  ToolFixture f;
  auto created = run_plan_tool(
      f.context(), Value::parse(R"({"operation":"write","title":"New Plan","content":"# New Plan\n"})"));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(f.relisted, 1);
  // The index entry is found under the name derived from the title, while the title itself is kept
  // beside it.
  const PlanMetadata* m = find_plan_metadata(f.store.index(), 7, "new-plan");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->last_seen_title, "New Plan");

  // A conflict answer is still an answer: metadata and relisting follow.
  auto conflict = run_plan_tool(
      f.context(),
      Value::parse(R"({"operation":"write","name":"new-plan","content":"# Newer\n","expected_revision":"0000000000000000"})"));
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->at("status"), "conflict");
  EXPECT_EQ(f.relisted, 2);

  // A refusal by the executor leaves the index and the page alone.
  const PlanIndex before = f.store.index();
  auto refused = run_plan_tool(f.context(false), Value::parse(R"({"operation":"write","title":"Other","content":"x"})"));
  EXPECT_FALSE(refused);
  EXPECT_EQ(f.store.index(), before);
  EXPECT_EQ(f.relisted, 2);

  // An unknown operation is caught by the argument checks, whereas a missing one already fails
  // while the JSON is turned into arguments.
  EXPECT_EQ(run_plan_tool(f.context(), Value::parse(R"({"operation":"delete","name":"x"})")).error(),
            "Choose operation list, read, write, append, status or links");
  EXPECT_EQ(run_plan_tool(f.context(), Value::parse(R"({})")).error(), "missing field `operation`");
  PlanToolContext gone = f.context();
  // An empty folder stands for a workspace that is gone, and even a list is then refused.
  gone.workspace_dir.reset();
  EXPECT_EQ(run_plan_tool(gone, Value::parse(R"({"operation":"list"})")).error(),
            "This conversation's workspace no longer exists");
  // Status reads the plan file first, so a missing plan gives the system's error text.
  EXPECT_EQ(run_plan_tool(f.context(), Value::parse(R"({"operation":"status","name":"missing"})")).error(),
            "No such file or directory (os error 2)");
}

// With the gate closed nothing can be recorded, yet status still answers from the file. It reports
// tracked false and metadata revision 0, a value no recorded plan in these tests has, and explains
// why.
TEST(PlanTool, UntrackedWhileTheGateIsClosed) {
  Workspace w;
  w.put_plan("p", "# P\n");
  testing::MemoryPlanGate closed;
  closed.open = false;
  PlanToolContext c;
  c.workspace_dir = w.dir();
  c.workspace_id = 7;
  c.store = &closed;
  auto status = run_plan_tool(c, Value::parse(R"({"operation":"status","name":"p"})"));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->dump(), R"({"content_revision":")" + plan_revision("# P\n") +
                                R"(","detail":"Lifecycle metadata could not be persisted yet; wait for manager saving before mutating status.","metadata_revision":0,"name":"p","status":"active","tracked":false})");
}

TEST(PlanToolSummary, CountsAndLimits) {
  Workspace w;
  // Makes p10 to p26. Two digits throughout keep name order equal to number order, so rows 0 and 1
  // are p10 and p11.
  for (int i = 0; i < 17; ++i) w.put_plan("p" + std::to_string(10 + i), "x");
  PlanIndex index;
  // Records p10 alone, so that p11 shows how a plan without metadata looks.
  ASSERT_TRUE(observe_plan_metadata(index, 7, "p10", "", "0000000000000000"));
  // Task 1 links p11 in two roles and task 2 links it from workspace 9, so counting links, or
  // ignoring the workspace, would give 2 or more.
  std::vector<PlanTask> tasks = {
      PlanTask{1, 7, "t", "todo", "Todo", false,
               {PlanLink{"p11", PlanLinkRole::Deliverable, PlanLinkRequirement::Required, "0000000000000000", 1, 0},
                PlanLink{"p11", PlanLinkRole::Evidence, PlanLinkRequirement::Required, "0000000000000000", 1, 0}}},
      PlanTask{2, 9, "t", "todo", "Todo", false,
               {PlanLink{"p11", PlanLinkRole::Deliverable, PlanLinkRequirement::Required, "0000000000000000", 1, 0}}},
  };
  Value summary = list_plans_summary(index, tasks, 7, w.dir());
  // The summary shows 16 of the 17 plans and truncated stays false, so the count is what tells a
  // reader that a plan was left out.
  EXPECT_EQ(summary.at("count"), 17);
  EXPECT_EQ(summary.at("plans").size(), 16u);
  EXPECT_EQ(summary.at("truncated"), false);
  EXPECT_EQ(summary.at("plans")[0].at("status"), "active");
  EXPECT_EQ(summary.at("plans")[0].at("metadata_revision"), 1);
  EXPECT_TRUE(summary.at("plans")[1].at("status").is_null());
  EXPECT_EQ(summary.at("plans")[1].at("linked_tasks"), 1) << "a task linking twice counts once";

  Workspace none;
  // A workspace without a plans folder is an ordinary empty summary; a workspace folder that does
  // not exist gives an error object instead.
  Value empty = list_plans_summary(index, tasks, 7, none.dir());
  EXPECT_EQ(empty.at("count"), 0);
  EXPECT_TRUE(empty.at("plans").empty());
  EXPECT_EQ(list_plans_summary(index, tasks, 7, "/no/such").dump(),
            R"({"error":"The workspace folder /no/such is not an existing directory","folder":"plans"})");
  EXPECT_EQ(missing_workspace_summary().dump(), R"({"error":"Workspace no longer exists","folder":"plans"})");

  std::vector<PlanFileEntry> entries;
  // These entries have no files behind them: the JSON is built from the entries, index and tasks
  // given, and the second argument caps the rows, here 10 of 25.
  for (int i = 0; i < 25; ++i) entries.push_back({"p" + std::to_string(i), 1, 2});
  EXPECT_EQ(plans_summary_json(entries, 10, index, tasks, 7).size(), 10u);
  // The description must state the same limit that the write refusal enforces.
  EXPECT_NE(plan_tool_description().find("Content is limited to 8 KiB per call"), std::string::npos);
}

}  // namespace
}  // namespace kestrane::plans
