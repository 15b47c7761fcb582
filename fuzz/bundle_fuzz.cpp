// Fuzz target: the content bundle reader, and for bundles that read well, the scene loader's check of
// every entry. Any bytes give a bundle or a clear refusal, never a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/log.h"
#include "engine/core/scene_manager.h"
#include "engine/core/world.h"
#include "engine/net/bundle.h"
#include "fuzz/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::unique_ptr<engine::World> world = [] {
    engine::set_log_echo(false);
    const std::filesystem::path dir = fuzz_support::data_folder("bundle");
    return std::make_unique<engine::World>(engine::WorldPaths{STOPLINE_SOURCE_DIR "/assets", dir, dir / "cache"});
  }();
  engine::Bundle bundle;
  std::string error;
  if (engine::read_bundle(std::string_view(reinterpret_cast<const char*>(data), size), bundle, error))
    engine::check_bundle_entries(bundle, world->scenes(), error);
  return 0;
}
