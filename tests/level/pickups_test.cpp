/*
 * Exercises the gem, star, finish and fail-zone handling of vehicleScript, the collision limit of
 * DeactivateVehicleAtDistance, and the level hazards. The Pickups tests call the trigger and
 * collision handlers directly with made-up colliders, while the Hazards tests move bodies into
 * trigger volumes and let the physics report the contact. Results are read from panels, texts and
 * icons and from the static fields of GlobalConstant, which the tests also write to set up a
 * state. Score and star targets have to be set before the first frame, because the counters' texts
 * show them after it.
 */
#include "level/pickups.h"
#include "level/turntable.h"

#include <string>
#include <vector>

#include "engine/core/platform.h"
#include "engine/render/render.h"
#include "level/level_controller.h"
#include "progress/run_state.h"
#include "support/harness.h"

using namespace engine;

namespace {

/// A vehicle with both vehicle components, its texts and panels, and a level controller for failures.
class Pickups : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    build();
  }
  /// Builds the small level; again after `restart_world` for each case of a table.
  void build() {
    // The table tests call this after restart_world, so every pointer of the fixture is assigned
    // again here and the spacing of tagged objects starts over.
    placed = 0;
    controller_fail = &world().create_object("ControllerFail", nullptr, false);
    auto& gm = world().create_object("Controller").add_component<GameManager>();
    gm.failPanel = controller_fail;

    vehicle = &world().create_object("Bus");
    vehicle->set_tag("Player");
    failPanel = &world().create_object("FailPanel", nullptr, false);
    completePanel = &world().create_object("CompletePanel", nullptr, false);
    effect = &world().create_object("GemsEffect", nullptr, false);
    camera = &world().create_object("CarCamera", nullptr, false);
    script = &vehicle->add_component<vehicleScript>();
    script->failPanel = failPanel;
    script->completePanel = completePanel;
    script->gemsEffact = effect;
    for (int i = 0; i < 5; ++i) {
      SceneObject& icon = world().create_object("Icon" + std::to_string(i));
      icon.add_component<Image>().set_enabled(false);
      script->gemsImages.emplace_back(&icon);
    }
    script->gemsText = &text("Gems");
    script->starText = &text("Stars");
    script->GemsScoreText = &text("Score");
    counter = &vehicle->add_component<DeactivateVehicleAtDistance>();
    counter->hitsText = &text("Hits");
    counter->CarCamera = camera;
  }
  Text& text(const std::string& name) { return world().create_object(name).add_component<Text>(); }
  /// A level object with a collider and a tag, away from everything else.
  Collider& tagged(const std::string& tag) {
    SceneObject& o = world().create_object(tag, nullptr);
    o.set_tag(tag);
    // Each object lands 100 units further along x than the last (100, 200, 300), so no two overlap
    // and the physics adds no contacts to the handler calls the tests make themselves.
    o.transform().set_position(Vec3(100.0f * static_cast<float>(++placed), 0, 0));
    auto& box = o.add_component<BoxCollider>();
    box.is_trigger = true;
    return box;
  }
  void collide_with(const std::string& tag) {
    Collision c;
    c.collider = &tagged(tag);
    c.object = &c.collider->object();
    counter->on_collision_enter(c);
  }
  /// Runs frames until `seconds` of game time have passed since `since`.
  void until(double since, double seconds) {
    while (world().time() + 1e-9 < since + seconds) frames(1);
  }
  const std::string& shown(const Ref<Text>& t) const { return t->text; }
  bool image_on(int icon) const { return script->gemsImages[static_cast<std::size_t>(icon)]->get_component<Image>()->enabled(); }

  SceneObject* vehicle = nullptr;
  SceneObject *failPanel = nullptr, *completePanel = nullptr, *effect = nullptr, *camera = nullptr;
  SceneObject* controller_fail = nullptr;
  vehicleScript* script = nullptr;
  DeactivateVehicleAtDistance* counter = nullptr;
  int placed = 0;
};

