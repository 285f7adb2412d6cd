// The program entry: turns the command line into one mode and runs it.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "app/entry.h"
#include "app/remote_loopback_check.h"
#include "codex/verify.h"
#include "console/kiro_check.h"
#include "app/window_run.h"
#include "dictation/folder.h"
#include "dictation/model.h"
#include "dictation/service.h"
#include "dictation/sherpa/sherpa_engine.h"
#include "dictation/view/sdl_audio.h"
#include "dictation/whisper/whisper_engine.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "platform/process_end.h"
#include "providers/providers.h"
#include "providers/provider_profile.h"
#include "remote/loopback.h"
#include "remote/webrtc/stack.h"
#include "store/profile.h"
#include "store/profile_env.h"
#include "tools/mcp_server.h"
#include "tools/tool_client.h"

namespace {

// What the dictation service is built from: the speech libraries, SDL's microphone, the
// system clock, the profile's dictation folder and the model sources (a candidate profile
// may name its own in "speech-models.json" in its config folder).
kestrane::dictation::DictationConfig speech_config() {
  namespace dictation = kestrane::dictation;
  dictation::DictationConfig config;
  config.clock = std::make_shared<kestrane::platform::SystemClock>();
  config.folder = [] { return dictation::dictation_directory(); };
  config.engines = {dictation::make_whisper_cpp_library(), dictation::make_sherpa_onnx_library()};
  config.audio = dictation::make_sdl_audio_host();
  config.sources = dictation::default_model_sources();
  config.err_line = [](std::string_view line) { kestrane::app::write_whole_line(stderr, line); };
  if (kestrane::store::profile::active()) {
    if (auto dirs = kestrane::store::profile_dirs()) {
      auto replaced = dictation::read_model_sources_file(dirs->config / dictation::kSourcesFileName);
      if (!replaced)
        std::cerr << "Speech model sources were not replaced: " << replaced.error() << std::endl;
      else if (*replaced)
        config.sources = std::move(**replaced);
    }
  }
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  namespace app = kestrane::app;
  const std::vector<std::string> args(argv, argv + argc);
  // libcrypto frees its global locks in an exit handler. The program's threads that may be
  // in a TLS or signing call as it ends are counted, and the end skips the exit handlers
  // while any is (platform/process_end.h); libcrypto's globals stay all the same, for a
  // library's thread that no count knows of.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  // Grandchildren of agents stay reachable (and so are stopped with their jobs).
  (void)kestrane::platform::become_child_subreaper();
  // Adopted processes that end are reaped in the background, whoever started them.
  kestrane::platform::start_reaping_adopted_orphans();
  const auto env = kestrane::platform::process_env_lookup();

  app::EntryHooks hooks;
  hooks.env = env;
  hooks.check_candidate_profile_options =
      [](const std::vector<std::string>& all) -> std::expected<void, std::string> {
    if (auto root = kestrane::store::parse_candidate_profile_args(all); !root)
      return std::unexpected(root.error());
    return {};
  };
  hooks.parse_candidate_profile_options =
      [&](const std::vector<std::string>& all) -> std::expected<void, std::string> {
    auto started = kestrane::store::start_candidate_profile(all, env);
    if (!started) return std::unexpected(started.error());
    return {};
  };
  hooks.sweep_profile_leftovers = [&] {
    for (const std::string& line : kestrane::store::sweep_active_profile_leftovers(env))
      app::write_whole_line(stderr, line);
  };
  hooks.candidate_active = [] { return kestrane::store::profile::active() != nullptr; };
  // The agent tool modes read the bridge's endpoint and token from this environment and
  // never open a window.
  const kestrane::tools::EnvLookup tool_env = [&](std::string_view name) { return env(name); };
  hooks.run_mcp_server = [&]() { return kestrane::tools::run_mcp_server(tool_env, std::cin, std::cout); };
  hooks.run_kestrane_tool_command = [&](const std::vector<std::string>& rest) {
    return kestrane::tools::run_kestrane_tool_command(rest, tool_env, std::cin, std::cout);
  };
  hooks.diagnose_providers = [] {
    kestrane::providers::run_diagnose_providers(std::cout,
                                                kestrane::providers::current_provider_profile());
    std::cout.flush();
  };
  hooks.workspace_sync_check = [] {
    auto report = kestrane::remote::run_workspace_sync_check(10000, 1);
    if (!report) {
      std::cerr << "workspace sync check failed: " << report.error() << '\n';
      return 1;
    }
    std::cout << "workspace sync check passed: " << report->edits << " edits of a " << report->rows
              << "-row conversation in " << report->batches << " batches, " << report->acknowledgements
              << " acknowledged, " << report->views_compared << " views compared with the host, record stream at "
              << report->record_cursor << '\n';
    return 0;
  };
  hooks.remote_loopback_check = [&] {
    return app::remote_loopback_check_mode(app::process_app_context(args), kestrane::store::profile::active() != nullptr);
  };
  hooks.verify_codex = [] {
    const auto profile = kestrane::providers::current_provider_profile();
    // Inside a candidate profile the provider's homes and folders live under its root
    // (the session's default options take them from the active profile).
    kestrane::codex::VerifyCodexOptions options;
    return kestrane::codex::run_verify_codex(
        kestrane::providers::locate_provider_cli(kestrane::providers::ProviderCli::Codex, profile),
        std::cout, std::cerr, options);
  };
  hooks.verify_kiro_acp = [] {
    const auto profile = kestrane::providers::current_provider_profile();
    return kestrane::console::run_verify_kiro_acp(
        kestrane::providers::locate_provider_cli(kestrane::providers::ProviderCli::KiroCli, profile), std::cout,
        std::cerr);
  };
  hooks.run_window = [&](const kestrane::ui::WindowOptions& options) {
    app::AppContext context = app::process_app_context(args);
    context.dictation = speech_config;
    return app::run_app_window(options, std::move(context));
  };
  hooks.smoke_passed = app::smoke_passed;
  const int code = app::run_entry(args, hooks, std::cout, std::cerr);
  // Whichever mode started the WebRTC stack settles it before the program returns, so that
  // its work ends rather than being cut off. A closing window gave it its bound already.
  if (!kestrane::platform::process_ending()) (void)kestrane::remote::settle_webrtc_stack(std::chrono::seconds(5));
  // Work still under way on a thread of the program's own (a remote runtime, the WebRTC
  // stack's set-up, the discovery worker, a sign-in operation) is not waited for: the
  // process ends without the exit handlers and static destructors that work would meet.
  kestrane::platform::end_process_if_work_under_way(code);
  return code;
}
