// The real program under Xvfb dictates into a Codex agent's composer. The Voice settings
// window is opened from the microphone's right-click menu, saves the preferences, refuses
// an upper-case language code and installs a speech model from our loopback HTTPS model
// host; then F8 held in the composer records an espeak-ng sentence through SDL's disk
// audio driver, the words appear while it is held and the prompt is sent on release to
// the real Codex CLI, which talks to our fake model API. The Whisper model is a generated
// one with random weights, so its words are meaningless; what is checked is that they
// travel from the microphone to the agent. What the window shows is read from the
// program's diagnostic trace (KESTRANE_AGENT_TRACE).
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "gui/trace.h"
#include "gui/window_session.h"
#include "json/digest.h"
#include "support/eventually.h"
#include "support/loopback_tls.h"
#include "support/node_fake.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The newest rectangle the trace gave a named control: its centre (without waiting).
std::optional<std::pair<int, int>> centre_of(const RunningProgram& program, const std::string& name) {
    const auto r = control_rect(program, name);
    if (!r) return std::nullopt;
    return std::pair<int, int>(static_cast<int>((*r)[0] + (*r)[2] / 2), static_cast<int>((*r)[1] + (*r)[3] / 2));
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string entry(const fs::path& file) {
    const std::string bytes = read(file);
    return "{\"name\":\"" + file.filename().string() + "\",\"sha256\":\"" + json::sha256_hex(bytes) +
           "\",\"size\":" + std::to_string(bytes.size()) + "}";
}

TEST(DictationWindow, AModelIsInstalledAndF8DictatesAPromptIntoACodexAgent) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
    const fs::path bin = fs::path(KESTRANE_SOURCE_DIR) / ".deps" / "npm" / "node_modules" / ".bin";
    ASSERT_TRUE(fs::exists(bin / "codex")) << "the Codex CLI is missing; run scripts/install-deps";
    const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("dictation-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "home");
    fs::create_directories(base / "served");
    const fs::path root = base / "root";

    // The models the loopback host serves, the spoken sentence as SDL's disk input. The
    // sentence is said over and over for more than a minute: a loaded machine can take
    // longer than the 15 s silence cut-off to load the speech model, and the recording must
    // still be going when F8 is released.
    const fs::path model = base / "served" / "ggml-base.bin";
    ASSERT_TRUE(run(std::string(KESTRANE_WHISPER_WRITER) + " '" + model.string() + "'"));
    fs::copy_file(model, base / "served" / "ggml-small.bin");
    ASSERT_TRUE(run("/usr/bin/python3 " + std::string(KESTRANE_SOURCE_DIR) +
                    "/tests/fixtures/dictation/make_streaming_model.py '" + (base / "served").string() + "'"));
    ASSERT_TRUE(run("espeak-ng -v en-us -s 150 -w '" + (base / "speech.wav").string() +
                    "' 'Please summarise the open tasks for today.' && sox '" + (base / "speech.wav").string() +
                    "' -r 44100 -c 2 -b 16 -e signed-integer -t raw '" + (base / "speech.raw").string() + "' pad 0 1 repeat 19"));
    const LoopbackCertificate cert = make_loopback_certificate(base);
    ASSERT_TRUE(cert.ok);
    NodeFake host(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/dictation/model_host.js",
                  {cert.key.string(), cert.cert.string(), (base / "served").string(), (base / "requests.log").string()});
    NodeFake api(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/codex/fake_model_api.js");
    ASSERT_NE(host.port(), 0);
    ASSERT_NE(api.port(), 0);

    const std::string path = bin.string() + ":/usr/local/bin:/usr/bin:/bin";
    WindowSession w({KESTRANE_EXE, "--candidate-profile-root", root.string()},
                    profile_env(base, {"PATH=" + path, "FAKE_API_KEY=fake-secret-key-for-tests", "SDL_AUDIODRIVER=disk",
                                       "SDL_DISKAUDIOFILEIN=" + (base / "speech.raw").string(),
                                       "SDL_DISKAUDIOFILE=" + (base / "speaker.raw").string(),
                                       "OMP_WAIT_POLICY=PASSIVE"}),
                    kCandidateTitle);
    ASSERT_TRUE(w.geometry) << w.log();

    // The candidate's model sources and the Codex home pointing at the fake model API.
    {
        const std::string https = "https://127.0.0.1:" + std::to_string(host.port()) + "/ok";
        // The Whisper models come slowly enough that a frame shows the download's progress
        // on a fast machine too.
        const std::string paced = "https://127.0.0.1:" + std::to_string(host.port()) + "/paced";
        std::string streaming;
        for (const char* name : {"encoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx",
                                 "decoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx",
                                 "joiner-epoch-99-avg-1-chunk-16-left-128.int8.onnx", "tokens.txt"})
            streaming += (streaming.empty() ? "" : ",") + entry(base / "served" / name);
        std::ofstream(root / "config" / "speech-models.json")
            << "{\"whisper\":{\"base\":\"" << paced << "\",\"revision\":\"r1\",\"files\":[" << entry(model) << ","
            << entry(base / "served" / "ggml-small.bin") << "]},\"streaming\":{\"base\":\"" << https
            << "\",\"revision\":\"r2\",\"files\":[" << streaming << "]},\"ca_file\":\"" << cert.cert.string() << "\"}";
        write_fake_codex_home(root, api.port());
    }
    const auto shot = [&](const std::string& name) { EXPECT_TRUE(w.screenshot(name)); };

    // A Codex agent with its composer.
    auto status_line = [&](const std::string& line) { return line.rfind("status ", 0) == 0; };
    // "＋ agent" opens its menu and "Codex" starts the agent: one click each, once the
    // program has found the Codex CLI.
    ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) {
                    return l.rfind("located ", 0) == 0 && l.find("codex") != std::string::npos;
                }, 30s)) << w.log();
    ASSERT_TRUE(w.click("add-agent")) << w.log();
    ASSERT_TRUE(w.click("launcher-codex")) << w.log();
    std::optional<std::string> started = wait_for_trace(w.program, status_line, 20s);
    ASSERT_TRUE(started) << w.log();
    const std::string id = started->substr(7, started->find(' ', 7) - 7);
    const std::string status = "status " + id + " ";
    ASSERT_TRUE(w.traced(status + "Ready", 90s)) << w.log();
    std::this_thread::sleep_for(1500ms);

    // The microphone and its tooltip.
    auto mic = wait_for_trace(w.program, [](const std::string& l) { return l.rfind("mic ", 0) == 0; }, 10s);
    ASSERT_TRUE(mic) << w.log();
    EXPECT_NE(mic->find("\"Dictate \xC2\xB7 F8 \xC2\xB7 right-click for Voice settings\""), std::string::npos) << *mic;
    auto mic_centre = [&]() {
        std::optional<std::pair<int, int>> at;
        for (const auto& line : trace_lines(w.program)) {
            if (line.rfind("mic ", 0) != 0) continue;
            std::istringstream r(line);
            std::string word, key, state;
            float x = 0, y = 0, width = 0, height = 0;
            r >> word >> key >> state >> x >> y >> width >> height;
            at = std::pair<int, int>(static_cast<int>(x + width / 2), static_cast<int>(y + height / 2));
        }
        return *at;
    };

    // Right-click, "Voice settings": the "Voice dictation" window.
    auto [mx, my] = mic_centre();
    w.input->right_click(mx, my);
    auto menu = centre_of(w.program, "mic-menu-voice-settings");
    ASSERT_TRUE(menu) << w.log();
    w.input->click(menu->first, menu->second);
    ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) { return l.rfind("voice-window form engine=whisper", 0) == 0; }, 10s));

    // "Live streaming · English" hides the model list and shows the 73 MB note; saving
    // writes the compact file with no temporary left.
    auto engine = centre_of(w.program, "voice-engine");
    w.input->click(engine->first, engine->second);
    std::this_thread::sleep_for(500ms);
    auto streaming_item = centre_of(w.program, "voice-engine-streaming");
    ASSERT_TRUE(streaming_item);
    w.input->click(streaming_item->first, streaming_item->second);
    ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) {
        return l == "voice-window form engine=streaming-en models=hidden note=73MB";
    }, 10s));
    auto save = centre_of(w.program, "voice-save");
    w.input->click(save->first, save->second);
    const fs::path settings = root / "data" / "dictation" / "settings.json";
    eventually([&] { return fs::exists(settings); }, 100ms);
    const std::string saved = read(settings);
    EXPECT_NE(saved.find("\"engine\":\"streaming-en\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find(' '), std::string::npos) << saved;
    for (const auto& e : fs::directory_iterator(root / "data" / "dictation"))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();

    // "EN" is refused: the red dot and the hint on the microphone, the file unchanged.
    auto language = centre_of(w.program, "voice-language");
    w.input->click(language->first, language->second);
    ASSERT_TRUE(type_into_field(w, "voice-language", "EN")) << w.log();
    w.input->click(save->first, save->second);
    ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) {
        return l.rfind("mic ", 0) == 0 && l.find(" dot \"Use an ISO language code such as pt, ja, en, or leave it empty "
                                                 "for automatic detection\\nRight-click for Voice settings\"") != std::string::npos;
    }, 10s)) << w.log();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(read(settings), saved);

    // Back to Whisper with no language, then "Install / reinstall selected model".
    w.input->click(language->first, language->second);
    w.input->clear_field();
    w.input->click(engine->first, engine->second);
    std::this_thread::sleep_for(500ms);
    auto whisper_item = centre_of(w.program, "voice-engine-whisper");
    w.input->click(whisper_item->first, whisper_item->second);
    // The form was on Whisper when it opened: only what it shows now counts.
    ASSERT_TRUE(wait_for_newest_line(w.program, "voice-window form ",
                                     [](const std::string& form) { return form.starts_with("engine=whisper "); }, 10s))
        << w.log();
    std::this_thread::sleep_for(500ms);
    auto install = centre_of(w.program, "voice-install");
    w.input->click(install->first, install->second);
    ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) {
        return l.rfind("voice-window installation ready", 0) == 0;
    }, 60s)) << w.log();
    shot("dictation-gui-test-installed.png");
    std::vector<int> percents;
    for (const auto& line : trace_lines(w.program)) {
        const std::string prefix = "voice-window installation spinner+cancel Downloading speech model \xC2\xB7 ";
        if (line.rfind(prefix, 0) == 0) percents.push_back(std::stoi(line.substr(prefix.size())));
    }
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(read(root / "data" / "dictation" / "ggml-base.bin"), read(model));
    // The window says the chosen model is now installed, and Escape closes it as it closes
    // every other dialog.
    ASSERT_TRUE(wait_for_newest_line(w.program, "voice-window model ",
                                     [](const std::string& model) { return model == "Selected model: installed"; }, 20s))
        << w.log();
    w.input->key("Escape");
    // The window was traced as not shown before it was opened: only the newest line tells.
    ASSERT_TRUE(wait_for_newest_line(w.program, "voice-window shown ", [](const std::string& shown) { return shown == "no"; },
                                     10s))
        << w.log();

    // F8 held in the composer: the stop sign, the words, and the prompt sent on release.
    std::optional<std::string> composer;
    for (const auto& line : trace_lines(w.program))
        if (line.rfind("composer " + id, 0) == 0) composer = line;
    ASSERT_TRUE(composer);
    std::istringstream rect(composer->substr(("composer " + id + " ").size()));
    float x = 0, y = 0, width = 0, height = 0;
    rect >> x >> y >> width >> height;
    w.input->click(static_cast<int>(x + width / 3), static_cast<int>(y + height / 2));
    w.input->key_down("F8");
    ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) {
        return l.rfind("mic ", 0) == 0 && l.find(" stop ") != std::string::npos &&
               l.find("\"Listening \xC2\xB7 preparing speech recognition") != std::string::npos;
    }, 20s)) << w.log();
    ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) {
        return l.rfind("mic ", 0) == 0 && l.find("\"Live dictation \xC2\xB7 text may be corrected as you speak") != std::string::npos;
    }, 30s)) << w.log();
    std::this_thread::sleep_for(3s);
    shot("dictation-gui-test-listening.png");
    w.input->key_up("F8");
    ASSERT_TRUE(w.traced(status + "Turn finished", 90s)) << w.log();
    shot("dictation-gui-test.png");

    const auto lines = trace_lines(w.program);
    std::set<std::string> prompts;  // the ids of the user's rows
    for (const auto& line : lines) {
        std::istringstream fields(line);
        std::string kind, agent, row, author;
        fields >> kind >> agent >> row >> author;
        if (kind == "row" && agent == id && author == "user") prompts.insert(row);
    }
    EXPECT_EQ(prompts.size(), 1u) << "the dictated prompt is sent once";
    const std::string err = w.log();
    EXPECT_NE(err.find("Dictation capture: started rate=44100 channels=2"), std::string::npos) << err;
    EXPECT_NE(err.find("Dictation capture: stopped reason=requested"), std::string::npos) << err;

    w.close();
    fs::remove_all(base);
}

