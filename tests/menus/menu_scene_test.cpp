// The shipped menu scene, played through its own buttons.
#include <string>

#include "engine/audio/audio.h"
#include "engine/core/prefs.h"
#include "engine/core/scene_manager.h"
#include "engine/render/render.h"
#include "engine/ui/ui.h"
#include "level/level_controller.h"
#include "menus/main_menu.h"
#include "progress/run_state.h"
#include "support/harness.h"

using namespace engine;

namespace {

// Finds objects by their path under the root Canvas, presses buttons through click, and reads the
// outcome from prefs, shown panels and texts. Tests that start from the menu call open_menu first
// and then dismiss_first_run, which clears the popups a fresh install shows over it.
class MenuScene : public testing_support::WorldTest {
 protected:
  void open_menu() {
    ASSERT_TRUE(world().scenes().load_now("Menu"));
    frames(1);
  }
  /// An object under the canvas by its path of names ("FirstMenu/Play"), on or off.
  SceneObject* at(const std::string& path) {
    // Searches the whole object list instead of using world().find, which the tests below expect
    // to miss switched-off objects. The parent check skips a nested object called Canvas, and a
    // root without the path is passed over for the next one.
    for (const auto& o : world().objects())
      if (o->name() == "Canvas" && !o->transform().parent())
        if (SceneObject* found = o->find_child(path)) return found;
    return nullptr;
  }
  /// Clicks a button the way a finger does: only a shown, pressable button acts.
  void click(const std::string& path) {
    SceneObject* o = at(path);
    // A failed assertion leaves only this helper; the calling test runs on with its click not
    // made.
    ASSERT_NE(o, nullptr) << path;
    ASSERT_TRUE(o->active_in_hierarchy()) << path << " is not shown";
    Button* b = o->get_component<Button>();
    ASSERT_NE(b, nullptr) << path;
    ASSERT_TRUE(b->interactable) << path << " cannot be pressed";
    ASSERT_TRUE(tap(o)) << path;
    frames(1);
  }
  // A missing path counts as not shown, and so does an active object under a switched-off parent.
  bool shown(const std::string& path) { return at(path) && at(path)->active_in_hierarchy(); }
  std::string cash_texts() {
    Main_menu* m = Main_menu::instance.get();
    return m->cash_text->text + " " + m->cash_text2->text + " " + m->cash_text3->text;
  }
  /// The first-run popups out of the way.
  void dismiss_first_run() {
    // Each popup is clicked only if it is up, so this also works on a later start, when the
    // quality dialog no longer appears.
    if (shown("WelcomePanel")) click("WelcomePanel/PlayButton");
    if (shown("QualityDialog")) click("QualityDialog/Box/Medium");
  }
  Prefs& prefs() { return world().prefs(); }
};

TEST_F(MenuScene, AFreshInstallBuysAVehicleFailsOnTheNextAndDrivesALevelAndComesBack) {
  open_menu();
  EXPECT_TRUE(shown("WelcomePanel"));
  EXPECT_TRUE(shown("QualityDialog"));
  dismiss_first_run();
  EXPECT_EQ(cash_texts(), "2500 2500 2500");

  click("FirstMenu/Play");
  EXPECT_FALSE(shown("FirstMenu"));
  EXPECT_TRUE(shown("StorePanel/Select"));
  // The key ends in the vehicle's index and then the mode: isPurchased10 below is vehicle 1 in
  // mode 0. The value 3 marks a vehicle as owned, and the first one is owned without buying.
  EXPECT_EQ(prefs().get_int("isPurchased00"), 3);

  click("StorePanel/Next");
  EXPECT_TRUE(shown("StorePanel/PurchasePanel"));
  EXPECT_EQ(at("StorePanel/PurchasePanel/CashPrice")->get_component<Text>()->text, "2500");
  click("StorePanel/PurchasePanel/Buy");
  EXPECT_EQ(prefs().get_int("cash"), 0) << "the price equal to the cash is enough";
  EXPECT_EQ(prefs().get_int("isPurchased10"), 3);
  EXPECT_EQ(cash_texts(), "0 0 0");
  EXPECT_TRUE(shown("StorePanel/Select"));

  click("StorePanel/Next");
  click("StorePanel/PurchasePanel/Buy");
  EXPECT_TRUE(shown("NotEnoughCash"));
  EXPECT_FALSE(shown("StorePanel"));
  EXPECT_EQ(prefs().get_int("isPurchased20"), 0);
  click("NotEnoughCash/Box/Ok");
  EXPECT_TRUE(shown("FirstMenu"));

  click("FirstMenu/Play");
  click("StorePanel/CarStripHolder/CarStrip/Car1");
  click("StorePanel/Select");
  EXPECT_EQ(prefs().get_int("selected0"), 1);
  EXPECT_TRUE(shown("LevelSelection/Mode0Levels/Page0"));
  EXPECT_FALSE(shown("LevelSelection/Mode1Levels"));
  click("LevelSelection/Mode0Levels/Next");
  click("LevelSelection/Mode0Levels/Page1/Level5");
  EXPECT_TRUE(shown("LevelSelection/LoadingPanel"));
  // 5.5 s later the level's scene loads behind the panel, whose bar and percentage follow it.
  Ref<Image> bar = at("LevelSelection/LoadingPanel/Bar")->get_component<Image>();
  // Both are Refs and not plain pointers, because loading the level destroys the menu's objects
  // while the loop below still polls them; the test of bar in the loop stops the reading then.
  Ref<Text> percent = at("LevelSelection/LoadingPanel/Counter")->get_component<Text>();
  EXPECT_TRUE(shown("LevelSelection/LoadingPanel/Bar"));
  run_for(5.4);
  EXPECT_EQ(bar->fill_amount, 0);
  EXPECT_EQ(percent->text, "0 %");
  float last = 0;
  bool partway = false;
  // Runs until the new scene is active. On the way the bar may never go back, and partway latches
  // once it stood strictly between 0 and 1 with the percentage moved on from 0 %; a bar jumping
  // from empty to full would leave it false.
  ASSERT_TRUE(run_until([&] {
    if (bar) {
      EXPECT_GE(bar->fill_amount, last);
      last = bar->fill_amount;
      partway |= last > 0 && last < 1 && percent->text != "0 %";
    }
    return world().scenes().active_scene_name() == "gameplay";
  }));
  EXPECT_TRUE(partway) << "the bar showed the load under way";
  EXPECT_EQ(GlobalConstant::CarIndex, 1);

  // The level pays its fares into the saved cash; its menu button returns to the menu.
  prefs().set_int("cash", 640);
  GameManager* gm = world().find_object_of_type<GameManager>();
  ASSERT_NE(gm, nullptr);
  gm->menu();
  run_for(5.0);
  ASSERT_EQ(world().scenes().active_scene_name(), "Menu");
  frames(1);
  EXPECT_EQ(cash_texts(), "640 640 640");
  EXPECT_FALSE(shown("WelcomePanel")) << "once per launch";
  EXPECT_FALSE(shown("QualityDialog")) << "once per installation";
}

TEST_F(MenuScene, TheStoreButtonSlidesInOnceTheMenuStartsItsAnimator) {
  open_menu();
  dismiss_first_run();
  SceneObject& button = *at("FirstMenu/StorePlace/Store");
  auto& rect = *button.get_component<RectTransform>();
  const Vec2 place = rect.anchored_position;
  // The waits add up to 1.1, 2.7 and 3.3 s. With the animator starting at 2.5 s, the second check
  // falls about 0.2 s into the slide and the third after its end.
  run_for(1.1);
  ASSERT_TRUE(button.active_self()) << "switched on a second after the menu opens";
  EXPECT_EQ(button.get_component<CanvasGroup>()->alpha, 0) << "not yet seen";
  run_for(1.6);  // the animator started at 2.5 s
  EXPECT_LT(rect.anchored_position.x, place.x - 10) << "sliding in from the left";
  EXPECT_GT(button.get_component<CanvasGroup>()->alpha, 0);
  run_for(0.6);
  EXPECT_EQ(rect.anchored_position, place) << "in its place";
  EXPECT_EQ(button.get_component<CanvasGroup>()->alpha, 1);
  click("FirstMenu/StorePlace/Store");
  EXPECT_TRUE(shown("StorePanel"));
}

// The store and the vehicle selection show the vehicles of the mode played: their models, pictures,
// names and prices.
TEST_F(MenuScene, EachModeShowsItsOwnVehicles) {
  struct Case {
    int mode;
    const char* mesh;
    const char* picture;
    const char* name;
    const char* third_price;
  };
  const Case cases[] = {{0, "bus", "icon_bus", "Bus 2", "4000"},
                        {1, "monster_truck", "icon_monster_truck", "Monster 2", "4500"},
                        {2, "mini_truck", "icon_mini_truck", "Mini truck 2", "3500"},
                        {3, "truck", "icon_truck", "Truck 2", "5000"}};
  open_menu();
  dismiss_first_run();
  SceneObject* showroom = world().find("Vehicles");
  ASSERT_NE(showroom, nullptr);
  // Lists the mesh of each switched-on child followed by a space, so the expected "bus " means
  // exactly one vehicle is on; two would give "bus bus ".
  auto shown_meshes = [&] {
    std::string meshes;
    for (SceneObject* child : showroom->transform().children())
      if (child->active_self()) meshes += child->get_component<MeshRenderer>()->mesh + " ";
    return meshes;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mesh);
    click("FirstMenu/Mode" + std::to_string(c.mode));
    click("FirstMenu/Play");
    EXPECT_EQ(shown_meshes(), std::string(c.mesh) + " ") << "only the mode's current vehicle";
    EXPECT_EQ(at("StorePanel/CarStripHolder/CarStrip/Car4/Picture")->get_component<Image>()->sprite, c.picture);
    // Two steps on from index 0 reach the third vehicle, whose price the table holds.
    click("StorePanel/Next");
    click("StorePanel/Next");
    EXPECT_EQ(at("StorePanel/PurchasePanel/CashPrice")->get_component<Text>()->text, c.third_price);
    click("StorePanel/Back");
    click("FirstMenu/Garage");
    // Objects count from 0 and labels from 1, so Bus1 carries the name "Bus 2".
    EXPECT_EQ(at("BusSelection/Bus1/Text")->get_component<Text>()->text, c.name);
    EXPECT_EQ(at("BusSelection/Bus5/Picture")->get_component<Image>()->sprite, c.picture);
    click("BusSelection/Bus0");
    EXPECT_EQ(shown_meshes(), std::string(c.mesh) + " ") << "the garage dresses the mode's vehicle";
    click("GaragePanel/Back");
  }
  EXPECT_TRUE(errors().empty()) << errors().front();

