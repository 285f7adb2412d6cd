// Headless frames of the microphone control with a real Dear ImGui context, the real
// service and worker, a scripted Whisper library and a fake microphone: push-to-talk with
// its modifiers, the transcript written into the draft and sent once, the user's typing
// kept, and cancellation when the window loses the keyboard focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <thread>

#include "dictation/fakes.h"
#include "dictation/view/controls_view.h"
#include "json/digest.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kestrane::dictation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct ControlsTest : ::testing::Test {
    testing::TempDir dir;
    fs::path folder = dir / "dictation";
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    std::shared_ptr<fakes::WhisperScript> whisper = std::make_shared<fakes::WhisperScript>();
    std::shared_ptr<fakes::FakeAudioHost> audio = std::make_shared<fakes::FakeAudioHost>();
    std::shared_ptr<fakes::Microphone> mic = std::make_shared<fakes::Microphone>();
    DictationUi ui;
    std::string draft;
    Target target = local_dictation_target(1, 7, kAgentPromptInput, 1);
    double now = 100;
    int sends = 0;

    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 600);
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        fs::create_directories(folder);
        const std::string model = "model bytes";
        std::ofstream(folder / "ggml-base.bin") << model;
        mic->mono = fakes::tone(3.0, mic->config.rate);
        mic->speed = 8.0;
        audio->microphones = {mic};
        audio->default_microphone = mic;
        ui.make_service = [this, model] {
            DictationConfig config;
            config.clock = clock;
            config.folder = [this] { return std::expected<fs::path, std::string>(folder); };
            config.engines = {std::make_shared<fakes::FakeWhisper>(whisper), nullptr};
            config.audio = audio;
            config.sources.whisper.files = {{"ggml-base.bin", json::sha256_hex(model), model.size()}};
            config.loops = {1ms, 1ms};
            config.queue_poll = 5ms;
            return std::make_unique<DictationService>(std::move(config));
        };
        ASSERT_NE(ui.ensure_service(), nullptr);
        ASSERT_TRUE(kestrane::testing::eventually([&] { return ui.service->loaded(); }));
    }
    void TearDown() override {
        ui.service.reset();
        ImGui::DestroyContext();
    }

    // One frame: the events go through the push-to-talk step, then the control is drawn.
    ControlsResult frame(std::vector<ui::InputEvent> events = {}, bool focused = true, bool drawn = true,
                         const Target* which = nullptr) {
        take_push_to_talk_keys(ui, events);
        now += 0.05;
        begin_dictation_frame(ui, now);
        attach_dictation_ui(&ui);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("host");
        ControlsResult result;
        if (drawn)
            result = show_dictation_controls(draft, which ? *which : target, true, focused,
                                             ImRect(ImVec2(10, 10), ImVec2(300, 60)));
        ImGui::End();
        ImGui::Render();
        end_frame_dictation_check(ui);
        attach_dictation_ui(nullptr);
        if (result.send_now) ++sends;
        std::this_thread::sleep_for(5ms);
        return result;
    }
    static ui::KeyEvent f8(bool down, bool ctrl = false) {
        ui::KeyEvent k;
        k.scancode = kScancodeF8;
        k.down = down;
        k.ctrl = ctrl;
        return k;
    }
    template <class F>
    bool frames_until(F f, int bound = 2000) {
        for (int i = 0; i < bound; ++i) {
            if (f()) return true;
            frame();
        }
        return f();
    }
};

TEST_F(ControlsTest, HoldingThePushKeyDictatesAndReleasingSendsOnce) {
    frame();  // the input has the focus from now on
    frame({f8(true)});
    ASSERT_TRUE(ui.job) << ui.error;
    EXPECT_TRUE(ui.push_held);
    ASSERT_TRUE(frames_until([&] { return !draft.empty(); })) << job_status(*ui.job).message;
    frame({f8(false)});
    EXPECT_TRUE(ui.push_released);
    ASSERT_TRUE(frames_until([&] { return sends > 0; }));
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_EQ(sends, 1) << "a finished dictation asks to be sent exactly once";
    EXPECT_EQ(draft.rfind("heard ", 0), 0u) << draft;
    EXPECT_EQ(job_status(*ui.job).state, "done");
}

