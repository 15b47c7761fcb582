#pragma once
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/ui/pointer.h"

namespace engine {

/// Root of an interface: its elements are drawn while it is enabled.
class Canvas : public Component {
 public:
  /// Joins the list of every canvas (the layout finds the root canvases there).
  Canvas();
  ~Canvas() override;
  int sort_order = 0;
  /// True: a root canvas laid out on the whole screen, the strips reserved for the banner included
  /// (the advert overlay's); false: in the safe area.
  bool ignores_safe_area = false;
  /// Every canvas that exists, of every world, in no particular order.
  static const std::vector<Canvas*>& all();
};

/// Placement of an interface element inside its parent's rectangle.
class RectTransform : public Component {
 public:
  Vec2 anchored_position = Vec2(0);
  Vec2 size = Vec2(100, 100);
  Vec2 anchor_min = Vec2(0.5f);
  Vec2 anchor_max = Vec2(0.5f);
  Vec2 pivot = Vec2(0.5f);
};

/// Where a text sits in its rectangle: rows upper, middle, lower; columns left, centre, right.
enum class TextAnchor {
  UpperLeft = 0, UpperCenter, UpperRight, MiddleLeft, MiddleCenter, MiddleRight, LowerLeft, LowerCenter, LowerRight
};
/// The last text anchor (scene files are checked against it).
constexpr TextAnchor enum_last(TextAnchor) { return TextAnchor::LowerRight; }

/// A text element.
class Text : public Component {
 public:
  std::string text;
  Color color = Color(1);
  int font_size = 24;
  /// Placement of the lines in the rectangle (scene field "alignment", 0-8); centred by default.
  TextAnchor alignment = TextAnchor::MiddleCenter;
  /// The anchor as a point of the rectangle, 0..1 across and up (0, 0: bottom left).
  Vec2 anchor_point() const;
};

enum class ImageType { Simple = 0, Filled = 1 };
/// The last image type (scene files are checked against it).
constexpr ImageType enum_last(ImageType) { return ImageType::Filled; }

/// An image element with a sprite, a colour and (for filled images) a fill amount.
class Image : public Component {
 public:
  /// The picture: the name of a PNG file in assets/sprites without its extension ("" or a
  /// missing file: a plain rectangle in `color`). Changing it swaps the picture at the next draw.
  std::string sprite;
  Color color = Color(1);
  ImageType image_type = ImageType::Simple;
  float fill_amount = 1;
  bool raycast_target = true;
  void set_fill_amount(float amount) { fill_amount = amount < 0 ? 0 : (amount > 1 ? 1 : amount); }
};

/// Clips the drawing of its element's children (and their presses) to the element's rectangle.
class RectMask : public Component {};

/// Lines drawn in an element's own frame (reference units, y up, origin at its pivot): each pair of
/// `points` is one segment; a segment that starts where the one before it ended (within half a
/// unit) continues it, so a road drawn piece by piece joins up. The points are set by code; the
/// scene sets the look.
class UiLines : public Component {
 public:
  std::vector<Vec2> points;
  Color color = Color(1);
  /// Line width, reference units.
  float width = 4;
};

/// A clickable element; a click calls its bindings in order while it is interactable. Buttons
/// held down (pedals, arrows) also call bindings when the pointer goes down and up on them.
class Button : public Component, public PointerHandler {
 public:
  bool interactable = true;
  /// Look of the button's own image while it cannot be pressed: its colour is multiplied by
  /// `disabled_color`, and `disabled_sprite` (when set) replaces its sprite.
  Color disabled_color = Color(0.78f, 0.78f, 0.78f, 0.5f);
  std::string disabled_sprite;
  std::vector<Binding> on_click;
  std::vector<Binding> on_down;
  std::vector<Binding> on_up;
  /// Calls the click bindings when the button is interactable and on an active object.
  void click();
  /// The pointer went down on the button.
  void press();
  /// The pointer that went down on the button went up (anywhere).
  void release();

