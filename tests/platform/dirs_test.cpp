/*
 * Checks how the config and data folders are derived from environment variables, and how single
 * variables are read from the process and from a block of NAME=value strings. The folder tests
 * pass known_dirs a lookup built over a map, so each case states its whole environment and the
 * real one plays no part. The CurrentEnvironment test instead sets a real variable, reads it back
 * through both the block and the process lookup, and removes it again.
 */
#include "platform/dirs.h"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace kestrane::platform {
namespace {

EnvLookup lookup(std::map<std::string, std::string> values) {
    // The closure owns the map, so the lookup outlives the argument. A missing name gives nullopt
    // but an empty value gives "", which lets the cases tell unset from empty.
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(KnownDirs, FollowsXdgRules) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* config;
        const char* data;
    };
    const Case cases[] = {
        {"defaults under HOME", {{"HOME", "/home/u"}},
         "/home/u/.config/Vantorell/AgentKestrane", "/home/u/.local/share/Vantorell/AgentKestrane"},
        {"XDG values win", {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}},
         "/c/Vantorell/AgentKestrane", "/d/Vantorell/AgentKestrane"},
        {"empty XDG values are unset", {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}},
         "/home/u/.config/Vantorell/AgentKestrane", "/home/u/.local/share/Vantorell/AgentKestrane"},
        {"relative XDG values are ignored",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel/c"}, {"XDG_DATA_HOME", "./d"}},
         "/home/u/.config/Vantorell/AgentKestrane", "/home/u/.local/share/Vantorell/AgentKestrane"},
        {"XDG without HOME", {{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}},
         "/c/Vantorell/AgentKestrane", "/d/Vantorell/AgentKestrane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dirs = known_dirs(lookup(c.env));
        // Must be an ASSERT: the lines below dereference dirs, which needs a value.
        ASSERT_TRUE(dirs.has_value()) << dirs.error();
        EXPECT_EQ(dirs->config, c.config);
        EXPECT_EQ(dirs->data, c.data);
        EXPECT_EQ(dirs->local_data, dirs->data);
    }
}

// In the last case config could come from XDG_CONFIG_HOME, but data still needs HOME, so the whole
// call fails.
TEST(KnownDirs, FailsWithoutUsableHome) {
    for (auto env : {std::map<std::string, std::string>{},
                     std::map<std::string, std::string>{{"HOME", ""}},
                     std::map<std::string, std::string>{{"HOME", "relative/home"}},
                     std::map<std::string, std::string>{{"XDG_CONFIG_HOME", "/c"}}}) {
        auto dirs = known_dirs(lookup(env));
        ASSERT_FALSE(dirs.has_value());
        EXPECT_FALSE(dirs.error().empty());
        EXPECT_EQ(dirs.error().find('\n'), std::string::npos);
    }
}

TEST(CurrentEnvironment, HoldsOurVariablesAsNameValue) {
    ::setenv("KESTRANE_PLATFORM_TEST_VAR", "a=b c", 1);
    auto block = current_environment();
    EXPECT_NE(std::find(block.begin(), block.end(), "KESTRANE_PLATFORM_TEST_VAR=a=b c"), block.end());
    // The value itself holds '=', so the name must end at the first one; splitting at the last
    // would give "b c".
    EXPECT_EQ(env_block_value(block, "KESTRANE_PLATFORM_TEST_VAR"), "a=b c");
    EXPECT_EQ(process_env_lookup()("KESTRANE_PLATFORM_TEST_VAR"), "a=b c");
    ::unsetenv("KESTRANE_PLATFORM_TEST_VAR");
    EXPECT_EQ(process_env_lookup()("KESTRANE_PLATFORM_TEST_VAR"), std::nullopt);
}

TEST(EnvBlockValue, ExactNameFirstEntryWins) {
    // PATHX and path stand before PATH so that a prefix or case-blind match would return the wrong
    // value.
    std::vector<std::string> block = {"PATHX=/no", "path=/lower", "PATH=/first", "PATH=/second", "EMPTY="};
    EXPECT_EQ(env_block_value(block, "PATH"), "/first");
    EXPECT_EQ(env_block_value(block, "EMPTY"), "");
    EXPECT_EQ(env_block_value(block, "PAT"), std::nullopt);
}

}  // namespace
}  // namespace kestrane::platform
