// The plans folder and its files against real folders: names, titles, revisions, listing,
// pages, writes, appends and deletes, and everything that must never leave the folder
// (links out of it, a redirected folder, FIFOs, huge files, bytes that are not UTF-8).
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "platform/directory.h"
#include "plans/plans.h"
#include "plans/support.h"

namespace kestrane::plans {
namespace {

using testing::names_in;
using testing::put;
using testing::slurp;
using testing::Workspace;
namespace fs = std::filesystem;

// Builds the full refusal text. The caller passes the name already quoted and escaped, so the
// table also pins how quotes, backslashes and line breaks are shown.
std::string name_rule(std::string_view given_quoted) {
  return "Plan names use lowercase letters, digits and hyphens, start with a letter or digit, and "
         "are at most 64 characters: got " +
         std::string(given_quoted);
}

TEST(PlanNames, Table) {
  struct Case {
    std::string given;
    std::string result;  // the name, or the message
    bool ok;
  };
  const std::string n64(64, 'a');
  // One lowercase ".md" is taken off and the rest must fit the rule. So "x.md.md" fails on the dot
  // left in "x.md", and ".md" fails as an empty name. Reserved names are compared whole after the
  // suffix is gone: "con.md" is refused while "console" and "com0" pass. 64 characters is the
  // longest name allowed.
  const std::vector<Case> cases = {
      {"roadmap", "roadmap", true},
      {"roadmap.md", "roadmap", true},
      {n64, n64, true},
      {"a-", "a-", true},
      {"a--b", "a--b", true},
      {"com0", "com0", true},
      {"console", "console", true},
      {"Roadmap.md", name_rule("\"Roadmap.md\""), false},
      {"roadmap.MD", name_rule("\"roadmap.MD\""), false},
      {"road map", name_rule("\"road map\""), false},
      {"-road", name_rule("\"-road\""), false},
      {".md", name_rule("\".md\""), false},
      {"", name_rule("\"\""), false},
      {n64 + "a", name_rule("\"" + n64 + "a\""), false},
      {"x.md.md", name_rule("\"x.md.md\""), false},
      {"a\"b\\c\n", name_rule("\"a\\\"b\\\\c\\n\""), false},
      {"../etc/passwd", name_rule("\"../etc/passwd\""), false},
      {"con", "con is a reserved device name on Windows", false},
      {"con.md", "con is a reserved device name on Windows", false},
      {"lpt9", "lpt9 is a reserved device name on Windows", false},
  };
  for (const auto& c : cases) {
    auto r = validate_plan_name(c.given);
    // Must stop the test on a mismatch, because the next line reads the value or the error
    // according to c.ok.
    ASSERT_EQ(r.has_value(), c.ok) << c.given;
    EXPECT_EQ(c.ok ? *r : r.error(), c.result) << c.given;
  }
}

TEST(PlanNames, FromTitles) {
  struct Case {
    std::string title;
    std::string result;
    bool ok;
  };
  // Letters are lowered, each run of other characters becomes one hyphen, and hyphens at the ends
  // are dropped, so ": " gives a single hyphen and the two bytes of the leading umlaut vanish. The
  // title limit is 200 bytes, but the name is cut to 64. Reserved names are checked on the result,
  // which is why COM1 is refused as com1.
  const std::vector<Case> cases = {
      {"Release Plan: Q3", "release-plan-q3", true},
      {"\xC3\x9c"
       "ber uns",
       "ber-uns", true},
      {"  \t ", "Enter a plan title", false},
      {"!!!", "The title contains no letters or digits to name a file with", false},
      {"COM1", "com1 is a reserved device name on Windows; choose another title", false},
      {std::string(200, 'x'), std::string(64, 'x'), true},
      {std::string(201, 'x'), "Keep the plan title within 200 bytes", false},
      {std::string(63, 'a') + " b", std::string(63, 'a'), true},  // cut to 64, then the hyphen goes
      {"#Plan", "plan", true},
  };
  for (const auto& c : cases) {
    auto r = plan_file_name_from_title(c.title);
    ASSERT_EQ(r.has_value(), c.ok) << c.title;
    EXPECT_EQ(c.ok ? *r : r.error(), c.result) << c.title;
    if (r) {
      // A name made from a title must also pass the check that the file operations apply to names.
      EXPECT_TRUE(validate_plan_name(*r)) << *r;
    }
  }
}

TEST(PlanContent, TitlesAndRevisions) {
  struct Case {
    std::string bytes;
    std::string title;
  };
  // The heading needs "# " at the very start of a line, and an empty one is passed over for the
  // next. 4096 bytes of filler push "# Late" out of the part that is searched. Titles are cut to
  // 120 bytes: 119 letters plus a two-byte character make 121, so the character is dropped whole.
  // A byte that is not valid becomes the replacement character.
  const std::vector<Case> cases = {
      {"# Launch\nbody", "Launch"},
      {"#Launch\n", "fallback"},
      {"## Launch\n", "fallback"},
      {" # Launch\n", "fallback"},
      {"#    \n# Second\n", "Second"},
      {"# Crlf\r\nmore", "Crlf"},
      {std::string(4096, 'x') + "\n# Late\n", "fallback"},
      {"# " + std::string(130, 'y'), std::string(120, 'y')},
      {"# " + std::string(119, 'y') + "\xC3\xA9", std::string(119, 'y')},  // no half character
      {"# bad \xFF byte\n", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_title(c.bytes, "fallback"), c.title) << c.bytes.substr(0, 20);
  }

  // Fixed results pin the hash. Revisions are kept in the index and in task links, so a different
  // hash would make them all look changed.
  EXPECT_EQ(plan_revision(""), "cbf29ce484222325");
  EXPECT_EQ(plan_revision("abc"), "e71fa2190541574b");
  // The revision covers the raw bytes, so a change of line endings alone counts as a change.
  EXPECT_NE(plan_revision("a\n"), plan_revision("a\r\n"));
  // The format check accepts capital hex digits, but a write compares the text exactly and answers
  // such a revision with a conflict.
  EXPECT_TRUE(is_content_revision("E71FA2190541574B"));
  EXPECT_FALSE(is_content_revision("e71fa2190541574"));
  EXPECT_FALSE(is_content_revision("g71fa2190541574b"));
}

// Surrounds one real plan with entries that each fail for a different reason: capitals, wrong
// suffix, doubled suffix, reserved name, folder, link and FIFO. They are skipped without turning
// the listing into an error.
TEST(PlansFolder, ListingKeepsOnlyPlanFiles) {
  Workspace w;
  put(w.plans() / "Notes.md", "x");
  put(w.plans() / "a.txt", "x");
  put(w.plans() / "x.md.md", "x");
  put(w.plans() / "con.md", "x");
  fs::create_directories(w.plans() / "d.md");
  put(w.outside / "target.md", "# Secret\n");
  fs::create_symlink(w.outside / "target.md", w.plans() / "l.md");
  // Opening a FIFO for reading normally waits for a writer, so a listing that opened this one the
  // plain way would hang the test.
  ASSERT_EQ(::mkfifo((w.plans() / "fifo.md").c_str(), 0600), 0);
  w.put_plan("real", "# Real plan\n");

  auto listing = list_plans(w.dir());
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->plans.size(), 1u);
  EXPECT_EQ(listing->plans[0].name, "real");
  EXPECT_EQ(listing->plans[0].title, "Real plan");
  EXPECT_EQ(listing->plans[0].revision, plan_revision("# Real plan\n"));
  EXPECT_FALSE(listing->truncated);
  auto files = list_plan_files(w.dir());
  ASSERT_TRUE(files);
  ASSERT_EQ(files->entries.size(), 1u);
  // "# Real plan" is 11 bytes and the line break makes 12.
  EXPECT_EQ(files->entries[0].bytes, 12u);
  EXPECT_GT(files->entries[0].updated, 0u);
}

TEST(PlansFolder, ListingBounds) {
  Workspace w;
  // Numbers from 1000 to 1249 have equal length, so name order is number order and the 200 names
  // kept must be p1000 to p1199, whatever order the folder returns them in.
  for (int i = 0; i < 250; ++i) w.put_plan("p" + std::to_string(1000 + i), "x");
  auto names = list_plan_names(w.dir());
  ASSERT_TRUE(names);
  EXPECT_EQ(names->names.size(), 200u);
  EXPECT_TRUE(names->truncated);
  EXPECT_EQ(names->names.front(), "p1000");
  EXPECT_EQ(names->names.back(), "p1199");

  Workspace exact;
  // Exactly 200 files fill the limit without going over it, so truncated must stay false.
  for (int i = 0; i < 200; ++i) exact.put_plan("p" + std::to_string(1000 + i), "x");
  auto all = list_plans(exact.dir());
  ASSERT_TRUE(all);
  EXPECT_EQ(all->plans.size(), 200u);
  EXPECT_FALSE(all->truncated);

  Workspace none;
  auto empty = list_plans(none.dir());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->plans.empty());
  EXPECT_FALSE(fs::exists(none.plans())) << "listing must not create the folder";
}

