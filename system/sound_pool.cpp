/*
 * Creates the Android sound-pool plugin and passes it the current activity; without a Java bridge
 * it does nothing.
 */
#include "system/sound_pool.h"

#include "engine/android/simulated.h"
#include "engine/core/launch.h"

using namespace engine;

android::JObject SoundPoolInit::activity;

void SoundPoolInit::start() {
  android::JavaBridge* b = android::bridge();
  if (!b) return;  // no Android: there is no plugin to start
  playerActivityContext = android::as_object(b->get_static(android::kPlayerClass, "currentActivity"));
  activity = b->new_object(android::kSoundPoolClass, {});
  if (activity) activity->call("initSound", {playerActivityContext});
}

STOPLINE_COMPONENT(SoundPoolInit) {}

// The plugin object is static and outlives its scene, so a new launch has to clear it.
STOPLINE_LAUNCH_RESET(SoundPoolInit) { SoundPoolInit::activity.reset(); }
