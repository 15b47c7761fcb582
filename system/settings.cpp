/*
 * Applies the player's options and keeps them in the preferences, so that the next start can
 * restore them. ControllSelection reads the stored values in start, repaints its buttons and sets
 * music, sound and camera distances. The file holds two separate quality schemes:
 * ControllSelection stores 0 to 2 under "Quality", QualitySelector stores its level under
 * "qualityLevel" and has rows for 0, 2 and 4. Both end in QualitySettings::set_level, so whichever
 * runs last decides the engine's level.
 */
#include "system/settings.h"

#include "engine/audio/audio.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "progress/game_data.h"
#include "system/render_distance.h"

using namespace engine;

namespace {

void set_active(const Ref<SceneObject>& object, bool active) {
  if (SceneObject* o = object.get()) o->set_active(active);
}

/// The sprite of the image on an object (a button's own image).
void show(SceneObject* object, const std::string& sprite) {
  // A reference left unset, or an object without an image, is passed over, so a panel may lack
  // some of its buttons.
  if (!object) return;
  if (Image* image = object->get_component<Image>()) image->sprite = sprite;
}
void show(const Ref<SceneObject>& object, const std::string& sprite) { show(object.get(), sprite); }
void show(const Ref<Button>& button, const std::string& sprite) {
  if (Button* b = button.get()) show(&b->object(), sprite);
}

// Asks the current world on each call, which lets the static QualitySelector functions use the
// preferences without a component at hand.
Prefs& store() { return World::current().prefs(); }

}  // namespace

// ---- ControllSelection -------------------------------------------------------------------

void ControllSelection::start() {
  // Controls and audio are brought in line at once; the quality follows two seconds later through
  // a routine.
  checkControlBg();
  checkMusicSprite();
  OnCheckQuality();
}

void ControllSelection::SelectControl(int id) {
  store().set_int("ControlType", id);
  checkControlBg();
}

void ControllSelection::checkControlBg() {
  int type = store().get_int("ControlType", 0);
  // A missing key reads as 0, the wheel. A number outside 0 to 2 leaves all three buttons as they
  // are.
  if (type < 0 || type > 2) return;
  // Each button compares the type with its own number, so exactly one gets its enabled sprite:
  // type 1 lights the arrows and dims wheel and tilt.
  show(wheel, type == 0 ? wheelSpriteEnalbe : wheelSpriteDisable);
  show(arrow, type == 1 ? arrowSpriteEnalbe : arrowSpriteDisable);
  show(tilt, type == 2 ? tiltSpriteEnalbe : tiltSpriteDisable);
}

void ControllSelection::checkMusicSprite() {
  GameData& data = GameData::Instance();
  // Music is switched by activating an object, sound by setting the static listener volume to 1 or
  // 0. Both are set again here because only the flags are stored.
  if (data.GetMusic() == 1) {
    show(musicOnOff, musicOnSprite);
    set_active(music, true);
  } else {
    set_active(music, false);
    show(musicOnOff, musicOffSprite);
  }
  if (data.GetSound() == 1) {
    AudioListener::volume = 1;
    show(soundOnOff, soundOnSprite);
  } else {
    AudioListener::volume = 0;
    show(soundOnOff, soundOffSprite);
  }
}

void ControllSelection::gameMusic() {
  GameData& data = GameData::Instance();
  // The stored flag decides the direction, not the sprite on show: any value but 0 turns the music
  // off, and 0 turns it on.
  if (data.GetMusic() != 0) {
    show(musicOnOff, musicOffSprite);
    data.SetMusic(0);
    set_active(music, false);
  } else {
    set_active(music, true);
    data.SetMusic(1);
    show(musicOnOff, musicOnSprite);
  }
}

void ControllSelection::gameSound() {
  GameData& data = GameData::Instance();
  // Works like gameMusic, but acts on the listener volume, so no scene object has to be assigned
  // for it.
  if (data.GetSound() != 0) {
    show(soundOnOff, soundOffSprite);
    data.SetSound(0);
    AudioListener::volume = 0;
  } else {
    data.SetSound(1);
    AudioListener::volume = 1;
    show(soundOnOff, soundOnSprite);
  }
}

void ControllSelection::OnCheckQuality() {
  // Without a stored choice the medium quality is used. It is also written to the store when
  // applied, so this branch is not taken again while the key remains.
  if (!store().has_key("Quality")) {
    start_routine(MedQuality());
    return;
  }
  int stored = store().get_int("Quality");
  // Only 0 and 1 are matched; any other stored number, 2 included, selects high.
  if (stored == 0) start_routine(LowQuality());
  else if (stored == 1) start_routine(MedQuality());
  else start_routine(HighQuality());
}

