// The text writer (golden files, float layout, escapes), the value builder and the
// digests.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "json/base64.h"
#include "json/digest.h"
#include "json/sample_records.h"
#include "support/golden.h"

namespace kj = kestrane::json;
using sample::GroupScope;
using sample::NotWritable;
using sample::Placement;
using sample::PlanStatus;
using sample::Sample;
using sample::SampleProvenance;
using sample::SampleScope;
using sample::TaskStep;
using sample::TaskStepState;
using sample::Workspace;
using sample::WorkspaceScope;

namespace {

// The macro is a string literal joined to the next one at compile time. The trailing slash lets a
// file name be appended directly.
const std::string fixtures = KESTRANE_SOURCE_DIR "/tests/fixtures/json/";

// Binary mode keeps the bytes as they are on disk, which matters because the result is hashed. A
// missing file is recorded as a failure but doesn't stop the caller, which then gets an empty
// string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << path;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void expect_golden(const std::string& name, const std::string& actual) {
  kestrane::testing::expect_golden("json", name, actual);
}

// The golden files, the round trip and the pinned digests below all depend on this record.
// Changing a value here means renewing both golden files and the hashes in the GoldenFixture test.
Sample sample_record() {
  Sample s;
  // The text mixes characters that need escaping with some that may pass through, plus a two-byte
  // and a four-byte UTF-8 sequence. The NUL is added as a one-character string because a literal
  // converted to std::string ends at its first NUL.
  s.text = "quote\" backslash\\ tab\t unit\x1f slash/ del\x7f \xC3\xA9 \xF0\x9F\x98\x80 nl\n cr\r bs\b ff\f nul" +
           std::string(1, '\0');
  s.flag = true;
  s.small = 255;
  // The smallest 64-bit integer has no positive counterpart, so a writer that simply negated it
  // would overflow.
  s.negative = std::numeric_limits<std::int64_t>::min();
  // Order matters: the first 13 numbers are finite, and the round-trip test cuts the list there.
  // The cut also drops the smallest and largest doubles at the end. The float list below likewise
  // has 11 finite numbers before its NaN.
  s.f64s = {1.0, 1.5, 0.1, 1e-5, 1e-6, 1e-7, 1e15, 1e16, 1000000000000000.0, -2.5e20,
            0.0, -0.0, 123456.789, std::nan(""), std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), 5e-324, 1.7976931348623157e308};
  s.f32s = {1.0f, 1.5f, 0.1f, 1e-6f, 1e-7f, 1e12f, 1e13f, 1e16f, 1000000000000000.0f,
            0.00001f, -0.0f, std::nanf("")};
  s.present = "here";
  // The keys are given out of order so that the golden files show the order written. Numeric order
  // 0, 2, 10 differs from text order 0, 10, 2.
  s.by_name = {{"b", 2}, {"a", 1}, {"B", 3}, {"\xC3\xA9", 4}};
  s.by_number = {{10, "ten"}, {2, "two"}, {0, "zero"}};
  s.status = PlanStatus::complete;
  s.steps = {TaskStep{"Review", TaskStepState::in_progress, std::nullopt},
             TaskStep{"Ship", TaskStepState::done, 1700000000000}};
  s.frame = {0, 0, 320, 260};
  s.pair = {"x", "y"};
  s.free = kj::Value::parse(R"({"z":[1,-2,3.5,{}],"a":{"y":null,"x":[]},"m":"\u0001"})");
  return s;
}

}  // namespace

TEST(Writer, CompactGolden) {
  auto text = kj::write_json(sample_record(), kj::Style::compact);
  ASSERT_TRUE(text);
  expect_golden("sample_compact.json", *text);
}

TEST(Writer, IndentedGolden) {
  auto text = kj::write_json(sample_record(), kj::Style::indented);
  ASSERT_TRUE(text);
  expect_golden("sample_indented.json", *text);
}

