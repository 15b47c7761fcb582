#pragma once
// Interface effects that play one tween on their own object when it is switched on, and the screen fader.
#include "engine/core/component.h"
#include "engine/tween/tween.h"
#include "engine/ui/ui.h"

/// Slides its element to `finalPosition` when switched on, after waiting `time` seconds; switching it
/// off stops the slide and puts it back where it was when it was created (an interface element's
/// anchored position, the world position of any other object).
class SimpleMove : public engine::TweenComponent {
 public:
  /// Its own interface element (taken when created).
  engine::Ref<engine::RectTransform> Panel;
  /// Target anchored position (x and y are used).
  engine::Vec3 finalPosition = engine::Vec3(0);
  /// Delay and length of the move, in seconds.
  float time = 0;
  engine::EaseType easeType = engine::EaseType::Linear;
  /// Where it was when it was created: its anchored position (x, y) when it is an interface element,
  /// otherwise its world position.
  engine::Vec3 startPosition = engine::Vec3(0);

  void awake() override;
  void on_enable() override;
  void on_disable() override;

 private:
  engine::TweenHandle move_;
};

/// Slides its element in when switched on; on request slides it back and then switches `mainObject` off.
class SimpleMove2 : public engine::TweenComponent {
 public:
  /// Its own interface element (taken when created).
  engine::Ref<engine::RectTransform> Panel;
  /// Target anchored position of the way in (x and y are used).
  engine::Vec3 finalPosition = engine::Vec3(0);
  /// Length of each way, in seconds.
  float time = 0;
  /// Curve of the way in.
  engine::EaseType easeType = engine::EaseType::Linear;
  /// Curve of the way back.
  engine::EaseType easeTypereverse = engine::EaseType::Linear;
  /// Where it was when it was created: its anchored position (x, y) when it is an interface element,
  /// otherwise its local position; the way back ends there.
  engine::Vec3 startPosition = engine::Vec3(0);
  /// Switched off after the way back.
  engine::Ref<engine::SceneObject> mainObject;

  void awake() override;
  void on_enable() override;
  /// Slides the element back to `startPosition` and switches `mainObject` off `time` seconds later.
  void GoBackToInitialPoint();
  /// Switches `mainObject` off.
  void DisableObject();
};

/// Scales its element to `finalSize` when switched on, once or back and forth for ever.
class SimpleScale : public engine::Component {
 public:
  /// Its own interface element (taken each time it is switched on).
  engine::Ref<engine::RectTransform> Panel;
  engine::Vec3 finalSize = engine::Vec3(1);
  float time = 0;
  engine::EaseType easeType = engine::EaseType::Linear;
  /// Back and forth for ever instead of once.
  bool isLoop = false;

  void on_enable() override;
};

/// Fades its element from `alphaSizeFrom` to `alphaSizeTo` when switched on.
class SimpleFade : public engine::Component {
 public:
  /// Its own interface element (taken each time it is switched on); it fades through its canvas group.
  engine::Ref<engine::RectTransform> Panel;
  float alphaSizeFrom = 0;
  float alphaSizeTo = 1;
  float time = 2;
  engine::EaseType easeType = engine::EaseType::Linear;

  void on_enable() override;
};

/// Swings its object by `angle` degrees about the world vertical and back, for ever, when switched on.
class SimpleRotate : public engine::Component {
 public:
  /// Its own scene object (taken each time it is switched on).
  engine::Ref<engine::SceneObject> Panel;
  float time = 2;
  /// Degrees.
  float angle = 360;
  engine::EaseType easeType = engine::EaseType::ElasticOut;

  void on_enable() override;
};

/// The full-screen fader: moves its overlay's opacity by 1.5 per second of game time under two class-wide
/// flags (a full fade takes 2/3 s); both set cancel out, neither holds it still.
class UIFade : public engine::Component {
 public:
  /// The overlay's opacity control, on its own object (taken when it starts).
  engine::Ref<engine::CanvasGroup> Canvas_Group;
  /// Raises the opacity each frame while set.
  static inline bool fadeIn = false;
  /// Lowers the opacity each frame while set.
  static inline bool fadeOut = false;

  /// Fade speed in opacity per second.
  static constexpr float kSpeed = 1.5f;

  void start() override;
  void update() override;
};
