/*
 * Holds the state that decides how things are drawn: animator flags, material colours, cull
 * distances, the active camera and the quality level. Animator and Material keep extra names in
 * small lists searched from the front, so each name must appear there once. The quality level is
 * one value shared by the whole program and doubles as an index into a fixed table. The
 * registrations at the end tie scene field names to the members they fill.
 */
#include "engine/render/render.h"

#include <algorithm>

#include "engine/core/launch.h"
#include "engine/core/world.h"

namespace engine {

// ---- Animator ------------------------------------------------------------------

void Animator::seed() {
  if (seeded_) return;
  seeded_ = true;
  for (const std::string& name : bools) {
    // A value set before wake-up wins over the scene's start value.
    auto it = std::find_if(params_.begin(), params_.end(), [&](const auto& p) { return p.first == name; });
    // With bools {"a", "b"} and "a" already set to false, this adds only "b" as true and leaves
    // "a" false.
    if (it == params_.end()) params_.emplace_back(name, true);
  }
}

void Animator::awake() {
  constexpr std::size_t kRoomForSets = 4;
  // Reserving comes before seeding so that the seeded names and four more fit in one allocation;
  // two names give room for six.
  params_.reserve(bools.size() + kRoomForSets);
  seed();
}

void Animator::set_bool(std::string_view name, bool value) {
  for (auto& p : params_) {
    if (p.first == name) {
      p.second = value;
      return;
    }
  }
  // The new value must go in before seeding, which then finds the name and leaves it alone. The
  // other way round, a name listed in bools would get two entries, and get_bool would return the
  // first one, true.
  params_.emplace_back(std::string(name), value);
  seed();
}

bool Animator::get_bool(std::string_view name) const {
  for (const auto& p : params_)
    if (p.first == name) return p.second;
  // Until seeding has run, params_ lacks the scene's names, so the list itself answers: a name in
  // it reads true.
  if (!seeded_) return std::find(bools.begin(), bools.end(), name) != bools.end();
  return false;
}

// ---- Material ------------------------------------------------------------------

namespace {
constexpr std::string_view kMainColor = "_Color";
constexpr std::string_view kEmission = "_EmissionColor";
}

void Material::set_color(std::string_view name, const Color& value) {
  if (name == kMainColor) {
    color = value;
    return;
  }
  if (name == kEmission) {
    // Going through the setter also marks the glow as set, which has_color reports.
    set_emission(value);
    return;
  }
  for (auto& p : colors_) {
    if (p.first == name) {
      p.second = value;
      return;
    }
  }
  colors_.emplace_back(std::string(name), value);
}

Color Material::get_color(std::string_view name) const {
  if (name == kMainColor) return color;
  if (name == kEmission) return emission_;
  for (const auto& p : colors_)
    if (p.first == name) return p.second;
  return Color(0);
}

bool Material::has_color(std::string_view name) const {
  if (name == kMainColor) return true;
  // A glow that was never set still reads as black through get_color; only this flag tells it from
  // one set to black.
  if (name == kEmission) return has_emission_;
  return std::any_of(colors_.begin(), colors_.end(), [&](const auto& p) { return p.first == name; });
}

// ---- MeshRenderer --------------------------------------------------------------

Material& MeshRenderer::material() {
  // The returned reference points into the vector, so it is invalid once the list grows or is
  // cleared.
  if (materials.empty()) materials.emplace_back();
  return materials.front();
}

// ---- Camera --------------------------------------------------------------------

float Camera::cull_distance(int layer) const {
  // The scene may supply a short list: with 3 entries, layer 5 falls back to the far clip instead
  // of reading past the end.
  if (layer < 0 || layer >= kLayers || static_cast<std::size_t>(layer) >= layer_cull_distances.size()) return far_clip;
  float d = layer_cull_distances[static_cast<std::size_t>(layer)];
  return d > 0 ? d : far_clip;
}

void Camera::set_layer_cull_distances(const std::array<float, kLayers>& distances) {
  // Brings a list of another length from the scene to exactly 32 entries before the copy.
  layer_cull_distances.resize(kLayers);
  std::copy(distances.begin(), distances.end(), layer_cull_distances.begin());
}

Camera* Camera::current() {
  if (!World::exists()) return nullptr;
  for (const auto& o : World::current().objects()) {
    // The search follows the world's object order, so with several usable cameras the earliest
    // object wins.
    if (!o->active_in_hierarchy() || o->destroyed() || o->staged()) continue;
    for (const auto& c : o->components())
      if (auto* cam = dynamic_cast<Camera*>(c.get()); cam && cam->enabled() && !cam->destroyed()) return cam;
  }
  return nullptr;
}

// ---- QualitySettings -------------------------------------------------------------

namespace {
// Indexed by level, so the order matters. With a far clip of 1000, Lowest's share of 0.5 gives
// 500; Highest's 1.25 stretches a layer distance of 40 to 50.
constexpr QualityLevel kQualityLevels[QualitySettings::kLevels] = {
    {"Lowest", false, false, 0.5f, 0.5f},
    {"Low", false, false, 0.75f, 0.75f},
    {"Medium", true, false, 1.0f, 1.0f},
    {"High", true, true, 1.0f, 1.0f},
    {"Highest", true, true, 1.0f, 1.25f},
};
// Only ever assigned 2 or a clamped value, so it stays a valid table index: 7 becomes 4 and -1
// becomes 0.
int quality_level = 2;
int clamp_level(int level) { return std::clamp(level, 0, QualitySettings::kLevels - 1); }
}  // namespace

STOPLINE_LAUNCH_RESET(QualitySettings) { quality_level = 2; }

int QualitySettings::level() { return quality_level; }
void QualitySettings::set_level(int level, bool) { quality_level = clamp_level(level); }
const QualityLevel& QualitySettings::current() { return kQualityLevels[quality_level]; }
const QualityLevel& QualitySettings::describe(int level) { return kQualityLevels[clamp_level(level)]; }

// ---- registration ----------------------------------------------------------------

STOPLINE_COMPONENT(Animator) { t.field<&Animator::bools>("bools"); }

// The scene's "color" writes straight into the first material, so it is registered by hand.
[[maybe_unused]] static const bool mesh_renderer_registered = [] {
  auto& entry = Registry::instance().add(ComponentType{
      "MeshRenderer", std::type_index(typeid(MeshRenderer)),
      []() -> std::unique_ptr<Component> { return std::make_unique<MeshRenderer>(); },
      &detail::cast_to<MeshRenderer>, {}, {}, {}});
  entry.callbacks = detail::callback_mask<MeshRenderer>();  // none: it is only drawn
  entry.fill = [](ComponentType& e) {
    TypeBuilder<MeshRenderer>(e).field<&MeshRenderer::mesh>("mesh");
    // material() adds a first material if the list is empty, so there is a colour to point at.
    e.fields.push_back(FieldInfo{"color", FieldKind::Color, [](Component& c) -> void* {
                                   return &static_cast<MeshRenderer&>(c).material().color;
                                 }});
  };
  return true;
}();

STOPLINE_COMPONENT(Camera) {
  t.field<&Camera::near_clip>("near_clip")
      .field<&Camera::far_clip>("far_clip")
      .field<&Camera::field_of_view>("field_of_view")
      .field<&Camera::aspect>("aspect")
      .field<&Camera::layer_cull_distances>("layer_cull_distances");
}

// Shared by all lights: switching one on overwrites it, and switching one off clears it only if it
// still refers to that light.
Ref<Light> Light::current_;

STOPLINE_COMPONENT(Light) {
  t.field<&Light::intensity>("intensity")
      .field<&Light::color>("color")
      .field<&Light::sky_color>("sky_color")
      .field<&Light::shadows>("shadows");
}

}  // namespace engine
