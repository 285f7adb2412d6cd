/*
 * Checks how a vendor's install script is fetched and how it is checked before it runs. The
 * download cases build a plan by hand and read back the exact refusal text, so no outside server
 * is contacted. The digest case skips the download and fills in the fetched record itself, then
 * changes the file on disk between two checks of that same record.
 */
#include <gtest/gtest.h>

#include "json/digest.h"
#include "providers/installer.h"
#include "support.h"

namespace kestrane::providers {
namespace {

namespace fs = std::filesystem;

InstallPlan vendor_plan(const fs::path& dir, std::string url) {
    InstallPlan plan;
    plan.download = InstallerDownload{std::move(url), dir / "kiro-cli-install.sh"};
    plan.command = Command{"/bin/bash", {(dir / "kiro-cli-install.sh").string()}};
    plan.working_dir = dir;
    return plan;
}

// Three plans fail for different reasons: the scheme, the connection and the missing tool. The
// scheme case uses a profile that has a PATH, so a missing curl cannot be what stops it.
TEST(VendorInstaller, OnlyHttpsAndFailuresLeaveNothing) {
    testing::TestProfile base;
    ProviderProfile p = *base;
    p.environment = {"PATH=/usr/bin:/bin"};
    testing::TempDir t;
    EXPECT_EQ(download_vendor_installer(vendor_plan(t.path(), "http://cli.example/install"), p).error(),
              "Installer downloads must use HTTPS");
    // Nothing listens on port 1 of the loopback address: curl cannot connect (exit 7).
    auto failed = download_vendor_installer(vendor_plan(t / "dl", "https://127.0.0.1:1/install"), p,
                                            std::chrono::seconds(10));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "The installer download failed (curl exit code 7)");
    // is_empty throws when the path does not exist, so this line also needs the target folder to
    // be there after the failed download.
    EXPECT_TRUE(fs::is_empty(t / "dl")) << "no partial file is left";
    ProviderProfile no_curl = p;
    // curl is looked up on the profile's PATH and not on the test process's own, so an empty value
    // is enough to hide it.
    no_curl.environment = {"PATH="};
    EXPECT_EQ(download_vendor_installer(vendor_plan(t.path(), "https://x/y"), no_curl).error(),
              "curl is required to download the provider's official installer");
}

TEST(VendorInstaller, TheDigestIsCheckedAgainBeforeRunning) {
    testing::TempDir t;
    testing::write_file(t / "install.sh", "echo hi\n");
    FetchedInstaller fetched{t / "install.sh", json::sha256_hex("echo hi\n"), "/bin/bash " + (t / "install.sh").string()};
    EXPECT_TRUE(check_fetched_installer(fetched));
    testing::write_file(t / "install.sh", "echo evil\n");
    EXPECT_EQ(check_fetched_installer(fetched).error(), "The installer changed after it was shown; download it again");
    // The space and the quote force quoting. Inside single quotes a quote cannot be escaped, so
    // the text closes the quotes, adds an escaped quote and opens them again. The plain words
    // /bin/bash and -x stay bare.
    EXPECT_EQ(describe_command(Command{"/bin/bash", {"/p q/it's.sh", "-x"}}), "/bin/bash '/p q/it'\\''s.sh' -x");
}

}  // namespace
}  // namespace kestrane::providers
