#pragma once
#include <string>

#include "engine/audio/audio.h"
#include "engine/core/component.h"

namespace engine {

class VehicleController;

/// The hum of a vehicle's engine: a looping clip that sounds while the vehicle controller on the same
/// object has its engine running, its pitch and volume rising with the speed from the idle values at
/// rest to the top values at the controller's top speed. While the game is paused (time scale 0) it
/// keeps looping at no volume, so that it picks up where it was.
class EngineSound : public Component {
 public:
  /// The looping clip.
  std::string clip = "engine";
  float idle_pitch = 0.8f;
  float top_pitch = 2.0f;
  float idle_volume = 0.25f;
  float top_volume = 0.6f;

  /// Pitch and volume for the speed now.
  float pitch() const;
  float volume() const;
  /// True while the hum sounds.
  bool humming() const { return sound_.playing(); }

  void awake() override;
  void update() override;
  void on_disable() override;

 private:
  /// 0 at rest .. 1 at top speed (either way).
  float speed_share() const;
  Ref<VehicleController> controller_;
  LoopingSound sound_;
};

}  // namespace engine
