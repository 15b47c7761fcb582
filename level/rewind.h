#pragma once
#include <vector>

#include "engine/core/component.h"
#include "engine/physics/physics.h"

/// One recorded pose of a vehicle.
struct PointInTime {
  engine::Vec3 position;
  engine::Quat rotation;
};

/// Records a vehicle's pose every physics step and plays the poses back, newest first, while the
/// rewind button is held. Also carries the bus's two passenger paths.
class TimeBody : public engine::Component {
 public:
  /// The vehicle component that started last.
  static engine::Ref<TimeBody> Instance;

  float recordTime = 10;
  std::vector<engine::Ref<engine::SceneObject>> wp;      // boarding path
  std::vector<engine::Ref<engine::SceneObject>> dropWP;  // drop path

  void start() override;
  void update() override;
  void fixed_update() override;

  void StartRewind();
  void StopRewind();
  void Record();
  void Rewind();

  /// Samples kept now.
  std::size_t history_size() const { return count_; }
  bool rewinding() const { return isRewinding; }

 private:
  // The history is a ring buffer: `head_` is the newest sample, older ones follow.
  std::vector<PointInTime> pointsInTime;
  std::size_t head_ = 0, count_ = 0;
  bool isRewinding = false;
  engine::Ref<engine::RigidBody> rb;
};
