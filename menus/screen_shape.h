#pragma once
#include <vector>

#include "engine/core/component.h"
#include "engine/ui/ui.h"

namespace engine {
class InputEvents;
}

/// Lays interface elements out for the screen's shape: while the screen is taller than wide each
/// element of `elements` takes its portrait place, otherwise the place the scene gives it (the
/// landscape layout). A portrait place is an anchor point of the parent (`portraitAnchors`, x and y
/// from 0 to 1), the position from it (`portraitPlaces` x and y) and a scale (`portraitPlaces` z),
/// one of each per element.
class ScreenShape : public engine::Component {
 public:
  std::vector<engine::Ref<engine::RectTransform>> elements;
  std::vector<engine::Vec3> portraitAnchors, portraitPlaces;

  void start() override;
  void update() override;

  /// True while the portrait places are in use.
  bool portrait() const { return shown_ == kPortrait; }

 private:
  struct Place {
    engine::Vec2 anchor_min, anchor_max, position;
    engine::Vec3 scale;
  };
  void show(int shape);
  static constexpr int kLandscape = 0, kPortrait = 1;
  std::vector<Place> landscape_;
  engine::InputEvents* events_ = nullptr;
  int shown_ = kLandscape;
};