Routine ControllSelection::LowQuality() {
  // The three routines differ from the button handlers only in this wait; they then call the same
  // handler, so start-up and a click share one path.
  co_await wait_seconds(2);
  OnLowQuality();
}
Routine ControllSelection::MedQuality() {
  co_await wait_seconds(2);
  OnMedQuality();
}
Routine ControllSelection::HighQuality() {
  co_await wait_seconds(2);
  OnHighQuality();
}

// The arguments are level, far clip, props distance and house-and-tree distance. Low draws to 100
// and drops houses and trees beyond 50.
void ControllSelection::OnLowQuality() { applyQuality(0, 100, 100, 50); }
void ControllSelection::OnMedQuality() { applyQuality(1, 200, 200, 80); }
void ControllSelection::OnHighQuality() { applyQuality(2, 1000, 1000, 500); }

void ControllSelection::applyQuality(int level, float far_clip, float props, float houses) {
  // Looked up again on every change, so the references follow the cameras that exist now. One that
  // is not found is skipped in the loop below, while the buttons and the stored level are still
  // updated.
  cam = world().find("VehicleCamera");
  cam2 = world().find("VehicleCamera1");
  cam3 = world().find("VehicleCamera2");
  show(LowQualityButton, level == 0 ? SelectedQuality : UnselectedQuality);
  show(MediumQualityButton, level == 1 ? SelectedQuality : UnselectedQuality);
  show(HighQualityButton, level == 2 ? SelectedQuality : UnselectedQuality);
  set_active(TickButtonLow, level == 0);
  set_active(TickButtonMed, level == 1);
  set_active(TickButtonHigh, level == 2);
  for (const Ref<SceneObject>* found : {&cam, &cam2, &cam3}) {
    SceneObject* o = found->get();
    if (!o) continue;
    if (Camera* camera = o->get_component<Camera>()) camera->far_clip = far_clip;
    // Writing the two fields is enough, because the component applies its distances every frame.
    if (DistanceDrawByLayer* distances = o->get_component<DistanceDrawByLayer>()) {
      distances->propsDis = props;
      distances->houseTreeDis = houses;
    }
  }
  // OnCheckQuality reads this key at the next start to repeat the choice.
  store().set_int("Quality", level);
  QualitySettings::set_level(level, true);
}

STOPLINE_COMPONENT(ControllSelection) {
  t.field<&ControllSelection::wheel>("wheel")
      .field<&ControllSelection::arrow>("arrow")
      .field<&ControllSelection::tilt>("tilt")
      .field<&ControllSelection::wheelSpriteDisable>("wheelSpriteDisable")
      .field<&ControllSelection::arrowSpriteDisable>("arrowSpriteDisable")
      .field<&ControllSelection::tiltSpriteDisable>("tiltSpriteDisable")
      .field<&ControllSelection::wheelSpriteEnalbe>("wheelSpriteEnalbe")
      .field<&ControllSelection::arrowSpriteEnalbe>("arrowSpriteEnalbe")
      .field<&ControllSelection::tiltSpriteEnalbe>("tiltSpriteEnalbe")
      .field<&ControllSelection::music>("music")
      .field<&ControllSelection::musicOnOff>("musicOnOff")
      .field<&ControllSelection::soundOnOff>("soundOnOff")
      .field<&ControllSelection::musicOffSprite>("musicOffSprite")
      .field<&ControllSelection::musicOnSprite>("musicOnSprite")
      .field<&ControllSelection::soundOffSprite>("soundOffSprite")
      .field<&ControllSelection::soundOnSprite>("soundOnSprite")
      .field<&ControllSelection::LowQualityButton>("LowQualityButton")
      .field<&ControllSelection::MediumQualityButton>("MediumQualityButton")
      .field<&ControllSelection::HighQualityButton>("HighQualityButton")
      .field<&ControllSelection::TickButtonLow>("TickButtonLow")
      .field<&ControllSelection::TickButtonMed>("TickButtonMed")
      .field<&ControllSelection::TickButtonHigh>("TickButtonHigh")
      .field<&ControllSelection::UnselectedQuality>("UnselectedQuality")
      .field<&ControllSelection::SelectedQuality>("SelectedQuality")
      .field<&ControllSelection::cam>("cam")
      .field<&ControllSelection::cam2>("cam2")
      .field<&ControllSelection::cam3>("cam3")
      .operation<&ControllSelection::SelectControl>("SelectControl")
      .operation<&ControllSelection::gameMusic>("gameMusic")
      .operation<&ControllSelection::gameSound>("gameSound")
      .operation<&ControllSelection::OnLowQuality>("OnLowQuality")
      .operation<&ControllSelection::OnMedQuality>("OnMedQuality")
      .operation<&ControllSelection::OnHighQuality>("OnHighQuality")
      .operation<&ControllSelection::checkControlBg>("checkControlBg")
      .operation<&ControllSelection::checkMusicSprite>("checkMusicSprite")
      .operation<&ControllSelection::OnCheckQuality>("OnCheckQuality")
      .routine<&ControllSelection::LowQuality>("LowQuality")
      .routine<&ControllSelection::MedQuality>("MedQuality")
      .routine<&ControllSelection::HighQuality>("HighQuality");
}

