// The command of a terminal's child: exact-case variables with case-blind removal, the
// program found along the command's PATH, the working folder and its fallbacks, and the
// refusals of what cannot reach a child whole.
#include "terminal/command.h"

#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrane::terminal {
namespace {

using ::testing::ElementsAre;
using kestrane::testing::TempDir;
namespace fs = std::filesystem;

// Exercises ChildCommand from the given environment list to the argument list, environment block
// and working folder a child would start with, along with the free functions find_program and
// quoted_text. Nothing is launched: the tests only build the values and compare them. Tests that
// need files create them under a TempDir, with make_program supplying executables, and pass the
// folders in through the command's own PATH and HOME variables.
void make_program(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its mode is changed. The script is not run here; only its presence and mode matter.
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), 0755);
}

TEST(ChildCommand, VariablesAreExactCaseAndRemovedWhateverTheirCase) {
    // Entries without a name and an equals sign, "broken" and "=hidden", are dropped without an
    // error.
    ChildCommand command("tool", {"PATH=/usr/bin", "Path=/other", "HOME=/h", "broken", "=hidden", "A=1", "A=2",
                                  "EMPTY="});
    EXPECT_EQ(command.lookup_variable("PATH"), "/usr/bin");
    EXPECT_EQ(command.lookup_variable("Path"), "/other");
    EXPECT_EQ(command.lookup_variable("A"), "2");  // the later entry wins
    // An empty value is still a value, distinct from the nullopt of a missing variable.
    EXPECT_EQ(command.lookup_variable("EMPTY"), "");
    EXPECT_EQ(command.lookup_variable("broken"), std::nullopt);
    command.set_variable("path", "/mine");  // another variable, PATH stays
    EXPECT_EQ(command.lookup_variable("PATH"), "/usr/bin");
    command.set_variable("A", "3");
    EXPECT_EQ(command.lookup_variable("A"), "3");
    command.remove_variable("path");  // every spelling goes
    EXPECT_EQ(command.lookup_variable("PATH"), std::nullopt);
    EXPECT_EQ(command.lookup_variable("Path"), std::nullopt);
    EXPECT_EQ(command.lookup_variable("path"), std::nullopt);
    command.remove_variable("not-there");
    // ElementsAre also checks the order: the block is sorted by name, although HOME was given
    // before A and EMPTY.
    EXPECT_THAT(command.build_environment_block().value(), ElementsAre("A=3", "EMPTY=", "HOME=/h"));
}

TEST(ChildCommand, TheEnvironmentBlockRefusesWhatWouldChangeMeaning) {
    struct Case {
        std::string name, value;
    };
    // The lengths are needed because a C string would end at the embedded NUL. A name with an
    // equals sign would be split elsewhere by the child: "A=B" with "c" reads as A holding "B=c".
    const Case cases[] = {{"A=B", "c"}, {std::string("N\0X", 3), "v"}, {"V", std::string("x\0y", 3)}, {"", "v"}};
    for (const Case& c : cases) {
        // OK=1 is valid, so one bad variable is enough to refuse the whole block.
        ChildCommand command("tool", {"OK=1"});
        command.set_variable(c.name, c.value);
        auto block = command.build_environment_block();
        ASSERT_FALSE(block) << c.name;
        EXPECT_THAT(block.error(), ::testing::StartsWith("invalid environment variable \""));
    }
}

TEST(ChildCommand, TheProgramIsFoundAlongTheCommandsPath) {
    TempDir dir("kestrane-command");
    make_program(dir / "second" / "node");
    make_program(dir / "third" / "node");
    fs::create_directories(dir / "first");
    std::ofstream(dir / "first" / "tool") << "not executable";
    make_program(dir / "relative-only" / "node");
    // Searched from left to right. The relative and the empty entry yield no match here, as
    // relative-only was created under the temporary folder, so second is reached and wins over
    // third.
    const std::string path = (dir / "first").string() + ":relative-only::" + (dir / "second").string() + ":" +
                             (dir / "third").string();
    struct Case {
        std::string name;
        std::optional<std::string> path;
        std::string found;
    };
    const Case cases[] = {
        {"node", path, (dir / "second" / "node").string()},  // a folder that lacks it is passed over
        {"tool", path, "tool"},                               // not executable: not found, kept as given
        {"node", std::nullopt, "node"},                       // no PATH: as given
        {"./node", path, "./node"},                           // a path is not searched
        {"/bin/sh", path, "/bin/sh"},
    };
    for (const Case& c : cases) EXPECT_EQ(find_program(c.name, c.path), c.found) << c.name;

    ChildCommand command("node", {"PATH=" + path});
    // Arguments are passed on one for one: a space does not split them and an empty one is kept.
    command.add_arguments({"--version", "two words", ""});
    EXPECT_THAT(command.build_argv().value(),
                ElementsAre((dir / "second" / "node").string(), "--version", "two words", ""));
}

TEST(ChildCommand, AnArgumentWithANulByteIsRefused) {
    ChildCommand command("tool", {});
    // A child receives C strings and would see this argument cut off after "a". The error shows
    // the NUL and the newline as escapes, so it stays on one line.
    command.add_arguments({"fine", std::string("a\0b\n", 4)});
    EXPECT_EQ(command.build_argv().error(), "invalid encoding for command line argument \"a\\0b\\n\"");
    // Ten characters with a NUL after "/bin/sh": the program name is held to the same rule as the
    // arguments.
    ChildCommand program(std::string("/bin/sh\0-c", 10), {});
    EXPECT_FALSE(program.build_argv());
}

TEST(ChildCommand, TheWorkingFolderFallsBackToHome) {
    TempDir dir("kestrane-command");
    fs::create_directories(dir / "project");
    fs::create_directories(dir / "home");
    struct Case {
        std::optional<std::string> directory;
        std::optional<std::string> home;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {(dir / "project").string(), (dir / "home").string(), dir / "project"},
        {(dir / "missing").string(), (dir / "home").string(), dir / "home"},
        {std::nullopt, (dir / "home").string(), dir / "home"},
        {(dir / "missing").string(), (dir / "missing-home").string(), std::nullopt},
        {(dir / "missing").string(), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // HOME is looked up in the command's own variables, so the empty list stands for a command
        // without a home.
        ChildCommand command("tool", c.home ? std::vector<std::string>{"HOME=" + *c.home} : std::vector<std::string>{});
        if (c.directory) command.set_directory(*c.directory);
        EXPECT_EQ(command.working_directory(), c.expected) << c.directory.value_or("none");
    }
    // A relative folder is taken from the current one.
    ChildCommand relative("tool", {});
    relative.set_directory(".");
    // The folder is joined but not normalised; paths compare by their elements, so the trailing
    // "." has to be expected too.
    EXPECT_EQ(relative.working_directory(), fs::current_path() / ".");
}

TEST(QuotedText, EscapesWhatCouldHideInAMessage) {
    EXPECT_EQ(quoted_text("plain"), "\"plain\"");
    EXPECT_EQ(quoted_text("a\\b\"c"), "\"a\\\\b\\\"c\"");
    EXPECT_EQ(quoted_text(std::string("\t\r\n\0", 4)), "\"\\t\\r\\n\\0\"");
    // Other control characters become lower-case hex in braces. Only the escape byte is replaced,
    // which leaves "[31m" as harmless text.
    EXPECT_EQ(quoted_text("\x1b[31m\x7f"), "\"\\u{1b}[31m\\u{7f}\"");
    // The two bytes of a UTF-8 letter pass through unchanged.
    EXPECT_EQ(quoted_text("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

}  // namespace
}  // namespace kestrane::terminal
