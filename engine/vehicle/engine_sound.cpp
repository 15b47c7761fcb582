/*
 * Keeps one looping sound in step with a vehicle: each update starts or adjusts it, or stops it
 * when the controller is missing or its engine is off. Pitch and volume are blended from the same
 * share of top speed.
 */
#include "engine/vehicle/engine_sound.h"

#include <algorithm>
#include <cmath>

#include "engine/core/world.h"
#include "engine/vehicle/vehicle.h"

namespace engine {

void EngineSound::awake() { controller_ = object().get_component<VehicleController>(); }

float EngineSound::speed_share() const {
  const VehicleController* c = controller_.get();
  // Negated so that a NaN top speed also returns 0 here, before the division.
  if (!c || !(c->max_speed > 0)) return 0;
  return std::clamp(std::abs(c->forward_speed()) / c->max_speed, 0.0f, 1.0f);
}

// With the defaults, half the top speed gives 0.8 + 1.2 * 0.5 = 1.4.
float EngineSound::pitch() const { return idle_pitch + (top_pitch - idle_pitch) * speed_share(); }

float EngineSound::volume() const {
  if (world().time_scale() == 0) return 0;  // a paused game holds its breath
  return idle_volume + (top_volume - idle_volume) * speed_share();
}

void EngineSound::update() {
  const VehicleController* c = controller_.get();
  if (!c || !c->engine_running()) {
    sound_.stop();
    return;
  }
  if (sound_.playing())
    sound_.adjust(volume(), pitch());
  else
    sound_.start(clip, volume(), pitch());
}

void EngineSound::on_disable() { sound_.stop(); }

STOPLINE_COMPONENT(EngineSound) {
  t.field<&EngineSound::clip>("clip")
      .field<&EngineSound::idle_pitch>("idle_pitch")
      .field<&EngineSound::top_pitch>("top_pitch")
      .field<&EngineSound::idle_volume>("idle_volume")
      .field<&EngineSound::top_volume>("top_volume");
}

}  // namespace engine
