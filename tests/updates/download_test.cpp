// The check and the installer download against the fake update channel (a real https
// server on loopback, reached under the channel's name), with real files in a private
// cache; the installer's second check and its start, with the fake installer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "updates/check.h"
#include "updates/download.h"
#include "updates/fake_channel.h"

namespace kestrane::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeChannel;

// lstat, so a link reports its own mode and not its target's. A path that cannot be read gives 0,
// which fails every comparison with a real mode below.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A missing file reads as an empty string, the same as an empty file.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates a file that exists and leaves its mode as it was, so a downloaded installer rewritten
// with this differs only in its bytes.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Counts every entry with the prefix, links and foreign names too. A cache that does not exist
// gives an empty list through `ec` instead of throwing. Sorted, since a directory has no set
// order.
std::vector<std::string> download_folders(const fs::path& cache) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(cache, ec))
    if (entry.path().filename().string().starts_with("verified-")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The members are built in this order: `fake`, `cache` and `installer` need `dir`, and `target`
// needs `cache`. The cache folder is only named here, not made, so tests can prepare it or check
// that nothing made it. `installer` and `bytes` must describe the same file, because release()
// takes the hash from one and the size from the other.
struct Scene {
  kestrane::testing::TempDir dir{"kestrane-updates"};
  FakeChannel fake{dir.path()};
  fs::path cache = dir / "cache" / "corvane-updates";
  fs::path installer = dir / "installer.bin";
  std::string bytes;
  DownloadTarget target{cache};

  explicit Scene(std::size_t size = 300000) {
    bytes.resize(size);
    // A fixed pattern, the same on each run: byte 0 is 0, byte 1 is 7919 >> 3 = 989, kept as 221,
    // and byte 2 is 1979, kept as 187. Starting with a zero byte, the file is neither a script nor
    // a program, which the failed start in the installer test relies on.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    write(installer, bytes);
    // EXPECT and not ASSERT, which returns from its function and cannot be used in a constructor.
    EXPECT_TRUE(fake.ok());
  }
  // Hashes the file on each call, so a release made after `installer` is replaced describes the
  // new file.
  Release release(std::string url = FakeChannel::address("Corvane-Setup")) const {
    return Release{"0.2.0", "", {{"linux-x86_64", Asset{std::move(url), testing::file_sha256(installer), bytes.size()}}}};
  }
  // Publishes the installer again on each call, then downloads it. Knobs set on the fake
  // beforehand stay in force, which is how the tests spoil an answer.
  InstallerDownloadResult download(const Release& r) {
    EXPECT_TRUE(fake.asset("Corvane-Setup", installer));
    return download_verified_installer(r, fake.channel(), target);
  }
  InstallerDownloadResult download() { return download(release()); }
};

TEST(InstallerDownload, AnExactBodyIsKeptInAPrivateFolderAndMadeExecutable) {
  Scene s;
  auto got = s.download();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->filename(), "Corvane-Setup");
  // The file lies exactly two levels down: the cache, a folder for this download, the installer.
  EXPECT_EQ(got->parent_path().parent_path(), s.cache);
  EXPECT_EQ(read_all(*got), s.bytes);
  EXPECT_EQ(mode_of(s.cache), 0700u);
  EXPECT_EQ(mode_of(got->parent_path()), 0700u);
  EXPECT_EQ(mode_of(*got), 0700u);
  EXPECT_EQ(download_folders(s.cache).size(), 1u);
  // Counted before the second download below, which would add a request of its own.
  EXPECT_EQ(s.fake.count("\"agent\":\"Corvane/0.1.2\""), 1u);
  // Upper-case digits match as lower-case ones do.
  Release upper = s.release();
  for (char& c : upper.assets.at("linux-x86_64").sha256) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(s.download(upper));
}

