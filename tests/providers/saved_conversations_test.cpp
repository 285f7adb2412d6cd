/*
 * Checks how a saved conversation file is loaded into a store and how a session is searched for by
 * its id, all on real files. The fixture writes a source rollout under one temporary folder and
 * uses "target" beside it as the store, so a test controls both sides. Each load result is
 * flattened to one string, either "ok " with the chosen path or the error text. Tests place a
 * competing copy in the store before loading, because the outcome depends on what the search finds
 * there. The last test covers the control folder and needs no store.
 */
#include <gtest/gtest.h>

#include "providers/codex_environment.h"
#include "support.h"

namespace kestrane::providers {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

const std::string kId = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// Reads bytes unchanged. A file that can't be opened gives an empty string rather than an error,
// so comparing with a non-empty body also proves that the file exists.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first raw string stops after the opening quote of the id, and the tail closes that quote and
// both objects. The line feed makes this a complete first line, to which tests append turns.
std::string meta(const std::string& id) {
    return R"({"type":"session_meta","payload":{"id":")" + id + "\"}}\n";
}

class SavedConversations : public ::testing::Test {
protected:
    // The path depends only on the id, so a second call with the same id overwrites the earlier
    // source file. The name takes its id from the argument and the metadata from the body, which
    // lets a test make the two disagree.
    fs::path saved_file(const std::string& body, const std::string& id = kId) {
        fs::path p = tmp_ / "source/sessions/2025/01/02" / ("rollout-2025-01-02-" + id + ".jsonl");
        write_file(p, body);
        return p;
    }
    std::string load(const fs::path& saved, const std::string& id = kId) {
        auto r = load_saved_codex_conversation(store_, saved, id, nullptr);
        return r ? "ok " + *r : r.error();
    }
    testing::TempDir tmp_;
    // Built from tmp_, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path store_ = tmp_ / "target";
};

TEST_F(SavedConversations, CopiedIntoTheKestraneFolder) {
    std::string body = meta(kId) + "{\"turn\":1}\n";
    fs::path saved = saved_file(body);
    fs::path dest = store_ / "sessions/kestrane" / saved.filename();
    EXPECT_EQ(load(saved), "ok " + dest.string());
    EXPECT_EQ(read(dest), body);
    EXPECT_EQ(testing::mode_of(dest), 0600u);
    // Loading again finds the identical copy and writes nothing.
    auto before = fs::last_write_time(dest);
    EXPECT_EQ(load(saved), "ok " + dest.string());
    EXPECT_EQ(fs::last_write_time(dest), before);
}

TEST_F(SavedConversations, DivergedCopiesAreBothKept) {
    fs::path saved = saved_file(meta(kId) + "{\"turn\":1}\n{\"turn\":2}\n");
    fs::path existing = store_ / "sessions/2025/01" / saved.filename();
    write_file(existing, meta(kId) + "{\"turn\":9}\n");
    std::string saved_before = read(saved), existing_before = read(existing);
    // Both files share the metadata line and then differ at the first turn, 1 against 9, so
    // neither is a beginning of the other.
    EXPECT_EQ(load(saved), "Saved conversation copies have diverged. Both histories were kept; resume stopped.");
    EXPECT_EQ(read(saved), saved_before);
    EXPECT_EQ(read(existing), existing_before);
}

