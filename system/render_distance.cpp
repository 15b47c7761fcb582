/*
 * Ties camera and screen set-up to the scene and turns one logged error into a scene load. One
 * component pushes its layer distances to the camera on its own object each update, and another
 * adjusts sleep and aspect as it wakes and starts. The last listens to the log only between enable
 * and disable, and acts on the first match.
 */
#include "system/render_distance.h"

#include <array>

#include "engine/core/platform.h"
#include "engine/core/scene_manager.h"
#include "engine/core/world.h"
#include "engine/render/render.h"

using namespace engine;

void DistanceDrawByLayer::update() {
  Camera* camera = object().get_component<Camera>();
  if (!camera) return;
  // The braces zero the array, so every layer not set below is passed as 0.
  std::array<float, Camera::kLayers> distances{};
  distances[kPropsLayer] = propsDis;
  distances[kHouseTreeLayer] = houseTreeDis;
  camera->set_layer_cull_distances(distances);
}

STOPLINE_COMPONENT(DistanceDrawByLayer) {
  t.field<&DistanceDrawByLayer::propsDis>("propsDis").field<&DistanceDrawByLayer::houseTreeDis>("houseTreeDis");
}

void multiRez::awake() { set_sleep_timeout(kSleepNever); }

void multiRez::start() {
  Camera* main = nullptr;
  if (SceneObject* tagged = world().find_with_tag("MainCamera")) main = tagged->get_component<Camera>();
  if (!main) main = Camera::current();
  if (main) main->aspect = 0.5625f;
}

STOPLINE_COMPONENT(multiRez) { (void)t; }

void ApplicationLogScript::on_enable() {
  // The callback captures a Ref and checks it, so a late message finds null instead of a destroyed
  // component.
  Ref<ApplicationLogScript> self(this);
  subscription_ = subscribe_log([self](std::string_view text, std::string_view, LogType type) {
    if (ApplicationLogScript* s = self.get()) s->handle(text, type);
  });
}

void ApplicationLogScript::on_disable() {
  unsubscribe_log(subscription_);
  subscription_ = 0;
}

void ApplicationLogScript::handle(std::string_view text, LogType type) {
  if (type != LogType::Error || loadedScene) return;
  if (text.find("Screen position out of view frustum") == std::string_view::npos) return;
  // Set before the load, so another matching error returns at the guard above.
  loadedScene = true;
  world().scenes().load_scene("Autumn");
}

STOPLINE_COMPONENT(ApplicationLogScript) { t.loads_scenes({"Autumn"}); }
