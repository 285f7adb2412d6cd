// The "Voice dictation" window: the working copy of the voice preferences, model
// installation with its progress, and saving. Nothing reaches the service before "Save
// voice preferences" or "Install / reinstall selected model".
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "dictation/model.h"
#include "dictation/view/controls_view.h"
#include "imgui_stdlib.h"
#include "ui/repaint.h"
#include "ui/widgets.h"

namespace kestrane::dictation {
namespace {

const ImVec4 kErrorColour(255 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1.0f);

// Every text of the window wraps at its width (the user may narrow it): labels, notes,
// check box labels, and the drop-downs' labels above them.
void note(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

void label(std::string_view text) { ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data()); }

void error_line(const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, kErrorColour);
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

// A check box whose label wraps; a click on the label ticks it too, as on the box.
void checkbox(const char* text, bool* value) {
    ImGui::PushID(text);
    ImGui::Checkbox("##box", value);
    ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::TextWrapped("%s", text);
    if (ImGui::IsItemClicked()) *value = !*value;
    ImGui::PopID();
}

// A drop-down as wide as the window, its label above it.
bool begin_combo(const char* text, const char* id, const char* preview) {
    label(text);
    ImGui::SetNextItemWidth(-1);
    return ui::begin_picker(id, preview);
}

// What the window says of the chosen engine.
constexpr const char* kStreamingDescription =
    "Live streaming processes incoming audio continuously. This streaming model supports English only; Whisper "
    "retains multilingual support.";
constexpr const char* kWhisperDescription =
    "Whisper transcribes the audio in short windows while you speak and supports many languages; Live streaming "
    "supports English only.";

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
    label("Dictate into the selected input.");
    checkbox("Enable voice dictation", &p.enabled);
    checkbox("Send automatically when dictation finishes", &p.auto_send);
    note("Sends messages and terminal lines after Stop or 15 seconds of silence. Turn off to review the draft first.");
    checkbox("Allow dictation from authenticated workspace viewers", &p.allow_remote);

    const bool streaming = p.engine == "streaming-en";
    const bool engine_open = begin_combo("Speech recognition", "##speech-recognition",
                                         streaming ? "Live streaming \xC2\xB7 English" : "Whisper \xC2\xB7 multilingual");
    trace_last_item("voice-engine");
    if (engine_open) {
        if (ImGui::Selectable("Live streaming \xC2\xB7 English", streaming)) p.engine = "streaming-en";
        trace_last_item("voice-engine-streaming");
        if (ImGui::Selectable("Whisper \xC2\xB7 multilingual", p.engine == "whisper")) p.engine = "whisper";
        trace_last_item("voice-engine-whisper");
        ImGui::EndCombo();
    }
    // The description of the engine chosen (one text for both would describe the other
    // engine half of the time).
    const char* description = p.engine == "streaming-en" ? kStreamingDescription : kWhisperDescription;
    note(description);
    trace_dictation("voice-window", "engine-note", description);
    label("Recognition backend: CPU (this build)");
    if (service) {
        const DictationStatus status = service->service_status();
        if (status.state == "error") error_line(status.message);
        if (service->settings_file_unusable()) error_line(std::string(kUnusableSettingsNotice));
    }
    trace_dictation("voice-window", "form",
                    fmt::format("engine={} models={} note={}", p.engine, p.engine == "whisper" ? "shown" : "hidden",
                                p.engine == "whisper" ? "-" : "73MB"));
    if (p.engine == "whisper") {
        if (begin_combo("Whisper model", "##whisper-model", p.model.c_str())) {
            if (ImGui::Selectable(std::string(kBaseLabel).c_str(), p.model == "base")) p.model = "base";
            if (ImGui::Selectable(std::string(kSmallLabel).c_str(), p.model == "small")) p.model = "small";
            ImGui::EndCombo();
        }
        note("Small uses more memory and computation. Accuracy and speed depend on language, audio and hardware; "
             "benchmark both on your device.");
    } else {
        note(std::string(kStreamingNote).c_str());
    }
    // Whether the chosen model is in place, as the service's worker last looked.
    const std::string chosen = p.engine == "streaming-en" ? "streaming-en" : p.model;
    const std::optional<bool> installed = service ? service->model_installed(chosen) : std::nullopt;
    const std::string_view presence = !installed  ? kModelChecking
                                      : *installed ? kModelInstalled
                                                   : kModelNotInstalled;
    label(presence);
    trace_dictation("voice-window", "model", std::string(presence));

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
        label(status.message);
        const bool working = is_busy_state(status.state);
        trace_dictation("voice-window", "installation",
                        fmt::format("{} {}", working ? "spinner+cancel" : status.state, status.message));
        if (working) {
            spinner(ui.now);
            ImGui::SameLine();
            if (ImGui::Button("Cancel download")) cancel_dictation(*ui.install_job);
        } else {
            label(status.state);
        }
    }

    label("Microphone device name (blank = current system default)");
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##device", &p.device);
    note("Reconnect or change the default device before retrying a failed recording.");
    label("Preferred language code (blank = engine default)");
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##language", &p.language);
    trace_last_item("voice-language");
    note("Streaming: English. Whisper: automatic detection or en, pt, ja, es, de, fr, zh. Translation is off.");

    if (begin_combo("Push-to-talk", "##push-to-talk", p.push_key.c_str())) {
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
    trace_dictation("voice-window", "shown", ui.settings_open ? "yes" : "no");
    if (!ui.settings_open) return;
    ui::request_repaint_within(150);
    if (!ui.settings_draft) {
        DictationService* service = ui.ensure_service();
        ui.settings_draft = service ? service->current_preferences() : default_voice_preferences();
    }
    bool open = true;
    const std::string title(kVoiceWindowTitle);
    // The whole window stays inside the main window, however small that is or becomes;
    // what does not fit scrolls inside it.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 area = viewport->WorkSize;
    ImGui::SetNextWindowSize(ImVec2(std::min(360.0f, area.x), 0), ImGuiCond_FirstUseEver);
    // No narrower than its widest button, whose text cannot wrap, while the main window
    // has that room.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float widest = ImGui::CalcTextSize("Install / reinstall selected model").x + 2 * style.FramePadding.x +
                         2 * style.WindowPadding.x + style.ScrollbarSize;
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(widest, area.x), 0), area);
    if (ImGuiWindow* last = ImGui::FindWindowByName(title.c_str())) {
        ImVec2 size(std::min(last->Size.x, area.x), std::min(last->Size.y, area.y));
        // Reopened, it is sized anew for the main window it is in now, which may have grown
        // or shrunk while it was closed: as high as its content, within that window. Its
        // width is the one it had.
        if (last->LastFrameActive < ImGui::GetFrameCount() - 1) {
            size.y = std::min(ImGui::CalcWindowNextAutoFitSize(last).y, area.y);
            ImGui::SetNextWindowSize(size);
        }
        const ImVec2 at(std::clamp(last->Pos.x, viewport->WorkPos.x, viewport->WorkPos.x + area.x - size.x),
                        std::clamp(last->Pos.y, viewport->WorkPos.y, viewport->WorkPos.y + area.y - size.y));
        if (at.x != last->Pos.x || at.y != last->Pos.y) ImGui::SetNextWindowPos(at);
    }
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse)) show_voice_settings_body(ui, *ui.settings_draft);
    const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    trace_dictation("voice-window", "frame",
                    fmt::format("{:.0f} {:.0f} {:.0f} {:.0f} scroll {:.0f}", at.x, at.y, size.x, size.y, ImGui::GetScrollMaxY()));
    ImGui::End();
    ui.settings_open = open;
}

}  // namespace kestrane::dictation
