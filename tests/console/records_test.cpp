// Console transcript records: reading both forms, refusals and the written layout.
#include <gtest/gtest.h>

#include "console/records.h"

namespace kestrane::console {
namespace {

// The optional members, such as status and exit_code, are left out here. The third key part is
// 255, the largest its 8-bit type holds.
const char* kRow =
    R"({"id":"row-1","key":[1,2,255,3],"author":"Agent","panel":"Text","name":"n","title":"","severity":"Ok",)"
    R"("output":"o","active":false,"epoch":1,"start_missing":false,"placement_fixed":true,"late_output":false})";

TEST(ConsoleRecords, RowObjectWithoutOptionalsReadsAndWritesNulls) {
    auto row = json::read_json<ConsoleRow>(kRow);
    ASSERT_TRUE(row) << row.error().text();
    EXPECT_EQ(row->key, std::make_tuple(1u, 2u, std::uint8_t{255}, 3u));
    EXPECT_FALSE(row->status);
    // Absent optionals are written out as explicit nulls, and reading those nulls back must give a
    // row equal to the one read without them.
    auto written = json::write_json(*row);
    ASSERT_TRUE(written);
    EXPECT_NE(written->find("\"status\":null"), std::string::npos);
    EXPECT_NE(written->find("\"exit_code\":null"), std::string::npos);
    auto again = json::read_json<ConsoleRow>(*written);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, *row);
}

TEST(ConsoleRecords, Refusals) {
    struct Case {
        std::string text;
        // Text the error must contain. An empty fragment is found in any string, so such a case
        // checks only that the row is refused.
        std::string fragment;
    };
    std::string base = kRow;
    // Edits a fresh copy of the base row, so cases do not build on each other. The searched text
    // must occur in it, or the replacement throws for an out-of-range position.
    auto replace = [&](std::string from, std::string to) {
        std::string s = base;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // The refusals cover missing members, a key part of 256 that overflows 8 bits, a key of three
    // parts, an enum name in the wrong case, and null for a member that is not optional.
    for (const auto& c : std::vector<Case>{
             {replace(",\"late_output\":false", ""), "late_output"},
             {replace("\"title\":\"\",", "").replace(base.size() - 40, 0, ""), "title"},
             {replace("[1,2,255,3]", "[1,2,256,3]"), ""},
             {replace("[1,2,255,3]", "[1,2,3]"), "a tuple of size 4"},
             {replace("\"Agent\"", "\"agent\""), "Agent"},
             {replace("\"epoch\":1", "\"epoch\":null"), ""}}) {
        SCOPED_TRACE(c.text);
        auto row = json::read_json<ConsoleRow>(c.text);
        ASSERT_FALSE(row);
        EXPECT_NE(row.error().text().find(c.fragment), std::string::npos) << row.error().text();
    }
    // Exit codes are signed, so -1 has to survive reading.
    auto negative = json::read_json<ConsoleRow>(replace("\"late_output\":false", "\"late_output\":false,\"exit_code\":-1"));
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->exit_code, -1);
    // An enum value may also come as an object whose single member is the name with a null value.
    auto object_enum = json::read_json<ConsoleRow>(replace("\"Agent\"", "{\"Agent\":null}"));
    ASSERT_TRUE(object_enum) << object_enum.error().text();
}

TEST(ConsoleRecords, DocumentFromTheLiveConsole) {
    ConversationConsole console = new_conversation_console();
    console.display_name = "Codex 3";
    push_console_row(console, "error", "boom", Author::Local, Severity::Bad);
    ConsoleDocument doc = build_console_document(console);
    ASSERT_EQ(doc.rows.size(), 1u);
    auto text = json::write_json(doc);
    ASSERT_TRUE(text);
    auto back = json::read_json<ConsoleDocument>(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, doc);
    // The rows member is required even when there are none: leaving it out is refused, while an
    // empty array reads.
    EXPECT_FALSE(json::read_json<ConsoleDocument>(R"({"display_name":"a","provider":"b","trimmed":false})"));
    EXPECT_TRUE(json::read_json<ConsoleDocument>(R"({"display_name":"a","provider":"b","trimmed":false,"rows":[]})"));
}

}  // namespace
}  // namespace kestrane::console