TEST_F(ControlsTest, TheBareKeyDoesNothingWhenAModifierIsTicked) {
    Preferences p = ui.service->current_preferences();
    p.ctrl = true;
    ASSERT_TRUE(ui.service->apply_voice_preferences(p));
    frame();
    std::vector<ui::InputEvent> bare{f8(true)};
    take_push_to_talk_keys(ui, bare);
    EXPECT_EQ(bare.size(), 1u) << "the bare key is left to the input";
    frame({f8(false)});
    frame({f8(true)});
    EXPECT_FALSE(ui.job);
    frame({f8(false, true)});
    frame({f8(true, true)});
    EXPECT_TRUE(ui.job) << ui.error;
}

TEST_F(ControlsTest, TypingAfterTheDictatedWordsKeepsThemAfterTheGrownTranscript) {
    // Each half second of audio adds a word, so every transcript extends the one before.
    whisper->segments = [](std::span<const float> samples) {
        // The padding is zeros: only what was heard counts.
        const auto heard = static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), [](float v) { return v != 0.0f; }));
        std::string text;
        for (std::size_t i = 0; i < heard / 8'000; ++i) text += "word ";
        return std::vector<std::pair<std::string, float>>{{text, 0.0f}};
    };
    mic->mono = fakes::tone(6.0, mic->config.rate);
    mic->speed = 2.0;
    draft = "Note:";
    frame();
    frame({f8(true)});
    ASSERT_TRUE(frames_until([&] { return draft.size() > 5 && ui.reveal.shown_text == ui.reveal.target_text; }))
        << draft << " | " << (ui.job ? job_status(*ui.job).state + ": " + job_status(*ui.job).message : ui.error);
    const std::string dictated = draft;
    draft += " typed";
    // The transcript grows as more audio is heard; the user's words stay at the end.
    ASSERT_TRUE(frames_until([&] { return !ui.job || draft != dictated + " typed"; }));
    EXPECT_TRUE(draft.starts_with(dictated + " word")) << draft;
    EXPECT_TRUE(draft.ends_with(" typed")) << draft;
    EXPECT_FALSE(ui.job) << "editing the draft ends the dictation";
}

TEST_F(ControlsTest, LosingTheWindowFocusCancelsAndKeepsTheText) {
    frame();
    frame({f8(true)});
    ASSERT_TRUE(frames_until([&] { return !draft.empty(); }));
    const JobPtr job = ui.job;
    const std::string kept = draft;
    ui::FocusEvent lost;
    lost.gained = false;
    frame({lost});
    EXPECT_FALSE(ui.target);
    EXPECT_FALSE(ui.job);
    EXPECT_EQ(job_status(*job).state, "cancelled");
    EXPECT_TRUE(draft.starts_with(kept)) << draft << " | " << kept;
}

TEST_F(ControlsTest, ATerminalLineGetsSpacesForLineBreaks) {
    whisper->segments = [](std::span<const float>) {
        return std::vector<std::pair<std::string, float>>{{"one\ntwo", 0.0f}};
    };
    const Target line = local_dictation_target(1, 3, kTerminalLineInput, 3);
    frame({}, true, true, &line);
    frame({f8(true)}, true, true, &line);
    for (int i = 0; i < 2000 && draft != "one two"; ++i) frame({}, true, true, &line);
    EXPECT_EQ(draft, "one two");
    frame({f8(false)}, true, true, &line);
    bool sent = false;
    for (int i = 0; i < 2000 && !sent; ++i) sent = frame({}, true, true, &line).send_now;
    EXPECT_TRUE(sent);
}

TEST_F(ControlsTest, AnInputThatIsNotDrawnLosesItsDictation) {
    frame();
    frame({f8(true)});
    ASSERT_TRUE(ui.job);
    const JobPtr job = ui.job;
    frame({}, true, false);
    EXPECT_EQ(job_status(*job).state, "cancelled");
    EXPECT_FALSE(ui.target);
}

// The microphone's tooltip is for the button, not for its open menu: it hides while the
// right-click menu is open and comes back once the menu is closed.
TEST_F(ControlsTest, TheMicrophonesTooltipHidesWhileItsMenuIsOpen) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(282, 42);  // over the button
    auto tooltip_shown = [] {
        ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        return tip && tip->Active;
    };
    frame();
    frame();
    EXPECT_TRUE(tooltip_shown());
    io.MouseDown[1] = true;
    frame();
    io.MouseDown[1] = false;
    frame();
    ASSERT_TRUE(ImGui::IsPopupOpen("dictation-menu", ImGuiPopupFlags_AnyPopupId));
    frame();
    EXPECT_FALSE(tooltip_shown()) << "the tooltip covers the menu";
}