// The "Voice dictation" window of a main window at its smallest: opened from a terminal
// line's microphone, the whole window lies inside the main window and what does not fit
// scrolls inside it, so its last button is reached with the wheel and saves.
TEST(DictationWindow, TheVoiceWindowFitsInsideASmallMainWindowAndScrollsToItsLastButton) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
    const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("voice-fit-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "home");
    const fs::path root = base / "root";
    WindowSession w({KESTRANE_EXE, "--candidate-profile-root", root.string()},
                    profile_env(base, {"KESTRANE_SMOKE_WIDTH=960", "KESTRANE_SMOKE_HEIGHT=600", "SDL_AUDIODRIVER=dummy"}),
                    kCandidateTitle);
    ASSERT_TRUE(w.geometry) << w.log();

    // A shell at a desk: its line has a microphone.
    ASSERT_TRUE(w.click("launch-terminal-0")) << w.log();
    ASSERT_TRUE(click_and_type(w, "launch-executable", "/bin/sh")) << w.log();
    ASSERT_TRUE(w.click("launch-button")) << w.log();
    const auto mic = wait_for_newest_trace(
        w.program, [](const std::string& l) { return l.starts_with("mic ") && l.find("/terminal-line") != std::string::npos; },
        30s);
    ASSERT_TRUE(mic) << w.log();
    std::this_thread::sleep_for(1s);  // the desk's layout settles
    std::optional<std::string> last_mic;
    for (const auto& line : trace_lines(w.program))
        if (line.starts_with("mic ") && line.find("/terminal-line") != std::string::npos) last_mic = line;
    std::istringstream fields(*last_mic);
    std::string word, key, state;
    float x = 0, y = 0, width = 0, height = 0;
    fields >> word >> key >> state >> x >> y >> width >> height;
    w.input->right_click(static_cast<int>(x + width / 2), static_cast<int>(y + height / 2));
    ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) { return l.starts_with("control mic-menu-voice-settings "); },
                               10s))
        << w.log();
    const auto menu = centre_of(w.program, "mic-menu-voice-settings");
    w.input->click(menu->first, menu->second);

    // Inside the main window, with more to show than it has room for.
    std::array<float, 5> frame{};
    const auto inside = [&] {
        const auto line = wait_for_newest_trace(
            w.program, [](const std::string& l) { return l.starts_with("voice-window frame "); }, 0ms);
        if (!line) return false;
        std::istringstream r(line->substr(19));
        std::string scroll;
        r >> frame[0] >> frame[1] >> frame[2] >> frame[3] >> scroll >> frame[4];
        return frame[2] > 0 && frame[3] > 0 && frame[0] >= 0 && frame[1] >= 0 && frame[0] + frame[2] <= w.geometry->width &&
               frame[1] + frame[3] <= w.geometry->height;
    };
    EXPECT_TRUE(eventually(inside, 100ms, 20s)) << "the voice window at " << frame[0] << "," << frame[1] << " "
                                                   << frame[2] << "x" << frame[3] << " in a window of "
                                                   << w.geometry->width << "x" << w.geometry->height;
    ASSERT_GT(frame[4], 0) << "its content fits at this size; the test needs a smaller main window";

    // The wheel over it brings "Save voice preferences" into it; a click saves.
    const auto save_shown = [&] {
        const auto r = control_rect(w.program, "voice-save");
        return r && (*r)[1] >= frame[1] && (*r)[1] + (*r)[3] <= frame[1] + frame[3];
    };
    w.input->scroll_down(static_cast<int>(frame[0] + frame[2] / 2), static_cast<int>(frame[1] + frame[3] / 2), 30);
    ASSERT_TRUE(eventually(save_shown, 100ms, 20s)) << w.log();
    std::this_thread::sleep_for(500ms);
    const auto save = centre_of(w.program, "voice-save");
    w.input->click(save->first, save->second);
    EXPECT_TRUE(eventually([&] { return fs::exists(root / "data" / "dictation" / "settings.json"); }, 100ms, 20s))
        << w.log();
    w.close();
    fs::remove_all(base);
}

}  // namespace
}  // namespace kestrane::testing
