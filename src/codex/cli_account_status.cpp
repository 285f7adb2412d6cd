#include "codex/cli_account_status.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/channel.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "providers/provider_process.h"
#include "text/case.h"
#include "text/utf8.h"
#include "terminal/screen.h"
#include "text/white_space.h"

namespace kestrane::codex {

namespace {

using providers::ProviderCli;

constexpr std::chrono::seconds kWaitLimit{15};
constexpr std::chrono::milliseconds kPoll{30};
constexpr std::size_t kSummaryLines = 4;
constexpr std::size_t kSummaryLineCharacters = 250;
constexpr std::string_view kNotConnected = "Account status is not connected for this provider.";
constexpr std::string_view kNotRecognized =
    "Provider returned no recognized account status. Check its sign-in controls below.";

// What the reader thread hands over: the bytes read, or the read's error text.
using OutputRead = std::expected<std::string, std::string>;
using OutputChannel = platform::Channel<OutputRead>;

// Reads the CLI's output to its end, but never more than one byte past the limit (enough
// to tell that the limit was passed), and sends it on the channel. Closing the channel
// on the way out tells the waiting check that nothing more can come.
void read_output(platform::UniqueFd fd, std::shared_ptr<OutputChannel> channel) {
    OutputRead result;
    try {
        std::string bytes;
        std::array<char, 4096> buf;
        for (;;) {
            std::size_t room = kAccountOutputLimit + 1 - bytes.size();
            if (room == 0) break;
            auto n = platform::read_some(fd.get(), std::span<char>(buf.data(), std::min(room, buf.size())));
            if (!n) {
                result = std::unexpected(n.error().text());
                break;
            }
            if (*n == 0) break;
            bytes.append(buf.data(), *n);
        }
        if (result) result = std::move(bytes);
    } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
    }
    fd.reset();
    channel->try_send(std::move(result));  // the only message: there is always room
    channel->close();
}

// Waits for the reader's message until the deadline on clock. Nothing when the deadline
// passed first or the reader ended without sending.
std::optional<OutputRead> wait_for_output(OutputChannel& channel, const platform::Clock& clock,
                                          const CliAccountCheckOptions& options) {
    const auto deadline = clock.now() + kWaitLimit;
    for (;;) {
        if (auto message = channel.try_recv()) return message;
        // Closed after sending: the message is queued already, so look once more.
        if (channel.is_closed()) return channel.try_recv();
        auto now = clock.now();
        if (now >= deadline) return std::nullopt;
        auto step = std::min<std::chrono::milliseconds>(
            kPoll, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        if (options.sleep) options.sleep(step);
        else if (auto message = channel.recv_for(step)) return message;
    }
}

std::optional<std::uint32_t> parse_count(std::string_view word) {
    if (word.empty()) return std::nullopt;
    for (char c : word)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// ---- Masking secrets on the screen ----------------------------------------------------

// Masks every secret found in the rows of one wrapped line: a secret that a wrap split
// over two rows becomes one "[redacted]" where it began.
void mask_wrapped_line(std::vector<std::string>& rows, std::size_t first, std::size_t last,
                       const providers::Redactor& redactor) {
    std::string joined;
    std::vector<std::size_t> starts;
    for (std::size_t r = first; r <= last; ++r) {
        starts.push_back(joined.size());
        joined += rows[r];
    }
    std::vector<bool> masked(joined.size(), false);
    bool any = false;
    for (const auto& secret : redactor.secrets()) {
        if (secret.empty()) continue;
        for (auto pos = joined.find(secret); pos != std::string::npos; pos = joined.find(secret, pos + 1)) {
            std::fill(masked.begin() + static_cast<long>(pos), masked.begin() + static_cast<long>(pos + secret.size()), true);
            any = true;
        }
    }
    if (!any) return;
    for (std::size_t r = first; r <= last; ++r) {
        std::size_t begin = starts[r - first];
        std::size_t end = r == last ? joined.size() : starts[r - first + 1];
        std::string out;
        for (std::size_t i = begin; i < end; ++i) {
            if (!masked[i]) out += joined[i];
            else if (i == 0 || !masked[i - 1]) out += providers::kRedacted;
        }
        // A secret that began or ended inside a character leaves no broken bytes behind.
        rows[r] = text::decode_utf8_lossy(out);
    }
}

}  // namespace

std::vector<std::string> account_check_arguments(ProviderCli cli) {
    switch (cli) {
        case ProviderCli::KiroCli: return {"whoami"};
        case ProviderCli::Cursor: return {"status"};
        case ProviderCli::OpenCode: return {"auth", "list"};
        case ProviderCli::Codex:
        case ProviderCli::ClaudeCode: return {};
    }
    return {};
}

std::vector<std::string> render_account_output(std::string_view text, const providers::Redactor& redactor) {
    std::string masked = redactor.apply(text);
    // The output came through a pipe, not a terminal: do what the terminal's line
    // discipline would have done and start each line at the left edge.
    std::string bytes;
    bytes.reserve(masked.size() + masked.size() / 16);
    for (char c : masked) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    terminal::Screen screen(kAccountScreenRows, kAccountScreenColumns, 0);
    screen.feed(bytes);
    std::vector<std::string> rows = screen.lines();
    if (redactor.empty()) return rows;
    // A row whose last column is taken may continue on the next (a wrap): such rows are
    // searched together.
    auto full = [&](std::size_t r) {
        auto cell = screen.cell(static_cast<std::uint16_t>(r), kAccountScreenColumns - 1);
        return !cell.text.empty() || cell.wide_continuation;
    };
    for (std::size_t first = 0; first < rows.size();) {
        std::size_t last = first;
        while (last + 1 < rows.size() && full(last)) ++last;
        mask_wrapped_line(rows, first, last, redactor);
        first = last + 1;
    }
    return rows;
}

std::string opencode_account_summary(const std::vector<std::string>& lines) {
    for (std::string_view line : lines) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto digit = line.find_first_of("0123456789");
        if (digit == std::string_view::npos) continue;
        auto words = text::split_white_space(line.substr(digit));
        if (words.size() != 2 || (words[1] != "credentials" && words[1] != "credential")) continue;
        auto count = parse_count(words[0]);
        if (!count) continue;
        if (*count == 0) return "Not signed in to an OpenCode provider";
        return std::to_string(*count) + " saved provider login(s) in OpenCode";
    }
    return "";
}

std::string status_lines_summary(const std::vector<std::string>& lines) {
    static constexpr std::array<std::string_view, 6> kPhrases = {
        "logged in", "not logged in", "logged out", "email:", "authenticated", "not authenticated",
    };
    std::vector<std::string> status_lines;
    for (const auto& line : lines) {
        if (status_lines.size() == kSummaryLines) break;
        std::string_view trimmed = text::trim_white_space(line);
        const std::string lower = text::to_ascii_lower(trimmed);
        bool status = false;
        for (auto phrase : kPhrases) status = status || lower.starts_with(phrase);
        if (status) status_lines.emplace_back(trimmed);
    }
    std::string summary;
    for (const auto& clipped : leading_lines_clipped(std::move(status_lines), kSummaryLines)) {
        if (!summary.empty()) summary += '\n';
        summary += clipped;
    }
    return summary;
}

std::vector<std::string> leading_lines_clipped(std::vector<std::string> lines, std::size_t count) {
    std::vector<std::string> out;
    for (auto& line : lines) {
        if (out.size() == count) break;
        out.emplace_back(text::first_characters(line, kSummaryLineCharacters));
    }
    return out;
}

std::expected<AccountStatus, std::string> check_cli_account_status(ProviderCli cli, const LaunchCommand& command,
                                                                    const std::string& folder,
                                                                    const EnvPairs& account_pairs,
                                                                    const providers::ProviderProfile& profile,
                                                                    const CliAccountCheckOptions& options) {
    if (cli != ProviderCli::KiroCli && cli != ProviderCli::Cursor && cli != ProviderCli::OpenCode)
        return std::unexpected(std::string(kNotConnected));

    providers::ProviderStart start;
    start.command = command;
    start.args = account_check_arguments(cli);
    start.cwd = folder;
    start.launcher = providers::Launcher::AccountCheck;
    start.account_pairs = account_pairs;
    start.fixed = {{"NO_COLOR", "1"}};
    EnvPairs final_pairs;
    auto env = providers::provider_child_environment(start, profile, &final_pairs);
    if (!env) return std::unexpected(env.error());

    platform::SpawnOptions spawn;
    spawn.argv.push_back(command.executable);
    spawn.argv.insert(spawn.argv.end(), command.args.begin(), command.args.end());
    spawn.argv.insert(spawn.argv.end(), start.args.begin(), start.args.end());
    spawn.cwd = start.cwd;
    spawn.env = *env;
    spawn.pipe_stdin = false;
    spawn.pipe_stderr = false;
    // The child leads its own job: ending it ends whatever the CLI started as well.
    auto child = platform::spawn(spawn);
    if (!child) return std::unexpected(std::string("Could not start provider account check"));
    if (!child->stdout_fd()) {
        child->kill();
        return std::unexpected(std::string("Missing account check output"));
    }

    // Detached: after the job is closed the pipe has no writer left and the reader ends
    // by itself; the check never waits for it.
    auto channel = OutputChannel::create(1);
    std::thread(read_output, std::move(child->stdout_fd()), channel).detach();
    auto message = wait_for_output(*channel, options.clock ? *options.clock : platform::process_clock(), options);
    child->kill();

    if (!message) return std::unexpected(std::string("Account check timed out"));
    if (!*message) return std::unexpected(std::string("Could not read account status"));
    const std::string& bytes = **message;
    if (bytes.size() > kAccountOutputLimit)
        return std::unexpected(std::string("Account status exceeded the output limit"));

    auto redactor = providers::Redactor::for_child(final_pairs, *env);
    auto lines = render_account_output(text::decode_utf8_lossy(bytes), redactor);
    std::string summary = cli == ProviderCli::OpenCode ? opencode_account_summary(lines) : status_lines_summary(lines);
    if (summary.empty()) return std::unexpected(std::string(kNotRecognized));
    return AccountStatus{std::move(summary), nullptr, nullptr};
}

}  // namespace kestrane::codex
