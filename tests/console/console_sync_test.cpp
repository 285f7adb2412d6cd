// A console projected into its conversation document, and the initials of an author.
#include <gtest/gtest.h>

#include "console/console.h"
#include "console/console_sync.h"
#include "sync/synced_document.h"

namespace kestrane::console {
namespace {

// Follows console rows from the console into a source document and on to a viewer's copy.
// project_console_document compares the console with the source and logs just the differences,
// build_subscriber_batch turns the source into a batch for the copy's cursor, and
// apply_document_batch puts it into the copy. Source and copy are made with this one binding and
// the same conversation. An append made directly on the console is followed by a revision step by
// hand before the next projection.
const sync::StreamBinding kBinding{"ws-1", "inc-7"};

sync::DocumentSource conversation_source() {
  std::uint64_t generation = 1;
  return *sync::new_document_source(generation, kBinding, sync::doc::Conversation{12});
}

// Strictly later entries only: given the sequence read after one projection, it returns what the
// following ones logged.
std::vector<sync::SourceLogEntry> since(const sync::DocumentSource& s, std::uint64_t sequence) {
  std::vector<sync::SourceLogEntry> out;
  for (const auto& e : s.log) {
    if (e.sequence > sequence) out.push_back(e);
  }
  return out;
}

TEST(ConsoleSync, ProjectsOnlyWhatChanged) {
  ConversationConsole console = new_conversation_console();
  console.display_name = "Ada";
  const std::string a = push_console_row(console, "Ada", "first", Author::Agent, Severity::Neutral);
  const std::string b = push_console_row(console, "You", "second", Author::User, Severity::Ok);
  sync::DocumentSource source = conversation_source();
  ASSERT_TRUE(project_console_document(console, source));
  EXPECT_EQ(source.rows.size(), 2u);
  // Only the name was set by the test; the provider and the trimmed flag are a new console's own
  // values.
  EXPECT_EQ(source.root.dump(), R"({"display_name":"Ada","provider":"Codex","trimmed":false})");
  const std::uint64_t after_first = source.sequence;
  // The same console again: nothing recorded.
  ASSERT_TRUE(project_console_document(console, source));
  EXPECT_EQ(source.sequence, after_first);

  // One row's output changes: one row change, no root change.
  append_row_output(console, *find_row(console, b), " and more");
  ++console.revision;
  ASSERT_TRUE(project_console_document(console, source));
  auto changes = since(source, after_first);
  ASSERT_EQ(changes.size(), 1u);
  const auto& change = std::get<sync::source_change::Row>(changes[0].change);
  EXPECT_EQ(change.id, b);
  ASSERT_EQ(change.patches.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<sync::patch::Text>(change.patches[0]));

  // A row removed from the console is removed before anything is stored.
  const std::uint64_t before_removal = source.sequence;
  // Erasing from the vector goes past the console's own byte count, so recount_text_bytes has to
  // follow.
  console.rows.erase(console.rows.begin() + static_cast<std::ptrdiff_t>(*find_row(console, a)));
  recount_text_bytes(console);
  push_console_row(console, "Ada", "third", Author::Agent, Severity::Neutral);
  ASSERT_TRUE(project_console_document(console, source));
  // This replaces the vector that change refers into, so change must not be read from here on.
  changes = since(source, before_removal);
  ASSERT_EQ(changes.size(), 2u);
  const auto& removal = std::get<sync::source_change::Row>(changes[0].change);
  EXPECT_EQ(removal.id, a);
  EXPECT_FALSE(removal.present);
  EXPECT_TRUE(std::get<sync::source_change::Row>(changes[1].change).present);
}

TEST(ConsoleSync, RowValuesCarryEveryMember) {
  ConsoleRow row;
  row.id = "r1";
  row.key = {1, 2, 3, 4};
  row.author = Author::User;
  row.panel = Panel::Command;
  row.severity = Severity::Warn;
  row.exit_code = -2;
  const sync::Tree value = write_console_row_value(row);
  // The number of members is fixed here, so a member added to the written row has to be counted
  // in.
  EXPECT_EQ(value.size(), 20u);
  EXPECT_EQ(value["exit_code"].get<std::int64_t>(), -2);
  EXPECT_TRUE(value["status"].is_null());
  EXPECT_EQ(value["severity"], "Warn");
  EXPECT_EQ(value["key"].dump(), "[1,2,3,4]");
  EXPECT_TRUE(sync::read_row_identity(value));
  // Read back: an extra member is skipped; a severity given as a single-key map reads.
  json::Value extra = value;
  extra["later"] = 1;
  extra["severity"] = json::Value{{"Warn", nullptr}};
  auto back = json::read_value<ConsoleRow>(extra);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->severity, Severity::Warn);
  // Two keys leave the variant undecided, so the map is refused. Names are matched by case as
  // well: "warn" below is unknown although "Warn" reads.
  extra["severity"] = json::Value{{"Warn", nullptr}, {"Ok", nullptr}};
  EXPECT_EQ(json::read_value<ConsoleRow>(extra).error().text(), "invalid value: map, expected map with a single key");
  extra["severity"] = "warn";
  EXPECT_EQ(json::read_value<ConsoleRow>(extra).error().text(),
            "unknown variant `warn`, expected one of `Neutral`, `Ok`, `Warn`, `Bad`");
}

// The projection feeds the batches of a viewer, which end up with the console's rows.
TEST(ConsoleSync, AViewerCopyFollowsTheConsole) {
  ConversationConsole console = new_conversation_console();
  for (int i = 0; i < 40; ++i) push_console_row(console, "Ada", "row " + std::to_string(i), Author::Agent, Severity::Neutral);
  sync::DocumentSource source = conversation_source();
  ASSERT_TRUE(project_console_document(console, source));
  sync::SyncedDocument copy = sync::new_synced_document(kBinding, sync::doc::Conversation{12});
  std::uint64_t delivery = 0;
  // An empty batch means the copy is up to date, and the delivery number grows only when a batch
  // is applied. A failed ASSERT leaves this lambda alone; the test itself runs on.
  auto follow = [&](bool history) {
    auto batch = sync::build_subscriber_batch(source, copy.cursor, copy.lower, history);
    ASSERT_TRUE(batch);
    if (!*batch) return;
    ++delivery;
    ASSERT_TRUE(sync::apply_document_batch(copy, **batch, delivery, std::to_string(delivery)));
  };
  follow(false);
  // The first batch brings 32 of the 40 rows, and the other 8 come only when history is asked for.
  EXPECT_EQ(copy.rows.size(), 32u);
  follow(true);
  EXPECT_EQ(copy.rows.size(), 40u);
  append_row_output(console, console.rows.size() - 1, "!");
  ++console.revision;
  ASSERT_TRUE(project_console_document(console, source));
  follow(false);
  const std::string last = std::string(std::string_view(console.rows.back().id));
  EXPECT_EQ((*copy.rows.at(last))["output"], std::string(console.rows.back().output()));
}

TEST(AuthorInitials, Table) {
  // Up to two letters or digits are taken and other characters skipped, so "a-b" gives "Ab". Of
  // two, the first is raised and the second lowered: "9Lives" gives "9l". One alone is lowered,
  // "X" to "x", and none at all gives "AI".
  const std::pair<const char*, const char*> cases[] = {
      {"codex", "Co"}, {"Codex", "Co"}, {"7zip", "7z"},  {"q", "q"},         {"--q--", "q"},  {"", "AI"},
      {"...", "AI"},   {"ab", "Ab"},    {"OpenCode", "Op"}, {"9Lives", "9l"}, {"élan", "Él"}, {"日本", "日本"},
      {"a-b", "Ab"},   {"X", "x"}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(author_initials(name), expected) << name;
}

}  // namespace
}  // namespace kestrane::console
