// The body of the thread "corvane-dictation": it takes one request at a time, keeps the
// loaded engine between jobs (one Whisper context or one streaming recogniser), starts the
// microphone thread of a local dictation, saves the voice settings after every change, and
// finishes every job with its final status.
#include <algorithm>
#include <atomic>
#include <optional>

#include "dictation/folder.h"
#include "dictation/service.h"
#include "dictation/transcribe.h"
#include "platform/thread.h"

namespace kestrane::dictation {
namespace {

using namespace std::chrono_literals;

// The result handle_speech starts with, so this is what the user reads when an engine throws and
// no more exact error was produced.
constexpr std::string_view kRecognitionFailed = "Speech recognition failed; try again";

// Any engine name other than "streaming-en" is shown as Whisper, the same split handle_speech
// makes. The bytes \xC2\xB7 are the UTF-8 form of the middle dot, so the text does not depend on
// the encoding of the source file.
std::string_view engine_line(const Preferences& p) {
    return p.engine == "streaming-en" ? "CPU \xC2\xB7 stateful English streaming" : "CPU \xC2\xB7 multilingual Whisper";
}

// Lives on the worker thread and alone owns the loaded engines, so whisper_ and recognizer_ need
// no lock. What other threads read or write (preferences, status, installed models) lives in
// ServiceState and is touched under its mutexes or through atomics.
class Worker {
public:
    // config_ refers into the object s_ keeps alive, and it is initialised from s_ rather than
    // from the parameter, which has been moved from by then. s_ must therefore stay declared
    // before config_.
    explicit Worker(std::shared_ptr<ServiceState> service) : s_(std::move(service)), config_(s_->config) {}

    void run() {
        if (config_.engines.whisper) config_.engines.whisper->silence();
        load_preferences();
        survey_models();
        last_activity_ = config_.clock->now();
        for (;;) {
            // The revision is read before the preferences. A change made wholly between the two
            // reads is then already in the copy while the older number is recorded, so the next
            // turn sees a new number and saves again; in the opposite order that change could be
            // skipped.
            const std::uint64_t revision = s_->revision.load();
            const Preferences prefs = preferences();
            if (revision != last_revision_) {
                // Both engines go on any change of preferences, even one that leaves the model
                // alone; the next job loads what the new preferences ask for.
                release_engines();
                persist(prefs);
                last_revision_ = revision;
            }
            if (!prefs.enabled) release_engines();
            // Loaded engines are looked at on the clock (to let them go after 30 s idle);
            // without any, the worker sleeps until a request, new preferences or the end.
            const bool holding = whisper_ || recognizer_;
            std::optional<EngineRequest> request =
                holding ? s_->requests->recv_for(config_.queue_poll) : s_->requests->recv();
            // An empty result has several causes: the queue was closed, the poll time ran out, or
            // the worker was woken without a request. Only the first ends the loop; the others go
            // back to the top, where a new revision is noticed.
            if (!request) {
                if (s_->requests->is_closed()) break;
                // The comparison is strict, so at exactly 30 s the engines stay and the first poll
                // after that frees them. With none loaded the call does nothing.
                if (config_.clock->now() - last_activity_ > 30s) release_engines();
                continue;
            }
            if (auto* install = std::get_if<InstallRequest>(&*request))
                handle_install(*install);
            else if (auto* microphone = std::get_if<MicrophoneRequest>(&*request))
                handle_speech(microphone->lease, nullptr, nullptr, {});
            else if (auto* recording = std::get_if<RecordingRequest>(&*request))
                handle_speech(recording->lease, &recording->samples, nullptr, recording->language);
            else if (auto* stream = std::get_if<StreamRequest>(&*request))
                handle_speech(stream->lease, nullptr, stream->buffer.get(), stream->language);
            // After a job (which may have downloaded) or a wake, the folder is looked at again.
            survey_models();
        }
        release_engines();
    }

private:
    // Returns a copy, so a job works on one consistent set of preferences and the mutex is not
    // held while it runs.
    Preferences preferences() const {
        std::lock_guard lock(s_->preferences_mutex);
        return s_->preferences;
    }

    void set_status(DictationStatus status) {
        std::lock_guard lock(s_->status_mutex);
        s_->status = std::move(status);
    }

    void load_preferences() {
        auto folder = config_.folder ? config_.folder() : std::unexpected(std::string("Profile storage unavailable"));
        // Without a profile folder the defaults are used and the settings are not marked unusable,
        // since no stored file was found to be bad.
        LoadedPreferences loaded = folder ? load_voice_settings(*folder) : LoadedPreferences{default_voice_preferences(), false};
        {
            std::lock_guard lock(s_->preferences_mutex);
            s_->preferences = loaded.preferences;
        }
        s_->settings_unusable.store(loaded.unusable);
        // Raised only after the preferences and the unusable flag are in place, so a thread that
        // sees it true also finds those two set.
        s_->loaded.store(true);
        set_status(new_dictation_status("ready", "CPU \xC2\xB7 speech recognition ready"));
    }

