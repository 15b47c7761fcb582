/*
 * Moves interface elements between their scene layout and a portrait layout. start() records the
 * scene's placement, then update() compares the screen's sides each time it runs and calls show()
 * only when the shape has changed.
 */
#include "menus/screen_shape.h"

#include <string>

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/ui/events.h"

using namespace engine;

void ScreenShape::start() {
  events_ = world().subsystem<InputEvents>();
  // Clearing elements also leaves landscape_ empty, so show() has nothing to index past the end of
  // a list.
  if (portraitAnchors.size() != elements.size() || portraitPlaces.size() != elements.size()) {
    log_error("screen shape: " + std::to_string(elements.size()) + " elements need as many portrait anchors and places (" +
              std::to_string(portraitAnchors.size()) + ", " + std::to_string(portraitPlaces.size()) + "); none is moved");
    elements.clear();
  }
  landscape_.reserve(elements.size());
  for (const Ref<RectTransform>& e : elements) {
    const RectTransform* rect = e.get();
    // A missing element still gets an empty entry, keeping landscape_ index for index with
    // elements.
    landscape_.push_back(rect ? Place{rect->anchor_min, rect->anchor_max, rect->anchored_position,
                                      rect->transform().local_scale()}
                              : Place{});
  }
  update();
}

void ScreenShape::update() {
  const Vec2 screen = events_ ? events_->screen() : kReferenceResolution;
  // A square screen counts as landscape.
  int shape = screen.y > screen.x ? kPortrait : kLandscape;
  if (shape != shown_) show(shape);
}

void ScreenShape::show(int shape) {
  shown_ = shape;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    RectTransform* rect = elements[i].get();
    if (!rect) continue;
    Place place = landscape_[i];
    if (shape == kPortrait) {
      // A portrait place of (40, -60, 0.8) puts the element at (40, -60) from its anchor point and
      // scales it to 0.8 in x and y.
      const Vec3 &anchor = portraitAnchors[i], &at = portraitPlaces[i];
      place = Place{Vec2(anchor), Vec2(anchor), Vec2(at), Vec3(at.z, at.z, 1)};
    }
    rect->anchor_min = place.anchor_min;
    rect->anchor_max = place.anchor_max;
    rect->anchored_position = place.position;
    rect->transform().set_local_scale(place.scale);
  }
}

STOPLINE_COMPONENT(ScreenShape) {
  t.field<&ScreenShape::elements>("elements")
      .field<&ScreenShape::portraitAnchors>("portraitAnchors")
      .field<&ScreenShape::portraitPlaces>("portraitPlaces");
}