TEST(InstallerDownload, EveryRefusalLeavesNoFolder) {
  struct Case {
    const char* knobs;
    std::string expected;
  };
  // The true body is 300000 bytes. Stated lengths of 299999 and 300001 differ from the release and
  // are refused as a mismatch. The same missing byte has two outcomes: alone it fails the
  // integrity check, but with 300000 stated the transfer itself ends short, and the transport's
  // own words come through.
  const std::vector<Case> cases = {
      {R"({"extra_byte":true})", "Installer exceeded expected size"},
      {R"({"short_byte":true})", "Installer integrity verification failed"},
      {R"({"flip_byte":123456})", "Installer integrity verification failed"},
      {R"({"flip_byte":0})", "Installer integrity verification failed"},
      {R"({"content_length":299999})", "Installer size mismatch"},
      {R"({"content_length":300001})", "Installer size mismatch"},
      {R"({"asset_status":404})", "HTTP status 404"},
      {R"({"asset_status":503})", "HTTP status 503"},
      {R"({"short_byte":true,"content_length":300000})", "Transferred a partial file"},
  };
  Scene s;
  // Knobs stay set until they are set to null, so without this a case would also run under the
  // faults of those before it. A case that uses a new knob needs that knob added here.
  const auto reset = [&] {
    return s.fake.knobs(R"({"extra_byte":null,"short_byte":null,"flip_byte":null,"content_length":null,)"
                        R"("asset_status":null,"no_length":null})");
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(reset());
    ASSERT_TRUE(s.fake.knobs(c.knobs));
    auto got = s.download();
    ASSERT_FALSE(got) << c.knobs;
    EXPECT_EQ(got.error(), c.expected) << c.knobs;
    // Checked after each case, so a folder left behind is pinned to the fault that left it.
    EXPECT_TRUE(download_folders(s.cache).empty()) << c.knobs;
    EXPECT_EQ(mode_of(s.cache), 0700u) << "the cache folder itself stays";
  }
  // Without a stated length the exact body is still accepted.
  ASSERT_TRUE(reset() && s.fake.knobs(R"({"no_length":true})"));
  EXPECT_TRUE(s.download());
}

TEST(InstallerDownload, ARedirectIsNotFollowedAndAnUntrustedAddressSendsNothing) {
  Scene s;
  // The redirect's target serves the very bytes the release describes. A client that followed it
  // would succeed, so the refusal shows that it did not.
  ASSERT_TRUE(s.fake.asset("other", s.installer));
  ASSERT_TRUE(s.fake.knobs(std::string(R"({"redirect":")") + FakeChannel::address("other") + "\"}"));
  auto got = s.download();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Installer size mismatch");
  EXPECT_EQ(s.fake.count("/downloads/other"), 0u);
  EXPECT_TRUE(download_folders(s.cache).empty());

  // A new scene with an empty log, since the first one has already recorded requests and the check
  // below compares the whole log.
  Scene t;
  // A foreign host, the right host with a port written out, and the right host over plain http:
  // each differs from a good address in one part.
  for (const std::string& url : {std::string("https://elsewhere.test/downloads/Corvane-Setup"),
                                std::string("https://") + testing::kDomain + ":8443/downloads/Corvane-Setup",
                                std::string("http://") + testing::kDomain + "/downloads/Corvane-Setup"}) {
    got = t.download(t.release(url));
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error(), "Untrusted update address") << url;
  }
  // No request at all reached the server, so the address is judged before anything is sent.
  EXPECT_EQ(t.fake.log(), "[]");
  EXPECT_TRUE(download_folders(t.cache).empty());
}

TEST(InstallerDownload, TwoDownloadsKeepTwoFoldersAndEarlierRunsFoldersGo) {
  Scene s;
  // What an earlier run leaves: the prefix and six letters or digits. "verified-not-ours" has the
  // prefix but not that ending, and "verified-Link12" has the right name but is a link; of the
  // three, only the first may be removed.
  fs::create_directories(s.cache / "verified-Old123");
  write(s.cache / "verified-Old123" / "Corvane-Setup", "old");
  fs::create_directories(s.cache / "verified-not-ours");
  fs::create_directories(s.dir / "outside");
  write(s.dir / "outside" / "keep", "keep");
  fs::create_symlink(s.dir / "outside", s.cache / "verified-Link12");
  // Mode 0744, so the 0700 expected at the end shows that an existing cache is narrowed and not
  // just a new one made private.
  fs::permissions(s.cache, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  auto first = s.download();
  auto second = s.download();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->parent_path(), second->parent_path());
  // Read after the second download: its clearing of old folders must spare those made earlier in
  // this same process, or the first caller would lose its installer.
  EXPECT_EQ(read_all(*first), s.bytes);
  EXPECT_EQ(read_all(*second), s.bytes);
  const auto folders = download_folders(s.cache);
  EXPECT_EQ(folders.size(), 4u);  // this run's two, the link and the name that is not ours
  EXPECT_FALSE(fs::exists(s.cache / "verified-Old123"));
  EXPECT_TRUE(fs::exists(s.cache / "verified-not-ours"));
  EXPECT_EQ(read_all(s.dir / "outside" / "keep"), "keep") << "a link is never followed";
  EXPECT_EQ(mode_of(s.cache), 0700u);
}

