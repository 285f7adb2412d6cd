// One remote workspace view drawn in real ImGui frames over a fake viewer snapshot, as the
// window tests drive it: what it sends (or is refused), what it asks the viewer for, the
// texts it drew and where the borrowed views placed their controls. Also the JSON helpers
// the tests build the host's documents with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "remote/window/window.h"
#include "remote/window_support.h"
#include "store/settings_json.h"
#include "ui/imgui_fixture.h"

namespace kestrane::remote::testing {

// The part of a host's workspace document every test needs: the record and its revision.
inline json::Value workspace_document_of(const store::Workspace& w, std::string revision) {
  auto record = json::to_value(w);
  EXPECT_TRUE(record);
  json::Value doc = json::Value::object();
  if (record) doc["workspace"] = *record;
  doc["revision"] = std::move(revision);
  return doc;
}

struct ViewHarness : RecordingView {
  ui::testing::ImGuiFixture fixture;
  WorkspaceUiState state;
  std::map<std::string, std::array<float, 4>> controls;

  explicit ViewHarness(ImVec2 display = ImVec2(1200, 900)) : fixture(display, true) {}

  // The recording io, with the controls the views note and the borrowed views place kept
  // in `controls`.
  RemoteWindowIo io() {
    RemoteWindowIo io = io_of();
    io.controls = &controls;
    io.note_control = [this](std::string_view name) {
      const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
      controls[std::string(name)] = {min.x, min.y, max.x - min.x, max.y - min.y};
    };
    return io;
  }
  void draw() {
    lines.clear();
    show_remote_workspace(io(), state);
  }
  void frame() {
    fixture.mouse(-100, -100);
    fixture.frame([&] { draw(); });
  }
  // The documents the view asked to read, in order.
  std::vector<sync::Document> read_documents() const {
    std::vector<sync::Document> out;
    for (const auto& c : requested)
      if (const auto* read = std::get_if<sync::control::Read>(&c)) out.push_back(read->request.document);
    return out;
  }
  // One click at the middle of a control a borrowed view placed in the last frame.
  void click(const std::string& control) {
    frame();
    auto it = controls.find(control);
    std::string known;
    for (const auto& [k, r] : controls) known += k + " ";
    ASSERT_NE(it, controls.end()) << control << " among " << known;
    const auto& [x, y, w, h] = it->second;
    ui::testing::click(fixture, x + w / 2, y + h / 2, [&] { draw(); });
  }
};

}  // namespace kestrane::remote::testing
