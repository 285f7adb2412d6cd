// The git changes view and the file diff view, headless in a real Dear ImGui context: the
// switch, the change list's rows and texts, selection, the wide window and the narrow
// modal, the parsed-rows cache and the remote source's throttle.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "git/view/file_diff_view.h"
#include "git/view/git_changes_view.h"
#include "git/view/view_memory.h"
#include "support/imgui_text_capture.h"
#include "ui/fonts.h"
#include "ui/imgui_fixture.h"
#include "ui/repaint.h"

namespace kestrane::git {
namespace {

using kestrane::testing::capture_text;
using ui::testing::ImGuiFixture;

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The text one frame of `body` drew.
std::string capture(ImGuiFixture& f, const std::function<void()>& body) {
    // Filled inside the frame callback, because the body's ImGui calls are valid only between the
    // start and the end of a frame.
    std::string text;
    f.frame([&] { text = capture_text(body); });
    return text;
}

// A press held over several frames, as a real pointer gives it, then the release.
void held_click(ImGuiFixture& f, float x, float y, const std::function<void()>& body) {
    // Six frames in all: one with the pointer resting on the spot, so that the item is hovered
    // before the press, four with the button down and one with it up.
    f.mouse(x, y);
    f.frame(body);
    f.mouse(x, y, true);
    for (int i = 0; i < 4; ++i) f.frame(body);
    f.mouse(x, y, false);
    f.frame(body);
}

// A cache whose reads come from a table and run inline, at once.
struct TableCache {
    // Keyed by folder and selected path, where nullopt stands for the whole change list. It is
    // looked up at each read, so a test may add entries after the cache is built.
    std::map<std::pair<std::string, std::optional<std::string>>, std::expected<Listing, std::string>> table;
    // Must stay declared before cache, whose initialiser takes it: members are initialised in the
    // order of their declaration.
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    // The reader captures this, so a TableCache must not be copied or moved while its cache is in
    // use.
    GitChangesCache cache{clock,
                          [this](const std::string& folder, const std::optional<std::string>& selected) {
                              auto it = table.find({folder, selected});
                              // A missing entry is a failed read, not an empty listing. Tests use
                              // this to get the error state without setting anything up.
                              if (it == table.end()) return std::expected<Listing, std::string>(
                                  std::unexpected(std::string("no such entry")));
                              return it->second;
                          },
                          [](std::function<void()> job) { job(); }};
};

// Four files in row order 0 to 3: two below the scope, one outside it, and one whose path merely
// starts with the same letters. The root ends in a slash, so the header must skip an empty last
// component.
Listing repo_listing() {
    Listing l;
    l.root = "/home/me/repo/";
    l.scope = "src/app";
    l.files = {{"src/app/main.c", " M", std::nullopt},
               {"src/app/new.c", "??", std::nullopt},
               {"README", "D ", std::nullopt},
               {"src/apple.c", "A ", std::nullopt}};
    return l;
}

// The window a view opened whose name starts with `prefix`.
ImGuiWindow* window_named(std::string_view prefix) {
    // Dear ImGui keeps windows in this list after they stop being drawn, so without the Active
    // test a closed window would still be found.
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::string_view(w->Name).starts_with(prefix)) return w;
    return nullptr;
}

struct ListFixture : ::testing::Test {
    // Declared first, so the ImGui context exists before the other members are built and is
    // destroyed after them.
    ImGuiFixture f{ImVec2(800, 600)};
    TableCache source;
    // Names the view whose selection the tests read back with selected_git_file.
    std::string key = "local:7";
    std::function<void()> body = [this] { show_local_git_changes(key, "/ws", source.cache); };

