/*
 * Draws the switch between history and file changes, the list of changed files and the diff of the
 * selected one. Local and remote workspaces share one drawing path and differ only in the Source
 * function it asks, first for the list and then, with a file selected, for that file. Switch
 * positions, selections and the times of remote requests live in the view memory under derived
 * identifiers, so they outlast the frame and stay apart for different views. The selection is
 * copied out, changed by clicks and close controls, and written back at the end of the frame.
 */
#include "git/view/git_changes_view.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "git/view/file_diff_view.h"
#include "git/view/view_memory.h"
#include "imgui_internal.h"
#include "ui/fonts.h"
#include "ui/interact.h"
#include "ui/repaint.h"
#include "ui/window_host.h"

namespace kestrane::git {
namespace {

using ui::FontFamily;

constexpr float kLabelSize = 12.0f;

bool narrow_window() { return ImGui::GetIO().DisplaySize.x < kNarrowWidth; }

// The wide diff window's identity: one per selection, whatever file it shows.
std::string diff_window_id(ImGuiID selection_id) {
    char id[32];
    // ImGui hashes only from "###" on, so the title before it can name another file while the
    // window keeps its place and size. The text takes 12 + 8 characters and the terminator, 21 of
    // the 32 bytes.
    std::snprintf(id, sizeof id, "###git-diff-%08x", derived_id("diff", selection_id));
    return id;
}

ImGuiID switch_id(std::string_view key) { return derived_id("history-or-changes", key); }

// The listing of one pair (none: the change list) from the view's source.
using Source = std::function<Listing(const std::optional<std::string>& selected)>;

void plain_label(const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(view_colours::kText));
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

void draw_centred(ImDrawList* dl, const ImRect& rect, const char* label, ui::Color colour) {
    const ImVec2 size = ui::text_size(FontFamily::Proportional, kLabelSize, label);
    // Rounded down to whole units so that the small text is not placed between pixels.
    ui::draw_text(dl, FontFamily::Proportional, kLabelSize,
                  ImVec2(std::floor(rect.GetCenter().x - size.x * 0.5f), std::floor(rect.GetCenter().y - size.y * 0.5f)),
                  ui::to_imgui(colour), label);
}

// One row of the list; true when it was activated.
bool change_row(const File& file, const std::string& shown, bool selected, ImGuiID id) {
    const float height = narrow_window() ? 44.0f : 25.0f;
    // Room is taken before the visibility test, so rows scrolled out of sight still count towards
    // the scroll range and the rows after them keep their positions.
    const ui::Response r = ui::allocate(ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), height), id,
                                        ui::Sense::Click);
    if (!ImGui::IsRectVisible(r.rect.Min, r.rect.Max)) return r.clicked;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (selected)
        dl->AddRectFilled(r.rect.Min, r.rect.Max, ui::to_imgui(view_colours::kSelectedRow));
    else if (r.hovered)
        dl->AddRectFilled(r.rect.Min, r.rect.Max, ui::to_imgui(view_colours::kHovered));
    const std::string status(trimmed_status(file.status));
    const ImVec2 status_size = ui::text_size(FontFamily::Monospace, kLabelSize, status);
    ui::draw_text(dl, FontFamily::Monospace, kLabelSize,
                  ImVec2(r.rect.Min.x + 4.0f, r.rect.GetCenter().y - status_size.y * 0.5f),
                  ui::to_imgui(git_status_colour(file.status)), status);
    const ImVec2 path_size = ui::text_size(FontFamily::Proportional, kLabelSize, shown);
    const ImVec2 path_min(r.rect.Min.x + 31.0f, r.rect.Min.y);
    // Cuts a long path at the row's right edge; the clip is intersected with the current one, so a
    // half-scrolled row does not paint outside the list. The 31 units on the left stay free for
    // the status.
    dl->PushClipRect(path_min, r.rect.Max, true);
    ui::draw_text(dl, FontFamily::Proportional, kLabelSize, ImVec2(path_min.x, r.rect.GetCenter().y - path_size.y * 0.5f),
                  ui::to_imgui(view_colours::kText), shown);
    dl->PopClipRect();
    if (r.hovered) ImGui::SetTooltip("%s", shown.c_str());
    return r.clicked;
}

