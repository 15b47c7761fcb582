/*
 * Tests the simulated advert network from loading to closing, with its overlay, in a test world.
 * The fixture registers the network as a world service and writes its events into one list, which
 * the tests compare in order. Time moves only when a test runs frames, so checks are placed just
 * before and just after each configured delay. Overlay buttons are pressed through the same tap a
 * player's touch would use.
 */
#include <string>
#include <vector>

#include "engine/ads/simulated.h"
#include "engine/render/ui_draw.h"
#include "engine/ui/ui.h"
#include "support/harness.h"

using namespace engine;

namespace {

class SimulatedAds : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    world().add_service(&net);
    // Each event becomes a line of format, event and, if there is one, the message after a colon,
    // such as "Interstitial LoadFailed: no fill".
    for (AdFormat f : {AdFormat::Banner, AdFormat::Interstitial, AdFormat::Rewarded})
      net.set_handler(f, [this, f](AdEvent e, const std::string& m) {
        events.push_back(std::string(ad_format_name(f)) + " " + ad_event_name(e) + (m.empty() ? "" : ": " + m));
      });
  }
  void TearDown() override {
    // The network is a member of the fixture, so the world must let go of its address before the
    // fixture is destroyed.
    world().remove_service(&net);
    WorldTest::TearDown();
  }
  /// Clicks a button of the overlay as the player would.
  void click(const char* path) {
    SceneObject* o = world().find("AdOverlay")->find_child(path);
    ASSERT_NE(o, nullptr) << path;
    ASSERT_TRUE(tap(o)) << path;
    frames(1);
  }
  // An overlay or child that does not exist counts as inactive, so this can be asked before any
  // advert has been shown.
  bool active(const char* path) {
    SceneObject* overlay = world().find("AdOverlay");
    SceneObject* o = overlay ? overlay->find_child(path) : nullptr;
    return o && o->active_in_hierarchy();
  }
  // Hands over the events so far and leaves the list empty, so the next comparison covers only
  // what happened since.
  std::vector<std::string> take() { return std::exchange(events, {}); }

  // A full fill rate makes loads succeed, and the short delays set the times used below: 1 s to
  // load, 2 s until an interstitial can be closed, 3 s of video.
  SimulatedAdNetwork net{SimulatedAdConfig{.fill_rate = 1, .reload_seconds = 1, .close_after_seconds = 2,
                                           .video_seconds = 3, .seed = 1}};
  std::vector<std::string> events;
};

using Events = std::vector<std::string>;

TEST_F(SimulatedAds, InterstitialLoadsShowsCountsDownAndCloses) {
  EXPECT_FALSE(net.is_interstitial_ready()) << "nothing before the network starts";
  net.initialize();
  // The load takes 1 s, so 0.9 s is just too early and the 0.2 s that follow carry it past the
  // mark. No banner event is expected because no banner was asked for.
  run_for(0.9);
  EXPECT_FALSE(net.is_interstitial_ready());
  run_for(0.2);
  EXPECT_TRUE(net.is_interstitial_ready());
  EXPECT_EQ(take(), (Events{"Interstitial Loaded", "Rewarded Loaded"}));

  world().set_time_scale(0);  // as the game does; the advert runs on real time
  net.show_interstitial();
  EXPECT_FALSE(net.is_interstitial_ready()) << "a shown advert leaves the cache";
  frames(1);
  EXPECT_TRUE(active("Advert"));
  EXPECT_FALSE(active("Advert/Close")) << "no close button during the countdown";
  click("Advert");
  EXPECT_FALSE(tap(world().find("AdOverlay")->find_child("Advert/Close"))) << "nothing to press yet";
  EXPECT_TRUE(net.showing(AdFormat::Interstitial));
  // Two seconds end the countdown and also cover the 1 s reload, which is why the next Loaded
  // comes before Closed in the list below.
  run_for(2);
  EXPECT_TRUE(active("Advert/Close"));
  click("Advert/Close");
  EXPECT_FALSE(active("Advert"));
  Events got = take();
  EXPECT_EQ(got, (Events{"Interstitial Shown", "Interstitial Clicked", "Interstitial Loaded", "Interstitial Closed"}))
      << "the next advert loads while this one shows";
}