struct Hit {
  double at;  // seconds of game time after the first frame
  const char* tag;
};

// Hits start at 0, so every(15, 3.1) puts the last at 14 * 3.1 = 43.4 s. A gap of 3.1 s clears the
// three-second wait with 0.1 s left for times that land on whole frames.
std::vector<Hit> every(int count, double gap) {
  std::vector<Hit> hits;
  for (int i = 0; i < count; ++i) hits.push_back({gap * i, "Wall"});
  return hits;
}

struct CounterCase {
  const char* name;
  std::vector<Hit> hits;
  int counted;
  bool failed;
};

TEST_F(Pickups, CollisionCounterCountsOncePerThreeSecondsAndFailsAtTheFifteenth) {
  // The fourth case also shows that an ignored hit does not restart the wait: the hit at 3.5 s is
  // only 2.5 s after the ignored one at 1 s, yet it counts because 3.5 s have passed since the
  // counted one.
  const CounterCase cases[] = {
      {"fourteen counted collisions do not fail", every(14, 3.1), 14, false},
      {"the fifteenth fails", every(15, 3.1), 15, true},
      {"1 s after a counted one does not count", {{0, "Wall"}, {1, "Wall"}}, 1, false},
      {"3.5 s after the first counts again", {{0, "Wall"}, {1, "Wall"}, {3.5, "Wall"}}, 2, false},
      {"a stop collider never counts, even armed", {{0, "stopCollider"}, {3.5, "stopCollider"}}, 0, false},
  };
  for (const CounterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A failing case leaves failReason at 2 and its panel on, while the next case expects 0 and a
    // panel that is off, so each one runs in a rebuilt level.
    restart_world();
    build();
    frames(1);
    ASSERT_NE(GameManager::Instance.get(), nullptr);
    const int vibrations = vibration_count();
    const double t0 = world().time();
    for (const Hit& h : c.hits) {
      // Times are measured from t0 and not from the previous hit, so rounding up to a whole frame
      // does not add up over fifteen hits.
      until(t0, h.at);
      collide_with(h.tag);
    }
    EXPECT_EQ(GlobalConstant::hits, c.counted);
    EXPECT_EQ(shown(counter->hitsText), std::to_string(c.counted) + "/15");
    EXPECT_EQ(vibration_count() - vibrations, c.counted);
    EXPECT_EQ(controller_fail->active_self(), c.failed);
    EXPECT_EQ(GlobalConstant::failReason, c.failed ? 2 : 0);
  }
}

TEST_F(Pickups, PastTheLimitEveryCollisionFailsAgainAndRefreshesTheText) {
  frames(1);
  GlobalConstant::hits = 20;
  // The limit is tested apart from whether the collision counts: a stop collider leaves hits at
  // 20, but 20 is past 15, so the text is rewritten and the fail panel comes on.
  collide_with("stopCollider");
  EXPECT_EQ(GlobalConstant::hits, 20) << "not counted";
  EXPECT_EQ(shown(counter->hitsText), "20/15");
  EXPECT_TRUE(controller_fail->active_self());
}

TEST_F(Pickups, EnablingTheCounterClearsHitsAndTheIntroFlagSwitchesTheCarCameraOn) {
  GlobalConstant::hits = 9;
  counter->set_enabled(false);
  counter->set_enabled(true);
  EXPECT_EQ(GlobalConstant::hits, 0);
  frames(1);
  EXPECT_FALSE(camera->active_self());
  // The flag is a one-shot request: the frame that finds it set switches the camera on and clears
  // it.
  GlobalConstant::iscamera = true;
  frames(1);
  EXPECT_TRUE(camera->active_self());
  EXPECT_FALSE(GlobalConstant::iscamera);
}

struct FinishCase {
  const char* name;
  int scoreTotal, starTotal;
  std::vector<const char*> pickups;
  bool complete;
  int reason;  // failReason afterwards (7: untouched)
};

