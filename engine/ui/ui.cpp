#include "engine/ui/ui.h"

namespace engine {

Ref<EventSystem> EventSystem::current;

void Button::click() {
  if (!interactable || !is_active_and_enabled()) return;
  // A binding may destroy or switch off this button; copy what runs.
  std::vector<Binding> calls = on_click;
  for (const Binding& b : calls) b.call();
}

STOPLINE_COMPONENT(Canvas) { t.field<&Canvas::sort_order>("sort_order"); }
STOPLINE_COMPONENT(RectTransform) {
  t.field<&RectTransform::anchored_position>("anchored_position")
      .field<&RectTransform::size>("size")
      .field<&RectTransform::anchor_min>("anchor_min")
      .field<&RectTransform::anchor_max>("anchor_max")
      .field<&RectTransform::pivot>("pivot");
}
STOPLINE_COMPONENT(Text) {
  t.field<&Text::text>("text").field<&Text::color>("color").field<&Text::font_size>("font_size");
}
STOPLINE_COMPONENT(Image) {
  t.field<&Image::sprite>("sprite")
      .field<&Image::color>("color")
      .field<&Image::image_type>("image_type")
      .field<&Image::fill_amount>("fill_amount")
      .field<&Image::raycast_target>("raycast_target");
}
STOPLINE_COMPONENT(Button) {
  t.field<&Button::interactable>("interactable").field<&Button::on_click>("on_click").operation<&Button::click>("click");
}
STOPLINE_COMPONENT(CanvasGroup) {
  t.field<&CanvasGroup::alpha>("alpha")
      .field<&CanvasGroup::interactable>("interactable")
      .field<&CanvasGroup::blocks_raycasts>("blocks_raycasts");
}
STOPLINE_COMPONENT(EventSystem) { t.field<&EventSystem::pixel_drag_threshold>("pixel_drag_threshold"); }

}  // namespace engine
