/*
 * Tests the main menu against a JSON scene of named panels and cameras. Buttons reach the menu as
 * text through BtnClick, which switches panels, plays a click or asks for an ad depending on the
 * name; the popup buttons are separate methods on a second component of the same object. Results
 * are read from outside, through the active objects, the played sounds, the recorded ad calls and
 * the captured page addresses. Ad behaviour depends on an AddsManager being present, so tests
 * create one partway to compare both situations.
 */
#include "menus/main_menu.h"

#include "engine/audio/audio.h"
#include "engine/core/platform.h"
#include "engine/core/prefs.h"
#include "engine/core/settings.h"
#include "engine/render/render.h"
#include "rewards/ad_manager.h"
#include "support/harness.h"

using namespace engine;

namespace {

// The menu's panels and cameras as a menu scene starts: the first menu and the background camera on.
constexpr const char* kScene = R"({"objects": [
  {"id": "sound", "name": "SoundManager", "components": [{"type": "AudioSource"},
     {"type": "SoundManager", "btnSoundClip": "click"}]},
  {"id": "menu", "name": "Menu", "components": [{"type": "Main_menu",
     "firstMenu": "@firstMenu", "garagePanelBus": "@garage", "busSelection": "@busSelection",
     "storePanel": "@store", "settingPannel": "@settings", "rateUSPanel": "@rate", "quitPannel": "@quit",
     "BGCamera": "@bg", "dragCamera": "@drag", "StoreButton": "@storeButton", "MainMenuText": "@menuText",
     "cash_text": "@c1:Text", "cash_text2": "@c2:Text", "cash_text3": "@c3:Text"},
     {"type": "MainMenuButton", "popupMoreGame": "@more", "popupPrivcyPolicy": "@privacy",
      "popupFacebook": "@social", "popupFreeCash": "@free", "popupExit": "@exit"}]},
  {"id": "firstMenu", "name": "firstMenu"},
  {"id": "bg", "name": "BGCamera", "components": [{"type": "Camera"}]},
  {"id": "drag", "name": "dragCamera", "active": false, "components": [{"type": "Camera"}]},
  {"id": "garage", "name": "garage", "active": false},
  {"id": "busSelection", "name": "busSelection", "active": false},
  {"id": "store", "name": "store", "active": false},
  {"id": "settings", "name": "settings", "active": false},
  {"id": "rate", "name": "rate", "active": false},
  {"id": "quit", "name": "quit", "active": false},
  {"id": "storeButton", "name": "storeButton", "active": false,
   "components": [{"type": "Animator", "enabled": false}]},
  {"id": "menuText", "name": "menuText", "active": false},
  {"id": "more", "name": "more", "active": false}, {"id": "privacy", "name": "privacy", "active": false},
  {"id": "social", "name": "social", "active": false}, {"id": "free", "name": "free", "active": false},
  {"id": "exit", "name": "exit", "active": false},
  {"id": "c1", "name": "c1", "components": [{"type": "Text"}]},
  {"id": "c2", "name": "c2", "components": [{"type": "Text"}]},
  {"id": "c3", "name": "c3", "components": [{"type": "Text"}]}
]})";

// The order matters: on() lists names in this sequence, so the expected texts must too, with
// dragCamera ahead of garage for example.
constexpr const char* kPanels[] = {"firstMenu", "BGCamera", "dragCamera", "garage", "busSelection",
                                   "store", "settings", "rate", "quit"};