TEST(PlansFolder, HugeFileIsListedButNeverRead) {
  Workspace w;
  // The heading line is 7 bytes, which is where the 7 in the size check comes from.
  w.put_plan("huge", "# Huge\n" + std::string(10 * 1024 * 1024, 'x'));
  // 262144 bytes is exactly 256 KiB, the largest file that is still read and given a revision.
  w.put_plan("edge", std::string(262144, 'e'));
  auto listing = list_plans(w.dir());
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->plans.size(), 2u);
  EXPECT_EQ(listing->plans[0].name, "edge");
  EXPECT_TRUE(listing->plans[0].revision);
  // The title falls back to the file name even though the file starts with a heading, which shows
  // that the listing did not open it for its title.
  EXPECT_EQ(listing->plans[1].title, "huge");
  EXPECT_FALSE(listing->plans[1].revision);
  EXPECT_EQ(listing->plans[1].bytes, 10u * 1024 * 1024 + 7);

  const std::string limit = "huge.md exceeds the 256 KiB plan limit; edit it with normal file tools";
  EXPECT_EQ(read_plan(w.dir(), "huge").error(), limit);
  EXPECT_EQ(read_plan_page(w.dir(), "huge", 0, 10).error(), limit);
  // The revision given does not match either, yet the answer is the size error and not a conflict:
  // the size is checked before revisions are compared.
  EXPECT_EQ(write_plan(w.dir(), "huge", "small", plan_revision("x")).error(), limit);
  EXPECT_EQ(append_plan(w.dir(), "huge", "more", "0000000000000000").error(), limit);
  // The title is read from the first 4,096 bytes only.
  EXPECT_EQ(*read_plan_title(w.dir(), "huge"), "Huge");
  // Deleting needs none of the content, so the size limit does not apply to it.
  EXPECT_TRUE(delete_plan(w.dir(), "huge"));
}

