// The shipped menu's panels laid out on landscape and portrait screens: every control on the
// screen and clear of the others, the store's price parts apart, and labels in portrait as large
// as in landscape.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/ui/events.h"
#include "engine/ui/layout.h"
#include "engine/ui/ui.h"
#include "menus/screen_shape.h"
#include "support/harness.h"

using namespace engine;

namespace {

const Vec2 kLandscape(1280, 720), kPortrait(720, 1280);
const Vec2 kScreens[] = {kLandscape, Vec2(1920, 1080), Vec2(2400, 720), Vec2(1024, 768), kPortrait, Vec2(720, 1560)};
// The panels a player opens, by their path under the canvas.
const char* const kPanels[] = {"FirstMenu", "StorePanel", "LevelSelection", "BusSelection", "GaragePanel",
                               "SettingsPanel", "RatePanel", "QuitPanel", "NotEnoughCash"};

struct Box {
  Vec2 lo, hi;
  bool overlaps(const Box& o) const {
    return lo.x < o.hi.x - 0.5f && o.lo.x < hi.x - 0.5f && lo.y < o.hi.y - 0.5f && o.lo.y < hi.y - 0.5f;
  }
};

Box box_of(const UiElement& e) {
  Box b{Vec2(1e9f), Vec2(-1e9f)};
  for (Vec2 at : {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)}) {
    b.lo = glm::min(b.lo, e.screen_point(at));
    b.hi = glm::max(b.hi, e.screen_point(at));
  }
  return b;
}

bool under(const SceneObject* o, const SceneObject* ancestor) {
  for (const SceneObject* p = o; p; p = p->transform().parent())
    if (p == ancestor) return true;
  return false;
}

std::string path(const SceneObject* o) {
  std::string p = o->name();
  for (const SceneObject* up = o->transform().parent(); up && up->name() != "Canvas"; up = up->transform().parent())
    p = up->name() + "/" + p;
  return p;
}

class MenuLayout : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(world().scenes().load_now("Menu"));
    frames(1);
    for (const char* first_run : {"WelcomePanel", "QualityDialog"}) canvas()->find_child(first_run)->set_active(false);
  }
  SceneObject* canvas() { return world().find("Canvas"); }
  /// Shows one panel alone on `screen` and lays it out.
  void show(const char* panel, const Vec2& screen) {
    world().subsystem<InputEvents>()->set_screen(screen);
    for (const char* p : kPanels) canvas()->find_child(p)->set_active(false);
    canvas()->find_child(panel)->set_active(true);
    frames(2);
  }
  /// The shown elements of the panel: buttons, and texts with their on-screen font size.
  struct Shown {
    std::vector<std::pair<const SceneObject*, Box>> buttons;
    std::map<const SceneObject*, float> text_px;
  };
  Shown shown(const char* panel, const Vec2& screen) {
    struct Collect : UiVisitor {
      const SceneObject* panel = nullptr;
      Shown out;
      void element(const UiElement& e) override {
        if (!under(e.object, panel) || e.alpha <= 0.001f) return;
        if (const auto* b = e.object->get_component<Button>(); b && b->enabled()) out.buttons.push_back({e.object, box_of(e)});
        if (const auto* t = e.object->get_component<Text>(); t && t->enabled() && !t->text.empty())
          out.text_px[e.object] = glm::length(glm::vec2(e.to_screen[1])) * static_cast<float>(t->font_size);
      }
    } collect;
    collect.panel = canvas()->find_child(panel);
    layout.walk(world(), screen, collect);
    return collect.out;
  }
  Box box(const std::string& at, const Vec2& screen) {
    UiElement e;
    SceneObject* o = canvas()->find_child(at);
    EXPECT_TRUE(o && layout.find(world(), screen, *o, e)) << at;
    return box_of(e);
  }
  InterfaceLayout layout;
};

// The store's vehicle strip runs off both sides of the screen and its current button is drawn larger
// over its neighbours: it is left out of the checks.
bool on_strip(const SceneObject* o) { return path(o).find("CarStrip/") != std::string::npos; }

TEST_F(MenuLayout, EveryControlIsOnTheScreenAndClearOfTheOthers) {
  for (Vec2 screen : kScreens) {
    for (const char* panel : kPanels) {
      show(panel, screen);
      Shown s = shown(panel, screen);
      EXPECT_FALSE(s.buttons.empty()) << panel;
      const std::string where = std::string(" on ") + std::to_string(int(screen.x)) + "x" + std::to_string(int(screen.y));
      for (std::size_t i = 0; i < s.buttons.size(); ++i) {
        const auto& [a, abox] = s.buttons[i];
        if (on_strip(a)) continue;
        EXPECT_TRUE(abox.lo.x >= -0.5f && abox.lo.y >= -0.5f && abox.hi.x <= screen.x + 0.5f && abox.hi.y <= screen.y + 0.5f)
            << path(a) << " leaves the screen" << where;
        for (std::size_t j = i + 1; j < s.buttons.size(); ++j) {
          const auto& [b, bbox] = s.buttons[j];
          if (on_strip(b) || under(a, b) || under(b, a)) continue;  // a lock on its card
          EXPECT_FALSE(abox.overlaps(bbox)) << path(a) << " and " << path(b) << " overlap" << where;
        }
      }
    }
  }
}

TEST_F(MenuLayout, TheStoresPricePartsAndArrowsLieApart) {
  for (Vec2 screen : kScreens) {
    show("StorePanel", screen);
    canvas()->find_child("StorePanel/PurchasePanel")->set_active(true);
    frames(1);
    const std::string where = std::string(" on ") + std::to_string(int(screen.x)) + "x" + std::to_string(int(screen.y));
    const std::vector<std::string> parts = {"Coin", "CashPrice", "GoldPrice", "Text", "Buy"};
    // The texts' boxes: the cash price starts right of the coin, the gold price ends left of its word.
    for (std::size_t i = 0; i < parts.size(); ++i)
      for (std::size_t j = i + 1; j < parts.size(); ++j)
        EXPECT_FALSE(box("StorePanel/PurchasePanel/" + parts[i], screen).overlaps(box("StorePanel/PurchasePanel/" + parts[j], screen)))
            << parts[i] << " and " << parts[j] << where;
    for (const char* arrow : {"StorePanel/Next", "StorePanel/Previous"})
      EXPECT_FALSE(box(arrow, screen).overlaps(box("StorePanel/PurchasePanel", screen))) << arrow << where;
  }
}

TEST_F(MenuLayout, PortraitLabelsAreAsLargeAsInLandscape) {
  for (const char* panel : kPanels) {
    show(panel, kLandscape);
    Shown wide = shown(panel, kLandscape);
    show(panel, kPortrait);
    ASSERT_NE(canvas()->get_component<ScreenShape>(), nullptr) << "the menu lays itself out for the screen's shape";
    EXPECT_TRUE(canvas()->get_component<ScreenShape>()->portrait());
    Shown tall = shown(panel, kPortrait);
    for (const auto& [text, px] : tall.text_px) {
      auto it = wide.text_px.find(text);
      if (it == wide.text_px.end()) continue;
      EXPECT_GE(px, 0.85f * it->second) << path(text) << " (\"" << text->get_component<Text>()->text << "\") is "
                                        << px << " px in portrait, " << it->second << " in landscape";
    }
  }
  show("FirstMenu", kLandscape);
  EXPECT_FALSE(canvas()->get_component<ScreenShape>()->portrait()) << "back to landscape";
}

}  // namespace
