// The views of the inspection tool over an inspection snapshot: the overview's previews
// and nested counts, exact section pages guarded by their revision, several records at
// once, the control-center view's selectors and the bound on every reply.
#include <gtest/gtest.h>

#include "json/digest.h"
#include "json/record.h"
#include "manager/control_snapshots.h"
#include "manager/tools/inspection_views.h"

namespace kestrane::manager {
namespace {

using json::Value;

// Twenty tasks exceed the eight that the overview previews, and each empty dependencies array
// gives the nested counts something to report inside a record. The single agent gives a section
// that needs no cutting.
Value twenty_tasks() {
  Value tasks = Value::array();
  for (std::uint64_t id = 1; id <= 20; ++id)
    tasks.push_back(Value{{"id", id}, {"title", "Task " + std::to_string(id)}, {"dependencies", Value::array()}});
  return Value{{"tasks", tasks}, {"agents", Value::array({{{"id", 3}, {"display_name", "Ada"}}})}};
}

// A refusal is reported as a test failure but does not stop the test, since a function returning a
// value cannot use ASSERT. The caller then goes on with a null value. The 7 is the time that the
// control-center view returns as generated_at_ms.
Value served(const Value& snapshot, const Value& arguments) {
  auto out = serve_inspection_view(snapshot, arguments, 7);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? *out : Value();
}

// The marker "(answered)" equals none of the expected messages, so a request that is served by
// mistake fails the comparison.
std::string refusal(const Value& snapshot, const Value& arguments) {
  auto out = serve_inspection_view(snapshot, arguments, 7);
  return out ? std::string("(answered)") : out.error();
}

std::string compact(const Value& value) { return *json::write_json(value); }

TEST(InspectionViews, TheRevisionIsSipHashOfTheTextAndOneByte) {
  // Fixed results are needed here because the paging test computes its expected revision with this
  // same function and would still pass if the hash changed.
  EXPECT_EQ(section_page_revision("[]"), "7904dd65836c8ff4");
  EXPECT_EQ(section_page_revision("{\"a\":1}"), "ce95b977d32344d8");
  EXPECT_EQ(section_page_revision("hello world, a longer text"), "8032f4f6ce11d873");
}

TEST(InspectionViews, TheOverviewPreviewsAndCountsEveryArray) {
  const Value out = served(twenty_tasks(), Value::object());
  const Value& inspection = out["inspection"];
  EXPECT_EQ(inspection["preview"], true);
  EXPECT_EQ(inspection["counts"], (Value{{"agents", 1}, {"tasks", 20}}));
  const Value& nested = inspection["nested_counts"];
  // The walk visits sections in key order: agents first, then tasks and their items.
  ASSERT_GE(nested.size(), 2u);
  EXPECT_EQ(nested[1]["path"], "tasks");
  EXPECT_EQ(nested[1]["shown_count"], 8);
  EXPECT_EQ(nested[1]["total_count"], 20);
  EXPECT_EQ(nested[1]["truncated"], true);
  // The follow-up is a set of arguments that can be sent back as they are to read the array from
  // its start.
  EXPECT_EQ(nested[1]["follow_up"], (Value{{"offset", 0}, {"section", "tasks"}}));
  EXPECT_EQ(nested[2]["path"], "tasks[0].dependencies");
  // An array inside a record is reached through that record, so the follow-up adds the record's
  // id; the walk gives the path by position, tasks[0], but the request uses id 1.
  EXPECT_EQ(nested[2]["follow_up"], (Value{{"id", 1}, {"offset", 0}, {"section", "tasks"}}));
  EXPECT_EQ(nested.size(), 2u + 8u);  // the dependencies of the eight previewed tasks
}

TEST(InspectionViews, SectionPagesConcatenateToTheExactJsonAndNeedTheirRevision) {
  const Value snapshot = twenty_tasks();
  const std::string whole = compact(snapshot["tasks"]);
  std::string read;
  // A limit of 100 bytes is far below the size of twenty tasks, so the text has to be put together
  // from many pages, cut at places that ignore record borders.
  Value arguments{{"section", "tasks"}, {"limit", 100}};
  std::string revision;
  // The bound ends the test if a page never reports eof; the comparison after the loop then fails
  // instead of the loop running forever.
  for (int pages = 0; pages < 1000; ++pages) {
    const Value page = served(snapshot, arguments);
    // The first page is requested without a revision, which offset 0 allows. Its revision is kept
    // and must come back unchanged on each later page.
    if (revision.empty()) revision = page["revision"];
    EXPECT_EQ(page["revision"], revision);
    EXPECT_EQ(page["total_bytes"], whole.size());
    EXPECT_EQ(page["effective_limit"], 100);
    read += page["content"].get<std::string>();
    if (page["eof"] == true) {
      EXPECT_EQ(page["next_offset"], nullptr);
      break;
    }
    // Continues with the nextOffset spelling, while the end of the text is checked through
    // next_offset, so both names in the reply are used.
    arguments = Value{{"section", "tasks"}, {"limit", 100}, {"nextOffset", page["nextOffset"]}, {"revision", revision}};
  }
  EXPECT_EQ(read, whole);
  EXPECT_EQ(revision, section_page_revision(whole));

  // Past offset 0 a missing revision is refused just like a wrong one, so a reader cannot join
  // pages of two different states of the section without noticing.
  EXPECT_EQ(refusal(snapshot, Value{{"section", "tasks"}, {"offset", 10}}),
            "Inspection changed or revision missing; restart at offset 0");
  EXPECT_EQ(refusal(snapshot, Value{{"section", "tasks"}, {"offset", 10}, {"revision", "0000000000000000"}}),
            "Inspection changed or revision missing; restart at offset 0");
  // The revision is right this time, so the refusal comes from the offset alone, one byte past the
  // end of the text.
  EXPECT_EQ(refusal(snapshot, Value{{"section", "tasks"}, {"offset", whole.size() + 1}, {"revision", revision}}),
            "Invalid inspection offset");
  // Both offsets are 1 and the request is still refused: the rule is about how many spellings are
  // given, not whether they agree.
  EXPECT_EQ(refusal(snapshot, Value{{"section", "tasks"}, {"offset", 1}, {"next_offset", 1}}),
            "Supply only one of offset, next_offset or nextOffset");
  EXPECT_EQ(refusal(snapshot, Value{{"section", "tasks"}, {"offset", -1}}), "offset must be non-negative");
  EXPECT_EQ(refusal(snapshot, Value{{"section", "nothing"}}), "Unknown inspection section");
  EXPECT_EQ(refusal(snapshot, Value{{"id", 3}}), "Specify a section from the overview");
  EXPECT_EQ(refusal(snapshot, Value{{"section", "tasks"}, {"bogus", 1}}),
            "Inspect accepts view, records, or legacy section/id/offset selectors");
  // The page size is raised to 4 and cut to 32 KiB.
  EXPECT_EQ(served(snapshot, Value{{"section", "tasks"}, {"limit", 1}})["effective_limit"], 4);
  EXPECT_EQ(served(snapshot, Value{{"section", "tasks"}, {"limit", 100000}})["effective_limit"], 32768);
  // Without a limit the page size is 8 KiB, a quarter of the maximum.
  EXPECT_EQ(served(snapshot, Value{{"section", "tasks"}})["effective_limit"], 8192);
}

TEST(InspectionViews, APageNeverSplitsACharacter) {
  const Value snapshot{{"notes", Value::array({"ééééé"})}};
  // The text starts with two ASCII bytes, [ and the quote, and each é takes two more. The limit of
  // 5 reaches the first half of the second é, so the page goes back to byte 4, and the next page
  // starts there.
  const Value first = served(snapshot, Value{{"section", "notes"}, {"limit", 5}});
  EXPECT_EQ(first["content"], "[\"\xc3\xa9");  // five bytes would end inside the second é
  EXPECT_EQ(first["next_offset"], 4);
  // Byte 3 is the second half of the first é. With a valid revision the offset is still refused,
  // since a page starting there would not be valid UTF-8.
  EXPECT_EQ(refusal(snapshot, Value{{"section", "notes"}, {"offset", 3}, {"revision", first["revision"]}}),
            "Invalid inspection offset");
}

TEST(InspectionViews, ARecordByIdAndAThreadByCorrelation) {
  const Value snapshot = testing::busy_workspace_snapshot();
  const Value page = served(snapshot, Value{{"section", "tasks"}, {"id", 16}});
  // The task with id 16 is at index 6 of the section, which shows that the lookup goes by id and
  // not by position.
  EXPECT_EQ(page["content"], compact(snapshot["tasks"][6]));
  EXPECT_EQ(refusal(snapshot, Value{{"section", "tasks"}, {"id", 999}}), "Record not found in this section");
  EXPECT_EQ(refusal(snapshot, Value{{"section", "tasks"}, {"id", "16"}}), "id must be a non-negative integer");

  const Value thread = served(snapshot, Value{{"section", "deliveries"}, {"correlation_id", "ask-1"}});
  auto records = json::read_json_value(thread["content"].get<std::string>());
  ASSERT_TRUE(records);
  // The thread comes back as one JSON array in the page's text, so it is parsed again before its
  // records can be checked.
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0]["id"], 32);
  EXPECT_EQ((*records)[1]["id"], 33);
  EXPECT_EQ(refusal(snapshot, Value{{"section", "tasks"}, {"correlation_id", "ask-1"}}),
            "correlation_id is valid only for the deliveries section without id");
  // One byte over the limit of 128.
  EXPECT_EQ(refusal(snapshot, Value{{"section", "deliveries"}, {"correlation_id", std::string(129, 'a')}}),
            "correlation_id must contain 1–128 bytes");
}

