/*
 * Tests the settings panel and the quality selector, which turn a player's choice into stored
 * preferences, button pictures, camera distances and the engine's quality level. Small scenes
 * written as JSON text supply just the objects that the components refer to. The tests call the
 * components as buttons would and then compare preferences, objects and engine state. Restarting
 * the world keeps the preferences and drops the rest, which shows what a later launch restores.
 * The quality level and the listener volume are global, so tests that depend on a starting level
 * set it first.
 */
#include "system/settings.h"

#include <string>

#include "engine/audio/audio.h"
#include "engine/core/prefs.h"
#include "system/render_distance.h"
#include "support/harness.h"

using namespace engine;

namespace {

// A settings panel (off) and three vehicle cameras, of which only VehicleCamera1 is on.
constexpr const char* kScene = R"({"objects": [
  {"id": "music", "name": "Music"},
  {"id": "wheel", "name": "wheel", "components": [{"type": "Image"}, {"type": "Button"}]},
  {"id": "arrow", "name": "arrow", "components": [{"type": "Image"}, {"type": "Button"}]},
  {"id": "tilt", "name": "tilt", "components": [{"type": "Image"}, {"type": "Button"}]},
  {"id": "musicToggle", "name": "musicToggle", "components": [{"type": "Image"}]},
  {"id": "soundToggle", "name": "soundToggle", "components": [{"type": "Image"}]},
  {"id": "low", "name": "low", "components": [{"type": "Image"}]},
  {"id": "med", "name": "med", "components": [{"type": "Image"}]},
  {"id": "high", "name": "high", "components": [{"type": "Image"}]},
  {"id": "tickLow", "name": "tickLow"}, {"id": "tickMed", "name": "tickMed"}, {"id": "tickHigh", "name": "tickHigh"},
  {"id": "c0", "name": "VehicleCamera", "active": false,
   "components": [{"type": "Camera", "far_clip": 7}, {"type": "DistanceDrawByLayer", "propsDis": 7}]},
  {"id": "c1", "name": "VehicleCamera1", "components": [{"type": "Camera"}, {"type": "DistanceDrawByLayer"}]},
  {"id": "c2", "name": "VehicleCamera2", "active": false,
   "components": [{"type": "Camera", "far_clip": 7}, {"type": "DistanceDrawByLayer", "propsDis": 7}]},
  {"id": "panel", "name": "Settings", "active": false, "components": [{"type": "ControllSelection",
     "wheel": "@wheel:Button", "arrow": "@arrow:Button", "tilt": "@tilt:Button",
     "wheelSpriteDisable": "wheelOff", "arrowSpriteDisable": "arrowOff", "tiltSpriteDisable": "tiltOff",
     "wheelSpriteEnalbe": "wheelOn", "arrowSpriteEnalbe": "arrowOn", "tiltSpriteEnalbe": "tiltOn",
     "music": "@music", "musicOnOff": "@musicToggle", "soundOnOff": "@soundToggle",
     "musicOffSprite": "musicOff", "musicOnSprite": "musicOn", "soundOffSprite": "soundOff", "soundOnSprite": "soundOn",
     "LowQualityButton": "@low", "MediumQualityButton": "@med", "HighQualityButton": "@high",
     "TickButtonLow": "@tickLow", "TickButtonMed": "@tickMed", "TickButtonHigh": "@tickHigh",
     "UnselectedQuality": "off", "SelectedQuality": "on"}]}
]})";

// Shared by the tests of both components. The panel pointer is filled by open() and belongs to the
// scene loaded then, so it must be fetched again after a restart.
class SettingsPanel : public testing_support::WorldTest {
 protected:
  // Loads the scene with the panel off, then switches it on and runs one frame, so that its
  // start-up code has shown the stored choices before a test looks at them.
  void open() {
    ASSERT_TRUE(world().scenes().load_text("Menu", kScene, "settings.json"));
    object("Settings")->set_active(true);
    frames(1);
    panel = object("Settings")->get_component<ControllSelection>();
  }
  // Walks all objects and compares names, so it also returns objects that are switched off, such
  // as the panel before it opens. Gives null when no object has the name.
  SceneObject* object(const std::string& name) {
    for (const auto& o : world().objects())
      if (o->name() == name) return o.get();
    return nullptr;
  }
  std::string sprite(const char* name) { return object(name)->get_component<Image>()->sprite; }
  // Joins the three control pictures in the order wheel, arrow, tilt, so one comparison covers the
  // chosen button and the two others.
  std::string controls() { return sprite("wheel") + " " + sprite("arrow") + " " + sprite("tilt"); }
  Prefs& prefs() { return world().prefs(); }
  ControllSelection* panel = nullptr;
};

