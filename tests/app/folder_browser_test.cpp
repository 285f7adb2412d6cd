// The folder browser's listing of real folders, the folder a chooser opens at, what the
// browser offers for an unreadable folder, and the reader that lists folders off the UI
// thread (a lister that blocks stands in for a hung network folder).
#include "app/folder_browser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"

namespace kestrane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A link is judged by its target but listed under its own path: link-to-folder appears as itself,
// not as alpha, while link-to-file is left out along with the plain file. The folders are created
// as beta, then alpha, so the expected order must come from sorting.
TEST(FolderListing, ListsChildFoldersSortedAndLinksToFoldersOnly) {
  const kestrane::testing::TempDir dir("kestrane-folders");
  const fs::path& root = dir.path();
  fs::create_directories(root / "beta");
  fs::create_directories(root / "alpha");
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // folder is listed.
  std::ofstream(root / "notes.txt") << "x";
  fs::create_directory_symlink(root / "alpha", root / "link-to-folder");
  fs::create_symlink(root / "notes.txt", root / "link-to-file");

  const FolderListing listing = list_folder_entries(root.string());
  EXPECT_EQ(listing.path, root.string());
  EXPECT_EQ(listing.parent, root.parent_path().string());
  EXPECT_TRUE(listing.valid);
  EXPECT_FALSE(listing.error);
  EXPECT_EQ(listing.folders,
            (std::vector<std::string>{(root / "alpha").string(), (root / "beta").string(),
                                      (root / "link-to-folder").string()}));

  // An empty result is not a failure: beta has nothing in it, yet its listing is valid and carries
  // no error.
  const FolderListing files_only = list_folder_entries((root / "beta").string());
  EXPECT_TRUE(files_only.valid);
  EXPECT_FALSE(files_only.error);
  EXPECT_TRUE(files_only.folders.empty());
}

TEST(FolderListing, UnreadablePathsGiveTheReasonAndCannotBeChosen) {
  const kestrane::testing::TempDir dir("kestrane-folders");
  const fs::path& root = dir.path();
  std::ofstream(root / "file") << "x";
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {root / "file", "Cannot open folder: Not a directory"},
      {root / "missing", "Cannot open folder: No such file or directory"},
  };
  for (const auto& c : cases) {
    const FolderListing listing = list_folder_entries(c.path.string());
    EXPECT_FALSE(listing.valid) << c.path;
    EXPECT_EQ(listing.error, c.error) << c.path;
    EXPECT_TRUE(listing.folders.empty());
    const FolderBrowserListing shown = browser_listing(listing);
    EXPECT_FALSE(shown.may_choose);
    EXPECT_EQ(shown.message, c.error);
    // The parent is worked out even when the path itself cannot be listed or does not exist.
    EXPECT_EQ(shown.parent, root.string());  // the way back stays open
  }
  // The root holds only a regular file at this point. It can be chosen all the same, and the
  // message tells an empty list from an unreadable folder.
  const FolderBrowserListing readable = browser_listing(list_folder_entries(root.string()));
  EXPECT_TRUE(readable.may_choose);
  EXPECT_EQ(readable.message, "No folders here.");
}

TEST(FolderListing, TheRootHasNoParent) {
  const FolderListing root = list_folder_entries("/");
  EXPECT_TRUE(root.valid);
  EXPECT_FALSE(root.parent);
  EXPECT_NE(std::find(root.folders.begin(), root.folders.end(), "/tmp"), root.folders.end());
  // The trailing separator must be dropped before the parent is taken: std::filesystem gives
  // "/tmp" as the parent_path of "/tmp/", which would lead back to the same folder.
  EXPECT_EQ(list_folder_entries("/tmp/").parent, "/");
}

TEST(FolderListing, AThousandOfFifteenHundredFolders) {
  const kestrane::testing::TempDir dir("kestrane-folders");
  const fs::path& root = dir.path();
  // 1500 is well over the limit of 1000 entries. The checks cover the count and the order of what
  // is returned, not which 1000 folders are kept.
  for (int i = 0; i < 1500; ++i) fs::create_directory(root / ("d" + std::to_string(i)));
  const FolderListing listing = list_folder_entries(root.string());
  EXPECT_EQ(listing.folders.size(), 1000u);
  EXPECT_TRUE(std::is_sorted(listing.folders.begin(), listing.folders.end()));
  EXPECT_EQ(child_folder_names(root.string()).size(), 1000u);
}