    void SetUp() override {
        Listing l = repo_listing();
        // The list and the diff are separate reads. Only main.c gets a diff entry, so selecting
        // another row opens a view whose read fails.
        source.table[{"/ws", std::nullopt}] = l;
        l.text = "@@ -1 +1 @@\n-old\n+new\n";
        source.table[{"/ws", std::string("src/app/main.c")}] = l;
        // Parks the pointer outside the display, so that no row is hovered until a test moves it.
        f.mouse(-100, -100);
        f.frame(body);  // the first frame starts the read, which runs inline
    }
    // The vertical centre of row i: below the header line, rows of `height` and the style's
    // spacing.
    float row_y(int i, float height) {
        // The header height depends on the font, so it is measured by drawing a 12-point line.
        // This takes a frame of its own in which body is not drawn.
        float header = 0;
        f.frame([&] {
            ui::ScopedFont font(ui::FontFamily::Proportional, 12.0f);
            ImGui::TextUnformatted("x");
            header = ImGui::GetItemRectSize().y;
        });
        const float sp = ImGui::GetStyle().ItemSpacing.y;
        // For row 2 with a height of 25 and a spacing of 4 this is header + 4 + 2 * 29 + 12.5, so
        // 74.5 below the header line.
        return header + sp + i * (height + sp) + height * 0.5f;
    }
};

TEST(HistoryOrChanges, ChoiceIsKeptPerViewKey) {
    ImGuiFixture f(ImVec2(800, 600));
    // True means that "File changes" is chosen. Both are written anew whenever body is drawn, so
    // they show the state after the last frame.
    bool a = false, b = false;
    auto body = [&] {
        a = show_history_or_changes_switch("local:1", 0.0f);
        b = show_history_or_changes_switch("local:2", 0.0f);
    };
    f.frame(body);
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);
    // "File changes" is the right half of the first switch (800 wide, 32 high).
    ui::testing::click(f, 600, 16, body);
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    ui::testing::click(f, 200, 16, body);
    EXPECT_FALSE(a);
    // A preset choice shows from the next drawing on.
    set_history_or_changes("local:2", true);
    f.frame(body);
    EXPECT_TRUE(b);
}

// The press must choose a side once, not on each held frame: a switch that flipped every time
// would flip four times here and end where it began.
TEST(HistoryOrChanges, APressHeldOverSeveralFramesSwitches) {
    ImGuiFixture f(ImVec2(800, 600));
    bool changes = false;
    auto body = [&] { changes = show_history_or_changes_switch("held", 0.0f); };
    held_click(f, 600, 16, body);
    EXPECT_TRUE(changes);
}

TEST(HistoryOrChanges, SecondaryButtonDoesNotSwitch) {
    ImGuiFixture f(ImVec2(800, 600));
    bool changes = false;
    auto body = [&] { changes = show_history_or_changes_switch("k", 0.0f); };
    f.mouse(600, 16);
    f.frame(body);
    // Index 1 is the right mouse button. It is set directly and held for one full frame, so both
    // the press and the release are seen over the right half.
    f.io().MouseDown[1] = true;
    f.frame(body);
    f.io().MouseDown[1] = false;
    f.frame(body);
    EXPECT_FALSE(changes);
}

TEST(HistoryOrChanges, TouchSizedBelowSevenHundredPoints) {
    // The two widths lie on either side of the limit: 699 still gets the 44-point touch height,
    // 700 already the 32-point one.
    for (const auto& [width, height] : {std::pair{699.0f, 44.0f}, std::pair{700.0f, 32.0f}}) {
        ImGuiFixture f(ImVec2(width, 600));
        float drawn = 0;
        f.frame([&] {
            show_history_or_changes_switch("k", 0.0f);
            // Reads the size of the last item drawn, so nothing may be drawn between the switch
            // and this line.
            drawn = ImGui::GetItemRectSize().y;
        });
        EXPECT_EQ(drawn, height) << width;
    }
}

