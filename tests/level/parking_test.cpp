#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "engine/render/render.h"
#include "level/level_fixture.h"
#include "level/passengers.h"

using namespace engine;

namespace {

class Parking : public testing_support::GameplayTest {
 protected:
  void SetUp() override {
    GameplayTest::SetUp();
    // load_level has to run first: it fills gm and bus, which pin_bus, stop and place_bus
    // dereference.
    load_level(0);
    pin_bus();
    bay = &stop(0, 1);
    manager = bay->get_component<ParkingManager>();
    place_bus(*bay, -40);  // well away from the bay
    frames(3);
  }
  Color colour() const { return manager->ParkRenderer->material().color; }
  SceneObject* bay = nullptr;
  ParkingManager* manager = nullptr;
};

const Color kGreen(0, 1, 0, 1), kWhite(1, 1, 1, 1);

TEST_F(Parking, ConfirmsOneUninterruptedSecondAfterTheBusCameBack) {
  ASSERT_TRUE(bay->active_self());
  place_bus(*bay, 0);
  run_for(0.6);
  EXPECT_EQ(colour(), kGreen);
  place_bus(*bay, -30);
  run_for(0.2);
  EXPECT_EQ(colour(), kWhite);
  // The bus has now stood in the bay for 0.6 s and then 0.9 s, 1.5 s in sum, yet the unbroken
  // stretch is 0.9 s. Another 0.2 s makes it 1.1 s, past the one second needed.
  place_bus(*bay, 0);
  run_for(0.9);
  EXPECT_FALSE(manager->confirmed()) << "the first 0.6 s do not count";
  run_for(0.2);
  EXPECT_TRUE(manager->confirmed());
  EXPECT_TRUE(bus->get_component<RigidBody>()->is_kinematic);
  EXPECT_TRUE(bus->get_component<Animator>()->get_bool("isOpen"));
  EXPECT_FALSE(bus->get_component<TimeBody>()->enabled());
  for (int i = 1; i < 12; ++i) EXPECT_FALSE(gm->levels[static_cast<std::size_t>(i)]->active_self());

  place_bus(*bay, -30);
  run_for(0.5);
  EXPECT_EQ(colour(), kGreen) << "a confirmed bay keeps its colour and ignores its volumes";
}

TEST_F(Parking, ReversedBusGetsTheNoticeOncePerEntryAndNeverTurnsGreen) {
  place_bus(*bay, 0, 180);
  run_for(1.5);
  EXPECT_FALSE(manager->tFront);
  EXPECT_FALSE(manager->tBack);
  EXPECT_EQ(colour(), kWhite);
  EXPECT_FALSE(manager->confirmed());
  EXPECT_TRUE(gm->infoPanel->active_self());
  // Closed by hand while the bus still stands there, so a repeated notice would show as a reopened
  // panel.
  gm->infoPanel->set_active(false);
  run_for(0.5);
  EXPECT_FALSE(gm->infoPanel->active_self()) << "once per entry";
  place_bus(*bay, -30, 180);
  run_for(0.2);
  place_bus(*bay, 0, 180);
  run_for(0.2);
  EXPECT_TRUE(gm->infoPanel->active_self()) << "again after driving out and in";
  run_for(GameManager::kInfoShown + 0.1);
  EXPECT_FALSE(gm->infoPanel->active_self()) << "the notice closes while the bus still stands reversed";
}

TEST_F(Parking, FourCornersWithoutTheFrontInItsVolumeNeverConfirm) {
  place_bus(*bay, 0, 8);  // turned: the corners still covered, the front end swung out of its volume
  run_for(2);
  EXPECT_TRUE(manager->t0 && manager->t1 && manager->t2 && manager->t3);
  EXPECT_FALSE(manager->tFront);
  EXPECT_EQ(colour(), kWhite);
  EXPECT_FALSE(manager->confirmed());
}

TEST_F(Parking, ArrowHidesWhileTheBodyIsInAnEndVolume) {
  SceneObject* arrow = bay->find_child("Arrow");
  ASSERT_TRUE(arrow->active_self());
  place_bus(*bay, 0);
  run_for(0.1);
  EXPECT_FALSE(arrow->active_self());
  place_bus(*bay, -30);
  run_for(0.1);
  EXPECT_TRUE(arrow->active_self());
}

TEST_F(Parking, CornerNumbersOutsideOneToFourChangeNothing) {
  for (int n : {0, 5}) {
    auto* corner = bay->find_child("Corner1")->get_component<ParkingTrigger>();
    corner->tNum = n;
    // Cleared by hand so that a true value later can only come from this round.
    manager->t0 = false;
    place_bus(*bay, 0);
    run_for(1.5);
    EXPECT_FALSE(manager->t0) << n;
    EXPECT_FALSE(manager->confirmed()) << n;
    place_bus(*bay, -30);
    run_for(0.1);
  }
}

TEST_F(Parking, LevelCompleteClearsTheArrivalFlagsButNotTheReverseOnes) {
  place_bus(*bay, 0);
  run_for(1.1);
  ASSERT_TRUE(manager->confirmed());
  // Set by hand, so the reset has a reverse flag to leave alone.
  manager->tfrontreverse = true;
  manager->levelComplete();
  EXPECT_FALSE(manager->confirmed());
  EXPECT_FALSE(manager->t0 || manager->t1 || manager->t2 || manager->t3 || manager->tFront || manager->tBack);
  EXPECT_TRUE(manager->tfrontreverse);
  EXPECT_EQ(colour(), kWhite);
}

// What the bay shows of the bus standing in it, without changing what it accepts.
TEST_F(Parking, TheBayLightsWhatTheBusCoversAndFillsItsRingOverTheSecond) {
  BayLights* lights = bay->get_component<BayLights>();
  ASSERT_NE(lights, nullptr);
  ASSERT_EQ(lights->corners.size(), 4u);
  auto lit = [&](const Ref<MeshRenderer>& r) { return r->material().color == lights->onColor; };
  auto ring_lit = [&] {
    return std::count_if(lights->ringLights.begin(), lights->ringLights.end(), lit);
  };
  struct Case {
    const char* name;
    float along;
    bool corners[4], front, back, forward_arrow, back_arrow, ring;
  };
  const Case cases[] = {
      {"away", -40, {false, false, false, false}, false, false, false, false, false},
      {"2 m short", -2, {false, false, true, true}, false, false, true, false, true},
      {"2 m beyond", 2, {true, true, false, false}, false, false, false, true, true},
      {"in the middle", 0, {true, true, true, true}, true, true, false, false, true},
  };
  for (const Case& c : cases) {
    place_bus(*bay, c.along);
    run_for(0.1);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(lit(lights->corners[i]), c.corners[i]) << c.name << ", corner " << i + 1;
    EXPECT_EQ(lit(lights->frontLight), c.front) << c.name;
    EXPECT_EQ(lit(lights->backLight), c.back) << c.name;
    EXPECT_EQ(lights->forwardArrow->active_self(), c.forward_arrow) << c.name;
    EXPECT_EQ(lights->backArrow->active_self(), c.back_arrow) << c.name;
    EXPECT_EQ(lights->ring->active_self(), c.ring) << c.name;
    EXPECT_EQ(colour(), c.front && c.back && c.ring && !c.forward_arrow && !c.back_arrow ? kGreen : kWhite) << c.name;
  }
  // Standing in the middle: the ring fills over the second and stays full once confirmed.
  const long n = static_cast<long>(lights->ringLights.size());
  EXPECT_LE(ring_lit(), n / 8);
  run_for(0.45);
  EXPECT_GE(ring_lit(), n / 2 - 2);
  EXPECT_LE(ring_lit(), n / 2 + 1);
  run_for(0.5);
  ASSERT_TRUE(manager->confirmed());
  EXPECT_EQ(ring_lit(), n);
}

// ---- the paint's promise -------------------------------------------------------------------------

/// The bay's paint: lines 0.15 m wide whose outer edges make a 4 m by 13 m rectangle; inside the
/// lines the bus has 3.7 m by 12.7 m.
constexpr float kPaintHalfWidth = 2.0f - 0.15f, kPaintHalfLength = 6.5f - 0.15f;
constexpr float kMargin = 0.05f;

/// A pose of the bus in a bay: metres to the right and ahead of the bay's centre, degrees turned.
struct Pose {
  float aside = 0, along = 0, yaw = 0;
};

/// How far the bus of half width `w` and half length `l` at `p` stands inside the paint: the least
/// distance of its four corners from the lines' inner edges (negative when a corner is outside).
float inside_paint(const Pose& p, float w, float l) {
  float a = glm::radians(p.yaw), c = std::cos(a), s = std::sin(a);
  float least = 1e9f;
  for (float x : {-w, w})
    for (float z : {-l, l}) {
      // Turned as the scene turns it: a positive yaw takes the front to the right.
      float cx = p.aside + x * c + z * s, cz = p.along - x * s + z * c;
      least = std::min({least, kPaintHalfWidth - std::abs(cx), kPaintHalfLength - std::abs(cz)});
    }
  return least;
}

/// The value of `t` in [0, far] at which `f(t)` falls to `target` (f falling in t).
float solve(const std::function<float(float)>& f, float far, float target) {
  float lo = 0, hi = far;
  for (int i = 0; i < 60; ++i) {
    float mid = (lo + hi) / 2;
    (f(mid) > target ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

class PaintLimits : public testing_support::GameplayTest {
 protected:
  /// The bay takes the bus standing at `p`: all four corners and both ends set.
  bool accepts(SceneObject& bay, ParkingManager& m, const Pose& p) {
    place_bus(bay, -40);
    run_for(0.05);
    place_bus(bay, p.along, p.yaw, p.aside);
    run_for(0.05);
    return m.t0 && m.t1 && m.t2 && m.t3 && m.tFront && m.tBack;
  }
};

// Every bus, in every bay of the twelve bus levels, is taken exactly when it stands inside the paint,
// facing forward: 5 cm inside the lines at the limit of each way of standing it is taken, 5 cm
// outside it is refused. The ways: off to either side, before or beyond the centre, turned either way
// (the angle at which a corner meets the line, about 7 degrees for a 2.5 m by 10 m bus), turned while
// off to a side, and off along the bay while turned (up to nearly the paint's angle).
TEST_F(PaintLimits, TheBayTakesTheBusExactlyWhenItStandsInsideThePaint) {
  struct Way {
    const char* name;
    std::function<Pose(float)> pose;  // t = 0 in the middle; the bus nears the line as t grows
    float far;
  };
  const Way ways[] = {
      {"to the right", [](float t) { return Pose{t, 0, 0}; }, 2},
      {"to the left", [](float t) { return Pose{-t, 0, 0}; }, 2},
      {"beyond the centre", [](float t) { return Pose{0, t, 0}; }, 3},
      {"before the centre", [](float t) { return Pose{0, -t, 0}; }, 3},
      {"turned right", [](float t) { return Pose{0, 0, t}; }, 20},
      {"turned left", [](float t) { return Pose{0, 0, -t}; }, 20},
      {"0.3 m right, turned right", [](float t) { return Pose{0.3f, 0, t}; }, 20},
      {"0.3 m left, turned right", [](float t) { return Pose{-0.3f, 0, t}; }, 20},
      {"beyond the centre, turned 3 degrees", [](float t) { return Pose{0, t, 3}; }, 3},
      {"before the centre, turned -6 degrees", [](float t) { return Pose{0, -t, -6}; }, 3},
      {"beyond the centre, turned 6.8 degrees", [](float t) { return Pose{0, t, 6.8f}; }, 3},
  };
  int cases = 0;
  for (int level = 0; level < 12; ++level) {
    load_level(level);
    levelHandler* handler = gm->levels[static_cast<std::size_t>(level)]->get_component<levelHandler>();
    ASSERT_NE(handler, nullptr);
    for (std::size_t b = 0; b < gm->vehicles.size(); ++b) {
      for (std::size_t k = 0; k < gm->vehicles.size(); ++k) gm->vehicles[k]->set_active(k == b);
      bus = gm->vehicles[b].get();
      pin_bus();
      SceneObject* body = bus->find_child("Body");
      ASSERT_NE(body, nullptr);
      Vec3 size = body->get_component<BoxCollider>()->size;
      const float w = size.x / 2, l = size.z / 2;
      for (std::size_t s = 0; s < handler->levelParking.size(); ++s) {
        for (std::size_t k = 0; k < handler->levelParking.size(); ++k) handler->levelParking[k]->set_active(k == s);
        SceneObject& bay = *handler->levelParking[s];
        ParkingManager& m = *bay.get_component<ParkingManager>();
        for (const Way& way : ways) {
          auto margin = [&](float t) { return inside_paint(way.pose(t), w, l); };
          const float in = solve(margin, way.far, kMargin), out = solve(margin, way.far, -kMargin);
          const std::string where = "level " + std::to_string(level) + " stop " + std::to_string(s + 1) + " bus " +
                                    std::to_string(b) + ", " + way.name;
          EXPECT_TRUE(accepts(bay, m, way.pose(in))) << where << ": 5 cm inside at " << in;
          EXPECT_FALSE(accepts(bay, m, way.pose(out))) << where << ": 5 cm outside at " << out;
          ++cases;
        }
      }
    }
  }
  EXPECT_EQ(cases, 8 * 36 * 11) << "every bus in each of the 36 bays";
}

}  // namespace