  prefs().set_int("mode", 7);  // no such mode: the store keeps what it shows, and says why
  click("FirstMenu/Play");
  // The last case was mode 3, so its truck is what stays on show.
  EXPECT_EQ(shown_meshes(), "truck ");
  ASSERT_FALSE(errors().empty());
  EXPECT_NE(errors().front().find("no vehicles for mode 7"), std::string::npos) << errors().front();
}

TEST_F(MenuScene, TruckModeLevelPagesOpenFromTheProgress) {
  open_menu();
  dismiss_first_run();
  click("FirstMenu/Mode1");
  EXPECT_EQ(prefs().get_int("mode"), 1);
  // Progress 5 in mode 1 leaves Level5 open and highlighted and Level6 locked. Both are on Page1,
  // which must come up without a press of Next.
  prefs().set_int("monster", 5);
  click("FirstMenu/Play");
  click("StorePanel/Select");
  EXPECT_TRUE(shown("LevelSelection/Mode1Levels/Page1"));
  EXPECT_FALSE(shown("LevelSelection/Mode0Levels"));
  SceneObject* level5 = at("LevelSelection/Mode1Levels/Page1/Level5");
  SceneObject* level6 = at("LevelSelection/Mode1Levels/Page1/Level6");
  EXPECT_TRUE(level5->get_component<Button>()->interactable);
  EXPECT_TRUE(level5->find_child("Highlight")->active_self());
  EXPECT_FALSE(level6->get_component<Button>()->interactable);
  EXPECT_TRUE(level6->find_child("Lock")->active_self());
}

