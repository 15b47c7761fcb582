#include "level/turntable.h"

#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "level/rewind.h"

using namespace engine;

namespace {

void set_active(const Ref<SceneObject>& o, bool active) {
  if (SceneObject* p = o.get()) p->set_active(active);
}

}  // namespace

// ---- rotatewithButton -----------------------------------------------------------------------

Ref<SceneObject> rotatewithButton::player;
Ref<SceneObject> rotatewithButton::ground;

void rotatewithButton::on_trigger_enter(Collider& other) {
  SceneObject& vehicle = other.object();
  if (!vehicle.compare_tag("Player")) return;
  set_active(Controll, false);
  set_active(rotatBtn, true);
  player = &vehicle;
  ground = &object();
  vehicle.transform().set_position(transform().position());  // the rotation is kept
  RigidBody* body = vehicle.get_component<RigidBody>();
  if (!body) body = other.attached_rigidbody();
  if (body) body->set_kinematic(true);
  // As at a bus stop: the rewind component would make the body dynamic again in the next frame.
  if (auto* rewind = vehicle.get_component<TimeBody>()) rewind->set_enabled(false);
}

void rotatewithButton::on_trigger_exit(Collider& other) {
  if (!other.object().compare_tag("Player")) return;
  set_active(rotatBtn, false);
  player.reset();
  ground.reset();
  // The turn buttons' end call hands the vehicle and the controls back.
  set_enabled(false);
}

void rotatewithButton::hand_back() {
  set_active(rotatBtn, false);
  set_active(Controll, true);
}

STOPLINE_COMPONENT(rotatewithButton) {
  t.field<&rotatewithButton::Controll>("Controll").field<&rotatewithButton::rotatBtn>("rotatBtn");
}

// ---- rotateWithbuttons --------------------------------------------------------------------

void rotateWithbuttons::start() { take_turntable(); }

// The turntable values are set while a vehicle stands on a turntable and cleared when it drives off;
// what was taken last stays, so that an end call after the vehicle left still finds it.
void rotateWithbuttons::take_turntable() {
  if (!rotatewithButton::player || !rotatewithButton::ground) return;
  vehicle = rotatewithButton::player;
  plane = rotatewithButton::ground;
}

void rotateWithbuttons::start_turning() {
  take_turntable();
  SceneObject* v = vehicle.get();
  SceneObject* p = plane.get();
  if (!v || !p) return;
  istrue = true;
  if (v->transform().parent() != p) home = v->transform().parent();
  v->transform().set_parent(p);  // it turns with the turntable
  start_routine(turn());
}

Routine rotateWithbuttons::turn() {
  while (istrue) {
    SceneObject* p = plane.get();
    if (!p) co_return;
    Transform& t = p->transform();
    t.set_local_rotation(t.local_rotation() * euler_to_quat(dir * static_cast<float>(speed) * world().delta_time()));
    co_await wait_seconds(0);
  }
}

void rotateWithbuttons::end() {
  take_turntable();  // Stop may come before any Turn
  SceneObject* v = vehicle.get();
  // Back where it belongs in the scene (its level's content, not the turntable), where the turntable carried it.
  if (v && v->transform().parent() == plane.get()) v->transform().set_parent(home.get());
  istrue = false;
  if (v) {
    if (auto* body = v->get_component<RigidBody>()) body->set_kinematic(false);
    if (auto* rewind = v->get_component<TimeBody>()) rewind->set_enabled(true);  // off while it stood locked
  }
  if (SceneObject* p = plane.get())
    if (auto* table = p->get_component<rotatewithButton>()) table->hand_back();
}

STOPLINE_COMPONENT(rotateWithbuttons) {
  t.field<&rotateWithbuttons::speed>("speed")
      .field<&rotateWithbuttons::dir>("dir")
      .operation<&rotateWithbuttons::start_turning>("start")
      .operation<&rotateWithbuttons::end>("end");
}
