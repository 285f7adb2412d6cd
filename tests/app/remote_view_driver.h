// A remote view of a hosted workspace, drawn between the host's frames in the same ImGui
// context: its window covers the display while it draws, and the mouse leaves it before
// the host's frame, so a click reaches only the view. `hold` keeps drawing the last
// snapshot, as a view whose documents have not moved.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/host_viewer.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "remote/window/window.h"
#include "support/eventually.h"
#include "support/imgui_text_capture.h"

namespace kestrane::app::testing {

struct RemoteViewDriver {
  explicit RemoteViewDriver(HostedApp& t, ImVec2 display = ImVec2(1200, 900)) : t(t), viewer(t), display(display) {}
  ~RemoteViewDriver() {
    if (own_context) {
      ImGuiContext* host_context = ImGui::GetCurrentContext();
      ImGui::DestroyContext(own_context);
      ImGui::SetCurrentContext(host_context);
    }
  }
  RemoteViewDriver(const RemoteViewDriver&) = delete;
  RemoteViewDriver& operator=(const RemoteViewDriver&) = delete;

  // Gives the view a GUI context of its own (sharing the host's fonts, keys mapped one to
  // one), as a viewer's window has; the host's context stays current. Returns it.
  ImGuiContext* use_own_context() {
    ImGuiContext* host_context = ImGui::GetCurrentContext();
    own_context = ImGui::CreateContext(ImGui::GetIO().Fonts);
    own_context->IO.IniFilename = nullptr;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) own_context->IO.KeyMap[k] = k;
    ImGui::SetCurrentContext(host_context);
    context = own_context;
    return own_context;
  }

  void draw(float x = -FLT_MAX, float y = -FLT_MAX, bool down = false) {
    if (!hold) {
      snapshot = viewer.snapshot();
      if (adjust) adjust(snapshot);
    }
    ImGuiIO& io = context ? context->IO : ImGui::GetIO();
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = down;
    io.MouseWheel = std::exchange(wheel, 0.0f);
    lines.clear();
    remote::RemoteWindowIo rio;
    rio.view = &snapshot;
    rio.submit = [this](actions::Action a) -> std::expected<std::string, std::string> {
      submitted.push_back(viewer.submit(std::move(a)));
      return submitted.back();
    };
    rio.request = [this](sync::ClientControl c) {
      viewer.request(c);
      return platform::SendResult::Sent;
    };
    rio.now = std::chrono::steady_clock::now();
    rio.lines = &lines;
    // Controls are found both ways the views report them: by a note as they are drawn,
    // and as the rectangles the borrowed views keep.
    rio.note_control = [this](std::string_view name) {
      const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
      controls[std::string(name)] = {min.x, min.y, max.x - min.x, max.y - min.y};
    };
    rio.controls = &controls;
    ImGuiContext* host_context = ImGui::GetCurrentContext();
    if (context) ImGui::SetCurrentContext(context);
    if (before_frame) before_frame(rio);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("remote-view", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    const auto body = [&] {
      remote::show_remote_workspace(rio, state);
      if (state.side_tab) remote::show_remote_side_panel(rio, state, ImVec2(0, 0), display);
    };
    if (capture)
      text = kestrane::testing::capture_text(body);
    else
      body();
    ImGui::End();
    ImGui::Render();
    if (after_frame) after_frame();
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    io.MouseDown[0] = false;
    ImGui::SetCurrentContext(host_context);
  }
  // Turns of the view and the host until `done`; false when it never came.
  bool until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + kestrane::testing::kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
      draw();
      if (done()) return true;
      if (!viewer.pump()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // One click in the middle of the control where the last frame drew it: the id of the
  // command it sent, if any.
  std::optional<std::string> click(const std::string& control) {
    draw();
    draw();
    auto it = controls.find(control);
    EXPECT_NE(it, controls.end()) << control;
    if (it == controls.end()) return std::nullopt;
    const std::size_t before = submitted.size();
    const auto [x, y, w, h] = it->second;
    draw(x + w / 2, y + h / 2);
    draw(x + w / 2, y + h / 2, true);
    draw(x + w / 2, y + h / 2, false);
    EXPECT_LE(submitted.size(), before + 1) << control;
    if (submitted.size() == before) return std::nullopt;
    return submitted.back();
  }
  // Turns the wheel over `area` (a control the views noted, such as an area that scrolls on
  // its own) until `control` lies inside it, as a person brings a control into sight before
  // clicking it; false when it never came.
  bool scroll_into_sight(const std::string& control, const std::string& area) {
    for (int turn = 0; turn < 40; ++turn) {
      draw();
      draw();
      const auto c = controls.find(control), a = controls.find(area);
      if (c == controls.end() || a == controls.end()) return false;
      const auto [cx, cy, cw, ch] = c->second;
      const auto [ax, ay, aw, ah] = a->second;
      if (cy >= ay && cy + ch <= ay + ah) return true;
      wheel = cy < ay ? 1.0f : -1.0f;
      draw(ax + aw / 2, ay + ah / 2);
    }
    return false;
  }
  bool shows(std::string_view text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
  // The host's receipt once it is past Accepted and Executing: a copy, since the next
  // draw replaces the snapshot it was read from.
  std::optional<sync::reply::CommandReceipt> settled(const std::string& id) const {
    auto it = snapshot.command_replies.find(id);
    if (it == snapshot.command_replies.end()) return std::nullopt;
    const auto* r = std::get_if<sync::reply::CommandReceipt>(&it->second);
    if (!r || r->outcome == manager::CommandState::Accepted || r->outcome == manager::CommandState::Executing)
      return std::nullopt;
    return *r;
  }
  // Whether the command's reply is final: a refusal, or a receipt past Executing.
  bool receipt_done(const std::string& id) const {
    auto it = snapshot.command_replies.find(id);
    return it != snapshot.command_replies.end() &&
           (!std::holds_alternative<sync::reply::CommandReceipt>(it->second) || settled(id).has_value());
  }

  HostedApp& t;
  TransportViewer viewer;
  ImVec2 display;
  remote::WorkspaceUiState state;
  remote::ViewerSnapshot snapshot;
  bool hold = false;
  float wheel = 0;  // the next frame's turn of the wheel
  // Set by a test: what it changes in each new snapshot, and the steps the window runs
  // before and after a frame of the view.
  std::function<void(remote::ViewerSnapshot&)> adjust;
  std::function<void(const remote::RemoteWindowIo&)> before_frame;
  std::function<void()> after_frame;
  // Set by a test whose view keeps the keyboard across the host's frames: the view's own
  // GUI context (sharing the host's fonts), as a viewer's window has.
  ImGuiContext* context = nullptr;
  ImGuiContext* own_context = nullptr;  // made by use_own_context, destroyed with the driver
  std::vector<std::string> lines;
  // Set by a test: each frame's drawn text (labels, buttons, rows) is kept in `text`.
  bool capture = false;
  std::string text;
  std::vector<std::string> submitted;
  std::map<std::string, std::array<float, 4>> controls;
};

}  // namespace kestrane::app::testing
