/*
 * Changes positions, scales, opacity and rotations of objects over time. The start functions at
 * the end fill in a `Tween` and give it to the `Tweens` service, which returns a handle that looks
 * the tween up again on each call. Once a frame `Tweens::tweens` walks the list: `advance` turns
 * elapsed time into progress, `ease` bends it along a curve and `apply` writes the value to the
 * target. Ended tweens are only marked `done` and are erased after the walk, which keeps the list
 * in id order, as `find` needs.
 */
#include "engine/tween/tween.h"

#include <cstdint>  // tweeny's headers use the fixed-width types without including this
#include <algorithm>
#include <cmath>
#include <numbers>
#include <tweeny/easing.h>

#include "engine/core/log.h"
#include "engine/ui/ui.h"

namespace engine {

// ---- curves -------------------------------------------------------------------------------

float ease_spring(float t) {
  // Starts at 0 and ends at 1 but goes past 1 on the way: t = 0.5 already gives about 1.05. The
  // sine term fades out with (1 - t)^2.2, so the end is exact.
  t = std::clamp(t, 0.0f, 1.0f);
  const float pi = std::numbers::pi_v<float>;
  return (std::sin(t * pi * (0.2f + 2.5f * t * t * t)) * std::pow(1.0f - t, 2.2f) + t) * (1.0f + 1.2f * (1.0f - t));
}

// Four full swings around 0 whose height shrinks evenly to nothing: t = 1/16 gives 0.9375, and t =
// 1/8 passes through 0.
float ease_shake(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return (1.0f - t) * std::sin(8.0f * std::numbers::pi_v<float> * t);
}

// A swing with a period of 0.3 that halves in height every tenth of the time: its first quarter, t
// = 0.075, gives about 0.59.
float ease_punch(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  if (t >= 1.0f) return 0.0f;  // the curve is not quite 0 at its end; the punch must end where it began
  return std::pow(2.0f, -10.0f * t) * std::sin(2.0f * std::numbers::pi_v<float> * t / 0.3f);
}

// Turns progress into the share of the way from start to target. The result may leave 0..1 in
// between (back, elastic and spring curves), so whoever uses it must bear or clamp that.
float ease(EaseType type, float t) {
  using E = tweeny::easing;
  // These two come back to 0 at the end: for them the target sets the size of the swing, and the
  // tween finishes where it started.
  const bool swings = type == EaseType::Shake || type == EaseType::Punch;
  // Exact ends: the exponential curves miss them by 2^-10, and a tween must land on its target.
  if (t <= 0.0f) return 0.0f;
  if (t >= 1.0f) return swings ? 0.0f : 1.0f;
  constexpr float a = 0.0f, b = 1.0f;
  switch (type) {
    case EaseType::Linear: return E::linear.run(t, a, b);
    case EaseType::QuadIn: return E::quadraticIn.run(t, a, b);
    case EaseType::QuadOut: return E::quadraticOut.run(t, a, b);
    case EaseType::QuadInOut: return E::quadraticInOut.run(t, a, b);
    case EaseType::CubicIn: return E::cubicIn.run(t, a, b);
    case EaseType::CubicOut: return E::cubicOut.run(t, a, b);
    case EaseType::CubicInOut: return E::cubicInOut.run(t, a, b);
    case EaseType::QuartIn: return E::quarticIn.run(t, a, b);
    case EaseType::QuartOut: return E::quarticOut.run(t, a, b);
    case EaseType::QuartInOut: return E::quarticInOut.run(t, a, b);
    case EaseType::QuintIn: return E::quinticIn.run(t, a, b);
    case EaseType::QuintOut: return E::quinticOut.run(t, a, b);
    case EaseType::QuintInOut: return E::quinticInOut.run(t, a, b);
    case EaseType::SineIn: return E::sinusoidalIn.run(t, a, b);
    case EaseType::SineOut: return E::sinusoidalOut.run(t, a, b);
    case EaseType::SineInOut: return E::sinusoidalInOut.run(t, a, b);
    case EaseType::ExpoIn: return E::exponentialIn.run(t, a, b);
    case EaseType::ExpoOut: return E::exponentialOut.run(t, a, b);
    case EaseType::ExpoInOut: return E::exponentialInOut.run(t, a, b);
    case EaseType::CircIn: return E::circularIn.run(t, a, b);
    case EaseType::CircOut: return E::circularOut.run(t, a, b);
    case EaseType::CircInOut: return E::circularInOut.run(t, a, b);
    case EaseType::BounceIn: return E::bounceIn.run(t, a, b);
    case EaseType::BounceOut: return E::bounceOut.run(t, a, b);
    case EaseType::BounceInOut: return E::bounceInOut.run(t, a, b);
    case EaseType::BackIn: return E::backIn.run(t, a, b);
    case EaseType::BackOut: return E::backOut.run(t, a, b);
    case EaseType::BackInOut: return E::backInOut.run(t, a, b);
    case EaseType::ElasticIn: return E::elasticIn.run(t, a, b);
    case EaseType::ElasticOut: return E::elasticOut.run(t, a, b);
    case EaseType::ElasticInOut: return E::elasticInOut.run(t, a, b);
    case EaseType::Spring: return ease_spring(t);
    case EaseType::Shake: return ease_shake(t);
    case EaseType::Punch: return ease_punch(t);
  }
  return t;  // a number no curve has (scene data): linear
}

// ---- handles ------------------------------------------------------------------------------

namespace {
// Starts at 1 because 0 marks an empty handle. The ids only rise, which keeps the service's list
// sorted.
std::uint64_t next_tween_id = 1;  // process-wide, so a handle never matches another service's tween
}  // namespace

// Looks the tween up afresh because the list moves its entries; the pointer must not be kept
// across anything that starts or erases tweens. Null for an empty handle, without a world or
// service, and once the tween is done.
Tween* TweenHandle::get() const {
  if (id_ == 0) return nullptr;
  Tweens* service = Tweens::current();
  return service ? service->find(id_, index_) : nullptr;
}

// Takes effect at the next step, even on a running tween.
TweenHandle& TweenHandle::ease(EaseType type) {
  if (Tween* t = get()) t->ease = type;
  return *this;
}

// Ignored once the tween has begun: `advance` subtracts the delay from the elapsed time, so a
// change would make the progress jump. Negative values count as 0.
TweenHandle& TweenHandle::delay(float seconds) {
  if (Tween* t = get(); t && !t->begun) t->delay = seconds > 0 ? seconds : 0;
  return *this;
}

TweenHandle& TweenHandle::once() { return loop(TweenLoop::Once); }
TweenHandle& TweenHandle::ping_pong() { return loop(TweenLoop::PingPong); }

// May be changed while running; the clock is kept. A ping-pong tween of 1 s that is 1.5 s in and
// is switched to `Once` finishes at its next step.
TweenHandle& TweenHandle::loop(TweenLoop mode) {
  if (Tween* t = get()) t->loop = mode;
  return *this;
}

// The name is resolved now, so a wrong one is logged here and not when the tween ends; whatever
// completion was set before then stays. The target is held by `Ref` and checked again before the
// call.
TweenHandle& TweenHandle::on_complete(Component& target, std::string_view operation) {
  Tween* t = get();
  if (!t) return *this;
  const OperationInfo* op = target.type() ? target.type()->operation(operation) : nullptr;
  if (!op || op->arg != ArgKind::None) {
    log_error("tween completion: no operation without arguments named \"" + std::string(operation) + "\"");
    return *this;
  }
  t->complete_target = Ref<Component>(target);
  t->complete_op = op;
  return *this;
}

// Replaces an earlier function but not an operation set by the other overload; with both set, the
// operation runs first.
TweenHandle& TweenHandle::on_complete(std::function<void()> fn) {
  if (Tween* t = get()) t->complete_fn = std::move(fn);
  return *this;
}

// Leaves the value where it is and runs no completion; the entry is erased by the service's next
// step.
void TweenHandle::cancel() {
  if (Tween* t = get()) t->done = true;
}

bool TweenHandle::running() const { return get() != nullptr; }

// ---- the service --------------------------------------------------------------------------

Tweens::Tweens() { tweens_.reserve(64); }

Tweens::~Tweens() {
  // A service that is destroyed while still registered must not be stepped again.
  if (World::exists()) World::current().remove_service(this);
}

Tweens* Tweens::current() { return World::exists() ? World::current().subsystem<Tweens>() : nullptr; }

// Resets the running state, so values left in the passed tween do not matter. The newest id goes
// to the back of the list, and its index there becomes the handle's first hint.
TweenHandle Tweens::start(Tween tween) {
  tween.id = next_tween_id++;
  tween.elapsed = 0;
  tween.applied_angle = 0;
  tween.begun = false;
  tween.done = false;
  tween.created_frame = World::exists() ? World::current().frame_count() : 0;
  if (tween.duration < 0) tween.duration = 0;
  if (tween.delay < 0) tween.delay = 0;
  tweens_.push_back(std::move(tween));
  return TweenHandle(tweens_.back().id, tweens_.size() - 1);
}

// `hint` is corrected to the place found, so the next search is short. With ids 3, 7, 9 and hint
// 5, a search for 7 starts at index 2, passes 9 and finds index 1; a search for 8 stops at 7 and
// returns null.
Tween* Tweens::find(std::uint64_t id, std::size_t& hint) {
  // Compaction only moves entries towards the front, so search down from the last known place. The
  // list is in start order (ids rise along it): below an older tween there is no younger one.
  std::size_t i = std::min(hint, tweens_.empty() ? 0 : tweens_.size() - 1);
  for (;; --i) {
    // The bounds test matters only for an empty list, where `i` is 0.
    if (i < tweens_.size() && tweens_[i].id <= id) {
      if (tweens_[i].id < id) return nullptr;
      hint = i;
      return tweens_[i].done ? nullptr : &tweens_[i];
    }
    if (i == 0) return nullptr;
  }
}

// Counts past the entries already marked done, which stay in the list until the next step.
std::size_t Tweens::running() const {
  return static_cast<std::size_t>(std::count_if(tweens_.begin(), tweens_.end(), [](const Tween& t) { return !t.done; }));
}

// Ends tweens of this very object, whatever they change, without running completions. Scale and
// rotation tweens have the `SceneObject` as their target, so passing a `RectTransform` does not
// reach them.
void Tweens::cancel(const Object& target) {
  for (Tween& t : tweens_)
    if (t.target.get() == &target) t.done = true;
}

void Tweens::cancel_all() {
  for (Tween& t : tweens_) t.done = true;
}

namespace {

// The property decides which class the target is cast to, here and in the two functions below, so
// a tween must pair them as the start functions do: components for position and alpha, scene
// objects for scale and rotation.
bool target_alive(const Tween& t) {
  Object* o = t.target.get();
  if (!o) return false;
  // Marked for destruction counts as gone: the tween ends with it.
  if (t.property == TweenProperty::AnchoredPosition || t.property == TweenProperty::Alpha)
    return !static_cast<Component*>(o)->destroyed();
  return !static_cast<SceneObject*>(o)->destroyed();
}

// Runs when the delay is over, not when the tween is made, so a delayed tween starts from wherever
// its target is by then. An explicit start is kept.
void take_start(Tween& t) {
  Object* o = t.target.get();
  switch (t.property) {
    case TweenProperty::AnchoredPosition:
      if (!t.explicit_from) t.from = Vec3(static_cast<RectTransform*>(o)->anchored_position, 0);
      break;
    case TweenProperty::LocalScale:
      if (!t.explicit_from) t.from = static_cast<SceneObject*>(o)->transform().local_scale();
      break;
    case TweenProperty::Alpha:
      if (!t.explicit_from) t.from.x = static_cast<CanvasGroup*>(o)->alpha;
      break;
    case TweenProperty::Rotation:
      t.applied_angle = 0;
      break;
  }
}

// `v` is the eased share and may pass 1: from 10 to 30 with v = 1.1 gives 32. Only alpha is
// clamped to 0..1.
void apply(Tween& t, float v) {
  Object* o = t.target.get();
  switch (t.property) {
    case TweenProperty::AnchoredPosition: {
      Vec2 from(t.from), to(t.to);
      static_cast<RectTransform*>(o)->anchored_position = from + (to - from) * v;
      break;
    }
    case TweenProperty::LocalScale:
      static_cast<SceneObject*>(o)->transform().set_local_scale(t.from + (t.to - t.from) * v);
      break;
    case TweenProperty::Alpha:
      static_cast<CanvasGroup*>(o)->alpha = std::clamp(t.from.x + (t.to.x - t.from.x) * v, 0.0f, 1.0f);
      break;
    case TweenProperty::Rotation: {
      // Turn by the change since the last step, so that other turns of the object add up with this one.
      float angle = t.to.x * v;
      // With a target of 90 degrees, 30 already applied and v = 0.5, the angle is 45 and the step
      // 15. A curve that swings back gives a negative step.
      float step = angle - t.applied_angle;
      t.applied_angle = angle;
      if (step != 0) static_cast<SceneObject*>(o)->transform().rotate(t.axis, step);
      break;
    }
  }
}

}  // namespace

// Moves one tween on by `dt` and returns true when it has finished. While the delay lasts only the
// clock runs and the target is not touched.
bool Tweens::advance(std::size_t index, float dt) {
  Tween& t = tweens_[index];
  t.elapsed += dt;
  if (t.elapsed < t.delay) return false;
  if (!t.begun) {
    t.begun = true;
    take_start(t);
  }
  // Time left over from the delay counts: with a delay of 0.5 and 0.52 elapsed, the tween is
  // already 0.02 in.
  float run = t.elapsed - t.delay;
  float p;
  bool finished = false;
  if (t.duration <= 0) {
    p = 1;
    finished = true;  // nothing to play, in either loop mode
  } else if (t.loop == TweenLoop::Once) {
    // Progress is set to exactly 1 at the end, so that a long last frame cannot carry the value
    // past its target.
    finished = run >= t.duration;
    p = finished ? 1.0f : run / t.duration;
  } else {
    // One cycle is there and back. With a duration of 2, a run of 3 gives p = 0.5 on the way back.
    float cycle = 2 * t.duration;
    if (run >= cycle) {
      // Keep the clock small so that float precision holds for ever.
      run = std::fmod(run, cycle);
      // With a delay of 1, a cycle of 4 and 10 elapsed, the run of 9 becomes 1 and the clock goes
      // back to 2.
      t.elapsed = t.delay + run;
    }
    p = run < t.duration ? run / t.duration : (cycle - run) / t.duration;
  }
  apply(t, ease(t.ease, p));
  return finished;
}

// One step of the service. It uses indices and not references, because completions may start
// tweens and so move the list.
void Tweens::tweens() {
  if (!World::exists()) return;
  const World& w = World::current();
  const float dt = w.delta_time();
  const std::uint64_t frame = w.frame_count();
  // Tweens started by completions during this walk wait for the next frame.
  const std::size_t n = tweens_.size();
  bool any_done = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (tweens_[i].done) {
      any_done = true;
      continue;
    }
    if (!target_alive(tweens_[i])) {
      tweens_[i].done = true;
      any_done = true;
      continue;
    }
    // Started in this frame: the frame's time had already passed when it began.
    const bool fresh = tweens_[i].created_frame == frame;
    // While time stands still, tweens that have begun are left alone. One that has not begun still
    // goes on, so without a delay it takes its start and writes its first value at once.
    if (tweens_[i].begun && (dt <= 0 || fresh)) continue;
    if (!advance(i, fresh ? 0.0f : dt)) continue;
    // Marked before its completion runs, so inside the completion its handle already reads as
    // ended.
    tweens_[i].done = true;
    any_done = true;
    // Take the completion out first: it may start tweens, which can move the list.
    Ref<Component> target = std::move(tweens_[i].complete_target);
    const OperationInfo* op = tweens_[i].complete_op;
    std::function<void()> fn = std::move(tweens_[i].complete_fn);
    // Called without arguments, as `on_complete` accepted only operations that take none. A target
    // destroyed in the meantime is skipped.
    if (op) {
      if (Component* c = target.get(); c && !c->destroyed()) call_operation(*c, *op, {});
    }
    if (fn) fn();
  }
  // Erasing waits until the walk is over, as it shifts the indices; the order of the remaining
  // entries is kept for `find`.
  if (any_done) {
    // In place: the vector keeps its capacity, so steady frames do not allocate.
    std::erase_if(tweens_, [](const Tween& t) { return t.done; });
  }
}