// Returns early while the list is loading or failed, before the selection is touched; the diff is
// not drawn in those frames, but it comes back with the list.
void show_changes(std::string_view view_key, const Source& source) {
    // A view left alone asks again once a refresh is due (just past the interval, as the
    // read ends after the ask that started it); the cache wakes the window sooner only
    // when a read found something new.
    ui::request_repaint_within(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kRefreshInterval + std::chrono::milliseconds(500)).count()));
    const Listing listing = source(std::nullopt);
    if (listing.loading) {
        git_spinner();
        ImGui::SameLine();
        plain_label("Reading Git changes…");
        return;
    }
    if (listing.error) {
        plain_label(*listing.error);
        return;
    }

    // Header: the repository folder's name, the whole root on hover.
    {
        const auto small = ui::text_style(ui::TextStyle::Small);
        ui::ScopedFont font(small.family, small.size);
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(view_colours::kSecondary));
        ImGui::TextUnformatted(repository_name(listing.root).c_str());
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", listing.root.c_str());
    }

    const ImGuiID selection_id = selected_git_file_id(view_key);
    auto& selections = git_view_memory().selections;
    std::optional<std::string> selected;
    if (auto it = selections.find(selection_id); it != selections.end()) selected = it->second;

    if (listing.files.empty()) plain_label("No changes in this workspace.");
    for (std::size_t i = 0; i < listing.files.size(); ++i) {
        const File& file = listing.files[i];
        // The row's identifier comes from its position and the view's selection identifier, so the
        // same position in two views does not clash.
        const ImGuiID row_id = ImHashData(&i, sizeof i, derived_id("git-row", selection_id));
        ImGui::KeepAliveID(row_id);  // not made by ImGui::GetID (see the switch)
        // A click changes the selection in the middle of the loop. Rows after the clicked one
        // already compare with the new path, while the clicked row and those before it show the
        // change on the next frame.
        const bool is_selected = selected && *selected == file.path;
        if (change_row(file, shown_git_path(file.path, listing.scope), is_selected, row_id)) selected = file.path;
    }

    if (selected) {
        // The selection is not checked against the files above, so a file that has left the list
        // is still asked for and the source's answer, text or error, is shown.
        const Listing diff = source(selected);
        if (narrow_window()) {
            if (!show_narrow_file_diff(selection_id, *selected, diff)) selected.reset();
        } else {
            const std::string title = "File changes · " + *selected + diff_window_id(selection_id);
            ImGui::SetNextWindowSize(ImVec2(850, 580), ImGuiCond_FirstUseEver);
            bool open = true;
            // Begin returns false for a collapsed window, which skips the content; End must be
            // called either way.
            if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoSavedSettings))
                show_diff_window_body(diff, selection_id);
            ImGui::End();
            if (!open) selected.reset();
        }
    }

    // Written back only here, after the rows and the diff's close control had their say. An erased
    // entry means that no diff is open, and the next frame starts without one.
    if (selected)
        selections[selection_id] = *selected;
    else
        selections.erase(selection_id);
}

// The process cache wakes the window when a refresh stored its result.
GitChangesCache& with_wakeup(GitChangesCache& cache) {
    static std::once_flag once;
    // Only the process-wide cache gets the wake-up, once, on the first draw that uses it; another
    // cache passed in keeps whatever it was given.
    if (&cache == &process_git_changes_cache()) std::call_once(once, [&] { cache.set_wakeup(ui::wake_window); });
    return cache;
}

}  // namespace

bool show_history_or_changes_switch(std::string_view view_key, float bleed) {
    auto& switches = git_view_memory().switches;
    const ImGuiID id = switch_id(view_key);
    bool changes = false;
    // A view without an entry shows the history.
    if (auto it = switches.find(id); it != switches.end()) changes = it->second;

    const float height = narrow_window() ? 44.0f : 32.0f;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // The strip only reserves the layout space, without an identifier; the clicks belong to the
    // two halves below.
    const ui::Response strip = ui::allocate(ImVec2(width, height), 0, ui::Sense::Hover);
    // The bleed widens the strip to the left only: 300 wide with a bleed of 8 is drawn 308 wide,
    // with halves of 154.
    const ImRect drawn(ImVec2(strip.rect.Min.x - bleed, strip.rect.Min.y), strip.rect.Max);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The strip reaches through the panel's margin, outside the content's clip rectangle.
    ImGui::PushClipRect(drawn.Min, drawn.Max, false);
    dl->AddRectFilled(drawn.Min, drawn.Max, ui::to_imgui(view_colours::kSwitchFill));
    dl->AddRect(ImVec2(drawn.Min.x + 0.5f, drawn.Min.y + 0.5f), ImVec2(drawn.Max.x - 0.5f, drawn.Max.y - 0.5f),
                ui::to_imgui(view_colours::kSwitchOutline), 0.0f, 0, 1.0f);

    const float half = drawn.GetWidth() * 0.5f;
    const char* labels[2] = {"History", "File changes"};
    ImRect halves[2] = {ImRect(drawn.Min, ImVec2(drawn.Min.x + half, drawn.Max.y)),
                        ImRect(ImVec2(drawn.Min.x + half, drawn.Min.y), drawn.Max)};
    ui::Response responses[2];
    // Both halves take their input before either is painted, so a click moves the highlight on
    // both within the same frame.
    for (int i = 0; i < 2; ++i) {
        const ImGuiID half_id = derived_id(labels[i], id);
        // Identifiers not made by ImGui::GetID must be kept alive by hand, or a press held
        // over several frames is dropped.
        ImGui::KeepAliveID(half_id);
        responses[i] = ui::interact(halves[i], half_id, ui::Sense::Click);
        if (responses[i].clicked) changes = i == 1;
    }
    for (int i = 0; i < 2; ++i) {
        const bool selected = changes == (i == 1);
        ImRect inner = halves[i];
        inner.Expand(-2.0f);
        if (selected) {
            ui::paint_gradient_rect(dl, inner.Min, inner.Max, view_colours::kSelectedRow, view_colours::kSelectedRow,
                                    view_colours::kGradientBottom, view_colours::kGradientBottom);
            dl->AddLine(ImVec2(inner.Min.x, inner.Max.y), inner.Max, ui::to_imgui(view_colours::kAccent), 2.0f);
        } else if (responses[i].hovered) {
            dl->AddRectFilled(inner.Min, inner.Max, ui::to_imgui(view_colours::kHovered));
        }
        draw_centred(dl, halves[i], labels[i], selected ? view_colours::kText : view_colours::kSecondary);
        if (responses[i].focused) dl->AddRect(inner.Min, inner.Max, ui::to_imgui(view_colours::kAccent), 0.0f, 0, 1.0f);
    }
    ImGui::PopClipRect();
    switches[id] = changes;
    return changes;
}

