/*
 * Ties one window's dictation job to its text draft. start_dictation_for clears the previous state
 * and asks the service for a job, the reveal functions decide how much of a transcript is visible,
 * and replace_dictated_text and merge_dictated_text write text into the draft. Both build on
 * base_draft, the draft before dictation, and on dictated_draft, the result replace_dictated_text
 * last wrote. The controls must be drawn between begin_dictation_frame, which clears the per-frame
 * flags, and end_frame_dictation_check, which reads them.
 */
#include "dictation/controls.h"

#include "text/utf8.h"

#include <algorithm>
#include <cmath>

#include "dictation/transcript.h"

namespace kestrane::dictation {

int push_key_scancode(std::string_view key) {
    if (key == "F6") return kScancodeF6;
    if (key == "F7") return kScancodeF7;
    if (key == "F9") return kScancodeF9;
    if (key == "F10") return kScancodeF10;
    return kScancodeF8;
}

void retarget_reveal(TranscriptReveal& reveal, std::string_view text, double now) {
    // An unchanged transcript must leave started_at alone, or a call in every frame would hold the
    // animation at its start.
    if (text == reveal.target_text) return;
    // With 8 characters shown and a new text of 11, its first 8 appear at once and 3 are left to
    // type; a new text of 5 is shown whole.
    const std::size_t n = std::min(text::utf8_chars(reveal.shown_text), text::utf8_chars(text));
    reveal.shown_text = std::string(text::first_characters(text, n));
    reveal.start_chars = n;
    reveal.started_at = now;
    reveal.target_text = std::string(text);
}

std::string advance_reveal(TranscriptReveal& reveal, double now, bool finished) {
    const std::size_t total = text::utf8_chars(reveal.target_text);
    std::size_t n = total;
    if (!finished) {
        const double progress = std::clamp((now - reveal.started_at) / 0.35, 0.0, 1.0);
        const std::size_t remaining = total > reveal.start_chars ? total - reveal.start_chars : 0;
        // Rounding up shows a character as soon as time has passed: from 8 of 11, half the time
        // gives 8 + ceil(1.5) = 10.
        n = reveal.start_chars + static_cast<std::size_t>(std::ceil(static_cast<double>(remaining) * progress));
    }
    reveal.shown_text = std::string(text::first_characters(reveal.target_text, n));
    return reveal.shown_text;
}

DictationService* DictationUi::ensure_service() {
    if (!service && make_service) service = make_service();
    return service.get();
}

DictationStatus control_status(const DictationUi& ui, const Target& target) {
    if (ui.job && ui.target && *ui.target == target) return job_status(*ui.job);
    return new_dictation_status("idle", "");
}

void abandon_dictation(DictationUi& ui) {
    ui.inserted_text = false;
    ui.push_held = false;
    if (ui.job) cancel_dictation(*ui.job);
    ui.job.reset();
}

void start_dictation_for(DictationUi& ui, const Target& target) {
    ui.inserted_text = ui.push_held = ui.push_released = false;
    if (ui.job) cancel_dictation(*ui.job);
    ui.job.reset();
    ui.error.clear();
    ui.dictated_draft.clear();
    ui.base_draft.reset();
    ui.reveal = TranscriptReveal{};
    ui.target = target;
    // Without this, end_frame_dictation_check could cancel the job in the same frame that starts
    // it.
    ui.seen_this_frame = true;
    DictationService* service = ui.ensure_service();
    if (!service) {
        ui.error = std::string(kWorkerUnavailable);
        return;
    }
    auto job = service->start_dictation();
    if (job)
        ui.job = std::move(*job);
    else
        ui.error = job.error();
}

std::expected<void, std::string> replace_dictated_text(DictationUi& ui, std::string& draft, std::string_view text,
                                                       bool terminal) {
    // The first call takes the current draft as the base and later calls reuse it, so "one"
    // followed by "one two" does not leave "one" in the draft twice.
    const std::string base = ui.base_draft ? *ui.base_draft : draft;
    std::string result = base;
    // Only the copy has been touched so far, so a refusal leaves the draft and both anchors
    // unchanged.
    if (auto appended = append_transcript(result, text, terminal); !appended) return std::unexpected(appended.error());
    ui.base_draft = base;
    ui.dictated_draft = result;
    draft = std::move(result);
    return {};
}

void merge_dictated_text(const DictationUi& ui, std::string& draft, std::string_view text, bool terminal) {
    if (!ui.base_draft || !draft.starts_with(ui.dictated_draft)) return;
    const std::string typed = draft.substr(ui.dictated_draft.size());
    std::string result = *ui.base_draft;
    if (!append_transcript(result, text, terminal)) return;
    // The new text must extend what was dictated before; a transcript that rewords earlier words
    // is not merged.
    if (!result.starts_with(ui.dictated_draft)) return;
    const std::size_t limit = terminal ? kTerminalDraftLimit : kDraftLimit;
    // append_transcript did not see the typed tail, so the combined size is checked here, in
    // bytes.
    if (result.size() + typed.size() > limit) return;
    draft = result + typed;
}

bool dictation_mic_button(const DictationUi& ui, const Target& target) {
    if (!ui.target || *ui.target != target) return false;
    return ui.job && is_busy_state(job_status(*ui.job).state);
}

void begin_dictation_frame(DictationUi& ui, double now) {
    ui.seen_this_frame = false;
    ui.input_focused_this_frame = false;
    ui.now = now;
}

bool end_frame_dictation_check(DictationUi& ui) {
    ui.input_focused_last_frame = ui.input_focused_this_frame;
    ui.push_pressed = false;  // a press no control claimed this frame is dropped
    // A model installation is not tied to an input, so install_job keeps running when the focus is
    // lost.
    if (ui.target && (!ui.seen_this_frame || !ui.window_focused)) {
        ui.inserted_text = false;
        ui.push_held = false;
        if (ui.job) cancel_dictation(*ui.job);
        ui.job.reset();
        ui.target.reset();
    }
    // A model download shows its progress in the Voice window as it goes.
    const bool installing = ui.install_job && is_busy_state(job_status(*ui.install_job).state);
    return installing || (ui.job && is_busy_state(job_status(*ui.job).state));
}

}  // namespace kestrane::dictation