TEST_F(MenuScene, SettingsSurviveARestartAndAreShownAgain) {
  open_menu();
  dismiss_first_run();
  click("FirstMenu/Settings");
  click("SettingsPanel/Box/Arrows");
  click("SettingsPanel/Box/soundToggle");
  click("SettingsPanel/Box/musicToggle");
  click("SettingsPanel/Box/Low");
  EXPECT_EQ(AudioListener::volume, 0);
  // The lookup returns nothing for a switched-off object, which is how the test sees the music
  // stop.
  EXPECT_FALSE(world().find("BGMusic")) << "the music object is off";
  click("SettingsPanel/Box/Close");
  EXPECT_FALSE(shown("SettingsPanel"));

  restart_world();
  // The volume is static and outlives the world, so without this the 0 from before the restart
  // would pass the check below even if nothing was loaded.
  AudioListener::volume = 1;  // as in a new process
  open_menu();
  dismiss_first_run();
  EXPECT_FALSE(shown("QualityDialog"));
  EXPECT_EQ(AudioListener::volume, 0) << "sound stays off before the panel is opened";
  EXPECT_FALSE(world().find("BGMusic")) << "music stays off before the panel is opened";
  click("FirstMenu/Settings");
  EXPECT_EQ(prefs().get_int("ControlType"), 1);
  EXPECT_EQ(at("SettingsPanel/Box/Arrows")->get_component<Image>()->sprite, "button_green");
  EXPECT_EQ(at("SettingsPanel/Box/Wheel")->get_component<Image>()->sprite, "button_grey");
  EXPECT_EQ(at("SettingsPanel/Box/soundToggle")->get_component<Image>()->sprite, "sound_off");
  EXPECT_EQ(at("SettingsPanel/Box/musicToggle")->get_component<Image>()->sprite, "music_off");
  EXPECT_EQ(AudioListener::volume, 0);
  run_for(2.1);
  EXPECT_EQ(QualitySettings::level(), 0) << "the stored quality, applied two seconds after the panel starts";
  EXPECT_EQ(at("SettingsPanel/Box/Low")->get_component<Image>()->sprite, "quality_selected");
}

