// The discovery journal on real files: the exact bytes of a fresh and a full journal, the
// load table (what is refused, and that a refused file is never overwritten), revision
// checks between writers, the rules of the small operations, and a writer killed mid-store
// that never leaves a torn file.
#include "discovery/journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/golden.h"
#include "support/temp_dir.h"

namespace kestrane::discovery {
namespace {

namespace fs = std::filesystem;
using kestrane::testing::TempDir;

// Reads in binary mode so that comparisons see the exact bytes on disk, with no line-end
// translation. A file that can't be opened gives an empty string instead of an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
// Writes past store_journal, so a test can plant text that a store would refuse. The temporary
// stream closes at the end of the statement, so the whole text is in the file before the next
// load.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// One byte repeated over the whole digest: different fills give different accounts, and the order
// of the fills is the byte order of their keys.
AccountDigest digest(unsigned char fill) {
  AccountDigest d{};
  d.fill(fill);
  return d;
}

// Part of the text in journal_full.json through full_journal, so changing it changes the golden
// file as well.
const std::string kId = "installation-0123456789abcdef0123456789abcdef";

// A journal that uses every record and every optional value at least once.
DiscoveryJournal full_journal() {
  // Revision 7 is only a value to serialise here. A test that stores this journal as a new file
  // has to set it back to 0 first.
  DiscoveryJournal j{1, 7, kId, {}};
  AccountJournal a;
  a.availability_enabled = true;
  a.availability_operations = {{"availability-1", 3, false}};
  a.enrollment = EnrollmentIntent{"enroll-1", "inc-1", "device-1", 2, true, 3};
  WorkspaceIntent w;
  w.operation_id = "workspace-3";
  // Two-byte UTF-8 letters and quotes in one name, so the golden text pins both how non-ASCII is
  // written and how quotes are escaped.
  w.display_name = "Repo \xC3\xA9t\xC3\xA9 \"q\"";
  w.desired_state = DesiredState::present;
  w.local_revision = 3;
  w.remote_workspace_id = "ws-9";
  w.registration_revision = 4;
  // The pending revisions 1 and 2 rise and stay below the intent's 3, and their ids differ from
  // workspace-3. The load table shows that a journal breaking any of these is refused.
  w.pending_operations = {{"workspace-1", "Old", DesiredState::present, 1, std::nullopt, std::nullopt, true},
                          {"workspace-2", "Older", DesiredState::absent, 2, "ws-9", 3, false}};
  // Key 17 goes in before 5, and as text "17" would also sort before "5", so only true numeric
  // ordering passes the order check on the golden file.
  a.workspaces.emplace(17, w);
  WorkspaceIntent confirmed = w;
  confirmed.operation_id = "workspace-4";
  confirmed.pending_operations.clear();
  // Equal to local_revision, the highest value the rules allow. With the pending list empty as
  // well, this workspace has nothing left to send.
  confirmed.confirmed_local_revision = 3;
  a.workspaces.emplace(5, confirmed);
  a.presence = PresenceIntent{"inc-1", "connection-1", 2, true};
  // The tab and the 0x01 byte in the workspace name can't stand raw in a JSON string, so they
  // exercise the control character escapes. The second device covers an empty workspace list.
  a.directory_cache = DirectoryCache{
      1700000000,
      {CachedDevice{"device-1", "Build box", true, CachedPresence::online, {{"ws-9", "Repo\tmain\x01", CachedPresence::online}}},
       CachedDevice{"device-2", "Studio PC", false, CachedPresence::revoked, {}}}};
  j.accounts.emplace(account_key_hex(digest(0xab)), a);
  // An account with nothing set, which pins how absent values are written. It is added after 0xab
  // but has to come first in the text.
  j.accounts.emplace(account_key_hex(digest(0x01)), AccountJournal{});
  return j;
}

TEST(DiscoveryJournal, AFreshJournalIsSixLinesAndAFullOneRoundTripsByteForByte) {
  TempDir dir;
  const fs::path path = dir / "workspace-discovery.json";
  // A file that doesn't exist is a success without a journal, not an error. Callers need both
  // checks: did the load work, and did it find anything.
  ASSERT_EQ(load_journal(path).value(), std::nullopt);
  DiscoveryJournal fresh{1, 0, kId, {}};
  // Expected revision 0 means that no file is there yet. The store raises the revision in memory
  // from 0 to 1 and writes that same 1.
  ASSERT_TRUE(store_journal(fresh, path, 0));
  EXPECT_EQ(fresh.revision, 1u);
  EXPECT_EQ(slurp(path),
            "{\n  \"version\": 1,\n  \"revision\": 1,\n  \"installation_id\": \"" + kId + "\",\n  \"accounts\": {}\n}");

  const std::string golden = testing::read_fixture(testing::fixture_path("discovery", "journal_full.json"));
  testing::expect_golden("discovery", "journal_full.json", *journal_text(full_journal()));
  auto read = json::read_json<DiscoveryJournal>(golden);
  ASSERT_TRUE(read) << read.error().message;
  // Comparing the structs catches a field that the writer leaves out; comparing only the text
  // below would miss it, since reading and writing again would drop it both times.
  EXPECT_EQ(*read, full_journal());
  EXPECT_EQ(*journal_text(*read), golden);
  // Workspace keys are in numeric order, accounts in byte order.
  EXPECT_LT(golden.find("\"5\": {"), golden.find("\"17\": {"));
  EXPECT_LT(golden.find(account_key_hex(digest(0x01))), golden.find(account_key_hex(digest(0xab))));
  EXPECT_TRUE(validate_journal(*read));
}

// One row of the load table: the file's text and the outcome it must have. The label goes into the
// failure trace, so a failing row can be told from the others.
struct LoadCase {
  const char* what;
  std::string text;
  std::optional<JournalError> error;  // none: loads
};

// Wraps the JSON of one account into an otherwise valid journal, so that the account's content
// alone decides whether it loads. The revision is 3, which the store attempt in the load table
// relies on.
std::string with_account(const std::string& account) {
  return R"({"version":1,"revision":3,"installation_id":")" + kId + R"(","accounts":{")" +
         account_key_hex(digest(0xab)) + R"(":)" + account + "}}";
}
// The "3" here is the workspace's key in the map, unrelated to the revision 3 of the journal
// around it.
std::string with_workspace(const std::string& workspace) { return with_account(R"({"workspaces":{"3":)" + workspace + "}}"); }

