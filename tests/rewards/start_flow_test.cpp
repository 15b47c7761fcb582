// The shipped start scene: the consent question on the first start only, the stored answer reaching
// the advertising network at the next start, the banner 10 s of game time after the clock runs.
#include "engine/core/prefs.h"
#include "rewards/consent_switch.h"
#include "engine/ui/ui.h"
#include "support/harness.h"

using namespace engine;

namespace {

class StartFlow : public testing_support::WorldTest {
 protected:
  // A failed ASSERT returns from this helper alone, so the calling test runs on after it. The tap
  // is handled at once and no frame runs after it, so its effects can be checked on the next line.
  void click(const char* name) {
    SceneObject* o = world().find(name);
    ASSERT_NE(o, nullptr) << name;
    ASSERT_TRUE(tap(o)) << name;
  }
};

TEST_F(StartFlow, FirstStartAsksAndHoldsTheClockThenLaterStartsGoStraightOn) {
  for (const char* answer : {"AcceptButton", "RefuseButton"}) {
    SCOPED_TRACE(answer);
    restart_world();
    std::filesystem::remove_all(data_dir);  // a fresh installation
    std::filesystem::create_directories(data_dir);
    // The world under test is made after the folder is emptied, so it starts without a stored
    // answer and without preferences an earlier world had read.
    restart_world();
    ASSERT_TRUE(world().scenes().load_now("Start"));
    frames(1);
    SceneObject* popup = world().find("ConsentPopup");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(world().time_scale(), 0.0f);
    // run_for counts real time, which goes on while the time scale is 0; counted in game time this
    // wait would not end.
    run_for(20);
    EXPECT_EQ(world().scenes().active_scene_name(), "Start") << "nothing moves on until the player answers";
    EXPECT_EQ(ads().count("show_banner"), 0);
    click(answer);
    run_for(1.05);
    EXPECT_EQ(world().scenes().active_scene_name(), "Menu");
    // The default -1 tells a missing answer from a stored refusal, which is 0.
    EXPECT_EQ(world().prefs().get_int("isConsentYes", -1), std::string(answer) == "AcceptButton" ? 1 : 0);
    // 1.05 s plus 9 s gives 10.05 s since the answer, just past the banner's 10 s.
    run_for(9);
    EXPECT_EQ(ads().count("show_banner"), 1) << "10 s of game time after the answer";
    EXPECT_EQ(ads().count("set_user_consent false"), 1) << "the first run works without consent";

    restart_world();
    ASSERT_TRUE(world().scenes().load_now("Start"));
    frames(1);
    EXPECT_EQ(world().find("ConsentPopup"), nullptr) << "never asked again";
    EXPECT_EQ(world().time_scale(), 1.0f);
    // Consent must be the first call the network gets, ahead of any banner request. The recorder
    // belongs to the new world, so the calls of the first start are not in it.
    EXPECT_EQ(ads().calls().front(), std::string("set_user_consent ") + (std::string(answer) == "AcceptButton" ? "true" : "false"));
    run_for(4);
    EXPECT_EQ(world().scenes().active_scene_name(), "Menu");
    run_for(6.1);
    EXPECT_EQ(ads().count("show_banner"), 1);
    EXPECT_TRUE(errors().empty());
  }
}

TEST_F(StartFlow, ThePersonalisedAdsSwitchRewritesTheChoiceForTheNextStart) {
  world().prefs().set_int("isConsentYes", 1);
  ASSERT_TRUE(world().scenes().load_now("Start"));
  frames(1);
  ASSERT_NE(world().instantiate("PersonalisedAdsSwitch", Vec3(0), Quat(1, 0, 0, 0)), nullptr);
  auto* toggle = world().find("PersonalisedAdsSwitch");
  SceneObject& canvas = world().create_object("SettingsCanvas");  // shown on a canvas, as in the settings
  canvas.add_component<Canvas>();
  toggle->transform().set_parent(&canvas, false);
  auto* sw = toggle->get_component<PersonalisedAdsSwitch>();
  EXPECT_EQ(sw->stateText->text, "On");
  EXPECT_FALSE(toggle->find_child("Note")->active_self());
  click("Toggle");  // withdrawing takes one tap, as giving does
  EXPECT_EQ(world().prefs().get_int("isConsentYes"), 0);
  EXPECT_EQ(sw->stateText->text, "Off");
  EXPECT_TRUE(toggle->find_child("Note")->active_self()) << "says it takes effect at the next start";
  EXPECT_EQ(ads().count("set_user_consent false"), 0) << "the running network keeps the consent it started with";
  click("Toggle");
  EXPECT_EQ(world().prefs().get_int("isConsentYes"), 1);
  EXPECT_FALSE(toggle->find_child("Note")->active_self());
  // The third tap takes the stored value from 1 to 0 again, so that the next start has a refusal
  // to pass on.
  click("Toggle");

  restart_world();
  ASSERT_TRUE(world().scenes().load_now("Start"));
  frames(1);
  EXPECT_EQ(ads().calls().front(), "set_user_consent false");
  EXPECT_EQ(world().find("ConsentPopup"), nullptr);
}

}  // namespace