TEST(InspectionViews, SeveralRecordsEachWithItsOwnRevisionAndStatus) {
  const Value snapshot = twenty_tasks();
  Value cursors = Value::array();
  for (std::uint64_t id = 1; id <= 10; ++id) cursors.push_back(Value{{"section", "tasks"}, {"id", id}});
  // The request asks for more than its share. 192 KiB is 196608 bytes, and divided by ten cursors
  // and rounded down that is 19660 each, which is below the 32768 cap of a single page.
  const Value out = served(snapshot, Value{{"records", cursors}, {"limit", 100000}});
  ASSERT_EQ(out["record_count"], 10);
  for (const auto& page : out["records"]) {
    EXPECT_EQ(page["effective_limit"], 19660);  // 192 KiB shared by ten
    EXPECT_EQ(page["status"], "ok");
    EXPECT_EQ(page["eof"], true);
  }
  const std::string task_text = compact(snapshot["tasks"][0]);
  EXPECT_EQ(out["records"][0]["content"], task_text);
  // The record revision is a hash of this record's text alone, so a change to another task does
  // not invalidate a cursor into this one, unlike the revision of a whole section.
  EXPECT_EQ(out["records"][0]["record_revision"], json::fnv1a64_hex(task_text));

  // Four cursors with four outcomes in one reply: a missing record, an outdated revision, an
  // offset past the end and a normal read. A bad cursor gets a status of its own and does not
  // refuse the whole call.
  const Value mixed = served(
      snapshot,
      Value{{"records", Value::array({{{"section", "tasks"}, {"id", 99}},
                                      {{"section", "tasks"}, {"id", 1}, {"offset", 4}, {"record_revision", "stale"}},
                                      {{"section", "tasks"}, {"id", 1}, {"offset", 10000},
                                       {"record_revision", json::fnv1a64_hex(task_text)}},
                                      {{"section", "agents"}}})},
            {"limit", 8}});
  const Value& pages = mixed["records"];
  EXPECT_EQ(pages[0]["status"], "not_found");
  // Even a missing record has a revision, derived from its section and id, so a reader can hold on
  // to the fact that it is gone as it would to any other state.
  EXPECT_EQ(pages[0]["record_revision"], json::fnv1a64_hex("removed:tasks:99"));
  EXPECT_EQ(pages[1]["status"], "record_conflict");
  EXPECT_EQ(pages[1]["expected_revision"], "stale");
  // The revision is current here, so this is not a conflict; 10000 simply lies beyond the text of
  // a small task.
  EXPECT_EQ(pages[2]["status"], "invalid_cursor");
  EXPECT_EQ(pages[3]["status"], "ok");
  // A cursor without an id reads the whole section, here its first 8 bytes. The text is ASCII, so
  // the cut falls on a character border and the next offset is exactly 8.
  EXPECT_EQ(pages[3]["content"], compact(snapshot["agents"]).substr(0, 8));
  EXPECT_EQ(pages[3]["next_offset"], 8);

  Value too_many = Value::array();
  // 65 is one more than allowed; the empty list below checks the other end of the range.
  for (int i = 0; i < 65; ++i) too_many.push_back(Value{{"section", "tasks"}});
  EXPECT_EQ(refusal(snapshot, Value{{"records", too_many}}), "records must contain 1 to 64 cursors");
  EXPECT_EQ(refusal(snapshot, Value{{"records", Value::array()}}), "records must contain 1 to 64 cursors");
  EXPECT_EQ(refusal(snapshot, Value{{"records", cursors}, {"section", "tasks"}}),
            "Multi-record inspect accepts records and limit");
  EXPECT_EQ(refusal(snapshot, Value{{"records", Value::array({{{"section", "tasks"}, {"x", 1}}})}}),
            "Record cursors accept section, id, record_revision and offset");
}

