/*
 * Covers the popups that ask the player something: rating the game, updating it, confirming a
 * choice and quitting. Each prompt is built in code on an otherwise empty world and driven through
 * its button methods. Pages that would open are caught by a recording opener, so the tests compare
 * the addresses in opened. Whether a prompt comes back is decided by saved keys such as isRated
 * and Version, which outlive restart_world(), so the order of cases within a test matters.
 */
#include <algorithm>
#include <optional>

#include "engine/core/platform.h"
#include "engine/core/prefs.h"
#include "engine/core/settings.h"
#include "prompts/prompts.h"
#include "rewards/ad_manager.h"
#include "support/harness.h"

using namespace engine;

namespace {

class Prompts : public testing_support::WorldTest {
 protected:
  // Settings are loaded first because the page addresses and the running version come from them.
  // The opener only records the address and returns true, as if the page had opened.
  void SetUp() override {
    WorldTest::SetUp();
    settings().load(testing_support::assets_dir() / "settings.json", data_dir / "settings.json");
    set_url_opener([this](std::string_view url) {
      opened.emplace_back(url);
      return true;
    });
  }
  // The object is created switched off so that popUp is set before the component comes alive with
  // set_active(true). Each call also points the popup member at the newest popup.
  RateUS_Popup& make_rate() {
    SceneObject& o = world().create_object("RatePrompt", nullptr, false);
    popup = &world().create_object("Popup", &o, false);
    RateUS_Popup& r = o.add_component<RateUS_Popup>();
    r.popUp = popup;
    o.set_active(true);
    return r;
  }
  void make_manager() {
    // Consent is stored before the component is added, so the manager finds it from its very first
    // step.
    world().prefs().set_int("isConsentYes", 1);
    world().create_object("Ads").add_component<AddsManager>();
  }
  std::vector<std::string> opened;
  SceneObject* popup = nullptr;
};

// Six occasions give a popup on the third and the sixth. It must be declined each time, or the
// next sample would still see the old one open.
TEST_F(Prompts, RatePromptComesEveryThirdOccasionUntilRated) {
  RateUS_Popup& rate = make_rate();
  std::vector<bool> shown;
  for (int i = 0; i < 6; ++i) {
    rate.CheckRateUS();
    shown.push_back(popup->active_self());
    if (popup->active_self()) rate.btnNoClick();
  }
  EXPECT_EQ(shown, (std::vector<bool>{false, false, true, false, false, true}));
  // The count starts over after the sixth occasion, so three more calls bring the popup up again,
  // this time to be accepted.
  rate.CheckRateUS();
  rate.CheckRateUS();
  rate.CheckRateUS();
  rate.btnRateClick();
  EXPECT_EQ(opened, std::vector<std::string>{store_app_page()});
  EXPECT_EQ(store_app_page(), settings().get("store_app_details_address") + "?id=" + settings().application_identifier());
  EXPECT_FALSE(popup->active_self());
  EXPECT_EQ(world().prefs().get_int("isRated"), 1);

  restart_world();
  RateUS_Popup& later = make_rate();
  // Nine occasions would have shown the popup three times; the saved isRated holds it back
  // although the component is new.
  for (int i = 0; i < 9; ++i) later.CheckRateUS();
  EXPECT_FALSE(popup->active_self()) << "never again, in later runs too";
}

TEST_F(Prompts, RatingWithStarsOpensTheStoreFromAllowedStarsOnAndAlwaysMarksRated) {
  make_manager();
  for (int stars : {4, 5}) {
    restart_world();
    make_manager();
    // The recorder belongs to the fixture and isn't emptied by a restart, so the addresses of the
    // previous round are dropped by hand.
    opened.clear();
    RateUS_Popup& rate = make_rate();
    popup->set_active(true);
    rate.RateUs(stars);
    // Four stars stay below the threshold and open nothing, five reach it. Both mark the game as
    // rated.
    EXPECT_EQ(opened.size(), stars >= 5 ? 1u : 0u) << stars;
    EXPECT_EQ(world().prefs().get_int("isRated"), 1);
    EXPECT_FALSE(popup->active_self());
  }
  EXPECT_NE(std::find(log_lines().begin(), log_lines().end(), "LogSentBytovik"), log_lines().end());
}

TEST_F(Prompts, ASecondRatePromptRemovesItself) {
  RateUS_Popup& first = make_rate();
  // A persistent object outlives the scene load below, which is why first can still be used after
  // it.
  EXPECT_TRUE(first.object().persistent());
  ASSERT_TRUE(world().scenes().load_text("again", R"({"objects": [{"name": "A"}]})", "again.json"));
  RateUS_Popup& second = make_rate();
  // The second prompt is gone only after a frame has run; until then both would be counted.
  frames(1);
  EXPECT_EQ(RateUS_Popup::instance.get(), &first);
  EXPECT_EQ(world().find_objects_of_type<RateUS_Popup>().size(), 1u);
  (void)second;
}

TEST_F(Prompts, StarPanelLightsStarsHalfASecondApartAndRatesFromThreeStars) {
  make_rate();
  for (int val : {2, 3}) {
    // Both rounds share one world, and the round with 3 stars sets this key, so each starts from
    // not rated.
    world().prefs().set_int("isRated", 0);
    opened.clear();
    SceneObject& panel = world().create_object("Stars");
    rateUSButtonClick& s = panel.add_component<rateUSButtonClick>();
    for (int i = 0; i < 5; ++i) s.stars.push_back(&world().create_object("Star", &panel, false));
    s.rateUs = &panel;
    s.Rateing(val);
    std::vector<int> lit;
    run_for(0.1);  // sample between the half-second steps
    // Samples fall at 0.1, 0.35, 0.6 s and so on, two for each half-second step and never on a
    // step itself. For 2 stars that gives 1, 1, 2, 2 and then 0, 0 once the panel has closed.
    for (int step = 0; step < val * 2 + 2; ++step) {
      lit.push_back(static_cast<int>(std::count_if(s.stars.begin(), s.stars.end(), [](auto& r) { return r->active_self(); })));
      run_for(0.25);
    }
    std::vector<int> expect;
    for (int step = 0; step < val * 2; ++step) expect.push_back(step / 2 + 1);
    expect.push_back(0);  // the panel closes, and with it the stars go out
    expect.push_back(0);
    EXPECT_EQ(lit, expect) << val;
    EXPECT_FALSE(panel.active_self());
    EXPECT_EQ(world().prefs().get_int("isRated"), val > 2 ? 1 : 0) << val;
    EXPECT_EQ(opened.size(), val > 2 ? 1u : 0u);
  }
}

TEST_F(Prompts, UpdateOfferComparesTheWholeVersionText) {
  const std::string running = settings().version();
  struct Case {
    std::optional<std::string> stored;  // none: no key
    bool shown;
  };
  // Any stored text that differs from the running version brings up the offer, whether it looks
  // older or newer, and even a trailing space counts. An absent or empty text offers nothing. The
  // absent case must stay first: later cases store the key, and a restart doesn't remove it.
  const Case cases[] = {{std::nullopt, false}, {"9.9.9", true}, {"0.1", true}, {running, false}, {"", false},
                        {running + " ", true}};
  for (const Case& c : cases) {
    restart_world();
    if (c.stored) world().prefs().set_string("Version", *c.stored);
    SceneObject& o = world().create_object("Update");
    SceneObject& p = world().create_object("UpdatePopup", &o, false);
    o.add_component<UpDateGame>().upgradePopUp = &p;
    frames(1);
    EXPECT_EQ(p.active_self(), c.shown) << c.stored.value_or("(absent)");
  }
  world().prefs().set_string("Version", running);
  restart_world();
  world().prefs().set_string("Version", running + "1");
  SceneObject& o = world().create_object("Update");
  SceneObject& p = world().create_object("UpdatePopup", &o, false);
  UpDateGame& u = o.add_component<UpDateGame>();
  u.upgradePopUp = &p;
  frames(1);
  u.btnUpdate();
  EXPECT_EQ(opened, std::vector<std::string>{store_app_page()});
  EXPECT_TRUE(p.active_self()) << "the offer stays open";
  ASSERT_TRUE(world().scenes().load_text("menu", R"({"objects": []})", "menu.json"));
  // The first offer has outlived the scene load, so the newcomer has to give way, and u remains
  // valid for the cancel below.
  SceneObject& again = world().create_object("Update2");
  again.add_component<UpDateGame>();
  frames(2);
  EXPECT_EQ(world().find_objects_of_type<UpDateGame>().size(), 1u) << "a later menu load adds no second offer";
  // Cancelling removes the whole Update object, not only the popup, and it is gone one frame
  // later.
  u.btnCancel();
  frames(1);
  EXPECT_EQ(world().find("Update"), nullptr);
}

TEST_F(Prompts, ConfirmationPromptsPickADescriptionAndAct) {
  // Created switched off so that the descriptions are in place before it first opens, because a
  // description is picked each time the object is switched on.
  SceneObject& o = world().create_object("Privacy", nullptr, false);
  auto& text = world().create_object("Text", &o).add_component<Text>();
  text.text = "scene text";
  auto& privacy = o.add_component<PrivacyPolicy>();
  privacy.descritions = {"a", "b", "c"};
  privacy.showRandomDescriptions = true;
  privacy.descriptionText = &text;
  std::vector<std::string> seen;
  // With an even draw, the chance that one given description never turns up in 30 openings is
  // (2/3)^30, about 5 in a million.
  for (int i = 0; i < 30; ++i) {
    o.set_active(true);
    seen.push_back(text.text);
    privacy.btnNo();
    EXPECT_FALSE(o.active_self());
  }
  for (const char* d : {"a", "b", "c"}) EXPECT_NE(std::find(seen.begin(), seen.end(), d), seen.end()) << d;

  o.set_active(true);
  privacy.btnYes();
  EXPECT_TRUE(opened.empty()) << "without an ad manager Yes does nothing";
  EXPECT_TRUE(o.active_self());
  make_manager();
  // The address is looked up when Yes is pressed, so setting it after the component was created is
  // early enough.
  settings().set("privacy_prompt_page", "https://example.com/privacy");
  privacy.btnYes();
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/privacy"});
  EXPECT_FALSE(o.active_self());

  // With no descriptions to pick from, opening must leave the text as the scene set it.
  privacy.descritions.clear();
  text.text = "kept";
  o.set_active(true);
  EXPECT_EQ(text.text, "kept");

  auto& exit = world().create_object("Exit").add_component<popupExit>();
  exit.btnYes();
  EXPECT_TRUE(world().quit_requested());
}

TEST_F(Prompts, QuitPanelShowsOneCrossPromotionEntry) {
  SceneObject& o = world().create_object("Quit", nullptr, false);
  auto& q = o.add_component<QuitGame_Manager>();
  for (int i = 0; i < 3; ++i) q.Games.push_back(&world().create_object("Game", &o));
  // All three entries start switched on, and each opening must leave exactly one. Repeating it
  // shows that an entry hidden earlier is switched on again when its turn comes.
  for (int i = 0; i < 5; ++i) {
    o.set_active(true);
    EXPECT_EQ(std::count_if(q.Games.begin(), q.Games.end(), [](auto& g) { return g->active_self(); }), 1);
    o.set_active(false);
  }
  q.OpenLink("https://example.com/game");
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/game"});
}

}  // namespace