TEST_F(ListFixture, RowsShowPathsBelowTheScope) {
    const std::string text = capture(f, body);
    EXPECT_TRUE(has(text, "repo")) << text;  // the header: root's last component
    EXPECT_TRUE(has(text, "main.c"));
    EXPECT_FALSE(has(text, "src/app/main.c"));
    EXPECT_TRUE(has(text, "new.c"));
    EXPECT_TRUE(has(text, "README"));
    EXPECT_TRUE(has(text, "src/apple.c"));  // begins with the scope's text but not with "src/app/"
    EXPECT_TRUE(has(text, "M"));
    EXPECT_TRUE(has(text, "??"));
    // A view left alone is drawn again once the cache would read again, not before: the
    // window sleeps between reads.
    ui::take_repaint_request();
    f.frame(body);
    auto repaint = ui::take_repaint_request();
    ASSERT_TRUE(repaint);
    EXPECT_GT(*repaint, 5000);
    EXPECT_LE(*repaint, 6000);
}

TEST_F(ListFixture, ClickingARowOpensItsDiffWindowAndClosingItClearsTheSelection) {
    // Wide enough for the 850-point diff window to stand at x = 500 later without covering the
    // rows, which are clicked at x = 100.
    f.io().DisplaySize = ImVec2(1400, 800);
    ui::testing::click(f, 100, row_y(0, 25.0f), body);
    EXPECT_EQ(selected_git_file(key), "src/app/main.c");
    // The click only sets the selection; one more frame is drawn before the window is looked for.
    f.frame(body);
    // Dear ImGui takes the identity from the part after "###" and shows the part before it, so the
    // title can name another file while the window stays the same.
    ImGuiWindow* window = window_named("File changes · src/app/main.c###");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->Size.x, 850.0f);
    EXPECT_EQ(window->Size.y, 580.0f);
    // Another row replaces the selection (the window of the first one goes); the window is
    // moved off the list first.
    ImGui::SetWindowPos(window, ImVec2(500, 0));
    f.mouse(-100, -100);
    ui::testing::click(f, 100, row_y(2, 25.0f), body);
    EXPECT_EQ(selected_git_file(key), "README");
    // The same window (it is identified by the selection) now shows README, whose own
    // read failed.
    f.frame(body);
    ImGuiWindow* readme = window_named("File changes · ");
    ASSERT_EQ(readme, window);
    const ImRect title = readme->TitleBarRect();
    // The centre of the close button: in from the right edge of the title bar by the frame padding
    // and half of the font-sized button.
    const float close_x = title.Max.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() * 0.5f;
    ui::testing::click(f, close_x, title.GetCenter().y, body);
    f.frame(body);
    EXPECT_FALSE(selected_git_file(key));
}

TEST_F(ListFixture, APressHeldOverSeveralFramesSelectsARow) {
    held_click(f, 100, row_y(1, 25.0f), body);
    EXPECT_EQ(selected_git_file(key), "src/app/new.c");
}

TEST_F(ListFixture, LoadingErrorAndEmptyStates) {
    TableCache pending;
    // The runner drops its job, so the reader is never called and the listing it would return
    // never appears.
    pending.cache = GitChangesCache(pending.clock, [](const std::string&, const std::optional<std::string>&) {
        return std::expected<Listing, std::string>(Listing{});
    }, [](std::function<void()>) {});  // the read never ends
    EXPECT_TRUE(has(capture(f, [&] { show_local_git_changes("p", "/p", pending.cache); }), "Reading Git changes…"));

    TableCache failing;  // nothing in its table: every read fails
    // The first frame starts the read; the next one is captured. The exact comparison there means
    // that the error stands alone, without a header or rows.
    f.frame([&] { show_local_git_changes("e", "/e", failing.cache); });
    EXPECT_EQ(capture(f, [&] { show_local_git_changes("e", "/e", failing.cache); }), "no such entry");

    TableCache empty;
    Listing none;
    // A Windows root with a trailing backslash must give "repo" in the header, just as the slash
    // form does.
    none.root = "C:\\repo\\";
    empty.table[{"/n", std::nullopt}] = none;
    f.frame([&] { show_local_git_changes("n", "/n", empty.cache); });
    const std::string text = capture(f, [&] { show_local_git_changes("n", "/n", empty.cache); });
    EXPECT_TRUE(has(text, "repo"));
    EXPECT_TRUE(has(text, "No changes in this workspace."));
}

