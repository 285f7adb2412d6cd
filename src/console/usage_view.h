// The usage widgets: bar lines and compact meters for the context, the account
// rate-limit windows and the credits, drawn from the figures of usage.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "console/usage.h"

namespace kestrane::console {

void usage_bar(const BarFigure& bar);
void usage_meter(const MeterFigure& meter);
void show_account_limits(const nlohmann::json& snapshot);
void show_codex_context_usage(std::optional<std::uint64_t> used, std::optional<std::uint64_t> total);
void show_rate_limit_windows(const nlohmann::json& windows);
void context_usage_meter(std::optional<std::uint64_t> used, std::optional<std::uint64_t> size);
void context_percent_meter(std::optional<float> percent);
// The credits line of a Codex account card.
void show_credits(const nlohmann::json& snapshot);

}  // namespace kestrane::console
