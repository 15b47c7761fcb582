/*
 * Drives the Store component through its public methods in a scripted scene and checks where its
 * effects land: the scene objects, the saved prefs and the global GlobalConstant::CarIndex. Prefs
 * that opening depends on are set first; open() then loads the scene if needed, switches the store
 * on and runs a frame. Ownership is saved under isPurchased followed by the vehicle index and the
 * mode, with 3 for owned, so vehicle 1 in mode 0 is isPurchased10. The loaded scene outlasts
 * closing the store, so a test can call open() again to see what is restored.
 */
#include "menus/store.h"

#include <climits>
#include <string>

#include "engine/core/prefs.h"
#include "menus/garage.h"
#include "progress/run_state.h"
#include "support/harness.h"

using namespace engine;

namespace {

/// A store of four vehicles (prices 0, 2500, 4000, 100; ratings 10..100) on a panel that is off.
constexpr const char* kScene = R"({"objects": [
  {"id": "sound", "name": "SoundManager", "components": [{"type": "AudioSource"},
     {"type": "SoundManager", "btnSoundClip": "click"}]},
  {"id": "strip", "name": "Strip", "components": [{"type": "RectTransform", "anchored_position": [50, 0]}]},
  {"id": "m0", "name": "m0", "position": [0, 3, 1]}, {"id": "m1", "name": "m1", "position": [0, 3, 1]},
  {"id": "m2", "name": "m2"}, {"id": "m3", "name": "m3"},
  {"id": "b0", "name": "b0", "components": [{"type": "Image"}]}, {"id": "b1", "name": "b1", "components": [{"type": "Image"}]},
  {"id": "b2", "name": "b2", "components": [{"type": "Image"}]}, {"id": "b3", "name": "b3", "components": [{"type": "Image"}]},
  {"id": "engine", "name": "engine", "components": [{"type": "Image", "image_type": 1}]},
  {"id": "brake", "name": "brake", "components": [{"type": "Image", "image_type": 1}]},
  {"id": "accel", "name": "accel", "components": [{"type": "Image", "image_type": 1}]},
  {"id": "buy", "name": "buy"}, {"id": "error", "name": "error", "active": false},
  {"id": "camera", "name": "camera", "active": false}, {"id": "select", "name": "select"},
  {"id": "cash", "name": "cash", "components": [{"type": "Text"}]},
  {"id": "gold", "name": "gold", "components": [{"type": "Text"}]},
  {"id": "next", "name": "next", "components": [{"type": "Button"}]},
  {"id": "prev", "name": "prev", "components": [{"type": "Button"}]},
  {"id": "bg", "name": "bg", "active": false}, {"id": "levels", "name": "levels", "active": false},
  {"id": "store", "name": "Store", "active": false, "components": [{"type": "Store",
     "CarSlidPanel": "@strip:RectTransform", "CarsModel": ["@m0", "@m1", "@m2", "@m3"],
     "enginPower": [10, 75, 100, 40], "breakPower": [20, 50, 90, 40], "accelerationPower": [30, 25, 80, 40],
     "carCashPrice": [0, 2500, 4000, 100], "carGoldPrice": [0, 25, 40, 1],
     "sliderPositions": [0, -180, -360, -540],
     "enginSlider": "@engine:Image", "breakeSlider": "@brake:Image", "accelerationSlider": "@accel:Image",
     "purchasePanel": "@buy", "errorPannel": "@error", "mainCamera": "@camera", "selectButton": "@select",
     "totalCashText": "@cash:Text", "totalGoldText": "@gold:Text", "nextBtn": "@next:Button",
     "previousBtn": "@prev:Button", "allCarsBtnImage": ["@b0:Image", "@b1:Image", "@b2:Image", "@b3:Image"],
     "hoverImageBtn": "hover", "normalImageBtn": "normal", "BGCamera": "@bg", "levelPanel": "@levels"}]}
]})";