TEST_F(SettingsPanel, AFreshInstallShowsTheWheelMusicAndSoundAndAppliesMediumTwoSecondsLater) {
  // Level 4 is none of the levels the panel applies, so the change to 1 can be recognised and so
  // can its absence before the delay is over.
  QualitySettings::set_level(4);
  open();
  EXPECT_EQ(controls(), "wheelOn arrowOff tiltOff");
  EXPECT_EQ(sprite("musicToggle"), "musicOn");
  EXPECT_TRUE(object("Music")->active_self());
  EXPECT_EQ(sprite("soundToggle"), "soundOn");
  EXPECT_EQ(AudioListener::volume, 1);
  // 1.9 s and then 0.2 s more put the checks on either side of the two-second mark.
  run_for(1.9);
  EXPECT_FALSE(prefs().has_key("Quality"));
  EXPECT_EQ(QualitySettings::level(), 4);
  run_for(0.2);
  // The fallback of -1 cannot be mistaken for a stored level, so a missing key would fail here.
  EXPECT_EQ(prefs().get_int("Quality", -1), 1);
  EXPECT_EQ(QualitySettings::level(), 1);
  EXPECT_EQ(sprite("med"), "on");
  EXPECT_EQ(sprite("low"), "off");
  EXPECT_TRUE(object("tickMed")->active_self());
  EXPECT_FALSE(object("tickLow")->active_self());
}

TEST_F(SettingsPanel, ControlChoicesAreStoredAndShown) {
  open();
  // The order matters: 5 follows 0, so the pictures left by the wheel choice must still be there
  // after the unknown one.
  const std::pair<int, const char*> cases[] = {
      {1, "wheelOff arrowOn tiltOff"}, {2, "wheelOff arrowOff tiltOn"}, {0, "wheelOn arrowOff tiltOff"},
      {5, "wheelOn arrowOff tiltOff"}};  // an unknown choice is stored and changes no picture
  for (auto [id, shown] : cases) {
    panel->SelectControl(id);
    EXPECT_EQ(prefs().get_int("ControlType"), id);
    EXPECT_EQ(controls(), shown) << id;
  }
}

TEST_F(SettingsPanel, SoundAndMusicToggleAtOnceAndComeBackAfterARestart) {
  open();
  panel->gameSound();
  EXPECT_EQ(AudioListener::volume, 0);
  EXPECT_EQ(prefs().get_int("sound"), 0);
  EXPECT_EQ(sprite("soundToggle"), "soundOff");
  panel->gameMusic();
  EXPECT_FALSE(object("Music")->active_self());
  EXPECT_EQ(prefs().get_int("music"), 0);
  EXPECT_EQ(AudioListener::volume, 0) << "the music toggle only switches the music object";

  restart_world();
  // The new world starts at full volume; only opening the panel applies the stored 0. This shows
  // that the panel itself brings the setting back, not the restart.
  EXPECT_EQ(AudioListener::volume, 1);
  open();
  EXPECT_EQ(AudioListener::volume, 0);
  EXPECT_EQ(sprite("soundToggle"), "soundOff");
  EXPECT_FALSE(object("Music")->active_self());
  // The second call of each toggle turns the stored 0 back into 1, starting from the values that
  // were read after the restart.
  panel->gameSound();
  panel->gameMusic();
  EXPECT_EQ(AudioListener::volume, 1);
  EXPECT_TRUE(object("Music")->active_self());
  EXPECT_EQ(prefs().get_int("music"), 1);
}

TEST_F(SettingsPanel, QualitiesSetTheCamerasThatAreOnAndTheEngineLevel) {
  struct Case {
    const char* op;  // called by name, as the quality buttons do
    int level;
    float far_clip, props, houses;
  };
  // Each row gives the operation, its level and the three distances it writes. On low, for
  // example, the far clip and props become 100 and houses 50.
  const Case cases[] = {{"OnLowQuality", 0, 100, 100, 50},
                        {"OnMedQuality", 1, 200, 200, 80},
                        {"OnHighQuality", 2, 1000, 1000, 500}};
  open();
  for (const Case& c : cases) {
    // The lookup gives null for a name that is not registered, so the assertion also guards the
    // names that the buttons rely on.
    const OperationInfo* info = panel->type()->operation(c.op);
    ASSERT_NE(info, nullptr) << c.op;
    info->call(*panel, {});
    EXPECT_EQ(prefs().get_int("Quality"), c.level);
    EXPECT_EQ(QualitySettings::level(), c.level);
    SceneObject* on = object("VehicleCamera1");
    EXPECT_EQ(on->get_component<Camera>()->far_clip, c.far_clip);
    EXPECT_EQ(on->get_component<DistanceDrawByLayer>()->propsDis, c.props);
    EXPECT_EQ(on->get_component<DistanceDrawByLayer>()->houseTreeDis, c.houses);
    // The cameras that are off start with 7, a value no quality uses, so any write to them would
    // show.
    for (const char* off : {"VehicleCamera", "VehicleCamera2"}) {
      EXPECT_EQ(object(off)->get_component<Camera>()->far_clip, 7) << "cameras that are off are not found";
      EXPECT_EQ(object(off)->get_component<DistanceDrawByLayer>()->propsDis, 7);
    }
  }
}

TEST_F(SettingsPanel, TheStoredQualityIsReappliedWhenThePanelStarts) {
  // Pairs of stored and applied level. The applied one is written back to the preferences: a
  // stored 7 reads 2 afterwards.
  const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 2}};  // anything but 0 and 1 is high
  for (auto [stored, applied] : cases) {
    // A new world for each pair makes the panel start again; the preference has to be set before
    // open(), and 2.1 s covers the two-second delay.
    restart_world();
    prefs().set_int("Quality", stored);
    open();
    run_for(2.1);
    EXPECT_EQ(prefs().get_int("Quality"), applied) << stored;
  }
}

