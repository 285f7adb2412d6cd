/*
 * Turns console state into JSON trees and brings a document source up to the console's revision.
 * The root is checked first, then rows that are gone are pruned, then rows with a different stamp
 * are written. The console's revision is stored last, so a call that stops part way is not taken
 * for a finished one.
 */
#include "console/console_sync.h"

#include <set>

#include "text/unicode.h"
#include "text/utf8.h"

namespace kestrane::console {

sync::Tree write_console_row_value(const ConsoleRow& row) {
  // A row that cannot be converted gives a null tree; the error itself is dropped here.
  json::Result<json::Value> value = json::to_value(row);
  return value ? std::move(*value) : sync::Tree(nullptr);
}

sync::Tree write_console_document_value(const ConsoleDocument& document) {
  json::Result<json::Value> value = json::to_value(document);
  return value ? std::move(*value) : sync::Tree(nullptr);
}

sync::Result<void> project_console_document(const ConversationConsole& console, sync::DocumentSource& source) {
  if (source.projected_revision && *source.projected_revision == console.revision) return {};
  sync::Tree root = sync::Tree::object();
  root["display_name"] = console.display_name;
  root["provider"] = console.provider;
  root["trimmed"] = console.trimmed;
  if (sync::Result<void> r = sync::check_document_memory(source, root); !r) return r;
  std::set<std::string> live;
  for (const ConsoleEntry& entry : console.rows) live.insert(std::string(std::string_view(entry.id)));
  if (sync::Result<void> r = sync::prune_source_rows(source, live); !r) return r;
  for (const ConsoleEntry& entry : console.rows) {
    const std::string id(std::string_view(entry.id));
    // An equal stamp means the source already holds this revision, so a repeat after a failure
    // skips the rows that got through.
    if (std::optional<std::uint64_t> stamp = sync::source_row_stamp(source, id); stamp && *stamp == entry.revision) {
      continue;
    }
    if (sync::Result<void> r = sync::upsert_source_row(source, write_console_row_value(console_row(entry)), entry.revision);
        !r) {
      return r;
    }
  }
  source.projected_revision = console.revision;
  return {};
}

std::string author_initials(std::string_view name) {
  std::u32string picked;
  for (std::size_t at = 0; at < name.size() && picked.size() < 2;) {
    const text::CodePoint cp = text::decode_code_point(name, at);
    at += cp.length;
    if (cp.valid && text::is_alphanumeric(cp.value)) picked.push_back(cp.value);
  }
  if (picked.empty()) return "AI";
  for (char32_t& c : picked) c = text::to_upper(c);
  // With one letter, back() is also the first: "q" becomes "Q" and then "q" again.
  if (picked.back() >= U'A' && picked.back() <= U'Z') picked.back() = picked.back() - U'A' + U'a';
  std::string out;
  for (char32_t c : picked) text::append_utf8(out, c);
  return out;
}

}  // namespace kestrane::console
