/*
 * Eases a followed point and heading toward the parent object's pose and sets the camera's own
 * transform from them. `late_update` drives it: zoom, framing weight, point and heading, then
 * `place`, which works out the eye and the look point and, in the chase view, passes the eye
 * through `clear_of_walls`. `snap` runs the same path with `placed_` cleared, so the pose is taken
 * without easing. A `frame` call must come before the update it is meant for, since that update
 * uses up the request.
 */
#include "engine/vehicle/chase_camera.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "engine/core/input.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"

namespace engine {

namespace {

/// The heading of a rotation about +y (0 along +z, positive toward +x).
float yaw_of(const Quat& q) {
  Vec3 f = q * Vec3(0, 0, 1);
  return std::atan2(f.x, f.z);
}

/// An angle folded into -pi..pi.
float wrap(float a) {
  constexpr float kPi = 3.14159265f;
  // `fmod` keeps the sign of its input, so a negative remainder is lifted by a full turn: -4
  // becomes -0.858, then 5.425, and comes out as 2.283.
  a = std::fmod(a + kPi, 2 * kPi);
  if (a < 0) a += 2 * kPi;
  return a - kPi;
}

/// The share of the remaining way covered in `dt` at `rate` per second.
float catch_up(float rate, float dt) { return rate > 0 ? 1 - std::exp(-rate * dt) : 1.0f; }

}  // namespace

void ChaseCamera::on_enable() { snap(); }

void ChaseCamera::snap() {
  placed_ = false;
  late_update();
}

void ChaseCamera::late_update() {
  const SceneObject* target = transform().parent();
  if (!target) return;
  const Vec3 at = target->transform().position();
  const float heading = yaw_of(target->transform().rotation());
  // One notch at step 0.1 takes zoom 1 to 0.9 and one back divides by 0.9, so the two cancel
  // unless a limit is met.
  if (input().zoom != 0 && zoom_step > 0)
    zoom = std::clamp(zoom * std::pow(1 - zoom_step, input().zoom), min_zoom, max_zoom);

  const float dt = static_cast<float>(world().delta_time());
  frame_weight_ += (frame_wanted_ - frame_weight_) * catch_up(frame_rate, dt);
  frame_wanted_ = 0;
  // Measured from the eased point, which trails a moving vehicle by about speed / `follow_rate`: 5
  // metres at 40 m/s and rate 8, well under the default 20.
  if (!placed_ || glm::distance(at, focus_) > snap_distance) {
    focus_ = at;
    yaw_ = heading;
    arm_ = 1;
    placed_ = true;
  } else {
    focus_ += (at - focus_) * catch_up(follow_rate, dt);
    // The inner fold picks the shorter way: from 3.0 to -3.0 it turns +0.283 across pi, not -6.
    yaw_ = wrap(yaw_ + wrap(heading - yaw_) * catch_up(turn_rate, dt));
  }
  place();
}

void ChaseCamera::place() {
  const Quat turn = glm::angleAxis(yaw_, Vec3(0, 1, 0));
  const Vec3 forward = turn * Vec3(0, 0, 1);
  Vec3 eye, look, up;
  if (top_view) {
    const Camera* camera = object().get_component<Camera>();
    float half_fov = glm::radians(std::clamp(camera ? camera->field_of_view : 60.0f, 10.0f, 120.0f)) / 2;
    float span = std::max(behind + ahead, 1.0f);
    look = focus_ + forward * ((ahead - behind) / 2);
    if (frame_weight_ > 0) {  // between the vehicle and the framed point, with room round both
      Vec3 between = (focus_ + frame_point_) * 0.5f;
      between.y = look.y;
      look += (between - look) * frame_weight_;
      span = std::max(span, glm::distance(focus_, Vec3(frame_point_.x, focus_.y, frame_point_.z)) * 2 + behind);
    }
    // With a span of 50 and a 60 degree view the eye stands 25 / tan(30 degrees), about 43 metres
    // up, at zoom 1.
    eye = look + Vec3(0, span / 2 / std::tan(half_fov) * zoom, 0);
    // The view is straight down, so the world's up would be parallel to it and could not fix the
    // turn.
    up = forward;
  } else {
    look = focus_ + forward * look_ahead + Vec3(0, look_height, 0);
    const float back = distance * zoom * (1 + frame_pull * frame_weight_);
    const float up_by = height * zoom * (1 + frame_raise * frame_weight_);
    eye = clear_of_walls(focus_ + Vec3(0, look_height, 0), focus_ - forward * back + Vec3(0, up_by, 0));
    up = Vec3(0, 1, 0);
  }
  Vec3 view = look - eye;
  // So short a view has no usable direction to normalize; the last pose is kept.
  if (glm::length(view) < 1e-4f) return;
  transform().set_position(eye);
  // quatLookAtLH: +z toward the view, the way cameras look.
  transform().set_rotation(glm::quatLookAtLH(glm::normalize(view), up));
}

void ChaseCamera::frame(const Vec3& point, float weight) {
  // The point outlives the request, so the framing eases out around the same place.
  frame_point_ = point;
  frame_wanted_ = std::clamp(weight, 0.0f, 1.0f);
}

Vec3 ChaseCamera::clear_of_walls(const Vec3& pivot, const Vec3& eye) {
  const Vec3 arm = eye - pivot;
  const float length = glm::length(arm);
  if (length < 1e-3f) return eye;
  const float dt = static_cast<float>(world().delta_time());
  float clear = 1;
  RaycastHit hit;
  PhysicsWorld* physics = PhysicsWorld::current();
  // The ray runs `wall_gap` past the eye to catch a wall just behind it. With an arm of 16 and a
  // hit at 10, 9.6 / 16 leaves 0.6 of the arm; a hit nearer than the gap leaves none.
  if (physics && physics->raycast(pivot, arm, length + wall_gap, hit, RaySees::Statics))
    clear = std::max(hit.distance - wall_gap, 0.0f) / length;
  // In at once, so that no frame shows the inside of a wall; out again smoothly.
  arm_ = clear < arm_ ? clear : std::min(clear, arm_ + (1 - arm_) * catch_up(follow_rate, dt));
  return pivot + arm * arm_;
}

STOPLINE_COMPONENT(ChaseCamera) {
  t.field<&ChaseCamera::top_view>("top_view")
      .field<&ChaseCamera::distance>("distance")
      .field<&ChaseCamera::height>("height")
      .field<&ChaseCamera::look_ahead>("look_ahead")
      .field<&ChaseCamera::look_height>("look_height")
      .field<&ChaseCamera::behind>("behind")
      .field<&ChaseCamera::ahead>("ahead")
      .field<&ChaseCamera::follow_rate>("follow_rate")
      .field<&ChaseCamera::turn_rate>("turn_rate")
      .field<&ChaseCamera::snap_distance>("snap_distance")
      .field<&ChaseCamera::zoom>("zoom")
      .field<&ChaseCamera::zoom_step>("zoom_step")
      .field<&ChaseCamera::min_zoom>("min_zoom")
      .field<&ChaseCamera::max_zoom>("max_zoom")
      .field<&ChaseCamera::wall_gap>("wall_gap")
      .field<&ChaseCamera::frame_raise>("frame_raise")
      .field<&ChaseCamera::frame_pull>("frame_pull")
      .field<&ChaseCamera::frame_rate>("frame_rate")
      .operation<&ChaseCamera::snap>("snap");
}

}  // namespace engine
