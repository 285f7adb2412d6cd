/*
 * Moves the text of a task field into a plan file, brings it back, and recovers plan files that no
 * task refers to. Each operation is split into a step that checks the snapshot, a step that only
 * touches the plan folder, and a finishing step that changes the task through a gated save; the
 * combined functions run them in that order. The link between file and task is a one-line header
 * holding the task, its revision, the field, and the body's size and digest. Scanning fills the
 * runtime's orphan list from such headers, and re-linking or removing an orphan takes its entry
 * out again.
 */
#include "manager/runtime/field_moves.h"

#include <algorithm>
#include <charconv>

#include "json/digest.h"
#include "json/record.h"
#include "manager/engine/reports.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "plans/plans.h"
#include "text/utf8.h"

namespace kestrane::manager {
namespace {

constexpr std::size_t kExcerptCharacters = 160;
// A scan reads just the start of each plan. A header line that does not end within this page
// normally fails the suffix test, and its plan is not listed.
constexpr std::uint64_t kScanBytes = 512;

constexpr std::string_view kNoHeader = "Pinned field plan has no Kestrane journal header";
constexpr std::string_view kBadHeader = "Pinned field plan has an invalid Kestrane journal header";
constexpr std::string_view kProvenance = "Pinned field plan journal does not match its durable provenance";
constexpr std::string_view kBodyMismatch = "Pinned field plan body does not match its journal";
// Drift is reported when the first page already differs from the pinned reference; the next
// message is for a difference found after reading has begun.
constexpr std::string_view kDrifted = "Pinned plan revision drifted; re-link explicitly before re-inlining";
constexpr std::string_view kChangedDuring = "Pinned plan changed during re-inline; no task mutation was applied";

// Tests only the two ends of the line. The tokens between them are left to the callers, which must
// still handle missing or malformed ones.
bool valid_header(std::string_view line) {
  return line.starts_with(kFieldMoveHeaderPrefix) && line.ends_with(kFieldMoveHeaderSuffix);
}

// Unicode whitespace as separators of the header's tokens.
bool is_separator(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Splits on runs of separators, so repeated spaces give no empty tokens. The tokens are views into
// the header and must not outlive it.
std::vector<std::string_view> header_tokens(std::string_view header) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in_token = false;
  while (i < header.size()) {
    // The position where this character starts is kept because a token ends before its separator,
    // while i has already moved past it.
    const std::size_t at = i;
    char32_t c = static_cast<unsigned char>(header[i]);
    std::size_t len = 1;
    if (c >= 0x80) {
      // Decode one UTF-8 scalar (the header is valid UTF-8: plans are).
      if ((c & 0xE0) == 0xC0) {
        // The masks keep the payload bits of the lead byte and the loop below appends six bits per
        // following byte. For C2 A0, C2 gives 2, then 2 * 64 + 0x20 is 0xA0, a no-break space and
        // thus a separator.
        len = 2;
        c &= 0x1F;
      } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        c &= 0x0F;
      } else {
        len = 4;
        c &= 0x07;
      }
      // The bound on the header size keeps a sequence cut off at the end from being read past it.
      for (std::size_t k = 1; k < len && at + k < header.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(header[at + k]) & 0x3F);
    }
    i += len;
    if (is_separator(c)) {
      if (in_token) out.push_back(header.substr(start, at - start));
      in_token = false;
    } else if (!in_token) {
      in_token = true;
      start = at;
    }
  }
  // The last token has no separator after it, so it is added here.
  if (in_token) out.push_back(header.substr(start));
  return out;
}

// When a key occurs twice, the first token wins. Keys are passed with their "=", and must match
// from the token's start, so "bytes=" would not find "content_bytes=".
std::optional<std::string_view> first_token(std::string_view header, std::string_view key) {
  for (std::string_view t : header_tokens(header))
    if (t.starts_with(key)) return t;
  return std::nullopt;
}

// An unsigned decimal number, optionally with a leading "+".
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  // The plus sign is removed by hand because from_chars does not accept one. Only one is removed,
  // so "+5" gives 5 and "++5" gives nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end test refuses trailing text such as "12x", and the error code covers overflow and input
  // with no leading digit.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The inverse of task_field_name: the spelling must match exactly, and the two must be changed
// together or written headers can no longer be read back.
std::optional<TaskField> field_from_name(std::string_view name) {
  if (name == "Description") return TaskField::Description;
  if (name == "AcceptanceCriteria") return TaskField::AcceptanceCriteria;
  return std::nullopt;
}

std::string excerpt_of(std::string_view text) { return std::string(text::first_characters(text, kExcerptCharacters)); }

// Returns a reference into the task, so it must not be kept past a change to that task.
const std::optional<plans::PlanFieldReference>& field_reference(const ManagedTask& t, TaskField f) {
  return f == TaskField::Description ? t.description_ref : t.acceptance_criteria_ref;
}
const std::string& field_text(const ManagedTask& t, TaskField f) {
  return f == TaskField::Description ? t.description : t.acceptance_criteria;
}

// Looks at both reference fields of every task in the snapshot, since either one keeps a plan in
// use.
bool name_is_referenced(const ManagerSnapshot& s, std::string_view name) {
  return std::any_of(s.tasks.begin(), s.tasks.end(), [&](const ManagedTask& t) {
    return (t.description_ref && t.description_ref->name == name) ||
           (t.acceptance_criteria_ref && t.acceptance_criteria_ref->name == name);
  });
}

// Reads a pinned plan whole, expecting its revision and length.
Outcome<std::string> read_pinned_whole(std::string_view dir, std::string_view name, std::string_view revision,
                                       std::uint64_t total) {
  auto first = plans::read_plan_page(dir, name, 0, kPlanReadPage);
  if (!first) return refuse(first.error());
  // Comparing with the pinned values before reading on separates a plan that had already changed
  // from one that changes between pages.
  if (first->revision != revision || first->bytes != total) return refuse(std::string(kDrifted));
  std::string content = std::move(first->content);
  std::uint64_t offset = first->next_offset;
  while (offset < total) {
    auto page = plans::read_plan_page(dir, name, offset, kPlanReadPage);
    if (!page) return refuse(page.error());
    // Each page must still report the pinned revision and size, so pages of two versions are not
    // joined. Requiring next_offset to grow also guarantees that the loop ends.
    if (page->offset != offset || page->next_offset <= offset || page->revision != revision || page->bytes != total)
      return refuse(std::string(kChangedDuring));
    content += page->content;
    offset = page->next_offset;
  }
  // A final check over the joined text: the revision of a plan must equal the digest of its whole
  // content, header included. A wrong length is refused too, also when the first page was the only
  // one.
  if (offset != total || content.size() != total || json::fnv1a64_hex(content) != revision)
    return refuse(std::string(kChangedDuring));
  return content;
}

// Matches on workspace and name together, because plans in different workspace folders can share a
// name.
void drop_orphans_named(ManagerRuntime& rt, WorkspaceId workspace, std::string_view name) {
  std::erase_if(rt.field_move_orphans,
                [&](const FieldMoveOrphan& o) { return o.workspace_id == workspace && o.name == name; });
}

}  // namespace

