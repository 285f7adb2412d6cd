// The JSON forms of Listing and File as hosts send them, the git document keys and the
// remote poll's throttle.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "git/listing.h"
#include "git/remote.h"

namespace kestrane::git {
namespace {

// Fails the test on unreadable text but still returns a value, so callers need no check.
// ASSERT_TRUE cannot stand here, as it returns without a value.
json::Value parse(std::string_view text) {
    auto value = json::read_json_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

TEST(ListingRecords, WrittenWithEveryKeyAndReadBack) {
    const Listing listing{"/repo", "src", {{"src/a.c", " M", std::nullopt}, {"src/b.c", "R ", "src/old.c"}},
                          std::nullopt, false, "diff text"};
    const json::Value value = listing_to_value(listing);
    // The whole text is compared, which fixes that keys come in alphabetical order and that an
    // empty optional is written as null, not left out.
    EXPECT_EQ(value.dump(),
              R"({"error":null,"files":[{"old_path":null,"path":"src/a.c","status":" M"},)"
              R"({"old_path":"src/old.c","path":"src/b.c","status":"R "}],"loading":false,"root":"/repo",)"
              R"("scope":"src","text":"diff text"})");
    EXPECT_EQ(read_listing_value(value), listing);
    EXPECT_EQ(read_listing_value(listing_to_value(placeholder_listing())), placeholder_listing());
    EXPECT_EQ(read_listing_value(listing_to_value(error_listing("fatal: x"))), error_listing("fatal: x"));
}

TEST(ListingRecords, ReadingRules) {
    // The table only asks whether a Listing comes out, not what it holds.
    struct Case {
        const char* json;
        bool reads;
    };
    const Case cases[] = {
        // Optional keys may be missing; unknown keys are skipped.
        {R"({"root":"/r","scope":"","files":[],"loading":true})", true},
        {R"({"root":"/r","scope":"","files":[{"path":"a","status":"??","extra":1}],"loading":false,"new":2})", true},
        // Required keys, and null only for the optional ones.
        {R"({"scope":"","files":[],"loading":false})", false},
        {R"({"root":"/r","scope":"","files":[],"loading":null})", false},
        {R"({"root":"/r","scope":"","files":null,"loading":false})", false},
        {R"({"root":"/r","scope":"","files":[{"path":"a"}],"loading":false})", false},
        {R"({"root":"/r","scope":"","files":[{"path":"a","status":"??","old_path":7}],"loading":false})", false},
        // The six-element array form, nulls for absent optional values.
        {R"(["/r","",[["a","??",null]],null,false,null])", true},
        {R"(["/r","",[],null,false])", false},
        {R"(["/r","",[],null,false,null,1])", false},
        // A folder listing is not a changes listing; neither is any other kind.
        {R"({"path":"/r","folders":[],"valid":true})", false},
        {R"("text")", false},
    };
    for (const Case& c : cases) EXPECT_EQ(read_listing_value(parse(c.json)).has_value(), c.reads) << c.json;
    // Fixes the order of the array form: root, scope, files, error, loading, text, and path,
    // status, old_path within a file. Two swapped strings would still read, so the table above
    // would not notice.
    auto array = read_listing_value(parse(R"(["/r","s",[["s/a","R ","s/b"]],"e",false,"t"])"));
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, (Listing{"/r", "s", {{"s/a", "R ", "s/b"}}, "e", false, "t"}));
}

TEST(GitDocuments, KeysAreCompactDescriptors) {
    EXPECT_EQ(git_document_key(GitDocument{}), R"({"surface":"git_changes"})");
    // A path turns the surface from git_changes to git_diff, and quotes in it are escaped so that
    // the key stays valid JSON.
    EXPECT_EQ(git_document_key(GitDocument{"src/a \"b\".c"}), R"({"surface":"git_diff","path":"src/a \"b\".c"})");
    EXPECT_NE(git_document_key(GitDocument{"a"}), git_document_key(GitDocument{"b"}));
}

// A viewer whose queue the test fills or refuses.
struct FakeViewer {
    // The viewer holds a pointer to this map, so a document put in after viewer() was called is
    // found by the next poll.
    std::map<std::string, sync::SharedTree> documents;
    std::vector<GitDocument> queued;
    bool refuse = false;
    // The result points into this object and its lambda captures this, so the FakeViewer must
    // outlive it and stay in place.
    RemoteGitViewer viewer() {
        return RemoteGitViewer{"viewer-1", &documents, [this](const GitDocument& d) -> std::expected<void, std::string> {
                                   if (refuse) return std::unexpected(std::string("Remote request queue full"));
                                   queued.push_back(d);
                                   return {};
                               }};
    }
};

TEST(RemotePoll, RequestsAtMostEveryFiveSecondsAndShowsWhatArrived) {
    FakeViewer fake;
    const RemoteGitViewer viewer = fake.viewer();
    // The time of the last accepted request, kept by the caller and updated by the poll. Empty
    // means none yet, so the first poll asks at once.
    std::optional<double> last;
    EXPECT_EQ(poll_remote_git_changes(viewer, std::nullopt, 100.0, last), placeholder_listing());
    ASSERT_EQ(fake.queued.size(), 1u);
    EXPECT_EQ(fake.queued[0], GitDocument{});
    EXPECT_EQ(last, 100.0);
    poll_remote_git_changes(viewer, std::nullopt, 105.0, last);  // exactly 5 s: not yet
    EXPECT_EQ(fake.queued.size(), 1u);
    // 5.1 s after the request at 100.0. The poll at 105.0 must have left last alone, or this one
    // would come too early.
    poll_remote_git_changes(viewer, std::nullopt, 105.1, last);
    EXPECT_EQ(fake.queued.size(), 2u);

    const Listing listing{"/host/repo", "", {{"a", " M", std::nullopt}}, std::nullopt, false, std::nullopt};
    fake.documents[git_document_key(GitDocument{})] = std::make_shared<const json::Value>(listing_to_value(listing));
    // Only 0.9 s after the request at 105.1, yet the document is shown: the throttle limits
    // requests, not reading.
    EXPECT_EQ(poll_remote_git_changes(viewer, std::nullopt, 106.0, last), listing);
    // A document that does not read as a listing leaves the placeholder.
    fake.documents[git_document_key(GitDocument{"a"})] = std::make_shared<const json::Value>(parse(R"({"unexpected":true})"));
    // The diff has its own throttle time. With last, set at 105.1, the request for "a" at 106.0
    // would be held back.
    std::optional<double> diff_last;
    EXPECT_EQ(poll_remote_git_changes(viewer, std::string("a"), 106.0, diff_last), placeholder_listing());
    EXPECT_EQ(fake.queued.back(), GitDocument{"a"});
}

TEST(RemotePoll, ARefusedRequestIsRetriedOnTheNextPoll) {
    FakeViewer fake;
    fake.refuse = true;
    const RemoteGitViewer viewer = fake.viewer();
    std::optional<double> last;
    poll_remote_git_changes(viewer, std::nullopt, 10.0, last);
    // last moves only when the queue took the request, so the poll 16 ms later asks again instead
    // of waiting five seconds.
    EXPECT_FALSE(last);
    fake.refuse = false;
    poll_remote_git_changes(viewer, std::nullopt, 10.016, last);
    EXPECT_EQ(fake.queued.size(), 1u);
    EXPECT_EQ(last, 10.016);
}

}  // namespace
}  // namespace kestrane::git
