// The collaboration graph read from a buffered document: a viewer's action is
// parsed whole into buffered content (our text reader, with its nesting
// budget) before its body is read, so the graph, its links and its rules are
// read from that content. Reading fixes form only (member names, JSON types,
// integer ranges, canonical agent keys); the graph's limits are checked
// afterwards by validate_collaboration_graph.
#pragma once

#include <string_view>

#include "json/content.h"
#include "json/error.h"
#include "store/graph.h"

namespace kestrane::store {

// Each consumes the value; the first error ends the read.
json::Result<Graph> read_graph_from_content(json::Content&& value);
json::Result<Link> read_link_from_content(json::Content&& value);
json::Result<LinkRule> read_link_rule_from_content(json::Content&& value);

// The buffered document of one JSON text (members in the order met, repeated
// names kept, nesting bounded), with positions in its syntax errors.
json::Result<json::Content> read_buffered_document(std::string_view text);

// A graph from JSON text through its buffered document.
json::Result<Graph> read_graph_document(std::string_view text);

}  // namespace kestrane::store