TEST(Writer, WrittenTextReadsBack) {
  Sample s = sample_record();
  // A null would not read back as a number, so the lists must be cut before writing.
  s.f64s.resize(13);  // without the non-finite values, which are written as null
  s.f32s.resize(11);
  for (auto style : {kj::Style::compact, kj::Style::indented}) {
    auto text = kj::write_json(s, style);
    ASSERT_TRUE(text);
    auto back = kj::read_json<Sample>(*text);
    ASSERT_TRUE(back) << back.error().text();
    // The texts are compared, not the records: -0.0 equals 0.0 as a number, so only the text shows
    // a lost sign.
    EXPECT_EQ(*kj::write_json(*back, style), *text);
  }
}

TEST(Writer, FloatLayout) {
  struct F64 {
    double v;
    const char* text;
  };
  // The rows sit on both sides of each switch to exponent form: 1e-5 and 1e15 are written out,
  // 1e-6 and 1e16 are not. Whole numbers keep `.0`, and a positive exponent keeps its plus sign.
  for (auto [v, text] : {F64{1, "1.0"}, F64{1.5, "1.5"}, F64{0.1, "0.1"}, F64{1e-5, "0.00001"},
                         F64{1e-6, "1e-6"}, F64{1e15, "1000000000000000.0"}, F64{1e16, "1e+16"},
                         F64{-2.5e20, "-2.5e+20"}, F64{-0.0, "-0.0"}, F64{123e-20, "1.23e-18"},
                         F64{std::nan(""), "null"}}) {
    std::string out;
    kj::append_f64(out, v);
    EXPECT_EQ(out, text);
  }
  struct F32 {
    float v;
    const char* text;
  };
  // Floats switch at other points than doubles: 1e-6 and 1e12 are written out, 1e-7 and 1e13 are
  // not. The digits are the shortest that identify the float: 1e12f really holds 999999995904 but
  // is written as 1000000000000.0.
  for (auto [v, text] : {F32{1e-6f, "0.000001"}, F32{1e-7f, "1e-7"}, F32{1e12f, "1000000000000.0"},
                         F32{1e13f, "1e+13"}, F32{0.1f, "0.1"}, F32{1e15f, "1e+15"},
                         F32{16777216.0f, "16777216.0"}}) {
    std::string out;
    kj::append_f32(out, v);
    EXPECT_EQ(out, text);
  }
}

TEST(Writer, EmptyContainersAndOneMember) {
  std::vector<std::vector<int>> lists{{}, {7}};
  // An empty list stays on one line even in the indented style, while a list with one element is
  // broken up.
  EXPECT_EQ(*kj::write_json(lists, kj::Style::indented), "[\n  [],\n  [\n    7\n  ]\n]");
  EXPECT_EQ(*kj::write_json(lists), "[[],[7]]");
  std::map<std::string, int> empty;
  EXPECT_EQ(*kj::write_json(empty, kj::Style::indented), "{}");
}

TEST(Writer, TaggedEnumWritesTheTagFirst) {
  SampleScope g = GroupScope{4, {1, 2}};
  EXPECT_EQ(*kj::write_json(g), R"({"scope":"group","group_id":4,"members":[1,2]})");
  SampleScope w = WorkspaceScope{};
  EXPECT_EQ(*kj::write_json(w), R"({"scope":"workspace"})");
  EXPECT_EQ(*kj::write_json(w, kj::Style::indented), "{\n  \"scope\": \"workspace\"\n}");
  // The text writer puts the tag first, but a built value sorts its members, so `scope` moves to
  // the end. The two forms are therefore not the same bytes.
  auto v = kj::to_value(g);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"group_id":4,"members":[1,2],"scope":"group"})");
}

// Such a variant can be held in memory but has no JSON form, so both the text writer and the value
// builder report an error.
TEST(Writer, NotWritableVariantFails) {
  SampleProvenance p = NotWritable{};
  auto text = kj::write_json(p);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "the enum variant Request::Sample cannot be serialized");
  EXPECT_FALSE(kj::to_value(p));
}