// The "Voice dictation" window in frames of its own, with a working copy of the service's
// preferences changed by `change`.
// (What it says is read from its trace lines: the window ends the toolkit's text log.)
struct VoiceWindowTest : ControlsTest {
    std::map<std::string, std::string> traced;  // "<kind> <name>" -> the rest of its last line
    void SetUp() override {
        ControlsTest::SetUp();
        set_dictation_trace([this](std::string_view line) {
            const auto second = line.find(' ', line.find(' ') + 1);
            traced[std::string(line.substr(0, second))] = std::string(line.substr(second + 1));
        });
    }
    void TearDown() override {
        set_dictation_trace({});
        ControlsTest::TearDown();
    }
    ImGuiWindow* window() { return ImGui::FindWindowByName(std::string(kVoiceWindowTitle).c_str()); }
    void frames(int n, const std::function<void(Preferences&)>& change = {}, std::optional<float> width = {}) {
        ui.settings_open = true;
        if (!ui.settings_draft) ui.settings_draft = ui.service->current_preferences();
        if (change) change(*ui.settings_draft);
        for (int i = 0; i < n; ++i) {
            now += 0.05;
            begin_dictation_frame(ui, now);
            ImGui::NewFrame();
            if (width) ImGui::SetWindowSize(std::string(kVoiceWindowTitle).c_str(), ImVec2(*width, 560));
            show_voice_settings_window(ui);
            ImGui::Render();
            std::this_thread::sleep_for(2ms);
        }
    }
    std::string said(const std::string& what) { return traced["voice-window " + what]; }
};

// Every text fits the window's width or wraps at it, at the default width and narrowed
// by the user: nothing runs past the window's edge.
TEST_F(VoiceWindowTest, ItsTextsFitOrWrapAtTheWindowsWidth) {
    for (const char* engine : {"whisper", "streaming-en"})
        for (float width : {360.0f, 300.0f, 260.0f}) {
            frames(4, [&](Preferences& p) { p.engine = engine; }, width);
            ImGuiWindow* w = window();
            ASSERT_NE(w, nullptr);
            EXPECT_LE(w->ContentSize.x, w->ContentRegionRect.GetWidth() + 1.0f)
                << engine << " at " << width << ": content " << w->ContentSize.x << " in a window " << w->Size.x;
        }
}

// The note under the engine describes the engine chosen, and the window says whether the
// chosen model is installed (as the service's worker found the folder).
TEST_F(VoiceWindowTest, TheDescriptionAndTheModelsPresenceFollowTheChoice) {
    ASSERT_TRUE(kestrane::testing::eventually([&] {
        frames(1, [](Preferences& p) {
            p.engine = "whisper";
            p.model = "base";
        });
        return said("model") == kModelInstalled;
    })) << said("model");
    EXPECT_TRUE(said("engine-note").starts_with("Whisper transcribes")) << said("engine-note");
    frames(1, [](Preferences& p) { p.model = "small"; });
    EXPECT_EQ(said("model"), kModelNotInstalled);
    frames(1, [](Preferences& p) { p.engine = "streaming-en"; });
    EXPECT_TRUE(said("engine-note").starts_with("Live streaming processes incoming audio continuously."))
        << said("engine-note");
    EXPECT_EQ(said("model"), kModelNotInstalled);
}

TEST(TranscriptReveal, ACorrectionReplacesTheVisiblePartAndTypesTheTail) {
    TranscriptReveal reveal;
    retarget_reveal(reveal, "hello world", 0.0);
    EXPECT_EQ(advance_reveal(reveal, 0.0, false), "");
    EXPECT_EQ(advance_reveal(reveal, 0.175, false), "hello ");
    retarget_reveal(reveal, "jello world again", 0.2);
    EXPECT_EQ(reveal.shown_text, "jello ");
    EXPECT_EQ(advance_reveal(reveal, 0.2 + 0.35, false), "jello world again");
    retarget_reveal(reveal, "abc", 1.0);
    EXPECT_EQ(advance_reveal(reveal, 1.0, true), "abc");
}

}  // namespace
}  // namespace kestrane::dictation