TEST(InstallerDownload, WhatCannotBeginCreatesNothing) {
  Scene s;
  Release none = s.release();
  // The same good asset under another platform's name, so the missing platform is the only reason
  // to refuse.
  none.assets = {{"windows-x86_64", none.assets.at("linux-x86_64")}};
  EXPECT_EQ(s.download(none).error(), "This platform is not supported");
  EXPECT_EQ(download_verified_installer(s.release(), s.fake.channel(), DownloadTarget{}).error(),
            "Cannot locate update cache");
  // Must come before the lines below, which make the cache's parent and put a link at its path.
  EXPECT_FALSE(fs::exists(s.cache));
  // A cache that is a link is refused.
  fs::create_directories(s.cache.parent_path());
  fs::create_directories(s.dir / "elsewhere");
  fs::create_symlink(s.dir / "elsewhere", s.cache);
  EXPECT_FALSE(s.download());
  EXPECT_TRUE(fs::is_empty(s.dir / "elsewhere"));
}

// The cache is reached by the walk the credential folder is: its parents are made no
// wider than 0755 whatever the umask, and a link on any component, a parent's included,
// is refused before anything is made beyond it.
TEST(InstallerDownload, TheCachesParentsAreNoWiderThan0755AndALinkedParentIsRefused) {
  Scene s;
  // With no umask, a folder gets exactly the mode it was asked for, so 0755 below cannot be the
  // mask's doing. The umask belongs to the whole process and is put back before the first ASSERT,
  // which could return early and leave it at 0 for later tests.
  const mode_t old = ::umask(0);
  auto got = s.download();
  ::umask(old);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(mode_of(s.cache.parent_path()), 0755u);
  EXPECT_EQ(mode_of(s.cache), 0700u);

  // A scene of its own, because the download above has already made the first one's parent folder,
  // where the link has to go.
  Scene t;
  fs::create_directories(t.dir / "elsewhere");
  fs::create_directory_symlink(t.dir / "elsewhere", t.cache.parent_path());
  auto refused = t.download();
  ASSERT_FALSE(refused);
  // The message names two paths: the cache that was asked for and the component that is the link,
  // here its parent.
  EXPECT_EQ(refused.error(), "Cannot use the update cache " + t.cache.string() + ": " +
                                 t.cache.parent_path().string() + " is a symbolic link");
  EXPECT_TRUE(fs::is_empty(t.dir / "elsewhere")) << "nothing is made at the link's target";
}