// The helpers look objects up by name on each call and so hold no pointers into a world that
// restart_world() replaces. Only store is kept, and open() renews it.
class StoreTest : public testing_support::WorldTest {
 protected:
  void open() {
    // A second open() in the same world keeps the loaded scene with its changes; after
    // restart_world() the scene is loaded anew.
    if (!world().find("SoundManager")) {
      // A fatal assertion here leaves only open(), not the calling test, so store is not renewed
      // after a failed load.
      ASSERT_TRUE(world().scenes().load_text("Menu", kScene, "store.json"));
    }
    // The scene has the store switched off, which lets a test set prefs before the opening logic
    // reads them.
    object("Store")->set_active(true);
    frames(1);
    store = object("Store")->get_component<Store>();
  }
  // Searches active and inactive objects alike, since panels are also checked while they are off;
  // of equal names the first wins. on() and interactable() use the result without a null check, so
  // their names must exist in kScene.
  SceneObject* object(const std::string& name) {
    for (const auto& o : world().objects())
      if (o->name() == name) return o.get();
    return nullptr;
  }
  bool on(const char* name) { return object(name)->active_self(); }
  bool interactable(const char* name) { return object(name)->get_component<Button>()->interactable; }
  Prefs& prefs() { return world().prefs(); }
  Store* store = nullptr;
};

TEST_F(StoreTest, FreshInstallOpensOnTheFreeVehicleOwnedAndShownLarger) {
  open();
  EXPECT_EQ(store->index, 0);
  EXPECT_EQ(prefs().get_int("isPurchased00"), 3) << "vehicle 0 marked owned on opening";
  EXPECT_TRUE(on("select"));
  EXPECT_FALSE(on("buy"));
  EXPECT_FALSE(interactable("prev"));
  EXPECT_TRUE(on("m0"));
  EXPECT_FALSE(on("m1"));
  EXPECT_EQ(object("m0")->transform().local_position(), Vec3(0, 0, 1)) << "y set to 0, x and z kept";
  EXPECT_EQ(object("b0")->transform().local_scale(), Vec3(1.4f, 1.4f, 1));
  EXPECT_EQ(object("b1")->transform().local_scale(), Vec3(1));
  EXPECT_EQ(object("b0")->get_component<Image>()->sprite, "hover");
  EXPECT_EQ(object("b1")->get_component<Image>()->sprite, "normal");
  // Ratings run to 100 and fill_amount to 1, so the engine rating 10 of vehicle 0 gives 10 / 100 =
  // 0.1.
  EXPECT_FLOAT_EQ(object("engine")->get_component<Image>()->fill_amount, 0.1f);
}

TEST_F(StoreTest, ANotOwnedVehicleShowsItsPricesAndTheBuyPanel) {
  open();
  // An argument of 1 steps forward, here from index 0 to 1. That vehicle has a neighbour on both
  // sides, so both arrows must be usable.
  store->nextCarShow(1);
  EXPECT_EQ(store->index, 1);
  EXPECT_EQ(GlobalConstant::CarIndex, 1);
  EXPECT_TRUE(on("buy"));
  EXPECT_FALSE(on("select"));
  EXPECT_EQ(object("cash")->get_component<Text>()->text, "2500");
  EXPECT_EQ(object("gold")->get_component<Text>()->text, "25");
  EXPECT_TRUE(interactable("prev"));
  EXPECT_TRUE(interactable("next"));
  EXPECT_FLOAT_EQ(object("engine")->get_component<Image>()->fill_amount, 0.75f) << "a rating of 75 fills three quarters";
  store->nextCarShow(7);  // any other value shows the same vehicle again
  EXPECT_EQ(store->index, 1);
}

TEST_F(StoreTest, APaymentCannotWrapTheCash) {
  prefs().set_int("cash", INT_MAX - 5);
  prefs().set_int("mode", 0);
  open();
  // Has to follow open(), because loading the scene fills carCashPrice.
  store->carCashPrice[3] = -100;  // a scene value gone wrong pays the player instead
  store->SelectedCar(3);
  store->Buy();
  // INT_MAX - 5 minus a price of -100 would be INT_MAX + 95, which an int cannot hold, so the cash
  // must stop at INT_MAX.
  EXPECT_EQ(prefs().get_int("cash"), INT_MAX);
  EXPECT_EQ(prefs().get_int("isPurchased30"), 3);
}