TEST_F(Pickups, FinishLineChecksGemsThenStarsOneSecondLater) {
  // Small gems are worth 25, large 75 and a star 150. So 75 misses a target of 100 and gives
  // reason 0, while 25 + 150 = 175 meets 175 exactly and passes. The third case has enough gems
  // and fails on 0 of 1 stars with reason 1.
  const FinishCase cases[] = {
      {"no targets: every finish passes", 0, 0, {}, true, 7},
      {"too few gems", 100, 0, {"largeGems"}, false, 0},
      {"gems reached, too few stars", 100, 1, {"extraLarge"}, false, 1},
      {"gems and stars reached", 175, 1, {"smallGems", "star"}, true, 7},
  };
  for (const FinishCase& c : cases) {
    SCOPED_TRACE(c.name);
    restart_world();
    build();
    // A mark no outcome writes, set after the restart so the rebuild cannot overwrite it; it still
    // reads 7 when the level is completed.
    GlobalConstant::failReason = 7;
    script->scoreTotal = c.scoreTotal;
    script->starTotal = c.starTotal;
    frames(1);
    EXPECT_EQ(shown(script->gemsText), "0/" + std::to_string(c.scoreTotal));
    EXPECT_EQ(shown(script->starText), "0/" + std::to_string(c.starTotal));
    for (const char* tag : c.pickups) script->on_trigger_enter(tagged(tag));
    Collider& line = tagged("finish");
    script->on_trigger_enter(line);
    EXPECT_FALSE(line.object().active_self()) << "a finish line acts once";
    run_for(0.9);
    EXPECT_FALSE(completePanel->active_self());
    EXPECT_FALSE(failPanel->active_self());
    run_for(0.2);
    EXPECT_EQ(completePanel->active_self(), c.complete);
    EXPECT_EQ(failPanel->active_self(), !c.complete);
    EXPECT_EQ(GlobalConstant::failReason, c.reason);
  }
}

TEST_F(Pickups, StarAddsOneFiftyGemsAndOneStarAndShowsOnePlus) {
  script->scoreTotal = 300;
  script->starTotal = 2;
  frames(1);
  Collider& star = tagged("star");
  script->on_trigger_enter(star);
  EXPECT_EQ(script->gem_count(), 150);
  EXPECT_EQ(script->star_count(), 1);
  EXPECT_EQ(shown(script->gemsText), "150/300");
  EXPECT_EQ(shown(script->starText), "1/2");
  EXPECT_EQ(shown(script->GemsScoreText), "1+");
  EXPECT_FALSE(star.object().active_self());
  EXPECT_TRUE(effect->active_self());
  EXPECT_TRUE(image_on(4));
  run_for(1.05);
  EXPECT_FALSE(image_on(4));
  EXPECT_FALSE(effect->active_self());
}

TEST_F(Pickups, EachPickupHidesItsOwnIconAndTheFirstHideTakesTheEffect) {
  frames(1);
  script->on_trigger_enter(tagged("smallGems"));
  run_for(0.5);
  // Picked up 0.5 s after the small gems, so the two hides fall due at about 1.0 s and 1.5 s, and
  // the checks at 1.05 s and 1.55 s each lie just past one of them. Both pickups share one effect
  // object.
  script->on_trigger_enter(tagged("mediumGems"));
  // The score text holds only the latest pickup's 50, while the gem counter adds up 25 + 50 = 75.
  // No target was set, hence the 0 after the slash.
  EXPECT_EQ(shown(script->GemsScoreText), "50");
  EXPECT_EQ(shown(script->gemsText), "75/0");
  EXPECT_EQ(shown(script->starText), "0/0") << "gems leave the star counter alone";
  run_for(0.55);
  EXPECT_FALSE(image_on(0));
  EXPECT_TRUE(image_on(1));
  EXPECT_FALSE(effect->active_self()) << "the first pickup's hide ends the second one's effect";
  run_for(0.5);
  EXPECT_FALSE(image_on(1));
}