std::string_view task_field_name(TaskField field) {
  return field == TaskField::Description ? "Description" : "AcceptanceCriteria";
}

// For task 7 at revision 3 with the description "abc", the middle reads "task=7 revision=3
// field=Description content_bytes=3 content_digest=" and then the digest. The size counts bytes,
// not characters, and covers the body only. Readers look tokens up by key, so their order is free,
// but the key spellings are not.
std::string field_move_header(TaskId task, std::uint64_t task_revision, TaskField field, std::string_view body) {
  return std::string(kFieldMoveHeaderPrefix) + "task=" + std::to_string(task) +
         " revision=" + std::to_string(task_revision) + " field=" + std::string(task_field_name(field)) +
         " content_bytes=" + std::to_string(body.size()) + " content_digest=" + json::fnv1a64_hex(body) +
         std::string(kFieldMoveHeaderSuffix);
}

// Returns what follows the key: "revision=" on the token "revision=7" gives "7". An empty value is
// returned as an empty view, not as none.
std::optional<std::string_view> find_header_value(std::string_view header, std::string_view key) {
  auto token = first_token(header, key);
  if (!token) return std::nullopt;
  return token->substr(key.size());
}

Outcome<std::string_view> verify_pinned_field_plan(std::string_view content, TaskId task,
                                                   std::uint64_t source_task_revision, TaskField field,
                                                   std::uint64_t expected_length, std::string_view expected_digest) {
  // The first line feed ends the header. Later ones belong to the body.
  const std::size_t lf = content.find('\n');
  if (lf == std::string_view::npos) return refuse(std::string(kNoHeader));
  const std::string_view header = content.substr(0, lf);
  if (!valid_header(header)) return refuse(std::string(kBadHeader));
  const auto task_token = first_token(header, "task=");
  const auto revision_token = first_token(header, "revision=");
  const auto field_value = find_header_value(header, "field=");
  const auto bytes_value = find_header_value(header, "content_bytes=");
  const auto digest_value = find_header_value(header, "content_digest=");
  const auto bytes = bytes_value ? read_unsigned(*bytes_value) : std::nullopt;
  // Task and revision are compared as text, so "task=07" does not match task 7. The byte count is
  // compared as a number, so "+5" does match 5. This step only shows that the header makes the
  // expected claims; the body is measured afterwards.
  if (!task_token || *task_token != "task=" + std::to_string(task) || !revision_token ||
      *revision_token != "revision=" + std::to_string(source_task_revision) || !field_value ||
      *field_value != task_field_name(field) || !bytes || *bytes != expected_length || !digest_value ||
      *digest_value != expected_digest)
    return refuse(std::string(kProvenance));
  const std::string_view body = content.substr(lf + 1);
  // The actual body is now held against the same size and digest, which catches an edited body
  // below an intact header.
  if (body.size() != expected_length || json::fnv1a64_hex(body) != expected_digest)
    return refuse(std::string(kBodyMismatch));
  // The result is a view into the caller's content, which must outlive it.
  return body;
}