TEST(PlansFolder, InvalidUtf8IsRefusedForText) {
  Workspace w;
  // The byte C3 opens a two-byte character, but 28 is a plain "(" and cannot continue it. The
  // title therefore shows one replacement character and keeps the bracket.
  w.put_plan("bin", "# Title \xC3\x28 here\n\xFF\xFE");
  EXPECT_EQ(read_plan(w.dir(), "bin").error(), "bin.md is not valid UTF-8 text");
  EXPECT_EQ(read_plan_page(w.dir(), "bin", 0, 100).error(), "bin.md is not valid UTF-8 text");
  auto listing = list_plans(w.dir());
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->plans.size(), 1u);
  EXPECT_EQ(listing->plans[0].title, "Title \xEF\xBF\xBD( here");
  // The revision is taken over bytes, so it exists even where the text cannot be read as UTF-8.
  EXPECT_TRUE(listing->plans[0].revision);
}

TEST(PlansFolder, RedirectedOrWrongFolderIsRefused) {
  Workspace link;
  // The plans folder itself is the link here. Checking just the files inside it would let a write
  // land in the outside folder.
  fs::create_symlink(link.outside, link.plans());
  const std::string link_text = link.plans().string() +
                                " is a link, not a real folder; Kestrane does not follow a "
                                "redirected plans folder";
  EXPECT_EQ(list_plans(link.dir()).error(), link_text);
  EXPECT_EQ(write_plan(link.dir(), "evil", "x", std::nullopt).error(), link_text);
  EXPECT_TRUE(names_in(link.outside).empty()) << "nothing may be written through the link";

  Workspace file;
  put(file.plans(), "not a folder");
  EXPECT_EQ(list_plans(file.dir()).error(), file.plans().string() + " is not a folder");

  EXPECT_EQ(list_plans("/no/such/workspace").error(),
            "The workspace folder /no/such/workspace is not an existing directory");
  // An empty path is treated like any other missing folder, which leaves the gap between the two
  // spaces in the message.
  EXPECT_EQ(list_plans("").error(), "The workspace folder  is not an existing directory");
}

