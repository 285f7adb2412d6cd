// The document tree: patches, comparison, sizes and row identities.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sync/batch.h"
#include "sync/tree.h"

namespace kestrane::sync {
namespace {

// Checks the document tree's operations mostly through JSON text: inputs are parsed into trees and
// patch lists, the operation runs, and the result is written back as compact text and compared
// with an expected string. One string per case therefore covers structure, member values and
// number kinds at once. The larger tests build trees in code and close a loop instead: compare two
// trees, apply the resulting patches to a copy of the first, and require the second. The parsing
// helpers report bad input as a non-fatal failure and carry on with an empty value, so a mistyped
// case shows up as a failed expectation and the remaining cases still run.
Tree parse(std::string_view text) {
  auto v = json::read_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Tree();
}

std::string compact(const Tree& t) {
  std::string out;
  json::TextWriter w(out, json::Style::compact);
  json::write_value_tree(w, t);
  return out;
}

Patches read_patches(std::string_view text) {
  auto p = json::read_json<Patches>(text);
  EXPECT_TRUE(p) << (p ? "" : p.error().text());
  return p ? *p : Patches{};
}

std::string written(const Patches& p) {
  std::string out;
  write_document_patch_json(p, out);
  return out;
}

// Applying patches: each case a starting tree, a patch list, and the tree after or the
// failure text.
struct ApplyCase {
  std::string tree;
  std::string patches;
  std::string expected;  // the tree after, or the failure text
};

TEST(ApplyPatches, Table) {
  // Text positions count bytes, not characters. In "héllo" the é fills bytes 1 and 2, so at 1,
  // delete 2 removes exactly that letter; in "éa" position 1 falls inside the é and is refused.
  // Splice bounds allow the end itself: for three items, at 3 with delete 0 appends, while at 4,
  // or at 2 with delete 2, reaches past the end. A set, by contrast, cannot append to an array.
  const ApplyCase cases[] = {
      {"null", R"([{"op":"set","path":[],"value":{"a":1}}])", R"({"a":1})"},
      {R"({"a":1})", R"([{"op":"set","path":["b"],"value":2}])", R"({"a":1,"b":2})"},
      {"[1,2,3]", R"([{"op":"set","path":[1],"value":9}])", "[1,9,3]"},
      {"[1,2,3]", R"([{"op":"set","path":[3],"value":9}])", "Expected array member"},
      {"[1,2,3]", R"([{"op":"splice","path":[],"at":3,"delete":0,"items":[4]}])", "[1,2,3,4]"},
      {"[1,2,3]", R"([{"op":"splice","path":[],"at":1,"delete":2,"items":[]}])", "[1]"},
      {"[1,2,3]", R"([{"op":"splice","path":[],"at":1,"delete":1,"items":[7,8]}])", "[1,7,8,3]"},
      {"[1,2,3]", R"([{"op":"splice","path":[],"at":2,"delete":2,"items":[]}])", "Array patch bounds"},
      {"[1,2,3]", R"([{"op":"splice","path":[],"at":4,"delete":0,"items":[]}])", "Array patch bounds"},
      {R"({"a":[]})", R"([{"op":"splice","path":["a"],"at":0,"delete":0,"items":[1]}])", R"({"a":[1]})"},
      {R"({"a":1})", R"([{"op":"splice","path":["a"],"at":0,"delete":0,"items":[]}])", "Expected array"},
      {R"({"rows":[1]})", R"([{"op":"delete","path":["rows",0]}])", "Use splice for array deletion"},
      {R"({"a":1})", R"([{"op":"delete","path":[]}])", "Cannot delete document root"},
      {R"({"a":1})", R"([{"op":"delete","path":["b"]}])", "Missing document member"},
      {R"({"a":1,"b":2})", R"([{"op":"delete","path":["a"]}])", R"({"b":2})"},
      {"[1]", R"([{"op":"delete","path":["a"]}])", "Expected object"},
      {"[1]", R"([{"op":"set","path":["a"],"value":1}])", "Expected object"},
      {R"({"a":{}})", R"([{"op":"set","path":["b","c"],"value":1}])", "Document patch base is missing"},
      {R"({"a":[5]})", R"([{"op":"set","path":["a",1,"x"],"value":1}])", "Document patch base is missing"},
      {R"({"t":"héllo"})", R"([{"op":"text","path":["t"],"at":1,"delete":2,"text":"a"}])", R"({"t":"hallo"})"},
      {R"({"t":"éa"})", R"([{"op":"text","path":["t"],"at":1,"delete":0,"text":"x"}])", "UTF-8 patch bounds"},
      {R"({"t":"ab"})", R"([{"op":"text","path":["t"],"at":2,"delete":1,"text":"x"}])", "UTF-8 patch bounds"},
      {R"({"t":"ab"})", R"([{"op":"text","path":["t"],"at":2,"delete":0,"text":"c"}])", R"({"t":"abc"})"},
      {R"({"t":1})", R"([{"op":"text","path":["t"],"at":0,"delete":0,"text":"c"}])", "Expected text"},
      // The patches before a failing one stay applied in the tree given.
      {R"({"a":1})", R"([{"op":"set","path":["b"],"value":2},{"op":"delete","path":["c"]}])",
       "Missing document member"},
  };
  for (const ApplyCase& c : cases) {
    Tree tree = parse(c.tree);
    Result<void> r = apply_patches(tree, read_patches(c.patches));
    // The expected column serves both outcomes: the written tree on success, the error text on
    // failure. A case that fails when it should succeed therefore prints its reason in the
    // mismatch.
    EXPECT_EQ(r ? compact(tree) : r.error(), c.expected) << c.tree << " " << c.patches;
  }
}

TEST(ApplyPatches, DepthAndCountBounds) {
  // 128 segments resolve; the 129th segment of a set or delete is its last, not walked.
  Tree tree = nullptr;
  Path path;
  Tree* node = &tree;
  // Each turn turns the current node into an object and steps into its new member, so the tree and
  // the path grow together. After 129 turns the path has 129 segments and names the innermost
  // value.
  for (int i = 0; i < 129; ++i) {
    *node = Tree::object();
    node = &(*node)["k"];
    path.push_back(Segment::member("k"));
  }
  *node = 0u;
  Tree copy = tree;
  // A set walks only to the parent of its target, so 129 segments cost 128 steps. One more segment
  // needs 129 steps and is refused.
  EXPECT_TRUE(apply_patches(copy, {patch::Set{path, 1u}}));
  Path deeper = path;
  deeper.push_back(Segment::member("k"));
  Result<void> r = apply_patches(copy, {patch::Set{deeper, 1u}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Document path depth");
  // A text patch edits the value its path names, so all 129 segments are walked and the path that
  // a set accepted is too deep here. The value there is a number, so the depth error also shows
  // that the walk fails before the type is looked at.
  r = apply_patches(copy, {patch::Text{path, 0, 0, "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Document path depth");

  // 16,385 patches are refused before any of them applies.
  Tree counted = Tree::object();
  Patches many(16385, patch::Set{{Segment::member("n")}, 1u});
  r = apply_patches(counted, many);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Document patch count");
  // The tree is still empty, which tells a refusal up front from one that comes after some patches
  // were applied.
  EXPECT_TRUE(trees_equal(counted, Tree::object()));
  // Dropping one patch leaves 16,384, the largest list accepted. They all set the same member, so
  // the tree stays tiny.
  many.pop_back();
  EXPECT_TRUE(apply_patches(counted, many));
}

struct DiffCase {
  std::string old_tree;
  std::string new_tree;
  std::string patches;
};

TEST(DiffDocuments, Table) {
  // Arrays of equal length get a set per changed element; a changed length gives one splice
  // between the common start and the common end. The start is matched first, so [1,1] to [1,1,1]
  // inserts at 2, not at 0. Text works alike but keeps whole characters: é and è share their first
  // byte, yet the patch starts at 0 and deletes 2.
  const DiffCase cases[] = {
      {R"({"a":[1,{"b":"c"}]})", R"({"a":[1,{"b":"c"}]})", "[]"},
      {"null", R"({"x":1})", R"([{"op":"set","path":[],"value":{"x":1}}])"},
      {R"({"b":1})", R"({"a":1})", R"([{"op":"delete","path":["b"]},{"op":"set","path":["a"],"value":1}])"},
      {"[1,2,3]", "[1,4,3]", R"([{"op":"set","path":[1],"value":4}])"},
      {"[1,2,3]", "[1,3]", R"([{"op":"splice","path":[],"at":1,"delete":1,"items":[]}])"},
      {"[]", "[5]", R"([{"op":"splice","path":[],"at":0,"delete":0,"items":[5]}])"},
      {"[1,1]", "[1,1,1]", R"([{"op":"splice","path":[],"at":2,"delete":0,"items":[1]}])"},
      {R"("héllo")", R"("hallo")", R"([{"op":"text","path":[],"at":1,"delete":2,"text":"a"}])"},
      {R"("abc")", R"("abcabc")", R"([{"op":"text","path":[],"at":3,"delete":0,"text":"abc"}])"},
      {R"("é")", R"("è")", R"([{"op":"text","path":[],"at":0,"delete":2,"text":"è"}])"},
      {"1", "1.0", R"([{"op":"set","path":[],"value":1.0}])"},
      {"true", "false", R"([{"op":"set","path":[],"value":false}])"},
      {R"({"a":1})", "[1]", R"([{"op":"set","path":[],"value":[1]}])"},
  };
  for (const DiffCase& c : cases) {
    Patches p = diff_documents(parse(c.old_tree), parse(c.new_tree));
    // Comparing the written text also fixes the order of the patches, such as a delete of an old
    // member before the set of a new one.
    EXPECT_EQ(written(p), c.patches) << c.old_tree << " -> " << c.new_tree;
  }
}

TEST(DiffDocuments, DescendsNoDeeperThan96Segments) {
  // Wraps the leaf from the inside out, so the leaf ends up under a path of exactly depth
  // segments.
  auto nest = [](int depth, int leaf) {
    Tree t = static_cast<std::uint64_t>(leaf);
    for (int i = 0; i < depth; ++i) t = Tree{{"k", std::move(t)}};
    return t;
  };
  // The change lies 97 levels down: one Set of the whole subtree at depth 96.
  Patches p = diff_documents(nest(97, 1), nest(97, 2));
  ASSERT_EQ(p.size(), 1u);
  const auto* set = std::get_if<patch::Set>(&p[0]);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->path.size(), 96u);
  // Of the 97 levels, 96 went into the path, so one object is left around the changed leaf.
  EXPECT_EQ(compact(set->value), R"({"k":2})");
}

TEST(DiffDocuments, BoundsTheNumberOfPatches) {
  Tree a = Tree::object(), b = Tree::object();
  for (int i = 0; i < 9000; ++i) {
    a["m" + std::to_string(i)] = 0u;
    b["m" + std::to_string(i)] = 1u;
  }
  // Every member differs, and 9,000 is under the limit, so each gets a patch of its own.
  Patches p = diff_documents(a, b);
  EXPECT_EQ(p.size(), 9000u);
  Tree applied = a;
  ASSERT_TRUE(apply_patches(applied, p));
  EXPECT_TRUE(trees_equal(applied, b));
  // More than 16,384 differences become one Set of the whole tree.
  Tree c = Tree::object(), d = Tree::object();
  for (int i = 0; i < 17000; ++i) {
    c["m" + std::to_string(i)] = 0u;
    d["m" + std::to_string(i)] = 1u;
  }
  p = diff_documents(c, d);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(std::get<patch::Set>(p[0]).path.empty());
}

// Random trees and random edits: applying the comparison gives the new tree, number kinds
// included, and the counted sizes are the lengths of the written texts.
class RandomTrees {
 public:
  // A fixed seed makes a run repeatable, but std::uniform_int_distribution may map the same engine
  // output differently in another standard library, so the trees can differ between platforms.
  explicit RandomTrees(std::uint32_t seed) : rng_(seed) {}

  // Kinds 0 to 5 are leaves and 6 to 8 are containers. At depth 0 or less only leaves can be
  // drawn, which ends the recursion.
  Tree make(int depth) {
    const int kind = pick(depth > 0 ? 9 : 6);
    switch (kind) {
      case 0: return nullptr;
      case 1: return pick(2) == 1;
      case 2: return static_cast<std::uint64_t>(pick(3));
      case 3: return static_cast<double>(pick(3));  // 1.0 beside 1
      // Gives -1 to -3 and never 0, because a signed value that is not negative counts as the
      // unsigned kind.
      case 4: return -static_cast<std::int64_t>(pick(3) + 1);
      case 5: return text();
      case 6:
      case 7: {
        Tree a = Tree::array();
        const int n = pick(5);
        for (int i = 0; i < n; ++i) a.push_back(make(depth - 1));
        return a;
      }
      default: {
        Tree o = Tree::object();
        const int n = pick(5);
        // With only six possible names a draw can repeat and overwrite an earlier member, so the
        // object may hold fewer than n members. The small range also lets later edits hit existing
        // names.
        for (int i = 0; i < n; ++i) o[std::string(1, static_cast<char>('a' + pick(6)))] = make(depth - 1);
        return o;
      }
    }
  }

  // A copy of t with a few random changes.
  Tree edit(const Tree& t, int depth) {
    if (pick(6) == 0) return make(depth);
    if (t.is_array()) {
      Tree a = t;
      // The emptiness test must come before the pick, which needs at least one choice. The chosen
      // slot receives an edited copy of the first element.
      if (!a.empty() && pick(2)) a[static_cast<std::size_t>(pick(static_cast<int>(a.size())))] = edit(a[0], depth - 1);
      if (pick(3) == 0) a.push_back(make(depth - 1));
      if (!a.empty() && pick(3) == 0) a.erase(a.begin() + pick(static_cast<int>(a.size())));
      return a;
    }
    if (t.is_object()) {
      Tree o = t;
      // The loop variables refer to the members of the copy, so assigning to v changes o and
      // leaves t as it was.
      for (auto& [k, v] : o.items()) {
        if (pick(2)) v = edit(v, depth - 1);
      }
      if (pick(3) == 0) o[std::string(1, static_cast<char>('a' + pick(6)))] = make(depth - 1);
      if (!o.empty() && pick(3) == 0) o.erase(o.begin());
      return o;
    }
    // Appending keeps the old text as a common start, which leads the comparison to text patches
    // within a string.
    if (t.is_string() && pick(2)) return t.get<std::string>() + text();
    return t;
  }

  // Returns 0 to n - 1. n must be at least 1, since the distribution requires its lower bound not
  // to exceed its upper one.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  std::string text() {
    // The pieces mix UTF-8 characters of one to four bytes with characters that JSON has to
    // escape, so the written length differs from the character count and often from the byte
    // count. The bound in the pick below must match the number of pieces.
    static const char* pieces[] = {"a", "é", "中", "😀", "\n", "\"", "\\", "\x01", "b"};
    std::string s;
    const int n = pick(5);
    for (int i = 0; i < n; ++i) s += pieces[pick(9)];
    return s;
  }
  std::mt19937 rng_;
};

TEST(DiffDocuments, RandomTreesRoundTrip) {
  RandomTrees gen(20260101);
  for (int round = 0; round < 400; ++round) {
    Tree a = gen.make(5);
    Tree b = gen.edit(a, 5);
    Patches p = diff_documents(a, b);
    Tree applied = a;
    ASSERT_TRUE(apply_patches(applied, p)) << compact(a) << " -> " << compact(b);
    EXPECT_TRUE(trees_equal(applied, b)) << compact(a) << " -> " << compact(b) << " got " << compact(applied);
    // The size is counted separately from the writer, so every escape and number form must be
    // measured exactly as it is written.
    EXPECT_EQ(*encoded_value_size(b), compact(b).size());
    EXPECT_EQ(*encoded_patches_size(p), written(p).size());
    // The written patches read back as the same list.
    EXPECT_TRUE(patch_lists_equal(read_patches(written(p)), p));
  }
}

TEST(DiffDocuments, DeepAndWideTreesRoundTrip) {
  // 100 levels deep: the comparison stops at 96 and sets the rest whole.
  Tree deep = Tree::array({1u});
  for (int i = 0; i < 99; ++i) deep = Tree::array({std::move(deep), 1.0});
  Tree other = deep;
  Tree* node = &other;
  // Follows the first element 99 times to reach the innermost array. The pointer stays valid
  // because no array on the way is resized.
  for (int i = 0; i < 99; ++i) node = &(*node)[0];
  (*node)[0] = 1.0;  // 1 becomes 1.0 at the bottom
  Patches p = diff_documents(deep, other);
  ASSERT_EQ(p.size(), 1u);
  Tree applied = deep;
  ASSERT_TRUE(apply_patches(applied, p));
  EXPECT_TRUE(trees_equal(applied, other));
  // Confirms that the change of number kind is visible to the comparison; without this the check
  // above could pass with no patch applied.
  EXPECT_FALSE(trees_equal(applied, deep));

  // Over 8,192 differences: the later ones are Sets of their subtrees, the result equal.
  Tree wide = Tree::array(), changed = Tree::array();
  // Each element differs in a number kind and in a text, so separate patches would come to 18,000,
  // more than a list may hold.
  for (int i = 0; i < 9000; ++i) {
    wide.push_back(Tree{{"v", 1u}, {"t", "héllo"}});
    changed.push_back(Tree{{"v", 1.0}, {"t", "hallo"}});
  }
  p = diff_documents(wide, changed);
  applied = wide;
  ASSERT_TRUE(apply_patches(applied, p));
  EXPECT_TRUE(trees_equal(applied, changed));
  EXPECT_LE(p.size(), 16384u);
}

TEST(TreesEqual, NumberKinds) {
  EXPECT_FALSE(trees_equal(Tree(1u), Tree(1.0)));
  EXPECT_TRUE(trees_equal(Tree(static_cast<std::int64_t>(5)), Tree(5u)));  // a signed 5 is unsigned
  EXPECT_FALSE(trees_equal(Tree(static_cast<std::int64_t>(-5)), Tree(5u)));
  EXPECT_FALSE(trees_equal(parse(R"({"a":1})"), parse(R"({"a":1.0})")));
  EXPECT_TRUE(trees_equal(parse(R"({"a":[1,"x"]})"), parse(R"({"a":[1,"x"]})")));
}

TEST(RowIdentity, Table) {
  const std::string output = R"("output":"")";
  // An id has 1 to 192 bytes and no characters outside ASCII. The key must be an array of four
  // unsigned integers, so 1.0 is refused as firmly as -1. The third number cannot be 256, and a
  // missing output fails with the same text as an oversized one.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":"r1","key":[1,2,3,4],"output":"x"})", "r1"},
      {R"({"id":"","key":[1,2,3,4],"output":""})", "Invalid row identity"},
      {R"({"key":[1,2,3,4],"output":""})", "Invalid row identity"},
      {R"({"id":"é","key":[1,2,3,4],"output":""})", "Invalid row identity"},
      {"{\"id\":\"" + std::string(193, 'a') + "\",\"key\":[1,2,3,4],\"output\":\"\"}", "Invalid row identity"},
      {"{\"id\":\"" + std::string(192, 'a') + "\",\"key\":[1,2,3,4],\"output\":\"\"}", std::string(192, 'a')},
      {R"({"id":"r","key":[1,2,3],"output":""})", "Invalid row chronology"},
      {R"({"id":"r","key":"1,2,3,4","output":""})", "Invalid row chronology"},
      {R"({"id":"r","key":[1,2,-1,0],"output":""})", "Invalid row chronology integer"},
      {R"({"id":"r","key":[1,2,1.0,0],"output":""})", "Invalid row chronology integer"},
      {R"({"id":"r","key":[1,2,256,0],"output":""})", "Invalid transcript row bounds"},
      {R"({"id":"r","key":[1,2,255,0]})", "Invalid transcript row bounds"},
      {"{\"id\":\"r\",\"key\":[1,2,255,0],\"output\":\"" + std::string(262401, 'o') + "\"}",
       "Invalid transcript row bounds"},
      {"[1]", "Invalid row identity"},
  };
  for (const auto& [row, expected] : cases) {
    Result<RowIdentity> r = read_row_identity(parse(row));
    // The row is cut to 80 bytes in the message because one case carries an output of more than
    // 262,000.
    EXPECT_EQ(r ? r->id : r.error(), expected) << row.substr(0, 80);
  }
}

TEST(Patches, WireReading) {
  // Patches are read inside a delta's buffered body, where a tag may be an index.
  auto error_of = [](std::string_view patches) {
    auto d = read_delta_json(R"({"change":"root","patches":)" + std::string(patches) + "}");
    return d ? std::string("ok") : d.error().message;
  };
  EXPECT_EQ(error_of(R"([{"op":"set","path":[],"value":null}])"), "ok");
  // Indexes follow the order set, delete, splice, text from 0, so 3 reads as a text patch and 4 is
  // out of range.
  EXPECT_EQ(error_of(R"([{"op":3,"path":[],"at":0,"delete":0,"text":""}])"), "ok");
  EXPECT_EQ(error_of(R"([{"op":4,"path":[]}])"), "invalid value: integer `4`, expected variant index 0 <= i < 4");
  EXPECT_EQ(error_of(R"([{"op":"Text","path":[]}])"),
            "unknown variant `Text`, expected one of `set`, `delete`, `splice`, `text`");
  EXPECT_EQ(error_of(R"([{"op":"set","path":[-1],"value":1}])"),
            "data did not match any variant of untagged enum Segment");
  EXPECT_EQ(error_of(R"([{"op":"set","path":[1.5],"value":1}])"),
            "data did not match any variant of untagged enum Segment");
  EXPECT_EQ(error_of(R"([{"op":"text","path":[],"at":-1,"delete":0,"text":""}])"),
            "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(error_of(R"([{"op":"text","path":[],"at":1.5,"delete":0,"text":""}])"),
            "invalid type: floating point `1.5`, expected usize");
  EXPECT_EQ(error_of(R"([{"op":"splice","path":[]}])"), "missing field `at`");
  EXPECT_EQ(error_of(R"([{"op":"delete","path":[],"value":1}])"), "unknown field `value`, expected `path`");
  EXPECT_EQ(error_of(R"([{"op":"set","path":[]}])"), "missing field `value`");
  // A patch may also be written as an array: the tag first, then the fields by position, here
  // path, at, delete and items.
  EXPECT_EQ(error_of(R"([["splice",[],0,0,[]]])"), "ok");
  // A string of digits stays a member name.
  Patches p = read_patches(R"([{"op":"set","path":["0",0],"value":1}])");
  const auto& set = std::get<patch::Set>(p[0]);
  // The JSON type alone decides: "0" in quotes names an object member, while a bare 0 is an array
  // index.
  EXPECT_FALSE(set.path[0].is_index);
  EXPECT_TRUE(set.path[1].is_index);
}

}  // namespace
}  // namespace kestrane::sync
