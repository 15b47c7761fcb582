/*
 * Tests the way from the start scene to the menu: the loading panel with its delay and percentage,
 * the simulated counter, the welcome panel and the opening of web addresses. Most tests load real
 * scenes by name and advance a simulated clock, then read the active scene, the texts and the
 * logged errors. Stored preferences and restarts of the world stand for earlier launches, so what
 * is kept per run can be told from what is kept per installation.
 */
#include "engine/core/platform.h"
#include "engine/core/input.h"
#include "engine/core/prefs.h"
#include "system/scene_loader.h"
#include "support/harness.h"

using namespace engine;

namespace {

class SceneLoading : public testing_support::WorldTest {
 protected:
  /// Loads the start scene with an advertising consent already stored, so that no consent popup holds
  /// the clock (as on every start after the first).
  void load_start() {
    // A stored 0 is enough to count as an answer; it must be in place before the scene loads, or
    // the popup would stop the clock and the timed tests with it.
    world().prefs().set_int("isConsentYes", 0);
    ASSERT_TRUE(world().scenes().load_now("Start"));
  }
};

TEST_F(SceneLoading, PercentTextTable) {
  struct Case {
    float progress;
    const char* text;
  };
  // The fraction is turned into percent with surplus digits cut: 0.123456 becomes 12.3456 and
  // shows as 12.3, while 0.5 shows as 50 without a decimal part.
  const Case cases[] = {{0.5f, "50"}, {0.123456f, "12.3"}, {0.125f, "12.5"}, {0.9f, "90"},
                        {1.0f, "100"}, {0.1234567f, "12.3"}, {0.0f, "0"}};
  for (const Case& c : cases) EXPECT_EQ(Loading::percent_text(c.progress), c.text) << c.progress;
}

TEST_F(SceneLoading, StartUpHandsOverToTheMenuAtAbout3Point8Seconds) {
  load_start();
  // The two waits bracket the hand-over: at 3.8 s Start is still active with the panel showing,
  // and by 4.1 s Menu has replaced it.
  run_for(3.8);
  EXPECT_EQ(world().scenes().active_scene_name(), "Start") << "the load starts 3.8 s in";
  SceneObject* panel = world().find("LoadingPanel");
  ASSERT_NE(panel, nullptr) << "the loading panel is on";
  run_for(0.3);  // the menu is built and woken over a few frames
  EXPECT_EQ(world().scenes().active_scene_name(), "Menu");
  EXPECT_TRUE(errors().empty());
}

TEST_F(SceneLoading, LoaderShowsZeroThenMirrorsProgressWithoutAnAdManager) {
  load_start();
  world().destroy(*world().find("AddsManager"));
  frames(1);
  Loading* loader = nullptr;
  // Looks through the objects by component, so the test does not depend on the name of the panel's
  // object.
  for (const auto& o : world().objects())
    if (auto* l = o->get_component<Loading>()) loader = l;
  ASSERT_NE(loader, nullptr);
  // The arguments are the scene, the delay in seconds and the wish for an advertisement. The
  // counter and bar are reset at once, before any frame runs.
  loader->LoadLevel("Menu", 0.5f, true);  // asks for an advertisement; there is no ad manager
  EXPECT_EQ(loader->LoadingCounter->text, "0 %");
  EXPECT_EQ(loader->loadingBar->fill_amount, 0.0f);
  run_for(0.5);
  std::vector<std::string> shown;
  // Samples the counter once per frame until the scene changes. The text is read before each step,
  // because the loader belongs to Start and must not be touched once Menu has taken over.
  while (world().scenes().active_scene_name() == "Start") {
    shown.push_back(loader->LoadingCounter->text);
    frames(1);
  }
  EXPECT_EQ(shown.front(), "0 %") << "nothing before the delay is over";
  // Seeing 10 % in some frame proves that the text follows the load in between and does not jump
  // from 0 to the new scene.
  EXPECT_NE(std::find(shown.begin(), shown.end(), "10 %"), shown.end());
  EXPECT_EQ(world().scenes().active_scene_name(), "Menu");
}

TEST_F(SceneLoading, AFailedLoadKeepsThePanelIdleAtZero) {
  load_start();
  Loading* loader = nullptr;
  for (const auto& o : world().objects())
    if (auto* l = o->get_component<Loading>()) loader = l;
  ASSERT_NE(loader, nullptr);
  loader->LoadLevel("NoSuchScene", 0.1f, false);
  // One second is far beyond the 0.1 s delay, so the load has been tried and has failed by the
  // time the checks run.
  run_for(1);
  EXPECT_FALSE(loader->destroyed()) << "the panel stays";
  EXPECT_TRUE(loader->object().active_in_hierarchy());
  EXPECT_EQ(loader->LoadingCounter->text, "0 %");
  EXPECT_EQ(loader->loadingBar->fill_amount, 0.0f);
  EXPECT_EQ(world().scenes().active_scene_name(), "Start");
  ASSERT_FALSE(errors().empty());
  // The logged error must contain the full path of the scene file, so that a wrong name can be
  // traced from the log.
  EXPECT_NE(errors().back().find((world().paths().assets / "scenes" / "NoSuchScene.json").string()), std::string::npos)
      << errors().back();
}

TEST_F(SceneLoading, SimulatedCounterCountsEvenNumbersTo100In50Steps) {
  // Created switched off so that the text can be assigned before the counter is enabled and begins
  // its run.
  SceneObject& o = world().create_object("counter", nullptr, false);
  Text& text = o.add_component<Text>();
  text.text = "scene text";
  auto& counter = o.add_component<loading>();
  counter.loadingtext = &text;
  o.set_active(true);
  EXPECT_EQ(text.text, "scene text") << "not written before the first wait";
  std::vector<std::string> seen;
  double start = world().time();
  // The 20 s limit ends the loop if the counter stalls; the checks below then fail instead of the
  // test hanging.
  while (counter.value() < 100 && world().time() - start < 20) {
    // Steps of 5 ms are finer than the shortest average wait of 10 ms (0.5 s over 50 steps), so
    // single values are not missed between two samples.
    frames(1, 0.005);
    if (text.text != "scene text" && (seen.empty() || seen.back() != text.text)) seen.push_back(text.text);
  }
  double took = world().time() - start;
  EXPECT_EQ(text.text, "100%");
  ASSERT_EQ(seen.size(), 50u);
  // Index 0 must read 2% and index 49 must read 100%.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], std::to_string(2 * (i + 1)) + "%");
  EXPECT_GE(took, 0.5 - 1e-6);
  // The bounds amount to an average wait between 0.01 and 0.2 s per step; the small margins absorb
  // rounding and the length of a frame.
  EXPECT_LE(took, 10.0 + 0.01);
  o.set_active(false);
  o.set_active(true);
  EXPECT_EQ(counter.value(), 0) << "enabling again starts from 0";
}

TEST_F(SceneLoading, WelcomePanelShowsOncePerLaunch) {
  ASSERT_TRUE(world().scenes().load_now("Menu"));
  frames(1);
  ASSERT_NE(world().find("WelcomePanel"), nullptr);
  ASSERT_TRUE(world().scenes().load_now("Menu"));
  frames(1);
  EXPECT_EQ(world().find("WelcomePanel"), nullptr) << "hidden when the scene comes again in the same run";
  restart_world();
  ASSERT_TRUE(world().scenes().load_now("Menu"));
  frames(1);
  EXPECT_NE(world().find("WelcomePanel"), nullptr) << "shown again after a restart";
}

TEST_F(SceneLoading, WelcomePanelClosesOnBackKeyPlayAndLink) {
  std::vector<std::string> opened;
  set_url_opener([&](std::string_view url) {
    opened.emplace_back(url);
    return true;
  });
  ASSERT_TRUE(world().scenes().load_now("Menu"));
  frames(1);
  // The key is held over a whole frame before its release, so that press and release are seen as
  // separate events.
  input().set_key(Key::Escape, true);
  frames(1);
  EXPECT_NE(world().find("WelcomePanel"), nullptr) << "the release closes it, not the press";
  input().set_key(Key::Escape, false);
  frames(1);
  EXPECT_EQ(world().find("WelcomePanel"), nullptr);

  restart_world();
  ASSERT_TRUE(world().scenes().load_now("Menu"));
  frames(1);
  // Called directly on the component, as a link button would; the address goes to the opener set
  // above and the panel closes as well.
  world().find("WelcomePanel")->get_component<LoadingGame_Manager>()->OpenLink("https://stopline.example.com");
  EXPECT_EQ(opened, std::vector<std::string>{"https://stopline.example.com"});
  EXPECT_EQ(world().find("WelcomePanel"), nullptr);
}

TEST_F(SceneLoading, OnlyWebAddressesAreOpened) {
  std::vector<std::string> opened;
  set_url_opener([&](std::string_view url) {
    opened.emplace_back(url);
    return true;
  });
  EXPECT_TRUE(open_url("http://a.example.com/x?id=1"));
  EXPECT_FALSE(open_url("file:///etc/passwd"));
  EXPECT_FALSE(open_url("https://a.example.com/ --option"));
  EXPECT_FALSE(open_url("javascript:alert(1)"));
  // Only the first address reached the opener; the others were refused before it was called, among
  // them the web address that contains a space.
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
