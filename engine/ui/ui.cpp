/*
 * Runs the bindings of buttons and popups, works out which modal layer is on top, and registers
 * the fields of the interface components. A popup joins one process-wide list when it is enabled,
 * with a fresh sequence number, and leaves it when disabled or destroyed. The stack queries walk
 * that unsorted list and compare popups by `above`, so no sorted stack has to be kept up to date.
 * Canvases have a similar list, but stay in it from construction to destruction, enabled or not.
 */
#include "engine/ui/ui.h"

#include "engine/core/input.h"

namespace engine {

Ref<EventSystem> EventSystem::current;

namespace {
void call_all(const std::vector<Binding>& bindings) {
  // A binding may switch the element off (destroying waits for the frame's end) or even change the
  // list: each call runs from its own copy, found by index.
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    Binding b = bindings[i];
    b.call();
  }
}
}  // namespace

Vec2 Text::anchor_point() const {
  // Three columns to a row: the remainder gives the column and the quotient the row, counted from
  // the top, hence the 1 minus. MiddleLeft (3) gives (0, 0.5) and LowerRight (8) gives (1, 0).
  int a = static_cast<int>(alignment);
  if (a < 0 || a > 8) a = static_cast<int>(TextAnchor::MiddleCenter);
  return Vec2(0.5f * static_cast<float>(a % 3), 1.0f - 0.5f * static_cast<float>(a / 3));
}

void Button::click() {
  // Checked once, before the list starts: a binding that disables the button does not stop the
  // ones after it.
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

namespace {
/// Every popup shown now, in no particular order (a handful at most).
std::vector<Popup*>& shown_popups() {
  static std::vector<Popup*> list;
  return list;
}
// Raised before use, so the first popup shown gets 1 and no two shown popups tie.
std::uint64_t popup_sequence = 0;
}  // namespace

const LayerRule& layer_rule(LayerKind kind) {
  for (const LayerRule& r : kLayerRules)
    if (r.kind == kind) return r;
  // A kind missing from the table is treated as a Panel: rank 0, blocking.
  return kLayerRules[0];
}

bool Popup::above(const Popup& other) const {
  // A Prompt (rank 2) shown third lies above a Notice (rank 1) shown fifth; of two Panels the
  // later one wins.
  int a = layer_rule(kind).rank, b = layer_rule(other.kind).rank;
  return a != b ? a > b : order_ > other.order_;
}

Popup* Popup::top() {
  Popup* best = nullptr;
  for (Popup* p : shown_popups())
    if (!best || p->above(*best)) best = p;
  return best;
}

Popup* Popup::back_target() {
  // A blocking layer is a candidate even if it ignores the key: with a Loading cover over a Panel
  // the cover is chosen, and the key does not reach the Panel.
  Popup* best = nullptr;
  for (Popup* p : shown_popups())
    if ((p->blocks_below() || p->closes_on_back) && (!best || p->above(*best))) best = p;
  return best;
}

Popup* Popup::layer_of(const SceneObject& object) {
  // Starts at the object itself; a disabled popup on the way up is passed over and the search goes
  // on to an outer one.
  for (const SceneObject* o = &object; o; o = o->transform().parent())
    if (Popup* p = o->get_component<Popup>(); p && p->enabled() && o->active_in_hierarchy()) return p;
  return nullptr;
}

Popup* Popup::blocker(const SceneObject& object) {
  // An object's own layer never blocks it, only a higher one does; an object under no layer is
  // blocked by any blocking layer.
  const Popup* own = layer_of(object);
  Popup* best = nullptr;
  for (Popup* p : shown_popups())
    if (p != own && p->blocks_below() && (!own || p->above(*own)) && (!best || p->above(*best))) best = p;
  return best;
}

void Popup::back() {
  if (!closes_on_back) return;
  // Once a button is set it alone decides: while it cannot be pressed the key does nothing, and
  // `on_back` is not tried.
  if (Button* b = back_button.get()) {
    // As a press on it would: only while it is shown and can be pressed.
    if (b->interactable && b->is_active_and_enabled() && !blocks(b->object())) b->click();
  } else if (!on_back.empty()) {
    call_all(on_back);
  } else {
    object().set_active(false);
  }
}

void Popup::on_enable() {
  // A new number at each showing puts a popup that is shown again on top of its rank.
  order_ = ++popup_sequence;
  shown_popups().push_back(this);
}

void Popup::on_disable() { std::erase(shown_popups(), this); }
// Erasing an absent pointer does nothing, so this may follow `on_disable`.
Popup::~Popup() { std::erase(shown_popups(), this); }

void ActiveWith::on_enable() {
  for (const auto& o : objects)
    if (o) o->set_active(true);
}
void ActiveWith::on_disable() {
  for (const auto& o : objects)
    if (o) o->set_active(false);
}

namespace {
std::vector<Canvas*>& canvases() {
  static auto* list = new std::vector<Canvas*>();  // outlives every canvas, whatever the exit order
  return *list;
}
}  // namespace

Canvas::Canvas() { canvases().push_back(this); }
Canvas::~Canvas() { std::erase(canvases(), this); }
// This is the live list: creating or destroying a canvas during a walk over it invalidates the
// iterators.
const std::vector<Canvas*>& Canvas::all() { return canvases(); }

STOPLINE_COMPONENT(Canvas) {
  t.field<&Canvas::sort_order>("sort_order").field<&Canvas::ignores_safe_area>("ignores_safe_area");
}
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
STOPLINE_COMPONENT(RectMask) {}
STOPLINE_COMPONENT(UiLines) {
  t.field<&UiLines::color>("color").field<&UiLines::width>("width");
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
// `order_` is left out, since `on_enable` gives it anew.
STOPLINE_COMPONENT(Popup) {
  t.field<&Popup::kind>("kind")
      .field<&Popup::closes_on_back>("closes_on_back")
      .field<&Popup::back_button>("back_button")
      .field<&Popup::on_back>("on_back")
      .operation<&Popup::back>("back");
}
STOPLINE_COMPONENT(CanvasGroup) {
  t.field<&CanvasGroup::alpha>("alpha")
      .field<&CanvasGroup::interactable>("interactable")
      .field<&CanvasGroup::blocks_raycasts>("blocks_raycasts");
}
STOPLINE_COMPONENT(EventSystem) { t.field<&EventSystem::pixel_drag_threshold>("pixel_drag_threshold"); }

}  // namespace engine
