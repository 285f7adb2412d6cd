// A second process for the vault tests: opens the vault of the folder VAULT_FOLDER the way
// the application does (the session bus of this environment) and runs one call.
//   vault_tool probe              prints the probe and the chosen backend
//   vault_tool read TARGET        prints the outcome, then the blob in hexadecimal
//   vault_tool write TARGET VALUE prints the outcome
//   vault_tool shared-at-exit     asks for the shared vault in main and once more while the
//                                 program exits, after the statics are gone (as a worker
//                                 still running then does); prints its backend each time
//   vault_tool write-hex TARGET HEX   the same with the blob in hexadecimal (any bytes)
//   vault_tool hold NAMESPACE     owns the namespace in VAULT_FOLDER (prints "held" or
//                                 "refused") until its standard input closes
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/credential_vault.h"

using namespace kestrane::platform;

namespace {
VaultPlace g_place;
void print_shared_backend() {
    std::printf("%s\n", std::string(vault_backend_name(shared_secret_vault(g_place)->backend())).c_str());
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    VaultPlace place;
    const char* folder = std::getenv("VAULT_FOLDER");
    place.folder = folder ? folder : "/nonexistent/vault";
    place.file_name = [](std::string_view t) { return "f" + std::to_string(std::hash<std::string_view>{}(t)); };
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) place.bus_address = bus;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR")) place.runtime_dir = run;
    std::string command = argv[1];
    if (command == "shared-at-exit") {
        g_place = place;
        // Registered before the shared vaults' first use, so it runs after their statics
        // would have been destroyed.
        std::atexit(print_shared_backend);
        print_shared_backend();
        return 0;
    }
    if (command == "probe") {
        auto probe = probe_keyring(place);
        auto vault = open_secret_vault(place);
        std::printf("%s %s\n", std::string(keyring_probe_name(probe)).c_str(),
                    std::string(vault_backend_name(vault->backend())).c_str());
        return 0;
    }
    auto vault = open_secret_vault(place);
    if (command == "read" && argc == 3) {
        auto read = vault->read(argv[2]);
        std::printf("%s ", std::string(vault_outcome_name(read.outcome)).c_str());
        for (unsigned char c : read.blob.view()) std::printf("%02x", c);
        std::printf("\n");
        return 0;
    }
    if (command == "write" && argc == 4) {
        std::printf("%s\n", std::string(vault_outcome_name(vault->write(argv[2], argv[3]))).c_str());
        return 0;
    }
    if (command == "hold" && argc == 3) {
        auto owner = acquire_vault_owner(place.folder, argv[2]);
        std::printf("%s\n", owner ? "held" : "refused");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
        return 0;
    }
    if (command == "write-hex" && argc == 4) {
        std::string blob;
        const std::string hex = argv[3];
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) blob.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        std::printf("%s\n", std::string(vault_outcome_name(vault->write(argv[2], blob))).c_str());
        return 0;
    }
    return 2;
}
