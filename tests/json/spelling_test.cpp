// One enum type with two spelling tables in one record: every path (text reader,
// value reader, buffered content, writer, value builder) and the error texts follow
// the table chosen by the field.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "json/parsed_text.h"
#include "json/record.h"

namespace kj = kestrane::json;

namespace spelling_sample {
// Checks that a field can replace its enum's own words with another table, and that the choice
// holds through reading, writing and error texts. The enum's specialization carries the default
// words, ProviderIds carries the lower-case ones, and the record specializations attach the latter
// to single fields. Each input goes through both the text reader and, after parse, the value
// reader, so the two must agree. The variant Choice repeats the check where a body may have to be
// held back until its tag is known.
enum class Provider { Codex, Kiro, OpenCode };
struct ProviderIds {
  using type = Provider;
  static constexpr std::array<std::string_view, 3> names{"codex", "kiro", "opencode"};
};
struct Pair {
  Provider label = Provider::Codex;  // the declaration's own words
  Provider id = Provider::Codex;     // the lower-case table
  std::optional<Provider> fallback;
  std::vector<Provider> history;
  friend bool operator==(const Pair&, const Pair&) = default;
};
struct Wrapped {};  // a tagged variant body holding the respelled field
struct WithId {
  Provider id = Provider::Codex;
  friend bool operator==(const WithId&, const WithId&) = default;
};
using Choice = std::variant<Wrapped, WithId>;
}  // namespace spelling_sample

using spelling_sample::Choice;
using spelling_sample::Pair;
using spelling_sample::Provider;
using spelling_sample::ProviderIds;
using spelling_sample::WithId;
using spelling_sample::Wrapped;

template <>
struct kj::Enum<Provider> {
  // The words stand in enumerator order, as in ProviderIds, so the same position means the same
  // enumerator in both tables. Reordering one table alone would change what is read and written.
  static constexpr std::array<std::string_view, 3> names{"Codex", "Kiro", "OpenCode"};
  // The outer braces are for std::array, the next for the array inside it, and the innermost for
  // the one Alias.
  static constexpr std::array<Alias<Provider>, 1> aliases{{{"Open Code", Provider::OpenCode}}};
};
template <>
struct kj::Record<Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr Unknown unknown = Unknown::refuse;
  // label names no table and so falls back on the enum's own words. The table combines with other
  // options through |, and on history it applies to each element of the list, not to the list
  // itself.
  static constexpr auto fields = Fields{
      field<&Pair::label>("label"), field<&Pair::id>("id", spelled<ProviderIds>),
      field<&Pair::fallback>("fallback", optional_defaulted | spelled<ProviderIds>),
      field<&Pair::history>("history", spelled<ProviderIds> | defaulted)};
};
template <>
struct kj::Record<Wrapped> {
  static constexpr std::string_view name = "Choice::Wrapped";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{};
};
template <>
struct kj::Record<WithId> {
  static constexpr std::string_view name = "Choice::WithId";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&WithId::id>("id", spelled<ProviderIds>)};
};
template <>
struct kj::Tagged<Choice> {
  static constexpr std::string_view name = "Choice";
  static constexpr std::string_view tag = "kind";
  // The words follow the order of the alternatives in Choice: with_id is second, as WithId is.
  static constexpr std::array<std::string_view, 2> names{"wrapped", "with_id"};
};

