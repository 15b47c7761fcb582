#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>

#include "engine/ads/simulated.h"
#include "engine/render/ui_draw.h"
#include "engine/ui/layout.h"
#include "engine/ui/ui.h"
#include "level/level_controller.h"
#include "level_fixture.h"

using namespace engine;

namespace {

// Screens the interface is laid out on: the reference size, wider and narrower landscape, 4:3,
// and portrait.
const Vec2 kScreens[] = {Vec2(1280, 720), Vec2(1920, 1080), Vec2(2400, 720), Vec2(1024, 768), Vec2(720, 1280)};

// The smallest text a player reads at arm's length on a phone, in screen pixels.
constexpr float kSmallestLegiblePx = 12;

class HudLayout : public testing_support::GameplayTest {
 protected:
  void SetUp() override {
    GameplayTest::SetUp();
    load_level(0);
    run_for(7.5);  // the intro has handed over: the driving controls are up
  }
  /// The on-screen box of an element that is shown.
  bool box(const char* name, const Vec2& screen, Vec2& lo, Vec2& hi) {
    SceneObject* o = std::string(name) == "Tutorial" ? gm->toturialPanel.get()
                     : std::string(name) == "Banner" ? world().find("AdOverlay")->find_child("Banner")
                                                      : world().find(name);
    UiElement e;
    if (!o || !layout.find(world(), screen, *o, e)) return false;
    lo = Vec2(1e9f), hi = Vec2(-1e9f);
    for (Vec2 at : {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)}) {
      lo = glm::min(lo, e.screen_point(at));
      hi = glm::max(hi, e.screen_point(at));
    }
    return true;
  }
  /// No element of `a` overlaps one of `b` (each pair once; an element never with itself).
  void expect_apart(const Vec2& screen, const std::vector<const char*>& a, const std::vector<const char*>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
      for (std::size_t j = 0; j < b.size(); ++j) {
        if (std::string(a[i]) == b[j] || (&a == &b && j <= i)) continue;
        Vec2 alo, ahi, blo, bhi;
        ASSERT_TRUE(box(a[i], screen, alo, ahi)) << a[i] << " is shown";
        ASSERT_TRUE(box(b[j], screen, blo, bhi)) << b[j] << " is shown";
        bool overlap = alo.x < bhi.x - 0.5f && blo.x < ahi.x - 0.5f && alo.y < bhi.y - 0.5f && blo.y < ahi.y - 0.5f;
        EXPECT_FALSE(overlap) << a[i] << " and " << b[j] << " overlap on " << screen.x << "x" << screen.y;
      }
  }
  /// Every text of the level's screens (of every mode, shown or not) is drawn at a legible size on
  /// `screen`: its font size at the interface's scale there.
  void expect_legible(const Vec2& screen) {
    int checked = 0;
    for (const auto& o : world().objects()) {
      const Text* text = o->get_component<Text>();
      if (!text) continue;
      ++checked;
      EXPECT_GE(text->font_size * safe_area_scale(screen), kSmallestLegiblePx)
          << o->name() << " under " << (o->transform().parent() ? o->transform().parent()->name() : "") << " (\""
          << text->text << "\") is drawn too small on " << screen.x << "x" << screen.y;
    }
    EXPECT_GT(checked, 50);
  }
  InterfaceLayout layout;
};

// The labels, counters, captions, fares, notices and panels can be read on a landscape and a
// portrait phone screen.
TEST_F(HudLayout, EveryTextIsLegibleOnAPhone) {
  for (Vec2 screen : {Vec2(1280, 720), Vec2(720, 1280)}) expect_legible(screen);
}

// The corner elements stay in their corners of every screen: counters, pause and reset at the top
// left, the cash at the top right, the steering wheel at the bottom left, the pedals at the bottom
// right; the minimap keeps to the left edge, half way down a landscape screen and in the top third
// of a portrait one (above the road there).
TEST_F(HudLayout, CornerElementsKeepTheirCornersAtAnyAspect) {
  struct Case {
    const char* name;
    bool right;
    int row;           // 0 top third, 1 middle, 2 bottom third
    int portrait_row;  // the same on a portrait screen
  };
  const Case cases[] = {{"HitsText", false, 0, 0},     {"PauseButton", false, 0, 0}, {"ResetButton", false, 0, 0},
                        {"CashReward", true, 0, 0},    {"SteeringWheel", false, 2, 2}, {"Throttle", true, 2, 2},
                        {"Brake", true, 2, 2},         {"MiniMap", false, 1, 0}};
  for (Vec2 screen : kScreens) {
    for (const Case& c : cases) {
      Vec2 lo, hi;
      ASSERT_TRUE(box(c.name, screen, lo, hi)) << c.name << " is laid out";
      Vec2 centre = (lo + hi) * 0.5f;
      std::string where = std::string(c.name) + " on " + std::to_string(int(screen.x)) + "x" + std::to_string(int(screen.y));
      EXPECT_EQ(centre.x > screen.x * 0.5f, c.right) << where;
      EXPECT_EQ(std::min(2, static_cast<int>(centre.y / (screen.y / 3))), screen.y > screen.x ? c.portrait_row : c.row)
          << where;
      EXPECT_GE(lo.x, -0.5f) << where << " stays on screen";
      EXPECT_LE(hi.x, screen.x + 0.5f) << where << " stays on screen";
    }
  }
}