// Links are refused from the plans folder downwards, not in the path to the workspace, which the
// user may have reached through one. The path returned is the real folder, not the alias.
TEST(PlansFolder, WorkspaceGivenThroughALinkResolvesToItsRealFolder) {
  Workspace w;
  w.put_plan("a", "# A\n");
  const fs::path alias = w.temp / "alias";
  fs::create_symlink(w.root, alias);
  auto doc = read_plan(alias.string(), "a");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->title, "A");
  auto folder = resolve_plans_folder(alias.string(), false);
  ASSERT_TRUE(folder);
  EXPECT_EQ(std::get<FoundPlansFolder>(*folder).path, w.plans());
}

// Tries each operation on a link whose target is a readable plan, so following it would succeed
// and the test would notice.
TEST(PlanFiles, LinksInsideTheFolderAreNeverFollowed) {
  Workspace w;
  put(w.outside / "secret.md", "# Secret\ntop secret\n");
  fs::create_directories(w.plans());
  fs::create_symlink(w.outside / "secret.md", w.plan("evil"));
  const std::string link_text = w.plan("evil").string() +
                                " is a link; Kestrane only reads and writes regular files in the "
                                "plans folder";
  EXPECT_EQ(read_plan(w.dir(), "evil").error(), link_text);
  EXPECT_EQ(read_plan_title(w.dir(), "evil").error(), link_text);
  // Gives the right revision of the target, so that a version which followed the link would
  // overwrite the file instead of stopping at a conflict.
  EXPECT_EQ(write_plan(w.dir(), "evil", "overwritten", plan_revision("# Secret\ntop secret\n")).error(),
            link_text);
  EXPECT_EQ(write_plan(w.dir(), "evil", "overwritten", std::nullopt).error(), link_text);
  EXPECT_EQ(append_plan(w.dir(), "evil", "more", plan_revision("# Secret\ntop secret\n")).error(), link_text);
  EXPECT_EQ(delete_plan(w.dir(), "evil").error(), link_text);
  EXPECT_EQ(stat_plan(w.dir(), "evil").error(), link_text);
  // This lookup reports a link as no plan at all instead of an error, as it also does for a FIFO
  // and for a name that breaks the rule.
  EXPECT_FALSE(*plan_revision_if_present(w.dir(), "evil"));
  EXPECT_EQ(slurp(w.outside / "secret.md"), "# Secret\ntop secret\n");
  // The refused delete leaves the link itself in place as well as its target.
  EXPECT_TRUE(fs::is_symlink(w.plan("evil")));

  // A dangling link is refused the same way, and nothing is created where it points.
  fs::create_symlink(w.outside / "new.md", w.plan("dangling"));
  EXPECT_FALSE(write_plan(w.dir(), "dangling", "x", std::nullopt));
  EXPECT_FALSE(fs::exists(w.outside / "new.md"));
}

TEST(PlanFiles, FifoAndFolderAreNotRegularFiles) {
  Workspace w;
  fs::create_directories(w.plans());
  ASSERT_EQ(::mkfifo(w.plan("pipe").c_str(), 0600), 0);
  fs::create_directories(w.plan("dir"));
  // Reading must not wait for a writer of the FIFO.
  EXPECT_EQ(read_plan(w.dir(), "pipe").error(), w.plan("pipe").string() + " is not a regular file");
  EXPECT_EQ(read_plan_title(w.dir(), "pipe").error(), w.plan("pipe").string() + " is not a regular file");
  EXPECT_EQ(read_plan(w.dir(), "dir").error(), w.plan("dir").string() + " is not a regular file");
  EXPECT_FALSE(*plan_revision_if_present(w.dir(), "pipe"));
}