Outcome<FieldMoveWrite> prepare_field_move(const ManagerSnapshot& s, TaskId task_id, std::uint64_t expected_revision,
                                           TaskField field, std::string_view title) {
  const ManagedTask* task = find_task(s, task_id);
  if (!task) return refuse("Task not found");
  // The revision ties the request to the text the caller saw; it is also written into the header
  // as the source revision.
  if (task->revision != expected_revision) return refuse("Task revision changed; nothing was written");
  // A field that already points to a plan is refused, so the new plan is built from inline text.
  if (field_reference(*task, field)) return refuse("Task field is already a plan reference");
  auto name = plans::plan_file_name_from_title(title);
  if (!name) return refuse(name.error());
  const std::string& body = field_text(*task, field);
  FieldMoveWrite out;
  out.name = std::move(*name);
  // The line feed is the separator that verification looks for. An empty field is allowed and
  // gives a file that ends right after it.
  out.content = field_move_header(task_id, expected_revision, field, body) + "\n" + body;
  out.excerpt = excerpt_of(body);
  return out;
}

Outcome<std::string> write_field_move_plan(std::string_view dir, const FieldMoveWrite& write) {
  auto written = plans::write_plan(dir, write.name, write.content, std::nullopt);
  if (!written) return refuse(written.error());
  // Only a newly created plan counts as success; another outcome is refused, because the name is
  // then taken by a plan that this move did not write.
  const auto* created = std::get_if<plans::PlanCreated>(&*written);
  if (!created) return refuse("A plan named " + write.name + " already exists; nothing was written");
  // The revision of the created file becomes the pin in the task's reference.
  return created->revision;
}

