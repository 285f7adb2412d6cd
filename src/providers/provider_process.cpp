#include "providers/provider_process.h"

#include <mutex>
#include <thread>

#include "platform/pipe_io.h"
#include "store/profile_env.h"
#include "text/utf8.h"

namespace kestrane::providers {

namespace {

constexpr std::size_t kRequestLimit = 1'048'576;

std::mutex& frame_wakeup_mutex() {
    static std::mutex m;
    return m;
}
std::function<void()>& frame_wakeup() {
    static std::function<void()> wakeup;
    return wakeup;
}

void writer_thread(platform::UniqueFd stdin_fd, std::shared_ptr<RequestChannel> requests,
                   std::shared_ptr<FrameChannel> frames) {
    platform::block_sigpipe_on_this_thread();
    while (auto message = requests->recv()) {
        std::string line;
        try {
            line = message->dump();
        } catch (const std::exception& e) {
            frames->send(FrameFailed{std::string("Provider write failed: ") + e.what()});
            break;
        }
        line += '\n';
        if (auto written = platform::write_all(stdin_fd.get(), line); !written) {
            frames->send(FrameFailed{"Provider write failed: " + written.error().text()});
            break;
        }
    }
    // Leaving drops the writer's side of both channels; later requests are refused.
    requests->close();
}

void stderr_thread(platform::UniqueFd stderr_fd, std::shared_ptr<StderrTail> tail) {
    char buf[4096];
    for (;;) {
        auto n = platform::read_some(stderr_fd.get(), buf);
        if (!n || *n == 0) break;
        tail->append(std::string_view(buf, *n));
    }
}

}  // namespace

void set_provider_frame_wakeup(std::function<void()> wakeup) {
    std::lock_guard lock(frame_wakeup_mutex());
    frame_wakeup() = std::move(wakeup);
}

void StderrTail::append(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (bytes.size() >= limit_) {
        bytes_.assign(bytes.end() - static_cast<std::ptrdiff_t>(limit_), bytes.end());
        return;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    while (bytes_.size() > limit_) bytes_.pop_front();
}

std::string StderrTail::bytes() const {
    std::lock_guard lock(mutex_);
    return std::string(bytes_.begin(), bytes_.end());
}

std::expected<std::unique_ptr<ProviderProcess>, std::string> ProviderProcess::launch(
    ProviderLaunch launch) {
    platform::SpawnOptions options;
    options.argv.push_back(launch.command.executable);
    options.argv.insert(options.argv.end(), launch.command.args.begin(), launch.command.args.end());
    options.argv.insert(options.argv.end(), launch.args.begin(), launch.args.end());
    options.cwd = launch.cwd;
    options.env = launch.env;
    auto child = platform::spawn(options);
    if (!child) return std::unexpected(child.error().text());

    std::unique_ptr<ProviderProcess> process(new ProviderProcess());
    process->pid_ = child->pid();
    process->child_ = std::move(*child);
    auto& c = process->child_;
    if (!c.stdin_fd()) return std::unexpected(std::string("Missing provider stdin"));
    if (!c.stdout_fd()) return std::unexpected(std::string("Missing provider stdout"));
    if (!c.stderr_fd()) return std::unexpected(std::string("Missing provider stderr"));

    process->requests_ = RequestChannel::create(launch.request_capacity);
    process->frames_ = FrameChannel::create(launch.frame_capacity);
    {
        std::lock_guard lock(frame_wakeup_mutex());
        if (frame_wakeup()) {
            process->frames_->set_wakeup(frame_wakeup());
            process->wakes_on_frames_ = true;
        }
    }
    process->tail_ = std::make_shared<StderrTail>(launch.stderr_tail_limit);
    process->allowance_ = std::make_shared<LargeReplyAllowance>(0);
    process->redactor_ =
        std::make_shared<const Redactor>(Redactor::for_child(launch.account_pairs, launch.env, launch.redaction_marker));

    std::thread(writer_thread, std::move(c.stdin_fd()), process->requests_, process->frames_)
        .detach();
    std::thread(run_frame_reader, std::make_unique<FdByteSource>(std::move(c.stdout_fd())),
                process->frames_, process->allowance_, process->redactor_)
        .detach();
    std::thread(stderr_thread, std::move(c.stderr_fd()), process->tail_).detach();
    return process;
}

ProviderProcess::~ProviderProcess() {
    stop();
    if (requests_) requests_->close();
    if (frames_) frames_->close();
}

std::expected<void, std::string> ProviderProcess::write_request(const nlohmann::json& message) {
    if (exited_) return std::unexpected(std::string("Provider process has exited"));
    std::string text;
    try {
        text = message.dump();
    } catch (const std::exception& e) {
        return std::unexpected(std::string("Provider write failed: ") + e.what());
    }
    if (text.size() > kRequestLimit) return std::unexpected(std::string("Request exceeds 1 MiB"));

    std::uint64_t stored = 0;
    if (message.is_object()) {
        auto method = message.find("method");
        auto id = message.find("id");
        if (method != message.end() && method->is_string() &&
            (*method == "thread/resume" || *method == "session/load") && id != message.end() &&
            (id->is_number_unsigned() || (id->is_number_integer() && id->get<std::int64_t>() >= 0))) {
            stored = allowance_for_id(id->get<std::uint64_t>());
            allowance_->store(stored);
        }
    }
    auto sent = requests_->try_send(message);
    if (sent == platform::SendResult::Sent) return {};
    if (stored != 0) allowance_->compare_exchange_strong(stored, 0);
    return std::unexpected(std::string("Provider command not queued: ") +
                           (sent == platform::SendResult::Full ? "sending on a full channel"
                                                               : "sending on a closed channel"));
}

std::string ProviderProcess::stderr_tail() const {
    return redactor_->apply(text::decode_utf8_lossy(tail_->bytes()));
}

bool ProviderProcess::poll_exited() {
    if (exited_) return true;
    auto status = child_.try_wait();
    if (status && *status) {
        status_ = **status;
        exited_ = true;
    }
    return exited_;
}

void ProviderProcess::stop() {
    auto status = child_.kill();
    if (!status_ && status) status_ = status;
    exited_ = true;
}

std::expected<EnvPairs, std::string> candidate_provider_pairs(const store::CandidateProfile* candidate,
                                                              const EnvPairs& pairs) {
    if (!candidate) return pairs;
    std::vector<store::EnvPair> requested;
    for (const auto& [n, v] : pairs) requested.push_back({n, v});
    auto built = store::provider_environment(candidate, requested);
    if (!built) return std::unexpected(built.error());
    EnvPairs out;
    for (auto& p : *built) out.emplace_back(std::move(p.name), std::move(p.value));
    return out;
}

std::expected<EnvBlock, std::string> provider_child_environment(const ProviderStart& start,
                                                                const ProviderProfile& profile,
                                                                EnvPairs* final_pairs) {
    auto pairs = candidate_provider_pairs(profile.candidate, start.account_pairs);
    if (!pairs) return std::unexpected(pairs.error());
    EnvPairs out = std::move(*pairs);
    EnvBlock env = build_child_environment(
        {profile.environment, profile.candidate != nullptr, start.launcher, start.fixed, out});
    if (final_pairs) *final_pairs = std::move(out);
    return env;
}

std::expected<std::unique_ptr<ProviderProcess>, std::string> start_provider_process(
    const ProviderStart& start, const ProviderProfile& profile) {
    EnvPairs pairs;
    auto env = provider_child_environment(start, profile, &pairs);
    if (!env) return std::unexpected(env.error());
    ProviderLaunch launch;
    launch.command = start.command;
    launch.args = start.args;
    launch.cwd = start.cwd;
    launch.env = std::move(*env);
    launch.account_pairs = std::move(pairs);
    launch.redaction_marker = start.redaction_marker;
    launch.stderr_tail_limit = start.stderr_tail_limit;
    return ProviderProcess::launch(std::move(launch));
}

}  // namespace kestrane::providers
