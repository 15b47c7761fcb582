#include "engine/ui/ui.h"

#include "engine/core/input.h"

namespace engine {

Ref<EventSystem> EventSystem::current;

namespace {
void call_all(const std::vector<Binding>& bindings) {
  // A binding may destroy or switch off the element; copy what runs.
  std::vector<Binding> calls = bindings;
  for (const Binding& b : calls) b.call();
}
}  // namespace

Vec2 Text::anchor_point() const {
  int a = static_cast<int>(alignment);
  if (a < 0 || a > 8) a = static_cast<int>(TextAnchor::MiddleCenter);
  return Vec2(0.5f * static_cast<float>(a % 3), 1.0f - 0.5f * static_cast<float>(a / 3));
}

void Button::click() {
  if (interactable && is_active_and_enabled()) call_all(on_click);
}
void Button::press() {
  if (interactable && is_active_and_enabled()) call_all(on_down);
}
void Button::release() {
  // A release always reaches its bindings, so that a held pedal never sticks.
  call_all(on_up);
}

void OnEnableCalls::on_enable() { call_all(calls); }

void ObjectSwitch::set_active(bool on) { object().set_active(on); }

void KeyButton::update() {
  if (key < 0 || key >= static_cast<int>(Key::Count)) return;
  Button* button = object().get_component<Button>();
  if (!button) return;
  auto k = static_cast<Key>(key);
  if (input().key_pressed(k)) button->press();
  if (input().key_released(k)) {
    button->release();
    button->click();
  }
}

void ActiveWith::on_enable() {
  for (const auto& o : objects)
    if (o) o->set_active(true);
}
void ActiveWith::on_disable() {
  for (const auto& o : objects)
    if (o) o->set_active(false);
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
  t.field<&Text::text>("text")
      .field<&Text::color>("color")
      .field<&Text::font_size>("font_size")
      .field<&Text::alignment>("alignment");
}
STOPLINE_COMPONENT(Image) {
  t.field<&Image::sprite>("sprite")
      .field<&Image::color>("color")
      .field<&Image::image_type>("image_type")
      .field<&Image::fill_amount>("fill_amount")
      .field<&Image::raycast_target>("raycast_target");
}
STOPLINE_COMPONENT(Button) {
  t.field<&Button::interactable>("interactable")
      .field<&Button::disabled_color>("disabled_color")
      .field<&Button::disabled_sprite>("disabled_sprite")
      .field<&Button::on_click>("on_click")
      .field<&Button::on_down>("on_down")
      .field<&Button::on_up>("on_up")
      .operation<&Button::click>("click")
      .operation<&Button::press>("press")
      .operation<&Button::release>("release");
}
STOPLINE_COMPONENT(ObjectSwitch) { t.operation<&ObjectSwitch::set_active>("set_active"); }
STOPLINE_COMPONENT(OnEnableCalls) { t.field<&OnEnableCalls::calls>("calls"); }
STOPLINE_COMPONENT(ActiveWith) { t.field<&ActiveWith::objects>("objects"); }
STOPLINE_COMPONENT(KeyButton) { t.field<&KeyButton::key>("key"); }
STOPLINE_COMPONENT(CanvasGroup) {
  t.field<&CanvasGroup::alpha>("alpha")
      .field<&CanvasGroup::interactable>("interactable")
      .field<&CanvasGroup::blocks_raycasts>("blocks_raycasts");
}
STOPLINE_COMPONENT(EventSystem) { t.field<&EventSystem::pixel_drag_threshold>("pixel_drag_threshold"); }

}  // namespace engine