// ---- QualitySelector ---------------------------------------------------------------------

int QualitySelector::defualtQualityLevel = 2;

int QualitySelector::QualityLevel() { return store().get_int("qualityLevel", defualtQualityLevel); }

void QualitySelector::QualityLevel(int level) {
  store().set_int("qualityLevel", level);
  QualitySettings::set_level(level, true);
}

void QualitySelector::awake() {
  // Must come before the first-run check: SetQualityLevel ends by hiding the dialog, so in the
  // other order the dialog would be switched off again right after being shown.
  SetQualityLevel(QualityLevel());
  // The presence of the key is what counts, not its value. It is set and saved as soon as the
  // dialog is shown, whether or not the player picks anything.
  if (!store().has_key("FirstQuality")) {
    set_active(QuaitySettingDB, true);
    store().set_int("FirstQuality", 1);
    store().save();
  }
}

void QualitySelector::on_enable() {
  Image* pick = nullptr;
  // Enlarges the button of the stored level, using the same 1.2 scale as SetQualityLevel. A level
  // without a button changes nothing.
  switch (QualityLevel()) {
    case 0: pick = button1.get(); break;
    case 2: pick = button2.get(); break;
    case 4: pick = button3.get(); break;
    default: return;
  }
  if (pick) pick->transform().set_local_scale(Vec3(1.2f));
}

void QualitySelector::SetQualityLevel(int qualityLevel) {
  // All buttons go back to normal size first, so that only the newly chosen one ends up enlarged.
  for (Image* b : {button1.get(), button2.get(), button3.get()})
    if (b) b->transform().set_local_scale(Vec3(1));
  struct Row {
    int level;
    bool light_on;
    Image* button;
    LightShadows shadows;
    float far_clip, props, houses;
  };
  // Each row is level, light on, button, shadows, far clip, props and house-and-tree distance.
  // Level 4 sees to 250 but drops props at 80 and houses and trees at 60. The zeros in the other
  // rows mean no separate limit, so those layers reach the far clip of 100 or 80.
  const Row rows[] = {{4, true, button3.get(), LightShadows::Soft, 250, 80, 60},
                      {2, false, button2.get(), LightShadows::None, 100, 0, 0},
                      {0, false, button1.get(), LightShadows::None, 80, 0, 0}};
  for (const Row& row : rows) {
    // A level without a row, such as 1 or 3, leaves light and camera alone, yet is still stored
    // and passed to the engine at the end.
    if (row.level != qualityLevel) continue;
    if (Light* light = directionalLight.get()) {
      light->object().set_active(row.light_on);
      light->shadows = row.shadows;
    }
    if (row.button) row.button->transform().set_local_scale(Vec3(1.2f));
    if (Camera* camera = cam.get()) {
      camera->far_clip = row.far_clip;
      if (auto* distances = camera->object().get_component<DistanceDrawByLayer>()) {
        distances->propsDis = row.props;
        distances->houseTreeDis = row.houses;
      }
    }
  }
  // Any choice closes the dialog, which is why awake shows it only after this method has run.
  set_active(QuaitySettingDB, false);
  QualityLevel(qualityLevel);
}

STOPLINE_COMPONENT(QualitySelector) {
  t.field<&QualitySelector::cam>("cam")
      .field<&QualitySelector::button1>("button1")
      .field<&QualitySelector::button2>("button2")
      .field<&QualitySelector::button3>("button3")
      .field<&QualitySelector::directionalLight>("directionalLight")
      .field<&QualitySelector::QuaitySettingDB>("QuaitySettingDB")
      .operation<&QualitySelector::SetQualityLevel>("SetQualityLevel");
}
