#pragma once
#include <vector>

#include "engine/core/component.h"

/// A level's intro: its own camera (the direct child "Camera") shows the level for `time` seconds,
/// the screen fades, the view goes to the vehicle's camera, the start signal and then the touch
/// controls appear, and the intro object removes itself. The skip button shortens it to the hand-over.
class levelIntro : public engine::Component {
 public:
  /// Seconds the intro camera shows the level.
  float time = 0;
  engine::Ref<engine::SceneObject> mobileControls;
  engine::Ref<engine::SceneObject> signalIndicator;
  engine::Ref<engine::SceneObject> skipButton;

  void start() override;

  /// Skip button: starts the skip sequence (1 s fade, then the hand-over).
  void skipCameraMove();

  engine::Routine intro();
  engine::Routine skip_sequence();

  bool skipped() const { return isSkip; }

 private:
  engine::Routine hand_over();

  bool isSkip = false;
};

/// The first level's tutorial pages: page 0 turns into page 1 after 2 s; each continue button runs
/// through the remaining pages, 2 s a page, and then removes the tutorial.
class toturial : public engine::Component {
 public:
  /// The pages in order, at least two.
  std::vector<engine::Ref<engine::SceneObject>> Objects;

  void start() override;

  /// Continue button: hides page `n` - 1 and runs from page `n` on (pages count from 0).
  void Contrinue(int n);

 private:
  engine::Routine first_page();
  engine::Routine run_pages(int n);
  void show(int page, bool on);
};