TEST(PlanPages, BoundsAndCharacters) {
  Workspace w;
  // By offset: a at 0, b at 1, é at 2 and 3, c at 4, d at 5, € at 6 to 8. The checks below rely on
  // these positions.
  const std::string text = "ab\xC3\xA9" "cd\xE2\x82\xAC";  // a b é c d €: 9 bytes
  w.put_plan("p", text);
  auto end = read_plan_page(w.dir(), "p", 9, 4);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->content.empty());
  EXPECT_TRUE(end->eof);
  EXPECT_EQ(end->next_offset, 9u);
  // Offset 9 is the end and gives an empty last page; 10 lies past it and is an error, so a reader
  // with a wrong offset is not told it has finished.
  EXPECT_EQ(read_plan_page(w.dir(), "p", 10, 4).error(), "Offset 10 is past the end of p.md (9 bytes)");
  EXPECT_EQ(read_plan_page(w.dir(), "p", 3, 4).error(),
            "Offset 3 is inside a multi-byte character; use next_offset from the previous read or start at 0");
  // The limit is held between 4 and 32768 bytes, and the page reports the value used. 0 becomes 4
  // and 100000 becomes 32768.
  EXPECT_EQ(read_plan_page(w.dir(), "p", 0, 0)->effective_limit, 4u);
  EXPECT_EQ(read_plan_page(w.dir(), "p", 0, 4)->effective_limit, 4u);
  EXPECT_EQ(read_plan_page(w.dir(), "p", 0, 100000)->effective_limit, 32768u);
  // The limit of 3 is raised to 4, which covers bytes 0 to 3 and so takes in the whole é.
  auto cut = read_plan_page(w.dir(), "p", 0, 3);  // limit 4 would end inside é
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->content, "ab\xC3\xA9");
  // Four bytes from offset 4 would reach byte 7, in the middle of €. The page is cut back to byte
  // 6, and next_offset points there so that the next page starts with the whole character.
  auto mid = read_plan_page(w.dir(), "p", 4, 4);  // c d and then inside €
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->content, "cd");
  EXPECT_EQ(mid->next_offset, 6u);
  EXPECT_FALSE(mid->eof);
  // Adding these two numbers would wrap around to a small value, so the offset has to be compared
  // with the size before any end position is computed.
  EXPECT_EQ(read_plan_page(w.dir(), "p", UINT64_MAX - 1, UINT64_MAX).error(),
            "Offset 18446744073709551614 is past the end of p.md (9 bytes)");

  // Page after page returns the whole file exactly once.
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "line \xE2\x82\xAC " + std::to_string(i) + "\n";
  w.put_plan("big", big);
  std::string joined;
  std::uint64_t offset = 0;
  // The bound ends the loop if next_offset ever stops moving. About 69,000 bytes at up to 4093 a
  // page need 17 pages, far below 1000.
  for (int guard = 0; guard < 1000; ++guard) {
    auto page = read_plan_page(w.dir(), "big", offset, 4093);
    ASSERT_TRUE(page) << page.error();
    // Each page carries the revision of the whole file, which lets a reader notice a change
    // between two pages.
    EXPECT_EQ(page->revision, plan_revision(big));
    joined += page->content;
    offset = page->next_offset;
    if (page->eof) break;
  }
  // A byte skipped or repeated at a page border would show up here.
  EXPECT_EQ(joined, big);
}

TEST(PlanWrites, CreateReplaceConflict) {
  Workspace w;
  auto created = write_plan(w.dir(), "plan", "one", std::nullopt);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(std::get<PlanCreated>(*created).revision, plan_revision("one"));
  EXPECT_EQ(slurp(w.plan("plan")), "one");

  const std::string exists = "A plan named plan already exists; supply its expected_revision to replace it";
  EXPECT_EQ(write_plan(w.dir(), "plan", "two", std::nullopt).error(), exists);
  // An empty revision means the same as none: create, and refuse if the plan exists. The suffix
  // does not make it a different plan.
  EXPECT_EQ(write_plan(w.dir(), "plan.md", "two", std::string()).error(), exists);

  auto stale = write_plan(w.dir(), "plan", "two", plan_revision("zero"));
  ASSERT_TRUE(stale);
  const auto conflict = std::get<PlanConflict>(*stale);
  EXPECT_EQ(conflict.current_revision, plan_revision("one"));
  EXPECT_FALSE(conflict.content_matches);
  // The revision is stale but the text equals the file, which is what a caller sees when it
  // repeats a write that had already gone through.
  EXPECT_TRUE(std::get<PlanConflict>(*write_plan(w.dir(), "plan", "one", plan_revision("zero"))).content_matches);
  std::string upper = plan_revision("one");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(std::holds_alternative<PlanConflict>(*write_plan(w.dir(), "plan", "two", upper)));
  // None of the refusals and conflicts above may have changed the file.
  EXPECT_EQ(slurp(w.plan("plan")), "one");

  auto replaced = write_plan(w.dir(), "plan", "two", plan_revision("one"));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(std::get<PlanReplaced>(*replaced).revision, plan_revision("two"));
  EXPECT_EQ(slurp(w.plan("plan")), "two");
  // A revision for a plan that does not exist is an error, so an edit based on a deleted plan does
  // not quietly bring it back.
  EXPECT_EQ(write_plan(w.dir(), "other", "x", plan_revision("x")).error(),
            "No plan named other exists; omit expected_revision to create it");
  EXPECT_EQ(names_in(w.plans()), (std::vector<std::string>{"plan.md"})) << "no temporary file stays";
}