class MainMenu : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(world().scenes().load_text("Menu", kScene, "menu.json"));
    // The menu gets one frame to start before its instance is used, and sounds are cleared
    // afterwards so that click counts begin at zero.
    frames(1);
    menu = Main_menu::instance.get();
    ASSERT_NE(menu, nullptr);
    buttons = world().find("Menu")->get_component<MainMenuButton>();
    AudioListener::clear_played();
  }
  // Looks at inactive objects too, since most panels start off. The result is null for an unknown
  // name, and on() uses it unchecked, so each name in kPanels must exist in the scene.
  SceneObject* object(const char* name) {
    for (const auto& o : world().objects())
      if (o->name() == name) return o.get();
    return nullptr;
  }
  /// The panels that are on, as one text ("firstMenu BGCamera").
  std::string on() {
    std::string out;
    for (const char* name : kPanels)
      if (object(name)->active_self()) out += (out.empty() ? "" : " ") + std::string(name);
    return out;
  }
  std::size_t clicks() const { return AudioListener::played().size(); }
  int interstitials() { return ads().count("show_interstitial"); }
  Main_menu* menu = nullptr;
  MainMenuButton* buttons = nullptr;
};

TEST_F(MainMenu, ButtonNamesSwitchPanelsAndCamerasAndClickWhereTheTableSays) {
  struct Case {
    const char* name;
    // Settings, rating and quit open on top of the first menu, while the store replaces it and
    // keeps the background camera. The garage and bus selection swap the camera as well.
    const char* after;  // active objects after the click, from the starting set
    bool click;
  };
  const Case cases[] = {
      {"btnGarageBus", "dragCamera garage", true},
      {"btnGarageBusBack", "firstMenu BGCamera", true},
      {"btnBusSelection", "dragCamera busSelection", true},
      {"btnBusSelectionBack", "firstMenu BGCamera", true},
      {"btnlevelBusBack", "firstMenu BGCamera", true},
      {"btnStore", "BGCamera store", true},
      {"btnSetting", "firstMenu BGCamera settings", true},
      {"btnRateUs", "firstMenu BGCamera rate", true},
      {"btnRateUsBack", "firstMenu BGCamera", true},
      {"btnUpdateCash", "firstMenu BGCamera", false},
      {"btnQuit", "firstMenu BGCamera quit", false},
      {"btnMoreGames", "firstMenu BGCamera", false},
      {"btngaragebus", "firstMenu BGCamera", false},
      {"BtnStore", "firstMenu BGCamera", false},
      {"", "firstMenu BGCamera", false},
  };
  const std::string start = on();
  ASSERT_EQ(start, "firstMenu BGCamera");
  for (const Case& c : cases) {
    // Puts the starting set back before each row, so rows do not depend on each other. The
    // substring search is enough because no other panel's name occurs inside the starting text.
    for (const char* name : kPanels) object(name)->set_active(start.find(name) != std::string::npos);
    AudioListener::clear_played();
    // Names are matched exactly, including case, so btngaragebus, BtnStore and the empty text
    // change nothing and stay silent.
    menu->BtnClick(c.name);
    EXPECT_EQ(on(), c.after) << c.name;
    EXPECT_EQ(clicks(), c.click ? 1u : 0u) << c.name;
  }
}

TEST_F(MainMenu, GarageAndBackReturnToTheStartingSetWithTwoClicks) {
  const std::string start = on();
  menu->BtnClick("btnGarageBus");
  menu->BtnClick("btnGarageBusBack");
  EXPECT_EQ(on(), start);
  EXPECT_EQ(clicks(), 2u);
  ASSERT_EQ(AudioListener::played()[0].clip, "click");
}

TEST_F(MainMenu, QuitAndMoreGamesAskForAnInterstitialOnlyWhenAnAdManagerExists) {
  menu->BtnClick("btnQuit");
  EXPECT_TRUE(object("quit")->active_self());
  EXPECT_EQ(interstitials(), 0);
  // The first quit click came before this and opened its panel without an ad. The four calls from
  // here on each ask for one, which gives the count of 4.
  world().create_object("Ads").add_component<AddsManager>();
  // Marks an ad as available, so that each request goes through to a recorded show call.
  ads().interstitial_ready = true;
  menu->BtnClick("btnQuit");
  menu->BtnClick("btnMoreGames");
  buttons->OnClickExit();
  buttons->OnClickMoreGames();
  EXPECT_EQ(interstitials(), 4);
  EXPECT_EQ(clicks(), 0u);
}

