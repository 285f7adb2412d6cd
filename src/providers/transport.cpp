#include "providers/transport.h"

namespace kestrane::providers {

namespace {

class ProviderProcessTransport final : public ProviderTransport {
public:
    explicit ProviderProcessTransport(std::unique_ptr<ProviderProcess> process) : process_(std::move(process)) {}

    std::expected<void, std::string> write(const nlohmann::json& message) override {
        return process_->write_request(message);
    }

    FramePoll poll() override {
        if (auto read = process_->try_recv_frame()) return std::move(*read);
        const auto& frames = process_->frames();
        if (frames->is_closed() && frames->size() == 0) return FramesDisconnected{};
        return FramesEmpty{};
    }

    std::optional<bool> child_ended() override { return process_->poll_exited(); }

    void terminate() override { process_->stop(); }

    std::string stderr_tail() override { return process_->stderr_tail(); }

    bool wakes_on_frames() const override { return process_->wakes_on_frames(); }

private:
    std::unique_ptr<ProviderProcess> process_;
};

}  // namespace

std::unique_ptr<ProviderTransport> provider_process_transport(std::unique_ptr<ProviderProcess> process) {
    return std::make_unique<ProviderProcessTransport>(std::move(process));
}

}  // namespace kestrane::providers