TEST(PlanWrites, SizeBound) {
  Workspace w;
  EXPECT_TRUE(write_plan(w.dir(), "full", std::string(262144, 'a'), std::nullopt));
  // The message gives whole KiB, so one byte over the limit still reads as 256: 262145 divided by
  // 1024, rounded down.
  EXPECT_EQ(write_plan(w.dir(), "over", std::string(262145, 'a'), std::nullopt).error(),
            "A plan holds at most 256 KiB; this content is 256 KiB");
  EXPECT_FALSE(fs::exists(w.plan("over")));
}

// Calls the directory layer directly, because write_plan would see the existing file and refuse
// before reaching the create step tested here.
TEST(PlanWrites, CreationNeverReplacesAFileThatAppeared) {
  Workspace w;
  fs::create_directories(w.plans());
  auto dir = platform::Directory::open(w.plans(), false);
  ASSERT_TRUE(dir);
  // Appears after the folder was opened, as if another program had won the race between a check
  // and the creation. Creation must report EEXIST instead of replacing the file.
  put(w.plan("raced"), "written by another program");
  auto made = dir->create("raced.md", "ours");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, EEXIST);
  EXPECT_EQ(slurp(w.plan("raced")), "written by another program");
  EXPECT_EQ(names_in(w.plans()), (std::vector<std::string>{"raced.md"}));
}

TEST(PlanWrites, FolderSwappedAfterOpeningDoesNotRedirect) {
  Workspace w;
  fs::create_directories(w.plans());
  auto dir = platform::Directory::open(w.plans(), false);
  ASSERT_TRUE(dir);
  // Another program replaces the folder with a link to elsewhere; the open handle still
  // names the original folder, so the write lands there and never outside.
  fs::rename(w.plans(), w.root / "moved");
  fs::create_symlink(w.outside, w.plans());
  ASSERT_TRUE(dir->replace("p.md", "kept inside"));
  EXPECT_EQ(slurp(w.root / "moved" / "p.md"), "kept inside");
  EXPECT_TRUE(names_in(w.outside).empty());
}

TEST(PlanWrites, FailedWriteLeavesTheOldFile) {
  Workspace w;
  w.put_plan("plan", "old");
  // A file-size limit makes the temporary file's write fail for any user, root included;
  // SIGXFSZ is ignored so the write reports EFBIG instead of ending the test.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Lowers just the soft limit. The hard limit stays as it was, so the process may raise the soft
  // one again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 64 KiB is over the 4096-byte file limit but within the plan limit, and the revision is right,
  // so the failure can come only from writing the file.
  auto r = write_plan(w.dir(), "plan", std::string(64 * 1024, 'n'), plan_revision("old"));
  ::setrlimit(RLIMIT_FSIZE, &before);
  // Limit and handler are put back before the first check on the result. A failed ASSERT leaves
  // the function at once, and later tests would otherwise run under the small limit.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to persist temporary file: ")) << r.error();
  EXPECT_EQ(slurp(w.plan("plan")), "old");
  // The half-written temporary file must be gone too.
  EXPECT_EQ(names_in(w.plans()), (std::vector<std::string>{"plan.md"}));
}