TEST(ChangeListRows, TouchSizedBelowSevenHundredPoints) {
    for (const auto& [width, height] : {std::pair{699.0f, 44.0f}, std::pair{700.0f, 25.0f}}) {
        ImGuiFixture f(ImVec2(width, 600));
        TableCache source;
        source.table[{"/ws", std::nullopt}] = repo_listing();
        float drawn = 0;
        auto body = [&] {
            show_local_git_changes("k", "/ws", source.cache);
            drawn = ImGui::GetItemRectSize().y;  // the last row
        };
        f.frame(body);
        // Drawn twice because the rows are expected only after the first frame has started the
        // read. Before that, the last item would not be a row.
        f.frame(body);
        EXPECT_EQ(drawn, height) << width;
    }
}

TEST_F(ListFixture, NarrowWindowsShowTheDiffInAModal) {
    // Below 700 points the rows are 44 high and the diff opens as a modal, so row_y gets 44 here
    // instead of 25.
    f.io().DisplaySize = ImVec2(600, 600);
    ui::testing::click(f, 100, row_y(0, 44.0f), body);
    ASSERT_EQ(selected_git_file(key), "src/app/main.c");
    // Must be built from the same name and selection id as in the view, otherwise IsPopupOpen asks
    // about a popup that does not exist.
    const ImGuiID modal = derived_id("mobile-diff", selected_git_file_id(key));
    f.mouse(300, 300);
    f.frame(body);
    EXPECT_TRUE(ImGui::IsPopupOpen(modal, ImGuiPopupFlags_None));
    EXPECT_FALSE(window_named("File changes · "));

    // "Copy diff" puts the whole text on the clipboard.
    ImGuiWindow* w = GImGui->OpenPopupStack.back().Window;
    ASSERT_TRUE(w);
    const ImVec2 content(w->Pos.x + 12, w->Pos.y + 12);
    const float sp = ImGui::GetStyle().ItemSpacing.y;
    // The padding is 12 and the first line of the modal is 44 high. Past that line and the
    // spacing, 6 points further down, lies the copy button.
    ui::testing::click(f, content.x + 10, content.y + 44 + sp + 6, body);
    EXPECT_STREQ(ImGui::GetClipboardText(), "@@ -1 +1 @@\n-old\n+new\n");
    EXPECT_TRUE(ImGui::IsPopupOpen(modal, ImGuiPopupFlags_None));

    // Widening the window turns the modal into the window, with the selection kept.
    f.io().DisplaySize = ImVec2(800, 600);
    f.frame(body);
    f.frame(body);
    EXPECT_TRUE(window_named("File changes · src/app/main.c###"));
    f.io().DisplaySize = ImVec2(600, 600);
    f.frame(body);

    // Escape closes it and clears the selection.
    f.key(ImGuiKey_Escape, true);
    f.frame(body);
    f.key(ImGuiKey_Escape, false);
    f.frame(body);
    EXPECT_FALSE(selected_git_file(key));
    EXPECT_FALSE(ImGui::IsPopupOpen(modal, ImGuiPopupFlags_None));
}