TEST(InstallerDownload, AStalledBodyEndsAtTheIdleTimeOut) {
  Scene s;
  // This test calls https_get itself and not Scene::download(), so it has to publish the installer
  // first.
  ASSERT_TRUE(s.fake.asset("Corvane-Setup", s.installer));
  ASSERT_TRUE(s.fake.knobs(R"({"stall_after":1000})"));
  platform::HttpsOptions options = build_update_client(s.fake.channel());
  // Set on a copy of the real client's options, so the rest of the set-up is the one the
  // downloader's channel gives.
  options.idle_timeout = 1s;
  std::size_t received = 0;
  auto got = platform::https_get(
      FakeChannel::address("Corvane-Setup"), options, [](const platform::HttpsHead&) { return true; },
      [&](std::span<const char> piece) {
        received += piece.size();
        return true;
      },
      {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().detail, "Timeout was reached");
  // The pieces that came before the stall were handed over, though the transfer as a whole failed;
  // a receiver must expect a partial body followed by an error.
  EXPECT_EQ(received, 1000u);
}

TEST(UpdateCheck, AgainstTheChannel) {
  Scene s;
  // The client gives its own version as 0.1.2 in the agent checked below, so 0.2.0 counts as
  // newer.
  ASSERT_TRUE(s.fake.release("0.2.0", "Faster start", "Corvane-Setup", s.installer));
  UpdateCheckResult result = check_for_update(s.fake.channel());
  ASSERT_TRUE(std::holds_alternative<UpdateAvailable>(result)) << std::get<CheckFailed>(result).message;
  EXPECT_EQ(std::get<UpdateAvailable>(result).release.notes, "Faster start");
  EXPECT_EQ(s.fake.count("\"agent\":\"Corvane/0.1.2\""), 1u);

  // 65537 bytes are one too many. 65536 are still accepted by size and then fail as a manifest,
  // being nothing but blanks, so the two messages fix the limit to the byte.
  ASSERT_TRUE(s.fake.manifest(std::string(65537, ' ')));
  EXPECT_EQ(check_for_update(s.fake.channel()), UpdateCheckResult(CheckFailed{"Update manifest is too large"}));
  ASSERT_TRUE(s.fake.manifest(std::string(65536, ' ')));
  EXPECT_EQ(check_for_update(s.fake.channel()), UpdateCheckResult(CheckFailed{"Invalid update manifest"}));
  for (int status : {404, 500}) {
    ASSERT_TRUE(s.fake.knobs("{\"manifest_status\":" + std::to_string(status) + "}"));
    EXPECT_EQ(check_for_update(s.fake.channel()),
              UpdateCheckResult(CheckFailed{"HTTP status " + std::to_string(status)}));
  }
  // A server the client does not trust, and none at all.
  UpdateChannel untrusted = s.fake.channel();
  // A certificate for the right name, but not the one the server's chain leads to. The name
  // matches, so the trust is what fails.
  untrusted.ca_file = kestrane::testing::make_certificate_for(s.dir.path(), testing::kDomain,
                                                              std::string("DNS:") + testing::kDomain).cert;
  result = check_for_update(untrusted);
  ASSERT_TRUE(std::holds_alternative<CheckFailed>(result));
  // The wording of a certificate error is the TLS library's, so only its presence is checked.
  EXPECT_FALSE(std::get<CheckFailed>(result).message.empty());
  UpdateChannel closed = s.fake.channel();
  // A loopback port where nothing is expected to listen, so the connection is refused at once
  // instead of timing out.
  closed.connect_to = "127.0.0.1:1";
  result = check_for_update(closed);
  ASSERT_TRUE(std::holds_alternative<CheckFailed>(result));
  EXPECT_EQ(std::get<CheckFailed>(result).message, "Couldn't connect to server");
}

TEST(InstallerCheck, OnlyTheAcceptedBytesPass) {
  Scene s;
  auto got = s.download();
  ASSERT_TRUE(got);
  // Taken from the published installer and not from the downloaded copy, so rewriting the copy
  // below does not change what it is compared with.
  const Asset asset = s.release().assets.at("linux-x86_64");
  EXPECT_TRUE(verify_installer_file(*got, asset));
  const std::string original = read_all(*got);
  std::string changed = original;
  // One bit of one byte, the length unchanged: only the hash can tell. The other two variants are
  // one byte shorter and one byte longer.
  changed[4242] ^= 1;
  for (const std::string& bytes : {changed, original.substr(1), original + "x"}) {
    write(*got, bytes);
    EXPECT_EQ(verify_installer_file(*got, asset).error(), "Installer integrity verification failed");
    // Starting gives the same refusal without a separate check first, so a caller cannot skip the
    // verification by going straight to the start.
    EXPECT_EQ(start_installer(*got, asset).error(), "Installer integrity verification failed");
  }
  // A link to an identical copy is not the accepted file.
  write(s.dir / "copy", original);
  fs::remove(*got);
  // The bytes behind the link match size and hash, so the link itself is the only ground for
  // refusing.
  fs::create_symlink(s.dir / "copy", *got);
  EXPECT_FALSE(verify_installer_file(*got, asset));
  fs::remove(*got);
  EXPECT_FALSE(verify_installer_file(*got, asset));
}

TEST(InstallerStart, TheInstallerRunsOnItsOwnWithoutArguments) {
  Scene s;
  // Both members are replaced before the download, since release() reads the hash from one and the
  // size from the other.
  s.installer = fs::path(KESTRANE_SOURCE_DIR) / "tests/fixtures/updates/fake_installer.sh";
  s.bytes = read_all(s.installer);
  auto got = s.download();
  ASSERT_TRUE(got) << got.error();
  const fs::path out = s.dir / "installer";
  // Set in this process because the installer is started without arguments and learns from the
  // environment where to write. Each test that starts one sets a path of its own.
  ASSERT_EQ(::setenv("FAKE_INSTALLER_OUT", out.c_str(), 1), 0);
  ASSERT_TRUE(start_installer(*got, s.release().assets.at("linux-x86_64")));
  // The start does not wait for the installer to run, so its first file is polled for.
  ASSERT_TRUE(kestrane::testing::eventually([&] { return fs::exists(out.string() + ".start"); }));
  const std::string started = read_all(out.string() + ".start");
  EXPECT_NE(started.find("argc 0\n"), std::string::npos) << started;
  // Reads the value on the line that begins with `name`. In "\nsid 42\n" the match is at 0, the
  // value starts at 0 + 3 + 2 = 5 and its length is 7 - 0 - 3 - 2 = 2, giving "42". The newline in
  // front keeps "sid" from matching inside "parent_sid", and the blank behind keeps "parent" from
  // matching it.
  const auto field = [&](const std::string& name) {
    const auto at = started.find("\n" + name + " ");
    return at == std::string::npos ? std::string("?")
                                   : started.substr(at + name.size() + 2, started.find('\n', at + 1) - at - name.size() - 2);
  };
  // A session leader's session id is its own process id. Its parent is still this process, as
  // checked below, so it is started directly and not through a helper.
  EXPECT_EQ(field("sid"), field("pid")) << "it leads a session of its own: " << started;
  EXPECT_NE(field("sid"), field("parent_sid")) << started;
  EXPECT_EQ(field("parent"), std::to_string(::getpid()));
  EXPECT_FALSE(fs::exists(out.string() + ".done")) << "it waits for its starter to be gone";

  // One that cannot run: the system's reason.
  Scene t(64);
  auto plain = t.download();
  ASSERT_TRUE(plain);
  // The 64 patterned bytes pass the check, so this is the system refusing to execute them,
  // reported back to the caller and not lost in the child.
  EXPECT_EQ(start_installer(*plain, t.release().assets.at("linux-x86_64")).error(),
            "Could not start installer: Exec format error (os error 8)");
}

TEST(InstallerStart, TheCheckedBytesRunWhateverThePathNamesAfterTheCheck) {
  Scene s;
  s.installer = fs::path(KESTRANE_SOURCE_DIR) / "tests/fixtures/updates/fake_installer.sh";
  s.bytes = read_all(s.installer);
  auto got = s.download();
  ASSERT_TRUE(got) << got.error();
  const fs::path out = s.dir / "swapped";
  ASSERT_EQ(::setenv("FAKE_INSTALLER_OUT", out.c_str(), 1), 0);
  // The two halves of a start are called separately here, so that the file can be swapped between
  // them.
  auto verified = open_verified_installer(*got, s.release().assets.at("linux-x86_64"));
  ASSERT_TRUE(verified) << verified.error();
  // Another program put in its place between the check and the start.
  const fs::path other = got->parent_path() / "other";
  // Writes to the same .start file as the fake installer. Whichever program runs ends the wait
  // below, and the file's content tells which one it was.
  write(other, "#!/bin/sh\necho swapped > \"$FAKE_INSTALLER_OUT.start\"\n");
  ASSERT_EQ(::chmod(other.c_str(), 0700), 0);
  // A rename replaces the name and leaves the old file's contents alone. From here the path leads
  // to the other program, and the checked file can be reached only through `verified`.
  fs::rename(other, *got);
  ASSERT_TRUE(run_verified_installer(*verified, *got));
  ASSERT_TRUE(kestrane::testing::eventually([&] { return fs::exists(out.string() + ".start"); }));
  const std::string started = read_all(out.string() + ".start");
  EXPECT_NE(started.find("argc 0\n"), std::string::npos) << started;
  EXPECT_EQ(started.find("swapped"), std::string::npos) << started;
}

}  // namespace
}  // namespace kestrane::updates