TEST(ValueBuilder, EveryKeySortedAbsentAsNull) {
  TaskStep step{"Review", TaskStepState::not_started, std::nullopt};
  auto v = kj::to_value(step);
  ASSERT_TRUE(v);
  // The absent time is stored as null instead of being left out, and reading that null back gives
  // an empty optional again, so the step compares equal.
  EXPECT_EQ(v->dump(), R"({"changed_at_ms":null,"label":"Review","state":"not_started"})");
  auto back = kj::read_value<TaskStep>(*v);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, step);

  // The value starts as null and becomes an object with the first insertion. Inserting `to` again
  // replaces 1 with 2 and adds no second member.
  kj::Value obj;
  ASSERT_TRUE(kj::insert_value_field(obj, "to", 1));
  ASSERT_TRUE(kj::insert_value_field(obj, "kind", PlanStatus::active));
  ASSERT_TRUE(kj::insert_value_field(obj, "from", std::string("a")));
  ASSERT_TRUE(kj::insert_value_field(obj, "to", 2));
  EXPECT_EQ(obj.dump(), R"({"from":"a","kind":"active","to":2})");

  std::vector<float> frame{1.0f, std::numeric_limits<float>::infinity()};
  EXPECT_EQ(kj::to_value(frame)->dump(), "[1.0,null]");
}

