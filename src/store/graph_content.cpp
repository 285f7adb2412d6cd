#include "store/graph_content.h"

#include <utility>

#include "json/record.h"
#include "json/text_reader.h"
#include "store/settings_json.h"

namespace kestrane::store {
namespace {

// The host reads an action's body from buffered content, so the reader runs in
// buffered mode (a unit word may be written as a map with an empty body, and
// surplus array elements are counted "in sequence").
template <class T>
json::Result<T> read_buffered(json::Content&& value) {
  json::ContentContext ctx;
  ctx.buffered = true;
  T out{};
  if (!json::Codec<T>::read(std::move(value), out, ctx, json::FieldOptions{}))
    return std::unexpected(std::move(ctx.error));
  return out;
}

}  // namespace

json::Result<Graph> read_graph_from_content(json::Content&& value) {
  return read_buffered<Graph>(std::move(value));
}

json::Result<Link> read_link_from_content(json::Content&& value) {
  return read_buffered<Link>(std::move(value));
}

json::Result<LinkRule> read_link_rule_from_content(json::Content&& value) {
  return read_buffered<LinkRule>(std::move(value));
}

json::Result<json::Content> read_buffered_document(std::string_view text) {
  json::TextReader r(text);
  json::Content content;
  if (!json::read_content(r, content)) {
    r.position_error();
    return std::unexpected(std::move(r.error()));
  }
  if (r.peek() >= 0) {
    r.fail_peek(json::msg::trailing_characters);
    return std::unexpected(std::move(r.error()));
  }
  return content;
}

json::Result<Graph> read_graph_document(std::string_view text) {
  auto content = read_buffered_document(text);
  if (!content) return std::unexpected(std::move(content.error()));
  return read_graph_from_content(std::move(*content));
}

}  // namespace kestrane::store
