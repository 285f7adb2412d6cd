// What the remote window's frame tests share: a fake viewer snapshot and a window io that
// records what the view sent, what it asked the viewer for and the lines it drew.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "store/settings_json.h"
#include "remote/window/window.h"

namespace kestrane::remote::testing {

// A host document written as JSON text in a test.
inline json::Value parsed(std::string_view text) {
  auto value = json::read_json_value(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// A document value as the viewer holds it.
inline sync::SharedTree shared(json::Value v) { return std::make_shared<const sync::Tree>(std::move(v)); }

// The host's workspace document of "api-server" (id 7) with its one room, Build (11, four
// desks), at revision "rev-1"; a test adds the members it draws.
inline json::Value api_server_workspace(bool administration = true) {
  store::Workspace w;
  w.id = 7;
  w.name = "api-server";
  w.groups = {"Build"};
  w.group_ids = {11};
  w.seats = {4};
  auto record = json::write_json(w);
  EXPECT_TRUE(record);
  json::Value doc = json::Value::object();
  doc["workspace"] = record ? parsed(*record) : json::Value::object();
  doc["revision"] = "rev-1";
  doc["administration"] = administration;
  return doc;
}

struct RecordingView {
  ViewerSnapshot view;
  std::vector<actions::Action> sent;
  std::vector<sync::ClientControl> requested;
  std::vector<std::string> lines;
  std::optional<std::string> refuse;  // set: every command is refused with this text
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(100);

  // Each submitted action is kept and gets the id "cmd-{n}" (unless refused); every
  // request is sent.
  RemoteWindowIo io_of() {
    RemoteWindowIo io;
    io.view = &view;
    io.submit = [this](actions::Action a) -> std::expected<std::string, std::string> {
      if (refuse) return std::unexpected(*refuse);
      sent.push_back(std::move(a));
      return "cmd-" + std::to_string(sent.size());
    };
    io.request = [this](sync::ClientControl c) {
      requested.push_back(std::move(c));
      return platform::SendResult::Sent;
    };
    io.now = now;
    io.lines = &lines;
    return io;
  }
  bool shows(std::string_view text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
};

}  // namespace kestrane::remote::testing
