// Usage, rate-limit and credit display maths: what the meters and bars show for the
// context use, each account rate-limit window and the credits a provider reports. The
// figures are computed here without drawing; usage_view.h paints them. Every percentage
// shown is clamped to 0..100 at both ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrane::console {

// One compact meter: label, an optional percent (0..100) and its hover text.
struct MeterFigure {
    std::string label;
    std::optional<float> percent;
    std::string hover;
    bool operator==(const MeterFigure&) const = default;
};
// One bar line: label, an optional fraction (0..1) and its text.
struct BarFigure {
    std::string label;
    std::optional<float> fraction;
    std::string text;
    bool operator==(const BarFigure&) const = default;
};

float clamp_percent(float percent);
std::string meter_value_text(const MeterFigure& meter);  // "42%" or "—"

std::vector<MeterFigure> rate_limit_meters(const nlohmann::json& windows);
MeterFigure context_usage_figure(std::optional<std::uint64_t> used, std::optional<std::uint64_t> size);
MeterFigure context_percent_figure(std::optional<float> percent);
BarFigure codex_context_bar(std::optional<std::uint64_t> used, std::optional<std::uint64_t> total);
// The bars of the "primary" and "secondary" windows, or the "not reported" bar.
std::vector<BarFigure> account_limit_bars(const nlohmann::json& snapshot, std::uint64_t now_seconds);

enum class CreditsLine : std::uint8_t { Unlimited, Balance, NotReported };
struct CreditsFigure {
    CreditsLine kind = CreditsLine::NotReported;
    std::string text;
};
CreditsFigure credits_figure(const nlohmann::json& snapshot);

}  // namespace kestrane::console
