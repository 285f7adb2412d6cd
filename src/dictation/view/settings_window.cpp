// The "Voice dictation" window: the working copy of the voice preferences, model
// installation with its progress, and saving. Nothing reaches the service before "Save
// voice preferences" or "Install / reinstall selected model".
#include <fmt/format.h>

#include <cmath>

#include "dictation/model.h"
#include "dictation/view/controls_view.h"
#include "imgui_stdlib.h"
#include "ui/repaint.h"

namespace kestrane::dictation {
namespace {

const ImVec4 kErrorColour(255 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1.0f);

void note(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

void spinner(double now) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float r = 6.0f;
    const ImVec2 c(at.x + r + 1, at.y + ImGui::GetTextLineHeight() / 2);
    const float start = static_cast<float>(std::fmod(now * 6.0, 2 * IM_PI));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo(c, r, start, start + IM_PI * 1.4f, 16);
    dl->PathStroke(IM_COL32(0, 237, 255, 255), 0, 2.0f);
    ImGui::Dummy(ImVec2(2 * r + 2, ImGui::GetTextLineHeight()));
}

bool save_voice_preferences(DictationUi& ui, const Preferences& copy) {
    ui.error.clear();
    DictationService* service = ui.ensure_service();
    if (!service) {
        ui.error = std::string(kWorkerUnavailable);
        return false;
    }
    if (auto applied = service->apply_voice_preferences(copy); !applied) {
        ui.error = applied.error();
        return false;
    }
    return true;
}

void show_voice_settings_body(DictationUi& ui, Preferences& p) {
    DictationService* service = ui.ensure_service();
    ImGui::TextUnformatted("Dictate into the selected input.");
    ImGui::Checkbox("Enable voice dictation", &p.enabled);
    ImGui::Checkbox("Send automatically when dictation finishes", &p.auto_send);
    note("Sends messages and terminal lines after Stop or 15 seconds of silence. Turn off to review the draft first.");
    ImGui::Checkbox("Allow dictation from authenticated workspace viewers", &p.allow_remote);

    const bool streaming = p.engine == "streaming-en";
    const bool engine_open =
        ImGui::BeginCombo("Speech recognition", streaming ? "Live streaming \xC2\xB7 English" : "Whisper \xC2\xB7 multilingual");
    trace_last_item("voice-engine");
    if (engine_open) {
        if (ImGui::Selectable("Live streaming \xC2\xB7 English", streaming)) p.engine = "streaming-en";
        trace_last_item("voice-engine-streaming");
        if (ImGui::Selectable("Whisper \xC2\xB7 multilingual", p.engine == "whisper")) p.engine = "whisper";
        trace_last_item("voice-engine-whisper");
        ImGui::EndCombo();
    }
    note("Live streaming processes incoming audio continuously. This streaming model supports English only; Whisper "
         "retains multilingual support.");
    ImGui::TextUnformatted("Recognition backend: CPU (this build)");
    if (service) {
        const DictationStatus status = service->service_status();
        if (status.state == "error") ImGui::TextColored(kErrorColour, "%s", status.message.c_str());
        if (service->settings_file_unusable())
            ImGui::TextColored(kErrorColour, "%s", std::string(kUnusableSettingsNotice).c_str());
    }
    trace_dictation("voice-window", "form",
                    fmt::format("engine={} models={} note={}", p.engine, p.engine == "whisper" ? "shown" : "hidden",
                                p.engine == "whisper" ? "-" : "73MB"));
    if (p.engine == "whisper") {
        if (ImGui::BeginCombo("Whisper model", p.model.c_str())) {
            if (ImGui::Selectable(std::string(kBaseLabel).c_str(), p.model == "base")) p.model = "base";
            if (ImGui::Selectable(std::string(kSmallLabel).c_str(), p.model == "small")) p.model = "small";
            ImGui::EndCombo();
        }
        note("Small uses more memory and computation. Accuracy and speed depend on language, audio and hardware; "
             "benchmark both on your device.");
    } else {
        note(std::string(kStreamingNote).c_str());
    }

    const bool install = ImGui::Button("Install / reinstall selected model");
    trace_last_item("voice-install");
    if (install) {
        if (save_voice_preferences(ui, p) && service) {
            const std::string name = p.engine == "streaming-en" ? "streaming-en" : p.model;
            auto job = service->start_model_installation(name);
            if (job)
                ui.install_job = std::move(*job);
            else
                ui.error = job.error();
        }
    }
    if (ui.install_job) {
        const DictationStatus status = job_status(*ui.install_job);
        ImGui::TextUnformatted(status.message.c_str());
        const bool working = is_busy_state(status.state);
        trace_dictation("voice-window", "installation",
                        fmt::format("{} {}", working ? "spinner+cancel" : status.state, status.message));
        if (working) {
            spinner(ui.now);
            ImGui::SameLine();
            if (ImGui::Button("Cancel download")) cancel_dictation(*ui.install_job);
        } else {
            ImGui::TextUnformatted(status.state.c_str());
        }
    }

    ImGui::TextUnformatted("Microphone device name (blank = current system default)");
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##device", &p.device);
    note("Reconnect or change the default device before retrying a failed recording.");
    ImGui::TextUnformatted("Preferred language code (blank = engine default)");
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##language", &p.language);
    trace_last_item("voice-language");
    note("Streaming: English. Whisper: automatic detection or en, pt, ja, es, de, fr, zh. Translation is off.");

    if (ImGui::BeginCombo("Push-to-talk", p.push_key.c_str())) {
        for (const char* key : {"F6", "F7", "F8", "F9", "F10"})
            if (ImGui::Selectable(key, p.push_key == key)) p.push_key = key;
        ImGui::EndCombo();
    }
    ImGui::Checkbox("Ctrl", &p.ctrl);
    ImGui::SameLine();
    ImGui::Checkbox("Shift", &p.shift);
    ImGui::SameLine();
    ImGui::Checkbox("Alt", &p.alt);
    note("Shortcut works while this application's draft is focused. Leaving the input, changing selection, hiding the "
         "page or disconnecting cancels the recording.");

    const bool save = ImGui::Button("Save voice preferences");
    trace_last_item("voice-save");
    if (save) {
        if (auto valid = validate_voice_preferences(p); !valid)
            ui.error = valid.error();
        else
            save_voice_preferences(ui, p);
    }
    note("No recording files or transcript logs are created. Retry means record again.");
}

}  // namespace

void show_voice_settings_window(DictationUi& ui) {
    if (!ui.settings_open) return;
    ui::request_repaint_within(150);
    if (!ui.settings_draft) {
        DictationService* service = ui.ensure_service();
        ui.settings_draft = service ? service->current_preferences() : default_voice_preferences();
    }
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(360, 0), ImGuiCond_FirstUseEver);
    if (ImGui::Begin(std::string(kVoiceWindowTitle).c_str(), &open, ImGuiWindowFlags_NoCollapse))
        show_voice_settings_body(ui, *ui.settings_draft);
    ImGui::End();
    ui.settings_open = open;
}

}  // namespace kestrane::dictation
