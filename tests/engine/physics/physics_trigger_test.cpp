// Triggers: enter, stay and exit by step, for every shape pair and for colliders that change,
// leave or are switched off during an overlap or during the callbacks, and trigger boxes that
// overlap by their exact, turned shapes.
#include "engine/physics/physics.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"

#include "physics_fixture.h"

using namespace engine;
using namespace physics_testing;

namespace {

/// Ends its own object's part in the step at the first trigger contact.
class Leaver : public Component {
 public:
  bool destroy = true;
  void on_trigger_enter(Collider&) override {
    if (destroy) world().destroy(object());
    else object().set_active(false);
  }
};

struct TriggerCase {
  const char* name;
  bool mover_body, mover_kinematic, mover_trigger, still_trigger;
  bool reported;
};
void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }


class PhysicsTriggers : public Physics, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(PhysicsTriggers, EnterStayExitByStep) {
  const TriggerCase& tc = GetParam();
  SceneObject& still = object("still", Vec3(0));
  box(still, Vec3(1), tc.still_trigger);
  recorder(still, "still");
  SceneObject& mover = object("mover", Vec3(5, 0, 0));
  if (tc.mover_body) body(mover, tc.mover_kinematic, false);
  box(mover, Vec3(1), tc.mover_trigger);
  recorder(mover, "mover");

  step();  // step 1: apart
  mover.transform().set_local_position(Vec3(0.5f, 0, 0));
  step(2);  // steps 2, 3: overlapping
  mover.transform().set_local_position(Vec3(5, 0, 0));
  step(2);  // steps 4, 5: apart