TEST_F(MainMenu, UpdateCashShowsTheSavedCashInAllThreeTextsSilently) {
  // The text is already filled although no click has happened, so the menu writes it when it
  // starts.
  EXPECT_EQ(menu->cash_text->text, "2500") << "a fresh install";
  world().prefs().set_int("cash", 777);
  menu->BtnClick("btnUpdateCash");
  // The preference alone changes no text; the three labels follow when the button name arrives.
  for (Text* t : {menu->cash_text.get(), menu->cash_text2.get(), menu->cash_text3.get()}) EXPECT_EQ(t->text, "777");
  EXPECT_EQ(clicks(), 0u);
}

TEST_F(MainMenu, StoreButtonAppearsAfterOneSecondAndAnimatesOneAndAHalfSecondsLaterOnGameTime) {
  SceneObject* store_button = object("storeButton");
  world().set_time_scale(0);  // a consent prompt holds the clock
  // Three seconds would be enough for both waits, so a button that stays hidden shows that they
  // follow the scaled game clock.
  run_for(3);
  EXPECT_FALSE(store_button->active_self());
  world().set_time_scale(1);
  // From here the waits run: 0.95 s is just short of the first, and the next 0.1 s passes it.
  // Another 1.4 s reaches 2.45 s, just short of the animation at 2.5 s, and the last 0.1 s passes
  // that.
  run_for(0.95);
  EXPECT_FALSE(store_button->active_self());
  run_for(0.1);
  EXPECT_TRUE(store_button->active_self());
  EXPECT_TRUE(object("menuText")->active_self());
  EXPECT_FALSE(store_button->get_component<Animator>()->enabled()) << "visible without animation first";
  run_for(1.4);
  EXPECT_FALSE(store_button->get_component<Animator>()->enabled());
  run_for(0.1);
  EXPECT_TRUE(store_button->get_component<Animator>()->enabled());
}

TEST_F(MainMenu, PagesOpenFromTheSettingsAndTheStorePagesNeedAnAdManager) {
  // The page addresses come from this file, so it must be loaded before a button that opens one is
  // used.
  settings().load(testing_support::assets_dir() / "settings.json", data_dir / "settings.json");
  std::vector<std::string> opened;
  // Takes the place of the real opener: addresses are collected in call order and each one is
  // reported as opened, so no browser starts.
  set_url_opener([&](std::string_view url) {
    opened.emplace_back(url);
    return true;
  });
  menu->moreGame();
  menu->PRIVACYpOLICY();
  EXPECT_TRUE(opened.empty()) << "no ad manager: nothing opens";
  // The rating page needs no ad manager, so it is the first address recorded; the other two follow
  // only once a manager exists.
  menu->RateUsYes();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://store.example.com/apps/details?id=com.stopline.busdriving");
  world().create_object("Ads").add_component<AddsManager>();
  menu->moreGame();
  menu->PRIVACYpOLICY();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[1], "https://store.example.com/apps/developer?id=Stopline+Games");
  EXPECT_EQ(opened[2], "https://stopline.example.com/privacy");
}

TEST_F(MainMenu, PopupButtonsOpenTheirPopups) {
  // Called by name, as the popup buttons do.
  const std::pair<const char*, const char*> cases[] = {{"OnClickExit", "exit"},
                                                       {"OnClickMoreGames", "more"},
                                                       {"OnClickPrivcyPolicy", "privacy"},
                                                       {"OnclickFacebook", "social"},
                                                       {"OnClickbtnFreeCash", "free"}};
  for (auto [op, popup] : cases) {
    // Looks the method up by its registered name, so a misspelt or unregistered name ends the test
    // here instead of calling through null.
    const OperationInfo* info = buttons->type()->operation(op);
    ASSERT_NE(info, nullptr) << op;
    info->call(*buttons, {});
    EXPECT_TRUE(object(popup)->active_self()) << popup;
  }
  // The scene leaves the rating popup reference unset, so this covers the call with no target.
  buttons->OnClickRateus();  // no rating popup in this scene: nothing happens
}

}  // namespace
