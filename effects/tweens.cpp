/*
 * Interface effects that start a tween on their own object when it is enabled, plus a fader that
 * steps a canvas group's alpha every frame. The two movers take their element and start position
 * in awake, which has to come before on_enable uses them; the scale, fade and rotate effects take
 * their target afresh on each enable. An effect that needs an interface element and finds none
 * logs a warning and starts nothing. The fader is driven by two static flags shared by all its
 * instances.
 */
#include "effects/tweens.h"

#include <algorithm>
#include <string>

#include "engine/core/log.h"
#include "engine/core/world.h"

using namespace engine;

namespace {
// Returns void, so callers can warn and leave in a single return statement.
void warn_no_element(const Component& c, const char* type) {
  log_warning(std::string(type) + " on \"" + c.object().name() + "\": no interface element on its object");
}

// Interface elements are drawn from their anchored position, not from their transform.
Vec3 anchored(const RectTransform& element) { return Vec3(element.anchored_position, 0); }
}  // namespace

// ---- SimpleMove ---------------------------------------------------------------------------

void SimpleMove::awake() {
  Panel = object().get_component<RectTransform>();
  startPosition = Panel ? anchored(*Panel) : transform().position();
}

// With time 2 the element stays put until second 2 and arrives at second 4. The handle is kept so
// that on_disable can cancel the slide in either phase.
void SimpleMove::on_enable() {
  RectTransform* panel = Panel.get();
  if (!panel) return warn_no_element(*this, "SimpleMove");
  // It waits `time`, then moves for `time`.
  move_ = move_anchored(*panel, Vec2(finalPosition.x, finalPosition.y), time).ease(easeType).delay(time);
}

void SimpleMove::on_disable() {
  move_.cancel();  // a slide still running would carry it off again while it is hidden
  // This also runs after a finished slide, so the next enable starts from the same place. Without
  // an element startPosition holds a world position, hence set_position.
  if (RectTransform* panel = Panel.get())
    panel->anchored_position = Vec2(startPosition.x, startPosition.y);
  else
    transform().set_position(startPosition);
}

STOPLINE_COMPONENT(SimpleMove) {
  t.inherit<TweenComponent>()
      .field<&SimpleMove::Panel>("Panel")
      .field<&SimpleMove::finalPosition>("finalPosition")
      .field<&SimpleMove::time>("time", FieldRule::at_least(0))
      .field<&SimpleMove::easeType>("easeType")
      .field<&SimpleMove::startPosition>("startPosition");
}

// ---- SimpleMove2 --------------------------------------------------------------------------

void SimpleMove2::awake() {
  Panel = object().get_component<RectTransform>();
  // Without an element the local position is only recorded, since both slides return early in that
  // case.
  startPosition = Panel ? anchored(*Panel) : transform().local_position();
}

void SimpleMove2::on_enable() {
  RectTransform* panel = Panel.get();
  if (!panel) return warn_no_element(*this, "SimpleMove2");
  // There is no waiting phase here, unlike SimpleMove: with time 2 the way in ends at second 2.
  move_anchored(*panel, Vec2(finalPosition.x, finalPosition.y), time).ease(easeType).delay(0);
}

void SimpleMove2::GoBackToInitialPoint() {
  RectTransform* panel = Panel.get();
  if (!panel) return warn_no_element(*this, "SimpleMove2");
  move_anchored(*panel, Vec2(startPosition.x, startPosition.y), time).ease(easeTypereverse).delay(0);
  // The slide back has no delay and lasts `time`, so this call falls due as the slide ends. The
  // name is the one registered below as an operation. If the element is missing, the early return
  // above leaves mainObject on.
  invoke("DisableObject", time);
}

void SimpleMove2::DisableObject() {
  if (SceneObject* main = mainObject.get()) {
    main->set_active(false);
  } else {
    log_warning("SimpleMove2 on \"" + object().name() + "\": no mainObject to switch off");
  }
}