TEST_F(StoreTest, BuyingNeedsAtLeastThePriceAndOwnershipIsPerMode) {
  struct Case {
    int cash;
    bool bought;
  };
  // 2500 is exactly the price of vehicle 1, so the first case pays everything and ends with 0;
  // 2499 is one short and must leave cash and ownership as they were.
  for (Case c : {Case{2500, true}, Case{2499, false}}) {
    restart_world();
    prefs().set_int("cash", c.cash);
    // Cleared explicitly, so that no case depends on a purchase saved by the one before.
    prefs().set_int("isPurchased10", 0);
    prefs().set_int("mode", 0);
    open();
    store->SelectedCar(1);
    store->Buy();
    EXPECT_EQ(prefs().get_int("cash"), c.bought ? 0 : c.cash) << c.cash;
    EXPECT_EQ(prefs().get_int("isPurchased10"), c.bought ? 3 : 0) << c.cash;
    EXPECT_EQ(on("error"), !c.bought) << c.cash;
    EXPECT_EQ(on("Store"), c.bought) << "the store closes for lack of cash";
    EXPECT_EQ(on("camera"), !c.bought);
    // Without a sale the store has closed itself, so the remaining checks apply only to the bought
    // vehicle.
    if (!c.bought) continue;
    EXPECT_TRUE(on("select"));
    EXPECT_FALSE(on("buy"));
    // Going to another vehicle and back makes SelectedCar choose the panel again from the saved
    // ownership, instead of leaving what Buy switched on.
    store->SelectedCar(2);
    store->SelectedCar(1);
    EXPECT_TRUE(on("select")) << "still owned after stepping away";
    // Mode 2 looks under isPurchased12, which was not bought. The mode is read on each selection,
    // so the store need not be reopened.
    prefs().set_int("mode", 2);
    store->SelectedCar(1);
    EXPECT_TRUE(on("buy")) << "not owned in another mode";
  }
}

TEST_F(StoreTest, JumpingFromTheLastVehicleToTheFirstLeavesNextSwitchedOff) {
  open();
  store->SelectedCar(3);
  EXPECT_FALSE(interactable("next"));
  store->SelectedCar(0);
  EXPECT_FALSE(interactable("next")) << "only the previous button is set for the first vehicle";
  EXPECT_FALSE(interactable("prev"));
  // Index 1 lies between the ends, and showing it is what switches next back on.
  store->SelectedCar(1);
  EXPECT_TRUE(interactable("next"));
}

TEST_F(StoreTest, ABadVehicleNumberIsRefusedAndTheShownVehicleStays) {
  open();
  store->SelectedCar(1);
  // Four vehicles allow the indices 0 to 3. A refusal must come before index or CarIndex changes,
  // or they would no longer name the vehicle on show.
  store->SelectedCar(9);
  EXPECT_EQ(store->index, 1);
  EXPECT_EQ(GlobalConstant::CarIndex, 1);
  EXPECT_FALSE(errors().empty());
}

TEST_F(StoreTest, TheStripSlidesInSevenSteps) {
  open();
  // Opening slides the strip as well, from x = 50 in the scene to slot 0 at x = 0. Ten frames
  // outlast the seven steps of a slide, so the next one starts from rest at 0.
  frames(10);
  ASSERT_EQ(object("Strip")->get_component<RectTransform>()->anchored_position, Vec2(0, 0));
  store->SelectedCar(2);  // the slide starts at once with t = 0.15
  std::vector<float> xs{object("Strip")->get_component<RectTransform>()->anchored_position.x};
  for (int i = 0; i < 8; ++i) {
    frames(1);
    xs.push_back(object("Strip")->get_component<RectTransform>()->anchored_position.x);
  }
  // Slot 2 is at -360 and t grows by 0.15 a step: the first gives 0.15 * -360 = -54, the sixth 0.9
  // * -360 = -324.
  EXPECT_NEAR(xs[0], -54, 1e-3);
  EXPECT_NEAR(xs[5], -324, 1e-3);
  // Seven steps add up to 1.05, past the end of the slide, so the last position is the target
  // itself and can be compared exactly.
  EXPECT_EQ(xs[6], -360.0f) << "the seventh step lands exactly on the end";
  EXPECT_EQ(xs[7], -360.0f);
}

TEST_F(StoreTest, ConfirmingStoresTheSelectionForTheModeAndOpensLevelSelection) {
  prefs().set_int("mode", 2);
  prefs().set_int("isPurchased22", 3);
  open();
  store->SelectedCar(2);
  store->loadLevel();
  EXPECT_EQ(prefs().get_int("selected2"), 2);
  EXPECT_TRUE(on("levels"));
  EXPECT_TRUE(on("bg"));
  EXPECT_FALSE(on("Store"));
  // The global would still hold 2 from the selection above; resetting it proves that reopening
  // takes the vehicle from selected2.
  GlobalConstant::CarIndex = 0;
  open();
  EXPECT_EQ(store->index, 2) << "reopening in mode 2 shows the confirmed vehicle";
  EXPECT_EQ(GlobalConstant::CarIndex, 2);
}

}  // namespace
