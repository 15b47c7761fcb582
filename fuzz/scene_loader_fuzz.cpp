// Fuzz target: scene files and templates from any bytes. Each input is loaded as a scene and, as
// a template, instantiated by a scene; a load either works or fails with an error, never crashes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/log.h"
#include "engine/core/scene_manager.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/tween/tween.h"
#include "fuzz/fuzz_folder.h"

namespace {

struct Setup {
  std::filesystem::path data = fuzz_support::data_folder("scene_loader");
  engine::World world{engine::WorldPaths{std::filesystem::path(STOPLINE_SOURCE_DIR) / "assets", data, data / "cache"}, 1};
  engine::PhysicsWorld physics;
  engine::Tweens tweens;
  Setup() {
    world.add_service(&physics);
    world.add_service(&tweens);
  }
};

Setup& setup() {
  static Setup* s = [] {
    engine::set_log_echo(false);
    return new Setup();
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  engine::World& world = setup().world;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  world.scenes().load_text("Fuzz", text, "fuzz.json");
  if (world.scenes().add_template("FuzzTemplate", text))
    world.scenes().load_text("FuzzInstance", R"({"objects": [{"template": "FuzzTemplate"}]})", "instance.json");
  world.scenes().load_text("Empty", R"({"objects": []})", "empty.json");
  return 0;
}
