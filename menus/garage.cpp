/*
 * Lets the player choose a bus and a skin for it. Choosing a bus stores its index in
 * GlobalConstant::CarIndex and then switches on the garage and the matching model; when enabled,
 * the model and the skin buttons both read that index to find the saved skin, so it has to be set
 * first. A skin button reaches the current model through busTexture::instance, which paints its
 * parts and saves the choice in GameData. Ownership also comes from GameData, by vehicle and mode,
 * and decides which buttons and locks show.
 */
#include "menus/garage.h"

#include "engine/audio/audio.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "menus/mode_vehicles.h"
#include "progress/game_data.h"
#include "progress/run_state.h"
#include "rewards/ad_manager.h"
#include "system/scene_loader.h"

using namespace engine;

namespace {
void set_active(const Ref<SceneObject>& object, bool active) {
  if (SceneObject* o = object.get()) o->set_active(active);
}
void set_sprite(const Ref<Button>& button, const std::string& sprite) {
  if (Button* b = button.get())
    if (Image* image = b->object().get_component<Image>()) image->sprite = sprite;
}
}  // namespace

// ---- busTexture --------------------------------------------------------------------------

Ref<busTexture> busTexture::instance;

// The model enabled last becomes the one the skin buttons act on, and it puts its saved skin back
// on at once.
void busTexture::on_enable() {
  instance = this;
  dress(GameData::Instance().getMetrialID(GlobalConstant::CarIndex));
}

void busTexture::changeTexture(int textureId, int busid) {
  dress(textureId);
  GameData::Instance().setMetrialID(busid, textureId);
}

// Copies the first material of the chosen swatch into one material slot of each listed part.
// mesh[i] goes with metrialIndex[i], so the two lists must keep the same order.
void busTexture::dress(int skin) {
  if (skin < 0 || skin >= static_cast<int>(MetrialTaxture.size())) return;  // no such skin: the model keeps its look
  const MeshRenderer* swatch = MetrialTaxture[static_cast<std::size_t>(skin)].get();
  if (!swatch || swatch->materials.empty()) return;
  const Material& material = swatch->materials.front();
  for (std::size_t i = 0; i < mesh.size(); ++i) {
    SceneObject* part = mesh[i].get();
    MeshRenderer* renderer = part ? part->get_component<MeshRenderer>() : nullptr;
    if (!renderer) continue;
    // A part beyond the end of metrialIndex uses slot 0, and a negative slot leaves the part
    // alone. With three parts and slots {1, -1}, the first is painted in slot 1, the second is
    // skipped and the third is painted in slot 0.
    int slot = i < metrialIndex.size() ? metrialIndex[i] : 0;
    if (slot < 0) continue;
    // Works on a copy of the whole list, so the part's other slots keep their materials when it is
    // written back.
    mat = renderer->materials;
    // A part with one material and slot 2 grows to three entries; slot 1 is then a default
    // material.
    if (static_cast<std::size_t>(slot) >= mat.size()) mat.resize(static_cast<std::size_t>(slot) + 1);
    mat[static_cast<std::size_t>(slot)] = material;
    renderer->materials = mat;
  }
}

STOPLINE_COMPONENT(busTexture) {
  t.field<&busTexture::mesh>("mesh")
      .field<&busTexture::metrialIndex>("metrialIndex")
      .field<&busTexture::MetrialTaxture>("MetrialTaxture");
}

// ---- garegeTexture -----------------------------------------------------------------------

void garegeTexture::on_enable() { UpdateBTN(); }

// Checked every frame, so ownership recorded elsewhere takes the lock off without a call to this
// component.
void garegeTexture::update() { Skinunlock(); }

void garegeTexture::show(int chosen) {
  set_sprite(skin1, chosen == 0 ? skin1Enable : skin1Disable);
  set_sprite(skin2, chosen == 0 ? skin2Disable : skin2Enable);
}

void garegeTexture::UpdateBTN() {
  int skin = GameData::Instance().getMetrialID(GlobalConstant::CarIndex);
  // Only two skins have buttons; for any other stored number the sprites stay as they are.
  if (skin == 0 || skin == 1) show(skin);
}

bool garegeTexture::skin_unlocked() const {
  // The vehicle the garage dresses, chosen last in the store or the bus selection.
  GameData& data = GameData::Instance();
  // The record is kept by vehicle and mode, not by skin number, so changing either can bring the
  // lock back.
  return data.GetisSkinPurchased(GlobalConstant::CarIndex, data.getMode()) == GameData::kOwned;
}

void garegeTexture::changeBusTexture(int texture) {
  if (busTexture* model = busTexture::instance.get()) model->changeTexture(texture, GlobalConstant::CarIndex);
  // The model is dressed before this test, while the button sprites follow the choice only when
  // the skin is owned.
  if (!skin_unlocked()) return;
  show(texture == 0 ? 0 : 1);
  if (texture == 1) Skinunlock();
}

