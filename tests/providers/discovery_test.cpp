/*
 * Builds throwaway folder trees and checks which command the provider lookup returns for them. The
 * fixture writes programs, npm packages and a profile whose environment holds just a PATH. The
 * tests then run the lookup at several depths: the list of folders, one executable, one package,
 * and the full search that combines them. An expected command is either a program with no
 * arguments or node with the package's entry script as its argument. The last tests need no files,
 * since they check path text as pure string rules, Windows paths included.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "providers/providers.h"
#include "support.h"

namespace kestrane::providers {
namespace {

namespace fs = std::filesystem;
using testing::TestProfile;
using testing::write_file;

using testing::kExec;

// A folder tree for one test: bin folders, packages, a node.
class DiscoveryTest : public ::testing::Test {
protected:
    fs::path dir(std::string_view name) {
        fs::path p = tmp_ / std::string(name);
        fs::create_directories(p);
        return p;
    }
    fs::path exe(const fs::path& folder, std::string_view name, std::string_view body = "#!/bin/sh\n") {
        fs::path p = folder / std::string(name);
        write_file(p, body, kExec);
        return p;
    }
    // node_modules/<package> with a manifest and its entry file.
    fs::path package(const fs::path& node_modules, std::string_view name, std::string_view manifest,
                     std::string_view entry, std::string_view body) {
        // A scoped name such as "@openai/codex" contains a slash, so the package sits two levels
        // below node_modules.
        fs::path pkg = node_modules / std::string(name);
        write_file(pkg / "package.json", manifest);
        // An empty entry leaves a package with a manifest alone, for tests of a missing entry or
        // ones that place a link there themselves.
        if (!entry.empty()) write_file(pkg / std::string(entry), body, kExec);
        return pkg;
    }
    // Copies the base profile but replaces its whole environment with one PATH, so programs on the
    // host's own PATH cannot change a result. The extra text goes first and is not checked, which
    // lets a test pass relative or empty entries: folders a and b with extra "x" give
    // "PATH=x:a:b".
    ProviderProfile profile(std::vector<fs::path> path_dirs, std::string extra = "") {
        ProviderProfile p = *base_;
        std::string path;
        for (const auto& d : path_dirs) path += (path.empty() ? "" : ":") + d.string();
        if (!extra.empty()) path = extra + (path.empty() ? "" : ":" + path);
        p.environment = {"PATH=" + path};
        return p;
    }
    testing::TempDir tmp_;
    TestProfile base_;
};

const std::string kCodexManifest = R"({"name":"@openai/codex","bin":{"codex":"bin/codex.js"}})";

// Relative and empty entries are dropped, while the repeated /usr/bin stays twice, so the list is
// not deduplicated. The folders under the home follow in a fixed order.
TEST_F(DiscoveryTest, SearchDirsKeepAbsoluteEntriesThenTheHomeFolders) {
    auto p = profile({}, "relative/bin::/usr/bin:/usr/bin");
    auto dirs = provider_search_dirs(p);
    fs::path home = *p.home;
    EXPECT_EQ(dirs, (std::vector<fs::path>{"/usr/bin", "/usr/bin", home / ".local/bin", home / ".npm-global/bin",
                                           home / ".cargo/bin", home / ".opencode/bin"}));
}

// Folder a comes first but holds two near misses: the right name without the execute bit, and an
// executable whose name differs in case. The search has to pass over both and go on to b.
TEST_F(DiscoveryTest, ExecutablesNeedTheirExactNameAndAnExecuteBit) {
    fs::path a = dir("a"), b = dir("b");
    write_file(a / "codex", "not executable");
    exe(a, "Codex");
    fs::path real = exe(b, "codex");
    EXPECT_EQ(find_executable_in("codex", {a, b}), real);
    EXPECT_EQ(locate_provider_cli(ProviderCli::Codex, profile({a, b})), (Command{real.string(), {}}));
    // A relative PATH entry is not searched even when it holds the program.
    fs::path cwd = fs::current_path();
    // With the temporary folder as the working directory, "b" does lead to an executable codex, so
    // an empty result shows that the entry was ignored and not that nothing was there.
    fs::current_path(tmp_.path());
    EXPECT_EQ(locate_provider_cli(ProviderCli::Codex, profile({}, "b")), std::nullopt);
    // The working directory belongs to the whole process, so it is put back before later tests run
    // and before the temporary folder goes away.
    fs::current_path(cwd);
}

TEST_F(DiscoveryTest, TheManagedCopyWinsOverPath) {
    fs::path bin = dir("bin");
    exe(bin, "codex");
    fs::path node = exe(dir("node"), "node");
    // The managed copy lives below the profile's storage folder, in a node_modules of its own for
    // this CLI. It is on no PATH entry.
    fs::path managed = *provider_storage_dir(*base_) / "codex" / "node_modules";
    fs::path pkg = package(managed, "@openai/codex", kCodexManifest, "bin/codex.js", "#!/usr/bin/env node\n");
    auto found = locate_provider_cli(ProviderCli::Codex, profile({bin, node.parent_path()}));
    ASSERT_TRUE(found);
    // The entry script is expected in canonical form, so the comparison also holds when the
    // temporary folder is itself reached through a link.
    EXPECT_EQ(*found, (Command{node.string(), {fs::canonical(pkg / "bin/codex.js").string()}}));
}

// The folder offers codex both as a program and as a package, with node present to run the latter.
// The program wins and gets no arguments.
TEST_F(DiscoveryTest, ExecutableBeforePackageInTheSameFolder) {
    fs::path bin = dir("bin");
    fs::path codex = exe(bin, "codex");
    exe(bin, "node");
    package(bin / "node_modules", "@openai/codex", kCodexManifest, "bin/codex.js", "x");
    EXPECT_EQ(locate_provider_cli(ProviderCli::Codex, profile({bin})), (Command{codex.string(), {}}));
}

TEST_F(DiscoveryTest, PackageEntries) {
    struct Case {
        std::string name;
        std::string manifest;
        std::string entry;
        std::string body;
        // "direct" means the entry file is itself the executable, and "node" means it is passed to
        // node as the first argument.
        std::string result;  // "node", "direct" or "none"
    };
    std::vector<Case> cases = {
        {"bin string naming a js file", R"({"bin":"cli.js"})", "cli.js", "x", "node"},
        {"bin object with the codex member", kCodexManifest, "bin/codex.js", "x", "node"},
        {"bin object without a member for codex", R"({"bin":{"other":"cli.js"}})", "cli.js", "x", "none"},
        {"bin of the wrong type", R"({"bin":7})", "cli.js", "x", "none"},
        {"no bin", R"({"name":"x"})", "cli.js", "x", "none"},
        {"manifest not JSON", R"({"bin":)", "cli.js", "x", "none"},
        {"node shebang without extension", R"({"bin":"cli"})", "cli", "#!/usr/bin/env node\nrest", "node"},
        {"node path shebang", R"({"bin":"cli"})", "cli", "#!/usr/bin/node", "node"},
        {"shebang ending in a carriage return", R"({"bin":"cli"})", "cli", "#!/usr/bin/env node\r\n", "direct"},
        {"native program", R"({"bin":"cli"})", "cli", "\x7f" "ELF", "direct"},
        {"entry escaping node_modules", R"({"bin":"../../../outside.js"})", "", "", "none"},
        {"missing entry", R"({"bin":"gone.js"})", "", "", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir t;
        fs::path nm = t / "node_modules";
        fs::path node = t / "nodebin" / "node";
        write_file(node, "", kExec);
        // From node_modules/@openai/codex, three steps up lead to this folder, so
        // "../../../outside.js" names a file that exists and is executable. The "none" in that
        // case therefore comes from where the file lies.
        write_file(t / "outside.js", "x", kExec);
        fs::path pkg = package(nm, "@openai/codex", c.manifest, c.entry, c.body);
        auto cmd = npm_package_command(ProviderCli::Codex, nm, {node.parent_path()});
        std::string got = !cmd ? "none" : cmd->args.empty() ? "direct" : "node";
        EXPECT_EQ(got, c.result);
        if (cmd && got == "node") {
            EXPECT_EQ(cmd->executable, node.string());
        }
        if (cmd) {
            EXPECT_EQ(cmd->args.empty() ? cmd->executable : cmd->args[0], fs::canonical(pkg / c.entry).string());
        }
    }
}

// The link inside the package has a valid name and an executable target, but the target lies
// outside node_modules, so the package gives no command.
TEST_F(DiscoveryTest, LinksOutsideNodeModulesAndManifestLimit) {
    fs::path nm = dir("nm");
    fs::path node = exe(dir("nodebin"), "node");
    fs::path pkg = package(nm, "opencode-ai", R"({"bin":{"opencode":"bin/opencode"}})", "", "");
    fs::create_directories(pkg / "bin");
    fs::create_symlink(exe(dir("elsewhere"), "opencode"), pkg / "bin/opencode");
    EXPECT_EQ(npm_package_command(ProviderCli::OpenCode, nm, {node.parent_path()}), std::nullopt);

    // Manifests: exactly 1 MiB is read, one byte more is skipped.
    for (std::size_t size : {std::size_t{1'048'576}, std::size_t{1'048'577}}) {
        testing::TempDir t;
        std::string manifest = R"({"bin":"cli.js","pad":")";
        // The 2 stands for the closing quote and brace. The head is 23 bytes, so the 1,048,576
        // byte manifest gets 1,048,551 spaces and stays valid JSON.
        manifest += std::string(size - manifest.size() - 2, ' ') + "\"}";
        ASSERT_EQ(manifest.size(), size);
        package(t / "node_modules", "@openai/codex", manifest, "cli.js", "x");
        EXPECT_EQ(npm_package_command(ProviderCli::Codex, t / "node_modules", {node.parent_path()}).has_value(),
                  size == 1'048'576);
    }
    // Without node, a Node.js package is not found; the vendor CLIs have no package.
    package(dir("bin") / "node_modules", "@openai/codex", kCodexManifest, "bin/codex.js", "x");
    // The node in nodebin is not on this profile's PATH, so the package is there but has nothing
    // to run it.
    EXPECT_EQ(locate_provider_cli(ProviderCli::Codex, profile({tmp_ / "bin"})), std::nullopt);
    EXPECT_EQ(npm_package_command(ProviderCli::KiroCli, nm, {node.parent_path()}), std::nullopt);
}

// Only usr/bin is on the PATH and it holds no claude program. The package is found in the
// lib/node_modules beside that folder, and node comes from the bin folder.
TEST_F(DiscoveryTest, PackageUnderLibNextToBin) {
    fs::path prefix = dir("usr");
    fs::path bin = dir("usr/bin");
    exe(bin, "node");
    package(prefix / "lib/node_modules", "@anthropic-ai/claude-code", R"({"bin":{"claude":"cli.js"}})", "cli.js", "x");
    auto found = locate_provider_cli(ProviderCli::ClaudeCode, profile({bin}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->executable, (bin / "node").string());
}

// The plain verbatim prefix is cut off, while the UNC form is turned back into the two leading
// backslashes of a share. Other paths pass through unchanged.
TEST(DisplayPath, VerbatimPrefixes) {
    EXPECT_EQ(display_path("\\\\?\\C:\\x\\codex.js"), "C:\\x\\codex.js");
    EXPECT_EQ(display_path("\\\\?\\UNC\\server\\share"), "\\\\server\\share");
    EXPECT_EQ(display_path("/usr/bin/node"), "/usr/bin/node");
}

TEST(PathEntries, OnlyAbsoluteEntriesAreSearched) {
    EXPECT_EQ(absolute_path_entries({{"/usr/bin", "bin", ""}, {"./x", "/opt/b"}}),
              (std::vector<std::string>{"/usr/bin", "/opt/b"}));
    // The rule of a Windows machine's path values, as pure logic.
    EXPECT_EQ(absolute_path_entries({{"C:\\Tools", "bin", "%USERPROFILE%\\bin"}}, PathRule::Windows),
              (std::vector<std::string>{"C:\\Tools"}));
    // A drive letter needs a separator after it, since "C:Tools" depends on the current folder of
    // that drive. A share needs both a server and a share name, and a single leading slash or
    // backslash names no drive.
    struct Case {
        const char* entry;
        bool absolute;
    } cases[] = {
        {"C:/Tools", true},         {"c:\\", true},          {"C:Tools", false},
        {"\\\\server\\share", true}, {"//server/share/x", true}, {"\\\\server", false},
        {"\\\\server\\", false},     {"\\\\?\\C:\\x", true}, {"\\\\.\\pipe", true},
        {"\\Windows", false},       {"/usr", false},           {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_absolute_path_entry(c.entry, PathRule::Windows), c.absolute) << c.entry;
}

}  // namespace
}  // namespace kestrane::providers
