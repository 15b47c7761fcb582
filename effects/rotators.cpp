/*
 * Frame-driven rotation effects and two event-driven interface adjustments, independent of one
 * another. The rotating ones capture an angle or a target in start and then write the object's
 * transform in update, scaled by frame time where they turn at a rate. The other two act on an
 * event: one switches on the message for the reason held in GlobalConstant, the other derives a
 * drag threshold from the screen density.
 */
#include "effects/rotators.h"

#include <cmath>
#include <limits>
#include <string>

#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/world.h"
#include "progress/run_state.h"

using namespace engine;

// ---- Rotate -------------------------------------------------------------------------------

void Rotate::start() { angle = transform().euler_angles(); }

void Rotate::update() {
  // The running angle is kept in the component and not read back, so x and z hold their starting
  // values. A 0.02 s frame adds 2 degrees.
  angle.y += 100 * world().delta_time();
  transform().set_euler_angles(angle);
}

STOPLINE_COMPONENT(Rotate) {}

// ---- Rotator ------------------------------------------------------------------------------

void Rotator::start() { target = &transform(); }

void Rotator::update() {
  if (!target) return;
  // The step multiplies on the right, which makes it a turn in the object's own axes.
  target->set_local_rotation(target->local_rotation() * euler_to_quat(dir * speed * world().delta_time()));
}

STOPLINE_COMPONENT(Rotator) { t.field<&Rotator::dir>("dir").field<&Rotator::speed>("speed"); }

// ---- lookAt -------------------------------------------------------------------------------

void lookAt::start() { target = world().find_with_tag("Player"); }

void lookAt::update() {
  // With no target the object keeps its current rotation.
  if (SceneObject* t = target.get()) transform().look_at(t->transform().position());
}

STOPLINE_COMPONENT(lookAt) {}

// ---- texts --------------------------------------------------------------------------------

void texts::on_enable() {
  int reason = GlobalConstant::failReason;
  // With three messages, reasons 0 to 2 pass, while -1 and 3 are logged and switch nothing on.
  if (reason < 0 || static_cast<std::size_t>(reason) >= txt.size()) {
    log_warning("texts: no message for failure reason " + std::to_string(reason));
    return;
  }
  // An empty slot is skipped without a warning.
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
  // With the default fields, 160 dpi gives 8 × 1.6 = 12.8, so 13.
  float rounded = std::nearbyint(drag);
  // The upper bound is exclusive because the largest int, 2147483647, becomes 2147483648 as a
  // float, one more than an int can hold. The finite test also stops a referenceDPI of 0.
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