TEST_F(SavedConversations, AShorterCopyIsReplacedALongerOneReused) {
    std::string full = meta(kId) + "{\"turn\":1}\n{\"turn\":2}\n";
    fs::path saved = saved_file(full);
    fs::path existing = store_ / "sessions/2025" / saved.filename();
    // This copy is the exact beginning of the saved file, one turn short, so replacing it loses
    // nothing.
    write_file(existing, meta(kId) + "{\"turn\":1}\n");
    EXPECT_EQ(load(saved), "ok " + existing.string());
    EXPECT_EQ(read(existing), full);
    // Nothing but the destination is left in its folder (no temporary file).
    std::size_t files = 0;
    for (auto& e : fs::directory_iterator(existing.parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);

    write_file(existing, full + "{\"turn\":3}\n");
    EXPECT_EQ(load(saved), "ok " + existing.string());
    EXPECT_EQ(read(existing), full + "{\"turn\":3}\n");
}

TEST_F(SavedConversations, Refusals) {
    fs::path other = saved_file(meta("0199a1b2-0000-7e5f-8a9b-0c1d2e3f4a5b"));
    EXPECT_EQ(load(other), "Saved rollout does not match the original conversation. Resume stopped.");
    // The refusal comes before anything is created in the store.
    EXPECT_FALSE(fs::exists(store_ / "sessions"));
    EXPECT_EQ(load(saved_file("not json\n")), "Invalid saved conversation metadata");
    // A first line over 1 MiB is refused even when it is valid JSON.
    std::string huge = R"({"type":"session_meta","payload":{"id":")" + kId + R"("},"pad":")" +
                       std::string(1'048'576, ' ') + "\"}\n";
    EXPECT_EQ(load(saved_file(huge)), "Invalid saved conversation metadata");
    // One object without a line feed, shorter than that, is read whole.
    std::string whole = meta(kId);
    whole.pop_back();
    EXPECT_TRUE(load(saved_file(whole)).starts_with("ok "));

    fs::path wrong_name = tmp_ / "source/other.jsonl";
    write_file(wrong_name, meta(kId));
    EXPECT_EQ(load(wrong_name), "Saved conversation has no canonical rollout filename");
    EXPECT_TRUE(load(tmp_ / "source" / ("missing-" + kId + ".jsonl")).starts_with("Cannot read saved conversation: No such file"));

    EXPECT_EQ(load(saved_file(meta(kId)), "bad id!"), "Invalid saved conversation ID");
    // The limit is met from both sides: 128 characters load, and one more is an invalid id.
    std::string long_id(128, 'a');
    EXPECT_TRUE(load(saved_file(meta(long_id), long_id), long_id).starts_with("ok "))
        << "the loader accepts 128 bytes; the search skips it";
    EXPECT_EQ(load(saved_file(meta(long_id + "a"), long_id + "a"), long_id + "a"), "Invalid saved conversation ID");
}

TEST_F(SavedConversations, SearchDepthLinksAndDuplicates) {
    // The outer dereference needs a successful search. Finding nothing is a success holding
    // nullopt, distinct from the error for duplicates.
    EXPECT_EQ(*find_saved_codex_session(store_, kId, nullptr), std::nullopt) << "no sessions folder";
    EXPECT_EQ(*find_saved_codex_session(store_, "not-a-uuid", nullptr), std::nullopt);
    fs::path third = store_ / "sessions/a/b/c" / ("rollout-" + kId + ".jsonl");
    write_file(third, meta(kId));
    EXPECT_EQ(*find_saved_codex_session(store_, kId, nullptr), third.string());

    testing::TempDir deep;
    write_file(deep / "sessions/a/b/c/d" / ("rollout-" + kId + ".jsonl"), meta(kId));
    EXPECT_EQ(*find_saved_codex_session(deep.path(), kId, nullptr), std::nullopt) << "four levels down";

    // Through the link the same rollout would lie at link/b/c, within the three levels searched,
    // so following it would count as a second match.
    fs::create_directory_symlink(store_ / "sessions/a", store_ / "sessions/link");
    EXPECT_EQ(*find_saved_codex_session(store_, kId, nullptr), third.string()) << "links are not followed";

    write_file(store_ / "sessions/x" / ("rollout-2-" + kId + ".jsonl"), meta(kId));
    EXPECT_EQ(find_saved_codex_session(store_, kId, nullptr).error(),
              "Multiple rollouts match the saved conversation; no replacement was created.");
}

TEST_F(SavedConversations, TheSameFileIsReturnedAsIs) {
    fs::path in_store = store_ / "sessions/2025" / ("rollout-" + kId + ".jsonl");
    write_file(in_store, meta(kId) + "x");
    EXPECT_EQ(load(in_store), "ok " + in_store.string());
}

TEST(CodexControlDir, UnderTheLocalDataFolder) {
    testing::TestProfile profile;
    auto dir = codex_control_dir(*profile);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, profile->dirs->local_data / "codex-control");
    EXPECT_TRUE(fs::is_directory(*dir));
    // The test profile is reached through const access, so the folders are removed from a copy.
    ProviderProfile none = *profile;
    none.dirs.reset();
    EXPECT_EQ(codex_control_dir(none).error(), "Kestrane data directory unavailable");
}

}  // namespace
}  // namespace kestrane::providers