TEST_F(Pickups, FailZoneShowsThePanelOnEveryEntryWithoutAReason) {
  GlobalConstant::failReason = 2;
  frames(1);
  Collider& zone = tagged("failed");
  script->on_trigger_enter(zone);
  EXPECT_TRUE(failPanel->active_self());
  EXPECT_TRUE(zone.object().active_self());
  EXPECT_EQ(GlobalConstant::failReason, 2);
  // Hidden by hand so that a second entry has something to do. The zone must still be active for
  // that, unlike a finish line or a star, which is switched off when touched.
  failPanel->set_active(false);
  script->on_trigger_enter(zone);
  EXPECT_TRUE(failPanel->active_self());
}

// ---- level hazards, through real trigger contacts ------------------------------------------

class Hazards : public testing_support::WorldTest {
 protected:
  /// A kinematic box tagged "Player" far from the hazards.
  SceneObject& car(const std::string& name) {
    SceneObject& o = world().create_object(name);
    o.set_tag("Player");
    o.transform().set_position(Vec3(0, 0, -50));
    o.add_component<RigidBody>().is_kinematic = true;
    o.add_component<BoxCollider>();
    return o;
  }
  void drive_in(SceneObject& o) {
    // Jumps straight to the origin, inside a volume 4 units wide; the frames after it let the
    // physics step and deliver the trigger event.
    o.transform().set_position(Vec3(0));
    frames(3);
  }
  void drive_out(SceneObject& o) {
    o.transform().set_position(Vec3(0, 0, -50));
    frames(3);
  }
  SceneObject& volume(const std::string& name) {
    SceneObject& o = world().create_object(name);
    auto& box = o.add_component<BoxCollider>();
    box.size = Vec3(4);
    box.is_trigger = true;
    return o;
  }
};

TEST_F(Hazards, StoneTrapFiresOnce) {
  SceneObject& trap = volume("StoneTrap");
  auto& trigger = trap.add_component<stoneTriger>();
  std::vector<RigidBody*> bodies;
  for (int i = 0; i < 3; ++i) {
    SceneObject& stone = world().create_object("Stone" + std::to_string(i));
    stone.transform().set_position(Vec3(20.0f * static_cast<float>(i + 1), 30, 0));
    bodies.push_back(&stone.add_component<RigidBody>());
    bodies.back()->is_kinematic = true;
    stone.add_component<BoxCollider>();
    trigger.stones.emplace_back(&stone);
  }
  SceneObject& p1 = world().create_object("p1", nullptr, false);
  SceneObject& p2 = world().create_object("p2", nullptr, false);
  trigger.p1 = &p1;
  trigger.p2 = &p2;
  SceneObject& first = car("First");
  SceneObject& second = car("Second");
  frames(3);
  EXPECT_TRUE(bodies[0]->is_kinematic);

  drive_in(first);
  for (RigidBody* b : bodies) EXPECT_FALSE(b->is_kinematic);
  EXPECT_TRUE(p1.active_self());
  EXPECT_TRUE(p2.active_self());
  EXPECT_FALSE(trap.get_component<BoxCollider>()->enabled());

  // Put back by hand so that a second firing would show: it would switch p1 on again and make the
  // stones dynamic.
  p1.set_active(false);
  for (RigidBody* b : bodies) b->set_kinematic(true);
  drive_out(first);
  // Second enters alone while First is away, then First enters again; the first firing disabled
  // the trap's collider, so neither entry is reported.
  drive_in(second);
  drive_in(first);
  EXPECT_FALSE(p1.active_self()) << "a second vehicle or the same one again does nothing";
  for (RigidBody* b : bodies) EXPECT_TRUE(b->is_kinematic);
}