TEST_F(ListFixture, TheModalClosesOnItsButtonAndOnTheDimmedBackground) {
    f.io().DisplaySize = ImVec2(600, 600);
    // Pass 0 uses the button, pass 1 the background. The second pass can select the row again only
    // if the first one really closed the modal.
    for (int way = 0; way < 2; ++way) {
        ui::testing::click(f, 100, row_y(1, 44.0f), body);
        ASSERT_EQ(selected_git_file(key), "src/app/new.c");
        f.mouse(300, 300);
        f.frame(body);
        ImGuiWindow* w = GImGui->OpenPopupStack.back().Window;
        ASSERT_TRUE(w);
        if (way == 0) {
            // "×" stands right of the 52-point-narrower path box, 44 × 44.
            const float x = w->Pos.x + 12 + std::max(w->ContentRegionRect.GetWidth() - 52.0f, 80.0f) +
                            ImGui::GetStyle().ItemSpacing.x + 22;
            // With a content width of 552 the path box is 500 wide, so the button's centre is 12 +
            // 500 + spacing + 22 from the window's left edge. The floor of 80 matters only below a
            // content width of 132.
            ui::testing::click(f, x, w->Pos.y + 12 + 22, body);
        } else {
            // A point near the corner of the display, outside the centred content of the modal.
            ui::testing::click(f, 3, 3, body);
        }
        f.frame(body);
        EXPECT_FALSE(selected_git_file(key)) << way;
        EXPECT_TRUE(GImGui->OpenPopupStack.empty()) << way;
    }
}

TEST(FileDiff, ParsedRowsAreReusedUntilTheTextChanges) {
    ImGuiFixture f(ImVec2(800, 600));
    const ImGuiID id = derived_id("split", ImGuiID(42));
    std::string text = "@@ -1 +1 @@\n-a\n+b\n";
    f.frame([&] { show_file_diff(id, text); });
    auto first = cached_diff_rows(id);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 2u);
    f.frame([&] { show_file_diff(id, text); });
    // Compares the pointers, not the rows: equal content parsed again would fail. Holding first
    // also keeps the old rows alive, so new ones cannot land at the same address and look reused
    // below.
    EXPECT_EQ(cached_diff_rows(id), first);
    // Overwrites the final newline, so with the newline added back the last line changes from "+b"
    // to "+bc". The id stays the same, so only the text can cause the new parse.
    text.back() = 'c';
    text += "\n";
    f.frame([&] { show_file_diff(id, text); });
    EXPECT_NE(cached_diff_rows(id), first);
}

TEST(FileDiff, WindowBodyShowsTheTableOrTheTexts) {
    ImGuiFixture f(ImVec2(800, 600));
    Listing l;
    l.text = "Staged changes\n@@ -3,2 +3,2 @@\n ctx\n-removed line\n+added line\n";
    const std::string table = capture(f, [&] { show_diff_window_body(l, 9); });
    EXPECT_TRUE(has(table, "Before"));
    EXPECT_TRUE(has(table, "After"));
    EXPECT_TRUE(has(table, "Staged changes"));
    EXPECT_TRUE(has(table, "removed line"));
    EXPECT_TRUE(has(table, "added line"));
    EXPECT_FALSE(has(table, "+added line"));  // the marker is dropped in the table
    EXPECT_EQ(capture(f, [&] { show_diff_window_body(error_listing("File is no longer changed in this workspace"), 9); }),
              "File is no longer changed in this workspace");
    // A listing with neither text nor error draws no visible text; line breaks from the capture
    // are allowed.
    EXPECT_TRUE(capture(f, [&] { show_diff_window_body(Listing{}, 9); }).find_first_not_of("\n") == std::string::npos);
}

TEST(FileDiff, NarrowLineColoursAndSizes) {
    EXPECT_EQ(narrow_line_colour("+added").v, diff_colours::kAddedLine.v);
    // The first character decides for plus and minus, so file header lines take the colours of
    // added and removed lines. A hunk line needs two "@", and a single one stays plain.
    EXPECT_EQ(narrow_line_colour("+++ b/file").v, diff_colours::kAddedLine.v);
    EXPECT_EQ(narrow_line_colour("--- a/file").v, diff_colours::kRemovedLine.v);
    EXPECT_EQ(narrow_line_colour("@@ -1 +1 @@").v, diff_colours::kHunkLine.v);
    EXPECT_EQ(narrow_line_colour("@").v, diff_colours::kText.v);
    EXPECT_EQ(narrow_line_colour("").v, diff_colours::kText.v);
    // The results fit the width less 48 and the height less 88, each at least 160: 200 gives 152
    // and 112, both raised to 160, while 600 by 800 gives 552 by 712.
    const ImVec2 small = narrow_modal_content_size(200, 200);
    EXPECT_EQ(small.x, 160.0f);
    EXPECT_EQ(small.y, 160.0f);
    const ImVec2 big = narrow_modal_content_size(600, 800);
    EXPECT_EQ(big.x, 552.0f);
    EXPECT_EQ(big.y, 712.0f);
}