Outcome<std::string> finish_field_move_gated(ManagerRuntime& rt, ManagerActor actor, TaskId task_id,
                                             std::uint64_t expected_revision, TaskField field,
                                             const FieldMoveWrite& write, const Outcome<std::string>& written) {
  // A failed write is passed on before the task is touched.
  if (!written) return refuse(written.error());
  plans::PlanFieldReference reference;
  reference.name = write.name;
  reference.revision = *written;
  reference.source_task_revision = expected_revision;
  // This is the size of the whole file, header and line feed included, unlike content_bytes in the
  // header. Paged reads compare it with the size of the plan.
  reference.total_bytes = write.content.size();
  reference.excerpt = write.excerpt;
  auto moved = save_gated_mutation(rt, [&](ManagerSnapshot& s) {
    return move_task_field_record(s, actor, task_id, expected_revision, field, reference);
  });
  // The file stays on disk when the save fails, so the message must say that an effect may exist.
  // A later scan can list the file, because no task refers to it.
  if (!moved) {
    return refuse("uncertain, effect may exist: plan file " + write.name +
                  " was created but task state was not admitted; startup orphan recovery will offer it: " +
                  moved.error());
  }
  return "Moved task field to plans/" + write.name + ".md at revision " + *written;
}

Outcome<std::string> move_task_field_to_plan_gated(ManagerRuntime& rt, std::string_view dir, ManagerActor actor,
                                                   TaskId task_id, std::uint64_t expected_revision, TaskField field,
                                                   std::string_view title) {
  // The checks that need only the snapshot come first, so a refused request leaves no file behind.
  auto write = prepare_field_move(rt.snapshot, task_id, expected_revision, field, title);
  if (!write) return refuse(write.error());
  // The plan is written while the arguments are evaluated, before the finishing step begins. The
  // reverse order could save a reference to a file that does not exist.
  return finish_field_move_gated(rt, actor, task_id, expected_revision, field, *write,
                                 write_field_move_plan(dir, *write));
}

Outcome<plans::PlanFieldReference> field_reference_to_reinline(const ManagerSnapshot& s, TaskId task_id,
                                                                std::uint64_t expected_revision, TaskField field) {
  const ManagedTask* task = find_task(s, task_id);
  if (!task) return refuse("Task not found");
  if (task->revision != expected_revision) return refuse("Task revision changed");
  const auto& ref = field_reference(*task, field);
  if (!ref) return refuse("Task field is not a plan reference");
  // The reference is copied, so the file can be read without holding on to the snapshot.
  return *ref;
}

Outcome<std::string> read_reinline_body(std::string_view dir, TaskId task_id, TaskField field,
                                        const plans::PlanFieldReference& reference) {
  auto content = read_pinned_whole(dir, reference.name, reference.revision, reference.total_bytes);
  if (!content) return refuse(content.error());
  std::uint64_t source = reference.source_task_revision;
  // A source revision of 0 means that the reference does not record one, so it is taken from the
  // header. With "revision=7" there, 7 becomes the expected value, and the later check of the
  // revision token compares the header with itself.
  if (source == 0) {
    const std::size_t lf = content->find('\n');
    if (lf == std::string::npos) return refuse(std::string(kNoHeader));
    const std::string_view header = std::string_view(*content).substr(0, lf);
    if (!valid_header(header)) return refuse(std::string(kBadHeader));
    const auto value = find_header_value(header, "revision=");
    const auto parsed = value ? read_unsigned(*value) : std::nullopt;
    if (!parsed) return refuse("Pinned field plan journal has no source task revision");
    source = *parsed;
  }
  const std::size_t lf = content->find('\n');
  const std::string_view after = lf == std::string::npos ? std::string_view() : std::string_view(*content).substr(lf + 1);
  // The reference holds no body size or digest, so both are computed from the actual text and the
  // header must agree. If 12 bytes follow the header and it says 10, the plan is refused. Content
  // without a line feed gives an empty rest and is refused as having no header.
  auto body = verify_pinned_field_plan(*content, task_id, source, field, after.size(), json::fnv1a64_hex(after));
  if (!body) return refuse(body.error());
  // The body is copied because the view points into content, which ends with this function.
  return std::string(*body);
}

Outcome<std::string> finish_reinline_gated(ManagerRuntime& rt, ManagerActor actor, TaskId task_id,
                                           std::uint64_t expected_revision, TaskField field, std::string_view name,
                                           const Outcome<std::string>& body) {
  if (!body) return refuse(body.error());
  // The task changes only after the body has been read and verified in full. The plan file itself
  // is not deleted here.
  auto done = save_gated_mutation(rt, [&](ManagerSnapshot& s) {
    return reinline_task_field(s, actor, task_id, expected_revision, field, *body);
  });
  if (!done) return refuse(done.error());
  return "Re-inlined " + std::string(task_field_name(field)) + " from pinned plan " + std::string(name);
}

