#pragma once
// Tweens: values of scene objects and interface elements driven over game time along easing curves.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/world.h"

namespace engine {

class RectTransform;
class CanvasGroup;

/// Easing curves. Scenes write them as these integers:
///   0 linear;
///   1 quad in,    2 quad out,    3 quad in-out;
///   4 cubic in,   5 cubic out,   6 cubic in-out;
///   7 quart in,   8 quart out,   9 quart in-out;
///  10 quint in,  11 quint out,  12 quint in-out;
///  13 sine in,   14 sine out,   15 sine in-out;
///  16 expo in,   17 expo out,   18 expo in-out;
///  19 circ in,   20 circ out,   21 circ in-out;
///  22 bounce in, 23 bounce out, 24 bounce in-out;
///  25 back in,   26 back out,   27 back in-out;
///  28 elastic in, 29 elastic out, 30 elastic in-out;
///  31 spring, 32 shake, 33 punch.
enum class EaseType : int {
  Linear = 0,
  QuadIn = 1, QuadOut = 2, QuadInOut = 3,
  CubicIn = 4, CubicOut = 5, CubicInOut = 6,
  QuartIn = 7, QuartOut = 8, QuartInOut = 9,
  QuintIn = 10, QuintOut = 11, QuintInOut = 12,
  SineIn = 13, SineOut = 14, SineInOut = 15,
  ExpoIn = 16, ExpoOut = 17, ExpoInOut = 18,
  CircIn = 19, CircOut = 20, CircInOut = 21,
  BounceIn = 22, BounceOut = 23, BounceInOut = 24,
  BackIn = 25, BackOut = 26, BackInOut = 27,
  ElasticIn = 28, ElasticOut = 29, ElasticInOut = 30,
  Spring = 31, Shake = 32, Punch = 33,
};
/// The last ease kind (scene files are checked against it).
constexpr EaseType enum_last(EaseType) { return EaseType::Punch; }

/// Eased progress of `type` at `t` (clamped to 0..1). Every curve but shake and punch runs from 0 to 1;
/// shake and punch start and end at 0 (they swing about the start value). Unknown values ease linearly.
float ease(EaseType type, float t);
/// Spring: (sin(t·π·(0.2 + 2.5·t³))·(1 − t)^2.2 + t)·(1 + 1.2·(1 − t)); overshoots, then settles at 1.
float ease_spring(float t);
/// Shake: (1 − t)·sin(8·π·t); four swings either side of the start, dying away linearly.
float ease_shake(float t);
/// Punch: 2^(−10·t)·sin(2·π·t / 0.3), and 0 at t = 1; a kick towards the target that springs back.
float ease_punch(float t);

/// What a tween drives.
enum class TweenProperty : std::uint8_t {
  AnchoredPosition,  ///< an interface element's anchored position (Vec2)
  LocalScale,        ///< an object's local scale (Vec3)
  Alpha,             ///< a canvas group's alpha (float, from an explicit start value)
  Rotation,          ///< a turn about a world axis through the object's position, by an angle in degrees
};

/// How a tween plays.
enum class TweenLoop : std::uint8_t {
  Once,      ///< from start to target, then it ends (and calls its completion)
  PingPong,  ///< to the target and back, for ever
};

/// One tween: its target (held weakly), what it drives, its timing and its completion.
/// Vec2 and float values sit in the first components of `from` / `to`; a rotation's angle is `to.x`.
struct Tween {
  /// Identity, unique in the process.
  std::uint64_t id = 0;
  /// What is driven.
  TweenProperty property = TweenProperty::AnchoredPosition;
  /// The RectTransform, SceneObject or CanvasGroup driven, according to `property`.
  Ref<Object> target;
  /// Start value (taken from the target as the tween begins unless `explicit_from`).
  Vec3 from = Vec3(0);
  /// Target value.
  Vec3 to = Vec3(0);
  /// Rotation axis (world space).
  Vec3 axis = Vec3(0, 1, 0);
  /// True when `from` was given by the caller; otherwise it is read from the target as the tween begins.
  bool explicit_from = false;
  /// Seconds of game time from start to target.
  float duration = 0;
  /// Seconds of game time before it begins.
  float delay = 0;
  /// Curve of the progress.
  EaseType ease = EaseType::Linear;
  /// Once or back and forth for ever.
  TweenLoop loop = TweenLoop::Once;

  /// Completion, after a tween played once reached its target: a registered operation of a component
  /// (called only while that component exists), then a plain function.
  Ref<Component> complete_target;
  /// The operation called on `complete_target`, or null.
  const OperationInfo* complete_op = nullptr;
  /// Called after the operation, when set.
  std::function<void()> complete_fn;

