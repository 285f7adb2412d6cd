// A window's dictation as the application runs it around each frame, over the real service
// and worker with a scripted Whisper library and a fake microphone in a temporary
// dictation folder: the push-to-talk key taken from the frame's events, the state attached
// for the frame and checked at its end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dictation/fakes.h"
#include "dictation/view/controls_view.h"
#include "json/digest.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kestrane::dictation::testing {

struct WindowDictation {
  kestrane::testing::TempDir dir{"kestrane-window-dictation"};
  std::filesystem::path folder = dir.path() / "dictation";
  std::shared_ptr<fakes::WhisperScript> whisper = std::make_shared<fakes::WhisperScript>();
  std::shared_ptr<fakes::Microphone> mic = std::make_shared<fakes::Microphone>();
  std::shared_ptr<fakes::FakeAudioHost> audio = std::make_shared<fakes::FakeAudioHost>();
  DictationUi ui;
  double now = 100;

  // The microphone says `speech` (a tone when empty), eight times faster than real time;
  // the scripted library hears `words`.
  explicit WindowDictation(std::string words, std::vector<float> speech = {}) {
    std::filesystem::create_directories(folder);
    const std::string model = "model bytes";
    std::ofstream(folder / "ggml-base.bin") << model;
    whisper->segments = [words](std::span<const float>) {
      return std::vector<std::pair<std::string, float>>{{words, 0.0f}};
    };
    mic->mono = speech.empty() ? fakes::tone(3.0, mic->config.rate) : std::move(speech);
    mic->speed = 8.0;
    audio->microphones = {mic};
    audio->default_microphone = mic;
    ui.make_service = [this, model] {
      DictationConfig config;
      config.clock = std::make_shared<platform::TestClock>();
      config.folder = [this] { return std::expected<std::filesystem::path, std::string>(folder); };
      config.engines = {std::make_shared<fakes::FakeWhisper>(whisper), nullptr};
      config.audio = audio;
      config.sources.whisper.files = {{"ggml-base.bin", json::sha256_hex(model), model.size()}};
      config.loops = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
      config.queue_poll = std::chrono::milliseconds(5);
      return std::make_shared<DictationService>(std::move(config));
    };
  }
  ~WindowDictation() { ui.service.reset(); }

  // The service made and its voice settings read, as before the first press of the key.
  bool loaded() {
    return ui.ensure_service() && kestrane::testing::eventually([&] { return ui.service->loaded(); });
  }
  // Before the frame: the key is taken from its events, the state attached.
  void begin(std::vector<ui::InputEvent>& events) {
    take_push_to_talk_keys(ui, events);
    now += 0.05;
    begin_dictation_frame(ui, now);
    attach_dictation_ui(&ui);
  }
  // After the frame: a dictation whose input was not drawn ends here.
  void end() {
    end_frame_dictation_check(ui);
    attach_dictation_ui(nullptr);
  }
  std::string state() const {
    return ui.job ? job_status(*ui.job).state + ": " + job_status(*ui.job).message : ui.error;
  }
  static ui::KeyEvent f8(bool down) {
    ui::KeyEvent k;
    k.scancode = kScancodeF8;
    k.down = down;
    return k;
  }
};

}  // namespace kestrane::dictation::testing
