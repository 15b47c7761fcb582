/*
 * Checks that an interface layout kept across changes gives the same answers as one built
 * afterwards. For each case a new world gets the same two canvases, the kept layout answers one
 * press, and then a single change is made. Both layouts must then name the same handler, put its
 * element in the same place and walk the same elements in the same order. The press before the
 * change is essential, since it gives the kept layout something that can go stale.
 */
#include "engine/ui/layout.h"

#include <functional>
#include <string>
#include <vector>

#include "engine/ui/ui.h"
#include "support/harness.h"

using namespace engine;

namespace {

// On the reference screen (1280 x 720, y down; an element at (x, y) is centred at (640 + x, 360 - y)):
// the back canvas holds button A (centred at 340, 360), a canvas group with button B inside (940,
// 360), and a 100-wide mask at (640, 160) over the 300-wide button C; the front canvas holds button
// F over the middle of A and a plain image over the left edge of B (at 840, 360).
struct Interface {
  // The objects belong to the world, and these pointers are borrowed: they are filled in again
  // after each restart, and the case that destroys F leaves its pointer unusable.
  SceneObject *back = nullptr, *front = nullptr, *a = nullptr, *group = nullptr, *b = nullptr;
  SceneObject *mask = nullptr, *c = nullptr, *f = nullptr, *cover = nullptr;
};

// The position counts from the parent's centre with y up, while the screen has y down: the mask at
// (0, 200) lands at 360 - 200 = 160. Without a button the element is a bare rectangle, to which
// the caller adds what it needs.
SceneObject& element(World& world, const char* name, SceneObject& parent, Vec2 at, Vec2 size, bool button) {
  SceneObject& o = world.create_object(name, &parent);
  auto& rt = o.add_component<RectTransform>();
  rt.anchored_position = at;
  rt.size = size;
  if (button) {
    o.add_component<Image>();
    o.add_component<Button>();
  }
  return o;
}

Interface make_interface(World& world) {
  Interface ui;
  ui.back = &world.create_object("Back");
  ui.back->add_component<Canvas>();
  ui.front = &world.create_object("Front");
  ui.front->add_component<Canvas>().sort_order = 1;
  ui.a = &element(world, "A", *ui.back, Vec2(-300, 0), Vec2(200), true);
  ui.group = &element(world, "Group", *ui.back, Vec2(300, 0), Vec2(300), false);
  ui.group->add_component<CanvasGroup>();
  ui.b = &element(world, "B", *ui.group, Vec2(0), Vec2(200), true);
  // The mask shows x 590 to 690 of C, which itself spans 490 to 790. A press at x 740 is therefore
  // on C but cut off, until the mask is widened to 400 or switched off.
  ui.mask = &element(world, "Mask", *ui.back, Vec2(0, 200), Vec2(100), false);
  ui.mask->add_component<RectMask>();
  ui.c = &element(world, "C", *ui.mask, Vec2(0), Vec2(300, 100), true);
  ui.f = &element(world, "F", *ui.front, Vec2(-300, 0), Vec2(100), true);
  // The cover spans x 820 to 860 and B starts at 840, so a press at 850 is on both. The cover has
  // an image but no button: it stops the press and nothing handles it.
  ui.cover = &element(world, "Cover", *ui.front, Vec2(200, 0), Vec2(40), false);
  ui.cover->add_component<Image>();
  return ui;
}

/// The name of what takes a press there ("" for nothing), and where its element is.
std::string pressed(InterfaceLayout& layout, const World& world, const Vec2& screen, const Vec2& at, Vec2* centre = nullptr) {
  UiHit hit = layout.hit(world, screen, at);
  // The centre is taken even when there is no handler, so two layouts can also be compared on
  // presses that reach nothing.
  if (centre) *centre = hit.element.screen_point(Vec2(0.5f));
  return hit.handler ? hit.handler->object().name() : "";
}

struct Recorder : UiVisitor {
  std::vector<UiElement> seen;
  void element(const UiElement& e) override { seen.push_back(e); }
};

class InterfaceLayoutKeptTest : public testing_support::WorldTest {};

// A layout is kept between presses; after each kind of change it answers as a layout made anew does.
TEST_F(InterfaceLayoutKeptTest, AKeptLayoutFollowsEveryChange) {
  const Vec2 kScreen = kReferenceResolution;
  struct Case {
    const char* name;
    Vec2 at;
    const char* before;  // what the press reaches before the change
    const char* after;
    std::function<void(World&, Interface&)> change;
    bool next_frame = false;  // the change counts from the next frame
    Vec2 screen = kReferenceResolution;  // the screen after the change
  };
  // F spans x 290 to 390 and A 240 to 440. A press at 370 leaves F once it is 20 wide (330 to
  // 350), by size or by scale, and falls to A. Under B, F's offset counts from 940 and puts it at
  // 640. A button that is off or not interactable answers "" and not A, because its image still
  // stops the press. On the half-size screen F's centre moves from (340, 360) to (170, 180), where
  // nothing was before.
  const Case cases[] = {
      {"nothing changed", Vec2(340, 360), "F", "F", [](World&, Interface&) {}},
      {"element moved", Vec2(340, 360), "F", "A",
       [](World&, Interface& ui) { ui.f->get_component<RectTransform>()->anchored_position = Vec2(-500, 0); }},
      {"element resized", Vec2(370, 360), "F", "A", [](World&, Interface& ui) { ui.f->get_component<RectTransform>()->size = Vec2(20); }},
      {"element scaled", Vec2(370, 360), "F", "A",
       [](World&, Interface& ui) { ui.f->transform().set_local_scale(Vec3(0.2f, 0.2f, 1)); }},
      {"parent moved", Vec2(940, 360), "B", "",
       [](World&, Interface& ui) { ui.group->get_component<RectTransform>()->anchored_position = Vec2(300, 300); }},
      {"element deactivated", Vec2(340, 360), "F", "A", [](World&, Interface& ui) { ui.f->set_active(false); }},
      {"element destroyed", Vec2(340, 360), "F", "A", [](World& w, Interface& ui) { w.destroy(*ui.f); }},
      {"element added", Vec2(940, 360), "B", "G",
       [](World& w, Interface& ui) { element(w, "G", *ui.front, Vec2(300, 0), Vec2(50), true); }},
      {"element put under another parent", Vec2(340, 360), "F", "A",
       [](World&, Interface& ui) { ui.f->transform().set_parent(ui.b, false); }},
      {"pointer handler switched off", Vec2(340, 360), "F", "",
       [](World&, Interface& ui) { ui.f->get_component<Button>()->set_enabled(false); }},
      {"image no longer a raycast target", Vec2(850, 360), "", "B",
       [](World&, Interface& ui) { ui.cover->get_component<Image>()->raycast_target = false; }},
      {"button made non-interactable", Vec2(340, 360), "F", "",
       [](World&, Interface& ui) { ui.f->get_component<Button>()->interactable = false; }},
      {"group made non-interactable", Vec2(940, 360), "B", "",
       [](World&, Interface& ui) { ui.group->get_component<CanvasGroup>()->interactable = false; }},
      {"group lets the pointer through", Vec2(940, 360), "B", "",
       [](World&, Interface& ui) { ui.group->get_component<CanvasGroup>()->blocks_raycasts = false; }},
      {"mask widened", Vec2(740, 160), "", "C", [](World&, Interface& ui) { ui.mask->get_component<RectTransform>()->size = Vec2(400, 100); }},
      {"mask switched off", Vec2(740, 160), "", "C", [](World&, Interface& ui) { ui.mask->get_component<RectMask>()->set_enabled(false); }},
      {"popup shown", Vec2(940, 360), "B", "",
       [](World& w, Interface& ui) {
         // The panel covers x 590 to 690 only, yet the press at 940 no longer reaches B: an open
         // popup shuts out what lies outside it.
         SceneObject& p = element(w, "Panel", *ui.back, Vec2(0), Vec2(100), false);
         p.add_component<Popup>();
       }},
      {"canvas sort order changed", Vec2(340, 360), "F", "A",
       [](World&, Interface& ui) { ui.back->get_component<Canvas>()->sort_order = 2; }, true},
      {"canvas put inside another canvas", Vec2(340, 360), "F", "F",
       [](World&, Interface& ui) { ui.front->transform().set_parent(ui.back, false); }, true},
      {"screen resized", Vec2(170, 180), "", "F", [](World&, Interface&) {}, false, kReferenceResolution * 0.5f},
  };
  for (const Case& c : cases) {
    // Changes such as destroying F cannot be undone, so no case may inherit the world of the one
    // before.
    restart_world();
    Interface ui = make_interface(world());
    frames(1);
    InterfaceLayout kept;
    // This press also makes the kept layout do its work before the change; otherwise it would
    // start as new as the fresh one and prove nothing.
    EXPECT_EQ(pressed(kept, world(), kScreen, c.at), c.before) << c.name;
    c.change(world(), ui);
    if (c.next_frame) frames(1);
    InterfaceLayout fresh;
    Vec2 kept_centre, fresh_centre;
    EXPECT_EQ(pressed(kept, world(), c.screen, c.at, &kept_centre), c.after) << c.name;
    EXPECT_EQ(pressed(fresh, world(), c.screen, c.at, &fresh_centre), c.after) << c.name << " (a new layout)";
    // A matching name can hide a stale position, as when F answers both before and after its
    // canvas is nested.
    EXPECT_EQ(kept_centre, fresh_centre) << c.name;
    // And it draws what a new layout draws, in the same order.
    Recorder kept_walk, fresh_walk;
    kept.walk(world(), c.screen, kept_walk);
    InterfaceLayout().walk(world(), c.screen, fresh_walk);
    // The sizes must agree before the loop indexes both lists, so a mismatch ends the test here.
    ASSERT_EQ(kept_walk.seen.size(), fresh_walk.seen.size()) << c.name;
    for (std::size_t i = 0; i < kept_walk.seen.size(); ++i) {
      const UiElement &k = kept_walk.seen[i], &n = fresh_walk.seen[i];
      EXPECT_EQ(k.object, n.object) << c.name << " element " << i;
      // Floats are compared exactly: the kept layout has to arrive at the very same values, not at
      // close ones.
      EXPECT_TRUE(k.to_screen == n.to_screen && k.min == n.min && k.max == n.max && k.alpha == n.alpha &&
                  k.interactable == n.interactable && k.blocks_raycasts == n.blocks_raycasts && k.popup == n.popup &&
                  k.clipped == n.clipped && k.clip_min == n.clip_min && k.clip_max == n.clip_max)
          << c.name << ": " << k.object->name();
    }
  }
}

}  // namespace