TEST(FolderChooser, StartsAtAnAbsoluteFolderWithoutTrailingSeparators) {
  const std::string here = fs::current_path().string();
  // Blanks around the text are trimmed, and text that is empty after that means the root. Dot
  // parts are resolved, a relative name is placed under the current folder, and "/" keeps its only
  // separator.
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},
      {"   ", "/"},
      {" /work/alpha/ ", "/work/alpha"},
      {"/work/./alpha/../beta", "/work/beta"},
      {"/", "/"},
      {"project", here + "/project"},
  };
  for (const auto& [text, start] : cases) EXPECT_EQ(folder_chooser_start(text), start) << text;
}

// A lister that blocks until the test lets it go.
struct Gate {
  // Guards open and asked, which the test thread and the reading threads share.
  std::mutex mutex;
  std::condition_variable cv;
  // Never goes back to false, so a read that starts after release() passes straight through.
  bool open = false;
  std::vector<std::string> asked;
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    // Wakes all waiters, since several readers may be blocked on one Gate.
    cv.notify_all();
  }
  FolderListingReader::Lister lister() {
    return [this](const std::string& path) {
      std::unique_lock lock(mutex);
      // Noted before the wait, so asked lists the reads that have started, not only those that
      // finished.
      asked.push_back(path);
      // Waiting gives up the mutex, so asked_count() and other reads can go on while this one is
      // blocked. The condition also covers a gate that was opened earlier.
      cv.wait(lock, [&] { return open; });
      FolderListing l;
      l.path = path;
      l.valid = true;
      return l;
    };
  }
  std::size_t asked_count() {
    std::lock_guard lock(mutex);
    return asked.size();
  }
};

// Polls, because listing_for both asks for a path and reports whether it has arrived. Returns
// nullptr after ten seconds, so a listing that never comes fails the test instead of hanging it.
const FolderListing* wait_for(FolderListingReader& reader, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const FolderListing* l = reader.listing_for(path)) return l;
    std::this_thread::sleep_for(2ms);
  }
  return nullptr;
}

TEST(FolderListingReader, ASlowFolderNeverHoldsUpTheFrameAndOnlyTheLatestRequestWaits) {
  // Declared before the reader and so destroyed after it, because the lister keeps a pointer to
  // the gate.
  Gate gate;
  FolderListingReader reader(gate.lister());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.listing_for("/slow"), nullptr);
  EXPECT_EQ(reader.listing_for("/next"), nullptr);
  EXPECT_EQ(reader.listing_for("/latest"), nullptr);
  // The gate is still shut, so a call that waited for its listing could not have returned by now.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_TRUE(reader.reading());
  gate.release();
  const FolderListing* latest = wait_for(reader, "/latest");
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(latest->path, "/latest");
  // With no read running, the next check can look at asked without taking the mutex.
  EXPECT_FALSE(reader.reading());
  // "/next" was replaced by "/latest" before it started: one read at a time, no pile-up.
  EXPECT_EQ(gate.asked, (std::vector<std::string>{"/slow", "/latest"}));
  // A listing that arrived is kept, not read again each frame.
  EXPECT_EQ(reader.listing_for("/latest"), latest);
  // Still two reads: asking again for a listing that is held starts no third one.
  EXPECT_EQ(gate.asked_count(), 2u);
  reader.reset();
  EXPECT_EQ(reader.listing_for("/latest"), nullptr);  // read afresh after the chooser closed
  ASSERT_NE(wait_for(reader, "/latest"), nullptr);
}

TEST(FolderListingReader, AtMostFourReadsRunAtOnce) {
  Gate gate;
  std::vector<std::unique_ptr<FolderListingReader>> readers;
  // One reader more than the limit allows. Each reader has a single request, so the fifth can be
  // held back only by a limit that all readers share.
  for (int i = 0; i < FolderListingReader::kMaxReadsAtOnce + 1; ++i) {
    readers.push_back(std::make_unique<FolderListingReader>(gate.lister()));
    EXPECT_EQ(readers.back()->listing_for("/r" + std::to_string(i)), nullptr);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (gate.asked_count() < 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  // Gives a fifth read time to start if the limit did not hold; without this pause the count could
  // be taken too early.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(gate.asked_count(), 4u);
  EXPECT_TRUE(readers.back()->waiting_for_others());
  // Once the first four reads can finish, the fifth must get its turn, so all five listings are
  // expected below.
  gate.release();
  for (int i = 0; i < FolderListingReader::kMaxReadsAtOnce + 1; ++i)
    EXPECT_NE(wait_for(*readers[i], "/r" + std::to_string(i)), nullptr) << i;
}

TEST(FolderListingReader, ListsARealFolder) {
  // Built without a lister, so the default one reads the real file system.
  FolderListingReader reader;
  const FolderListing* root = wait_for(reader, "/");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->valid);
  EXPECT_FALSE(root->folders.empty());
}

}  // namespace
}  // namespace kestrane::app
