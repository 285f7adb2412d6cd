// The store table on the real keyring: gnome-keyring on a private session bus (started by
// tests/fixtures/signin/with-keyring.sh, which runs this program), with a second process
// (vault_tool) reading each slot as another process of the user would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/command_output.h"
#include "platform/credential_vault.h"
#include "signin/credential_store.h"
#include "signin/store_table.h"
#include "support/temp_dir.h"

namespace kestrane::signin {
namespace {

using kestrane::testing::command_output;

TEST(KeyringStore, TheTableHoldsOnTheSystemKeyringAndAnotherProcessReadsTheSameBytes) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under with-keyring.sh";
    kestrane::testing::TempDir dir("signin-keyring");
    platform::VaultPlace place;
    place.folder = dir.path();
    place.file_name = [](std::string_view t) { return "f" + std::to_string(std::hash<std::string_view>{}(t)); };
    place.bus_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (const char* d = std::getenv("XDG_RUNTIME_DIR")) place.runtime_dir = d;
    auto vault = platform::open_secret_vault(place);
    ASSERT_EQ(vault->backend(), platform::VaultBackend::SystemKeyring);
    auto store = open_native_credential_store("signin-keyring-table", vault, dir.path());
    ASSERT_TRUE(store);
    const std::string tool = VAULT_TOOL;
    const std::string folder = dir.path().string();
    testing::run_store_table(*store, [&](const std::string& target) -> std::optional<std::string> {
        const std::string out = command_output("VAULT_FOLDER='" + folder + "' '" + tool + "' read '" + target + "'");
        if (out.rfind("Found ", 0) == 0) return out.substr(6);
        if (out.rfind("Missing", 0) == 0) return std::string();
        return std::nullopt;
    });
    // Nothing is left behind in the keyring's folder fallback: the files were never used.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("owner.", 0) != 0) ++files;
    EXPECT_EQ(files, 0u);
}

}  // namespace
}  // namespace kestrane::signin
