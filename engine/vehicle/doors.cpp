/*
 * Turns door leaves about their hinges to follow an Animator flag. The rotation each leaf has at
 * awake becomes its shut reference, from which later angles are measured. A change of the flag
 * starts the tweens; on other frames, leaves without a running tween are set to their exact end
 * pose. Leaves, shut poses and tweens share one index.
 */
#include "engine/vehicle/doors.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "engine/core/registry.h"
#include "engine/render/render.h"

namespace engine {

void VehicleDoors::awake() {
  animator_ = object().get_component<Animator>();
  shut_.clear();
  // A missing leaf still gets an identity entry, so the leaves after it keep their index.
  for (const Ref<SceneObject>& leaf : leaves) shut_.push_back(leaf ? leaf->transform().local_rotation() : Quat(1, 0, 0, 0));
  swings_.assign(leaves.size(), TweenHandle{});
}

float VehicleDoors::open_angle(std::size_t leaf) const {
  return leaf < open_angles.size() && std::isfinite(open_angles[leaf]) ? open_angles[leaf] : 0.0f;
}

float VehicleDoors::angle_of(std::size_t leaf) const {
  const SceneObject* o = leaves[leaf].get();
  if (!o) return 0;
  Quat turn = glm::inverse(shut_[leaf]) * o->transform().local_rotation();
  if (turn.w < 0) turn = -turn;  // the same turn, within half a revolution
  // y and w hold the sine and cosine of half the angle: at 90 degrees atan2 gives 45, doubled to
  // 90.
  return glm::degrees(2.0f * std::atan2(turn.y, turn.w));
}

float VehicleDoors::openness() const {
  float sum = 0;
  int counted = 0;
  for (std::size_t i = 0; i < leaves.size() && i < shut_.size(); ++i) {
    float full = open_angle(i);
    // Skipping zero angles avoids dividing by zero; negative angles work too, as -45 of -90 gives
    // 0.5.
    if (!leaves[i] || full == 0) continue;
    sum += std::clamp(angle_of(i) / full, 0.0f, 1.0f);
    ++counted;
  }
  return counted ? sum / static_cast<float>(counted) : (open_ ? 1.0f : 0.0f);
}

void VehicleDoors::update() {
  const Animator* a = animator_.get();
  bool open = a && a->get_bool(parameter);
  if (open != open_) {
    open_ = open;
    swing();
    return;
  }
  for (std::size_t i = 0; i < leaves.size() && i < shut_.size(); ++i) {
    SceneObject* leaf = leaves[i].get();
    if (!leaf || swings_[i].running()) continue;
    Quat rest = open_ ? glm::angleAxis(glm::radians(open_angle(i)), Vec3(0, 1, 0)) * shut_[i] : shut_[i];
    if (leaf->transform().local_rotation() != rest) leaf->transform().set_local_rotation(rest);
  }
}

void VehicleDoors::swing() {
  Vec3 up = transform().up();
  for (std::size_t i = 0; i < leaves.size() && i < shut_.size(); ++i) {
    SceneObject* leaf = leaves[i].get();
    swings_[i].cancel();
    swings_[i] = TweenHandle{};
    if (!leaf) continue;
    float full = open_angle(i);
    float turn = (open_ ? full : 0.0f) - angle_of(i);
    if (full == 0 || turn == 0) continue;
    // A partial swing takes its share of the time: shutting from 30 of 90 degrees takes 0.2 s of
    // the default 0.6.
    float time = std::max(swing_time, 0.0f) * std::min(std::abs(turn / full), 1.0f);
    swings_[i] = rotate_around(*leaf, up, turn, time).ease(EaseType::QuadInOut);
  }
}

STOPLINE_COMPONENT(VehicleDoors) {
  t.field<&VehicleDoors::leaves>("leaves")
      .field<&VehicleDoors::open_angles>("open_angles")
      .field<&VehicleDoors::swing_time>("swing_time")
      .field<&VehicleDoors::parameter>("parameter");
}

}  // namespace engine