TEST(Digest, KnownValues) {
  // With no input bytes the result is FNV-1a's starting value, printed as hex.
  EXPECT_EQ(kj::fnv1a64_hex(""), "cbf29ce484222325");
  EXPECT_EQ(kj::fnv1a64_hex("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(kj::fnv1a64_hex("foobar"), "85944171f73967e8");
  // The in-place digits are the same text.
  for (std::string_view text : {"", "a", "foobar", "thread-17"})
    EXPECT_EQ(kj::digits_view(kj::fnv1a64_hex_digits(text)), kj::fnv1a64_hex(text)) << text;
  EXPECT_EQ(kj::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(kj::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, RevisionDigestOfTheCompactText) {
  Workspace w;
  w.name = "Main";
  w.directory = "/home/u/p";
  w.groups = {"Room"};
  w.group_ids = {7};
  w.seats = {2};
  w.room_frames[0] = {0, 0, 320, 260};
  const std::string compact = *kj::write_json(w);
  // The text keeps the record's own field order, unlike a built value, and writes empty maps and
  // the zero id too. The digest is taken over exactly these bytes, so reordering fields or
  // changing the float layout changes it.
  EXPECT_EQ(compact,
            R"({"collaboration":{"specialties":{},"positions":{}},"id":0,"room_frames":{"0":[0.0,0.0,320.0,260.0]},"name":"Main","directory":"/home/u/p","groups":["Room"],"group_ids":[7],"seats":[2]})");
  EXPECT_EQ(kj::revision_digest(w), kj::sha256_hex(compact));
  EXPECT_EQ(kj::revision_digest(w), "66f06e033ffd8f3ce88b5063253fd5dd7a81061726e6b7dd0c2ccd7f81dcb472");
  // A change in the nested graph changes the digest; NaN and infinity digest alike.
  Workspace g = w;
  g.collaboration.positions[3] = Placement{1, 1, std::nullopt};
  EXPECT_NE(kj::revision_digest(g), kj::revision_digest(w));
  Workspace a = w, b = w;
  // NaN and infinity are both written as null, so the two compact texts, and hence the digests,
  // are the same.
  a.room_frames[0][0] = std::nanf("");
  b.room_frames[0][0] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(kj::revision_digest(a), kj::revision_digest(b));
}

TEST(Digest, GoldenFixture) {
  // Values computed outside the program (sha256sum and a reference FNV-1a).
  const std::string compact = *kj::write_json(sample_record());
  // The same hash is expected from the record and from the stored file, so the file must hold the
  // compact text byte for byte, without a newline at its end.
  EXPECT_EQ(kj::revision_digest(sample_record()),
            "4543b7dad8401d12f344ccc2f459ae0463119371f8c2f9e3d3c6ae162bba3e60");
  EXPECT_EQ(kj::sha256_hex(slurp(fixtures + "sample_compact.json")),
            "4543b7dad8401d12f344ccc2f459ae0463119371f8c2f9e3d3c6ae162bba3e60");
  EXPECT_EQ(kj::fnv1a64_hex(compact), "16951c8fac64324b");
}

TEST(Digest, StandardBase64RoundTripsAndOnlyItsCanonicalFormDecodes) {
  // The length is given because the third byte is a NUL, which would otherwise end the string
  // after two bytes.
  const std::string bytes("\xfb\xff\x00xyz", 6);
  auto span = [](std::string_view s) {
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  // Lengths 0 to 6 cover the empty input and each remainder after division by three, so endings
  // with no, one and two padding signs all occur.
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::string text = kj::base64(span(std::string_view(bytes).substr(0, n)));
    const auto decoded = kj::decode_canonical_base64(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes.substr(0, n));
  }
  // The bits of FB FF split into 62, 63 and 60, which are `+`, `/` and `8`, with one padding sign
  // for the missing third byte.
  EXPECT_EQ(kj::base64(span("\xfb\xff")), "+/8=");
  // `+/9=` and `QR==` differ from `+/8=` and `QQ==` only in leftover bits that belong to no byte.
  // Accepting them would give one byte string several spellings. The others have missing or
  // misplaced padding, the URL alphabet, a space, or two texts joined together.
  for (const char* bad : {"+/8", "+/9=", "QQ=A", "QR==", "Q===", "-_8=", "QUJD QQ==", "QQ==QQ=="})
    EXPECT_FALSE(kj::decode_canonical_base64(bad)) << bad;
  EXPECT_EQ(kj::decode_canonical_base64("QQ==")->size(), 1u);
}

TEST(Writer, PathsMustBeUtf8) {
  EXPECT_EQ(*kj::write_json(std::filesystem::path("/home/u/\xC3\xA9")), "\"/home/u/\xC3\xA9\"");
  auto bad = kj::write_json(std::filesystem::path("/home/u/\xFF"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "path contains invalid UTF-8 characters");
  // Bytes already written stay in the caller's buffer.
  std::string out = "x";
  kj::Error e;
  std::vector<std::filesystem::path> paths{"a", "\xFF"};
  EXPECT_FALSE(kj::write_json_to(out, paths, kj::Style::compact, e));
  // The comma before the second path is already written when that path fails, so after an error
  // the caller is left with incomplete JSON behind its own `x`.
  EXPECT_EQ(out, "x[\"a\",");
  auto p = kj::read_json<std::filesystem::path>("\"/tmp/x\"");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->native(), "/tmp/x");
}

// A number too large for f32 would read as infinity, be written as null and never read
// back; both reading paths refuse it, so whatever loads can be saved and loaded again.
TEST(FloatRange, F32OutOfRangeIsRefusedOnBothPaths) {
  // 3.2e300 fits a double but lies far beyond the largest float, about 3.4e38. The checks look at
  // the start and end of the message and leave open the digits between; column 7 is the number's
  // last character.
  auto text = kj::read_json<float>("3.2e300");
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().text().starts_with("invalid value: floating point `3.2e+300"));
  EXPECT_TRUE(text.error().text().ends_with("`, expected f32 at line 1 column 7"));
  // Parsing to a general value succeeds because nothing has asked for a float yet; the refusal
  // comes when the value is read as one.
  auto parsed = kj::read_json_value("3.2e300");
  ASSERT_TRUE(parsed);
  auto value = kj::read_value<float>(*parsed);
  ASSERT_FALSE(value);
  EXPECT_TRUE(value.error().text().starts_with("invalid value: floating point `3.2e+300"));
  EXPECT_TRUE(value.error().text().ends_with("`, expected f32"));

  // This rounds to the largest float, whose shortest text, 3.4028235e38, lies slightly above the
  // float's exact value. A range check that ignored rounding would refuse what the writer had just
  // produced.
  auto largest = kj::read_json<float>("3.4028234e38");
  ASSERT_TRUE(largest);
  auto written = kj::write_json(*largest);
  ASSERT_TRUE(written);
  EXPECT_TRUE(kj::read_json<float>(*written));
  EXPECT_TRUE(kj::read_json<double>("3.2e300"));
}
