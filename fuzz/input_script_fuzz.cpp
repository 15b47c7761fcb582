// Fuzz target: input scripts from any bytes. Each input is read as a script; one that reads is
// played for a few frames into a small interface scene. Reading either works or fails with a line
// and a reason, and playing either runs, fails or waits, never crashing, hanging or filling memory.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/core/log.h"
#include "engine/core/scene_manager.h"
#include "engine/core/world.h"
#include "engine/setup/setup.h"
#include "engine/ui/input_script.h"
#include "fuzz/fuzz_folder.h"

namespace {

constexpr int kFramesPerInput = 20;

engine::World& world() {
  static engine::World* w = [] {
    engine::set_log_echo(false);
    const std::filesystem::path data = fuzz_support::data_folder("input_script");
    auto* made = new engine::World(engine::WorldPaths{std::filesystem::path(STOPLINE_SOURCE_DIR) / "assets", data, data / "cache"}, 1);
    engine::setup(*made, {.ads = engine::SetupOptions::Ads::Scripted});
    made->scenes().load_text("Fuzz", R"({"objects": [
      {"id": "canvas", "name": "Canvas", "components": [{"type": "Canvas"}], "children": [
        {"id": "label", "name": "Label", "components": [{"type": "RectTransform"}, {"type": "Text", "text": "hi"}]},
        {"id": "box", "name": "Box", "components": [
          {"type": "RectTransform", "size": [200, 100]}, {"type": "Image"},
          {"type": "Button", "on_click": [{"target": "@hidden", "component": "Popup", "call": "back"}]}]},
        {"id": "hidden", "name": "Hidden", "components": [{"type": "RectTransform"}, {"type": "Popup"}]}]}]})",
                             "fuzz.json");
    return made;
  }();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  engine::World& w = world();
  engine::InputScript script;
  std::string error;
  if (!script.parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.input", error)) return 0;
  script.attach(*w.subsystem<engine::InputEvents>());
  for (int i = 0; i < kFramesPerInput && !script.finished() && !script.failed(); ++i) w.frame(1.0 / 60);
  script.detach();
  return 0;
}
