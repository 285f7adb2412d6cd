/*
 * Checks an agent's plan arguments, carries out the operation and answers with a JSON object or a
 * failure text. run_plan_tool answers status and links itself from the index and the tasks, and
 * hands list, read, write and append to execute_plan_tool_operation, which knows only the folder
 * and the edit permission. When it has an index, it checks a named plan there before an edit and
 * gives the index the file as it stands afterwards. A revision conflict is an answer with its own
 * status, not a failure. The summary functions read no plan content.
 */
#include "plans/plan_tool.h"

#include <algorithm>
#include <variant>

#include "plans/records_json.h"
#include "store/text.h"
#include "text/case.h"
#include "text/refusal.h"

namespace kestrane::plans {
namespace {

using json::Value;

using text::refusal;

const std::string kFolder(kPlansFolderName);

// Whole KiB, rounded down: 8192 bytes give "8" and 8191 would give "7".
std::string kib(std::size_t bytes) { return std::to_string(bytes / 1024); }

// A listed plan whose bytes could not be read has no revision; null tells the agent so, where an
// empty string could be sent back as if it were one.
Value revision_or_null(const std::optional<std::string>& revision) {
  return revision ? Value(*revision) : Value(nullptr);
}

std::string too_large_text() {
  return "Content is limited to " + kib(kMaxToolContentBytes) +
         " KiB per call and this request is larger. Replacing a whole document through this "
         "tool is not supported: edit " +
         kFolder +
         "/<name>.md with your normal file tools in this workspace folder, or ask the user to "
         "save it in the Plans editor.";
}

constexpr std::string_view kReadOnly =
    "This conversation is read-only; plans can be read but not written. Ask the user to enable "
    "workspace edits.";

// The name is echoed as validated, without ".md", or as derived from the title, so the agent
// learns what to use in its next call.
Value write_answer(std::string_view name, const PlanWriteOutcome& outcome) {
  Value v = Value::object();
  v["name"] = std::string(name);
  if (const auto* c = std::get_if<PlanCreated>(&outcome)) {
    v["status"] = "created";
    v["revision"] = c->revision;
    v["detail"] = "Created " + kFolder + "/" + std::string(name) + ".md";
  } else if (const auto* r = std::get_if<PlanReplaced>(&outcome)) {
    v["status"] = "replaced";
    v["revision"] = r->revision;
    v["detail"] = "Whole document replaced atomically.";
  } else {
    // std::get throws for any alternative but PlanConflict, so a new kind of outcome needs its own
    // branch above this one.
    const auto& k = std::get<PlanConflict>(outcome);
    v["status"] = "conflict";
    v["revision"] = k.current_revision;
    v["content_matches"] = k.content_matches;
    v["detail"] = k.content_matches
                      ? "Nothing was written. The file already contains exactly this content, which "
                        "does not prove this call wrote it; re-read before assuming authorship."
                      : "Nothing was written. Read the plan at this revision, then retry with it.";
  }
  return v;
}

Value append_answer(std::string_view name, const PlanAppendOutcome& outcome) {
  Value v = Value::object();
  v["name"] = std::string(name);
  if (const auto* a = std::get_if<PlanAppended>(&outcome)) {
    v["status"] = "appended";
    v["revision"] = a->revision;
    v["detail"] = "Appended once. For another block, use this revision.";
  } else {
    // As in write_answer, the last branch takes the conflict for granted and std::get throws on
    // anything else.
    v["status"] = "conflict";
    v["revision"] = std::get<PlanAppendConflict>(outcome).current_revision;
    v["detail"] =
        "Nothing was appended because the plan moved on. If your earlier attempt was unconfirmed, "
        "read the plan to see whether it landed, then retry with the current revision. Retrying "
        "with the old revision can never append twice.";
  }
  return v;
}

// Two names are in play: doc.name, validated and without ".md", finds the metadata, while the
// answer repeats the name as the agent gave it. A call for "road.md" looks up "road" and answers
// "road.md".
Value status_answer(const PlanIndex& index, WorkspaceId workspace, const std::string& given_name,
                    const PlanDocument& doc) {
  Value v = Value::object();
  v["name"] = given_name;
  v["content_revision"] = doc.revision;
  const PlanMetadata* m = find_plan_metadata(index, workspace, doc.name);
  if (!m) {
    v["detail"] =
        "Lifecycle metadata could not be persisted yet; wait for manager saving before mutating "
        "status.";
    // Zero and "active" stand in for a missing entry; tracked is what tells the agent that they do
    // not come from the index. An answer built from real metadata has no tracked key.
    v["metadata_revision"] = 0;
    v["status"] = "active";
    v["tracked"] = false;
    return v;
  }
  v["completion"] = m->completion ? plan_record_to_json_value(*m->completion) : Value(nullptr);
  // Worked out with the revision just read from disk, not the one the index last saw, so an edit
  // made since then is taken into account.
  v["completion_state"] = std::string(completion_state_word(plan_completion_state(*m, doc.revision)));
  v["metadata_revision"] = m->metadata_revision;
  v["orphaned"] = m->orphaned;
  v["owner_group_id"] = m->owner_group_id ? Value(*m->owner_group_id) : Value(nullptr);
  v["status"] = plan_status_to_json_value(m->status);
  return v;
}

// Compares links with doc.name, since the name as given may end in ".md". A task with two links to
// the plan gives two entries, and a plan nobody links gives an empty array.
Value links_answer(const PlanIndex& index, std::span<const PlanTask> tasks, WorkspaceId workspace,
                   const std::string& given_name, const PlanDocument& doc) {
  Value links = Value::array();
  for (const auto& task : tasks) {
    if (task.workspace_id != workspace) continue;
    for (const auto& link : task.plan_links) {
      if (link.name != doc.name) continue;
      Value e = Value::object();
      e["pinned_content_revision"] = link.pinned_content_revision;
      e["pinned_metadata_revision"] = link.pinned_metadata_revision;
      e["requirement"] = plan_link_requirement_to_json_value(link.requirement);
      e["role"] = plan_link_role_to_json_value(link.role);
      // Drift is judged against the file as just read. The text is lowered because it is a display
      // text and the answer's other state words are in lower case.
      e["state"] = text::to_ascii_lower(plan_link_drift_text(plan_link_drift(index, workspace, link, doc.revision)));
      e["task_id"] = task.id;
      e["task_state"] = task.state_id;
      e["task_title"] = task.title;
      links.push_back(std::move(e));
    }
  }
  Value v = Value::object();
  v["content_revision"] = doc.revision;
  v["links"] = std::move(links);
  v["name"] = given_name;
  return v;
}

}  // namespace

// The size limit is built from kMaxToolContentBytes, so the text agents read cannot drift from the
// limit that execute_plan_tool_operation enforces.
std::string plan_tool_description() {
  return "Read and write this workspace's durable Markdown plans in its plans/ folder. Available "
         "to managers and to workers without a manager role; writing also requires the "
         "conversation's workspace-edit choice. The same files are plain Markdown at "
         "plans/<name>.md in your working directory, so ordinary file tools work too. list "
         "returns every plan with its revision. read returns a bounded UTF-8 chunk: pass "
         "next_offset to continue, and restart at 0 if the revision changes mid-read. write "
         "creates from title, or replaces an existing name when expected_revision matches; a "
         "stale revision conflicts and changes nothing. append requires expected_revision and "
         "never appends on a stale revision, so retrying an unconfirmed append cannot "
         "duplicate: re-read to find out whether it landed. Content is limited to " +
         kib(kMaxToolContentBytes) +
         " KiB per call; replacing a larger document through this tool is not supported, use "
         "your file tools or the app's Plans editor.";
}

// Tests which arguments were given, operation by operation, and stops at the first rule broken.
// Empty strings and an offset of 0 count as not given, but a limit of 0 counts as given because
// the limit is optional. No file is touched here, and whether a name is well formed is left to
// validate_plan_name.
std::optional<std::string> check_plan_tool_arguments(const Plan& p) {
  static constexpr std::string_view ops[] = {"list", "read", "write", "append", "status", "links"};
  if (std::find(std::begin(ops), std::end(ops), p.operation) == std::end(ops))
    return "Choose operation list, read, write, append, status or links";
  // Bounds the size only. Whether the revision is the right one is decided by write_plan and
  // append_plan, which compare it with the file's.
  if (p.expected_revision.size() > kMaxExpectedRevisionBytes)
    return "expected_revision is a 16-character revision from list, read or write";
  const bool name = !p.name.empty(), title = !p.title.empty(), content = !p.content.empty();
  const bool revision = !p.expected_revision.empty(), offset = p.offset != 0, limit = p.limit.has_value();
  if (p.operation == "list") {
    if (name || title || revision || content || offset || limit) return "List takes no other arguments";
  } else if (p.operation == "read") {
    if (!name) return "Supply the plan name to read; call list first";
    if (title || content) return "Read takes name, offset and limit only";
  } else if (p.operation == "write") {
    // The flags are equal when both or neither are given, so this one test demands exactly one of
    // them.
    if (name == title) return "Supply title to create a new plan, or name to write an existing one";
    if (store::is_blank(p.content)) return "Supply the plan content";
    // A title only ever creates a plan, so there is no earlier content a revision could refer to.
    if (title && revision) return "Creating from a title cannot carry expected_revision; use name to replace";
    if (limit || offset) return "Write takes no offset or limit";
  } else if (p.operation == "append") {
    if (!name) return "Supply the plan name to append to";
    if (store::is_blank(p.content)) return "Supply the text to append";
    if (!revision) return "Append requires expected_revision; read the plan to obtain it";
    if (title || offset || limit) return "Append takes name, content and expected_revision only";
  } else {
    // Only status and links get this far, as unknown operations were refused at the top. An
    // operation added to ops needs its own branch, or it falls under these rules.
    if (!name) return "Supply the plan name; call list first";
    if (title || revision || content || offset || limit) return "Status and links take only a plan name";
  }
  return std::nullopt;
}

// Repeats the argument check itself, so it can be called without run_plan_tool. The edit
// permission matters only to write and append.
Outcome<Value> execute_plan_tool_operation(std::string_view workspace_dir, bool may_edit, const Plan& p) {
  if (auto refused = check_plan_tool_arguments(p)) return refusal(*refused);
  if (p.operation == "list") {
    auto listing = list_plans(workspace_dir);
    if (!listing) return refusal(listing.error());
    Value plans = Value::array();
    for (const auto& s : listing->plans) {
      Value e = Value::object();
      e["name"] = s.name;
      e["title"] = s.title;
      e["bytes"] = s.bytes;
      e["updated"] = s.updated;
      e["revision"] = revision_or_null(s.revision);
      plans.push_back(std::move(e));
    }
    Value v = Value::object();
    v["folder"] = kFolder;
    v["truncated"] = listing->truncated;
    v["detail"] = "Plans live at " + kFolder + "/<name>.md relative to this workspace folder.";
    v["plans"] = std::move(plans);
    return v;
  }
  if (p.operation == "read") {
    // An absent limit becomes 32768 bytes; read_plan_page then clamps whatever it is given and
    // reports the result as effective_limit.
    auto page = read_plan_page(workspace_dir, p.name, p.offset, p.limit.value_or(kDefaultReadLimit));
    if (!page) return refusal(page.error());
    Value v = Value::object();
    v["name"] = page->name;
    v["title"] = page->title;
    v["bytes"] = page->bytes;
    v["revision"] = page->revision;
    v["offset"] = page->offset;
    v["next_offset"] = page->next_offset;
    v["eof"] = page->eof;
    v["effective_limit"] = page->effective_limit;
    v["content"] = page->content;
    v["detail"] = page->eof ? "Complete." : "Pass next_offset to continue; restart at 0 if revision changes.";
    return v;
  }
  if (p.operation == "write" || p.operation == "append") {
    // Permission comes before size and before any access to the folder, so a read-only
    // conversation learns the real obstacle first and leaves nothing behind on disk.
    if (!may_edit) return refusal(std::string(kReadOnly));
    if (p.content.size() > kMaxToolContentBytes) return refusal(too_large_text());
    if (p.operation == "append") {
      auto name = validate_plan_name(p.name);
      if (!name) return refusal(name.error());
      auto appended = append_plan(workspace_dir, *name, p.content, p.expected_revision);
      if (!appended) return refusal(appended.error());
      return append_answer(*name, *appended);
    }
    // Stays empty for a title, and for a name without a revision. Both make write_plan create the
    // file and refuse when one exists, so a replacement needs a name together with a revision.
    std::optional<std::string> expected;
    // A placeholder failure, since an Outcome needs some value here; both branches below assign
    // it.
    Outcome<std::string> name = std::unexpected(std::string());
    if (!p.name.empty()) {
      name = validate_plan_name(p.name);
      if (!p.expected_revision.empty()) expected = p.expected_revision;
    } else {
      name = plan_file_name_from_title(p.title);
    }
    if (!name) return refusal(name.error());
    auto written = write_plan(workspace_dir, *name, p.content, expected);
    if (!written) return refusal(written.error());
    return write_answer(*name, *written);
  }
  // run_plan_tool answers these two before it calls this function, so only a direct caller gets
  // this refusal.
  if (p.operation == "status" || p.operation == "links")
    return refusal("Plan lifecycle status and task links require the Kestrane owner context");
  // Reached only if check_plan_tool_arguments accepts an operation that has no branch above.
  return refusal("Unknown plan operation " + p.operation);
}

// Unreadable arguments count as not being a list; run_plan_tool then words the failure.
bool lists_plans(const Value& arguments) {
  auto read = read_plan_arguments(arguments);
  return read && read->operation == "list";
}

Outcome<Value> run_plan_tool(const PlanToolContext& ctx, const Value& arguments) {
  auto read = read_plan_arguments(arguments);
  if (!read) return refusal(read.error().text());
  const Plan& p = *read;
  if (!ctx.workspace_dir) return refusal("This conversation's workspace no longer exists");
  const std::string& dir = *ctx.workspace_dir;

  if (p.operation == "status" || p.operation == "links") {
    auto doc = read_plan(dir, p.name);
    if (!doc) return refusal(doc.error());
    // The result is dropped on purpose: status_answer copes with a missing entry, and the file's
    // content revision is worth answering even when its metadata could not be stored.
    if (ctx.store) (void)ensure_plan_metadata(*ctx.store, ctx.workspace_id, *doc);
    static const PlanIndex kEmpty;
    // Fetched after ensure_plan_metadata, so an entry it has just added is found. Without a store
    // both answers run over an empty index, and status reports the plan as untracked.
    const PlanIndex& index = ctx.store ? ctx.store->index() : kEmpty;
    return p.operation == "status" ? status_answer(index, ctx.workspace_id, p.name, *doc)
                                   : links_answer(index, ctx.tasks, ctx.workspace_id, p.name, *doc);
  }

  const bool edit = p.operation == "write" || p.operation == "append";
  if (edit && !p.name.empty() && ctx.store) {
    // An invalid name passes through here without a word, because execute_plan_tool_operation
    // refuses it below.
    if (auto name = validate_plan_name(p.name)) {
      if (auto editable = ensure_plan_editable(find_plan_metadata(ctx.store->index(), ctx.workspace_id, *name));
          !editable)
        return refusal(editable.error());
    }
  }
  // Must follow the check above: once the file is written, a refusal would come too late.
  auto answer = execute_plan_tool_operation(dir, ctx.allow_edits, p);
  if (answer && edit) {
    // Derives the name just as execute_plan_tool_operation does; if the two ever differed, the
    // index would be told about another file than the one written.
    auto name = !p.name.empty() ? validate_plan_name(p.name) : plan_file_name_from_title(p.title);
    if (name) {
      // Runs after a conflict too, since that is also an answer. The file is read afresh, so the
      // index gets the revision now on disk, whoever wrote it.
      if (auto doc = read_plan(dir, *name); doc && ctx.store)
        (void)ensure_plan_metadata(*ctx.store, ctx.workspace_id, *doc);
    }
    if (ctx.relist) ctx.relist();
  }
  return answer;
}

Value plans_summary_json(std::span<const PlanFileEntry> entries, std::size_t limit,
                         const PlanIndex& index, std::span<const PlanTask> tasks,
                         WorkspaceId workspace) {
  Value out = Value::array();
  for (std::size_t i = 0; i < entries.size() && i < limit; ++i) {
    const PlanFileEntry& e = entries[i];
    const PlanMetadata* m = find_plan_metadata(index, workspace, e.name);
    Value v = Value::object();
    v["bytes"] = e.bytes;
    // Goes through all tasks once per entry, so the cost is entries times tasks; limit keeps the
    // first factor small.
    v["linked_tasks"] = count_linking_tasks(tasks, workspace, e.name);
    // Null marks a plan without metadata, unlike status_answer, which reports revision 0 and
    // tracked false.
    v["metadata_revision"] = m ? Value(m->metadata_revision) : Value(nullptr);
    v["name"] = e.name;
    v["status"] = m ? plan_status_to_json_value(m->status) : Value(nullptr);
    v["updated"] = e.updated;
    out.push_back(std::move(v));
  }
  return out;
}

Value list_plans_summary(const PlanIndex& index, std::span<const PlanTask> tasks,
                         WorkspaceId workspace, std::string_view workspace_dir) {
  Value v = Value::object();
  v["folder"] = kFolder;
  auto listing = list_plan_files(workspace_dir);
  if (!listing) {
    v["error"] = listing.error();
    return v;
  }
  // Counts every listed file, not just those described: with 40 files, count is 40 and plans holds
  // the first 16. truncated speaks of the folder scan, not of this cut.
  v["count"] = listing->entries.size();
  v["detail"] =
      "Durable Markdown plans for this workspace. Names and sizes only; use kestrane_plan list for "
      "titles and revisions, read for content.";
  v["plans"] = plans_summary_json(listing->entries, kSummaryPlans, index, tasks, workspace);
  v["truncated"] = listing->truncated;
  return v;
}

// Uses the same error and folder keys as a failed listing, so one check for error covers both.
Value missing_workspace_summary() {
  Value v = Value::object();
  v["error"] = "Workspace no longer exists";
  v["folder"] = kFolder;
  return v;
}

}  // namespace kestrane::plans
