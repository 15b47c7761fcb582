// Cost of a press on an interface the size of the driving screen's (about 60 elements: panels of
// labels and buttons, a masked map, a steering wheel).
//
//   BM_InterfacePress          a press while the wheel turns every frame (the layout is kept and
//                              only the wheel placed again)
//   BM_InterfacePressNewTree   a press after a lifecycle change each time (the tree walked anew)
#include <benchmark/benchmark.h>

#include <filesystem>

#include "temp_dir.h"
#include "engine/core/log.h"
#include "engine/setup/setup.h"
#include "engine/core/world.h"
#include "engine/ui/layout.h"
#include "engine/ui/ui.h"

namespace {
namespace fs = std::filesystem;

struct BenchInterface {
  bench::TempDir dir{"ui-bench"};
  engine::World world{engine::WorldPaths{fs::path(STOPLINE_SOURCE_DIR) / "assets", dir.path() / "data", dir.path() / "cache"}, 1};
  engine::SceneObject* wheel = nullptr;
  engine::SceneObject* label = nullptr;

  engine::SceneObject& element(const char* name, engine::SceneObject& parent, engine::Vec2 at, engine::Vec2 size) {
    engine::SceneObject& o = world.create_object(name, &parent);
    auto& rt = o.add_component<engine::RectTransform>();
    rt.anchored_position = at;
    rt.size = size;
    return o;
  }

  BenchInterface() {
    engine::set_log_echo(false);
    engine::setup(world);
    engine::SceneObject& canvas = world.create_object("Canvas");
    canvas.add_component<engine::Canvas>();
    for (int p = 0; p < 6; ++p) {
      engine::SceneObject& panel = element("Panel", canvas, engine::Vec2(-500 + 200 * p, 250), engine::Vec2(180, 200));
      panel.add_component<engine::Image>();
      for (int i = 0; i < 6; ++i) label = &element("Label", panel, engine::Vec2(0, 80 - 30 * i), engine::Vec2(160, 24));
      engine::SceneObject& button = element("Button", panel, engine::Vec2(0, -80), engine::Vec2(160, 30));
      button.add_component<engine::Image>();
      button.add_component<engine::Button>();
    }
    engine::SceneObject& map = element("Map", canvas, engine::Vec2(-500, -100), engine::Vec2(200, 150));
    map.add_component<engine::RectMask>();
    for (int i = 0; i < 8; ++i) element("Road", map, engine::Vec2(-80 + 20 * i, 0), engine::Vec2(10, 300));
    wheel = &element("Wheel", canvas, engine::Vec2(-450, -250), engine::Vec2(200, 200));
    wheel->add_component<engine::Image>();
    element("Hub", *wheel, engine::Vec2(0), engine::Vec2(40, 40));
    engine::SceneObject& pedal = element("Pedal", canvas, engine::Vec2(500, -250), engine::Vec2(120, 120));
    pedal.add_component<engine::Image>();
    pedal.add_component<engine::Button>();
    world.frame(1.0 / 60);
  }
};

const engine::Vec2 kPedal(1140, 610);  // the pedal's centre on the reference screen

void BM_InterfacePress(benchmark::State& state) {
  BenchInterface ui;
  engine::InterfaceLayout layout;
  float angle = 0;
  for (auto _ : state) {
    angle += 1;
    ui.wheel->transform().set_local_rotation(engine::euler_to_quat(engine::Vec3(0, 0, angle)));
    benchmark::DoNotOptimize(layout.hit(ui.world, engine::kReferenceResolution, kPedal).handler);
  }
  if (!layout.button_at(ui.world, engine::kReferenceResolution, kPedal)) state.SkipWithError("the pedal was not hit");
}
BENCHMARK(BM_InterfacePress);

void BM_InterfacePressNewTree(benchmark::State& state) {
  BenchInterface ui;
  engine::InterfaceLayout layout;
  bool shown = true;
  for (auto _ : state) {
    shown = !shown;
    ui.label->set_active(shown);
    benchmark::DoNotOptimize(layout.hit(ui.world, engine::kReferenceResolution, kPedal).handler);
  }
  if (!layout.button_at(ui.world, engine::kReferenceResolution, kPedal)) state.SkipWithError("the pedal was not hit");
}
BENCHMARK(BM_InterfacePressNewTree);

}  // namespace