TEST(PlanAppends, Table) {
  Workspace w;
  w.put_plan("a", "a");
  auto appended = append_plan(w.dir(), "a", "b", plan_revision("a"));
  ASSERT_TRUE(appended) << appended.error();
  // The old text had no final line break, so one is put between the two texts and another at the
  // end. The revision returned covers the joined text.
  EXPECT_EQ(slurp(w.plan("a")), "a\nb\n");
  EXPECT_EQ(std::get<PlanAppended>(*appended).revision, plan_revision("a\nb\n"));

  w.put_plan("empty", "");
  // An empty file gets no leading line break, and text that already ends in one gets no second.
  ASSERT_TRUE(append_plan(w.dir(), "empty", "text\n", plan_revision("")));
  EXPECT_EQ(slurp(w.plan("empty")), "text\n");

  // The first append made this revision stale, so sending it again conflicts instead of adding
  // text twice.
  auto stale = append_plan(w.dir(), "a", "c", plan_revision("a"));
  ASSERT_TRUE(stale);
  EXPECT_EQ(std::get<PlanAppendConflict>(*stale).current_revision, plan_revision("a\nb\n"));
  EXPECT_EQ(slurp(w.plan("a")), "a\nb\n");

  // This and the next calls pin the order of the checks: blank text first, then a missing
  // revision, then the folder, then the plan. Each call passes the earlier checks and fails at the
  // next.
  EXPECT_EQ(append_plan(w.dir(), "a", " \n\t", "x").error(), "Provide text to append");
  Workspace none;
  EXPECT_EQ(append_plan(none.dir(), "a", "text", "").error(),
            "Append requires expected_revision; read the plan first");
  EXPECT_EQ(append_plan(none.dir(), "a", "text", "x").error(), "This workspace has no plans folder yet");
  EXPECT_EQ(append_plan(w.dir(), "missing", "text", "x").error(), "No plan named missing exists");

  // 262140 bytes plus 5 make 262145, one over the limit even before any line breaks are added. The
  // piece alone is tiny, so the sum is what must be checked.
  w.put_plan("full", std::string(262140, 'f'));
  EXPECT_EQ(append_plan(w.dir(), "full", "12345", plan_revision(std::string(262140, 'f'))).error(),
            "Appending would exceed the 256 KiB plan limit");
  EXPECT_EQ(slurp(w.plan("full")).size(), 262140u);
}

TEST(PlanDeletes, MissingAndPresent) {
  Workspace w;
  w.put_plan("gone", "x");
  EXPECT_TRUE(delete_plan(w.dir(), "gone"));
  EXPECT_FALSE(fs::exists(w.plan("gone")));
  // Deleting a plan twice is reported as an error, not taken as already done.
  EXPECT_EQ(delete_plan(w.dir(), "gone").error(),
            "Could not delete gone.md: No such file or directory (os error 2)");
  Workspace none;
  EXPECT_EQ(delete_plan(none.dir(), "x").error(), "This workspace has no plans folder yet");
  EXPECT_EQ(read_plan(none.dir(), "x").error(), "This workspace has no plans folder yet");
}

TEST(PlanReads, StatAndRevisionOfMissingPlans) {
  Workspace w;
  // The outer result says whether the lookup worked and the inner one whether the plan exists. A
  // missing plan, or even a missing plans folder, is a successful lookup with nothing inside.
  EXPECT_FALSE(*stat_plan(w.dir(), "x"));
  w.put_plan("x", "abc");
  auto st = stat_plan(w.dir(), "x");
  ASSERT_TRUE(st && *st);
  EXPECT_EQ((*st)->bytes, 3u);
  auto present = plan_revision_if_present(w.dir(), "x");
  ASSERT_TRUE(present && *present);
  EXPECT_EQ((*present)->revision, "e71fa2190541574b");
  EXPECT_FALSE(*plan_revision_if_present(w.dir(), "Bad Name"));
  // Reading needs the file, so here a missing plan is an error.
  EXPECT_EQ(read_plan(w.dir(), "nope").error(), "No such file or directory (os error 2)");
}

TEST(PlanFolders, IsDirectChild) {
  // True just when the second path is the first plus exactly one component with the given name.
  // Case counts, so a folder reached as "Plans" is not accepted, and neither is a deeper folder or
  // the parent itself.
  EXPECT_TRUE(is_direct_child("/a/b", "/a/b/plans", "plans"));
  EXPECT_FALSE(is_direct_child("/a/b", "/a/b/Plans", "plans"));
  EXPECT_FALSE(is_direct_child("/a/b", "/a/c/plans", "plans"));
  EXPECT_FALSE(is_direct_child("/a/b", "/a/b/x/plans", "plans"));
  EXPECT_FALSE(is_direct_child("/a/b", "/a/b", "plans"));
  EXPECT_EQ(plans_folder_display_path("/w/x"), "/w/x/plans");
}

}  // namespace
}  // namespace kestrane::plans
