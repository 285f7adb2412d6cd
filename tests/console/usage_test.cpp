// Usage, rate-limit and credit figures.
#include <gtest/gtest.h>

#include "console/usage.h"

namespace kestrane::console {
namespace {

// Each row pairs the reported windows with the percent expected in each of the four meters: 300
// minutes fills slot 0, 1440 slot 1 and 43200 slot 3. The last slot also takes 50000, but neither
// 39999 nor 50001. When the first 300-minute entry has a text percent its slot stays empty, and
// the usable entry after it is not taken instead. Percents are clamped, so 130 becomes 100 and -20
// becomes 0.
TEST(Usage, MeterWindowsTable) {
    struct Case {
        nlohmann::json windows;
        std::vector<std::optional<float>> percents;
    };
    for (const auto& c : std::vector<Case>{
             {nlohmann::json::array({{{"windowDurationMins", 1440}, {"usedPercent", 12}}}),
              {std::nullopt, 12.0f, std::nullopt, std::nullopt}},
             {nlohmann::json::array({{{"windowDurationMins", 43200}, {"usedPercent", 1}}}), {std::nullopt, std::nullopt, std::nullopt, 1.0f}},
             {nlohmann::json::array({{{"windowDurationMins", 50000}, {"usedPercent", 2}}}), {std::nullopt, std::nullopt, std::nullopt, 2.0f}},
             {nlohmann::json::array({{{"windowDurationMins", 39999}, {"usedPercent", 2}}, {{"windowDurationMins", 50001}, {"usedPercent", 2}}}),
              {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
             {nlohmann::json::array({{{"windowDurationMins", 300}, {"usedPercent", "x"}}, {{"windowDurationMins", 300}, {"usedPercent", 5}}}),
              {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
             {nlohmann::json::array({{{"windowDurationMins", 300}, {"usedPercent", 130}}}), {100.0f, std::nullopt, std::nullopt, std::nullopt}},
             {nlohmann::json::array({{{"windowDurationMins", 300}, {"usedPercent", -20}}}), {0.0f, std::nullopt, std::nullopt, std::nullopt}},
             {nlohmann::json("not an array"), {std::nullopt, std::nullopt, std::nullopt, std::nullopt}}}) {
        SCOPED_TRACE(c.windows.dump());
        auto meters = rate_limit_meters(c.windows);
        // Four meters come back even when the input is not an array. The loop below indexes all
        // four, so a wrong size has to end the test here.
        ASSERT_EQ(meters.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(meters[i].percent, c.percents[i]) << i;
    }
    auto meters = rate_limit_meters(nlohmann::json::array({{{"windowDurationMins", 300}, {"usedPercent", 130}}}));
    // The hover text shows the clamped figure, 100, and not the reported 130.
    EXPECT_EQ(meters[0].hover, "5H account limit \xC2\xB7 100% used");
    EXPECT_EQ(meter_value_text(meters[0]), "100%");
    EXPECT_EQ(meters[1].hover, "DAY account limit \xC2\xB7 not reported");
    EXPECT_EQ(meter_value_text(meters[1]), "\xE2\x80\x94");
}

TEST(Usage, ContextFigures) {
    // A limit of 0 counts as not reported even with 10 tokens in use, so no percentage is worked
    // out from it.
    EXPECT_EQ(context_usage_figure(10, 0).hover, "Context \xC2\xB7 not reported yet");
    // 300 of 200 would be 150%: the percent stops at 100 while the hover text keeps the raw
    // counts.
    auto over = context_usage_figure(300, 200);
    EXPECT_EQ(over.percent, 100.0f);
    EXPECT_EQ(over.hover, "Context \xC2\xB7 300 / 200 tokens");
    EXPECT_EQ(context_percent_figure(-3.0f).percent, 0.0f);
    // 42.25 is exact in binary, so rounding to one decimal is a tie, and it goes to the even
    // digit.
    EXPECT_EQ(context_percent_figure(42.25f).hover, "Context \xC2\xB7 42.2% used");
    EXPECT_EQ(codex_context_bar(std::nullopt, 5).text, "not reported yet");
    EXPECT_EQ(codex_context_bar(50, 200).text, "25% used \xC2\xB7 50 / 200 tokens");
}

TEST(Usage, AccountLimitsAndCredits) {
    const std::uint64_t now = 1'000'000;
    // The reset lies 3725 seconds ahead, which is 1h 2m 5s, and the text drops the seconds. The
    // secondary limit's negative percent yields no bar at all, where the meters above clamp it to
    // 0, so one bar is left.
    nlohmann::json snapshot = {{"primary", {{"usedPercent", 40}, {"windowDurationMins", 1440}, {"resetsAt", now + 3725}}},
                     {"secondary", {{"usedPercent", -5}, {"windowDurationMins", 10080}}}};
    auto bars = account_limit_bars(snapshot, now);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].label, "1440-minute limit");
    EXPECT_EQ(bars[0].text, "40% used \xC2\xB7 resets in 1h 2m");
    // A reset time equal to now already counts as due.
    snapshot["primary"]["resetsAt"] = now;
    EXPECT_EQ(account_limit_bars(snapshot, now)[0].text, "40% used \xC2\xB7 reset due; awaiting update");
    EXPECT_EQ(account_limit_bars(nlohmann::json::object(), now)[0].text, "not reported by provider");
    // Without a duration the label falls back to the key's name, and 250% is capped to a full bar.
    nlohmann::json no_duration = {{"secondary", {{"usedPercent", 250}}}};
    EXPECT_EQ(account_limit_bars(no_duration, now)[0].label, "secondary limit");
    EXPECT_EQ(account_limit_bars(no_duration, now)[0].fraction, 1.0f);

    EXPECT_EQ(credits_figure({{"credits", {{"unlimited", false}}}}).text,
              "Credit balance not reported through this connection.");
    EXPECT_EQ(credits_figure({{"credits", {{"unlimited", true}}}}).kind, CreditsLine::Unlimited);
    EXPECT_EQ(credits_figure({{"credits", {{"balance", "12"}}}}).text, "Credits \xC2\xB7 12 remaining");
}

}  // namespace
}  // namespace kestrane::console
