/*
 * Runs two timed sequences as routines that sleep between steps: the camera intro with its skip,
 * and the tutorial pages. The intro and its skip both end in the same hand-over, and both
 * sequences finish by destroying their own object.
 */
#include "level/intro.h"

#include <string>

#include "effects/tweens.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "progress/run_state.h"

using namespace engine;

namespace {
void set_active(const Ref<SceneObject>& o, bool active) {
  if (SceneObject* p = o.get()) p->set_active(active);
}
}  // namespace

// ---- levelIntro ---------------------------------------------------------------------------

void levelIntro::start() { start_routine(intro()); }

Routine levelIntro::intro() {
  co_await wait_seconds(time);
  // Skipping does not stop this routine; it sets the flag, and this check keeps the hand-over from
  // running twice.
  if (isSkip) co_return;  // the skip sequence has taken over
  // Hidden before the fade, so the button cannot start a second hand-over during it.
  set_active(skipButton, false);
  UIFade::fadeOut = false;
  UIFade::fadeIn = true;
  co_await wait_seconds(1);
  co_await hand_over();
}

// The name finds the routine registered below, which is the skip sequence, not this method.
void levelIntro::skipCameraMove() { start_routine("skipCameraMove"); }

Routine levelIntro::skip_sequence() {
  isSkip = true;
  UIFade::fadeOut = false;
  UIFade::fadeIn = true;
  co_await wait_seconds(1);
  co_await hand_over();
}

Routine levelIntro::hand_over() {
  if (SceneObject* camera = object().find_child("Camera")) camera->set_active(false);
  GlobalConstant::iscamera = true;  // the vehicle's own camera takes over
  UIFade::fadeOut = true;
  UIFade::fadeIn = false;
  co_await wait_seconds(0.3);
  set_active(signalIndicator, true);
  co_await wait_seconds(4);
  set_active(mobileControls, true);
  // Comes last, since the routine runs on the object it destroys.
  world().destroy(object());
}

STOPLINE_COMPONENT(levelIntro) {
  t.field<&levelIntro::time>("time")
      .field<&levelIntro::mobileControls>("mobileControls")
      .field<&levelIntro::signalIndicator>("signalIndicator")
      .field<&levelIntro::skipButton>("skipButton")
      .operation<&levelIntro::skipCameraMove>("skipCameraMove")
      .routine<&levelIntro::skip_sequence>("skipCameraMove");
}

// ---- toturial -----------------------------------------------------------------------------

void toturial::show(int page, bool on) {
  // Pages outside the list are ignored.
  if (page < 0 || static_cast<std::size_t>(page) >= Objects.size()) return;
  set_active(Objects[static_cast<std::size_t>(page)], on);
}

void toturial::start() { start_routine(first_page()); }

Routine toturial::first_page() {
  show(0, true);
  co_await wait_seconds(2);
  show(0, false);
  show(1, true);
}

void toturial::Contrinue(int n) {
  // Page 0 has no page before it to hide, so 1 is the lowest start.
  if (n < 1) {
    log_warning("toturial.Contrinue: page " + std::to_string(n) + " is not a page to continue to (pages from 1)");
    return;
  }
  start_routine(run_pages(n));
}

Routine toturial::run_pages(int n) {
  // With three pages and a start at 1: page 0 hides, 1 shows for 2 s, 2 shows for 2 s, then page 3
  // does not exist and the tutorial is destroyed.
  for (int page = n;; ++page) {
    show(page - 1, false);
    if (page >= static_cast<int>(Objects.size())) {
      world().destroy(object());
      co_return;
    }
    show(page, true);
    co_await wait_seconds(2);
  }
}

STOPLINE_COMPONENT(toturial) {
  t.field<&toturial::Objects>("Objects").operation<&toturial::Contrinue>("Contrinue");
}
