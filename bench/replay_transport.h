// A provider transport that hands out queued frames and swallows writes, so a benchmark
// measures only the dispatcher.
#pragma once

#include <deque>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "providers/transport.h"

namespace kestrane::bench {

class ReplayTransport final : public providers::ProviderTransport {
public:
    std::expected<void, std::string> write(const nlohmann::json&) override { return {}; }
    providers::FramePoll poll() override {
        if (frames.empty()) return providers::FramesEmpty{};
        auto next = std::move(frames.front());
        frames.pop_front();
        return providers::FrameRead(std::move(next));
    }
    std::optional<bool> child_ended() override { return false; }
    void terminate() override {}
    std::string stderr_tail() override { return {}; }
    bool wakes_on_frames() const override { return wakes; }
    std::deque<nlohmann::json> frames;
    bool wakes = false;  // whether the frames it hands out are said to wake the window
};

}  // namespace kestrane::bench