TEST(ChangeListText, PathsNamesAndColours) {
    EXPECT_EQ(shown_git_path("src/app/main.c", "src/app"), "main.c");
    // The scope is cut off only together with the slash after it. A path equal to the scope stays
    // whole instead of becoming empty.
    EXPECT_EQ(shown_git_path("src/app", "src/app"), "src/app");
    EXPECT_EQ(shown_git_path("src/apple.c", "src/app"), "src/apple.c");
    EXPECT_EQ(shown_git_path("main.c", ""), "main.c");
    EXPECT_EQ(repository_name("C:\\repo\\"), "repo");
    EXPECT_EQ(repository_name("/home/me/project"), "project");
    // Both slashes and backslashes separate components, and a root made of separators alone has no
    // name.
    EXPECT_EQ(repository_name("\\\\wsl$\\Ubuntu\\home\\me\\r"), "r");
    EXPECT_EQ(repository_name("/"), "");
    struct Case {
        const char* status;
        ui::Color colour;
    };
    // An M in either column wins, even over a D as in "MD". A D without an M gives the deleted
    // colour, and the remaining statuses here take the accent.
    const Case cases[] = {{"??", view_colours::kAccent},  {"A ", view_colours::kAccent},
                          {"MM", view_colours::kModified}, {" M", view_colours::kModified},
                          {" D", view_colours::kDeleted},  {"RM", view_colours::kModified},
                          {"MD", view_colours::kModified}, {"UU", view_colours::kAccent}};
    for (const Case& c : cases) EXPECT_EQ(git_status_colour(c.status).v, c.colour.v) << c.status;
    EXPECT_EQ(trimmed_status(" M"), "M");
    EXPECT_EQ(trimmed_status("??"), "??");
}

TEST(HostedChanges, TheHostsListingShowsOnceItArrives) {
    ImGuiFixture f(ImVec2(800, 600));
    std::map<std::string, sync::SharedTree> documents;
    std::vector<GitDocument> queued;
    // Holds a pointer to documents and a reference to queued, so both must outlive it. The
    // document added later is found without building the viewer again.
    RemoteGitViewer viewer{"viewer:abc", &documents, [&](const GitDocument& d) -> std::expected<void, std::string> {
                               queued.push_back(d);
                               return {};
                           }};
    auto body = [&] { show_hosted_git_changes("viewer:abc", viewer); };
    EXPECT_TRUE(has(capture(f, body), "Reading Git changes…"));
    EXPECT_EQ(queued.size(), 1u);
    for (int i = 0; i < 10; ++i) f.frame(body, 0.25f);  // 2.5 s more: no new request
    EXPECT_EQ(queued.size(), 1u);
    documents[git_document_key(GitDocument{})] = std::make_shared<const json::Value>(listing_to_value(repo_listing()));
    EXPECT_TRUE(has(capture(f, body), "main.c"));
    // 2.75 s on top of the 2.5 s before makes 5.25 s, just past the five-second limit, so exactly
    // one more request is due. The document's arrival does not stop the polling.
    for (int i = 0; i < 11; ++i) f.frame(body, 0.25f);
    EXPECT_EQ(queued.size(), 2u);
}

}  // namespace
}  // namespace kestrane::git