  // Progress, kept by the service.
  float elapsed = 0;          ///< game seconds since the tween was started, delay included
  float applied_angle = 0;    ///< the part of a rotation already applied
  std::uint64_t created_frame = 0;  ///< frame count when it was started
  bool begun = false;         ///< the delay is over and the start value is taken
  bool done = false;
};

/// A handle to a started tween for further settings. Empty when nothing was started; every setting is
/// then ignored. It stays safe after the tween ended (settings are ignored).
class TweenHandle {
 public:
  /// An empty handle.
  TweenHandle() = default;
  /// A handle to tween `id`, last seen at `index` of the current service's list.
  TweenHandle(std::uint64_t id, std::size_t index) : id_(id), index_(index) {}

  /// Sets the easing curve.
  TweenHandle& ease(EaseType type);
  /// Waits `seconds` of game time before it begins (the start value is taken then).
  TweenHandle& delay(float seconds);
  /// Plays once, then ends (the default).
  TweenHandle& once();
  /// Plays to the target and back for ever.
  TweenHandle& ping_pong();
  /// Sets the loop mode.
  TweenHandle& loop(TweenLoop mode);
  /// Calls `operation` (a registered operation without argument) on `target` when the tween completes.
  TweenHandle& on_complete(Component& target, std::string_view operation);
  /// Calls `fn` when the tween completes.
  TweenHandle& on_complete(std::function<void()> fn);
  /// Ends the tween where it stands, without its completion.
  void cancel();
  /// True while the tween runs (it waits for its delay or plays).
  bool running() const;
  /// The tween itself while it runs, or null. Valid until the next tween is started or the next step.
  Tween* get() const;
  /// The tween's identity, 0 for an empty handle.
  std::uint64_t id() const { return id_; }
  /// True when a tween was started (it may have ended since).
  explicit operator bool() const { return id_ != 0; }

 private:
  std::uint64_t id_ = 0;
  mutable std::size_t index_ = 0;  // where it was last seen; entries only move towards the front
};

/// Runs every tween in step 7 of the frame by the frame's game delta; nothing moves while the time scale
/// is 0. A tween started during a frame begins counting in the next one (so its time agrees with waits
/// and invokes started at the same moment), but it takes its start value at once when it has no delay.
/// A tween whose target is destroyed ends without its completion. Tweens of switched-off objects run on.
class Tweens : public FrameService {
 public:
  /// An empty service; it runs once it is one of the world's frame services.
  Tweens();
  /// Leaves the current world's services.
  ~Tweens() override;
  Tweens(const Tweens&) = delete;
  Tweens& operator=(const Tweens&) = delete;

  /// The current world's tween service, or null (starting a tween then logs a warning and does nothing).
  static Tweens* current();

  /// Step 7: advances every running tween.
  void tweens() override;

  /// Starts a tween from a description; its progress fields are reset.
  TweenHandle start(Tween tween);
  /// The running tween with this identity, or null. `hint` is where to look first; it is updated.
  Tween* find(std::uint64_t id, std::size_t& hint);
  /// Number of running tweens.
  std::size_t running() const;
  /// Ends every tween of `target` (a component or an object) without completions.
  void cancel(const Object& target);
  /// Ends every tween without completions.
  void cancel_all();

 private:
  /// Advances tween `index` by `dt`; returns true when it reached its end and should complete.
  bool advance(std::size_t index, float dt);

  std::vector<Tween> tweens_;
};

/// Moves an interface element's anchored position to `to` over `time` seconds.
TweenHandle move_anchored(RectTransform& element, Vec2 to, float time);
/// Scales an object's local scale to `to` over `time` seconds.
TweenHandle scale_to(SceneObject& object, Vec3 to, float time);
/// Scales an interface element's object.
TweenHandle scale_to(RectTransform& element, Vec3 to, float time);
/// Fades a canvas group's alpha from `from` to `to` over `time` seconds (kept within 0..1).
TweenHandle fade_alpha(CanvasGroup& group, float from, float to, float time);
/// Fades an interface element through the canvas group on its object, adding one when it has none.
TweenHandle fade_alpha(RectTransform& element, float from, float to, float time);
/// Turns an object by `degrees` about the world `axis` through its own position over `time` seconds.
TweenHandle rotate_around(SceneObject& object, Vec3 axis, float degrees, float time);

/// Base of components that drive tweens on their own object.
class TweenComponent : public Component {};

}  // namespace engine