TEST_F(Hazards, BarrierOpensWhileThePlayerIsInside) {
  SceneObject& barrier = volume("Barrier");
  auto& animator = barrier.add_component<Animator>();
  barrier.add_component<berierAnimController>();
  // The same kind of kinematic box as car() makes, but without the Player tag, so the tag is what
  // tells them apart.
  SceneObject& other = world().create_object("Traffic");
  other.transform().set_position(Vec3(0, 0, -50));
  other.add_component<RigidBody>().is_kinematic = true;
  other.add_component<BoxCollider>();
  SceneObject& bus = car("Bus");
  frames(3);
  drive_in(other);
  EXPECT_FALSE(animator.get_bool("isOpen")) << "only the player opens it";
  drive_in(bus);
  EXPECT_TRUE(animator.get_bool("isOpen"));
  // Traffic is still parked in the volume, so closing depends on the player leaving and not on the
  // volume being empty.
  drive_out(bus);
  EXPECT_FALSE(animator.get_bool("isOpen"));
}

TEST_F(Hazards, TurntableLocksTheVehicleInItsCentreAndLetsGoOnExit) {
  SceneObject& table = volume("Turntable");
  // The centre is off the origin so that being pulled to it can be told from standing still: the
  // bus arrives at (0.5, 0, 0) and must end at (0, 0, 1).
  table.transform().set_position(Vec3(0, 0, 1));
  auto& turntable = table.add_component<rotatewithButton>();
  SceneObject& controls = world().create_object("Controls");
  SceneObject& buttons = world().create_object("TurnButtons", nullptr, false);
  turntable.Controll = &controls;
  turntable.rotatBtn = &buttons;
  SceneObject& bus = car("Bus");
  // The bus starts dynamic so that the lock has something to change, and without gravity so that
  // it does not fall during the frames before it arrives.
  bus.get_component<RigidBody>()->is_kinematic = false;
  bus.get_component<RigidBody>()->use_gravity = false;
  bus.transform().set_rotation(euler_to_quat(Vec3(0, 30, 0)));
  frames(3);

  bus.transform().set_position(Vec3(0.5f, 0, 0));
  frames(1);
  EXPECT_FALSE(controls.active_self());
  EXPECT_TRUE(buttons.active_self());
  EXPECT_EQ(rotatewithButton::player.get(), &bus);
  EXPECT_EQ(rotatewithButton::ground.get(), &table);
  EXPECT_TRUE(bus.get_component<RigidBody>()->is_kinematic);
  EXPECT_NEAR(glm::distance(bus.transform().position(), Vec3(0, 0, 1)), 0, 1e-3);
  EXPECT_NEAR(bus.transform().euler_angles().y, 30, 1e-3) << "rotation is kept";

  drive_out(bus);
  EXPECT_FALSE(buttons.active_self());
  EXPECT_FALSE(controls.active_self()) << "the controls are not switched back here";
  EXPECT_EQ(rotatewithButton::player.get(), nullptr);
  EXPECT_EQ(rotatewithButton::ground.get(), nullptr);
  EXPECT_FALSE(turntable.enabled());
}

}  // namespace

namespace {

TEST_F(Pickups, TargetsCanBeCountedFromTheRunningLevelsPickups) {
  for (const char* tag : {"smallGems", "largeGems", "star", "star"}) tagged(tag);
  // The parent is switched off while the gem itself is not, so the count has to look at the whole
  // chain of parents. Counting this gem would raise the score target above 400.
  SceneObject& other_level = world().create_object("OtherLevel", nullptr, false);
  SceneObject& hidden = world().create_object("HiddenGem", &other_level);
  hidden.set_tag("extraLarge");
  script->countTargetsFromPickups = true;
  frames(1);
  EXPECT_EQ(script->scoreTotal, 25 + 75 + 150 + 150) << "stars count as gems too; switched-off levels do not count";
  EXPECT_EQ(script->starTotal, 2);
  EXPECT_EQ(script->gemsText->text, "0/400");
}

}  // namespace
