// One frame of the campus canvas with 12 rooms of 8 desks each (a quarter of the agents
// working, so their lights glow), drawn headless: a real Dear ImGui context with the real
// fonts, no renderer. The second case zooms in so that most rooms lie outside the canvas.
// The link cases draw 512 agents in 12 rooms with 1024 workflow links: a pan frame (the
// routes come from the cache), a zoom step (every route is chosen again), and the route
// pass of a zoom step alone.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "campus/campus.h"
#include "imgui.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace {

// A Dear ImGui context of 1600 × 1000 with the real fonts and the theme, no renderer; a
// frame draws the canvas in a full-window host.
class HeadlessCampus {
 public:
  HeadlessCampus() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600, 1000);
    // As the window's OpenGL renderer does: large draw lists are split at 64K vertices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    kestrane::ui::load_fonts(*io.Fonts);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(ImTextureID(1));
    kestrane::ui::install_theme();
  }
  ~HeadlessCampus() {
    kestrane::ui::reset_fonts();
    ImGui::DestroyContext(context_);
  }
  void frame(const kestrane::campus::CampusInput& in) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    benchmark::DoNotOptimize(kestrane::campus::show_campus(in));
    ImGui::End();
    ImGui::Render();
  }

 private:
  ImGuiContext* context_;
};

void campus_frames(benchmark::State& state, float zoom) {
  HeadlessCampus headless;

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

  headless.frame(in);
  auto camera = kestrane::campus::campus_camera(0);
  camera->zoom = zoom;
  kestrane::campus::set_campus_camera(0, *camera);
  for (auto _ : state) headless.frame(in);
}

// 512 agents in 12 rooms of 2000 × 900 (three columns of rooms), 1024 links between
// them with roles, a third of them collaborations.
struct LinkedCampus {
  std::vector<std::string> names;
  std::vector<std::size_t> seats;
  std::vector<std::vector<kestrane::campus::DeskCard>> cards;
  kestrane::campus::RoomFrames frames;
  kestrane::campus::CollaborationIndexes indexes;

  LinkedCampus() {
    using kestrane::store::Specialty;
    constexpr std::size_t kRooms = 12, kAgents = 512, kLinks = 1024;
    cards.resize(kRooms);
    for (std::size_t r = 0; r < kRooms; ++r) {
      names.push_back("Room " + std::to_string(r));
      seats.push_back(48);
      frames[r] = {static_cast<float>(r % 3) * 2100.0f, static_cast<float>(r / 3) * 1100.0f, 2000, 900};
    }
    for (std::size_t a = 0; a < kAgents; ++a) {
      kestrane::campus::DeskCard c;
      c.display_name = "Agent " + std::to_string(a);
      c.desk_key = 64 + a;
      c.agent = 1000 + a;
      c.activity_text = "Reading the build log";
      c.colour = kestrane::ui::Color::rgb(85, 235, 193);
      cards[a % kRooms].push_back(c);
      indexes.editor_desks.insert(c.desk_key);
      indexes.desk_roles[c.desk_key] = {static_cast<std::uint8_t>(a % 8)};
    }
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> agent(0, kAgents - 1);
    for (std::size_t k = 0; k < kLinks; ++k) {
      const std::size_t from = agent(rng);
      std::size_t to = agent(rng);
      if (to == from) to = (to + 1) % kAgents;
      indexes.links.push_back(kestrane::campus::CanvasLink{
          k % 5 == 0 ? "route " + std::to_string(k) : "", 1000 + from, 1000 + to,
          k % 3 == 0 ? kestrane::store::LinkKind::Collaborate : kestrane::store::LinkKind::Handoff,
          static_cast<Specialty>(from % 8), static_cast<Specialty>(to % 8), 64 + from, 64 + to, k % 7 != 0});
    }
    indexes.link_rules.resize(kLinks);
    indexes.workspace_key = "local:1";
  }
  kestrane::campus::CampusInput input() const {
    kestrane::campus::CampusInput in;
    in.room_names = names;
    in.seats = seats;
    in.room_frames = &frames;
    in.desk_cards = cards;
    in.indexes = &indexes;
    return in;
  }
};

// Pan (`zoom_step` false) or zoom (true) frames of the linked campus.
void linked_campus_frames(benchmark::State& state, bool zoom_step) {
  HeadlessCampus headless;
  const LinkedCampus campus;
  const kestrane::campus::CampusInput in = campus.input();
  auto frame = [&] { headless.frame(in); };
  frame();
  auto camera = *kestrane::campus::campus_camera(0);
  camera.zoom = 1.5f;  // the rooms fill the canvas
  kestrane::campus::set_campus_camera(0, camera);
  frame();
  std::size_t recomputed = 0, searches = 0, frames = 0;
  for (auto _ : state) {
    camera = *kestrane::campus::campus_camera(0);
    if (zoom_step)
      camera.zoom = frames % 2 == 0 ? 1.55f : 1.5f;
    else
      camera.pan += ImVec2(frames % 60 < 30 ? 3.0f : -3.0f, 1.0f);
    kestrane::campus::set_campus_camera(0, camera);
    frame();
    const auto facts = kestrane::campus::last_campus_frame(0);
    recomputed += facts->route_pass.recomputed;
    searches += facts->route_pass.searches;
    ++frames;
  }
  state.counters["recomputes_per_frame"] = static_cast<double>(recomputed) / static_cast<double>(frames);
  state.counters["lane_searches_per_frame"] = static_cast<double>(searches) / static_cast<double>(frames);
}

// The route pass alone on the linked campus's world rects at a new scale each time.
void BM_RoutePassZoomStep(benchmark::State& state) {
  const LinkedCampus campus;
  std::map<std::uint64_t, ImRect> rects;
  for (std::size_t r = 0; r < campus.cards.size(); ++r) {
    const auto& f = campus.frames.at(r);
    const ImRect room(ImVec2(f[0], f[1]), ImVec2(f[0] + f[2], f[1] + f[3]));
    const std::size_t columns = kestrane::campus::desk_columns(room.GetWidth());
    for (std::size_t j = 0; j < campus.cards[r].size(); ++j)
      rects[campus.cards[r][j].desk_key] = kestrane::campus::desk_rect(room, columns, j, false, 0, std::nullopt);
  }
  kestrane::campus::RouteGeometryCache cache;
  float scale = 0.5f;
  for (auto _ : state) {
    scale = scale == 0.5f ? 0.52f : 0.5f;
    benchmark::DoNotOptimize(kestrane::campus::route_links(cache, campus.indexes.links, rects,
                                                           kestrane::campus::RouteScale::world(scale)));
  }
}

void BM_CampusFrame512Agents1024LinksPan(benchmark::State& state) { linked_campus_frames(state, false); }
void BM_CampusFrame512Agents1024LinksZoomStep(benchmark::State& state) { linked_campus_frames(state, true); }

void BM_CampusFrame12Rooms8Desks(benchmark::State& state) { campus_frames(state, 1.0f); }
void BM_CampusFrameZoomedIn(benchmark::State& state) { campus_frames(state, 3.0f); }

}  // namespace

BENCHMARK(BM_CampusFrame12Rooms8Desks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CampusFrameZoomedIn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CampusFrame512Agents1024LinksPan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CampusFrame512Agents1024LinksZoomStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoutePassZoomStep)->Unit(benchmark::kMicrosecond);