// ---- start functions ----------------------------------------------------------------------

namespace {

// Without a service it warns under the caller's name and returns an empty handle, on which every
// further call does nothing.
TweenHandle start_tween(Tween t, const char* what) {
  Tweens* service = Tweens::current();
  if (!service) {
    log_warning(std::string("no tween service: ") + what + " does nothing");
    return {};
  }
  return service->start(std::move(t));
}

}  // namespace

// Gives no start value, so the move begins at the position the element has when the delay is over.
TweenHandle move_anchored(RectTransform& element, Vec2 to, float time) {
  Tween t;
  t.property = TweenProperty::AnchoredPosition;
  t.target = Ref<Object>(static_cast<Object&>(element));
  t.to = Vec3(to, 0);
  t.duration = time;
  return start_tween(std::move(t), "move_anchored");
}

TweenHandle scale_to(SceneObject& object, Vec3 to, float time) {
  Tween t;
  t.property = TweenProperty::LocalScale;
  t.target = Ref<Object>(static_cast<Object&>(object));
  t.to = to;
  t.duration = time;
  return start_tween(std::move(t), "scale_to");
}

TweenHandle scale_to(RectTransform& element, Vec3 to, float time) {
  return scale_to(element.object(), to, time);
}

// The start is explicit: alpha jumps to `from` when the tween begins, whatever it was, and keeps
// its old value during a delay. Both numbers travel in the x of a vector.
TweenHandle fade_alpha(CanvasGroup& group, float from, float to, float time) {
  Tween t;
  t.property = TweenProperty::Alpha;
  t.target = Ref<Object>(static_cast<Object&>(group));
  t.from = Vec3(from, 0, 0);
  t.explicit_from = true;
  t.to = Vec3(to, 0, 0);
  t.duration = time;
  return start_tween(std::move(t), "fade_alpha");
}

TweenHandle fade_alpha(RectTransform& element, float from, float to, float time) {
  // Checked first, so that no `CanvasGroup` is added for a fade that cannot run; the empty tween
  // only serves to log the warning.
  if (!Tweens::current()) return start_tween({}, "fade_alpha");
  CanvasGroup* group = element.object().get_component<CanvasGroup>();
  if (!group) group = &element.object().add_component<CanvasGroup>();
  return fade_alpha(*group, from, to, time);
}

// The angle is relative to the object's present turn and is applied in steps, so 720 degrees makes
// two full turns.
TweenHandle rotate_around(SceneObject& object, Vec3 axis, float degrees, float time) {
  Tween t;
  t.property = TweenProperty::Rotation;
  t.target = Ref<Object>(static_cast<Object&>(object));
  // A zero axis cannot be normalized, as that divides by its length, so the y axis takes its
  // place.
  t.axis = glm::length(axis) > 0 ? glm::normalize(axis) : Vec3(0, 1, 0);
  t.to = Vec3(degrees, 0, 0);
  t.duration = time;
  return start_tween(std::move(t), "rotate_around");
}

STOPLINE_COMPONENT(TweenComponent) {}

}  // namespace engine
