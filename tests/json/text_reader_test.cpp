// Reading records from JSON text: syntax, layout rules, messages and positions.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "json/sample_records.h"

namespace kj = kestrane::json;
using sample::Account;
using sample::Doc;
using sample::Graph;
using sample::GroupRecord;
using sample::GroupScope;
using sample::NeedsAttention;
using sample::Placement;
using sample::PlanStatus;
using sample::ReceiptClass;
using sample::SampleEffect;
using sample::SampleManager;
using sample::SampleProvenance;
using sample::SampleScope;
using sample::Specialty;
using sample::TaskStep;
using sample::Workspace;

namespace {

// The display text of the error, or "ok".
template <class T>
std::string outcome(std::string_view text) {
  // The value read is dropped, so a case expecting "ok" checks acceptance only. Tests that care
  // about the content call read_json themselves.
  auto r = kj::read_json<T>(text);
  return r ? std::string("ok") : r.error().text();
}

// The expected side is either "ok" or the full error text with its position. Some loops below
// reuse the type for a plain pair of input and shown text.
struct Case {
  std::string input;
  std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Case. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

// Only the brackets count towards depth: nested(2, "x") gives [[x]]. Any nesting inside inner
// comes on top of that.
std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

}  // namespace

// --- the syntax of any value --------------------------------------------------

class SyntaxTest : public testing::TestWithParam<Case> {};

// The error is asked for only when the read failed. This reader takes no target type, so the texts
// here come from syntax, nesting and number range, not from a field's type.
TEST_P(SyntaxTest, AnyValueReader) {
  auto r = kj::read_json_value(GetParam().input);
  EXPECT_EQ(r ? std::string("ok") : r.error().text(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SyntaxTest,
    testing::Values(
        Case{"", "EOF while parsing a value at line 1 column 0"},
        Case{"   ", "EOF while parsing a value at line 1 column 3"},
        Case{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        Case{"\f1", "expected value at line 1 column 1"},
        Case{" \t\r\n1 \t\r\n", "ok"},
        Case{"nul", "EOF while parsing a value at line 1 column 3"},
        Case{"nulx", "expected ident at line 1 column 4"},
        Case{"tru", "EOF while parsing a value at line 1 column 3"},
        Case{"fals3", "expected ident at line 1 column 5"},
        Case{"1 2", "trailing characters at line 1 column 3"},
        Case{"[1,2", "EOF while parsing a list at line 1 column 4"},
        Case{"[1,", "EOF while parsing a value at line 1 column 3"},
        Case{"[1,]", "trailing comma at line 1 column 4"},
        Case{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Case{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        Case{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        Case{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        Case{"{a:1}", "key must be a string at line 1 column 2"},
        Case{"{,}", "key must be a string at line 1 column 2"},
        Case{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        Case{"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        Case{"\"abc", "EOF while parsing a string at line 1 column 4"},
        Case{"\"a\tb\"",
             "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Case{"\"\\x\"", "invalid escape at line 1 column 3"},
        Case{"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        Case{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        Case{"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        Case{"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        Case{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        Case{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        Case{"\"\\uD83D\\uDE00\"", "ok"},
        Case{"\"\xC3\x28\"", "invalid unicode code point at line 1 column 4"},
        Case{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        Case{"\"\xC3\xA9\"", "ok"},
        Case{"01", "invalid number at line 1 column 2"},
        Case{"-", "EOF while parsing a value at line 1 column 1"},
        Case{"-a", "invalid number at line 1 column 2"},
        Case{"1.", "EOF while parsing a value at line 1 column 2"},
        Case{"1.x", "invalid number at line 1 column 3"},
        Case{"1e", "EOF while parsing a value at line 1 column 2"},
        Case{"1e+x", "invalid number at line 1 column 4"},
        Case{"1e400", "number out of range at line 1 column 5"},
        Case{"-1e400", "number out of range at line 1 column 6"},
        Case{"1e-400", "ok"},
        Case{"123456789012345678901234567890", "ok"},
        Case{"x", "expected value at line 1 column 1"},
        Case{"\n\n  }", "expected value at line 3 column 3"},
        Case{"[\n1,\n2,\n]", "trailing comma at line 4 column 1"}));

TEST(TextReader, NumbersKeepTheirKind) {
  // The elements sit on the borders between kinds: the largest 64-bit unsigned integer and the one
  // after it, a zero with a sign, a whole number written with a fraction, and a number too small
  // for a double.
  auto v = kj::read_json_value("[0, -0, 18446744073709551615, 18446744073709551616, -1, 5.0, 1e-400]");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  // An integer zero could not hold the minus sign, so -0 becomes a double, and the sign bit is
  // checked next. This is also why a u64 field refuses -0 further down.
  EXPECT_TRUE((*v)[1].is_number_float());
  EXPECT_TRUE(std::signbit((*v)[1].get<double>()));
  EXPECT_EQ((*v)[2].get<std::uint64_t>(), UINT64_MAX);
  // One more than UINT64_MAX no longer fits an integer, so it turns into a double rather than an
  // error.
  EXPECT_TRUE((*v)[3].is_number_float());
  EXPECT_TRUE((*v)[4].is_number_integer());
  EXPECT_TRUE((*v)[5].is_number_float());
  // A number too small for a double is rounded to zero and accepted, while one too large, such as
  // 1e400, is refused.
  EXPECT_EQ((*v)[6].get<double>(), 0.0);
}

TEST(TextReader, RepeatedKeyOfAValueKeepsTheLaterOne) {
  auto v = kj::read_json_value(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  // The dump lists keys in sorted order, so a comes first although b was met first. Free-form
  // values accept a repeated key; a declared record field given twice is an error.
  EXPECT_EQ(v->dump(), R"({"a":2,"b":3})");
}

TEST(TextReader, EscapesAreDecoded) {
  // The raw string literal hands the backslashes to the reader untouched. The last two escapes
  // form one surrogate pair: 0xD83D and 0xDE00 combine to U+1F600, which is the four bytes F0 9F
  // 98 80 in UTF-8.
  auto v = kj::read_json<std::string>(R"("a\"\\\/\b\f\n\r\t\u0041\u00e9\uD83D\uDE00")");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, "a\"\\/\b\f\n\r\tA\xC3\xA9\xF0\x9F\x98\x80");
}

// --- nesting budget and skipping --------------------------------------------

TEST(TextReader, NestingBudgetAllows127Levels) {
  EXPECT_EQ(outcome<kj::Value>(nested(127)), "ok");
  // Column 128 is the bracket that goes over the budget, so the depth is checked on opening,
  // before anything inside is read.
  EXPECT_EQ(outcome<kj::Value>(nested(128)), "recursion limit exceeded at line 1 column 128");
  // None of these brackets is closed, yet the limit is reported and not the end of input: reading
  // stops at the 128th one. That keeps the depth reached independent of the input's length.
  EXPECT_EQ(outcome<kj::Value>(std::string(100000, '[')),
            "recursion limit exceeded at line 1 column 128");
}

TEST(TextReader, NestingBudgetCountsRecordsListsAndMaps) {
  // A workspace (1) whose frames map (2) holds arrays (3): nested lists of
  // strings in groups take the remaining levels.
  using Deep = std::vector<std::vector<std::vector<kj::Value>>>;
  // Typed lists and free-form values draw on the same budget: three vector levels and 124 levels
  // of kj::Value make 127.
  EXPECT_EQ(outcome<Deep>(nested(127)), "ok");
  EXPECT_EQ(outcome<Deep>(nested(128)), "recursion limit exceeded at line 1 column 128");
  // groups holds strings, so the second bracket is already a type error and the depth never
  // matters. Column 38 is the first bracket of the value, the last byte consumed before the inner
  // list is refused.
  std::string in = R"({"name":"n","directory":"d","groups":)" + nested(126) + "}";
  EXPECT_EQ(outcome<Workspace>(in), "invalid type: sequence, expected a string at line 1 column 38");
  // A record holding a free-form value: the record takes one level.
  EXPECT_EQ(outcome<Doc>(R"({"free":)" + nested(126) + "}"), "ok");
  // The text before the brackets is 8 bytes long, so the 127th bracket is at column 135. With the
  // record's own level it is the 128th, one too many.
  EXPECT_EQ(outcome<Doc>(R"({"free":)" + nested(127) + "}"),
            "recursion limit exceeded at line 1 column 135");
}

TEST(TextReader, SkippedValuesMayNestWithoutLimit) {
  // x is no field of Workspace, so its value is passed over and not built. That is why a depth far
  // beyond the budget of 127 is accepted here.
  std::string deep = nested(1000, R"({"a":[1,{"b":"c"}],"d":null})");
  EXPECT_EQ(outcome<Workspace>(R"({"x":)" + deep + R"(,"name":"n","directory":"d","groups":[]})"),
            "ok");
  // A skipper that called itself for each level would risk running out of stack on 300000
  // brackets. The skipped member stands between needed ones, so the reader must also find its
  // place again afterwards.
  EXPECT_EQ(outcome<GroupRecord>(R"({"id":1,"junk":)" + std::string(300000, '[') +
                                 std::string(300000, ']') + R"(,"workspace_id":2,"display_name":"A"})"),
            "ok");
}

TEST(TextReader, SkippedValuesMustBeWellFormed) {
  // The prefix is 44 bytes long, so the skipped value starts at column 45. In [1,] the closing
  // bracket is then at column 48, which is where the trailing comma is reported. All required
  // fields are present, so a failure can only come from the skipped value.
  const std::string prefix = R"({"name":"n","directory":"d","groups":[],"x":)";
  EXPECT_EQ(outcome<Workspace>(prefix + "[1,]}"), "trailing comma at line 1 column 48");
  EXPECT_EQ(outcome<Workspace>(prefix + "{\"a\" 1}}"), "expected `:` at line 1 column 50");
  EXPECT_EQ(outcome<Workspace>(prefix + "tru}"), "expected ident at line 1 column 48");
  EXPECT_EQ(outcome<Workspace>(prefix + "01}"), "invalid number at line 1 column 46");
  EXPECT_EQ(outcome<Workspace>(prefix + "\"\\q\"}"), "invalid escape at line 1 column 47");
  EXPECT_EQ(outcome<Workspace>(prefix + "[1 2]}"), "expected `,` or `]` at line 1 column 48");
  EXPECT_EQ(outcome<Workspace>(prefix + "[[1]"), "EOF while parsing a list at line 1 column 48");
  // Not checked in skipped values: UTF-8, surrogate pairing and number range.
  EXPECT_EQ(outcome<Workspace>(prefix + "[\"\xC3\x28\",\"\\uDC00\",1e999]}"), "ok");
}

// --- what error texts show ----------------------------------------------------

// A float in an error text is the writer's own shortest form, never hundreds of digits.
TEST(ErrorTexts, FloatsAreWrittenInTheWritersShortForm) {
  using Triple = std::tuple<std::uint64_t, std::string, std::uint32_t>;
  // The last element must be a u32, so the float is refused and the message has to write it out.
  // Exponents appear only for very large or very small numbers: 1e15 is shown in full with .0
  // added, 1e20 is not, and 0.00001 stays as it is while 1.5e-7 keeps its exponent. The column is
  // that of the number's last byte. Naming Case in each element lets the compiler deduce the
  // list's type.
  for (auto [in, out] : {Case{R"([1,"x",1e20])",
                              "invalid type: floating point `1e+20`, expected u32 at line 1 column 11"},
                         Case{R"([1,"x",1e300])",
                              "invalid type: floating point `1e+300`, expected u32 at line 1 column 12"},
                         Case{R"([1,"x",1.5e-7])",
                              "invalid type: floating point `1.5e-7`, expected u32 at line 1 column 13"},
                         Case{R"([1,"x",0.00001])",
                              "invalid type: floating point `0.00001`, expected u32 at line 1 column 14"},
                         Case{R"([1,"x",1e15])",
                              "invalid type: floating point `1000000000000000.0`, expected u32 at line 1 column 11"}}) {
    EXPECT_EQ(outcome<Triple>(in), out) << in;
  }
}

// Characters that would be invisible or misplaced in an error text are written as
// \u{hex}, as control characters are.
TEST(ErrorTexts, InvisibleCharactersOfAStringAreEscaped) {
  for (auto [in, shown] : {Case{R"(\u0085)", R"(\u{85})"},     Case{R"(\u00ad)", R"(\u{ad})"},
                           Case{R"(\u200b)", R"(\u{200b})"},   Case{R"(\u202e)", R"(\u{202e})"},
                           Case{R"(\u2028)", R"(\u{2028})"},   Case{R"(\u2029)", R"(\u{2029})"},
                           Case{R"(\ue000)", R"(\u{e000})"},   Case{R"(\uffff)", R"(\u{ffff})"},
                           Case{R"(\ufdd0)", R"(\u{fdd0})"},   Case{R"(\udb80\udc00)", R"(\u{f0000})"},
                           Case{R"(\u0001)", R"(\u{1})"},      Case{R"(\u007f)", R"(\u{7f})"},
                           Case{"a\\u00e9b", "a\xC3\xA9" "b"}, Case{R"(\u4e2d)", "\xE4\xB8\xAD"},
                           Case{R"(\n\t\"\\)", R"(\n\t\"\\)"}}) {
    // Reading a string as u64 is a sure way to a type error that quotes the decoded string.
    auto r = kj::read_json<std::uint64_t>("\"" + in + "\"");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid type: string \"" + shown + "\", expected u64") << in;
  }
}

// Spaces other than U+0020, nonspacing and enclosing marks (which would fuse with the
// quote before them) and unassigned code points are escaped too; letters, symbols,
// spacing marks and emoji of every script stay as they are.
TEST(ErrorTexts, OtherSpacesMarksAndUnassignedCodePointsAreEscaped) {
  for (auto [in, shown] : {Case{R"(\u00a0)", R"(\u{a0})"},           Case{R"(\u2003)", R"(\u{2003})"},
                           Case{R"(\u3000)", R"(\u{3000})"},         Case{R"(\u202f)", R"(\u{202f})"},
                           Case{R"(\u0301)", R"(\u{301})"},          Case{"e\\u0301", R"(e\u{301})"},
                           Case{R"(\u20dd)", R"(\u{20dd})"},         Case{R"(\u0488)", R"(\u{488})"},
                           Case{R"(\ufe0f)", R"(\u{fe0f})"},         Case{R"(\udb40\udd00)", R"(\u{e0100})"},
                           Case{R"(\u0378)", R"(\u{378})"},          Case{R"(\ud83f\udfff)", R"(\u{1ffff})"},
                           Case{R"(\ud800\udc00)", "\xF0\x90\x80\x80"}, Case{R"(\udb3f\udc00)", R"(\u{dfc00})"},
                           Case{" ", " "},                           Case{R"(\u0903)", "\xE0\xA4\x83"},
                           Case{R"(\u00e9)", "\xC3\xA9"},            Case{R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
                           Case{R"(\u20ac)", "\xE2\x82\xAC"}}) {
    auto r = kj::read_json<std::uint64_t>("\"" + in + "\"");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid type: string \"" + shown + "\", expected u64") << in;
  }
}

// Positions of layout faults: where the fault begins, not a byte after it.
TEST(ErrorTexts, FaultsAreReportedWhereTheyBegin) {
  // An exponent that no longer fits in 32 bits: at the digit that overflows.
  EXPECT_EQ(outcome<double>("1e2147483648"), "number out of range at line 1 column 12");
  // Counting starts after 1e, so the digits begin at column 3. Nine nines still fit in 32 bits and
  // the tenth does not, hence column 12, although the number goes on for four more digits.
  EXPECT_EQ(outcome<double>("1e99999999999999"), "number out of range at line 1 column 12");
  EXPECT_EQ(outcome<double>("-2.5E+2147483648"), "number out of range at line 1 column 16");
  // This exponent is the largest that fits in 32 bits, so no digit overflows. The number is
  // refused for its size, at its last byte.
  EXPECT_EQ(outcome<double>("1e2147483647"), "number out of range at line 1 column 12");
  // A zero before the exponent stays zero whatever the exponent is, so an overflowing exponent is
  // no error here. The next line does the same for a large negative exponent, where the result is
  // too small to matter.
  EXPECT_EQ(outcome<double>("0e99999999999999"), "ok");
  EXPECT_EQ(outcome<double>("1e-99999999999999"), "ok");
  // A control character in a skipped string: at the byte before it; a read string
  // reports it at the character itself.
  const std::string prefix = R"({"name":"n","directory":"d","groups":[],"x":)";
  // The skipped string opens at column 45, so b is at 47 and the control character at 48. The
  // column given is 47.
  EXPECT_EQ(outcome<Workspace>(prefix + "\"ab\x01\"}"), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 47");
  // A longer string with eleven letters, at columns 47 to 57, shows that the same rule holds
  // further into the text. The control character itself is at 58.
  EXPECT_EQ(outcome<Workspace>(prefix + "[\"abcdefghijk\x1F\"]}"),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 57");
  EXPECT_EQ(outcome<std::string>("\"ab\x01\""), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4");
}

// --- record layout: object form ---------------------------------------------

class GroupRecordText : public testing::TestWithParam<Case> {};

// The parameters are read as a whole document, so whatever follows the record must be whitespace.
TEST_P(GroupRecordText, Reads) { EXPECT_EQ(outcome<GroupRecord>(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Layout, GroupRecordText,
    testing::Values(
        Case{R"({"id":1,"workspace_id":2,"display_name":"A"})", "ok"},
        Case{R"({"display_name":"A","workspace_id":2,"id":1})", "ok"},
        Case{R"({"\u0069d":1,"workspace_id":2,"display_name":"A"})", "ok"},
        Case{"{\"id\":1,\"workspace_id\":2,\"display_name\":\"A\"} \t\r\n", "ok"},
        Case{R"({"id":1,"workspace_id":2,"display_name":"A"} x)",
             "trailing characters at line 1 column 46"},
        Case{"{}", "missing field `id` at line 1 column 2"},
        Case{R"({"id":1,"workspace_id":2})", "missing field `display_name` at line 1 column 25"},
        Case{R"({"id":1,"id":2,"workspace_id":2,"display_name":"A"})",
             "duplicate field `id` at line 1 column 12"},
        Case{R"({"id":1,"id" :x})", "duplicate field `id` at line 1 column 13"},
        Case{R"({"id":1,"ID":{"deep":[1,2,3]},"workspace_id":2,"display_name":"A"})", "ok"},
        Case{R"({"id":1,})", "trailing comma at line 1 column 9"},
        Case{R"({"id" 1})", "expected `:` at line 1 column 7"},
        Case{R"({"id":1 "x":2})", "expected `,` or `}` at line 1 column 9"},
        Case{R"({id:1})", "key must be a string at line 1 column 2"},
        Case{"null", "invalid type: null, expected struct GroupRecord at line 1 column 4"},
        Case{"true", "invalid type: boolean `true`, expected struct GroupRecord at line 1 column 4"},
        Case{R"("abc")",
             "invalid type: string \"abc\", expected struct GroupRecord at line 1 column 5"},
        Case{"7", "invalid type: integer `7`, expected struct GroupRecord at line 1 column 1"},
        Case{R"("a\tb)", "EOF while parsing a string at line 1 column 5"},
        Case{"@", "expected value at line 1 column 1"},
        Case{"[1,2,\"A\"]", "ok"},
        Case{"[1,2]", "invalid length 2, expected struct GroupRecord with 3 elements at line 1 column 5"},
        Case{"[1,2,\"A\",4]", "trailing characters at line 1 column 10"},
        Case{"[1,2,\"A\",]", "trailing comma at line 1 column 10"},
        Case{"[1,2,\"A\" 4]", "trailing characters at line 1 column 10"},
        Case{"[1,2,\"A\"", "EOF while parsing a list at line 1 column 8"}));

TEST(RecordText, LayoutErrorOfARecordThatIsNotLastPointsJustAfterIt) {
  // The position is the read index after the closing brace: column 3, not the
  // column of the following bracket.
  EXPECT_EQ(outcome<std::vector<GroupRecord>>("[{}]"), "missing field `id` at line 1 column 3");
  // The space after the braces does not move the position, which stays at column 3.
  EXPECT_EQ(outcome<std::vector<GroupRecord>>("[{} ,{}]"), "missing field `id` at line 1 column 3");
  EXPECT_EQ(outcome<std::vector<GroupRecord>>("[[1]]"),
            "invalid length 1, expected struct GroupRecord with 3 elements at line 1 column 4");
  // Columns start again on each line: on the second line the repeated id spans columns 11 to 14,
  // and the error is at its closing quote.
  EXPECT_EQ(outcome<std::vector<GroupRecord>>("[\n  {\"id\":1,\"id\":2}]"),
            "duplicate field `id` at line 2 column 14");
}

TEST(RecordText, ColumnsCountBytes) {
  // The accented letter takes two bytes, which puts the closing brace at column 28. Counting
  // characters would give 27.
  EXPECT_EQ(outcome<GroupRecord>("{\"display_name\":\"\xC3\xA9\",\"id\":1}"),
            "missing field `workspace_id` at line 1 column 28");
}

TEST(RecordText, WorkspaceDefaultsAndRequiredFields) {
  // groups is missing too, but only the first missing field in declaration order is named.
  EXPECT_EQ(outcome<Workspace>(R"({"name":"x"})"), "missing field `directory` at line 1 column 12");
  EXPECT_EQ(outcome<Workspace>(R"({"name":"x","directory":"d"})"),
            "missing field `groups` at line 1 column 28");
  auto w = kj::read_json<Workspace>(R"({"name":"x","directory":"d","groups":[]})");
  ASSERT_TRUE(w) << w.error().text();
  // The empty and zero members are what the fields left out of the input must come out as; the
  // comparison covers the whole record.
  EXPECT_EQ(*w, (Workspace{{}, 0, {}, "x", "d", {}, {}, {}}));
  // The misspelled nme is an unknown member and is dropped together with its nested value, so a
  // typing error in an optional field's name would pass unnoticed.
  EXPECT_EQ(outcome<Workspace>(R"({"name":"x","nme":{"a":[]},"directory":"d","groups":[]})"), "ok");
  EXPECT_EQ(outcome<Workspace>(R"({"name":"x","name":"y"})"),
            "duplicate field `name` at line 1 column 18");
}

TEST(RecordText, WorkspaceArrayForm) {
  // The length in the message is not the number of elements given. The first three fields have
  // defaults, so the reader gets past them even in [] and stops at the fourth, name, with a count
  // of 3.
  for (const char* in : {"[]", "[{}]", "[{},1,{}]"}) {
    EXPECT_TRUE(outcome<Workspace>(in).starts_with(
        "invalid length 3, expected struct Workspace with 8 elements at line 1 column "))
        << in;
  }
  EXPECT_EQ(outcome<Workspace>("[{},1,{},\"n\"]"),
            "invalid length 4, expected struct Workspace with 8 elements at line 1 column 13");
  EXPECT_EQ(outcome<Workspace>("[{},1,{},\"n\",\"d\"]"),
            "invalid length 5, expected struct Workspace with 8 elements at line 1 column 17");
  // Six elements are enough, because the last two fields, group_ids and seats, have defaults.
  auto w = kj::read_json<Workspace>(R"([{},1,{},"n","d",["r"]])");
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(w->id, 1u);
  EXPECT_EQ(w->groups, std::vector<std::string>{"r"});
  EXPECT_TRUE(w->group_ids.empty() && w->seats.empty());
  // All eight fields are filled, so the ninth element is one too many. It is reported at its own
  // place, column 30.
  EXPECT_EQ(outcome<Workspace>(R"([{},1,{},"n","d",["r"],[],[],9])"),
            "trailing characters at line 1 column 30");
}

TEST(RecordText, FieldTypes) {
  const std::string prefix = R"({"name":"n","directory":"d","groups":[],)";
  // The prefix is 40 bytes long and the member under test starts at column 41. For "id" the value
  // starts at 46, so -1 is reported at 47. The prefix already satisfies the required fields, so
  // the outcome depends on the added member alone.
  auto with = [&](std::string member) { return outcome<Workspace>(prefix + member + "}"); };
  EXPECT_EQ(with(R"("id":18446744073709551615)"), "ok");
  // An integer outside the range is an invalid value, while a number of another kind is an invalid
  // type, as on the next line. The cases 1.0 and 1e3 are refused although they are whole: the way
  // the number is written decides, not its amount.
  EXPECT_EQ(with(R"("id":-1)"), "invalid value: integer `-1`, expected u64 at line 1 column 47");
  EXPECT_EQ(with(R"("id":1.0)"), "invalid type: floating point `1.0`, expected u64 at line 1 column 48");
  EXPECT_EQ(with(R"("id":1e3)"), "invalid type: floating point `1000.0`, expected u64 at line 1 column 48");
  EXPECT_EQ(with(R"("id":-0)"), "invalid type: floating point `-0.0`, expected u64 at line 1 column 47");
  EXPECT_EQ(with(R"("id":1.5)"), "invalid type: floating point `1.5`, expected u64 at line 1 column 48");
  EXPECT_EQ(with(R"("id":18446744073709551616)"),
            "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 65");
  EXPECT_EQ(with(R"("id":"1")"), "invalid type: string \"1\", expected u64 at line 1 column 48");
  EXPECT_EQ(with(R"("id":01)"), "invalid number at line 1 column 47");
  EXPECT_EQ(with(R"("id":null)"), "invalid type: null, expected u64 at line 1 column 49");
  EXPECT_EQ(with(R"("seats":[1,-2])"), "invalid value: integer `-2`, expected usize at line 1 column 53");
  EXPECT_EQ(with(R"("group_ids":null)"), "invalid type: null, expected a sequence at line 1 column 56");
  // A map is refused before its brace is consumed, so the column is 52, the colon. In the case
  // above null is consumed first, which moves the column to its last byte, 56.
  EXPECT_EQ(with(R"("group_ids":{})"), "invalid type: map, expected a sequence at line 1 column 52");
  EXPECT_EQ(with(R"("room_frames":{"0":[0,0,320,260],"0":[1,2,3,4]})"), "ok");
  // A key of this map is read as a number between quotes. The letter x cannot start one, so the
  // opening quote at column 56 is reported. In the cases below, -1 and 1.5 are read as numbers and
  // then fail the usize rules, and 1x fails where the closing quote was expected.
  EXPECT_EQ(with(R"("room_frames":{"x":[0,0,320,260]})"),
            "invalid value: expected key to be a number in quotes at line 1 column 56");
  EXPECT_EQ(with(R"("room_frames":{"-1":[0,0,320,260]})"),
            "invalid value: integer `-1`, expected usize at line 1 column 58");
  EXPECT_EQ(with(R"("room_frames":{"1.5":[0,0,320,260]})"),
            "invalid type: floating point `1.5`, expected usize at line 1 column 59");
  EXPECT_EQ(with(R"("room_frames":{"1x":[]})"), "expected `\"` at line 1 column 58");
  // The array has a fixed length: too few elements are noticed at the closing bracket, too many at
  // the first extra element.
  EXPECT_EQ(with(R"("room_frames":{"0":[0,0,320]})"),
            "invalid length 3, expected an array of length 4 at line 1 column 68");
  EXPECT_EQ(with(R"("room_frames":{"0":[0,0,320,1,5]})"), "trailing characters at line 1 column 71");
  // The prefix already holds a name, and the repetition is noticed at the key, before null could
  // be refused as a string.
  EXPECT_EQ(with(R"("name":null)"), "duplicate field `name` at line 1 column 46");

  auto w = kj::read_json<Workspace>(prefix + R"("room_frames":{"0":[0,0,320,260],"0":[1,2,3,4.5]}})");
  ASSERT_TRUE(w);
  // In a map a repeated key replaces the earlier entry, unlike a repeated record field, which is
  // an error. The fourth number, 4.5 and not 260, shows that the later entry won.
  ASSERT_EQ(w->room_frames.size(), 1u);
  EXPECT_EQ(w->room_frames.at(0)[3], 4.5f);
}

TEST(RecordText, U32AndOptionals) {
  EXPECT_EQ(outcome<Placement>(R"({"group":1,"desk":4294967295})"), "ok");
  // The number is one over the largest u32. It still fits in 64 bits, so the message shows it as
  // an integer and not as a float.
  EXPECT_EQ(outcome<Placement>(R"({"group":1,"desk":4294967296})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 28");
  auto p = kj::read_json<Placement>(R"({"group":1,"desk":2,"label": null})");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->label);
  // An optional field that starts with n must spell null in full. The wrong byte, the brace at
  // column 32, is reported, and the next case runs out of input instead.
  EXPECT_EQ(outcome<Placement>(R"({"group":1,"desk":2,"label":nul})"),
            "expected ident at line 1 column 32");
  EXPECT_EQ(outcome<Placement>(R"({"group":1,"desk":2,"label":nu)"),
            "EOF while parsing a value at line 1 column 30");
  // This record refuses unknown members where GroupRecord ignores them, so a difference in case
  // alone is an error.
  EXPECT_EQ(outcome<Placement>(R"({"group":1,"desk":2,"Label":"x"})"),
            "unknown field `Label`, expected one of `group`, `desk`, `label` at line 1 column 27");
  // Optional without a default: needed in the array form.
  EXPECT_EQ(outcome<Placement>("[1,2]"),
            "invalid length 2, expected struct Placement with 3 elements at line 1 column 5");
  EXPECT_EQ(outcome<Placement>("[1,2,null]"), "ok");
  // Optional with a default: may be left out in both forms.
  auto s = kj::read_json<TaskStep>(R"(["Review","done"])");
  ASSERT_TRUE(s) << s.error().text();
  // The array stopped after two elements, so the optional third field is left empty.
  EXPECT_FALSE(s->changed_at_ms);
}

TEST(RecordText, AliasCountsAsTheSameField) {
  auto a = kj::read_json<Account>(R"({"display_name":"x"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "x");
  // version is absent from the input, so 2 is its default.
  EXPECT_EQ(a->version, 2u);
  // Both names lead to one field, so the second counts as a repetition, and the message uses the
  // field's main name whichever spelling came first.
  EXPECT_EQ(outcome<Account>(R"({"display_name":"x","name":"y"})"),
            "duplicate field `name` at line 1 column 26");
}

TEST(RecordText, SecretValuesAreNeverQuoted) {
  EXPECT_EQ(outcome<Account>(R"({"name":"x","api_key":7})"),
            "invalid type: integer `7`, expected a string at line 1 column 23");
  auto r = kj::read_json<Account>(R"({"name":"x","pin":"1234"})");
  ASSERT_FALSE(r);
  // In place of the string, the message has an ellipsis, the bytes E2 80 A6, and its length of 4
  // bytes. Only the message is compared.
  EXPECT_EQ(r.error().message,
            "invalid type: string \"\xE2\x80\xA6\" (redacted, 4 bytes), expected u32");
  // A field that is not secret shows its value.
  r = kj::read_json<Account>(R"({"name":"x","version":"1234"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: string \"1234\", expected u32");
}

TEST(RecordText, AgentKeyedMaps) {
  // The two entries use the array form and the object form of the same value type, and both are
  // accepted in one map.
  auto g = kj::read_json<Graph>(R"({"positions":{"10":[1,2,null],"9":{"group":1,"desk":1}}})");
  ASSERT_TRUE(g) << g.error().text();
  ASSERT_EQ(g->positions.size(), 2u);
  // The keys are ordered as numbers. Ordered as text, "10" would come before "9".
  EXPECT_EQ(g->positions.begin()->first, 9u);
  struct KeyCase {
    const char* key;
    const char* message;
  };
  // "05" and "+5" are valid numbers, but not in the one form a key may have, so they get a message
  // of their own. Digits are taken from left to right and the first fault wins: twenty nines
  // overflow before the x behind them is reached, while in 9x... the x comes first. An empty key
  // and a lone plus sign get different messages.
  for (auto [key, message] : {KeyCase{"05", "Noncanonical agent map key"},
                              KeyCase{"+5", "Noncanonical agent map key"},
                              KeyCase{"", "cannot parse integer from empty string"},
                              KeyCase{"+", "invalid digit found in string"},
                              KeyCase{"-5", "invalid digit found in string"},
                              KeyCase{" 5", "invalid digit found in string"},
                              KeyCase{"18446744073709551616", "number too large to fit in target type"},
                              KeyCase{"99999999999999999999x", "number too large to fit in target type"},
                              KeyCase{"9x99999999999999999999", "invalid digit found in string"}}) {
    auto r = kj::read_json<Graph>(std::string(R"({"specialties":{")") + key + R"(":[]}})");
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().message, message) << key;
  }
  // The largest 64-bit value must still parse. A single 0 is also a proper key, so the ban on
  // leading zeros must not catch it.
  EXPECT_TRUE(kj::parse_agent_map_key("18446744073709551615"));
  EXPECT_EQ(*kj::parse_agent_map_key("0"), 0u);
  // Of two bad keys the first in byte order is reported: "+5" sorts before "05".
  auto r = kj::read_json<Graph>(R"({"specialties":{"05":[],"+5":[]}})");
  ASSERT_FALSE(r);
  // Column 33 is the outer closing brace, the last byte of the input. The keys are thus judged
  // after the members were read, not as each is met.
  EXPECT_EQ(r.error().text(), "Noncanonical agent map key at line 1 column 33");
}

// --- unit enums ---------------------------------------------------------------

class EnumText : public testing::TestWithParam<Case> {};

// PlanStatus has just two names, so its messages join them with "or" in place of a list.
TEST_P(EnumText, Reads) { EXPECT_EQ(outcome<PlanStatus>(GetParam().input), GetParam().expected); }

// A name may be given as a string or as an object with that name as its single key and null as its
// value. The name is checked before the value, so {"Active":1} complains about the name. A second
// key is refused at column 14, the end of the first null. Anything that is neither a string nor an
// object gives "expected value" at its first byte, without naming its type.
INSTANTIATE_TEST_SUITE_P(
    Names, EnumText,
    testing::Values(
        Case{R"("active")", "ok"}, Case{R"( { "active" : null } )", "ok"},
        Case{R"("\u0061ctive")", "ok"},
        Case{R"("Active")", "unknown variant `Active`, expected `active` or `complete` at line 1 column 8"},
        Case{R"({"Active":1})", "unknown variant `Active`, expected `active` or `complete` at line 1 column 9"},
        Case{"{}", "expected value at line 1 column 2"},
        Case{R"({"active":null,"complete":null})", "expected value at line 1 column 14"},
        Case{R"({"active":0})", "invalid type: integer `0`, expected unit at line 1 column 11"},
        Case{R"({"active" null})", "expected `:` at line 1 column 11"},
        Case{R"({"active":nil})", "expected ident at line 1 column 12"},
        Case{R"({"active":null)", "EOF while parsing an object at line 1 column 14"},
        Case{R"({1:null})", "key must be a string at line 1 column 2"},
        Case{"0", "expected value at line 1 column 1"},
        Case{"true", "expected value at line 1 column 1"},
        Case{"null", "expected value at line 1 column 1"},
        Case{"[]", "expected value at line 1 column 1"},
        Case{"", "EOF while parsing a value at line 1 column 0"}));

TEST(EnumText, ThreeNamesAreListedWithOneOf) {
  EXPECT_EQ(outcome<ReceiptClass>(R"("done")"),
            "unknown variant `done`, expected one of `applied`, `failed`, `uncertain` at line 1 column 6");
}

TEST(EnumText, AlternativeSpellingsAreReadButNotListed) {
  auto s = kj::read_json<Specialty>(R"("architect")");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, Specialty::planner);
  // Reading and writing are not symmetric here: the alternative word is accepted, but the main one
  // is written back.
  EXPECT_EQ(*kj::write_json(*s), R"("planner")");
  // The first 69 characters end just after `reviewer`, so the test fixes the start of the list and
  // leaves open what follows it.
  EXPECT_EQ(outcome<Specialty>(R"("x")").substr(0, 69),
            "unknown variant `x`, expected one of `planner`, `builder`, `reviewer`");
}

TEST(EnumText, NestingBudgetAppliesToTheObjectForm) {
  // The 126 lists and the one object together use the full 127 levels.
  std::string in = std::string(126, '[') + R"({"active":null})" + std::string(126, ']');
  EXPECT_EQ(outcome<kj::Value>(in), "ok");
  using Deep = std::vector<PlanStatus>;
  EXPECT_EQ(outcome<Deep>(R"([{"active":null}])"), "ok");
}

// --- internally tagged enums --------------------------------------------------

TEST(TaggedText, TagMayStandAnywhere) {
  auto first = kj::read_json<SampleScope>(R"({"scope":"group","group_id":4,"members":[1]})");
  // With the tag last, the other members are met before the variant is known and must be kept
  // until then. The result must equal the one with the tag first.
  auto last = kj::read_json<SampleScope>(R"({"group_id":4,"members":[1],"scope":"group"})");
  auto middle = kj::read_json<SampleScope>(R"({"group_id":4,"scope":"group","members":[1]})");
  ASSERT_TRUE(first && last && middle) << (first ? "" : first.error().text());
  EXPECT_EQ(*first, *last);
  EXPECT_EQ(*first, *middle);
  EXPECT_EQ(std::get<GroupScope>(*first), (GroupScope{4, {1}}));
  // In the array form the tag comes first and the variant's fields follow it in order.
  auto array = kj::read_json<SampleScope>(R"(["group",4,[1]])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, *first);
  // The workspace variant accepts members it does not declare, even nested ones.
  auto unit = kj::read_json<SampleScope>(R"({"scope":"workspace","extra":{"x":1}})");
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->index(), 0u);
}

TEST(TaggedText, Errors) {
  struct Tc {
    const char* in;
    const char* out;
  };
  // In the array form the tag is not counted: ["session_harvested","s","t"] is reported as length
  // 2 where 1 was expected. A wrong tag word is reported at the tag, but the unknown member x only
  // at column 48, the object's closing brace. Strings and null are refused with the name of the
  // tagged type, since there is no form without a body.
  for (auto [in, out] : {
           Tc{R"({"kind":"session_harvested","kind":"session_harvested","session":"s"})",
              "duplicate field `kind` at line 1 column 34"},
           Tc{R"({"session":"s"})", "missing field `kind` at line 1 column 15"},
           Tc{"[]", "missing field `kind` at line 1 column 2"},
           Tc{R"({"kind":"Session_harvested"})",
              "unknown variant `Session_harvested`, expected one of `assignee_submitted`, "
              "`session_harvested`, `sample` at line 1 column 27"},
           Tc{R"({"kind":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 9"},
           Tc{"null", "invalid type: null, expected internally tagged enum TaskResultProvenance at line 1 column 4"},
           Tc{R"("session_harvested")",
              "invalid type: string \"session_harvested\", expected internally tagged enum "
              "TaskResultProvenance at line 1 column 19"},
           // Body errors come after the whole object was read.
           Tc{R"({"kind":"session_harvested"})", "missing field `session` at line 1 column 28"},
           Tc{R"({"kind":"session_harvested","session":"s","x":1})",
              "unknown field `x`, expected `session` at line 1 column 48"},
           // A repeated member of the tagged object is refused where it is met,
           // whether or not the variant declares it.
           Tc{R"({"kind":"session_harvested","session":"a","session":"b"})",
              "duplicate field `session` at line 1 column 51"},
           Tc{R"({"x":1,"x":2,"kind":"session_harvested","session":"a"})",
              "duplicate field `x` at line 1 column 10"},
           Tc{R"(["session_harvested","s","t"])",
              "invalid length 2, expected 1 element in sequence at line 1 column 29"},
           Tc{R"(["assignee_submitted","s"])",
              "invalid length 1, expected struct variant TaskResultProvenance::AssigneeSubmitted "
              "with 2 elements at line 1 column 26"},
           Tc{R"({"kind":"assignee_submitted","session":"s","turn":1.5})",
              "invalid type: floating point `1.5`, expected u64 at line 1 column 54"},
       }) {
    EXPECT_EQ(outcome<SampleProvenance>(in), out) << in;
  }
}

TEST(TaggedText, BodyErrorTakesThePositionOfTheEnclosingRecord) {
  // The inner object ends at column 26. The space after it is passed over but the comma is not,
  // which gives 27. In the next case the scope stands last, so the outer closing brace is consumed
  // as well and the column is 40.
  EXPECT_EQ(outcome<SampleManager>(R"({"scope":{"scope":"group"} ,"agent_id":1})"),
            "missing field `group_id` at line 1 column 27");
  EXPECT_EQ(outcome<SampleManager>(R"({"agent_id":1,"scope":{"scope":"group"}})"),
            "missing field `group_id` at line 1 column 40");
  // A syntax fault is different: it keeps its own place, the brace at column 54, even though it
  // lies inside a member that the variant would ignore.
  EXPECT_EQ(outcome<SampleManager>(R"({"agent_id":1,"scope":{"scope":"workspace","x":{"y":[}}})"),
            "expected value at line 1 column 54");
}

TEST(TaggedText, BufferedContentKeepsTheNestingBudget) {
  // The object takes one level, so the 127th bracket is the 128th level. It stands at column 152,
  // after 25 bytes of prefix. Unknown members of a plain record are skipped without a limit; those
  // of a tagged object count against the budget, even with the tag in front.
  std::string deep = R"({"scope":"workspace","x":)" + nested(127) + "}";
  EXPECT_EQ(outcome<SampleScope>(deep), "recursion limit exceeded at line 1 column 152");
  std::string ok = R"({"scope":"workspace","x":)" + nested(126) + "}";
  EXPECT_EQ(outcome<SampleScope>(ok), "ok");
}

// --- externally tagged enums --------------------------------------------------

TEST(ExternalText, SampleEffect) {
  struct Tc {
    const char* in;
    const char* out;
  };
  // The one key of the object names the variant, and its value is the body, in object or array
  // form. In the object form the optional fourth field of LaunchWorker may be left out, but the
  // array form needs it, if only as null. A plain string names a variant without a body, and the
  // two tried here both need one. After the body the object must close, so a second key is refused
  // at column 13, the end of the 7.
  for (auto [in, out] : {
           Tc{R"({"LaunchWorker":{"template_id":1,"group_id":2,"display_name":"w"}})", "ok"},
           Tc{R"({"LaunchWorker":{"template_id":1,"group_id":2,"display_name":"w","x":[1]}})", "ok"},
           Tc{R"({"LaunchWorker":{"template_id":1,"group_id":2}})",
              "missing field `display_name` at line 1 column 46"},
           Tc{R"({"LaunchWorker":[1,2,"w"]})",
              "invalid length 3, expected struct variant CommandEffect::LaunchWorker with 4 elements "
              "at line 1 column 25"},
           Tc{R"({"LaunchWorker":[1,2,"w",null]})", "ok"},
           Tc{R"({"LaunchWorker":5})",
              "invalid type: integer `5`, expected struct variant CommandEffect::LaunchWorker at line 1 column 17"},
           Tc{R"({"LaunchWorker":{"template_id":-1}})",
              "invalid value: integer `-1`, expected u64 at line 1 column 33"},
           Tc{R"({"NeedsAttention":{"message":"m"}})", "ok"},
           Tc{R"({"NeedsAttention":[3,"m"]})", "ok"},
           Tc{R"("LaunchWorker")",
              "invalid type: unit variant, expected struct variant at line 1 column 14"},
           Tc{R"("Dispatch")", "invalid type: unit variant, expected newtype variant at line 1 column 10"},
           Tc{R"({"Dispatch":7})", "ok"},
           Tc{R"({"Dispatch":7,"x":1})", "expected value at line 1 column 13"},
           Tc{R"({"Dispatch":7)", "EOF while parsing an object at line 1 column 13"},
           Tc{R"({"Launch":{}})",
              "unknown variant `Launch`, expected one of `Dispatch`, `LaunchWorker`, `NeedsAttention` at line 1 column 9"},
           Tc{"{}", "expected value at line 1 column 2"},
           Tc{"7", "expected value at line 1 column 1"},
       }) {
    EXPECT_EQ(outcome<SampleEffect>(in), out) << in;
  }
  auto e = kj::read_json<SampleEffect>(R"({"NeedsAttention":[3,"m"]})");
  ASSERT_TRUE(e);
  // The array form gives manager_id first and message second, and the values must land in that
  // order.
  EXPECT_EQ(std::get<NeedsAttention>(*e), (NeedsAttention{3, "m"}));
  auto d = kj::read_json<SampleEffect>(R"({"Dispatch":7})");
  ASSERT_TRUE(d);
  EXPECT_EQ(*kj::write_json(*d), R"({"Dispatch":7})");
  // This value was read from the array form, but it is written as an object with field names. The
  // value builder on the next line must produce the same text.
  EXPECT_EQ(*kj::write_json(*e), R"({"NeedsAttention":{"manager_id":3,"message":"m"}})");
  EXPECT_EQ(kj::to_value(*e)->dump(), R"({"NeedsAttention":{"manager_id":3,"message":"m"}})");
}