TEST(DiscoveryJournal, LoadTable) {
  // Has no "accounts" key at all: the shortest text that loads.
  const std::string base = R"({"version":1,"revision":3,"installation_id":")" + kId + R"("})";
  // Left open after a comma, so each row adds its own pending list and closes the object. With the
  // intent at local revision 3, pending entries at 1 and 2 load, two entries both at 2 are
  // refused, and so is a single entry at 3.
  const std::string intent_head = R"({"operation_id":"workspace-9","display_name":"Repo","desired_state":"present","local_revision":3,)";
  // Broken rules mostly answer InvalidJournal, but a device key used twice in the directory cache
  // answers Rejected. Workspace keys have to differ only within their device: the same "w" under
  // d1 and d2 loads.
  const std::vector<LoadCase> cases = {
      {"minimal", base, std::nullopt},
      {"version 2", R"({"version":2,"revision":3,"installation_id":")" + kId + R"("})", JournalError::InvalidJournal},
      {"trailing text", base + " x", JournalError::InvalidJournal},
      {"trailing white space", base + " \n\t", std::nullopt},
      {"unknown keys", R"({"note":[1,{}],"version":1,"revision":3,"installation_id":")" + kId + R"("})", std::nullopt},
      {"installation id with a slash", R"({"version":1,"revision":3,"installation_id":"a/b"})", JournalError::InvalidJournal},
      {"pending 3, 3",
       with_workspace(intent_head + R"("pending_operations":[{"operation_id":"w-a","display_name":"A","desired_state":"present","local_revision":2},)"
                                    R"({"operation_id":"w-b","display_name":"B","desired_state":"present","local_revision":2}]})"),
       JournalError::InvalidJournal},
      {"pending 1, 2 under 3",
       with_workspace(intent_head + R"("pending_operations":[{"operation_id":"w-a","display_name":"A","desired_state":"present","local_revision":1},)"
                                    R"({"operation_id":"w-b","display_name":"B","desired_state":"present","local_revision":2}]})"),
       std::nullopt},
      {"pending at the intent's revision",
       with_workspace(intent_head + R"("pending_operations":[{"operation_id":"w-a","display_name":"A","desired_state":"present","local_revision":3}]})"),
       JournalError::InvalidJournal},
      {"pending with the intent's id",
       with_workspace(intent_head + R"("pending_operations":[{"operation_id":"workspace-9","display_name":"A","desired_state":"present","local_revision":1}]})"),
       JournalError::InvalidJournal},
      {"registration id without policy revision",
       with_account(R"({"enrollment":{"operation_id":"enroll-1","host_incarnation":"inc-1","registration_id":"d","registration_revision":1,"availability_enabled":true}})"),
       JournalError::InvalidJournal},
      {"name with a trailing space", with_workspace(R"({"operation_id":"w","display_name":"Repo ","desired_state":"present","local_revision":1})"),
       JournalError::InvalidJournal},
      {"confirmed above local", with_workspace(R"({"operation_id":"w","display_name":"R","desired_state":"present","local_revision":1,"confirmed_local_revision":2})"),
       JournalError::InvalidJournal},
      {"two devices with one key",
       with_account(R"({"directory_cache":{"confirmed_at_epoch_seconds":1,"devices":[)"
                    R"({"row_key":"d","display_name":"A","is_this_computer":false,"presence":"online","workspaces":[]},)"
                    R"({"row_key":"d","display_name":"B","is_this_computer":false,"presence":"online","workspaces":[]}]}})"),
       JournalError::Rejected},
      {"one workspace key under two devices",
       with_account(R"({"directory_cache":{"confirmed_at_epoch_seconds":1,"devices":[)"
                    R"({"row_key":"d1","display_name":"A","is_this_computer":false,"presence":"online","workspaces":[{"row_key":"w","display_name":"W","presence":"online"}]},)"
                    R"({"row_key":"d2","display_name":"B","is_this_computer":false,"presence":"online","workspaces":[{"row_key":"w","display_name":"W","presence":"offline"}]}]}})"),
       std::nullopt},
      {"account key of 63 digits",
       R"({"version":1,"revision":3,"installation_id":")" + kId + R"(","accounts":{")" + std::string(63, 'a') + R"(":{}}})",
       JournalError::InvalidJournal},
  };
  TempDir dir;
  const fs::path path = dir / "workspace-discovery.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(path, c.text);
    auto loaded = load_journal(path);
    if (!c.error) {
      ASSERT_TRUE(loaded);
      // A load without a journal would mean that the file was not found, so success alone is not
      // enough.
      EXPECT_TRUE(*loaded);
      continue;
    }
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().error, *c.error);
    // A refused file is never replaced: every store reads it back first.
    DiscoveryJournal j{1, 3, kId, {}};
    // Journal, expected revision and the number in the file's text are all 3, so a revision
    // mismatch can't be what stops the store; the content of the file is.
    EXPECT_FALSE(store_journal(j, path, 3));
    // A failed store leaves the revision in memory alone, so the caller's journal still states
    // what it was based on.
    EXPECT_EQ(j.revision, 3u);
    EXPECT_EQ(slurp(path), c.text);
  }
}