  std::vector<std::string> expected;
  if (tc.reported)
    expected = {"still enter mover@2", "mover enter still@2", "still stay mover@2", "mover stay still@2",
                "still stay mover@3",  "mover stay still@3",  "still exit mover@4", "mover exit still@4"};
  EXPECT_EQ(events, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Physics, PhysicsTriggers,
    ::testing::Values(TriggerCase{"KinematicBodyIntoStaticTrigger", true, true, false, true, true},
                      TriggerCase{"DynamicBodyIntoStaticTrigger", true, false, false, true, true},
                      TriggerCase{"KinematicTriggerOverStaticBox", true, true, true, false, true},
                      TriggerCase{"KinematicTriggerIntoStaticTrigger", true, true, true, true, true},
                      TriggerCase{"NoBodyOnEitherSide", false, false, true, false, false},
                      TriggerCase{"TwoSolidBoxesAreNoTrigger", true, true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct StaticChangeCase {
  const char* name;
  float x;    // where the static zone starts along x, apart from the body at the origin
  Vec3 size;  // its box
  std::function<void(SceneObject& holder, SceneObject& zone, BoxCollider& box)> in, out;
};
void PrintTo(const StaticChangeCase& c, std::ostream* os) { *os << c.name; }

class PhysicsStaticChanges : public Physics, public ::testing::WithParamInterface<std::tuple<StaticChangeCase, bool>> {};

// A static collider (a trigger, or a solid box met by a body's trigger) changed by the game meets
// what it now overlaps and stops meeting what it left, whatever the change.
TEST_P(PhysicsStaticChanges, MeetWhatTheyNowOverlap) {
  const auto& [change, zone_is_trigger] = GetParam();
  SceneObject& holder = object("holder", Vec3(0));
  SceneObject& zone = object("zone", Vec3(change.x, 0, 0), &holder);
  BoxCollider& zone_box = box(zone, change.size, zone_is_trigger);
  recorder(zone, "zone");
  SceneObject& bus = object("bus", Vec3(0));
  body(bus, true, false);
  box(bus, Vec3(1), !zone_is_trigger);
  recorder(bus, "bus");

  step();  // step 1: apart
  change.in(holder, zone, zone_box);
  step(2);  // steps 2, 3: overlapping
  change.out(holder, zone, zone_box);
  step(2);  // steps 4, 5: apart
  EXPECT_EQ(without_stays(events),
            (std::vector<std::string>{"zone enter bus@2", "bus enter zone@2", "zone exit bus@4", "bus exit zone@4"}));
  EXPECT_EQ(std::count(events.begin(), events.end(), "zone stay bus@3"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Physics, PhysicsStaticChanges,
    ::testing::Combine(
        ::testing::Values(
            StaticChangeCase{"Moved", 5, Vec3(1),
                             [](auto&, SceneObject& z, auto&) { z.transform().set_local_position(Vec3(0.5f, 0, 0)); },
                             [](auto&, SceneObject& z, auto&) { z.transform().set_local_position(Vec3(5, 0, 0)); }},
            StaticChangeCase{"MovedWithItsParent", 5, Vec3(1),
                             [](SceneObject& h, auto&, auto&) { h.transform().set_local_position(Vec3(-4.5f, 0, 0)); },
                             [](SceneObject& h, auto&, auto&) { h.transform().set_local_position(Vec3(0)); }},
            StaticChangeCase{"Turned", 3, Vec3(1, 1, 6),
                             [](auto&, SceneObject& z, auto&) { z.transform().set_local_rotation(Quat(glm::radians(Vec3(0, 90, 0)))); },
                             [](auto&, SceneObject& z, auto&) { z.transform().set_local_rotation(Quat(1, 0, 0, 0)); }},
            StaticChangeCase{"Resized", 5, Vec3(1),
                             [](auto&, auto&, BoxCollider& b) { b.size = Vec3(10, 1, 1); },
                             [](auto&, auto&, BoxCollider& b) { b.size = Vec3(1); }},
            StaticChangeCase{"CentreMoved", 5, Vec3(1),
                             [](auto&, auto&, BoxCollider& b) { b.center = Vec3(-4.5f, 0, 0); },
                             [](auto&, auto&, BoxCollider& b) { b.center = Vec3(0); }}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Trigger" : "BoxMetByATrigger");
    });

TEST_F(Physics, TriggerNeedsRealOverlapNotJustNearness) {
  SceneObject& bay = object("bay", Vec3(0));
  box(bay, Vec3(1), true);
  recorder(bay, "bay");
  // A 1 cm gap: Bullet already keeps contact points there (within its breaking threshold).
  SceneObject& mover = object("mover", Vec3(1.01f, 0, 0));
  body(mover, true);
  mover.add_component<SphereCollider>();
  step(3);
  EXPECT_TRUE(events.empty());
  mover.transform().set_local_position(Vec3(0.99f, 0, 0));
  step();
  EXPECT_EQ(without_stays(events), std::vector<std::string>{"bay enter mover@4"});
}

TEST_F(Physics, ChildColliderKeepsItsTagAndTellsTheBodyObjectToo) {
  SceneObject& bus = object("bus", Vec3(0));
  body(bus, true);
  recorder(bus, "bus");
  SceneObject& front = object("front", Vec3(0, 0, 2), &bus);
  box(front, Vec3(2, 1, 1));
  recorder(front, "front");
  SceneObject& back = object("back", Vec3(0, 0, -2), &bus);
  box(back, Vec3(2, 1, 1));
  recorder(back, "back");
  SceneObject& bay = object("bay", Vec3(0, 0, 10));
  box(bay, Vec3(2, 1, 1), true);
  recorder(bay, "bay");

  step();
  bus.transform().set_local_position(Vec3(0, 0, 8));  // front over the bay
  step();
  bus.transform().set_local_position(Vec3(0, 0, 12));  // back over the bay
  step();
  EXPECT_EQ(without_stays(events), (std::vector<std::string>{
                                       "front enter bay@2", "bus enter bay@2", "bay enter front@2",
                                       "front exit bay@3", "bus exit bay@3", "bay exit front@3",
                                       "back enter bay@3", "bus enter bay@3", "bay enter back@3",
                                   }));
}

TEST_F(Physics, DisabledComponentsStillGetTriggerCallbacks) {
  SceneObject& bay = object("bay", Vec3(0));
  box(bay, Vec3(1), true);
  recorder(bay, "bay").set_enabled(false);
  SceneObject& mover = object("mover", Vec3(0));
  body(mover, true);
  box(mover);
  step();
  EXPECT_EQ(without_stays(events), std::vector<std::string>{"bay enter mover@1"});
}

struct LeaveCase {
  const char* name;
  std::function<void(SceneObject&)> leave, come_back;
};
void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }


class PhysicsLeaving : public Physics, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(PhysicsLeaving, ColliderThatLeavesGetsNoExit) {
  SceneObject& bay = object("bay", Vec3(0));
  box(bay, Vec3(1), true);
  recorder(bay, "bay");
  SceneObject& mover = object("mover", Vec3(0));
  body(mover, true);
  box(mover);
  step(2);
  events.clear();

  GetParam().leave(mover);
  step(2);
  EXPECT_TRUE(events.empty()) << "no exit for a collider that went away";

  if (!GetParam().come_back) return;
  GetParam().come_back(mover);
  step();
  EXPECT_EQ(without_stays(events), std::vector<std::string>{"bay enter mover@5"}) << "coming back is a new overlap";
}

INSTANTIATE_TEST_SUITE_P(
    Physics, PhysicsLeaving,
    ::testing::Values(LeaveCase{"SwitchedOff", [](SceneObject& o) { o.set_active(false); },
                                [](SceneObject& o) { o.set_active(true); }},
                      LeaveCase{"ColliderDisabled",
                                [](SceneObject& o) { o.get_component<BoxCollider>()->set_enabled(false); },
                                [](SceneObject& o) { o.get_component<BoxCollider>()->set_enabled(true); }},
                      LeaveCase{"Destroyed", [](SceneObject& o) { o.world().destroy(o); }, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

class PhysicsDispatchLeave : public Physics, public ::testing::WithParamInterface<bool> {};

TEST_P(PhysicsDispatchLeave, ObjectGoneDuringDispatchGetsNothingMore) {
  // Pairs go in collider creation order: (t1, mover) before (t2, mover).
  SceneObject& t1 = object("t1", Vec3(0));
  box(t1, Vec3(1), true);
  recorder(t1, "t1");
  SceneObject& t2 = object("t2", Vec3(0.2f, 0, 0));
  box(t2, Vec3(1), true);
  recorder(t2, "t2");
  SceneObject& mover = object("mover", Vec3(0));
  body(mover, true);
  box(mover);
  mover.add_component<Leaver>().destroy = GetParam();
  recorder(mover, "mover");

  step();
  EXPECT_EQ(events, std::vector<std::string>{"t1 enter mover@1"});
  if (GetParam()) {
    step(2);
    EXPECT_EQ(events, std::vector<std::string>{"t1 enter mover@1"});
  } else {
    mover.set_active(true);  // back before the next step: a new overlap
    step();
    EXPECT_EQ(events, (std::vector<std::string>{"t1 enter mover@1", "t1 enter mover@2"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Physics, PhysicsDispatchLeave, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Destroyed" : "SwitchedOff"; });


// Trigger overlaps of boxes are decided by the boxes' exact shapes, turned as they are: a trigger
// turned 45 degrees reaches sqrt(2)/2 from its centre along x, a face only 0.5.
TEST_F(Physics, TurnedBoxTriggersOverlapByTheirExactShape) {
  struct Case {
    const char* name;
    float x;       // centre of the trigger along x; the kinematic box sits at the origin
    Vec3 euler;    // the trigger's turn, degrees
    bool overlaps;
  };
  const Case cases[] = {
      {"face to face, apart", 1.02f, Vec3(0), false},
      {"face to face, in", 0.98f, Vec3(0), true},
      {"corner in", 1.15f, Vec3(0, 45, 0), true},
      {"corner short", 1.26f, Vec3(0, 45, 0), false},
      {"edge in, turned about two axes", 1.25f, Vec3(45, 45, 0), true},
      {"edge short, turned about two axes", 1.40f, Vec3(45, 45, 0), false},
      {"faces just touching", 1.0f, Vec3(0), true},
      {"centre inside, turned", 0.3f, Vec3(30, 20, 10), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stop();
    start();
    events.clear();
    SceneObject& mover = object("mover", Vec3(0, 5, 0));
    box(mover);
    body(mover, true, false);
    SceneObject& zone = object("zone", Vec3(c.x, 5, 0));
    zone.transform().set_local_rotation(Quat(glm::radians(c.euler)));
    box(zone, Vec3(1), true);
    recorder(zone, "zone");
    step(2);
    bool entered = std::find(events.begin(), events.end(), "zone enter mover@1") != events.end();
    EXPECT_EQ(entered, c.overlaps);
  }
}

TEST_F(Physics, BodyOfSeveralBoxesMeetsTriggersByEachBox) {
  // Two boxes with a gap between them: a trigger in the gap lies within the body's bounds but
  // touches neither box.
  SceneObject& bus = object("bus", Vec3(0, 5, 0));
  body(bus, true, false);
  recorder(bus, "bus");
  box(object("front", Vec3(1.5f, 0, 0), &bus));
  box(object("back", Vec3(-1.5f, 0, 0), &bus));
  // A second such body further on, its front box in a zone of its own.
  SceneObject& van = object("van", Vec3(0, 5, 10));
  body(van, true, false);
  box(object("van front", Vec3(1.5f, 0, 0), &van));
  box(object("van back", Vec3(-1.5f, 0, 0), &van));
  for (auto [name, x, z] : {std::tuple{"gap", 0.0f, 0.0f}, {"nose", 2.2f, 0.0f}, {"tail", -2.2f, 0.0f}, {"van zone", 1.5f, 10.0f}}) {
    SceneObject& zone = object(name, Vec3(x, 5, z));
    box(zone, Vec3(0.8f, 1, 1), true);
    recorder(zone, name);
  }
  step();
  EXPECT_EQ(without_stays(events),
            (std::vector<std::string>{"bus enter nose@1", "nose enter front@1", "bus enter tail@1",
                                      "tail enter back@1", "van zone enter van front@1"}));
  events.clear();
  bus.transform().set_local_position(Vec3(-0.7f, 5, 0));  // the front box over the gap, off the nose
  step();
  EXPECT_EQ(without_stays(events), (std::vector<std::string>{"bus enter gap@2", "gap enter front@2",
                                                             "bus exit nose@2", "nose exit front@2"}));
}

TEST_F(Physics, ListenersThatArriveDuringAnOverlapGetItsStays) {
  SceneObject& zone = object("zone", Vec3(0));
  box(zone, Vec3(1), true);
  SceneObject& mover = object("mover", Vec3(0.5f, 0, 0));
  body(mover, true, false);
  box(object("part", Vec3(0), &mover));
  SceneObject& quiet = object("quiet", Vec3(-0.5f, 0, 0));
  body(quiet, true, false);
  SceneObject& piece = object("piece", Vec3(0), &quiet);
  box(piece);
  SceneObject& other = object("other", Vec3(20, 0, 0));
  body(other, true, false);
  recorder(other, "other");
  step(2);
  EXPECT_TRUE(events.empty());
  recorder(mover, "mover");  // a component added while the pair overlaps
  step();
  EXPECT_EQ(events, std::vector<std::string>{"mover stay zone@3"});
  events.clear();
  piece.transform().set_parent(&other);  // where it was, now a part of a body whose object listens
  step();
  EXPECT_EQ(without_stays(events), std::vector<std::string>{});
  EXPECT_NE(std::find(events.begin(), events.end(), "other stay zone@4"), events.end());
}

}  // namespace
