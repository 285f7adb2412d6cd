// The collaboration graph read from a buffered document, as a viewer's action
// delivers it: form only, the limits come later.
#include "store/graph_content.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane::store {
namespace {

using S = Specialty;

// Gives an empty string when the document was read, which is what a case with an empty error_part
// compares with.
std::string error_of(std::string_view text) {
  auto graph = read_graph_document(text);
  return graph ? std::string() : graph.error().message;
}

// Records may come as objects or as arrays of values by position, and an array may stop early but
// not run over: a graph takes at most 4 elements, a link 6, a rule 4. Agent keys must be plain
// decimal, since "07" or "+7" would be a second spelling of agent 7. The largest key is
// 18446744073709551615, the top of 64 bits, and one more is refused.
TEST(ReadGraphDocument, Forms) {
  struct Case {
    std::string_view text;
    std::string_view error_part;  // empty: read
  } cases[] = {
      {R"({})", ""},
      {R"([])", ""},
      {R"([{"7":["planner"]},[{"from":7,"to":8,"label":""}]])", ""},
      {R"([{},[],[],{},{}])", "invalid length 5"},
      {R"({"links":null})", "invalid type: null"},
      {R"({"rules":null})", "invalid type: null"},
      {R"({"specialties":[]})", "invalid type: sequence"},
      {R"({"positions":null})", "invalid type: null"},
      {R"({"links":[],"links":[]})", "duplicate field `links`"},
      {R"({"notes":[]})", "unknown field `notes`"},
      {R"({"specialties":{"+7":["writer"]}})", "Noncanonical agent map key"},
      {R"({"specialties":{"07":["writer"]}})", "Noncanonical agent map key"},
      {R"({"specialties":{"00":["writer"]}})", "Noncanonical agent map key"},
      {R"({"positions":{"+7":{"group":1,"x":0,"y":0}}})", "Noncanonical agent map key"},
      {R"({"specialties":{"":["writer"]}})", "empty"},
      {R"({"specialties":{"x7":["writer"]}})", "invalid digit"},
      {R"({"specialties":{"-1":["writer"]}})", "invalid digit"},
      {R"({"specialties":{"18446744073709551616":[]}})", "too large"},
      {R"({"specialties":{"18446744073709551615":[],"0":[]}})", ""},
      {R"({"specialties":{"7":"writer"}})", "invalid type"},
      {R"({"specialties":{"7":["chef"]}})", "unknown variant `chef`"},
      {R"({"links":[[1,2]]})", "struct Link with 6 elements"},
      {R"({"links":[[1,2,"x","handoff",null,null,null]]})", "invalid length 7"},
      {R"({"links":[{"from":-1,"to":2,"label":""}]})", "invalid value: integer `-1`"},
      {R"({"links":[{"from":1.0,"to":2,"label":""}]})", "invalid type: floating point"},
      {R"({"links":[{"from":"1","to":2,"label":""}]})", "invalid type: string"},
      {R"({"links":[{"from":1,"to":2,"label":"","kind":null}]})", "invalid type: null"},
      {R"({"links":[{"from":1,"to":2,"label":"","note":""}]})", "unknown field `note`"},
      {R"({"links":[{"from":1,"label":""}]})", "missing field `to`"},
      {R"({"links":[{"from":1,"to":2,"to":3,"label":""}]})", "duplicate field `to`"},
      {R"({"rules":[[[1,2,""],"t","custom"]]})", "struct LinkRule with 4 elements"},
      {R"({"rules":[[[1,2,""],"t","custom",null,null]]})", "invalid length 5"},
      {R"({"rules":[{"link":[1,2,""],"text":"t","trigger":"custom","max_attempts":65536}]})",
       "invalid value: integer `65536`"},
      {R"({"rules":[{"link":[1,2,""],"text":"t","trigger":"custom","max_attempts":-1}]})",
       "invalid value: integer `-1`"},
      {R"({"rules":[{"link":[1,2,""],"text":"t","trigger":"custom","max_attempts":"3"}]})",
       "invalid type: string"},
      {R"({"rules":[{"link":[1,2,""],"text":"t"}]})", "missing field `trigger`"},
      {R"({"links":[)", "EOF"},
      {R"({} x)", "trailing characters"},
  };
  // A failing case looks for part of the message, so the words around that part may change without
  // breaking the table.
  for (const Case& c : cases) {
    const std::string error = error_of(c.text);
    if (c.error_part.empty())
      EXPECT_EQ(error, "") << c.text;
    else
      EXPECT_NE(error.find(c.error_part), std::string::npos) << c.text << " gave: " << error;
  }
}

// A repeated agent key replaces the earlier entry, whereas a repeated field such as links is
// refused in the table above.
TEST(ReadGraphDocument, Values) {
  auto g = read_graph_document(
      R"({"positions":{"3":{"group":9,"x":1,"y":2}},)"
      R"("specialties":{"7":["builder","orchestrator","builder"],"8":["writer"],"8":["planner"],"9":[]},)"
      R"("links":[{"from":1,"to":2,"label":""},[1,2,"x","handoff"],[3,4,"y","collaborate",null,"reviewer"]],)"
      R"("rules":[{"link":[1,2,"x","handoff"],"text":"t","trigger":"work_ready"},)"
      R"([[1,2,"x","handoff"],"u","custom",null],)"
      R"({"link":[1,2,""],"text":"v","trigger":"approved","max_attempts":0}]})");
  ASSERT_TRUE(g) << g.error().message;
  // Roles form a set: builder, orchestrator, builder is accepted and leaves two members.
  EXPECT_EQ(g->specialties.at(7), (SpecialtySet{S::Orchestrator, S::Builder}));
  EXPECT_EQ(g->specialties.at(8), (SpecialtySet{S::Planner}));  // the later member wins
  EXPECT_TRUE(g->specialties.at(9).empty());
  EXPECT_EQ(g->positions.at(3), (Placement{9, 1, 2}));
  ASSERT_EQ(g->links.size(), 3u);
  // A link without a kind is a collaborate link, and a role left out stays unset. An explicit null
  // is accepted for a role, as in the third link, but not for the kind.
  EXPECT_EQ(g->links[0], (Link{1, 2, "", LinkKind::Collaborate, {}, {}}));
  // This link came as an array of four values, so its two roles were cut off at the end and read
  // as unset.
  EXPECT_EQ(g->links[1], (Link{1, 2, "x", LinkKind::Handoff, {}, {}}));
  EXPECT_EQ(g->links[2], (Link{3, 4, "y", LinkKind::Collaborate, {}, S::Reviewer}));
  ASSERT_EQ(g->rules.size(), 3u);
  // A missing max_attempts means no value, and so does null. Zero is different and must arrive as
  // 0, so that later checks can tell it from an absent limit.
  EXPECT_EQ(g->rules[0].max_attempts, std::nullopt);
  EXPECT_EQ(g->rules[1].trigger, RuleTrigger::Custom);
  EXPECT_EQ(g->rules[2].max_attempts, std::optional<std::uint16_t>(0));  // the checks refuse it
}

// Each bracket opens one more level. Without a bound, a reader that calls itself for each level
// could run out of stack on 100000 of them; with it, the text ends in an ordinary error.
TEST(ReadGraphDocument, NestingIsBounded) {
  std::string deep(100000, '[');
  const std::string error = error_of(deep);
  EXPECT_NE(error.find("recursion limit exceeded"), std::string::npos) << error;
}

// The 513 entries are one more than validate_collaboration_graph allows, yet the reader must
// return them all. A caller therefore has to validate the graph after reading it.
TEST(ReadGraphDocument, LimitsAreNotTheReadersBusiness) {
  std::string text = R"({"specialties":{)";
  // The comma goes before every entry except the first, because JSON allows none after the last.
  for (int a = 0; a < 513; ++a) text += (a ? "," : "") + ("\"" + std::to_string(a) + "\":[\"writer\"]");
  text += "}}";
  auto g = read_graph_document(text);
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(g->specialties.size(), 513u);
}

}  // namespace
}  // namespace kestrane::store
