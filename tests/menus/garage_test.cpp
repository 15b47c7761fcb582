/*
 * Tests the store's skin panel and the bus selection against one JSON scene. Preferences carry the
 * state between them: purchases decide which locks and pictures show, and the stored skin is what
 * a vehicle model puts on when it becomes active. GlobalConstant::CarIndex carries the picked
 * vehicle. The store, the selection and the models start inactive, so a test can write preferences
 * first and then switch on the object whose start-up code should read them.
 */
#include "menus/garage.h"

#include <string>

#include "engine/audio/audio.h"
#include "engine/core/prefs.h"
#include "menus/store.h"
#include "progress/run_state.h"
#include "support/harness.h"

using namespace engine;

namespace {

// A store panel with the skin buttons beside the store, two vehicle models with two parts each
// (the skin goes in slot 1 of the body and slot 0 of the roof), and a bus selection of three buses.
constexpr const char* kScene = R"({"objects": [
  {"id": "music", "name": "Music", "components": [{"type": "AudioSource", "clip": "music1", "loop": true}]},
  {"id": "loader", "name": "Loader", "active": false, "components": [{"type": "Loading"}]},
  {"id": "skinA", "name": "skinA", "active": false, "components": [{"type": "MeshRenderer", "color": [1, 0, 0, 1]}]},
  {"id": "skinB", "name": "skinB", "active": false, "components": [{"type": "MeshRenderer", "color": [0, 0, 1, 1]}]},
  {"id": "v0", "name": "v0", "active": false, "components": [{"type": "busTexture", "mesh": ["@v0body", "@v0roof"],
     "metrialIndex": [1, 0], "MetrialTaxture": ["@skinA:MeshRenderer", "@skinB:MeshRenderer"]}],
   "children": [{"id": "v0body", "name": "body", "components": [{"type": "MeshRenderer", "color": [0, 1, 0, 1]}]},
                {"id": "v0roof", "name": "roof", "components": [{"type": "MeshRenderer", "color": [0, 1, 0, 1]}]}]},
  {"id": "v1", "name": "v1", "active": false, "components": [{"type": "busTexture", "mesh": ["@v1body"],
     "metrialIndex": [0], "MetrialTaxture": ["@skinA:MeshRenderer", "@skinB:MeshRenderer"]}],
   "children": [{"id": "v1body", "name": "body", "components": [{"type": "MeshRenderer", "color": [0, 1, 0, 1]}]}]},
  {"id": "skin1", "name": "skin1", "components": [{"type": "Image", "sprite": "scene1"}, {"type": "Button"}]},
  {"id": "skin2", "name": "skin2", "components": [{"type": "Image", "sprite": "scene2"}, {"type": "Button"}],
   "children": [{"id": "lock", "name": "lock", "active": false}]},
  {"id": "store", "name": "Store", "active": false, "components": [
     {"type": "Store", "CarsModel": ["@v0", "@v1", "@v0", "@v1"]},
     {"type": "garegeTexture", "skin1": "@skin1:Button", "skin2": "@skin2:Button", "skin1Enable": "on1",
      "skin1Disable": "off1", "skin2Enable": "on2", "skin2Disable": "off2", "soundBG": "@music",
      "loading": "@loader:Loading"}]},
  {"id": "garage", "name": "Garage", "active": false},
  {"id": "info", "name": "Info", "active": false},
  {"id": "bg", "name": "BG"}, {"id": "drag", "name": "Drag", "active": false}, {"id": "vehicles", "name": "Vehicles", "active": false},
  {"id": "bus0", "name": "bus0", "components": [{"type": "Image", "sprite": "locked"}, {"type": "Button", "interactable": false}]},
  {"id": "bus1", "name": "bus1", "components": [{"type": "Image", "sprite": "locked"}, {"type": "Button", "interactable": false}]},
  {"id": "bus2", "name": "bus2", "components": [{"type": "Image", "sprite": "locked"}, {"type": "Button", "interactable": false}]},
  {"id": "lock0", "name": "lock0"}, {"id": "lock1", "name": "lock1"}, {"id": "lock2", "name": "lock2"},
  {"id": "m0", "name": "m0"}, {"id": "m1", "name": "m1"}, {"id": "m2", "name": "m2"},
  {"id": "selection", "name": "Selection", "active": false, "components": [{"type": "busSelection",
     "buses": ["@bus0:Button", "@bus1:Button", "@bus2:Button"], "locks": ["@lock0", "@lock1", "@lock2"],
     "busModel": ["@m0", "@m1", "@m2"], "unlockedSprite": "unlocked", "garagePanel": "@garage",
     "infoPanel": "@info", "BGCamera": "@bg", "drageCamera": "@drag", "vehicleObj": "@vehicles"}]}
]})";

