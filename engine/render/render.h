#pragma once
// Data model of what gets drawn: animators, materials, mesh renderers, cameras, lights.
// Nothing here draws; a window back end reads these components later.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/component.h"

namespace engine {

class AnimatorState;
class RectTransform;
class CanvasGroup;

/// Named boolean parameters that drive an object's animation, and the states it plays: the
/// `AnimatorState` components on the same object. Its enabled state says whether it animates: once
/// enabled it plays its entry state (and each state's follower), a trigger enters the state that
/// answers it. A state moves, scales and fades the object from where the scene put it.
class Animator : public Component {
 public:
  /// Names of parameters that start true (scene field "bools").
  std::vector<std::string> bools;
  /// The state played when the animator is enabled (default: the first state on the object).
  std::string entry;

  /// Sets a parameter, creating it when the name is new.
  void set_bool(std::string_view name, bool value);
  /// A parameter's value; unknown names read false.
  bool get_bool(std::string_view name) const;
  /// Enters the state whose trigger is `name` (from whatever state plays); unknown names do nothing.
  void set_trigger(const std::string& name);

  /// Seeds the scene's parameters, with room for a few more that play sets first (no growth then).
  void awake() override;
  void on_enable() override;
  void on_disable() override;
  void update() override;

  /// The state playing, or null (no states, or disabled).
  const AnimatorState* state() const { return state_; }

 private:
  // The scene's "bools" list becomes parameters at wake-up or at the first set, whichever comes first.
  void seed();
  void find_states();
  void enter(const AnimatorState* state);
  void pose(float at);
  std::vector<std::pair<std::string, bool>> params_;
  bool seeded_ = false;
  // The object's states, and where the scene put it (what a state's moves and scales start from).
  std::vector<const AnimatorState*> states_;
  bool found_states_ = false;
  Ref<RectTransform> rect_;  // an interface element's place, when it is one
  Ref<CanvasGroup> group_;   // what the alphas fade, when there is one
  const AnimatorState* state_ = nullptr;
  float time_ = 0;
  bool has_rest_ = false;
  Vec2 rest_anchored_ = Vec2(0);
  Vec3 rest_position_ = Vec3(0), rest_scale_ = Vec3(1);
};

/// One state of the object's `Animator`: keys at `times` (seconds from the state's start, rising)
/// of the offset from the object's place (`positions`: x and y move an interface element, all three
/// a 3D object's local position), its scale factor (`scales`) and its `CanvasGroup`'s alpha
/// (`alphas`). Each list is empty (not animated) or has one entry per time; between keys values run
/// linearly, past the last key they hold. When the state has run `length` seconds the animator
/// enters `next` (its own name: it loops; empty: the last pose holds).
class AnimatorState : public Component {
 public:
  std::string name;
  float length = 0;
  std::string next;
  /// The trigger that enters this state from any other (empty: none).
  std::string trigger;
  std::vector<float> times;
  std::vector<Vec3> positions;
  std::vector<float> scales;
  std::vector<float> alphas;
};

/// Surface look of a mesh: a main colour, a glow and other named colour properties.
class Material {
 public:
  /// Main colour; also reachable as the property "_Color".
  Color color = Color(1);

  /// Glow added to the lit colour (black until set); also reachable as the property "_EmissionColor".
  const Color& emission() const { return emission_; }
  void set_emission(const Color& value) {
    emission_ = value;
    has_emission_ = true;
  }

  /// Sets a named colour; "_Color" sets the main colour.
  void set_color(std::string_view name, const Color& value);
  /// A named colour; "_Color" is the main colour, unknown names read transparent black.
  Color get_color(std::string_view name) const;
  /// True for "_Color" and for names set before.
  bool has_color(std::string_view name) const;

 private:
  Color emission_ = Color(0);
  bool has_emission_ = false;
  std::vector<std::pair<std::string, Color>> colors_;
};

/// Draws a mesh with a list of materials (never empty).
class MeshRenderer : public Component {
 public:
  /// Shape to draw: "box", "plane", "capsule", "sphere", "cylinder" or a model name (scene field "mesh").
  std::string mesh = "box";
  /// Materials in sub-mesh order; the scene field "color" sets the first one's main colour.
  std::vector<Material> materials = std::vector<Material>(1);

  /// The first material (added when the list was emptied).
  Material& material();

  /// The window's renderer keeps the shape it draws for `mesh` here, looked up again only when
  /// `mesh` has changed since (no name search per frame).
  struct ShapeLookup {
    std::string mesh;
    int shape = -1;
  };
  mutable ShapeLookup shape_lookup;
};

/// A view into the scene; cameras are switched by turning their objects on and off.
class Camera : public Component {
 public:
  static constexpr int kLayers = 32;

  float near_clip = 0.3f;
  float far_clip = 1000;
  /// Vertical field of view in degrees.
  float field_of_view = 60;
  /// Width over height of the view.
  float aspect = 16.0f / 9.0f;
  /// Per-layer draw distance by layer number; 0 (or a layer past the end of the list) uses the far
  /// clip. Scene field "layer_cull_distances" (a list of up to 32 numbers).
  std::vector<float> layer_cull_distances = std::vector<float>(kLayers, 0.0f);

  /// Replaces every layer's draw distance at once (without allocating once the list has 32 entries).
  void set_layer_cull_distances(const std::array<float, kLayers>& distances);

  /// The draw distance of a layer; layers outside 0..31 use the far clip.
  float cull_distance(int layer) const;
  /// The first enabled camera on an active object, or null.
  static Camera* current();
};

/// How a light casts shadows.
enum class LightShadows { None = 0, Hard = 1, Soft = 2 };
/// The last shadow kind (scene files are checked against it).
constexpr LightShadows enum_last(LightShadows) { return LightShadows::Soft; }

/// A light source. The one switched on last is the world's sun: the window lights the world along
/// its forward direction, in its colour, under its sky.
class Light : public Component {
 public:
  float intensity = 1;
  Color color = Color(1);
  /// Shadows cast by this light (drawn only at quality levels that draw shadows).
  LightShadows shadows = LightShadows::None;
  /// Colour of the sky and of the haze in the distance.
  Color sky_color = Color(0.56f, 0.74f, 0.92f, 1);

  /// The light switched on last that is still on, or null.
  static Light* current() { return current_.get(); }
  void on_enable() override { current_ = this; }
  void on_disable() override {
    if (current_.get() == this) current_.reset();
  }

 private:
  static Ref<Light> current_;
};

/// What one engine quality level draws.
struct QualityLevel {
  /// Name of the level ("Lowest" ... "Highest").
  const char* name;
  /// Whether lights that cast shadows draw them.
  bool shadows;
  /// Soft-shadow lights draw soft shadows (otherwise hard ones).
  bool soft_shadows;
  /// Share of a camera's far clip distance that is drawn.
  float draw_distance;
  /// Share of the per-layer draw distances (small props and scenery go earlier at low detail).
  float detail;
};

/// The engine's graphics quality: levels 0 (lowest) to 4 (highest), level 2 at start.
class QualitySettings {
 public:
  static constexpr int kLevels = 5;
  /// The level in use.
  static int level();
  /// Sets the level (clamped to 0..4); `apply_expensive_changes` is accepted for the callers' sake
  /// (the desktop renderer applies every change at the next frame either way).
  static void set_level(int level, bool apply_expensive_changes = true);
  /// What the level in use draws.
  static const QualityLevel& current();
  /// What a level draws (clamped to 0..4).
  static const QualityLevel& describe(int level);
};

}  // namespace engine
