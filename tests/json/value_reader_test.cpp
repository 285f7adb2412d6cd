// Reading records from parsed JSON values: no positions, keys in ascending order,
// the value path's own wording for enums and surplus elements.
#include <gtest/gtest.h>

#include "json/parsed_text.h"
#include "json/sample_records.h"
#include "json/shared_value.h"

namespace kj = kestrane::json;
using sample::Account;
using sample::Dispatch;
using sample::Graph;
using sample::GroupRecord;
using sample::GroupScope;
using sample::Placement;
using sample::PlanStatus;
using sample::SampleEffect;
using sample::SampleProvenance;
using sample::SampleScope;
using sample::TaskStep;
using sample::Workspace;

namespace {

using json_tests::parse;

// Also read as a shared value: the same outcome, the value left whole.
template <class T>
std::string value_outcome(std::string_view text) {
  // The text is parsed afresh for each use: one value goes to the shared read, a second parse
  // checks that the read left it unchanged, and a third is handed over as a temporary. Both
  // outcomes must agree before the wording is returned, so a row that passes through here covers
  // two readers. The checks are EXPECT rather than ASSERT because an ASSERT can't be used in a
  // function that returns a string.
  const kj::Value value = parse(text);
  auto shared = kj::read_shared_value<T>(value);
  EXPECT_EQ(value, parse(text)) << text;
  auto r = kj::read_value<T>(parse(text));
  EXPECT_EQ(shared ? std::string("ok") : shared.error().text(), r ? std::string("ok") : r.error().text()) << text;
  return r ? std::string("ok") : r.error().text();
}

}  // namespace

// Each row pins the exact wording for one bad field of the same record. An unknown member such as
// `zzz` is skipped here, unlike in TaskStep, which refuses unknown fields.
TEST(ValueReader, ScalarsAndRecords) {
  struct Tc {
    std::string in, out;
  };
  // The prefix holds the three required members and leaves the object open, so a row must add one
  // more member and the closing brace.
  const std::string prefix = R"({"name":"n","directory":"d","groups":[],)";
  // The array rows read the record by position. `[{},1,{},"n","d",[],[],[],7]` fills eight fields
  // and fails on the ninth element. `[{},1]` reports length 3, not 2: the element at index 2,
  // `room_frames`, may be absent, and `name` at index 3 is the first that may not.
  for (const auto& [in, out] : std::vector<Tc>{
           {prefix + R"("id":5.0})", "invalid type: floating point `5.0`, expected u64"},
           {prefix + R"("id":-1})", "invalid value: integer `-1`, expected u64"},
           {prefix + R"("id":"5"})", "invalid type: string \"5\", expected u64"},
           {prefix + R"("group_ids":null})", "invalid type: null, expected a sequence"},
           {prefix + R"("seats":[1,2,-3,"x"]})", "invalid value: integer `-3`, expected usize"},
           {prefix + R"("zzz":{"any":[1,2]}})", "ok"},
           {R"({"name":"n"})", "missing field `directory`"},
           {"{}", "missing field `name`"},
           {"null", "invalid type: null, expected struct Workspace"},
           {R"("abc")", "invalid type: string \"abc\", expected struct Workspace"},
           {"[{},1,{},\"n\",\"d\",[],[],[],7]", "invalid length 9, expected fewer elements in array"},
           {"[{},1]", "invalid length 3, expected struct Workspace with 8 elements"},
           {prefix + R"("room_frames":{"x":[1,2,3,4]}})", "invalid value: expected key to be a number in quotes"},
           {prefix + R"("room_frames":{"1":[1,2,3]}})", "invalid length 3, expected an array of length 4"},
           {prefix + R"("room_frames":{"1":[1,2,3,4,5]}})", "invalid length 5, expected fewer elements in array"},
       }) {
    EXPECT_EQ(value_outcome<Workspace>(in), out) << in;
  }
}