class Garage : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(world().scenes().load_text("Menu", kScene, "garage.json"));
  }
  // Searches active and inactive objects alike, which matters because much of this scene starts
  // switched off. The first match wins and an unknown name gives null.
  SceneObject* object(const std::string& name) {
    for (const auto& o : world().objects())
      if (o->name() == name) return o.get();
    return nullptr;
  }
  garegeTexture& garage() { return *object("Store")->get_component<garegeTexture>(); }
  std::string sprite(const char* name) { return object(name)->get_component<Image>()->sprite; }
  // A slot past the end of the material list gives a colour of -1 in each channel, which equals
  // none of the scene's colours, so the comparison fails instead of reading out of range.
  Color colour(const char* vehicle, const char* part, std::size_t slot) {
    const auto& materials = object(vehicle)->find_child(part)->get_component<MeshRenderer>()->materials;
    return slot < materials.size() ? materials[slot].color : Color(-1);
  }
  // The store has to be on before a vehicle is selected through Store::instance. The frame
  // afterwards lets the panel bring its pictures and lock up to date for that vehicle.
  void open_store(int vehicle) {
    object("Store")->set_active(true);
    Store::instance->SelectedCar(vehicle);
    frames(1);
  }
  Prefs& prefs() { return world().prefs(); }
};

TEST_F(Garage, FreshInstallShowsSkinZeroChosenAndTheSecondSkinLocked) {
  // No skin or purchase is stored at this point, so the panel falls back to skin 0, which is red.
  open_store(0);
  EXPECT_EQ(sprite("skin1"), "on1");
  EXPECT_EQ(sprite("skin2"), "off2");
  EXPECT_TRUE(object("lock")->active_self());
  EXPECT_EQ(colour("v0", "body", 1), Color(1, 0, 0, 1)) << "skin 0 in slot 1 of the body";
  EXPECT_EQ(colour("v0", "body", 0), Color(0, 1, 0, 1)) << "other slots keep their material";
  EXPECT_EQ(colour("v0", "roof", 0), Color(1, 0, 0, 1));
}

TEST_F(Garage, TheUnlockRewardHidesTheLockWithinAFrameOnlyInItsMode) {
  prefs().set_int("mode", 1);
  open_store(3);
  EXPECT_TRUE(object("lock")->active_self());
  // The key ends in the vehicle index and then the mode, here vehicle 3 in mode 1, and the value 3
  // marks the skin as owned. Switching to mode 2 makes the panel look at another key, so the lock
  // returns.
  prefs().set_int("isSkinPurchased31", 3);
  frames(1);
  EXPECT_FALSE(object("lock")->active_self());
  prefs().set_int("mode", 2);
  frames(1);
  EXPECT_TRUE(object("lock")->active_self()) << "mode 2 has its own unlock";
}