void set_history_or_changes(std::string_view view_key, bool changes) {
    git_view_memory().switches[switch_id(view_key)] = changes;
}

bool history_or_changes(std::string_view view_key) {
    const auto& switches = git_view_memory().switches;
    auto it = switches.find(switch_id(view_key));
    return it != switches.end() && it->second;
}

ImGuiID selected_git_file_id(std::string_view view_key) { return derived_id("selected-git-file", view_key); }

std::vector<FileDiffWindow> file_diff_windows_shown() {
    std::vector<FileDiffWindow> shown;
    for (const auto& [selection, path] : git_view_memory().selections) {
        std::string window = diff_window_id(selection);
        // The lookup works by the part from "###" on, without the title. WasActive tells of the
        // previous frame, so the answer does not depend on whether the view was drawn yet in this
        // one; a selection shown in the narrow modal has no such window active and is left out.
        if (ImGuiWindow* w = ImGui::FindWindowByName(window.c_str()); w && w->WasActive)
            shown.push_back({std::move(window), selection});
    }
    return shown;
}

// Takes effect when the view is next drawn. A call made while show_changes runs would be undone by
// its write-back.
void close_file_diff(ImGuiID selection) { git_view_memory().selections.erase(selection); }

std::optional<std::string> selected_git_file(std::string_view view_key) {
    auto& selections = git_view_memory().selections;
    auto it = selections.find(selected_git_file_id(view_key));
    if (it == selections.end()) return std::nullopt;
    return it->second;
}

void show_local_git_changes(std::string_view view_key, const std::string& folder, GitChangesCache& cache) {
    GitChangesCache& source = with_wakeup(cache);
    show_changes(view_key, [&](const std::optional<std::string>& selected) { return source.snapshot(folder, selected); });
}

Listing poll_remote_git_changes(const RemoteGitViewer& viewer, const std::optional<std::string>& selected) {
    // Document and viewer both enter the identifier, so each file has its own interval: selecting
    // another file is requested at once, even when the list was requested a second ago.
    const ImGuiID id = derived_id(git_document_key(GitDocument{selected}), derived_id("git-remote-poll", viewer.identity));
    auto& polls = git_view_memory().remote_polls;
    std::optional<double> last;
    if (auto it = polls.find(id); it != polls.end()) last = it->second;
    Listing listing = poll_remote_git_changes(viewer, selected, ImGui::GetTime(), last);
    // The time stays empty until a request was queued, so a refused first request leaves no entry
    // and is tried again on the next poll.
    if (last) polls[id] = *last;
    return listing;
}

void show_hosted_git_changes(std::string_view view_key, const RemoteGitViewer& viewer) {
    show_changes(view_key, [&](const std::optional<std::string>& selected) {
        return poll_remote_git_changes(viewer, selected);
    });
}

void show_remote_window_git_changes(std::string_view view_key, const RemoteGitViewer& viewer) {
    show_hosted_git_changes(view_key, viewer);
}

std::string shown_git_path(std::string_view path, std::string_view scope) {
    // With the scope "src/ui", "src/ui/a.cpp" becomes "a.cpp", while "src/uix.cpp" stays whole
    // because no slash follows the scope. The size test comes first, so the index is within the
    // path.
    if (path.size() > scope.size() && path.starts_with(scope) && path[scope.size()] == '/')
        return std::string(path.substr(scope.size() + 1));
    return std::string(path);
}

std::string repository_name(std::string_view root) {
    while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.remove_suffix(1);
    // Both separators count, as a root may be a Windows path: "/home/me/app/" and "C:\work\app"
    // both give "app". A root of "/" alone is stripped to nothing and gives an empty name.
    const std::size_t cut = root.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? root : root.substr(cut + 1));
}

ui::Color git_status_colour(std::string_view status) {
    if (status.find('M') != std::string_view::npos) return view_colours::kModified;
    if (status.find('D') != std::string_view::npos) return view_colours::kDeleted;
    return view_colours::kAccent;
}

std::string_view trimmed_status(std::string_view status) {
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!status.empty() && white(status.front())) status.remove_prefix(1);
    while (!status.empty() && white(status.back())) status.remove_suffix(1);
    // Points into the argument, so it must not outlive it; " M" and "M " both become "M", and a
    // blank status becomes empty.
    return status;
}

}  // namespace kestrane::git