// The round buttons at the right edge stand in one evenly spaced column, closed up over the one the
// bus levels hide (the trailer's), in landscape and portrait.
TEST_F(HudLayout, SideButtonsCloseUpOverHiddenOnes) {
  for (Vec2 screen : {Vec2(1280, 720), Vec2(720, 1280)}) {
    std::vector<Vec2> centres;
    for (const char* name : {"Rewind", "Camera", "Lights", "Engine", "Trailer", "HandBrake"}) {
      Vec2 lo, hi;
      if (box(name, screen, lo, hi)) centres.push_back((lo + hi) * 0.5f);
      else EXPECT_STREQ(name, "Trailer") << "only the trailer's button is hidden in a bus level";
    }
    ASSERT_EQ(centres.size(), 5u);
    const float step = centres[1].y - centres[0].y;
    EXPECT_GT(step, 0);
    for (std::size_t i = 1; i < centres.size(); ++i) {
      EXPECT_NEAR(centres[i].x, centres[0].x, 0.5f) << i << " on " << screen.x << "x" << screen.y;
      EXPECT_NEAR(centres[i].y - centres[i - 1].y, step, 0.5f) << i << " on " << screen.x << "x" << screen.y;
    }
  }
}

// No two elements of the driving screen cover each other, on any screen: the minimap, counters,
// buttons, pedals, speedometer, guide arrow, the start signal, the first level's tutorial, a notice
// and the fares in both columns. The level's panels (drawn above the driving controls) leave the
// notices, the fares and the counters in view, and cover the tutorial whole.
TEST_F(HudLayout, DrivingScreenElementsNeverOverlap) {
  gm->toturialPanel->set_active(true);
  // "GO!" as it pulses at the hand-over, when the tutorial comes up; a notice; fares in both columns.
  SceneObject* canvas = gm->failPanel->transform().parent();
  for (const char* shown : {"StartSignal", "InfoPanel", "Fare0", "Fare4", "Fare5", "Fare9"}) {
    SceneObject* o = canvas->find_child(shown);
    ASSERT_NE(o, nullptr) << shown;
    o->set_active(true);
  }
  run_for(1);  // the tutorial's first page shows, the notice has slid in
  const std::vector<const char*> screen_items = {
      "HitsText", "CashReward", "PauseButton", "ResetButton", "MiniMap",  "SteeringWheel", "Throttle", "Brake",
      "HandBrake", "Engine",    "Camera",      "Lights",      "Rewind",   "Speedometer",   "GuideArrow", "Tutorial",
      "StartSignal", "InfoPanel", "Fare0",     "Fare4",       "Fare5",    "Fare9"};
  const std::vector<const char*> in_view = {"InfoPanel", "Fare0", "Fare4", "Fare5", "Fare9", "HitsText", "CashReward"};
  for (Vec2 screen : kScreens) {
    expect_apart(screen, screen_items, screen_items);
    for (const char* panel : {"PausePanel", "FailPanel", "CompletePanel"}) {
      canvas->find_child(panel)->set_active(true);
      run_for(0.6);  // slid, scaled or faded in
      expect_apart(screen, {panel}, in_view);
      Vec2 plo, phi, tlo, thi;
      ASSERT_TRUE(box(panel, screen, plo, phi));
      ASSERT_TRUE(box("Tutorial", screen, tlo, thi));
      EXPECT_TRUE(plo.x <= tlo.x && plo.y <= tlo.y && thi.x <= phi.x && thi.y <= phi.y)
          << panel << " covers the tutorial whole on " << screen.x << "x" << screen.y;
      canvas->find_child(panel)->set_active(false);
    }
  }
}