TEST_F(MenuScene, BusSelectionLeadsToTheGarageWhereASkinIsChosen) {
  // Set before the menu opens: vehicle 3 of mode 0 and its second skin are owned, while vehicle 1
  // stays locked.
  prefs().set_int("isPurchased30", 3);
  prefs().set_int("isSkinPurchased30", 3);
  open_menu();
  dismiss_first_run();
  click("FirstMenu/Garage");
  EXPECT_TRUE(shown("BusSelection/Bus3"));
  EXPECT_FALSE(at("BusSelection/Bus1")->get_component<Button>()->interactable);
  // The lock is a button of its own on the card, so it can be pressed while the card cannot, and
  // it opens the info panel.
  click("BusSelection/Bus1/Lock");
  EXPECT_TRUE(shown("BusSelection/InfoPanel"));
  click("BusSelection/InfoPanel/Box/Ok");
  click("BusSelection/Bus3");
  EXPECT_TRUE(shown("GaragePanel"));
  EXPECT_EQ(GlobalConstant::CarIndex, 3);
  EXPECT_TRUE(world().find("Vehicle3"));
  EXPECT_FALSE(shown("GaragePanel/Skin2/Lock")) << "the bus's second skin is unlocked";
  click("GaragePanel/Skin2");
  // Skins are stored by index from 0 under a key ending in the vehicle's index, so Skin2 is saved
  // as 1 for vehicle 3.
  EXPECT_EQ(prefs().get_int("metrialTexture3"), 1);
  EXPECT_EQ(at("GaragePanel/Skin2")->get_component<Image>()->sprite, "skin2_on");
  EXPECT_NE(world().find("Vehicle3")->get_component<MeshRenderer>()->materials[0].color,
            Color(0.2f, 0.7f, 0.35f, 1)) << "the model wears its second skin";
  click("GaragePanel/Drive");
  // Drive disables only the audio source; the object stays on, or the lookup would return null
  // here.
  EXPECT_FALSE(world().find("BGMusic")->get_component<AudioSource>()->enabled());
}

TEST_F(MenuScene, TheBusInALevelWearsTheSkinChosenInTheGarage) {
  prefs().set_int("metrialTexture1", 1);
  // This test does not go through the menu, so the static CarIndex has to be set by hand before
  // the scene loads and picks its bus.
  GlobalConstant::CarIndex = 1;
  ASSERT_TRUE(world().scenes().load_now("gameplay"));
  frames(2);
  SceneObject* bus = world().find("Bus1");
  ASSERT_NE(bus, nullptr) << "the chosen bus is on";
  EXPECT_EQ(bus->get_component<MeshRenderer>()->materials[0].color, Color(0.95f, 0.9f, 0.85f, 1));
  restart_world();
  // The skin saved for vehicle 1 must not carry over: vehicle 2 has none saved, and a missing key
  // reads as skin 0.
  GlobalConstant::CarIndex = 2;
  ASSERT_TRUE(world().scenes().load_now("gameplay"));
  frames(2);
  EXPECT_EQ(world().find("Bus2")->get_component<MeshRenderer>()->materials[0].color, Color(0.85f, 0.2f, 0.2f, 1))
      << "skin 0: the bus's own paint";
}

}  // namespace
