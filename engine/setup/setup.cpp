/*
 * Prepares a launch in two stages: process-wide state first, then newly made subsystems moved into
 * the world, which owns them from then on.
 */
#include "engine/setup/setup.h"

#include <memory>

#include "engine/android/simulated.h"
#include "engine/ads/ads.h"
#include "engine/ads/simulated.h"
#include "engine/audio/audio.h"
#include "engine/audio/sdl_audio.h"
#include "engine/core/launch.h"
#include "engine/core/registry.h"
#include "engine/core/settings.h"
#include "engine/core/world.h"
#include "engine/net/web.h"
#include "engine/physics/physics.h"
#include "engine/tween/tween.h"
#include "engine/ui/events.h"

namespace engine {

void setup(World& world, const SetupOptions& options) {
  reset_launch_values();
  Registry::instance().fill_all();
  // One line per subsystem.
  if (options.physics) world.add_subsystem(std::make_unique<PhysicsWorld>());
  if (options.tweens) world.add_subsystem(std::make_unique<Tweens>());
  // The constructor makes this instance the current event system, so the latest world set up with
  // input holds that place; destroying an earlier instance leaves it untouched.
  if (options.input) world.add_subsystem(std::make_unique<InputEvents>());
  if (options.web) world.add_subsystem(std::make_unique<Web>(world.paths().cache));
  // The setting is read once, here, so it must hold its value before setup is called.
  if (options.android)
    world.add_subsystem(std::make_unique<android::SimulatedAndroid>(
        android::package_list(settings().get("android_installed_packages"))));
  // Ads::None matches neither test, so no network is added.
  if (options.ads == SetupOptions::Ads::Simulated) world.add_subsystem(std::make_unique<SimulatedAdNetwork>());
  if (options.ads == SetupOptions::Ads::Scripted) world.add_subsystem(std::make_unique<ScriptedAdNetwork>());
  // Added whatever the options say; audible only steers the choice of device. The opener is passed
  // as a callback, so handing it over opens nothing by itself.
  world.add_subsystem(std::make_unique<AudioService>(select_audio_device(options.audible, [&](std::string& why) {
    return open_sdl_audio(audio_clips(), world.paths().assets, why);
  })));
}

}  // namespace engine