    void persist(const Preferences& prefs) {
        auto folder = config_.folder ? config_.folder() : std::unexpected(std::string("Profile storage unavailable"));
        std::expected<void, std::string> saved =
            folder ? persist_voice_settings(*folder, prefs) : std::expected<void, std::string>(std::unexpected(folder.error()));
        // A failed save shows its error as the service status and leaves settings_unusable as it
        // was. run() still records the revision, so the next attempt comes with the next change.
        if (!saved) {
            set_status(new_dictation_status("error", saved.error()));
            return;
        }
        // The settings file has just been written anew, so an earlier verdict that it could not be
        // used no longer holds.
        s_->settings_unusable.store(false);
    }

    // Which models are in place, by their files' presence and sizes (no digest: that is
    // checked before each load).
    void survey_models() {
        std::map<std::string, bool, std::less<>> found;
        // If the folder cannot be had, present() answers false for each file and the models are
        // all listed as not installed.
        auto dir = folder();
        auto present = [&](const ModelFile& file) {
            if (!dir) return false;
            std::error_code ec;
            const auto path = *dir / file.name;
            // The size is asked only of a regular file, so a directory of that name does not
            // count. ec is looked at last because file_size reports its failure there.
            return std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == file.size && !ec;
        };
        for (std::string_view model : {"base", "small"}) {
            auto entry = whisper_model_file(config_.sources, model);
            found.emplace(std::string(model), entry && present(*entry));
        }
        const auto& streaming = config_.sources.streaming.files;
        // all_of is true for an empty list, so without the first test a catalogue with no
        // streaming files would be reported as installed.
        found.emplace("streaming-en", !streaming.empty() && std::all_of(streaming.begin(), streaming.end(), present));
        // The lock is taken only once the disk has been read, so readers never wait for file
        // checks, and they see either the whole old map or the whole new one.
        std::lock_guard lock(s_->models_mutex);
        s_->installed_models = std::move(found);
    }

    void release_whisper() { whisper_.reset(); }
    void release_streaming() { recognizer_.reset(); }
    void release_engines() {
        release_whisper();
        release_streaming();
    }

    std::expected<std::filesystem::path, std::string> folder() const {
        if (!config_.folder) return std::unexpected(std::string("Profile storage unavailable"));
        return config_.folder();
    }

    // Also runs model_directory on the folder before anything is put in it. `out` is written only
    // on success, so callers must test the result before using it.
    std::expected<void, std::string> prepared_folder(std::filesystem::path& out) const {
        auto dir = folder();
        if (!dir) return std::unexpected(dir.error());
        if (auto ready = model_directory(*dir); !ready) return ready;
        out = *dir;
        return {};
    }

    void finish(JobLease& lease, const JobOutcome& outcome) {
        finish_job(*lease.job(), outcome, config_.err_line);
    }

    // The streaming recogniser, created once and kept: its four files are verified first.
    std::expected<void, std::string> prepare_streaming(DictationJob& job) {
        // A kept recogniser is used as it is: its files are neither looked for nor verified again
        // until it has been released.
        if (recognizer_) return {};
        if (!config_.engines.streaming) return std::unexpected(std::string("Cannot initialize streaming speech recognition"));
        if (config_.err_line) config_.err_line("Dictation streaming: preparing model");
        std::filesystem::path dir;
        if (auto ok = prepared_folder(dir); !ok) return ok;
        // For a local dictation handle_speech has already made this call before opening the
        // microphone; here it also serves recordings and viewers' streams, which skip that step.
        if (auto ok = ensure_streaming_model(dir, job, false, config_.sources); !ok) return ok;
        auto verify = [&](const std::filesystem::path& path, std::size_t index) {
            // The index is the file's position in the catalogue's list. One beyond the list makes
            // at() throw, which handle_speech turns into a failed job.
            return verify_model_file(path, config_.sources.streaming.files.at(index), job);
        };
        auto created = create_streaming_recognizer(*config_.engines.streaming, dir, verify);
        if (!created) return std::unexpected(created.error());
        // Set only when creation succeeded, so after a failure the pointer stays null and the next
        // job tries from the start.
        recognizer_ = std::move(*created);
        if (config_.err_line) config_.err_line("Dictation streaming: model ready");
        return {};
    }