TEST(DiscoveryJournal, SizesAtTheLimitAndTheEnumerationsOfEitherForm) {
  TempDir dir;
  const fs::path path = dir / "workspace-discovery.json";
  const std::string base = R"({"version":1,"revision":3,"installation_id":")" + kId + R"("})";
  // White space after the journal is allowed, so padding changes nothing but the size. Exactly
  // kMaxJournalBytes loads, and one byte more is refused with the same error as malformed text.
  put(path, base + std::string(kMaxJournalBytes - base.size(), ' '));
  EXPECT_TRUE(load_journal(path));
  put(path, base + std::string(kMaxJournalBytes + 1 - base.size(), ' '));
  ASSERT_FALSE(load_journal(path));
  EXPECT_EQ(load_journal(path).error().error, JournalError::InvalidJournal);

  // An enumeration may also arrive as an object with one key and a null value. It is read as the
  // plain name, and the next store writes it in the string form.
  put(path, with_workspace(R"({"operation_id":"w","display_name":"R","desired_state":{"absent":null},"local_revision":1,"zz":0})"));
  auto loaded = load_journal(path);
  ASSERT_TRUE(loaded && *loaded);
  DiscoveryJournal j = std::move(**loaded);
  ASSERT_TRUE(store_journal(j, path, 3));
  const std::string written = slurp(path);
  EXPECT_NE(written.find("\"desired_state\": \"absent\""), std::string::npos);
  EXPECT_EQ(written.find("zz"), std::string::npos);  // unknown keys go with the next store
}