// A parsed value holds its members sorted by name, so the order in the text is lost and the
// smallest bad key decides the error.
TEST(ValueReader, FirstErrorInKeyOrder) {
  // "desk" sorts before "group": its error is the one reported whatever the text order.
  EXPECT_EQ(value_outcome<Placement>(R"({"group":"x","desk":"y"})"),
            "invalid type: string \"y\", expected u32");
  // `aaa` comes last in the text but sorts before `label` and `state`, so it is refused before
  // either of them is read.
  EXPECT_EQ(value_outcome<TaskStep>(R"({"state":"done","label":"x","aaa":1})"),
            "unknown field `aaa`, expected one of `label`, `state`, `changed_at_ms`");
  EXPECT_EQ(value_outcome<TaskStep>(R"({"state":"done"})"), "missing field `label`");
  EXPECT_EQ(value_outcome<TaskStep>("[\"x\"]"), "invalid length 1, expected struct TaskStep with 3 elements");
  auto s = kj::read_value<TaskStep>(parse(R"({"state":"done","label":"x"})"));
  ASSERT_TRUE(s);
  // An absent optional field is no error and leaves the optional empty, whereas the absent `label`
  // above is refused.
  EXPECT_FALSE(s->changed_at_ms);
}

// A record and a list of records are read from the shared value member by member; what
// they read, and each refusal, is what the copy of the value reads.
TEST(ValueReader, ASharedRecordReadsAsItsCopy) {
  // The record type is passed as a std::type_identity tag because a generic lambda deduces its
  // types from arguments. On success the two records are compared, on failure the two messages.
  const auto same = [](const std::string& in, auto read) {
    using T = typename decltype(read)::type;
    const kj::Value value = parse(in);
    auto shared = kj::read_shared_value<T>(value);
    auto copied = kj::read_value<T>(parse(in));
    EXPECT_EQ(value, parse(in)) << in;
    // This must be an ASSERT: the lines below dereference both results or ask both for an error,
    // which holds only if they agree. It leaves just the lambda, so the caller's loop goes on to
    // the next row.
    ASSERT_EQ(shared.has_value(), copied.has_value()) << in;
    if (shared) EXPECT_EQ(*shared, *copied) << in;
    else EXPECT_EQ(shared.error().text(), copied.error().text()) << in;
  };
  // `display_name` is a second spelling of `name`. Giving both counts as a duplicate, reported
  // under `name` whichever of the two was read first. The array row fills the five fields in the
  // order in which the unknown-field message lists them.
  const std::vector<std::pair<std::string, std::string>> accounts = {
      {R"({"name":"a","api_key":"k","group":3,"version":4})", "ok"},
      {R"({"display_name":"a","group":null})", "ok"},
      {R"({"name":"a","display_name":"b"})", "duplicate field `name`"},
      {R"({"name":"a","api_key":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"a","zz":1})", "unknown field `zz`, expected one of `name`, `api_key`, `group`, `version`, `pin`"},
      {R"({"api_key":"k"})", "missing field `name`"},
      {R"(["a","k",null,4,5])", "ok"},
      {"7", "invalid type: integer `7`, expected struct Account"},
  };
  for (const auto& [in, out] : accounts) {
    // The first call compares the records themselves; the second pins the wording, which a mere
    // comparison of the two readers would let drift in both at once.
    same(in, std::type_identity<Account>{});
    EXPECT_EQ(value_outcome<Account>(in), out) << in;
  }
  // A list may mix forms: two objects, one of them using the other spelling of the name, and one
  // positional array that stops after its first field.
  same(R"([{"name":"a"},{"display_name":"b","pin":9},["c"]])", std::type_identity<std::vector<Account>>{});
  // The second record fails first, so the unknown `zz` in the third is not what gets reported. The
  // text given for `pin` is replaced by an ellipsis and its byte count, here 1 for `9`, so an
  // error message doesn't reveal it.
  EXPECT_EQ(value_outcome<std::vector<Account>>(R"([{"name":"a"},{"name":"b","pin":"9"},{"zz":1}])"),
            "invalid type: string \"\xE2\x80\xA6\" (redacted, 1 bytes), expected u32");  // a secret
  EXPECT_EQ(value_outcome<std::vector<Account>>(R"({"name":"a"})"), "invalid type: map, expected a sequence");
}

// An integer widens to a floating field, but nothing else is coerced. 256 is an integer of the
// right kind beyond the u8 limit of 255, hence "invalid value"; the string "true" is the wrong
// kind for a boolean, hence "invalid type".
TEST(ValueReader, FloatFieldTakesIntegers) {
  auto f = kj::read_value<double>(kj::Value(3));
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, 3.0);
  EXPECT_EQ(kj::read_value<std::uint8_t>(kj::Value(256)).error().text(),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(kj::read_value<bool>(kj::Value("true")).error().text(),
            "invalid type: string \"true\", expected a boolean");
}