TEST(InspectionViews, AReplyOverItsBoundIsRefused) {
  // Quotes double when the record's text is carried as a JSON string.
  Value quotes = Value::array();
  // Each empty string is two quotes, so the section's text is 12001 bytes, 8000 of them quotes.
  // Carried inside another JSON string, each quote gains a backslash and the text grows to 20001
  // bytes.
  for (int i = 0; i < 4000; ++i) quotes.push_back("");
  const Value snapshot{{"audit", quotes}};
  Value cursors = Value::array();
  // 64 cursors is the largest allowed number, so the refusal below comes from the size of the
  // reply and not from the cursor count.
  for (int i = 0; i < 64; ++i) cursors.push_back(Value{{"section", "audit"}});
  EXPECT_EQ(refusal(snapshot, Value{{"records", cursors}, {"limit", 32768}}), kInspectionReplyTooLarge);
  // One page of the same stays within it.
  EXPECT_TRUE(serve_inspection_view(snapshot, Value{{"section", "audit"}, {"limit", 32768}}, 7));
}

TEST(InspectionViews, TheControlCenterViewTakesOnlyItsSelectors) {
  const Value snapshot = testing::busy_workspace_snapshot();
  const Value out = served(snapshot, Value{{"view", "control_center"}});
  EXPECT_EQ(out["view"], "control_center");
  EXPECT_EQ(out["generated_at_ms"], 7);
  // Sending back the revision just received, with the snapshot unchanged, must report no change.
  const Value again = served(snapshot, Value{{"view", "control_center"}, {"since_revision", out["revision"]}});
  EXPECT_EQ(again["changed_since"]["changed"], false);
  EXPECT_EQ(refusal(snapshot, Value{{"view", "control_center"}, {"section", "tasks"}}),
            "control_center accepts only view and since_revision");
  EXPECT_EQ(refusal(snapshot, Value{{"view", "timeline"}}), "Unknown inspection view");
  // Arguments that are not an object are refused with a message of their own, before any selector
  // could be looked up.
  EXPECT_EQ(refusal(snapshot, Value::array()), "Inspect expects an object");
}

}  // namespace
}  // namespace kestrane::manager
