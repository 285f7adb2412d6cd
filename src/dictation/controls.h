// The dictation state of one window, shared by every microphone control it draws: which
// input owns the dictation, the running job, the draft anchors that let a growing
// transcript replace its previous version, the typing animation, the push-to-talk key,
// and the Voice settings window's working copy. Headless: the drawn controls
// (dictation/view) act on it once per frame on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/job.h"
#include "dictation/preferences.h"
#include "dictation/service.h"
#include "dictation/target.h"

namespace kestrane::dictation {

// SDL scancodes of the push-to-talk keys.
inline constexpr int kScancodeF6 = 63, kScancodeF7 = 64, kScancodeF8 = 65, kScancodeF9 = 66, kScancodeF10 = 67;
int push_key_scancode(std::string_view push_key);  // F8 for anything but F6, F7, F9, F10

struct TranscriptReveal {
    std::string target_text;  // the newest transcript
    std::string shown_text;   // the prefix already written into the draft
    double started_at = 0;    // GUI time in seconds when the current animation began
    std::size_t start_chars = 0;
};

// A corrected transcript replaces the visible part at once, with the same length; only
// the new tail is typed out.
void retarget_reveal(TranscriptReveal& reveal, std::string_view text, double now);
// The prefix typed out so far: the tail appears linearly over 0.35 seconds, or at once
// when finished.
std::string advance_reveal(TranscriptReveal& reveal, double now, bool finished);

struct DictationUi {
    std::string error;
    std::string dictated_draft;
    std::optional<std::string> base_draft;
    TranscriptReveal reveal;
    std::optional<Target> target;
    std::optional<Preferences> settings_draft;
    JobPtr job;
    JobPtr install_job;
    bool seen_this_frame = false;
    bool push_held = false;
    bool push_released = false;
    bool inserted_text = false;
    bool settings_open = false;

    // The window's share of the input: whether the window has the keyboard focus, whether
    // a dictation-capable input had it in the previous frame, a push-to-talk press taken
    // from this frame's events, and whether the push key is down.
    bool window_focused = true;
    bool input_focused_last_frame = false;
    bool input_focused_this_frame = false;
    bool push_pressed = false;
    bool push_key_down = false;
    double now = 0;  // GUI time of the frame, seconds

    // The service, made on first use from the factory the application provides.
    std::function<std::shared_ptr<DictationService>()> make_service;
    std::shared_ptr<DictationService> service;
    DictationService* ensure_service();
};

// The status a control shows: the job's when its target owns the dictation, else "idle".
DictationStatus control_status(const DictationUi& ui, const Target& target);

// Starts a dictation owned by target; a refusal goes to error.
void start_dictation_for(DictationUi& ui, const Target& target);
// Cancels the job, if any; the owning target stays.
void abandon_dictation(DictationUi& ui);

// Each new transcript replaces the previous one after the draft as it was before this
// dictation: an error text with nothing changed, or success.
std::expected<void, std::string> replace_dictated_text(DictationUi& ui, std::string& draft, std::string_view text,
                                                       bool terminal);
// The user typed after the dictated words: the grown transcript goes before what they
// typed. Otherwise the draft stays as the user left it.
void merge_dictated_text(const DictationUi& ui, std::string& draft, std::string_view text, bool terminal);

// True when target owns the dictation and its job is busy.
bool dictation_mic_button(const DictationUi& ui, const Target& target);

// What the application's frame does before and after drawing: clear the per-frame flags;
// cancel a dictation whose input was not drawn or whose window lost the keyboard focus.
// Returns whether a busy job wants the next frame within 100 ms.
void begin_dictation_frame(DictationUi& ui, double now);
bool end_frame_dictation_check(DictationUi& ui);

}  // namespace kestrane::dictation