// The advert banner keeps its strip at the bottom of the screen: the driving screen lays out
// beside it, landscape and portrait, and the level's panels keep clear of it too.
class HudLayoutWithBanner : public HudLayout {
 protected:
  HudLayoutWithBanner() { ad_network = SetupOptions::Ads::Simulated; }

  void show_banner() {
    auto* net = world().subsystem<SimulatedAdNetwork>();
    ASSERT_NE(net, nullptr);
    net->initialize();
    net->set_banner_position(BannerPosition::Bottom);
    net->show_banner();
    for (int i = 0; i < 20 && !net->banner_visible(); ++i) run_for(1);
    ASSERT_TRUE(net->banner_visible());
  }
};

TEST_F(HudLayoutWithBanner, NoElementOfTheDrivingScreenLiesUnderTheBanner) {
  ASSERT_NO_FATAL_FAILURE(show_banner());
  SceneObject* canvas = gm->failPanel->transform().parent();
  for (const char* shown : {"InfoPanel", "Fare0", "Fare9"}) canvas->find_child(shown)->set_active(true);
  run_for(1);
  const std::vector<const char*> banner = {"Banner"};
  const std::vector<const char*> items = {
      "HitsText", "CashReward", "PauseButton", "ResetButton", "MiniMap", "SteeringWheel", "Throttle", "Brake",
      "HandBrake", "Engine", "Camera", "Lights", "Rewind", "Speedometer", "InfoPanel", "Fare0", "Fare9"};
  for (Vec2 screen : {Vec2(1280, 720), Vec2(720, 1280)}) {
    expect_apart(screen, banner, items);
    expect_apart(screen, items, items);
    for (const char* panel : {"PausePanel", "CompletePanel"}) {
      canvas->find_child(panel)->set_active(true);
      run_for(0.6);
      expect_apart(screen, banner, {panel});
      canvas->find_child(panel)->set_active(false);
    }
  }
}

// Every text of the level's screens fits its box, wrapped as the painter wraps it, and is drawn at a
// legible size as laid out, on every screen: the counters, the buttons' labels, the notices, the
// tutorial, and the pause, fail, complete and loading panels.
TEST_F(HudLayout, TextsFitTheirBoxes) {
  ImGui::CreateContext();
  InterfacePainter painter;
  painter.load_fonts();
  ImGui::GetIO().Fonts->Build();
  gm->toturialPanel->set_active(true);
  run_for(2.1);  // its second page, the longest
  SceneObject* canvas = gm->failPanel->transform().parent();
  for (const char* panel : {"InfoPanel", "UnlockBusInfo", "PausePanel", "FailPanel", "CompletePanel", "LoadingPanel"})
    canvas->find_child(panel)->set_active(true);
  frames(2);

  struct Fit : UiVisitor {
    InterfacePainter* painter = nullptr;
    Vec2 screen;
    int checked = 0;
    void element(const UiElement& e) override {
      const Text* text = e.object->get_component<Text>();
      if (!text || !text->enabled() || text->text.empty() || e.alpha <= 0.001f) return;
      float sx = glm::length(glm::vec2(e.to_screen[0])), sy = glm::length(glm::vec2(e.to_screen[1]));
      Vec2 box = glm::abs(e.max - e.min) * Vec2(sx, sy);
      Vec2 used = painter->measure(text->text, static_cast<float>(text->font_size) * sy, box.x);
      ++checked;
      EXPECT_GE(text->font_size * sy, kSmallestLegiblePx) << '"' << text->text << "\" is drawn too small on " << screen.x << "x" << screen.y;
      EXPECT_LE(used.x, box.x + 1) << '"' << text->text << "\" is too wide on " << screen.x << "x" << screen.y;
      EXPECT_LE(used.y, box.y + 1) << '"' << text->text << "\" is too tall on " << screen.x << "x" << screen.y;
    }
  };
  for (Vec2 screen : kScreens) {
    Fit fit;
    fit.painter = &painter;
    fit.screen = screen;
    layout.walk(world(), screen, fit);
    EXPECT_GT(fit.checked, 20);
  }
  ImGui::DestroyContext();
}

// The banner's strip shrinks the interface on a landscape screen; its texts stay legible.
TEST_F(HudLayoutWithBanner, EveryTextStaysLegibleBesideTheBanner) {
  ASSERT_NO_FATAL_FAILURE(show_banner());
  for (Vec2 screen : {Vec2(1280, 720), Vec2(720, 1280)}) expect_legible(screen);
}

}  // namespace