TEST_F(Garage, ChoosingTheSecondSkinStoresItSwapsThePicturesAndDressesTheModelWheneverItShows) {
  // Vehicle 1 in mode 0, the mode used when none is stored. Owning the skin beforehand is what
  // lets the pictures change below.
  prefs().set_int("isSkinPurchased10", 3);
  open_store(1);
  garage().changeBusTexture(1);
  EXPECT_EQ(prefs().get_int("metrialTexture1"), 1);
  // Skin 1 is the blue material, and this model takes it in slot 0 of its body.
  EXPECT_EQ(colour("v1", "body", 0), Color(0, 0, 1, 1));
  EXPECT_EQ(sprite("skin1"), "off1");
  EXPECT_EQ(sprite("skin2"), "on2");
  EXPECT_FALSE(object("lock")->active_self());

  // The new world builds green models again while the preferences remain, so a blue body can only
  // come from the stored choice.
  restart_world();
  ASSERT_TRUE(world().scenes().load_text("Menu", kScene, "garage.json"));
  // Set by hand because the model is shown here without the store having selected a vehicle first.
  GlobalConstant::CarIndex = 1;
  object("v1")->set_active(true);
  EXPECT_EQ(colour("v1", "body", 0), Color(0, 0, 1, 1)) << "a model wears the stored skin when it shows";
  open_store(1);
  EXPECT_EQ(sprite("skin2"), "on2");
}

TEST_F(Garage, ALockedSkinIsAppliedButThePicturesStayAndTheLockAsksForTheVideo) {
  open_store(0);
  // Nothing is purchased for vehicle 0, so this covers the split result: the choice is stored, but
  // the picture still shows the second skin as not chosen.
  garage().changeBusTexture(1);
  EXPECT_EQ(prefs().get_int("metrialTexture0"), 1) << "applied and stored before the unlock is looked at";
  EXPECT_EQ(sprite("skin2"), "off2");
  garage().unskinbtn();  // no ad manager: nothing to ask
  EXPECT_TRUE(object("lock")->active_self());
}

TEST_F(Garage, BusSelectionUnlocksTheOwnedBusesAndOpensTheGarageOnThePickedOne) {
  // Bus 2 in mode 0. Bus 0 is not written here: opening the selection stores it as owned by
  // itself, which leaves bus 1 as the only locked one.
  prefs().set_int("isPurchased20", 3);
  object("Selection")->set_active(true);
  EXPECT_EQ(prefs().get_int("isPurchased00"), 3);
  for (int i = 0; i < 3; ++i) {
    std::string n = std::to_string(i);
    bool owned = i != 1;
    EXPECT_EQ(sprite(("bus" + n).c_str()), owned ? "unlocked" : "locked") << i;
    EXPECT_EQ(object("bus" + n)->get_component<Button>()->interactable, owned) << i;
    EXPECT_EQ(object("lock" + n)->active_self(), !owned) << i;
  }
  auto* selection = object("Selection")->get_component<busSelection>();
  selection->lockClickInfo();
  EXPECT_TRUE(object("Info")->active_self());
  // One call has to switch both ways: the selection and background camera go off, while the
  // garage, drag camera and vehicles go on.
  selection->selectBus(2);
  EXPECT_EQ(GlobalConstant::CarIndex, 2);
  EXPECT_TRUE(object("Garage")->active_self());
  EXPECT_FALSE(object("Selection")->active_self());
  EXPECT_FALSE(object("BG")->active_self());
  EXPECT_TRUE(object("Drag")->active_self());
  EXPECT_TRUE(object("Vehicles")->active_self());
  // Models 0 and 1 start active, so this also proves that the ones not picked are switched off.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(object("m" + std::to_string(i))->active_self(), i == 2) << i;
}

TEST_F(Garage, DrivingSilencesTheMusicAtOnceAndStartsAutumnFiveSecondsLater) {
  open_store(0);
  garage().loadScene();
  // Only the audio component is disabled, and it happens inside the call, before any frame has
  // run.
  EXPECT_FALSE(object("Music")->get_component<AudioSource>()->enabled());
  EXPECT_TRUE(object("Loader")->active_self());
  run_for(4.9);
  // The key is tested for presence because it is written only when the five-second wait ends:
  // absent at 4.9 s, there at 5.1 s.
  EXPECT_FALSE(prefs().has_key("SceneNo"));
  run_for(0.2);
  EXPECT_EQ(prefs().get_int("SceneNo"), 1);
}

}  // namespace