TEST(DiscoveryJournal, AStoreGoesAheadOnlyOverTheExpectedRevision) {
  TempDir dir;
  const fs::path path = dir / "sub" / "workspace-discovery.json";
  DiscoveryJournal mine{1, 0, kId, {}};
  ASSERT_TRUE(store_journal(mine, path, 0));  // the folder is made
  // Each store raises mine.revision, so passing it back as the expected one keeps step with the
  // file: four more stores take it from 1 to 5.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store_journal(mine, path, mine.revision));
  ASSERT_EQ(mine.revision, 5u);
  // Another writer moved the file to 6: expected 5 is refused, the file keeps 6 and memory 5.
  DiscoveryJournal other = *load_journal(path).value();
  other.installation_id = "installation-other";
  // The copy was loaded at 5, so this store is a valid one and moves the file to 6 behind the back
  // of the first writer.
  ASSERT_TRUE(store_journal(other, path, 5));
  const std::string at_six = slurp(path);
  // Memory and expected revision agree at 5, so the refusal has to come from reading the file,
  // which says 6. The cause ChangedOutside tells this case from other conflicts.
  auto refused = store_journal(mine, path, 5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error, JournalError::Conflict);
  EXPECT_EQ(refused.error().cause, JournalCause::ChangedOutside);
  EXPECT_EQ(mine.revision, 5u);
  EXPECT_EQ(slurp(path), at_six);
  // Only the revision counts: other content at the expected revision is replaced.
  DiscoveryJournal reread = *load_journal(path).value();
  reread.installation_id = kId;
  EXPECT_TRUE(store_journal(reread, path, 6));
  // A journal in memory at another revision than expected is refused before any I/O.
  EXPECT_EQ(store_journal(reread, path, 6).error().error, JournalError::Conflict);
  // The file deleted after a store: the next one is a conflict.
  fs::remove(path);
  // A missing file is fine at expected revision 0 but not at 7, so a deleted journal is not
  // quietly created anew from memory.
  EXPECT_EQ(store_journal(reread, path, 7).error().error, JournalError::Conflict);
  // A journal that breaks a rule is never written.
  DiscoveryJournal bad{1, 0, "", {}};
  // The file is gone and 0 is expected, so the revisions agree and only the empty installation id
  // can cause the refusal.
  EXPECT_EQ(store_journal(bad, path, 0).error().error, JournalError::InvalidJournal);
  EXPECT_EQ(bad.revision, 0u);
  EXPECT_FALSE(fs::exists(path));
  // No temporary file is left behind by any of it.
  for (const auto& e : fs::directory_iterator(path.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(DiscoveryJournal, TheSmallOperationsKeepTheirRules) {
  DiscoveryJournal j{1, 0, kId, {}};
  // A look-up through account_journal_mut creates the entry, up to 16 accounts. The journal stays
  // full from here on, and a known account is still found.
  for (unsigned char i = 0; i < 16; ++i) ASSERT_TRUE(account_journal_mut(j, digest(i)));
  auto refused = account_journal_mut(j, digest(16));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error, JournalError::Rejected);
  EXPECT_EQ(refused.error().cause, JournalCause::TooManyAccounts);
  EXPECT_TRUE(account_journal_mut(j, digest(3)));  // one of the 16
  // An upper-case key loads but never matches: a look-up makes the lower-case entry.
  DiscoveryJournal upper{1, 0, kId, {}};
  std::string key = account_key_hex(digest(0xab));
  for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper.accounts.emplace(key, AccountJournal{true});
  EXPECT_TRUE(validate_journal(upper));
  EXPECT_EQ(find_account_journal(upper, digest(0xab)), nullptr);

  // Refers to the entry inside j: what the operations change through j shows up in a, and edits
  // made through a are what the next operation sees.
  AccountJournal& a = *account_journal_mut(j, digest(1)).value();
  a.enrollment = EnrollmentIntent{"enroll-1", "inc-1", {}, {}, {}, {}};
  // Each of the three calls has one thing wrong. An id other than the open enrollment's is a
  // Conflict, while a malformed device id or a 0 after it is Rejected. None of them may leave a
  // half-filled enrollment behind.
  EXPECT_EQ(complete_enrollment(j, digest(1), "enroll-2", "device-1", 1, true, 1).error().error, JournalError::Conflict);
  EXPECT_EQ(complete_enrollment(j, digest(1), "enroll-1", "dev ice", 1, true, 1).error().error, JournalError::Rejected);
  EXPECT_EQ(complete_enrollment(j, digest(1), "enroll-1", "device-1", 0, true, 1).error().error, JournalError::Rejected);
  EXPECT_FALSE(a.enrollment->registration_id);
  // Covers the punctuation an identifier may hold: underscore, colon, full stop and hyphen.
  EXPECT_TRUE(complete_enrollment(j, digest(1), "enroll-1", "dev_01:a.b-c", 1, true, 1));
  a.presence = PresenceIntent{"inc-1", "connection-1", 1, false};
  // The incarnation matches and only the connection differs, so both have to agree before a
  // presence counts as started.
  EXPECT_EQ(mark_presence_started(j, digest(1), "inc-1", "connection-2").error().error, JournalError::Conflict);
  EXPECT_FALSE(a.presence->started);
  EXPECT_TRUE(mark_presence_started(j, digest(1), "inc-1", "connection-1"));
  EXPECT_TRUE(a.presence->started);

  WorkspaceIntent w;
  w.operation_id = "workspace-4";
  w.display_name = "Repo";
  w.local_revision = 4;
  w.confirmed_local_revision = 4;
  a.workspaces[9] = w;
  // Confirmed 4 equals local 4 and nothing is pending, so there is no operation to send.
  EXPECT_FALSE(next_workspace_operation(j, digest(1), 9));
  a.workspaces[9].confirmed_local_revision.reset();
  EXPECT_EQ(next_workspace_operation(j, digest(1), 9)->operation_id, "workspace-4");
  a.workspaces[9].pending_operations = {{"workspace-2", "A", DesiredState::present, 2}, {"workspace-3", "B", DesiredState::absent, 3}};
  // Pending entries go out before the intent itself, lowest revision first: 2, then 3, then the
  // intent at 4.
  EXPECT_EQ(next_workspace_operation(j, digest(1), 9)->operation_id, "workspace-2");
  EXPECT_FALSE(next_workspace_operation(j, digest(1), 10));
  // Account 2 exists but has no workspaces. That gives no operation, just as an unknown workspace
  // key does.
  EXPECT_FALSE(next_workspace_operation(j, digest(2), 9));

  // A cache of 129 devices, or two devices with one key, is refused and the old one stays.
  DirectoryCache too_many;
  // The keys d0 to d128 all differ, so the number of devices is the only reason for the refusal.
  // Dropping one leaves 128, which is accepted.
  for (int i = 0; i < 129; ++i) too_many.devices.push_back(CachedDevice{"d" + std::to_string(i), "D", false, CachedPresence::online, {}});
  EXPECT_EQ(replace_directory_cache(j, digest(1), too_many).error().error, JournalError::Rejected);
  too_many.devices.pop_back();
  EXPECT_TRUE(replace_directory_cache(j, digest(1), too_many));
  DirectoryCache twice{1, {CachedDevice{"d", "A", false, CachedPresence::online, {}}, CachedDevice{"d", "B", false, CachedPresence::online, {}}}};
  EXPECT_FALSE(replace_directory_cache(j, digest(1), twice));
  // Still the 128 devices of the accepted cache: the refused replacement didn't touch the stored
  // one.
  EXPECT_EQ(a.directory_cache->devices.size(), 128u);
}

TEST(DiscoveryJournal, NamesArePublishedTrimmedAndCutAtACharacterBoundary) {
  EXPECT_EQ(publishable_name("\xE2\x80\x83  Repo \t"), "Repo");  // an em space is white space too
  // A plain cut at 160 bytes would keep the first half of the two-byte letter, so the whole letter
  // goes and 159 bytes remain.
  const std::string long_name = std::string(159, 'a') + "\xC3\xA9";  // 161 bytes
  EXPECT_EQ(publishable_name(long_name), std::string(159, 'a'));
  EXPECT_EQ(publishable_name(std::string(160, 'b')), std::string(160, 'b'));
  // 161 bytes in all: the cut at 160 drops the "d" and leaves two spaces at the end, so the name
  // has to be trimmed after the cut too, down to 158.
  EXPECT_EQ(publishable_name(std::string(158, 'c') + "  d"), std::string(158, 'c'));
  EXPECT_EQ(publishable_name("   "), "");
  // The checks only judge and don't repair: a name that publishable_name would trim or shorten is
  // refused here. The limit counts bytes.
  EXPECT_TRUE(is_display_name(std::string(160, 'x')));
  EXPECT_FALSE(is_display_name(std::string(161, 'x')));
  EXPECT_FALSE(is_display_name(" x"));
  EXPECT_FALSE(is_identifier(""));
  EXPECT_TRUE(is_identifier(std::string(160, 'a')));
  EXPECT_FALSE(is_identifier(std::string(161, 'a')));
  EXPECT_FALSE(is_identifier("a b"));
}

TEST(DiscoveryJournal, AWriterKilledWhileStoringNeverLeavesATornFile) {
  TempDir dir;
  const fs::path path = dir / "workspace-discovery.json";
  // A journal of about half a mebibyte, so that a store takes a while.
  DiscoveryJournal big = full_journal();
  AccountJournal& a = big.accounts.at(account_key_hex(digest(0xab)));
  for (int i = 0; i < 128; ++i)
    a.directory_cache->devices.push_back(CachedDevice{"dev-" + std::to_string(i), std::string(150, 'n'), false, CachedPresence::online, {}});
  // full_journal already brought two devices, so there are 130 now. Without the cut back to 128
  // the cache would break the device limit and the first store would fail.
  a.directory_cache->devices.resize(128);
  for (auto& d : a.directory_cache->devices)
    for (int k = 0; k < 20; ++k) d.workspaces.push_back(CachedWorkspace{"w" + std::to_string(k), std::string(100, 'w'), CachedPresence::offline});
  // full_journal sets 7, but a first store has to start from 0 in memory as well as in the
  // expected revision.
  big.revision = 0;
  ASSERT_TRUE(store_journal(big, path, 0));
  for (int round = 0; round < 6; ++round) {
    // Each round forks a new writer that carries on from the file the killed one left, so a kill
    // must also not stop later stores.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DiscoveryJournal j = *load_journal(path).value();
      for (;;)
        if (!store_journal(j, path, j.revision)) _exit(2);
    }
    // Let it store a few times, then kill it wherever it is.
    const std::uint64_t start = load_journal(path).value()->revision;
    // Waiting doubles as a check on concurrent reading, since each load has to find a whole
    // journal while the child stores. The target grows from 2 to 7 stores over the rounds, and the
    // spin limit keeps a stalled child from hanging the test.
    for (int spin = 0; spin < 20000; ++spin) {
      auto now = load_journal(path);
      ASSERT_TRUE(now) << "a reader saw a torn file";
      if ((*now)->revision >= start + 2 + round) break;
    }
    // SIGKILL can't be caught, so the writer gets no chance to clean up. Waiting for it before the
    // next load makes sure that it is gone and that there is one writer at a time.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    auto after = load_journal(path);
    ASSERT_TRUE(after) << "the file was torn by a killed writer";
    // The file has to be there as well as readable: a kill must not leave the path empty between
    // the old journal and the new one.
    ASSERT_TRUE(*after);
  }
}

}  // namespace
}  // namespace kestrane::discovery
