#include "effects/rotators.h"

#include <cmath>
#include <limits>
#include <string>

#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "level/pickups.h"
#include "level/rewind.h"
#include "progress/run_state.h"

using namespace engine;

// ---- Rotate -------------------------------------------------------------------------------

void Rotate::start() { angle = transform().euler_angles(); }

void Rotate::update() {
  angle.y += 100 * world().delta_time();
  transform().set_euler_angles(angle);
}

STOPLINE_COMPONENT(Rotate) {}

// ---- Rotator ------------------------------------------------------------------------------

void Rotator::start() { target = &transform(); }

void Rotator::update() {
  if (!target) return;
  target->set_local_rotation(target->local_rotation() * euler_to_quat(dir * speed * world().delta_time()));
}

STOPLINE_COMPONENT(Rotator) { t.field<&Rotator::dir>("dir").field<&Rotator::speed>("speed"); }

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

// ---- lookAt -------------------------------------------------------------------------------

void lookAt::start() { target = world().find_with_tag("Player"); }

void lookAt::update() {
  if (SceneObject* t = target.get()) transform().look_at(t->transform().position());
}

STOPLINE_COMPONENT(lookAt) {}

// ---- texts --------------------------------------------------------------------------------

void texts::on_enable() {
  int reason = GlobalConstant::failReason;
  if (reason < 0 || static_cast<std::size_t>(reason) >= txt.size()) {
    log_warning("texts: no message for failure reason " + std::to_string(reason));
    return;
  }
  if (SceneObject* message = txt[static_cast<std::size_t>(reason)].get()) message->set_active(true);
}

STOPLINE_COMPONENT(texts) { t.field<&texts::txt>("txt"); }

// ---- uiSCrollerAdjustment -----------------------------------------------------------------

void uiSCrollerAdjustment::awake() {
  if (runOnCreate) UpdatePixelDrag(screen_dpi());
}

void uiSCrollerAdjustment::UpdatePixelDrag(float screenDpi) {
  EventSystem* events = eventSystem.get();
  if (!events) {
    log_warning(
        "Trying to set pixel drag for adapting to screen dpi, but there is no event system assigned to the script");
    return;
  }
  // Single precision, rounded to nearest with halves to even (the default rounding mode).
  float drag = referencePixelDrag * (screenDpi / static_cast<float>(referenceDPI));
  float rounded = std::nearbyint(drag);
  if (!std::isfinite(rounded) || rounded < static_cast<float>(std::numeric_limits<int>::min()) ||
      rounded >= static_cast<float>(std::numeric_limits<int>::max())) {
    log_warning("uiSCrollerAdjustment: pixel drag for " + std::to_string(screenDpi) + " dpi is out of range; unchanged");
    return;
  }
  events->pixel_drag_threshold = static_cast<int>(rounded);
}

STOPLINE_COMPONENT(uiSCrollerAdjustment) {
  t.field<&uiSCrollerAdjustment::eventSystem>("eventSystem")
      .field<&uiSCrollerAdjustment::referenceDPI>("referenceDPI")
      .field<&uiSCrollerAdjustment::referencePixelDrag>("referencePixelDrag")
      .field<&uiSCrollerAdjustment::runOnCreate>("runOnCreate")
      .operation<&uiSCrollerAdjustment::UpdatePixelDrag>("UpdatePixelDrag");
}