  void pointer_down(const PointerEvent&) override { press(); }
  void pointer_up(const PointerEvent&) override { release(); }
  void pointer_click(const PointerEvent&) override { click(); }
};

/// A keyboard key that works a button on its own object: key down presses it, key up releases and
/// clicks it (the desktop's stand-in for a finger on a pedal or a button). The event system works
/// it: only while the button is shown and not behind a popup; the release always reaches it.
class KeyButton : public Component {
 public:
  /// The key, as a number of engine::Key (0 escape, 1 left, 2 right, 3 up, 4 down, 5 space, 6 enter,
  /// 7 C camera, 8 R rewind, 9 P pause, 10 L lights, 11 H horn); game controller buttons hold keys too.
  int key = 3;
};

/// What a modal layer is; the kind decides where it goes in the stack of layers (`kLayerRules`).
enum class LayerKind {
  /// A scene's own panel (pause, complete, the menu's store or settings).
  Panel = 0,
  /// A short message with an OK (unlock, wrong way): above the panels, and it lets presses
  /// beside it through to what lies under it.
  Notice,
  /// A question raised by the game (rate, update, privacy, more games, quit, social, free cash).
  Prompt,
  /// A loading cover.
  Loading,
  /// The advert banner: in a strip of its own, which no other layer below an advert covers; it
  /// blocks nothing.
  Banner,
  /// A full-screen advert.
  Advert,
  /// The consent question: above everything.
  Consent,
};
/// The last layer kind (scene files are checked against it).
constexpr LayerKind enum_last(LayerKind) { return LayerKind::Consent; }

/// Where a kind of layer goes: a layer of a higher rank lies above every layer of a lower one
/// (whenever either was shown); among layers of one rank the one shown last lies on top. A layer
/// that blocks takes all the input while it is the top blocking one; one that does not takes only
/// the presses on its own elements.
struct LayerRule {
  LayerKind kind;
  int rank;
  bool blocks_below;
};
inline constexpr LayerRule kLayerRules[] = {
    {LayerKind::Panel, 0, true},    {LayerKind::Notice, 1, false}, {LayerKind::Prompt, 2, true},
    {LayerKind::Loading, 3, true},  {LayerKind::Banner, 4, false}, {LayerKind::Advert, 5, true},
    {LayerKind::Consent, 6, true},
};
const LayerRule& layer_rule(LayerKind kind);

/// A modal layer: a panel, prompt, notice, advert, consent question or loading cover, on whichever
/// canvas. The layers shown make one stack, ordered by `kLayerRules` and the order they were shown
/// in; it is drawn in that order above the rest of the interface, the top blocking layer and those
/// above it take the pointer and the keys, and nothing under it does. The back key goes to the top
/// layer (`back_target`): it clicks its `back_button`, or calls its `on_back` bindings, or, when it has neither,
/// switches it off; a layer with `closes_on_back` false ignores it.
class Popup : public Component {
 public:
  LayerKind kind = LayerKind::Panel;
  /// False: the back key leaves it open (a loading cover, a result panel).
  bool closes_on_back = true;
  /// The layer's own Back or Close button: the back key presses it (while it can be pressed).
  Ref<Button> back_button;
  /// Called by the back key instead of switching the popup off (a pause panel resumes the game).
  std::vector<Binding> on_back;

  /// When it was last shown.
  std::uint64_t order() const { return order_; }
  /// True when this layer lies above `other` in the stack.
  bool above(const Popup& other) const;
  /// True when it takes all the input while it is the top blocking layer.
  bool blocks_below() const { return layer_rule(kind).blocks_below; }
  /// The top layer shown, or null.
  static Popup* top();
  /// The layer the back key goes to: the top one, passing over those that neither block nor close
  /// (the banner); null when none.
  static Popup* back_target();
  /// True when a blocking layer lies above `object` (it is under no layer, or under one lower).
  static bool blocks(const SceneObject& object) { return blocker(object) != nullptr; }
  /// The top blocking layer above `object`, or null.
  static Popup* blocker(const SceneObject& object);
  /// The layer an object belongs to (the nearest enabled one above it or on it), or null.
  static Popup* layer_of(const SceneObject& object);
  /// What the back key does to it.
  void back();

  void on_enable() override;
  void on_disable() override;
  ~Popup() override;

 private:
  std::uint64_t order_ = 0;
};

/// Switches its objects on whenever its own object is switched on, and off again with it (scene glue:
/// an element that belongs to whichever level or panel is showing).
class ActiveWith : public Component {
 public:
  std::vector<Ref<SceneObject>> objects;
  void on_enable() override;
  void on_disable() override;
};

/// Switches its own object on or off from interface bindings (scene glue: a close button wired
/// to its panel).
class ObjectSwitch : public Component {
 public:
  /// Switches the object on (true) or off (false).
  void set_active(bool on);
};

/// Calls its bindings each time its object is switched on (scene glue, like an animation event).
class OnEnableCalls : public Component {
 public:
  std::vector<Binding> calls;
  void on_enable() override;
};

/// Fades and blocks a group of interface elements together.
class CanvasGroup : public Component {
 public:
  float alpha = 1;
  bool interactable = true;
  bool blocks_raycasts = true;
};

/// Routes pointer input to interface elements.
class EventSystem : public Component {
 public:
  /// Pointer movement in pixels before a press becomes a drag.
  int pixel_drag_threshold = 10;
  static Ref<EventSystem> current;
  void on_enable() override { current = this; }
};

}  // namespace engine