// The first child of the second skin's button serves as its lock mark, so the order of the
// button's children matters.
void garegeTexture::Skinunlock() {
  Button* button = skin2.get();
  if (!button) return;
  const auto& children = button->object().transform().children();
  if (children.empty()) return;
  bool locked = !skin_unlocked();
  // This runs every frame, so the child is touched only when its state has to change.
  if (children.front()->active_self() != locked) children.front()->set_active(locked);
}

void garegeTexture::unskinbtn() {
  if (skin_unlocked()) return;
  if (AddsManager* ads = AddsManager::Instance.get()) ads->ShowRewardedAdd("unskin", 0);
}

void garegeTexture::loadScene() {
  if (Loading* loader = loading.get()) loader->object().set_active(true);
  if (SceneObject* music = soundBG.get())
    if (AudioSource* source = music->get_component<AudioSource>()) source->set_enabled(false);
  start_routine(startAutumn());
}

Routine garegeTexture::startAutumn() {
  co_await wait_seconds(5);
  // The loader is looked up again after the wait, since its object may have gone during those five
  // seconds.
  if (Loading* loader = loading.get()) loader->LoadLevel("Autumn", 0.1f, true);
  world().prefs().set_int("SceneNo", 1);
}

STOPLINE_COMPONENT(garegeTexture) {
  t.field<&garegeTexture::skin1>("skin1")
      .field<&garegeTexture::skin2>("skin2")
      .field<&garegeTexture::skin1Enable>("skin1Enable")
      .field<&garegeTexture::skin1Disable>("skin1Disable")
      .field<&garegeTexture::skin2Enable>("skin2Enable")
      .field<&garegeTexture::skin2Disable>("skin2Disable")
      .field<&garegeTexture::soundBG>("soundBG")
      .field<&garegeTexture::loading>("loading")
      .operation<&garegeTexture::changeBusTexture>("changeBusTexture")
      .operation<&garegeTexture::unskinbtn>("unskinbtn")
      .operation<&garegeTexture::UpdateBTN>("UpdateBTN")
      .operation<&garegeTexture::Skinunlock>("Skinunlock")
      .operation<&garegeTexture::loadScene>("loadScene");
}

// ---- busSelection ------------------------------------------------------------------------

void busSelection::on_enable() {
  // Replaces the model list with the current mode's before selectBus() can index it; without a
  // ModeVehicles component the list stays as it was.
  if (ModeVehicles* vehicles = object().get_component<ModeVehicles>(); vehicles && vehicles->show_mode())
    busModel = vehicles->of_mode(vehicles->models);
  GameData& data = GameData::Instance();
  int mode = data.getMode();
  // The first bus is granted in the current mode before the loop reads ownership, so at least one
  // bus can be chosen.
  data.SetisPurchased(0, mode);
  for (std::size_t i = 0; i < buses.size(); ++i) {
    bool owned = data.GetisPurchased(static_cast<int>(i), mode) == GameData::kOwned;
    // A bus owned in another mode, shown unlocked before, is locked again in a mode that lacks it.
    if (!owned && lockedSprite.empty()) continue;
    if (Button* b = buses[i].get()) {
      if (Image* image = b->object().get_component<Image>()) image->sprite = owned ? unlockedSprite : lockedSprite;
      b->interactable = owned;
    }
    // The list of locks may be shorter than the list of buses; a bus without an entry has just its
    // button updated.
    if (i < locks.size()) set_active(locks[i], !owned);
  }
}

void busSelection::selectBus(int id) {
  // Stored before anything is switched on, because the garage and the model read it as they are
  // enabled.
  GlobalConstant::CarIndex = id;
  set_active(garagePanel, true);
  object().set_active(false);
  set_active(BGCamera, false);
  set_active(drageCamera, true);
  set_active(vehicleObj, true);
  // Every model goes off first, so at most one shows, and choosing the same bus again enables its
  // model afresh. An index outside the list leaves them all off.
  for (const auto& model : busModel) set_active(model, false);
  if (id >= 0 && id < static_cast<int>(busModel.size())) set_active(busModel[static_cast<std::size_t>(id)], true);
}

void busSelection::lockClickInfo() { set_active(infoPanel, true); }

STOPLINE_COMPONENT(busSelection) {
  t.field<&busSelection::buses>("buses")
      .field<&busSelection::locks>("locks")
      .field<&busSelection::busModel>("busModel")
      .field<&busSelection::unlockedSprite>("unlockedSprite")
      .field<&busSelection::lockedSprite>("lockedSprite")
      .field<&busSelection::garagePanel>("garagePanel")
      .field<&busSelection::infoPanel>("infoPanel")
      .field<&busSelection::BGCamera>("BGCamera")
      .field<&busSelection::drageCamera>("drageCamera")
      .field<&busSelection::vehicleObj>("vehicleObj")
      .operation<&busSelection::selectBus>("selectBus")
      .operation<&busSelection::lockClickInfo>("lockClickInfo");
}
