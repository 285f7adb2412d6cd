// Headless view tests: a real Dear ImGui context without a renderer draws the toolbar,
// transcript and composer of one console frame by frame.
#include <gtest/gtest.h>

#include <SDL2/SDL_keycode.h>

#include "console/composer_view.h"
#include "console/console_view.h"
#include "console/events.h"
#include "console/selection.h"
#include "text/fit_text.h"
#include "ui/imgui_fixture.h"  // tests/ui

namespace kestrane::console {
namespace {

using ui::testing::ImGuiFixture;

ConversationConsole sample_console() {
    ConversationConsole console = new_conversation_console();
    for (int i = 0; i < 60; ++i) push_console_row(console, "you", "message " + std::to_string(i), Author::User, Severity::Neutral);
    ProviderEvent start;
    start.turn = 1;
    start.payload = ToolStartedEvent{"c1", "ls -l", "commandExecution"};
    apply_console_event(console, start);
    ProviderEvent out;
    out.turn = 1;
    out.payload = CommandOutputEvent{"c1", std::string(40, 'x') + "\n"};
    for (int i = 0; i < 20; ++i) apply_console_event(console, out);
    return console;
}

void draw(ConversationConsole& console, std::optional<std::string>* sent = nullptr) {
    show_console_toolbar(console);
    show_console_transcript(console, 400);
    auto text = show_console_composer(console, true, false);
    if (sent) *sent = text;
}

TEST(ConsoleView, TranscriptMeasuresVisibleRowsAndFollowsTheNewest) {
    ImGuiFixture f(ImVec2(900, 700), true);
    ConversationConsole console = sample_console();
    for (int i = 0; i < 3; ++i) f.frame([&] { draw(console); });
    ASSERT_EQ(console.row_offsets.size(), console.rows.size() + 1);
    EXPECT_TRUE(console.following);
    EXPECT_GT(console.scroll_offset, 0.0f);
    // Rows near the bottom were laid out; rows in the middle were only counted. (The last
    // row is a collapsed 20-line command: it shows no output lines and needs no layout.)
    EXPECT_EQ(console.rows.back().visible_lines, 0u);
    EXPECT_TRUE(console.rows[console.rows.size() - 2].layout().valid);
    EXPECT_FALSE(console.rows[30].layout().valid);

    // Find jumps to the first match and stops following.
    console.find_open = true;
    console.find_query = "message 3";
    console.find_match = 0;
    ASSERT_EQ(find_step(console, true), 3u);
    EXPECT_FALSE(console.following);

    // Each layout draws without changing rows.
    auto revision = console.revision;
    for (auto layout : {ConsoleLayout::Chat, ConsoleLayout::Assistant, ConsoleLayout::Console}) {
        console.layout = layout;
        console.wrap_width = std::numeric_limits<float>::quiet_NaN();
        for (int i = 0; i < 2; ++i) f.frame([&] { draw(console); });
        EXPECT_LE(console.wrap_width, 760.0f + (layout == ConsoleLayout::Assistant ? 0.0f : 10000.0f));
    }
    EXPECT_EQ(console.revision, revision);
}

TEST(ConsoleView, ComposerSendsOnEnterTakenBeforeTheField) {
    ImGuiFixture f(ImVec2(900, 700), true);
    ConversationConsole console = new_conversation_console();
    f.frame([&] { draw(console); });
    // Click into the field so that it has focus.
    ImVec2 field;
    f.frame([&] {
        draw(console);
    });
    ImGuiID id = console.composer_widget_id;
    ASSERT_NE(id, 0u);
    ImGui::SetActiveID(id, ImGui::FindWindowByName("host"));
    ImGui::SetFocusID(id, ImGui::FindWindowByName("host"));
    (void)field;
    console.draft = "Run the tests";
    std::vector<ui::InputEvent> events;
    ui::KeyEvent enter;
    enter.keycode = SDLK_RETURN;
    enter.down = true;
    events.push_back(enter);
    take_composer_frame_keys(console, events);
    EXPECT_TRUE(events.empty());
    std::optional<std::string> sent;
    f.frame([&] { draw(console, &sent); });
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, "Run the tests");
}

TEST(ConsoleView, CopyRequestIsTakenForTheSelectedTranscript) {
    ImGuiFixture f(ImVec2(900, 700), true);
    ConversationConsole console = sample_console();
    f.frame([&] { draw(console); });
    // Nothing selected: Ctrl+C stays in the input for the widgets.
    ui::KeyEvent copy;
    copy.keycode = SDLK_c;
    copy.ctrl = true;
    copy.down = true;
    std::vector<ui::InputEvent> events = {copy};
    take_console_copy_request(console, events);
    EXPECT_EQ(events.size(), 1u);

    console.selection = Selection{{console.rows[1].id, 0}, {console.rows[1].id, 7}};
    f.mouse(100, 100);
    f.frame([&] { draw(console); });
    ASSERT_TRUE(console.copy_armed);
    ImGui::SetClipboardText("");
    ui::KeyEvent release = copy;
    release.down = false;
    events = {ui::TextEvent{"c"}, copy, release};
    take_console_copy_request(console, events);
    ASSERT_EQ(events.size(), 2u);  // the press is gone, the text and the release stay
    f.frame([&] { draw(console); });
    EXPECT_STREQ(ImGui::GetClipboardText(), "message");
    EXPECT_FALSE(console.copy_requested);
}

// In a panel as narrow as the inspector at its least width, each line of the composer
// keeps to it: the hint below the box (why sending is off, what is wrong with the draft,
// how Enter sends) wraps there and is read whole within the box's width, and the status
// line above the box (the Assistant layout's, which changes as a turn runs) stays one line,
// whole or shortened with "…" and then said whole on hover.
TEST(ConsoleView, TheComposersLinesKeepToANarrowPanel) {
    const std::string long_reason =
        "The host has not shared this agent's session with this device yet; sending is off until it does.";
    const std::string long_activity = "Running tool: touch made.txt in the workspace folder, then the tests";
    struct Case {
        const char* name;
        bool ready;
        bool over_limit;
        std::string unavailable;
        std::optional<std::string> activity;  // a turn runs in the Assistant layout
        std::string hint;
    };
    const Case cases[] = {
        {"not ready", false, false, "", std::nullopt, std::string(kNotReadyHint)},
        {"a reason of the caller's", false, false, long_reason, std::nullopt, long_reason},
        {"over the limit", true, true, "", std::nullopt, std::string(kOverLimitHint)},
        {"ready", true, false, "", std::nullopt, std::string(kSendHint)},
        {"a long status", true, false, "", long_activity, std::string(kSendHint)},
        {"a short status", true, false, "", std::string("Thinking"), std::string(kSendHint)},
    };
    constexpr float kWidth = 312.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImGuiFixture f(ImVec2(kWidth, 400), true);
        ConversationConsole console = new_conversation_console();
        if (c.over_limit) console.draft.assign(kPromptByteLimit + 1, 'x');
        if (c.activity) {
            console.layout = ConsoleLayout::Assistant;
            console.current_turn = TurnRef{1, 1};
            console.current_activity = *c.activity;
        }
        ComposerPlaces places;
        const auto draw = [&] { (void)show_console_composer(console, c.ready, false, nullptr, c.unavailable, &places); };
        for (int i = 0; i < 2; ++i) f.frame(draw);
        // A glyph may reach a pixel out of its advance on either side.
        const ImRect below(places.frame.Min.x - 2, places.frame.Max.y, places.frame.Max.x + 1, 400);
        EXPECT_NE(ui::testing::drawn_text(below).find(ui::testing::without_spaces(c.hint)), std::string::npos)
            << "the hint is not read whole within the box's width: " << ui::testing::drawn_text(below);
        if (!c.activity) continue;
        const ImRect above(-2, 0, kWidth, places.frame.Min.y);
        const std::string drawn = ui::testing::drawn_text(above);
        f.mouse(40, places.frame.Min.y / 2, false);
        for (int i = 0; i < 2; ++i) f.frame(draw);
        const std::optional<std::string> hover = ui::testing::shown_tooltip_text();
        const std::string whole = ui::testing::without_spaces(*c.activity);
        if (drawn == whole) {
            EXPECT_EQ(hover, std::nullopt) << "a whole status says more on hover";
            continue;
        }
        ASSERT_TRUE(drawn.ends_with(text::kEllipsis)) << "the status is cut without \"…\": " << drawn;
        EXPECT_TRUE(whole.starts_with(drawn.substr(0, drawn.size() - text::kEllipsis.size()))) << drawn;
        EXPECT_EQ(hover, std::optional<std::string>(whole)) << "the shortened status is not said whole on hover";
    }
}

}  // namespace
}  // namespace kestrane::console