    std::expected<void, std::string> prepare_whisper(const Preferences& prefs, DictationJob& job) {
        if (whisper_ && whisper_->first == prefs.model) return {};
        // The old model goes before the new one is checked or loaded, so the worker never holds
        // two. Changing from "base" to "small" with a bad "small" file therefore leaves none
        // loaded.
        release_whisper();
        auto dir = folder();
        if (!dir) return std::unexpected(dir.error());
        auto path = whisper_model_path(*dir, prefs.model);
        if (!path) return std::unexpected(path.error());
        auto entry = whisper_model_file(config_.sources, prefs.model);
        if (!entry) return std::unexpected(entry.error());
        // Only a file of the catalogue's size and digest reaches the library: whisper.cpp
        // loads a file cut before its tensors as an empty model.
        if (auto ok = verify_model_file(*path, *entry, job); !ok) return ok;
        // Verifying reads the whole file, and the job may have been stopped meanwhile; this avoids
        // loading a model for nobody.
        if (auto stopped = check_job(job)) return std::unexpected(*stopped);
        set_job_status(job, new_dictation_status("preparing", "Microphone starting \xC2\xB7 loading speech model"));
        if (!config_.engines.whisper) return std::unexpected(std::string("Cannot load model; verify installation and available memory"));
        auto context = load_whisper_model(*config_.engines.whisper, *path);
        if (!context) return std::unexpected(context.error());
        // The name is stored beside the context because the test at the top compares it with the
        // preferences to decide whether the model can be kept.
        whisper_.emplace(prefs.model, std::move(*context));
        return {};
    }

    // A local dictation (neither recording nor stream), a viewer's whole recording or a
    // viewer's stream fed by the host.
    void handle_speech(JobLease& lease, Samples* recording, LiveAudioBuffer* stream, const std::string& viewer_language) {
        DictationJob& job = *lease.job();
        const Preferences prefs = preferences();
        const bool streaming = prefs.engine == "streaming-en";
        const bool microphone = !recording && !stream;
        const std::string language = microphone ? prefs.language : viewer_language;
        // Failures before recognition are collected here instead of returned, so that every path
        // reaches the single finish and lease release at the end.
        std::optional<std::string> error;
        std::string transcript;

        // Any missing streaming file is downloaded before the microphone opens.
        if (microphone && streaming && !recognizer_) {
            std::filesystem::path dir;
            auto ok = prepared_folder(dir);
            if (ok) ok = ensure_streaming_model(dir, job, false, config_.sources);
            if (!ok) error = ok.error();
        }

        // Locals are destroyed in reverse order: capture_join first, then the flag, the thread
        // object and the buffer. Moving the buffer or the flag below capture_join would let the
        // capture thread use them after they are gone.
        LiveAudioBuffer buffer;
        std::thread capture;
        std::atomic<bool> capture_fault{false};
        // However the recognition ends (an answer, an error, an exception of an engine),
        // the microphone is stopped and its thread joined before the buffer goes.
        struct CaptureJoin {
            std::thread& capture;
            DictationJob& job;
            ~CaptureJoin() {
                if (!capture.joinable()) return;
                request_stop(job);
                capture.join();
            }
        } capture_join{capture, job};
        if (!error && microphone) {
            if (!config_.audio) {
                error = "Cannot start microphone capture";
            } else {
                // The std::thread constructor throws system_error when the system cannot start
                // another thread; that becomes an ordinary job error.
                try {
                    capture = std::thread([&] {
                        try {
                            auto outcome = capture_microphone(*config_.audio, prefs.device, job, buffer, config_.err_line,
                                                              config_.capture);
                            // The buffer is finished on each way out of this thread, with or
                            // without an error, because the recognising side learns from it that
                            // no more sound will come.
                            buffer.finish_recording(outcome ? std::nullopt : std::optional<std::string>(outcome.error()));
                        } catch (...) {
                            // An exception that left a thread's function would end the whole
                            // program. The flag is set for the worker, which reads it only after
                            // the join.
                            capture_fault.store(true);
                            buffer.finish_recording(std::string("Microphone capture thread failed"));
                        }
                    });
                } catch (const std::system_error&) {
                    error = "Cannot start microphone capture";
                }
            }
        }

        auto run = [&]() -> std::expected<std::string, std::string> {
            if (error) return std::unexpected(*error);
            if (auto stopped = check_job(job)) return std::unexpected(*stopped);
            if (!prefs.enabled) return std::unexpected(std::string("Dictation was disabled"));
            if (streaming) {
                // An empty language passes as no choice made; otherwise only the exact code "en"
                // does, so "de" is refused before the streaming model is loaded.
                if (!language.empty() && language != "en")
                    return std::unexpected(std::string(
                        "Streaming English is selected. Choose Whisper multilingual in Voice settings for this language"));
                // Only one kind of engine is held at a time; the Whisper branch below releases the
                // streaming one in the same way.
                release_whisper();
                if (auto ok = prepare_streaming(job); !ok) return std::unexpected(ok.error());
                set_job_status(job, new_dictation_status("recording", "Listening \xC2\xB7 streaming recognition ready"));
                if (recording) {
                    // A whole recording goes through the same loop, as one finished buffer.
                    auto pushed = buffer.push_samples(recording->values);
                    // Wiped as soon as the buffer has the samples, even if the push failed, so the
                    // viewer's sound does not linger here during recognition.
                    recording->wipe();
                    if (!pushed) return std::unexpected(pushed.error());
                    buffer.finish_recording(std::nullopt);
                }
                return run_streaming_recognition(*recognizer_, stream ? *stream : buffer, job, config_.loops);
            }
            release_streaming();
            if (auto ok = prepare_whisper(prefs, job); !ok) return std::unexpected(ok.error());
            // Checked again because loading a model can take long enough for the user to stop the
            // job.
            if (auto stopped = check_job(job)) return std::unexpected(*stopped);
            // Each job decodes in a state of its own, destroyed when run returns, while the
            // context stays loaded for the next job.
            auto state = new_decoding_state(*whisper_->second);
            if (!state) return std::unexpected(state.error());
            if (recording) {
                set_job_status(job, new_dictation_status("transcribing", "Transcribing on this desktop (CPU)"));
                auto text = transcribe_samples(*whisper_->second, **state, job, recording->values, language);
                recording->wipe();
                return text;
            }
            return run_live_transcription(stream ? *stream : buffer, job, *whisper_->second, **state, language,
                                          config_.loops);
        };
        // If run() throws, the assignment below never happens and this general error stays as the
        // result.
        std::expected<std::string, std::string> result = std::unexpected(std::string(kRecognitionFailed));
        try {
            result = run();
        } catch (...) {
            // An engine's exception ends this job, not the worker (nor the program).
        }
        // Joined here and not left to capture_join, so the microphone has stopped before the job
        // gets its final status. A capture thread that threw overrides even a finished transcript.
        if (capture.joinable()) {
            request_stop(job);
            capture.join();
            if (capture_fault.load()) result = std::unexpected(std::string("Microphone capture thread failed"));
        }
        // Idle time counts from the end of the job, so a dictation of several minutes does not use
        // up the 30 s.
        last_activity_ = config_.clock->now();
        // Covers the ways out of run() that never reached its own wipe: a stopped job, a refused
        // language, a model that failed to load or an exception.
        if (recording) recording->wipe();
        finish(lease, result ? JobOutcome::transcript(*result) : JobOutcome::error(result.error()));
        set_status(new_dictation_status(prefs.enabled ? "ready" : "disabled", engine_line(prefs)));
        // Given up last, after the outcome and the service status have been published.
        lease.release();
    }