Outcome<std::string> reinline_task_field_gated(ManagerRuntime& rt, std::string_view dir, ManagerActor actor,
                                               TaskId task_id, std::uint64_t expected_revision, TaskField field) {
  // The pinned reference is taken from the current snapshot and used for both the file read and
  // the name in the final message.
  auto reference = field_reference_to_reinline(rt.snapshot, task_id, expected_revision, field);
  if (!reference) return refuse(reference.error());
  return finish_reinline_gated(rt, actor, task_id, expected_revision, field, reference->name,
                               read_reinline_body(dir, task_id, field, *reference));
}

// Rebuilds the list from nothing, so entries of an earlier scan do not linger. The snapshot must
// be loaded first, since it decides which plans count as referenced. A folder or plan that cannot
// be read is skipped and the scan goes on.
void scan_field_move_orphans(ManagerRuntime& rt, std::span<const WorkspaceFolder> workspaces) {
  rt.field_move_orphans.clear();
  for (const auto& w : workspaces) {
    auto listing = plans::list_plan_names(w.folder);
    if (!listing) continue;
    for (const std::string& name : listing->names) {
      if (name_is_referenced(rt.snapshot, name)) continue;
      auto page = plans::read_plan_page(w.folder, name, 0, kScanBytes);
      if (!page) continue;
      std::string_view text = page->content;
      std::string_view line = text.substr(0, text.find('\n'));
      if (text.find('\n') != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      if (line.empty() || !valid_header(line)) continue;
      const auto task = find_header_value(line, "task=");
      const auto revision = find_header_value(line, "revision=");
      const auto bytes = find_header_value(line, "content_bytes=");
      const auto field = find_header_value(line, "field=");
      const auto digest = find_header_value(line, "content_digest=");
      const auto task_id = task ? read_unsigned(*task) : std::nullopt;
      const auto task_revision = revision ? read_unsigned(*revision) : std::nullopt;
      const auto content_bytes = bytes ? read_unsigned(*bytes) : std::nullopt;
      const auto which = field ? field_from_name(*field) : std::nullopt;
      // All five values must be present and readable. A partial header cannot be checked later, so
      // its plan is not offered.
      if (!task_id || !task_revision || !content_bytes || !which || !digest) continue;
      FieldMoveOrphan o;
      o.workspace_id = w.id;
      o.name = name;
      o.task_id = *task_id;
      o.task_revision = *task_revision;
      o.field = *which;
      // Revision and size describe the whole plan, not the page just read. They pin the orphan, so
      // a later change to the file is noticed before it is linked or deleted.
      o.plan_revision = page->revision;
      o.total_bytes = page->bytes;
      // The 4 skips the searched text itself. The excerpt can hold only what the first page
      // contains, and stays empty when the marker is not found there.
      if (const std::size_t end = text.find("-->\n"); end != std::string_view::npos)
        o.excerpt = excerpt_of(text.substr(end + 4));
      o.content_bytes = *content_bytes;
      o.content_digest = std::string(*digest);
      rt.field_move_orphans.push_back(std::move(o));
    }
  }
}

Outcome<void> check_orphan_plan(std::string_view dir, const FieldMoveOrphan& orphan) {
  auto first = plans::read_plan_page(dir, orphan.name, 0, kPlanReadPage);
  if (!first) return refuse(first.error());
  // Time may have passed since the scan, so the file must still be the one that was listed.
  if (first->revision != orphan.plan_revision || first->bytes != orphan.total_bytes)
    return refuse("Orphan plan changed; rescan before re-linking");
  std::string content = std::move(first->content);
  std::uint64_t offset = first->next_offset;
  while (offset < orphan.total_bytes) {
    auto page = plans::read_plan_page(dir, orphan.name, offset, kPlanReadPage);
    if (!page) return refuse(page.error());
    // The same pin is checked on each further page, and an offset that does not advance is refused
    // to keep the loop from running forever.
    if (page->revision != orphan.plan_revision || page->bytes != orphan.total_bytes || page->next_offset <= offset)
      return refuse("Orphan plan changed during re-link; nothing was linked");
    content += page->content;
    offset = page->next_offset;
  }
  const std::size_t lf = content.find('\n');
  if (lf == std::string::npos) return refuse("Orphan journal body missing");
  const std::string_view body = std::string_view(content).substr(lf + 1);
  // The size and digest recorded by the scan came from the header, so this compares the header's
  // claim with the actual body.
  if (body.size() != orphan.content_bytes || json::fnv1a64_hex(body) != orphan.content_digest)
    return refuse("Orphan journal body does not match its size/digest");
  return {};
}

Outcome<void> finish_orphan_relink_gated(ManagerRuntime& rt, ManagerActor actor, const FieldMoveOrphan& orphan,
                                         const Outcome<void>& checked) {
  if (!checked) return checked;
  plans::PlanFieldReference reference;
  reference.name = orphan.name;
  reference.revision = orphan.plan_revision;
  reference.source_task_revision = orphan.task_revision;
  reference.total_bytes = orphan.total_bytes;
  reference.excerpt = orphan.excerpt;
  // The task revision from the header serves as the expected revision, so the link is requested
  // against the state from which the text was moved.
  auto linked = save_gated_mutation(rt, [&](ManagerSnapshot& s) {
    return move_task_field_record(s, actor, orphan.task_id, orphan.task_revision, orphan.field, reference);
  });
  if (!linked) return linked;
  // The entry goes only after a successful save; a refused one leaves it in the list for another
  // attempt.
  drop_orphans_named(rt, orphan.workspace_id, orphan.name);
  return {};
}

Outcome<void> relink_field_move_orphan(ManagerRuntime& rt, std::string_view dir, ManagerActor actor,
                                       FieldMoveOrphan orphan) {
  // The orphan is held by value, so it stays intact while entries are erased from the runtime's
  // list. The file is checked before the finishing step starts.
  return finish_orphan_relink_gated(rt, actor, orphan, check_orphan_plan(dir, orphan));
}

Outcome<void> check_orphan_removal(const ManagerRuntime& rt, WorkspaceId workspace, const FieldMoveOrphan& orphan) {
  if (orphan.workspace_id != workspace) return refuse("Orphan belongs to another workspace");
  // The reference test is repeated against the current snapshot, because a task may have been
  // linked to the plan since the scan.
  if (name_is_referenced(rt.snapshot, orphan.name))
    return refuse("Plan is now linked to a task; stale orphan removal refused");
  return {};
}

Outcome<void> delete_orphan_plan(std::string_view dir, const FieldMoveOrphan& orphan) {
  auto content = read_pinned_whole(dir, orphan.name, orphan.plan_revision, orphan.total_bytes);
  if (!content) return refuse(content.error());
  // Before deletion the entire file must match the pin, and its header must name the listed task,
  // revision, field, size and digest. A plan edited since the scan is therefore kept.
  auto body = verify_pinned_field_plan(*content, orphan.task_id, orphan.task_revision, orphan.field,
                                       orphan.content_bytes, orphan.content_digest);
  if (!body) return refuse(body.error());
  return plans::delete_plan(dir, orphan.name);
}

void forget_field_move_orphan(ManagerRuntime& rt, const FieldMoveOrphan& orphan) {
  drop_orphans_named(rt, orphan.workspace_id, orphan.name);
}

Outcome<void> remove_field_move_orphan(ManagerRuntime& rt, std::string_view dir, WorkspaceId workspace,
                                       const FieldMoveOrphan& orphan) {
  if (auto allowed = check_orphan_removal(rt, workspace, orphan); !allowed) return allowed;
  // The order matters: the permission check runs before the file is touched, and the list entry is
  // dropped only once the deletion has succeeded, so a failed removal stays visible.
  if (auto deleted = delete_orphan_plan(dir, orphan); !deleted) return deleted;
  forget_field_move_orphan(rt, orphan);
  return {};
}

}  // namespace kestrane::manager