// ---- QualitySelector ------------------------------------------------------------------------

constexpr const char* kSelector = R"({"objects": [
  {"id": "cam", "name": "cam", "components": [{"type": "Camera"}, {"type": "DistanceDrawByLayer"}]},
  {"id": "sun", "name": "sun", "active": false, "components": [{"type": "Light"}]},
  {"id": "b1", "name": "b1", "components": [{"type": "Image"}]},
  {"id": "b2", "name": "b2", "components": [{"type": "Image"}]},
  {"id": "b3", "name": "b3", "components": [{"type": "Image"}]},
  {"id": "dialog", "name": "dialog", "active": false},
  {"id": "selector", "name": "selector", "components": [{"type": "QualitySelector", "cam": "@cam:Camera",
     "button1": "@b1:Image", "button2": "@b2:Image", "button3": "@b3:Image", "directionalLight": "@sun:Light",
     "QuaitySettingDB": "@dialog"}]}
]})";

TEST_F(SettingsPanel, QualitySelectorStartsAtLevelTwoAndShowsItsDialogOnce) {
  // Starts from another level, so that the 2 expected below must come from the selector.
  QualitySettings::set_level(0);
  ASSERT_TRUE(world().scenes().load_text("Menu", kSelector, "selector.json"));
  // No frame has run since the load, so the level, the dialog and the enlarged button are all set
  // while the scene is being loaded.
  EXPECT_EQ(QualitySettings::level(), 2);
  EXPECT_TRUE(object("dialog")->active_self());
  EXPECT_TRUE(prefs().has_key("FirstQuality"));
  // The button of the current level is enlarged to 1.2 times its size; the second button stands
  // for level 2.
  EXPECT_EQ(object("b2")->transform().local_scale(), Vec3(1.2f));
  restart_world();
  // The stored FirstQuality key survives the restart, and the dialog is off in the scene text, so
  // it stays off unless the selector switches it on.
  ASSERT_TRUE(world().scenes().load_text("Menu", kSelector, "selector.json"));
  EXPECT_FALSE(object("dialog")->active_self()) << "once per installation";
}

TEST_F(SettingsPanel, QualitySelectorLevelsSetLightShadowsAndTheCamera) {
  struct Case {
    int level;
    bool light;
    LightShadows shadows;
    float far_clip, props, houses;
    const char* big;
  };
  // Only level 4 uses the light and soft shadows. Levels 2 and 0 set both layer distances to 0,
  // which lets those layers be drawn as far as the far clip, here 100 and 80.
  const Case cases[] = {{4, true, LightShadows::Soft, 250, 80, 60, "b3"},
                        {2, false, LightShadows::None, 100, 0, 0, "b2"},
                        {0, false, LightShadows::None, 80, 0, 0, "b1"}};
  ASSERT_TRUE(world().scenes().load_text("Menu", kSelector, "selector.json"));
  auto* selector = object("selector")->get_component<QualitySelector>();
  for (const Case& c : cases) {
    // The dialog is switched on again in each round, because every choice is expected to close it.
    object("dialog")->set_active(true);
    selector->SetQualityLevel(c.level);
    // The light's whole object is switched, not just the component, so it has to be looked up in a
    // way that finds objects that are off.
    EXPECT_EQ(object("sun")->active_self(), c.light) << c.level;
    EXPECT_EQ(object("sun")->get_component<Light>()->shadows, c.shadows) << c.level;
    Camera* cam = object("cam")->get_component<Camera>();
    EXPECT_EQ(cam->far_clip, c.far_clip);
    EXPECT_EQ(object("cam")->get_component<DistanceDrawByLayer>()->propsDis, c.props);
    EXPECT_EQ(object("cam")->get_component<DistanceDrawByLayer>()->houseTreeDis, c.houses);
    // Exactly one button may be enlarged after a choice; the other two must be back at 1,
    // including the one enlarged in the round before. Converting to std::string compares the names
    // as text and not as pointers.
    for (const char* b : {"b1", "b2", "b3"})
      EXPECT_EQ(object(b)->transform().local_scale(), Vec3(std::string(b) == c.big ? 1.2f : 1.0f)) << b;
    EXPECT_FALSE(object("dialog")->active_self());
    EXPECT_EQ(prefs().get_int("qualityLevel"), c.level);
    EXPECT_EQ(QualitySettings::level(), c.level);
  }
  selector->SetQualityLevel(3);  // not one of its levels: buttons reset, nothing else but the level
  for (const char* b : {"b1", "b2", "b3"}) EXPECT_EQ(object(b)->transform().local_scale(), Vec3(1)) << b;
  // 80 is left over from level 0, the last row of the table: an unknown level does not touch the
  // camera.
  EXPECT_EQ(object("cam")->get_component<Camera>()->far_clip, 80);
  EXPECT_EQ(QualitySettings::level(), 3);
}

}  // namespace
