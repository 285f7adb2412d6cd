/*
 * Draws the controls that start, resume or change an agent's conversation. Nothing is carried out
 * here: a clicked button comes back as a request for the caller to act on, while the model choice
 * and the edit permission are written straight into the caller's variables. Controls are closed
 * off with end_pane_row(), so that a surrounding RowPane can scroll and size itself without
 * cutting through them.
 */
#include "inspector/setup.h"

#include "inspector/form_style.h"
#include "inspector/row_pane.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

namespace kestrane::inspector {
namespace {

void small_label(const char* text) {
  ui::ScopedFont font(ui::FontFamily::Proportional, 11.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kMuted));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
  // The label ends its own row, so callers add no end_pane_row() after it.
  end_pane_row();
}

}  // namespace

// Only the shown text changes: an empty choice stays empty in the variable and in the
// CreateSession request.
std::string setup_model_text(const std::string& model_choice) {
  return model_choice.empty() ? std::string("Provider default") : model_choice;
}

// Draws nothing once there is a session id or the agent is stopped. Otherwise a saved session
// decides between retrying it and creating a new one; a disabled button reports no click, so no
// request leaves while a prompt is in flight.
std::optional<console::SessionSetupAction> show_resume_failure(bool ready, bool prompt_in_flight, bool has_session_id,
                                                               bool has_saved_session, bool stopped) {
  if (has_session_id || stopped) return std::nullopt;
  std::optional<console::SessionSetupAction> request;
  ScopedFormStyle style;
  ImGui::BeginDisabled(!ready || prompt_in_flight);
  if (has_saved_session) {
    small_label(kOriginalNotLoaded);
    if (ImGui::Button("Retry original session")) request = console::AcpRetry{};
  } else if (ImGui::Button("Create conversation")) {
    request = console::AcpCreate{};
  }
  end_pane_row();
  ImGui::EndDisabled();
  return request;
}

std::optional<console::SessionSetupAction> show_conversation_setup(
    const SetupState& state, const std::vector<std::pair<std::string, std::string>>& models,
    std::string& model_choice, bool& allow_edits, bool& coordination) {
  std::optional<console::SessionSetupAction> request;
  const bool can_act = state.ready && !state.busy;
  if (!state.stopped && !state.has_thread) {
    ScopedFormStyle style;
    if (state.has_saved_session) {
      ImGui::TextWrapped("%s", kSavedNotResumed);
      end_pane_row();
      ImGui::BeginDisabled(!can_act);
      if (ImGui::Button("Retry resume")) request = console::RetryResume{};
      ImGui::EndDisabled();
      end_pane_row();
    } else {
      ImGui::Separator();
      const std::string shown = setup_model_text(model_choice);
      const bool open = ui::begin_picker("Model", shown.c_str());
      if (state.note_control) state.note_control("setup-model");
      if (open) {
        if (ImGui::Selectable("Provider default", model_choice.empty())) model_choice.clear();
        for (std::size_t i = 0; i < models.size(); ++i) {
          // Two models may show the same name; the index keeps their ImGui ids apart.
          ImGui::PushID(static_cast<int>(i));
          if (ImGui::Selectable(models[i].second.c_str(), model_choice == models[i].first))
            model_choice = models[i].first;
          if (state.note_control) state.note_control("setup-model-" + std::to_string(i));
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      // Called after EndCombo(), when the pane's window is current again; inside the open list's
      // own window it would do nothing.
      end_pane_row();
      ImGui::Checkbox("Allow edits in this workspace", &allow_edits);
      end_pane_row();
      ImGui::Checkbox("Enable workspace coordination tools", &coordination);
      end_pane_row();
      small_label(kCoordinationNote);
      small_label(kReadOnlyNote);
      ImGui::BeginDisabled(!can_act);
      if (ImGui::Button("Create conversation"))
        request = console::CreateSession{model_choice, allow_edits, coordination};
      if (state.note_control) state.note_control("setup-create");
      ImGui::EndDisabled();
      end_pane_row();
    }
  }
  ImGui::Separator();
  if (state.has_thread && !state.stopped) {
    ScopedFormStyle style;
    // The choice stays open on a live thread: it is saved with the agent and its sandbox
    // applies from the next turn.
    ImGui::Checkbox("Allow edits in this workspace", &allow_edits);
    if (state.note_control) state.note_control("setup-allow-edits");
    end_pane_row();
    small_label(kEditsNextTurnNote);
    if (coordination) {
      if (ImGui::Button("Disable workspace coordination")) request = console::DisableCoordination{};
      end_pane_row();
    } else {
      // The box starts unticked in each frame and a tick only sends the request. `coordination` is
      // not changed here, so the box shows unticked again in the next frame until the caller sets
      // the flag, which swaps it for the disable button.
      bool ticked = false;
      if (ImGui::Checkbox("Enable workspace coordination tools", &ticked) && ticked)
        request = console::EnableCoordination{};
      if (state.note_control) state.note_control("setup-coordination");
      end_pane_row();
      small_label(kCoordinationNote);
    }
  }
  return request;
}

}  // namespace kestrane::inspector