TEST(ValueReader, ListStopsAtTheFirstBadElement) {
  // The first two elements are good, one by position and one by name. The third has a string for
  // its id, and the message about u64 shows that the trailing 7, which is no record at all, was
  // not the one reported.
  EXPECT_EQ(value_outcome<std::vector<GroupRecord>>(
                R"([[1,2,"a"],{"id":1,"workspace_id":2,"display_name":"b"},{"id":"x"},7])"),
            "invalid type: string \"x\", expected u64");
}

TEST(ValueReader, Enums) {
  struct Tc {
    std::string in, out;
  };
  // A variant without content is written as a bare string or as a map with one key whose value is
  // null. The number of keys is checked before their names: `x` and `y` are both unknown, yet the
  // message is about the single key.
  for (const auto& [in, out] : std::vector<Tc>{
           {R"("active")", "ok"},
           {R"({"active":null})", "ok"},
           {R"("Active")", "unknown variant `Active`, expected `active` or `complete`"},
           {R"({"active":{}})", "invalid type: map, expected unit"},
           {R"({"active":1})", "invalid type: integer `1`, expected unit"},
           {"{}", "invalid value: map, expected map with a single key"},
           {R"({"active":null,"complete":null})", "invalid value: map, expected map with a single key"},
           {R"({"x":null,"y":null})", "invalid value: map, expected map with a single key"},
           {"0", "invalid type: integer `0`, expected string or map"},
           {"null", "invalid type: null, expected string or map"},
       }) {
    EXPECT_EQ(value_outcome<PlanStatus>(in), out) << in;
  }
}

TEST(ValueReader, TaggedEnums) {
  // The tag decides which type the other members belong to, but sorted order puts `group_id` and
  // `members` ahead of `scope`. The reader therefore can't depend on meeting the tag first.
  auto g = kj::read_value<SampleScope>(parse(R"({"members":[2],"scope":"group","group_id":1})"));
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(std::get<GroupScope>(*g), (GroupScope{1, {2}}));
  EXPECT_EQ(value_outcome<SampleProvenance>(R"({"session":"s"})"), "missing field `kind`");
  // In array form the first element is the tag, so an empty array lacks `kind` just as an object
  // without it does.
  EXPECT_EQ(value_outcome<SampleProvenance>("[]"), "missing field `kind`");
  EXPECT_EQ(value_outcome<SampleProvenance>(R"({"kind":5})"), "invalid type: integer `5`, expected variant identifier");
  EXPECT_EQ(value_outcome<SampleProvenance>(R"({"kind":"x"})"),
            "unknown variant `x`, expected one of `assignee_submitted`, `session_harvested`, `sample`");
  EXPECT_EQ(value_outcome<SampleProvenance>("null"),
            "invalid type: null, expected internally tagged enum TaskResultProvenance");
  // The length counts the elements after the tag: `"s",1,2` is 3 where the variant takes 2.
  EXPECT_EQ(value_outcome<SampleProvenance>(R"(["assignee_submitted","s",1,2])"),
            "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(value_outcome<SampleProvenance>(R"({"kind":"session_harvested","session":"s","zz":1})"),
            "unknown field `zz`, expected `session`");
}

TEST(ValueReader, UnitEnumInBufferedContentAcceptsAnEmptyObject) {
  struct Holder {};
  // Inside a tagged body an enum's unit content may be null or an empty object.
  auto ok = kj::read_value<SampleScope>(parse(R"({"scope":"group","group_id":1,"members":[]})"));
  ASSERT_TRUE(ok);
  kj::ContentContext ctx;
  // This flag makes the difference. The same shape at the top level, `{"active":{}}`, is refused
  // in the Enums test with "expected unit", while buffered content lets the empty object stand for
  // null.
  ctx.buffered = true;
  PlanStatus s{};
  kj::Content c = kj::content_from_value(parse(R"({"complete":{}})"));
  EXPECT_TRUE(kj::Codec<PlanStatus>::read(std::move(c), s, ctx, {}));
  EXPECT_EQ(s, PlanStatus::complete);
}

