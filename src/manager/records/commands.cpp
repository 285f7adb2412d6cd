/*
 * Reads and writes manager commands and the related tool requests, mostly by naming the record
 * type and forwarding to the JSON layer. The real work is in DecisionCommand's two readers, one
 * for text and one for content already parsed. An entry keeps its "id" beside the command's own
 * keys, so both take the id out, gather the other members in a map and hand that to
 * ManagerCommand's reader. Read failures come back through the reader, the context or the returned
 * result.
 */
#include "manager/records/commands_json.h"

#include <unordered_set>

namespace kestrane::json {

// Out of line so that only this library instantiates the command variant's reader for it.
bool Codec<manager::DecisionCommand>::read(TextReader& r, manager::DecisionCommand& out,
                                           const FieldOptions& o) {
  int c = r.peek();
  // Only an object will do, as the id has to be found by its key; an array is refused here.
  if (c != '{') {
    if (c < 0) return r.fail_peek(msg::eof_value);
    return r.invalid_type(expected, o.secret);
  }
  if (!r.enter()) return false;
  r.bump();
  Content entries;
  entries.kind = Content::Kind::map;
  // The collected entries are a plain sequence that would hold a repeated key twice, so repeats
  // are caught here, before the second value is read.
  std::unordered_set<std::string> held;
  bool have_id = false;
  bool first = true;
  // Once the object is entered, failures set this and break instead of returning, so that finish
  // runs on every path out of the loop.
  bool ok = true;
  for (;;) {
    const int n = r.next_member(first);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    std::string_view key;
    if (!r.parse_str(key)) {
      ok = false;
      break;
    }
    if (key == "id") {
      if (have_id) {
        ok = r.fail_here_later(duplicate_field("id"));
        break;
      }
      if (!r.object_colon() || !Codec<std::string>::read(r, out.id, o)) {
        ok = false;
        break;
      }
      have_id = true;
      continue;
    }
    if (!held.insert(std::string(key)).second) {
      ok = r.fail_here_later(duplicate_field(key));
      break;
    }
    entries.entries.emplace_back(std::string(key), Content{});
    if (!r.object_colon() || !read_content(r, entries.entries.back().second)) {
      ok = false;
      break;
    }
  }
  // Checked only when the loop succeeded, so an earlier error is not replaced by a missing id.
  if (ok && !have_id) ok = r.fail_here_later(missing_field("id"));
  if (!r.finish(ok, '}')) return false;
  ContentContext ctx;
  ctx.buffered = true;
  // The command can be read only now, because its "op" tag may come after the fields it governs.
  // The caller's options were for the id and are not passed on.
  if (!Codec<manager::ManagerCommand>::read(std::move(entries), out.command, ctx, FieldOptions{})) {
    return r.fail_here_later(std::move(ctx.error.message));
  }
  return true;
}

bool Codec<manager::DecisionCommand>::read(Content&& c, manager::DecisionCommand& out,
                                           ContentContext& ctx, const FieldOptions& o) {
  if (c.kind != Content::Kind::map) return ctx.fail(invalid_type(describe(c, o.secret), expected));
  Content entries;
  entries.kind = Content::Kind::map;
  bool have_id = false;
  // Keys and values are moved out of c, so its entries are spent afterwards, on failure too.
  for (auto& [key, value] : c.entries) {
    if (key == "id") {
      if (have_id) return ctx.fail(duplicate_field("id"));
      if (!Codec<std::string>::read(std::move(value), out.id, ctx, o)) return false;
      have_id = true;
      continue;
    }
    entries.entries.emplace_back(std::move(key), std::move(value));
  }
  if (!have_id) return ctx.fail(missing_field("id"));
  // The context belongs to the caller, so its flag is put back whether or not the command could be
  // read.
  const bool was_buffered = ctx.buffered;
  ctx.buffered = true;
  const bool ok =
      Codec<manager::ManagerCommand>::read(std::move(entries), out.command, ctx, FieldOptions{});
  ctx.buffered = was_buffered;
  return ok;
}

}  // namespace kestrane::json

namespace kestrane::manager {

std::string write_manager_command_json(const ManagerCommand& command, json::Style style) {
  return write_record_json(command, style);
}

json::Result<ManagerCommand> read_manager_command_from_json_value(json::Value value) {
  return json::read_value<ManagerCommand>(std::move(value));
}

json::Result<ManagerCommand> read_manager_command_from_content(json::Content content) {
  json::ContentContext ctx;
  ctx.buffered = true;
  // Starts as an empty CreateTaskCommand, the variant's first alternative; on failure it is
  // discarded and only the error is returned.
  ManagerCommand out;
  if (!json::Codec<ManagerCommand>::read(std::move(content), out, ctx, json::FieldOptions{})) {
    return std::unexpected(std::move(ctx.error));
  }
  return out;
}

// The arguments are taken by value and moved on, as in the two readers below; a caller that still
// needs them passes a copy.
json::Result<WorkerReport> read_worker_report(json::Value arguments) {
  return json::read_value<WorkerReport>(std::move(arguments));
}

json::Result<CollaborationRequest> read_collaboration_request(json::Value arguments) {
  return json::read_value<CollaborationRequest>(std::move(arguments));
}

json::Result<RoleRequest> read_role_request_from_json_value(json::Value arguments) {
  return json::read_value<RoleRequest>(std::move(arguments));
}

json::Result<ControlDecision> read_control_decision_json(std::string_view text) {
  return json::read_json<ControlDecision>(text);
}

}  // namespace kestrane::manager
