// The folder listing's record: both forms read, the refusals are the record layer's with
// the listing's own texts, and the writer gives every key with null for none.
#include <gtest/gtest.h>

#include "json/record.h"
#include "ui/folder_listing_json.h"

namespace kestrane::ui {
namespace {

// Passes JSON texts through read_json_value and then read_value, and compares the resulting
// FolderListing or the whole error text; a second test checks the written text and a round trip.
// The array form is positional, in the order the writer gives its keys: path, parent, folders,
// error, valid.
TEST(FolderListingRecord, ReadsBothFormsAndRefusesWithTheListingsTexts) {
  struct Case {
    const char* name;
    const char* json;
    const char* refusal;  // empty: reads
  } const cases[] = {
      {"object without parent and error", R"({"path":"/srv","folders":["/srv/a"],"valid":true,"mode":1})", ""},
      {"object without valid", R"({"path":"/srv","parent":null,"folders":[],"error":null})", "missing field `valid`"},
      {"array, nulls for none", R"(["/srv",null,["/srv/a"],null,true])", ""},
      {"array of four", R"(["/srv",null,[],null])", "invalid length 4, expected struct Listing with 5 elements"},
      {"array of six", R"(["/srv",null,[],null,true,1])", "invalid length 6, expected fewer elements in array"},
      {"a text", R"("/srv")", "invalid type: string \"/srv\", expected struct Listing"},
      {"valid a text", R"({"path":"/","folders":[],"valid":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"a folder a number", R"(["/",null,[1],null,true])", "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = json::read_json_value(c.json);
    // Each text must parse as plain JSON, so a refusal can only come from turning the value into a
    // listing.
    ASSERT_TRUE(value);
    auto read = json::read_value<FolderListing>(std::move(*value));
    // The accepted cases share these expectations, so a new one must describe the same listing:
    // "/srv" with the one folder "/srv/a". The object case also shows that an unknown key, "mode",
    // is ignored, while a sixth array element is refused.
    if (*c.refusal == '\0') {
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(read->path, "/srv");
      EXPECT_EQ(read->parent, std::nullopt);
      EXPECT_EQ(read->error, std::nullopt);
      EXPECT_EQ(read->folders, std::vector<std::string>{"/srv/a"});
      EXPECT_TRUE(read->valid);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text(), c.refusal);
    }
  }
}

TEST(FolderListingRecord, WritesEveryKeyInOrderWithNullForNone) {
  // An empty folder list is written as [], not null; null stands only for the unset parent and
  // error.
  EXPECT_EQ(json::write_json(FolderListing{.path = "/", .valid = true}).value(),
            R"({"path":"/","parent":null,"folders":[],"error":null,"valid":true})");
  // Sets parent and error, which the first check leaves out, and expects an equal listing after
  // to_value and read_value.
  const FolderListing unreadable{.path = "/x", .parent = "/", .error = "Cannot open folder: denied"};
  EXPECT_EQ(json::read_value<FolderListing>(json::to_value(unreadable).value()).value(), unreadable);
}

}  // namespace
}  // namespace kestrane::ui