STOPLINE_COMPONENT(SimpleMove2) {
  t.inherit<TweenComponent>()
      .field<&SimpleMove2::Panel>("Panel")
      .field<&SimpleMove2::finalPosition>("finalPosition")
      .field<&SimpleMove2::time>("time", FieldRule::at_least(0))
      .field<&SimpleMove2::easeType>("easeType")
      .field<&SimpleMove2::easeTypereverse>("easeTypereverse")
      .field<&SimpleMove2::startPosition>("startPosition")
      .field<&SimpleMove2::mainObject>("mainObject")
      .operation<&SimpleMove2::GoBackToInitialPoint>("GoBackToInitialPoint")
      .operation<&SimpleMove2::DisableObject>("DisableObject");
}

// ---- SimpleScale --------------------------------------------------------------------------

void SimpleScale::on_enable() {
  Panel = object().get_component<RectTransform>();
  RectTransform* panel = Panel.get();
  if (!panel) return warn_no_element(*this, "SimpleScale");
  // The handle is needed just long enough to choose the repeat mode below.
  TweenHandle h = scale_to(*panel, finalSize, time).ease(easeType);
  if (isLoop) h.ping_pong();
  else h.once();
}

STOPLINE_COMPONENT(SimpleScale) {
  t.field<&SimpleScale::Panel>("Panel")
      .field<&SimpleScale::finalSize>("finalSize")
      .field<&SimpleScale::time>("time", FieldRule::at_least(0))
      .field<&SimpleScale::easeType>("easeType")
      .field<&SimpleScale::isLoop>("isLoop");
}

// ---- SimpleFade ---------------------------------------------------------------------------

void SimpleFade::on_enable() {
  Panel = object().get_component<RectTransform>();
  RectTransform* panel = Panel.get();
  if (!panel) return warn_no_element(*this, "SimpleFade");
  // Both ends are given, so each enable fades from alphaSizeFrom whatever opacity the last one
  // left. With the defaults, opacity is 0.5 after one second.
  fade_alpha(*panel, alphaSizeFrom, alphaSizeTo, time).delay(0).ease(easeType);
}

STOPLINE_COMPONENT(SimpleFade) {
  t.field<&SimpleFade::Panel>("Panel")
      .field<&SimpleFade::alphaSizeFrom>("alphaSizeFrom")
      .field<&SimpleFade::alphaSizeTo>("alphaSizeTo")
      .field<&SimpleFade::time>("time", FieldRule::at_least(0))
      .field<&SimpleFade::easeType>("easeType");
}

// ---- SimpleRotate -------------------------------------------------------------------------

void SimpleRotate::on_enable() {
  // The target is the component's own object, so no interface element is needed and there is
  // nothing to warn about.
  Panel = &object();
  // With the default time, the swing takes 2 seconds out and 2 seconds back.
  rotate_around(*Panel, Vec3(0, 1, 0), angle, time).ease(easeType).ping_pong();
}

STOPLINE_COMPONENT(SimpleRotate) {
  t.field<&SimpleRotate::Panel>("Panel")
      .field<&SimpleRotate::time>("time", FieldRule::at_least(0))
      .field<&SimpleRotate::angle>("angle")
      .field<&SimpleRotate::easeType>("easeType");
}

// ---- UIFade -------------------------------------------------------------------------------

void UIFade::start() {
  // A missing group is reported once here; update then returns quietly on every frame.
  Canvas_Group = object().get_component<CanvasGroup>();
  if (!Canvas_Group) log_warning("UIFade on \"" + object().name() + "\": no CanvasGroup on its object");
  // The overlay clears when the scene starts.
  fadeIn = false;
  // Both flags are static and outlive any one instance, so both are set: a fadeIn left on from
  // earlier would cancel this fade.
  fadeOut = true;
}

void UIFade::update() {
  CanvasGroup* group = Canvas_Group.get();
  if (!group) return;
  const float dt = world().delta_time();
  float alpha = group->alpha;
  // At alpha 1 with both flags set and a 0.1 s frame, alpha goes to 1.15 and back to 1; a clamp
  // between the two steps would leave 0.85.
  if (fadeIn) alpha += kSpeed * dt;
  if (fadeOut) alpha -= kSpeed * dt;
  // Clamped once, after both flags, so that both set cancel out exactly.
  group->alpha = std::clamp(alpha, 0.0f, 1.0f);
}

STOPLINE_COMPONENT(UIFade) { t.field<&UIFade::Canvas_Group>("Canvas_Group"); }
