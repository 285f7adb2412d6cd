#include "console/usage_view.h"

#include <algorithm>
#include <chrono>

#include "ui/fonts.h"
#include "ui/interact.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::console {

namespace {
using ui::Color;
constexpr Color kValue = Color::rgb(212, 212, 218);
constexpr Color kFill = Color::rgb(0, 237, 255);
constexpr Color kTrack = Color::stored(16, 16, 17, 140);
constexpr Color kWarningText = Color::rgb(255, 178, 10);
}  // namespace

void usage_bar(const BarFigure& bar) {
    if (bar.fraction) {
        ui::labeled_progress_bar(bar.label, std::clamp(*bar.fraction, 0.0f, 1.0f), bar.text);
        return;
    }
    std::string line = bar.label + " \xC2\xB7 " + bar.text;
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kMuted));
    ImGui::PushFont(ui::font_for(ui::FontFamily::Proportional, 10.5f));
    ImGui::TextUnformatted(line.c_str());
    ImGui::PopFont();
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", bar.text.c_str());
}

void usage_meter(const MeterFigure& meter) {
    float width = std::max(ImGui::GetContentRegionAvail().x, 72.0f);
    ui::Response r = ui::allocate(ImVec2(width, 13), 0, ui::Sense::Hover);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float left = r.rect.Min.x, right = r.rect.Max.x, cy = (r.rect.Min.y + r.rect.Max.y) / 2;
    ImVec2 ls = ui::text_size(ui::FontFamily::Proportional, 9.0f, meter.label);
    ui::draw_text(dl, ui::FontFamily::Proportional, 9.0f, ImVec2(left, cy - ls.y / 2), ui::to_imgui(ui::palette::kMuted), meter.label);
    const float track_left = left + 38, track_right = right - 24;
    dl->AddRectFilled(ImVec2(track_left, cy - 2), ImVec2(track_right, cy + 2), ui::to_imgui(kTrack), 2);
    if (meter.percent) {
        float fill = (track_right - track_left) * std::clamp(*meter.percent, 0.0f, 100.0f) / 100.0f;
        dl->AddRectFilled(ImVec2(track_left, cy - 2), ImVec2(track_left + fill, cy + 2), ui::to_imgui(kFill), 2);
    }
    std::string value = meter_value_text(meter);
    ImVec2 vs = ui::text_size(ui::FontFamily::Proportional, 9.0f, value);
    ui::draw_text(dl, ui::FontFamily::Proportional, 9.0f, ImVec2(right - vs.x, cy - vs.y / 2),
                  ui::to_imgui(meter.percent ? kValue : ui::palette::kMuted), value);
    ui::hover_text(r, meter.hover.c_str());
}

void show_account_limits(const nlohmann::json& snapshot) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const auto& bar : account_limit_bars(snapshot, now > 0 ? static_cast<std::uint64_t>(now) : 0)) usage_bar(bar);
}

void show_codex_context_usage(std::optional<std::uint64_t> used, std::optional<std::uint64_t> total) {
    usage_bar(codex_context_bar(used, total));
}

void show_rate_limit_windows(const nlohmann::json& windows) {
    // The meters are remade only when the windows they show change (compared whole each
    // frame, so they never lag). UI thread only.
    static std::optional<nlohmann::json> shown;
    static std::vector<MeterFigure> meters;
    if (!shown || *shown != windows) {
        shown = windows;
        meters = rate_limit_meters(windows);
    }
    for (const auto& meter : meters) usage_meter(meter);
}

void context_usage_meter(std::optional<std::uint64_t> used, std::optional<std::uint64_t> size) {
    // Remade only when the counts change. UI thread only.
    struct Shown {
        std::optional<std::uint64_t> used, size;
        MeterFigure figure;
    };
    static std::optional<Shown> shown;
    if (!shown || shown->used != used || shown->size != size) shown = Shown{used, size, context_usage_figure(used, size)};
    usage_meter(shown->figure);
}

void context_percent_meter(std::optional<float> percent) { usage_meter(context_percent_figure(percent)); }

void show_credits(const nlohmann::json& snapshot) {
    CreditsFigure credits = credits_figure(snapshot);
    if (credits.kind == CreditsLine::NotReported) {
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kMuted));
        ImGui::PushFont(ui::font_for(ui::FontFamily::Proportional, 10.5f));
        ImGui::TextUnformatted(credits.text.c_str());
        ImGui::PopFont();
        ImGui::PopStyleColor();
    } else {
        ImGui::TextUnformatted(credits.text.c_str());
    }
    (void)kWarningText;
}

}  // namespace kestrane::console