TEST(ValueReader, LargeArrayDoesNotReserveMoreThanABound) {
  kj::Value arr = kj::Value::array();
  for (int i = 0; i < 300000; ++i) arr.push_back(i);
  // The array is passed without a move because it is read a second time below with another element
  // type.
  auto r = kj::read_value<std::vector<std::uint64_t>>(arr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 300000u);
  // 300,000 small numbers read as elements of a megabyte each: reserving by the count
  // alone would ask for 300 GB before the first element is refused.
  using Big = std::array<std::uint8_t, 1u << 20>;
  // This is the last use of the array, so it can be given away. Its element count says nothing
  // about how large the target elements are, which is why a reservation needs a bound of its own.
  auto big = kj::read_value<std::vector<Big>>(std::move(arr));
  ASSERT_FALSE(big);
  // The message names integer `0`, the first element pushed, so the read stopped there.
  EXPECT_EQ(big.error().text(), "invalid type: integer `0`, expected an array of length 1048576");
}

// Integer-keyed maps: a member name from a parsed value follows the text path's rule
// and messages, so both paths accept and refuse the same keys with the same words.
TEST(IntegerKeyedMaps, TheValuePathReadsKeysAsTheTextPathDoes) {
  // An empty message means that the key is accepted; 18446744073709551615 is the largest u64. A
  // key that starts with neither a digit nor a minus sign isn't taken as a number at all. `5x` and
  // `5 ` start as the number 5 and fail where the closing quote should follow, while `-1` and
  // `1.5` are whole numbers in JSON terms but not u64.
  const std::pair<std::string, std::string> cases[] = {
      {"5", ""},
      {"0", ""},
      {"18446744073709551615", ""},
      {"+5", "invalid value: expected key to be a number in quotes"},
      {"05", "invalid number"},
      {"", "invalid value: expected key to be a number in quotes"},
      {"x", "invalid value: expected key to be a number in quotes"},
      {" 5", "invalid value: expected key to be a number in quotes"},
      {"5 ", "expected `\"`"},
      {"5x", "expected `\"`"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"1.5", "invalid type: floating point `1.5`, expected u64"},
  };
  using Map = std::map<std::uint64_t, std::uint64_t>;
  for (const auto& [key, message] : cases) {
    // The key is pasted in unescaped, so a new case containing a quote or a backslash would have
    // to be escaped by hand.
    const std::string text = "{\"" + key + "\":1}";
    auto t = kj::read_json<Map>(text);
    auto v = kj::read_value<Map>(parse(text));
    EXPECT_EQ(v.has_value(), message.empty()) << key;
    EXPECT_EQ(t.has_value(), v.has_value()) << key;
    if (!v) {
      EXPECT_EQ(v.error().text(), message) << key;
    }
    if (!t) {
      // The text path's error also carries a position, so its bare message is compared instead of
      // the full text.
      EXPECT_EQ(t.error().message, message) << key;
    }
  }
}

