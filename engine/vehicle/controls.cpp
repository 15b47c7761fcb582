#include "engine/vehicle/controls.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <btBulletDynamicsCommon.h>

#include "engine/core/input.h"
#include "engine/core/launch.h"
#include "engine/core/log.h"
#include "engine/core/steady_math.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/vehicle/vehicle.h"

namespace engine {

// ---- steering wheel ----------------------------------------------------------------------------

namespace {

/// Bearing of a point around the centre in degrees, clockwise from straight up (y up).
float bearing_of(const Vec2& offset) { return glm::degrees(steady::atan2(offset.x, offset.y)); }

/// A change of bearing folded into -180..180, so crossing straight down does not jump a full turn.
float wrap_degrees(float d) {
  d = std::fmod(d, 360.0f);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

}  // namespace

void SteeringWheel::press(const Vec2& offset) {
  held_ = true;
  has_bearing_ = glm::length(offset) >= dead_radius;
  if (has_bearing_) bearing_ = bearing_of(offset);
}

void SteeringWheel::drag(const Vec2& offset) {
  if (!held_) return;
  if (glm::length(offset) < dead_radius) return;
  float b = bearing_of(offset);
  if (has_bearing_) {
    float limit = std::max(maximum_angle, 0.0f);
    angle = std::clamp(angle + wrap_degrees(b - bearing_), -limit, limit);
  }
  bearing_ = b;
  has_bearing_ = true;
  show_angle();
}

namespace {
/// A screen point as the wheel wants it: points from its centre, y up.
Vec2 wheel_offset(const PointerEvent& e) {
  return Vec2(e.position.x - e.element_centre.x, e.element_centre.y - e.position.y);
}
}  // namespace

void SteeringWheel::pointer_down(const PointerEvent& e) { press(wheel_offset(e)); }
void SteeringWheel::pointer_drag(const PointerEvent& e) { drag(wheel_offset(e)); }

void SteeringWheel::release() {
  held_ = false;
  has_bearing_ = false;
}

float SteeringWheel::value() const { return maximum_angle > 0 ? std::clamp(angle / maximum_angle, -1.0f, 1.0f) : 0.0f; }

void SteeringWheel::update() {
  // Real time: the wheel is part of the interface and keeps its feel whatever the time scale.
  float step = std::max(return_speed, 0.0f) * world().unscaled_delta_time();
  // A hand off the wheel: the arrow keys turn it as a hand would, at the return speed; a controller's
  // stick turns it toward the stick's angle; with neither it turns back to the centre.
  if (!held_) {
    const Input& in = input();
    float limit = std::max(maximum_angle, 0.0f);
    int keys = (in.key(Key::Right) ? 1 : 0) - (in.key(Key::Left) ? 1 : 0);
    float target = keys != 0 ? static_cast<float>(keys) * limit : in.pad_steering() * limit;
    angle = angle < target ? std::min(angle + step, target) : std::max(angle - step, target);
  }
  show_angle();
}

void SteeringWheel::on_disable() { release(); }

void SteeringWheel::show_angle() {
  if (angle == shown_angle_) return;
  shown_angle_ = angle;
  // Interface y points up, so a turn to the right is a negative rotation about z.
  if (SceneObject* g = graphic.get()) g->transform().set_local_rotation(glm::angleAxis(glm::radians(-angle), Vec3(0, 0, 1)));
}

STOPLINE_COMPONENT(SteeringWheel) {
  t.field<&SteeringWheel::angle>("angle")
      .field<&SteeringWheel::maximum_angle>("maximum_angle")
      .field<&SteeringWheel::return_speed>("return_speed")
      .field<&SteeringWheel::dead_radius>("dead_radius")
      .field<&SteeringWheel::graphic>("graphic")
      .operation<&SteeringWheel::release>("release");
}

// ---- touch axes and tilt -----------------------------------------------------------------------

namespace {

struct AxisState {
  std::string name;
  int positive = 0, negative = 0;  // pushes held each way
};

// A handful of named axes; a fixed table so that reading an axis never allocates.
constexpr std::size_t kMaxAxes = 8;
std::array<AxisState, kMaxAxes> g_axes;
std::size_t g_axis_count = 0;

AxisState* find_axis(std::string_view name) {
  for (std::size_t i = 0; i < g_axis_count; ++i)
    if (g_axes[i].name == name) return &g_axes[i];
  return nullptr;
}

}  // namespace

float touch_axis(std::string_view name) {
  int sum = 0;
  if (const AxisState* a = find_axis(name)) sum += (a->positive > 0 ? 1 : 0) - (a->negative > 0 ? 1 : 0);
  if (name == kHorizontalAxis) {
    const Input& in = input();
    sum += (in.key(Key::Right) ? 1 : 0) - (in.key(Key::Left) ? 1 : 0);
    return std::clamp(static_cast<float>(sum) + in.pad_steering(), -1.0f, 1.0f);
  }
  return static_cast<float>(std::clamp(sum, -1, 1));
}

void set_touch_axis_push(std::string_view name, int direction, bool down) {
  if (direction == 0) return;
  AxisState* a = find_axis(name);
  if (!a) {
    if (!down) return;
    if (g_axis_count == kMaxAxes) {
      log_error("touch axis \"" + std::string(name) + "\": no room for more than 8 axes");
      return;
    }
    a = &g_axes[g_axis_count++];
    a->name = std::string(name);
    a->positive = a->negative = 0;
  }
  int& count = direction > 0 ? a->positive : a->negative;
  count = down ? count + 1 : std::max(count - 1, 0);
}

Vec3 device_acceleration() { return input().tilt; }

void reset_touch_input() {
  for (std::size_t i = 0; i < g_axis_count; ++i) g_axes[i].positive = g_axes[i].negative = 0;
  input().tilt = Vec3(0);
}

void TouchAxisButton::press() {
  if (held_) return;
  held_ = true;
  set_touch_axis_push(axis, direction, true);
}

void TouchAxisButton::release() {
  if (!held_) return;
  held_ = false;
  set_touch_axis_push(axis, direction, false);
}

void TouchAxisButton::on_disable() { release(); }
TouchAxisButton::~TouchAxisButton() { release(); }

STOPLINE_COMPONENT(TouchAxisButton) {
  t.field<&TouchAxisButton::axis>("axis")
      .field<&TouchAxisButton::direction>("direction")
      .operation<&TouchAxisButton::press>("press")
      .operation<&TouchAxisButton::release>("release");
}

// ---- trailer coupling --------------------------------------------------------------------------

namespace {

/// Every enabled trailer of the process; short, so a walk over it is the cheapest search.
std::vector<Trailer*>& trailers() {
  static std::vector<Trailer*> list;
  return list;
}


bool simulated(const Ref<RigidBody>& body) {
  RigidBody* b = body.get();
  return b && !b->destroyed() && b->simulated();
}

}  // namespace

Vec3 Trailer::hitch_position() const { return transform().position() + transform().rotation() * hitch; }

void Trailer::on_enable() {
  auto& list = trailers();
  if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
}

void Trailer::on_disable() {
  std::erase(trailers(), this);
  if (TrailerCoupling* c = coupling_.get()) c->release();
}

Trailer::~Trailer() {
  std::erase(trailers(), this);
  if (TrailerCoupling* c = coupling_.get()) c->release();
}

STOPLINE_COMPONENT(Trailer) { t.field<&Trailer::hitch>("hitch").field<&Trailer::axle>("axle"); }

TrailerCoupling::~TrailerCoupling() {
  if (Trailer* t = trailer_.get()) t->coupling_.reset();
}

Vec3 TrailerCoupling::hitch_position() const { return transform().position() + transform().rotation() * hitch; }

void TrailerCoupling::awake() { controller_ = object().get_component<VehicleController>(); }

void TrailerCoupling::fixed_update() {
  // Also looked up here: in code-built vehicles the controller may be added after the coupling.
  if (!controller_) controller_ = object().get_component<VehicleController>();
  VehicleController* controller = controller_.get();
  bool requested = controller && controller->input.trailer_request;
  if (!requested) {
    release();
    return;
  }
  if (trailer_ && (!joint_ || !joint_->connected_body() || !simulated(own_body_) || !simulated(trailer_body_)))
    release();
  if (!trailer_) couple();
  if (trailer_) guide_trailer();
}

// A rigid trailer whose axle cannot slide sideways: with the hitch moving at v, the heading f and
// the side s = up x f, the turn rate w about the hitch makes the axle's sideways speed zero,
// v.s = w (hitch - axle), and the centre moves at v.f along f and -w axle along s. Straight
// behind a straight pull it stays straight; reversing, it swings out only when the truck turns it.
void TrailerCoupling::guide_trailer() {
  // The share of a gap at the hitch closed in a step: the joint's own, so that it has nothing to
  // add and the trailer tugs the truck no more than its motion asks.
  constexpr float kHitchErrorReduction = 0.2f;
  constexpr float kStraightWheel = 0.25f;  // steering below which backing is helped
  RigidBody* own = own_body_.get();
  RigidBody* towed = trailer_body_.get();
  Trailer* trailer = trailer_.get();
  const float lever = trailer->hitch.z - trailer->axle;
  if (!own || !towed || towed->is_kinematic || lever < 0.1f) return;
  Vec3 f = trailer->transform().rotation() * Vec3(0, 0, 1);
  f.y = 0;
  if (glm::length(f) < 1e-4f) return;
  f = glm::normalize(f);
  const Vec3 side(f.z, 0, -f.x);
  // The hitch's own motion, and the trailer's hitch drawn onto it (they part a little in a step).
  const Vec3 tow = hitch_position();
  Vec3 hitch_velocity = own->velocity() + glm::cross(own->angular_velocity(), tow - transform().position()) +
                        (tow - trailer->hitch_position()) * (kHitchErrorReduction / world().fixed_delta_time());
  hitch_velocity.y = 0;
  float turn = glm::dot(hitch_velocity, side) / lever;
  // Backing, a trailer's bend grows by itself; with the wheel (nearly) straight the driver is
  // helped, as by a steered trailer axle, so that it backs in line. With the wheel turned it folds.
  const float ahead = glm::dot(hitch_velocity, f);
  const float steering = controller_ ? std::abs(controller_->input.steering) : 1.0f;
  const float help = std::clamp(1 - steering / kStraightWheel, 0.0f, 1.0f);
  if (ahead < 0 && help > 0) {
    Vec3 truck = transform().forward();
    float bend = std::atan2(f.z * truck.x - f.x * truck.z, glm::dot(f, truck));  // truck's yaw less the trailer's
    turn += help * 2 * (-ahead / lever) * bend;
  }
  towed->set_velocity(f * glm::dot(hitch_velocity, f) - side * (turn * trailer->axle) +
                      Vec3(0, towed->velocity().y, 0));
  // The ground's friction on the sliding box would hold back the swing; its wheels roll.
  const float dt = world().fixed_delta_time();
  towed->set_angular_velocity(Vec3(0, turn + trailer_heading_.correct(f, turn * dt) / dt, 0));
}

bool TrailerCoupling::couple() {
  RigidBody* own = object().get_component<RigidBody>();
  if (!PhysicsWorld::current() || !own || !own->simulated()) return false;
  Vec3 from = hitch_position();
  Trailer* best = nullptr;
  RigidBody* best_body = nullptr;
  float best_distance = std::max(reach, 0.0f);
  for (Trailer* t : trailers()) {
    if (t->coupling_ || !t->is_active_and_enabled() || &t->object() == &object()) continue;
    RigidBody* body = t->object().get_component<RigidBody>();
    if (!body || !body->simulated() || body == own) continue;
    float d = glm::distance(from, t->hitch_position());
    if (d <= best_distance && (!best || d < best_distance)) {
      best = t;
      best_body = body;
      best_distance = d;
    }
  }
  if (!best) return false;
  if (!joint_) joint_ = &object().add_component<PointJoint>();
  // Pivots in each body's frame: the body frame is its object's position and rotation.
  if (!joint_ || !joint_->connect(*best_body, hitch, best->hitch)) return false;
  own_body_ = own;
  trailer_body_ = best_body;
  trailer_ = best;
  trailer_heading_.held = false;
  best->coupling_ = this;
  return true;
}

void TrailerCoupling::release() {
  if (PointJoint* j = joint_.get()) j->disconnect();
  if (Trailer* t = trailer_.get()) t->coupling_.reset();
  trailer_.reset();
  own_body_.reset();
  trailer_body_.reset();
}

void TrailerCoupling::on_disable() { release(); }

STOPLINE_COMPONENT(TrailerCoupling) {
  t.field<&TrailerCoupling::hitch>("hitch")
      .field<&TrailerCoupling::reach>("reach")
      .operation<&TrailerCoupling::release>("release");
}

}  // namespace engine

STOPLINE_LAUNCH_RESET(TouchInput) { engine::reset_touch_input(); }
