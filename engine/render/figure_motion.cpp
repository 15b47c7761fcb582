/*
 * Each update advances a single phase, wrapped at a full turn, and applies it either to the body's
 * bob or to the arm's wave, as the walk flag says. Without an animator the figure stands and
 * waves.
 */
#include "engine/render/figure_motion.h"

#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/render/render.h"

namespace engine {

void FigureMotion::awake() { animator_ = object().get_component<Animator>(); }

void FigureMotion::update() {
  const Animator* a = animator_.get();
  bool walking = a && a->get_bool("walk");
  phase_ = std::fmod(phase_ + (walking ? step_rate : wave_rate) * world().delta_time(), 6.2831853f);
  if (SceneObject* b = body.get()) {
    if (!placed_) {
      // Taken once, before the first bob is written; read again later it would include the bob and
      // the body would drift upwards.
      body_y_ = b->transform().local_position().y;
      placed_ = true;
    }
    Vec3 p = b->transform().local_position();
    // The absolute sine gives two hops per cycle and never dips below the resting height.
    p.y = body_y_ + (walking ? bob_height * std::abs(std::sin(phase_)) : 0.0f);
    b->transform().set_local_position(p);
  }
  if (SceneObject* raised = arm.get()) {
    // Swings between 125 and 175 degrees.
    float angle = walking ? 0.0f : glm::radians(150.0f + 25.0f * std::sin(phase_));
    raised->transform().set_local_rotation(glm::angleAxis(angle, Vec3(0, 0, 1)));
  }
}

STOPLINE_COMPONENT(FigureMotion) {
  t.field<&FigureMotion::body>("body")
      .field<&FigureMotion::arm>("arm")
      .field<&FigureMotion::bob_height>("bob_height")
      .field<&FigureMotion::step_rate>("step_rate")
      .field<&FigureMotion::wave_rate>("wave_rate");
}

}  // namespace engine
