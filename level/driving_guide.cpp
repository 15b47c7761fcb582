/*
 * Keeps the speed text and the direction arrow up to date each frame. The vehicle is settled
 * first, because that step also fills in the controller the speed is read from; then the target is
 * looked up and the arrow turned towards it. The target search keeps its own memory and timer in
 * each object that holds one.
 */
#include "level/driving_guide.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "engine/core/world.h"
#include "engine/ui/ui.h"
#include "engine/vehicle/vehicle.h"
#include "level/parking.h"

using namespace engine;

float DrivingGuide::bearing(const Vec3& from, const Vec3& forward, const Vec3& to) {
  // Height is ignored. Facing +z with the target 10 m towards +x gives atan2(10, 0), which is 90
  // degrees.
  float ax = forward.x, az = forward.z, bx = to.x - from.x, bz = to.z - from.z;
  // Positive when the target lies to the right of the heading (x right of z ahead).
  return glm::degrees(std::atan2(az * bx - ax * bz, ax * bx + az * bz));
}

SceneObject* DrivingGuide::driven() {
  SceneObject* v = vehicle_.get();
  if (v && v->active_in_hierarchy()) return v;
  // Both references are dropped together, so the controller cannot belong to a vehicle no longer
  // followed.
  vehicle_ = nullptr;
  controller_ = nullptr;
  for (const auto& ref : vehicles)
    if (SceneObject* o = ref.get(); o && o->active_in_hierarchy()) {
      vehicle_ = o;
      controller_ = o->get_component<VehicleController>();
      return o;
    }
  return nullptr;
}

SceneObject* NextTarget::find(World& world, float interval) {
  // An unconfirmed stop wins over the finish; once confirmed, it is passed over.
  if (ParkingManager* stop = ParkingManager::Instance.get();
      stop && stop->object().active_in_hierarchy() && !stop->confirmed())
    return &stop->object();
  SceneObject* f = finish_.get();
  if (f && f->active_in_hierarchy()) return f;
  finish_ = nullptr;
  double now = world.time();
  // Limits only the tag search: after one at 10.0 s with an interval of 0.5, the next comes no
  // earlier than 10.5 s.
  if (now < next_search_) return nullptr;
  next_search_ = now + interval;
  finish_ = world.find_with_tag("finish");
  return finish_.get();
}

SceneObject* DrivingGuide::target() { return target_.find(world(), searchInterval); }

void DrivingGuide::show_speed() {
  Text* text = speedText.get();
  if (!text) return;
  VehicleController* c = controller_.get();
  float speed = c ? c->forward_speed() : 0.0f;
  // 10 m/s shows as 36, and reversing shows a positive speed too.
  int kmh = static_cast<int>(std::lround(std::fabs(speed) * 3.6f));
  if (kmh == shown_speed_) return;
  shown_speed_ = kmh;
  char buffer[24];
  // An int takes at most 11 characters and the unit 5, so the 24 bytes suffice.
  char* end = std::to_chars(buffer, buffer + 16, kmh).ptr;
  constexpr std::string_view kUnit = " km/h";
  end = std::copy(kUnit.begin(), kUnit.end(), end);
  text->text.assign(buffer, end);
}

void DrivingGuide::update() {
  SceneObject* vehicle = driven();
  if (vehicle) show_speed();
  SceneObject* a = arrow.get();
  if (!a) return;
  SceneObject* goal = vehicle ? target() : nullptr;
  if (a->active_self() != (goal != nullptr)) a->set_active(goal != nullptr);
  if (!goal) return;
  float angle = bearing(vehicle->transform().position(), vehicle->transform().forward(), goal->transform().position());
  // The bearing counts clockwise but a turn about z counts counter-clockwise, hence the minus.
  a->transform().set_local_rotation(glm::angleAxis(glm::radians(-angle), Vec3(0, 0, 1)));
}

STOPLINE_COMPONENT(DrivingGuide) {
  t.field<&DrivingGuide::vehicles>("vehicles")
      .field<&DrivingGuide::speedText>("speedText")
      .field<&DrivingGuide::arrow>("arrow")
      .field<&DrivingGuide::searchInterval>("searchInterval");
}