TEST(ValueReader, ExternallyTaggedEnums) {
  // A bare string names a variant without content, and Dispatch carries a value, so the name alone
  // is not enough.
  EXPECT_EQ(value_outcome<SampleEffect>(R"("Dispatch")"),
            "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(value_outcome<SampleEffect>(R"({"Dispatch":7})"), "ok");
  // LaunchWorker's content must be an object. Plain records such as Placement can be read from an
  // array by position, but this variant refuses one.
  EXPECT_EQ(value_outcome<SampleEffect>(R"({"LaunchWorker":[]})"),
            "invalid type: sequence, expected struct variant");
  EXPECT_EQ(value_outcome<SampleEffect>(R"({"LaunchWorker":{"group_id":1,"template_id":2}})"),
            "missing field `display_name`");
  // As with the plain enums, a second key is refused before the content is looked at: the empty
  // LaunchWorker would otherwise lack its fields.
  EXPECT_EQ(value_outcome<SampleEffect>(R"({"Dispatch":7,"LaunchWorker":{}})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_outcome<SampleEffect>("7"), "invalid type: integer `7`, expected string or map");
  auto d = kj::read_value<SampleEffect>(parse(R"({"Dispatch":7})"));
  ASSERT_TRUE(d);
  EXPECT_EQ(std::get<Dispatch>(*d).delivery, 7u);
}

TEST(ValueReader, TuplesPairsAndBooleans) {
  using Key = std::tuple<std::uint64_t, std::uint64_t, std::uint8_t, std::uint64_t>;
  EXPECT_EQ(value_outcome<Key>("[1,2,3,4]"), "ok");
  // Too few and too many elements are worded differently: a short list names the tuple's size, a
  // surplus one asks for fewer elements.
  EXPECT_EQ(value_outcome<Key>("[1,2,3]"), "invalid length 3, expected a tuple of size 4");
  EXPECT_EQ(value_outcome<Key>("[1,2,300,4]"), "invalid value: integer `300`, expected u8");
  EXPECT_EQ(value_outcome<Key>("[1,2,3,4,5]"), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(*kj::write_json(Key{1, 2, 3, 4}), "[1,2,3,4]");
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(value_outcome<std::vector<Pair>>(R"([["a","b"],"c"])"),
            "invalid type: string \"c\", expected a tuple of size 2");
  EXPECT_EQ(value_outcome<Pair>(R"(["a"])"), "invalid length 1, expected a tuple of size 2");
  // std::vector<bool> packs its flags and gives out proxy objects instead of bool references, so
  // reading into its elements differs from other vectors. It is tried on the value path here and
  // on the text path below.
  EXPECT_EQ(value_outcome<std::vector<bool>>("[true,1]"), "invalid type: integer `1`, expected a boolean");
  auto flags = kj::read_json<std::vector<bool>>("[true,false]");
  ASSERT_TRUE(flags);
  EXPECT_EQ(*flags, (std::vector<bool>{true, false}));
  // Column 5 is the closing bracket of `[1,2]`, where the missing third element is noticed.
  EXPECT_EQ(kj::read_json<Key>("[1,2]").error().text(),
            "invalid length 2, expected a tuple of size 4 at line 1 column 5");
}

// Agent-keyed maps: every value is read before any key is turned into an id, on
// the text path and on the value path alike, so a bad value under a bad key
// reports the value. Only when all values read does the first bad key (in byte
// order) fail.
TEST(AgentKeyedMaps, ValuesAreReadBeforeKeysOnBothPaths) {
  struct OrderCase {
    std::string input;
    std::string text_message;   // read_json: message without its position
    std::string value_message;  // read_value
  };
  // The two messages differ where an enum is given a number: the text path stops at the character,
  // the value path can name the type it found. `+1` sorts before `1`, yet the empty placement
  // under `1` is reported, since keys wait until the values are read. In the last case the values
  // are complete, and the empty key sorts first and fails.
  const std::vector<OrderCase> cases = {
      {R"({"specialties":{"07":[5]}})", "expected value",
       "invalid type: integer `5`, expected string or map"},
      {R"({"specialties":{"07":["tester"]}})",
       "unknown variant `tester`, expected one of `planner`, `builder`, `reviewer`",
       "unknown variant `tester`, expected one of `planner`, `builder`, `reviewer`"},
      // "07" sorts before "5": its key is bad, but the later value is read first.
      {R"({"specialties":{"07":[],"5":[7]}})", "expected value",
       "invalid type: integer `7`, expected string or map"},
      {R"({"specialties":{"07":"builder"}})",
       "invalid type: string \"builder\", expected a sequence",
       "invalid type: string \"builder\", expected a sequence"},
      {R"({"positions":{"+1":{"group":1,"desk":2},"1":{}}})", "missing field `group`",
       "missing field `group`"},
      {R"({"positions":{"x":[1]}})",
       "invalid length 1, expected struct Placement with 3 elements",
       "invalid length 1, expected struct Placement with 3 elements"},
      // Every value reads: the keys decide.
      {R"({"specialties":{"07":[],"5":["builder"]}})", "Noncanonical agent map key",
       "Noncanonical agent map key"},
      {R"({"positions":{"1":{"group":1,"desk":2},"":[1,2,null]}})",
       "cannot parse integer from empty string", "cannot parse integer from empty string"},
  };
  for (const auto& c : cases) {
    auto t = kj::read_json<Graph>(c.input);
    ASSERT_FALSE(t) << c.input;
    // The expected messages hold no position, so the text path is compared by its bare message.
    // Each path has its own column, which is why the common helper can't serve here.
    EXPECT_EQ(t.error().message, c.text_message) << c.input;
    auto v = kj::read_value<Graph>(parse(c.input));
    ASSERT_FALSE(v) << c.input;
    EXPECT_EQ(v.error().text(), c.value_message) << c.input;
  }
}