    void handle_install(InstallRequest& request) {
        DictationJob& job = *request.lease.job();
        // The files about to be replaced may belong to a loaded engine; dropping both means the
        // next job loads what was installed.
        release_engines();
        std::filesystem::path dir;
        std::expected<void, std::string> result = prepared_folder(dir);
        if (result) {
            // Any other name goes to install_whisper_model. The flag is true here and false in the
            // speech paths.
            result = request.name == "streaming-en" ? ensure_streaming_model(dir, job, true, config_.sources)
                                                    : install_whisper_model(dir, request.name, job, config_.sources);
        }
        finish(request.lease, result ? JobOutcome::success() : JobOutcome::error(result.error()));
        // The service status takes over the job's own final status, so a failed install stays
        // visible instead of turning into "ready".
        set_status(job_status(job));
        last_activity_ = config_.clock->now();
        request.lease.release();
    }

    std::shared_ptr<ServiceState> s_;
    const DictationConfig& config_;
    // The model's name and its context, set together so that the name always tells which model is
    // loaded.
    std::optional<std::pair<std::string, std::shared_ptr<WhisperContext>>> whisper_;
    std::unique_ptr<StreamingRecognizer> recognizer_;
    std::chrono::steady_clock::time_point last_activity_;
    // Compared with the service's revision on each turn; if that is still 0 at the start, nothing
    // is saved until a first change.
    std::uint64_t last_revision_ = 0;
};

}  // namespace

// Blocks the calling thread until the request queue is closed. The temporary Worker shares
// ownership of the service state until then.
void run_dictation_worker(std::shared_ptr<ServiceState> service) { Worker(std::move(service)).run(); }

}  // namespace kestrane::dictation
