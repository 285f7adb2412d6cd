// The pure half of the CLI account check: the output rendered on the 40 x 160 screen
// with secrets masked, and the summary rules of OpenCode and of Kiro CLI and Cursor.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codex/cli_account_status.h"

namespace kestrane::codex {
namespace {

using Lines = std::vector<std::string>;

// Each case hands over lines already rendered to plain text. An empty expected summary means that
// no line read as a login count, which differs from a count of zero: zero gives a sentence of its
// own.
TEST(AccountSummary, OpenCodeCountsTheSavedLogins) {
    struct Case {
        Lines lines;
        std::string summary;
    };
    // The accepted shape is a number, a gap and the lower-case word credential or credentials at
    // the end of the line. The gap may be a no-break space or an em space, and a closing carriage
    // return does no harm. 4294967295 is the largest count taken; one more overflows 32 bits and
    // gives no summary instead of a wrapped number.
    const std::vector<Case> cases = {
        {{"\xe2\x94\x8c  Credentials ~/.local/share/opencode/auth.json", "\xe2\x94\x82",
          "\xe2\x97\x8f  OpenAI oauth", "\xe2\x94\x82", "\xe2\x94\x94  2 credentials"},
         "2 saved provider login(s) in OpenCode"},
        {{"\xe2\x94\x94  0 credentials"}, "Not signed in to an OpenCode provider"},
        {{"\xe2\x94\x94  1 credential"}, "1 saved provider login(s) in OpenCode"},
        {{"\xe2\x94\x94  007 credentials"}, "7 saved provider login(s) in OpenCode"},
        {{"4294967295 credentials"}, "4294967295 saved provider login(s) in OpenCode"},
        {{"\xe2\x94\x94  2 credentials\r"}, "2 saved provider login(s) in OpenCode"},
        {{"\xe2\x94\x94\xc2\xa0" "3\xe2\x80\x83" "credentials"}, "3 saved provider login(s) in OpenCode"},
        // The first line that reads as a count decides; lines before it that do not are skipped.
        {{"2 keys", "v1.2 credentials", "\xe2\x94\x94  5 credentials", "\xe2\x94\x94  0 credentials"},
         "5 saved provider login(s) in OpenCode"},
        {{"\xe2\x94\x94  2 credentials stored"}, ""},
        {{"\xe2\x94\x94  2 Credentials"}, ""},
        {{"\xe2\x94\x94  2credentials"}, ""},
        {{"\xe2\x94\x94  4294967296 credentials"}, ""},
        {{"\xe2\x94\x94  -2 credentials"}, "2 saved provider login(s) in OpenCode"},
        {{"no credentials", "", "Credentials"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Brackets round each line keep empty lines and trailing blanks visible when a case fails.
        for (auto& l : c.lines) shown += "[" + l + "]";
        EXPECT_EQ(opencode_account_summary(c.lines), c.summary) << shown;
    }
}

TEST(AccountSummary, KiroAndCursorKeepTheSignInLines) {
    struct Case {
        Lines lines;
        std::string summary;
    };
    // 7 + 300 = 307 bytes, well past the 250 characters that a kept line may have.
    const std::string long_email = "Email: " + std::string(300, 'e');
    std::string accents;
    // Each accented letter takes two bytes in UTF-8, so this text tells a limit in characters from
    // one in bytes. After the 7 characters of "Email: " there is room for 243 letters, which is
    // 486 bytes.
    for (int i = 0; i < 300; ++i) accents += "\xc3\xa9";
    // A line is kept when, with the blanks round it trimmed, it starts with a known phrase in
    // upper or lower case; its own spelling is preserved. A tick or a hyphen in the phrase is
    // enough to lose the match. At most four lines are kept, so "Logged in 5" is dropped.
    const std::vector<Case> cases = {
        {{"Logged in with Builder ID", "Email: me@example.com", "Region: us-east-1"},
         "Logged in with Builder ID\nEmail: me@example.com"},
        {{"   Not logged in   ", "Run 'agent login' to sign in"}, "Not logged in"},
        {{"LOGGED OUT"}, "LOGGED OUT"},
        {{"Authenticated with an API key"}, "Authenticated with an API key"},
        {{"\tnot authenticated"}, "not authenticated"},
        {{"email:me@example.com"}, "email:me@example.com"},
        {{"Logged-in", "\xe2\x9c\x93 Logged in", "Sign in: yes", "Cursor Agent 1.2"}, ""},
        {{"Logged in 1", "Email: 2", "Logged in 3", "Email: 4", "Logged in 5"},
         "Logged in 1\nEmail: 2\nLogged in 3\nEmail: 4"},
        {{long_email}, long_email.substr(0, 250)},
        {{"Email: " + accents}, "Email: " + accents.substr(0, 2 * 243)},
        {{}, ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (auto& l : c.lines) shown += "[" + l + "]";
        EXPECT_EQ(status_lines_summary(c.lines), c.summary) << shown;
    }
}

TEST(AccountOutput, RendersAsATerminalShowsIt) {
    // A redactor without secrets leaves the text alone, so these checks see the effect of the
    // screen and nothing else.
    providers::Redactor none;
    auto rows = render_account_output("\x1b[1;32mLogged in\x1b[0m as \x1b[4mme\x1b[0m\nEmail: me@example.com\n", none);
    // The result has one entry for each screen row, however little was printed.
    ASSERT_EQ(rows.size(), 40u);
    EXPECT_EQ(rows[0], "Logged in as me");
    EXPECT_EQ(rows[1], "Email: me@example.com") << "a line feed starts the next line at the left edge";

    // The carriage return goes back to the left edge without erasing. The two blanks after "Logged
    // in" are there to cover the rest of "Loading...", and blanks at the end of a row are then
    // trimmed.
    rows = render_account_output("Loading...\rLogged in  \r\n", none);
    EXPECT_EQ(rows[0], "Logged in");
    EXPECT_EQ(rows[1], "");

    rows = render_account_output(std::string(200, 'a'), none);
    EXPECT_EQ(rows[0], std::string(160, 'a'));
    EXPECT_EQ(rows[1], std::string(40, 'a'));

    std::string many;
    for (int i = 1; i <= 100; ++i) many += "line " + std::to_string(i) + "\n";
    rows = render_account_output(many + "Email: last", none);
    EXPECT_EQ(rows.front(), "line 62") << "only what remains on the screen counts";
    EXPECT_EQ(rows.back(), "Email: last");
}

TEST(AccountOutput, SecretsAreMaskedWhereverTheScreenJoinsThem) {
    const std::string secret = "sk-secret-123456";
    providers::Redactor redactor({secret});
    struct Case {
        const char* name;
        std::string output;
        Lines rows;  // the first rows
    };
    // Masking has to work on the finished screen, since the raw output of several cases does not
    // contain the secret in one piece. In the carriage return case "key sk-secret-" is 14
    // characters long and lands exactly on the 14 blanks, next to "123456". In the wrap case 150 +
    // 5 + 5 characters fill the first row, so the secret continues on the second; the mask goes
    // where it starts and its remainder is taken from the next row.
    const std::vector<Case> cases = {
        {"echoed", "Logged in with key " + secret + "\n", {"Logged in with key [redacted]"}},
        {"twice on a line", secret + " " + secret, {"[redacted] [redacted]"}},
        {"split by colours", "key \x1b[1msk-sec\x1b[0mret-123456 ok", {"key [redacted] ok"}},
        {"put together by a carriage return", std::string(14, ' ') + "123456 ok\rkey sk-secret-", {"key [redacted] ok"}},
        {"split by colours and a wrap",
         std::string(150, 'x') + "key: sk-se\x1b[1mcret-123456 end\nEmail: me",
         {std::string(150, 'x') + "key: [redacted]", " end", "Email: me"}},
        {"a full row that does not hold it", std::string(160, 'y') + "sk-other", {std::string(160, 'y'), "sk-other"}},
    };
    for (const auto& c : cases) {
        auto rows = render_account_output(c.output, redactor);
        // Just the rows a case names are compared; the others are covered by the search below.
        Lines head(rows.begin(), rows.begin() + static_cast<long>(c.rows.size()));
        EXPECT_EQ(head, c.rows) << c.name;
        // The tail of the secret is looked for in every row, so a secret masked in part, with its
        // end left on the following row, fails too.
        for (auto& row : rows) EXPECT_EQ(row.find("123456"), std::string::npos) << c.name << ": " << row;
    }
}

TEST(AccountOutput, CheckArgumentsPerProvider) {
    using providers::ProviderCli;
    EXPECT_EQ(account_check_arguments(ProviderCli::KiroCli), (Lines{"whoami"}));
    EXPECT_EQ(account_check_arguments(ProviderCli::Cursor), (Lines{"status"}));
    EXPECT_EQ(account_check_arguments(ProviderCli::OpenCode), (Lines{"auth", "list"}));
    EXPECT_EQ(account_check_arguments(ProviderCli::Codex), Lines{});
    EXPECT_EQ(account_check_arguments(ProviderCli::ClaudeCode), Lines{});
}

TEST(AccountSummary, LeadingLinesClipped) {
    // 300 characters in 310 bytes; the cut at 250 falls among the plain letters.
    const std::string wide = std::string(290, 'a') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
    const auto clipped = leading_lines_clipped({wide, "b", "c", "d", "e", "f"}, 4);
    ASSERT_EQ(clipped.size(), 4u);
    EXPECT_EQ(clipped[0], std::string(250, 'a'));
    EXPECT_EQ(clipped[3], "d");
    // 251 characters in 254 bytes. A cut at 250 characters keeps two accented letters, while one
    // at 250 bytes would keep a single one.
    const std::string accents = std::string(248, 'a') + "\u00e9\u00e9\u00e9";
    EXPECT_EQ(leading_lines_clipped({accents}, 4)[0], std::string(248, 'a') + "\u00e9\u00e9");
    EXPECT_TRUE(leading_lines_clipped({}, 4).empty());
}

}  // namespace
}  // namespace kestrane::codex