TEST_F(SimulatedAds, RewardedVideoFinishesOnlyWhenWatchedToTheEnd) {
  net.initialize();
  run_for(1.1);
  take();
  net.show_rewarded();
  // Half of the 3 s video, so the bar should be about 0.5. The reload has finished by then too,
  // which lets the second show follow at once.
  run_for(1.5);
  float half = world().find("AdOverlay")->find_child("Advert/ProgressBar/Progress")->get_component<Image>()->fill_amount;
  EXPECT_NEAR(half, 0.5f, 0.05f);
  click("Advert/Close");
  EXPECT_EQ(take(), (Events{"Rewarded Shown", "Rewarded Loaded", "Rewarded Closed"})) << "closed early: no finish";

  net.show_rewarded();
  // Just past the 3 s end: Finished is reported while the advert is still open, and Closed comes
  // only with the click.
  run_for(3.1);
  EXPECT_TRUE(active("Advert")) << "the player closes it after the end";
  click("Advert/Close");
  EXPECT_EQ(take(), (Events{"Rewarded Shown", "Rewarded Loaded", "Rewarded Finished", "Rewarded Closed"}));
}

TEST_F(SimulatedAds, NoFillAndToldFailuresReportThemselves) {
  net.set_fill_rate(0);
  net.initialize();
  run_for(2.1);
  EXPECT_FALSE(net.is_rewarded_ready());
  net.show_rewarded();
  frames(1);
  Events got = take();
  EXPECT_EQ(got.front(), "Interstitial LoadFailed: no fill");
  EXPECT_EQ(got.back(), "Rewarded ShowFailed: no advert is loaded");
  // Attempts at about 1 s and 2 s for two formats make four failures, and the refused show is the
  // fifth event.
  EXPECT_GE(got.size(), 5u) << "loads are retried after the reload delay";

  net.set_fill_rate(1);
  // Long enough for the next retry, which now succeeds, so the failure below comes from the forced
  // one and not from an empty cache.
  run_for(1.1);
  take();
  net.fail_next_show(AdFormat::Interstitial);
  net.show_interstitial();
  frames(1);
  EXPECT_EQ(take(), (Events{"Interstitial ShowFailed: simulated show failure"}));
  EXPECT_FALSE(active("Advert"));
}

TEST_F(SimulatedAds, TheAdvertTakesThePointerFromTheGameBehindIt) {
  SceneObject& game = world().create_object("GameCanvas");
  game.add_component<Canvas>().sort_order = 100;
  SceneObject& whole = world().create_object("GameButton", &game);
  auto& rt = whole.add_component<RectTransform>();
  // Anchors from 0 to 1 with no extra size stretch the button over the whole canvas, so it would
  // take a press at any point the advert does not cover.
  rt.anchor_min = Vec2(0);
  rt.anchor_max = Vec2(1);
  rt.size = Vec2(0);
  whole.add_component<Image>();
  Button& game_button = whole.add_component<Button>();
  net.initialize();
  run_for(1.1);
  net.show_interstitial();
  frames(1);
  InterfaceLayout layout;
  const Vec2 screen(1280, 720);
  SceneObject* overlay = world().find("AdOverlay");
  // The middle of the 1280 x 720 screen, where both buttons lie; the overlay has to win even
  // against the game canvas's sort order of 100.
  Button* centre = layout.button_at(world(), screen, Vec2(640, 360));
  EXPECT_EQ(centre, overlay->find_child("Advert")->get_component<Button>()) << "the advert covers the game";
  EXPECT_NE(centre, &game_button);
  // The close button appears only after the 2 s countdown; it is then looked for 60 in from the
  // right edge.
  run_for(2);
  EXPECT_EQ(layout.button_at(world(), screen, Vec2(1280 - 60, 60)), overlay->find_child("Advert/Close")->get_component<Button>());
  click("Advert/Close");
  EXPECT_EQ(layout.button_at(world(), screen, Vec2(640, 360)), &game_button) << "gone with the advert";
}

TEST_F(SimulatedAds, BannerStripAtTheBottomSurvivesSceneLoads) {
  net.initialize();
  net.set_banner_position(BannerPosition::Bottom);
  net.show_banner();
  run_for(1.1);
  EXPECT_TRUE(net.banner_visible());
  auto* r = world().find("AdOverlay")->find_child("Banner")->get_component<RectTransform>();
  // An upper anchor of 0 ties the strip to the bottom edge, as y grows upwards here.
  EXPECT_EQ(r->anchor_max.y, 0.0f);
  // Loads a second scene while the banner shows; the click afterwards proves that the strip still
  // reacts and is not merely reported as visible.
  ASSERT_TRUE(world().scenes().load_text("other", R"({"objects": [{"name": "A"}]})", "other.json"));
  frames(1);
  EXPECT_TRUE(net.banner_visible());
  click("Banner");
  net.hide_banner();
  EXPECT_FALSE(net.banner_visible());
  Events banner;
  // The other formats load in the background as well, so only events starting with "Banner" are
  // kept for the comparison.
  for (const std::string& e : take())
    if (e.rfind("Banner", 0) == 0) banner.push_back(e);
  EXPECT_EQ(banner, (Events{"Banner Loaded", "Banner Shown", "Banner Clicked", "Banner Closed"}));
}

}  // namespace