namespace {

using json_tests::parse;

TEST(Spelling, BothSpellingsOfOneEnumInOneRecord) {
  const std::string text =
      R"({"label":"OpenCode","id":"kiro","fallback":"opencode","history":["codex","kiro"]})";
  const Pair expected{Provider::OpenCode, Provider::Kiro, Provider::OpenCode,
                      {Provider::Codex, Provider::Kiro}};
  auto t = kj::read_json<Pair>(text);
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(*t, expected);
  auto v = kj::read_value<Pair>(parse(text));
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, expected);
  // The writer and the value builder use each field's own words.
  EXPECT_EQ(kj::write_json(expected).value(), text);
  auto built = kj::to_value(expected);
  ASSERT_TRUE(built);
  EXPECT_EQ(*built, parse(text));
  // The single-key object form reads with the field's words too.
  auto o = kj::read_json<Pair>(R"({"label":{"Kiro":null},"id":{"kiro":null}})");
  // The input leaves out fallback and history, so success also shows that both may be absent.
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->id, Provider::Kiro);
  // With a table as template argument the word comes from that table; without one it comes from
  // the enum's specialization.
  EXPECT_EQ(kj::enum_word<ProviderIds>(Provider::OpenCode), "opencode");
  EXPECT_EQ(kj::enum_word(Provider::OpenCode), "OpenCode");
}

TEST(Spelling, EachFieldRefusesTheOtherSpelling) {
  struct Case {
    std::string input;
    std::string text_error;
    // The same message without a position, because the value reader works on an already parsed
    // value and has no line or column to give.
    std::string value_error;
  };
  // The column is that of the wrong word's closing quote. In the first case "codex" fills columns
  // 10 to 16 and label is refused at 16, before id is looked at.
  const std::vector<Case> cases = {
      {R"({"label":"codex","id":"codex"})",
       "unknown variant `codex`, expected one of `Codex`, `Kiro`, `OpenCode` at line 1 column 16",
       "unknown variant `codex`, expected one of `Codex`, `Kiro`, `OpenCode`"},
      {R"({"label":"Codex","id":"Codex"})",
       "unknown variant `Codex`, expected one of `codex`, `kiro`, `opencode` at line 1 column 29",
       "unknown variant `Codex`, expected one of `codex`, `kiro`, `opencode`"},
      {R"({"label":"Codex","id":"codex","history":["Kiro"]})",
       "unknown variant `Kiro`, expected one of `codex`, `kiro`, `opencode` at line 1 column 47",
       "unknown variant `Kiro`, expected one of `codex`, `kiro`, `opencode`"},
      {R"({"label":"Codex","id":{"OpenCode":null}})",
       "unknown variant `OpenCode`, expected one of `codex`, `kiro`, `opencode` at line 1 column 33",
       "unknown variant `OpenCode`, expected one of `codex`, `kiro`, `opencode`"},
      // The declaration's aliases belong to its own words only.
      {R"({"label":"Open Code","id":"Open Code"})",
       "unknown variant `Open Code`, expected one of `codex`, `kiro`, `opencode` at line 1 column 37",
       "unknown variant `Open Code`, expected one of `codex`, `kiro`, `opencode`"},
  };
  for (const auto& c : cases) {
    auto t = kj::read_json<Pair>(c.input);
    ASSERT_FALSE(t) << c.input;
    EXPECT_EQ(t.error().text(), c.text_error) << c.input;
    auto v = kj::read_value<Pair>(parse(c.input));
    ASSERT_FALSE(v) << c.input;
    EXPECT_EQ(v.error().text(), c.value_error) << c.input;
  }
}

TEST(Spelling, BufferedContentOfATaggedVariant) {
  // The tag last makes the body buffered before it is read.
  for (const char* in : {R"({"id":"opencode","kind":"with_id"})", R"({"kind":"with_id","id":"opencode"})"}) {
    auto t = kj::read_json<Choice>(in);
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(std::get<WithId>(*t).id, Provider::OpenCode);
    auto v = kj::read_value<Choice>(parse(in));
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(std::get<WithId>(*v).id, Provider::OpenCode);
  }
  // Here the id comes before the tag, so its wrong word is met only once the held body is read.
  // Only the message is compared, not the position.
  auto bad = kj::read_json<Choice>(R"({"id":"OpenCode","kind":"with_id"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "unknown variant `OpenCode`, expected one of `codex`, `kiro`, `opencode`");
  // The writer puts the tag first, wherever it stood in the input.
  EXPECT_EQ(kj::write_json(Choice{WithId{Provider::Kiro}}).value(), R"({"kind":"with_id","id":"kiro"})");
}

}  // namespace
