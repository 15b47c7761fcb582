/*
 * Plays keyframed states on scene objects, keeps named material colours, picks the camera in use
 * with its per-layer draw limits, and holds one global quality level. An Animator must gather its
 * states and the object's resting placement before it can pose anything, which happens when it is
 * first enabled. After that each update advances a clock, moves on to follower states and writes
 * the sampled result over the resting placement. The registrations at the end tie text names to
 * the members that this code reads.
 */
#include "engine/render/render.h"

#include <algorithm>

#include "engine/core/launch.h"
#include "engine/core/world.h"
#include "engine/ui/ui.h"

namespace engine {

// ---- Animator ------------------------------------------------------------------

void Animator::seed() {
  if (seeded_) return;
  seeded_ = true;
  // Each listed name starts as true; a name that already has a value is skipped, so no name is
  // stored twice.
  for (const std::string& name : bools) {
    // A value set before wake-up wins over the scene's start value.
    auto it = std::find_if(params_.begin(), params_.end(), [&](const auto& p) { return p.first == name; });
    if (it == params_.end()) params_.emplace_back(name, true);
  }
}

void Animator::awake() {
  // Spare room so that the first few new names set later need no reallocation.
  constexpr std::size_t kRoomForSets = 4;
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
  // The new value goes in before seeding, so that seed() finds it and doesn't add true for the
  // same name. Seeding here also keeps the other listed names readable, since get_bool() stops
  // looking at `bools` once seeded.
  params_.emplace_back(std::string(name), value);
  seed();
}

bool Animator::get_bool(std::string_view name) const {
  for (const auto& p : params_)
    if (p.first == name) return p.second;
  // Before seeding, a listed name already reads as true, the same answer it gives afterwards; an
  // unknown name reads as false.
  if (!seeded_) return std::find(bools.begin(), bools.end(), name) != bools.end();
  return false;
}

void Animator::find_states() {
  // The search runs once, so state components added to the object later are not picked up.
  if (found_states_) return;
  found_states_ = true;
  for (const auto& c : object().components())
    if (const auto* st = dynamic_cast<const AnimatorState*>(c.get())) states_.push_back(st);
  rect_ = object().get_component<RectTransform>();
  group_ = object().get_component<CanvasGroup>();
}

void Animator::on_enable() {
  find_states();
  if (states_.empty()) return;
  // Taken on the first enable only: by a later one the object may stand in an animated pose, and
  // the offsets would pile up on it.
  if (!has_rest_) {
    // Where the scene put the object: the states' moves and scales are relative to it.
    has_rest_ = true;
    if (const RectTransform* rect = rect_.get()) rest_anchored_ = rect->anchored_position;
    rest_position_ = transform().local_position();
    rest_scale_ = transform().local_scale();
  }
  // The first state is the fallback when none is called `entry`; if several are, the last one
  // wins.
  const AnimatorState* first = states_.front();
  for (const AnimatorState* st : states_)
    if (st->name == entry) first = st;
  enter(first);
}

// With no state update() returns at once; the next on_enable() starts again from the entry state
// rather than resuming.
void Animator::on_disable() { state_ = nullptr; }

void Animator::set_trigger(const std::string& name) {
  find_states();
  // The first state with this trigger is entered from time 0, even if it is already playing; an
  // unknown name changes nothing.
  for (const AnimatorState* st : states_)
    if (!st->trigger.empty() && st->trigger == name) return enter(st);
}

void Animator::enter(const AnimatorState* state) {
  state_ = state;
  time_ = 0;
  // Posed at once, so the object doesn't show its old pose until the next update.
  if (state_) pose(0);
}

void Animator::update() {
  if (!state_) return;
  time_ += world().delta_time();
  // A state that has run its length hands over to its follower (a chain of zero-length states ends).
  for (int hops = 0; state_->length > 0 && time_ >= state_->length && hops < 8; ++hops) {
    const AnimatorState* next = nullptr;
    for (const AnimatorState* st : states_)
      if (!state_->next.empty() && st->name == state_->next) next = st;
    if (!next) {
      // With no follower the clock stays at the end, which holds the last pose.
      time_ = state_->length;
      break;
    }
    pose(state_->length);  // its end, for what the follower leaves alone
    // The excess time carries over: at 1.3 s in a state of length 1, the follower starts at 0.3 s.
    // After 8 hops any time still left is kept for the next update, which bounds the work of a
    // long frame in a short loop.
    time_ -= state_->length;
    state_ = next;
  }
  pose(time_);
}

namespace {
/// The value of keys `values` at `times` at time `at`: linear between keys, held past the ends.
template <class T>
T sample(const std::vector<float>& times, const std::vector<T>& values, float at) {
  // Lists of unequal length are cut to the shorter. Both must hold at least one entry, which
  // pose() checks before calling.
  std::size_t n = std::min(times.size(), values.size());
  if (at <= times[0] || n == 1) return values[0];
  for (std::size_t i = 1; i < n; ++i) {
    // With times {0, 2} and values {1, 3}, time 0.5 gives f = 0.25 and the value 1.5. Two keys at
    // the same time make a jump, and the later one counts from that moment.
    if (at < times[i]) {
      float span = times[i] - times[i - 1];
      float f = span > 0 ? (at - times[i - 1]) / span : 1;
      return values[i - 1] + (values[i] - values[i - 1]) * f;
    }
  }
  return values[n - 1];
}
}  // namespace

// Needs a current state. A channel without keys is left untouched, and the others are computed
// from the resting values, so repeated calls don't accumulate.
void Animator::pose(float at) {
  const AnimatorState& st = *state_;
  if (st.times.empty()) return;
  if (!st.positions.empty()) {
    Vec3 offset = sample(st.times, st.positions, at);
    if (RectTransform* rect = rect_.get())
      rect->anchored_position = rest_anchored_ + Vec2(offset);
    else
      transform().set_local_position(rest_position_ + offset);
  }
  if (!st.scales.empty()) {
    float factor = sample(st.times, st.scales, at);
    // An interface element scales in its plane only.
    Vec3 scale = rect_ ? Vec3(factor, factor, 1) : Vec3(factor);
    transform().set_local_scale(rest_scale_ * scale);
  }
  if (!st.alphas.empty())
    if (CanvasGroup* group = group_.get()) group->alpha = sample(st.times, st.alphas, at);
}

// ---- Material ------------------------------------------------------------------

namespace {
constexpr std::string_view kMainColor = "_Color";
constexpr std::string_view kEmission = "_EmissionColor";
}

void Material::set_color(std::string_view name, const Color& value) {
  // The two built-in names go to their own members and never enter `colors_`, so the list can't
  // hold a second, differing value for them.
  if (name == kMainColor) {
    color = value;
    return;
  }
  if (name == kEmission) {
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
  // An unset name gives zero; has_color() tells that apart from a colour stored as zero.
  return Color(0);
}

bool Material::has_color(std::string_view name) const {
  if (name == kMainColor) return true;
  if (name == kEmission) return has_emission_;
  return std::any_of(colors_.begin(), colors_.end(), [&](const auto& p) { return p.first == name; });
}

// ---- MeshRenderer --------------------------------------------------------------

Material& MeshRenderer::material() {
  // Creates a default material on first use, so callers always get one they can write to.
  if (materials.empty()) materials.emplace_back();
  return materials.front();
}

// ---- Camera --------------------------------------------------------------------

float Camera::cull_distance(int layer) const {
  // With distances {0, 50} and a far clip of 1000, layer 1 is cut at 50, while layer 0 (not
  // positive) and layer 2 (no entry) use 1000.
  if (layer < 0 || layer >= kLayers || static_cast<std::size_t>(layer) >= layer_cull_distances.size()) return far_clip;
  float d = layer_cull_distances[static_cast<std::size_t>(layer)];
  return d > 0 ? d : far_clip;
}

void Camera::set_layer_cull_distances(const std::array<float, kLayers>& distances) {
  layer_cull_distances.resize(kLayers);
  std::copy(distances.begin(), distances.end(), layer_cull_distances.begin());
}

Camera* Camera::current() {
  if (!World::exists()) return nullptr;
  // Searches afresh on each call, and the first usable camera in object order wins; null when
  // there is none.
  for (const auto& o : World::current().objects()) {
    if (!o->active_in_hierarchy() || o->destroyed() || o->staged()) continue;
    for (const auto& c : o->components())
      if (auto* cam = dynamic_cast<Camera*>(c.get()); cam && cam->enabled() && !cam->destroyed()) return cam;
  }
  return nullptr;
}

// ---- QualitySettings -------------------------------------------------------------

namespace {
constexpr QualityLevel kQualityLevels[QualitySettings::kLevels] = {
    {"Lowest", false, false, 0.5f, 0.5f},
    {"Low", false, false, 0.75f, 0.75f},
    {"Medium", true, false, 1.0f, 1.0f},
    {"High", true, true, 1.0f, 1.0f},
    {"Highest", true, true, 1.0f, 1.25f},
};
int quality_level = 2;
// Keeps every level a valid index into the table: -1 becomes 0, and anything too high becomes the
// last level.
int clamp_level(int level) { return std::clamp(level, 0, QualitySettings::kLevels - 1); }
}  // namespace

// Must match the starting value above, which is Medium.
STOPLINE_LAUNCH_RESET(QualitySettings) { quality_level = 2; }

int QualitySettings::level() { return quality_level; }
void QualitySettings::set_level(int level, bool) { quality_level = clamp_level(level); }
const QualityLevel& QualitySettings::current() { return kQualityLevels[quality_level]; }
const QualityLevel& QualitySettings::describe(int level) { return kQualityLevels[clamp_level(level)]; }

// ---- registration ----------------------------------------------------------------

STOPLINE_COMPONENT(Animator) {
  t.field<&Animator::bools>("bools").field<&Animator::entry>("entry").operation<&Animator::set_trigger>("SetTrigger");
}

// `times` pairs by index with each of the three value lists; a list left empty leaves that
// property alone.
STOPLINE_COMPONENT(AnimatorState) {
  t.field<&AnimatorState::name>("name")
      .field<&AnimatorState::length>("length")
      .field<&AnimatorState::next>("next")
      .field<&AnimatorState::trigger>("trigger")
      .field<&AnimatorState::times>("times")
      .field<&AnimatorState::positions>("positions")
      .field<&AnimatorState::scales>("scales")
      .field<&AnimatorState::alphas>("alphas");
}

// The scene's "color" writes straight into the first material, so it is registered by hand.
[[maybe_unused]] static const bool mesh_renderer_registered = [] {
  auto& entry = Registry::instance().add(ComponentType{
      "MeshRenderer", std::type_index(typeid(MeshRenderer)),
      []() -> std::unique_ptr<Component> { return std::make_unique<MeshRenderer>(); },
      &detail::cast_to<MeshRenderer>, {}, {}, {}});
  entry.callbacks = detail::callback_mask<MeshRenderer>();  // none: it is only drawn
  entry.fill = [](ComponentType& e) {
    TypeBuilder<MeshRenderer>(e).field<&MeshRenderer::mesh>("mesh");
    // Asking for this field's address goes through material(), so it creates the first material if
    // the renderer has none.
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

Ref<Light> Light::current_;

STOPLINE_COMPONENT(Light) {
  t.field<&Light::intensity>("intensity")
      .field<&Light::color>("color")
      .field<&Light::sky_color>("sky_color")
      .field<&Light::shadows>("shadows");
}

}  // namespace engine
