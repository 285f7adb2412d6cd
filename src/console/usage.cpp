#include "console/usage.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kestrane::console {

namespace {

std::optional<std::uint64_t> unsigned_at(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) {
        if (it != object.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(it->get<std::int64_t>());
        return std::nullopt;
    }
    return it->get<std::uint64_t>();
}

std::optional<double> number_at(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

struct MeterWindow {
    const char* label;
    std::uint64_t min;
    std::uint64_t max;
};
constexpr MeterWindow kMeterWindows[] = {
    {"5H", 300, 300}, {"DAY", 1440, 1440}, {"WEEK", 10080, 10080}, {"MONTH", 40000, 50000}};

}  // namespace

float clamp_percent(float percent) {
    if (!std::isfinite(percent)) return 0.0f;
    return std::clamp(percent, 0.0f, 100.0f);
}

std::string meter_value_text(const MeterFigure& meter) {
    if (!meter.percent) return "\xE2\x80\x94";
    return fmt::format("{:.0f}%", *meter.percent);
}

std::vector<MeterFigure> rate_limit_meters(const nlohmann::json& windows) {
    std::vector<MeterFigure> out;
    for (const auto& row : kMeterWindows) {
        const nlohmann::json* found = nullptr;
        if (windows.is_array()) {
            for (const auto& window : windows) {
                auto mins = unsigned_at(window, "windowDurationMins");
                if (mins && *mins >= row.min && *mins <= row.max) {
                    found = &window;
                    break;
                }
            }
        }
        std::optional<double> used = found ? number_at(*found, "usedPercent") : std::nullopt;
        if (used) {
            float percent = clamp_percent(static_cast<float>(*used));
            out.push_back({row.label, percent, fmt::format("{} account limit \xC2\xB7 {:.0f}% used", row.label, percent)});
        } else {
            out.push_back({row.label, std::nullopt, fmt::format("{} account limit \xC2\xB7 not reported", row.label)});
        }
    }
    return out;
}

MeterFigure context_usage_figure(std::optional<std::uint64_t> used, std::optional<std::uint64_t> size) {
    if (used && size && *size > 0) {
        float percent = clamp_percent(static_cast<float>(*used) / static_cast<float>(*size) * 100.0f);
        return {"CTX", percent, fmt::format("Context \xC2\xB7 {} / {} tokens", *used, *size)};
    }
    return {"CTX", std::nullopt, "Context \xC2\xB7 not reported yet"};
}

MeterFigure context_percent_figure(std::optional<float> percent) {
    if (percent && std::isfinite(*percent)) {
        float p = clamp_percent(*percent);
        return {"CTX", p, fmt::format("Context \xC2\xB7 {:.1f}% used", p)};
    }
    return {"CTX", std::nullopt, "Context \xC2\xB7 not reported yet"};
}

BarFigure codex_context_bar(std::optional<std::uint64_t> used, std::optional<std::uint64_t> total) {
    if (used && total && *total > 0) {
        double ratio = static_cast<double>(*used) / static_cast<double>(*total);
        float percent = clamp_percent(static_cast<float>(ratio * 100.0));
        return {"Context", std::clamp(static_cast<float>(ratio), 0.0f, 1.0f),
                fmt::format("{:.0f}% used \xC2\xB7 {} / {} tokens", percent, *used, *total)};
    }
    return {"Context", std::nullopt, "not reported yet"};
}

std::vector<BarFigure> account_limit_bars(const nlohmann::json& snapshot, std::uint64_t now) {
    std::vector<BarFigure> out;
    for (const char* key : {"primary", "secondary"}) {
        if (!snapshot.is_object() || !snapshot.contains(key)) continue;
        const auto& window = snapshot[key];
        auto used = number_at(window, "usedPercent");
        if (!used || *used < 0) continue;
        std::string name;
        auto mins = unsigned_at(window, "windowDurationMins");
        if (!mins) name = fmt::format("{} limit", key);
        else if (*mins == 300) name = "5-hour limit";
        else if (*mins == 10080) name = "Weekly limit";
        else name = fmt::format("{}-minute limit", *mins);
        std::string reset;
        if (auto r = unsigned_at(window, "resetsAt")) {
            if (*r > now) {
                std::uint64_t d = *r - now;
                reset = fmt::format(" \xC2\xB7 resets in {}h {}m", d / 3600, (d % 3600) / 60);
            } else {
                reset = " \xC2\xB7 reset due; awaiting update";
            }
        }
        float percent = clamp_percent(static_cast<float>(*used));
        out.push_back({name, percent / 100.0f, fmt::format("{:.0f}% used{}", percent, reset)});
    }
    if (out.empty()) out.push_back({"Account limits", std::nullopt, "not reported by provider"});
    return out;
}

CreditsFigure credits_figure(const nlohmann::json& snapshot) {
    if (snapshot.is_object() && snapshot.contains("credits") && snapshot["credits"].is_object()) {
        const auto& credits = snapshot["credits"];
        auto unlimited = credits.find("unlimited");
        if (unlimited != credits.end() && unlimited->is_boolean() && unlimited->get<bool>())
            return {CreditsLine::Unlimited, "Credits \xC2\xB7 unlimited (provider reported)"};
        auto balance = credits.find("balance");
        if (balance != credits.end() && balance->is_string())
            return {CreditsLine::Balance, fmt::format("Credits \xC2\xB7 {} remaining", balance->get<std::string>())};
    }
    return {CreditsLine::NotReported, "Credit balance not reported through this connection."};
}

}  // namespace kestrane::console
