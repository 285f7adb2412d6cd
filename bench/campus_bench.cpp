// One frame of the campus canvas with 12 rooms of 8 desks each (a quarter of the agents
// working, so their lights glow), drawn headless: a real Dear ImGui context with the real
// fonts, no renderer. The second case zooms in so that most rooms lie outside the canvas.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "campus/campus.h"
#include "imgui.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace {

void campus_frames(benchmark::State& state, float zoom) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1600, 1000);
  kestrane::ui::load_fonts(*io.Fonts);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  io.Fonts->SetTexID(ImTextureID(1));
  kestrane::ui::install_theme();

  constexpr std::size_t kRooms = 12, kDesks = 8;
  std::vector<std::string> names;
  std::vector<std::size_t> seats;
  std::vector<std::vector<kestrane::campus::DeskCard>> cards(kRooms);
  kestrane::campus::CollaborationIndexes indexes;
  for (std::size_t r = 0; r < kRooms; ++r) {
    names.push_back("Room " + std::to_string(r));
    seats.push_back(kDesks);
    for (std::size_t d = 0; d < kDesks; ++d) {
      kestrane::campus::DeskCard c;
      c.display_name = "Agent " + std::to_string(r) + "-" + std::to_string(d);
      c.desk_key = 64 + r * kDesks + d;
      c.activity_text = "Reading the build log and the failing test";
      c.status_code = d % 4 == 0 ? 2 : 0;
      c.kind = d == 0 ? 1 : 0;
      c.colour = kestrane::ui::Color::rgb(85, 235, 193);
      cards[r].push_back(c);
      indexes.editor_desks.insert(c.desk_key);
      indexes.desk_roles[c.desk_key] = {static_cast<std::uint8_t>(d % 8)};
    }
  }
  kestrane::campus::RoomFrames frames;
  kestrane::campus::CampusInput in;
  in.room_names = names;
  in.seats = seats;
  in.room_frames = &frames;
  in.desk_cards = cards;
  in.indexes = &indexes;
  in.selection = 65;

  auto frame = [&] {
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    benchmark::DoNotOptimize(kestrane::campus::show_campus(in));
    ImGui::End();
    ImGui::Render();
  };
  frame();
  auto camera = kestrane::campus::campus_camera(0);
  camera->zoom = zoom;
  kestrane::campus::set_campus_camera(0, *camera);
  for (auto _ : state) frame();
  kestrane::ui::reset_fonts();
  ImGui::DestroyContext(context);
}

void BM_CampusFrame12Rooms8Desks(benchmark::State& state) { campus_frames(state, 1.0f); }
void BM_CampusFrameZoomedIn(benchmark::State& state) { campus_frames(state, 3.0f); }

}  // namespace

BENCHMARK(BM_CampusFrame12Rooms8Desks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CampusFrameZoomedIn)->Unit(benchmark::kMicrosecond);
