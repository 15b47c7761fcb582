/*
 * Checks how passengers wait, board, leave and pay, from the fare table up to whole levels. The
 * smaller tests seat passengers by hand, set levelparkingIndex to the stop before the one wanted
 * and start the dropPassenger routine, which moves the index on and lets passengers off over time.
 * Two tests let the autopilot drive a level to its end and watch the fares, the doors and the
 * streets. The last one checks the pool from which waiting passengers are taken.
 */
#include <set>

#include "engine/audio/audio.h"
#include "engine/core/prefs.h"
#include "engine/render/gl_draw.h"
#include "engine/render/render.h"
#include "engine/vehicle/doors.h"
#include "engine/vehicle/vehicle.h"
#include "level/autopilot.h"
#include "level/level_fixture.h"
#include "level/passengers.h"
#include "progress/run_state.h"

using namespace engine;

namespace {

// The rows on vehicle 5 fix the rounding: 201 x 1.5 = 301.5 goes up to 302, while 203 x 1.5 =
// 304.5 goes down to 304, both to the even neighbour. Vehicle 7 gives 299 x 1.7 = 508.3, so 508.
// Indices outside the table, here 8 and -1, leave the base fare unchanged.
TEST(Fares, MultiplierTableRoundsHalvesToEven) {
  struct Case {
    int car, base, fare;
  };
  const Case cases[] = {{0, 201, 201}, {0, 299, 299}, {5, 201, 302}, {5, 203, 304}, {1, 205, 246},
                        {2, 205, 246}, {3, 210, 273}, {4, 250, 350}, {6, 200, 320}, {7, 299, 508},
                        {8, 250, 250}, {-1, 250, 250}};
  for (const Case& c : cases) EXPECT_EQ(fare_for(c.base, c.car), c.fare) << c.car << " " << c.base;
}

class Passengers : public testing_support::GameplayTest {
 protected:
  // Needs load_level() first, since gm is null until then. The reference belongs to the loaded
  // scene and must not be kept across another load.
  levelHandler& handler(int level) { return *gm->levels[static_cast<std::size_t>(level)]->get_component<levelHandler>(); }
  /// Seats `n` passengers in the bus as if they had boarded.
  void seat(levelHandler& h, int n) {
    // The order of passengerSit is the boarding order, and the numbered names let a test look up
    // who left when. Seated passengers are switched off, as they are out of sight in the bus.
    for (int i = 0; i < n; ++i) {
      SceneObject* p = world().instantiate("Passenger1", Vec3(0, 1, 0), Quat(1, 0, 0, 0));
      p->set_name("Seated" + std::to_string(i));
      p->set_active(false);
      h.passengerSit.emplace_back(p);
    }
  }
  // Seated passengers do not count: with three seated, the first drop-off gives 1.
  int walking_out() { return static_cast<int>(world().find_objects_of_type<passengerDrop>().size()); }
};

TEST_F(Passengers, EachStopButTheLastGetsOneToFourWaitingPassengers) {
  load_level(2);  // three stops
  levelHandler& h = handler(2);
  std::set<int> counts;
  // Sixty draws make a missing count very unlikely: with four equally likely values, about one
  // chance in eight million. An exact set also rules out 0 and 5.
  for (int i = 0; i < 60; ++i) {
    h.InstantiatePassanger(2);
    counts.insert(h.pasangerOnStop.back());
  }
  EXPECT_EQ(counts, (std::set<int>{1, 2, 3, 4}));
  std::size_t before = h.pasangerOnStop.size();
  // The last stop adds no entry to pasangerOnStop at all, not an entry of zero.
  h.InstantiatePassanger(h.totalPark);
  EXPECT_EQ(h.pasangerOnStop.size(), before) << "the last stop has nobody waiting";
}

TEST_F(Passengers, AtTheFirstStopNobodyGetsOffAndBoardingOpensAfterOneSecond) {
  load_level(2);
  levelHandler& h = handler(2);
  h.start_routine("dropPassenger");
  // Checked before a frame has run: the routine moves the index on as soon as it starts, ahead of
  // its first wait.
  EXPECT_EQ(h.levelparkingIndex, 1);
  run_for(0.9);
  EXPECT_FALSE(GlobalConstant::sitInBus);
  run_for(0.2);
  EXPECT_TRUE(GlobalConstant::sitInBus);
  EXPECT_EQ(walking_out(), 0);
}

TEST_F(Passengers, IntermediateStopsLetSomeButNeverAllOff) {
  load_level(2);
  levelHandler& h = handler(2);
  std::set<int> seen;
  for (int round = 0; round < 12; ++round) {
    // Clearing the list only drops the references, so those still seated from the last round are
    // destroyed first.
    for (auto& p : h.passengerSit)
      if (p) world().destroy(*p);
    h.passengerSit.clear();
    seat(h, 3);
    h.levelparkingIndex = 1;  // the drop-off of stop 2 of 3
    h.start_routine("dropPassenger");
    // Passengers leave one second apart, starting at once, so 3.5 s would be enough for all three.
    // A third one getting off would show up as a 3 in the set.
    run_for(3.5);
    seen.insert(3 - static_cast<int>(h.passengerSit.size()));
    // Those who got off are no longer in passengerSit, so the loop at the top of the round would
    // miss them.
    for (passengerDrop* d : world().find_objects_of_type<passengerDrop>()) world().destroy(d->object());
    frames(1);
  }
  EXPECT_EQ(seen, (std::set<int>{1, 2}));

  // With one passenger the rule of keeping someone aboard gives way: at least one gets off, and
  // that empties the bus.
  h.passengerSit.clear();
  seat(h, 1);
  h.levelparkingIndex = 1;
  h.start_routine("dropPassenger");
  run_for(2.5);
  EXPECT_TRUE(h.passengerSit.empty()) << "a single seated passenger always gets off";
}

TEST_F(Passengers, AtTheLastStopEveryoneGetsOffInBoardingOrderOneSecondApart) {
  load_level(2);
  levelHandler& h = handler(2);
  seat(h, 3);
  // The routine adds one before it compares, so 2 becomes 3, which is totalPark, and the whole bus
  // empties.
  h.levelparkingIndex = 2;  // the last of three stops comes next
  h.start_routine("dropPassenger");
  // The first passenger leaves within the start_routine call itself, and the others follow after
  // waits of one second. animId numbers them in leaving order from 0.
  EXPECT_EQ(walking_out(), 1);
  EXPECT_EQ(world().find("Seated0")->get_component<passengerDrop>()->animId, 0);
  run_for(1.01);
  EXPECT_EQ(walking_out(), 2);
  EXPECT_EQ(world().find("Seated1")->get_component<passengerDrop>()->animId, 1);
  run_for(1.0);
  EXPECT_EQ(walking_out(), 3);
  EXPECT_EQ(world().find("Seated2")->get_component<passengerDrop>()->animId, 2);
}

/// The autopilot plays a three-stop level with vehicle 5: two drop-offs with fares, boardings,
/// the completion, and the saved cash adds up.
TEST_F(Passengers, AutopilotPlaysAThreeStopLevelAndTheFaresAddUp) {
  load_level(2, 5);
  SceneObject& driver = world().create_object("Autopilot");
  auto& pilot = driver.add_component<Autopilot>();
  std::vector<std::string> lines;
  pilot.report = [&](const std::string& line) { lines.push_back(line); };
  std::vector<int> fares;
  // At 60 frames a second this allows 400 s of play, so a stuck pilot ends in a failure that shows
  // its last report instead of an endless loop.
  for (int i = 0; i < 60 * 400 && !pilot.level_complete(); ++i) frames(1);
  ASSERT_TRUE(pilot.level_complete()) << (lines.empty() ? "no report" : lines.back());
  EXPECT_EQ(pilot.stops_confirmed(), 3);
  // Gives the index of the first report that begins with the text, or lines.size() if there is
  // none. A missing earlier event therefore fails the comparisons below, since no index is greater
  // than the size.
  auto first = [&](const char* start) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(start, 0) == 0) return i;
    return lines.size();
  };
  EXPECT_LT(first("controls shown"), first("stop 1 confirmed")) << "it drives only once the controls are there";
  EXPECT_LT(first("level 2 complete"), first("fares settled")) << "the last stop's fares are waited for";
  int total = 0;
  for (const std::string& line : lines) {
    if (line.rfind("fare paid: ", 0) != 0) continue;
    // The prefix "fare paid: " is 11 characters long, so the number starts there.
    int fare = std::stoi(line.substr(11));
    fares.push_back(fare);
    total += fare;
    // Base fares run from 200 to 299, which vehicle 5 turns into 300 to 448 (448.5 rounded to
    // even).
    EXPECT_GE(fare, fare_for(200, 5));
    EXPECT_LE(fare, fare_for(299, 5));
  }
  EXPECT_FALSE(fares.empty());
  // No cash was saved before, so the first credit starts from the default of 2500. A fare lost
  // between overlapping count-ups would show here as a smaller sum.
  EXPECT_EQ(world().prefs().get_int("cash"), 2500 + total);
  EXPECT_FALSE(gm->levels[2]->active_self());
  EXPECT_TRUE(world().find("LevelComplete2") != nullptr) << "the completion display is shown";
}

/// Played by the autopilot on a two-stop level with the last bus the store sells: the door stands
/// wide open whenever a passenger walks through it, is shut before the bus drives off, and the
/// level's street stays on under the complete panel once the level object has switched off.
TEST_F(Passengers, TheDoorIsOpenWhilePassengersWalkThroughAndTheStreetOutlivesTheLevel) {
  constexpr int kLevel = 7, kBus = 7;
  load_level(kLevel, kBus);
  for (const auto& vehicle : gm->vehicles) {  // every bus the store sells has the door
    auto* d = vehicle->get_component<VehicleDoors>();
    ASSERT_NE(d, nullptr) << vehicle->name();
    ASSERT_EQ(d->leaves.size(), 2u) << vehicle->name();
    // The leaves hang directly on the vehicle, so they move and turn with it.
    for (const auto& leaf : d->leaves) EXPECT_EQ(leaf->transform().parent(), vehicle.get()) << vehicle->name();
  }
  auto* doors = bus->get_component<VehicleDoors>();
  auto& pilot = world().create_object("Autopilot").add_component<Autopilot>();
  AudioListener::clear_played();
  auto door_sounds = [] {
    int n = 0;
    for (const auto& p : AudioListener::played()) n += p.clip == "door";
    return n;
  };
  // Counted from changes of opening(), then compared with the number of door sounds since the log
  // was cleared, so a late, missing or doubled sound fails in the frame where it happens.
  int swings = 0;  // each start of a swing, open or shut, with the door's sound in the same frame
  // The doorway: the model's door (x = 1.25, z from 2.9 to 4.0) and the sweep of its leaves outside it.
  auto in_doorway = [&](SceneObject& passenger) {
    // Moves the passenger's position into the bus's own space, so the fixed box below holds
    // wherever the bus stands and however it is turned. The fourth component of 1 makes the
    // inverse matrix apply the translation too. Height is not tested.
    Vec3 p = glm::inverse(world_matrix(*bus)) * glm::vec4(passenger.transform().position(), 1);
    return passenger.active_in_hierarchy() && p.x > 0.9f && p.x < 2.0f && p.z > 2.9f && p.z < 4.0f;
  };
  // Looks at both directions: those getting off carry passengerDrop, those waiting or boarding
  // carry passengerMoveAndSite.
  auto through_the_door = [&] {
    for (passengerDrop* d : world().find_objects_of_type<passengerDrop>())
      if (in_doorway(d->object())) return true;
    for (passengerMoveAndSite* p : world().find_objects_of_type<passengerMoveAndSite>())
      if (in_doorway(p->object())) return true;
    return false;
  };
  int walking_frames = 0, openings = 0;
  float farthest_not_shut = 0;  // from where the bus stood when its door opened
  bool was_open = false;
  Vec3 stood(0);
  for (int i = 0; i < 60 * 300 && !pilot.level_complete(); ++i) {
    frames(1);
    if (through_the_door()) {
      ++walking_frames;
      ASSERT_GT(doors->openness(), 0.999f) << "a passenger walks through a door that is not wide open, frame " << i;
    }
    // Runs before was_open is updated below, so it catches only the frame in which the door begins
    // to open and records where the bus stood then.
    if (doors->opening() && !was_open) {
      ++openings;
      stood = bus->transform().position();
    }
    if (doors->opening() != was_open) {
      ++swings;
      EXPECT_EQ(door_sounds(), swings) << "the door sounds as it starts to swing, frame " << i;
    }
    was_open = doors->opening();
    // Includes the closing swing: while the door is even slightly open, the distance from the
    // stopping place counts. The largest value must stay under 1.5, so the bus may start to roll
    // but not drive off with the door open.
    if (doors->openness() > 0)
      farthest_not_shut = std::max(farthest_not_shut, glm::length(bus->transform().position() - stood));
  }
  ASSERT_TRUE(pilot.level_complete());
  EXPECT_GT(walking_frames, 60) << "passengers walked through the door";
  EXPECT_EQ(openings, 2) << "once at each stop";
  // One opening and one shutting at each of the two stops.
  EXPECT_EQ(swings, 4);
  EXPECT_LT(farthest_not_shut, 1.5f) << "the door is shut as the bus pulls away";
  run_for(1);
  EXPECT_EQ(doors->openness(), 0);

  EXPECT_FALSE(gm->levels[kLevel]->active_self());
  EXPECT_TRUE(world().find("LevelComplete7")->active_in_hierarchy());
  // The streets are looked up under the controller's parent. The level object is already off, so a
  // street that is still active in the hierarchy cannot hang below it. Only the street of the
  // level played may be on.
  for (int k = 0; k < 12; ++k) {
    SceneObject* street = gm->object().transform().parent()->find_child("Street" + std::to_string(k));
    ASSERT_NE(street, nullptr);
    EXPECT_EQ(street->active_in_hierarchy(), k == kLevel) << "street " << k;
  }
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(Passengers, WaitingPassengersAreCopiesMadeAtTheStartAndWokenWhereTheyAppear) {
  load_level(2);  // three stops: the first two get passengers (the first stop's are out already)
  levelHandler& h = handler(2);
  SceneObject* pool = nullptr;
  for (const auto& o : world().objects())
    if (o->name() == "PassengerPool") pool = o.get();
  ASSERT_NE(pool, nullptr);
  EXPECT_FALSE(pool->active_self());
  // The pool starts with one copy of each character for each of the four places at each stop but
  // the last. With three stops that is 8 copies per character. The first stop's passengers have
  // already left it, hence the subtraction below.
  const std::size_t copies = 4 * static_cast<std::size_t>(h.totalPark - 1) * h.characterPrefebs.size();
  const std::size_t out = static_cast<std::size_t>(h.pasangerOnStop.front());
  ASSERT_EQ(pool->transform().children().size(), copies - out);
  EXPECT_EQ(world().find_objects_of_type<passengerMoveAndSite>().size(), out) << "the other copies sleep";

  // Again and again: a place whose copy of the character drawn was taken gets a new one.
  for (int round = 0; round < 6; ++round) {
    const std::size_t asleep = pool->transform().children().size();
    // Passengers from earlier rounds still stand at the same places, so new ones are told apart by
    // comparing with this list taken just before the call.
    std::vector<passengerMoveAndSite*> before = world().find_objects_of_type<passengerMoveAndSite>();
    h.InstantiatePassanger(2);
    const int n = h.pasangerOnStop.back();
    std::vector<passengerMoveAndSite*> appeared;
    for (passengerMoveAndSite* p : world().find_objects_of_type<passengerMoveAndSite>())
      if (std::find(before.begin(), before.end(), p) == before.end()) appeared.push_back(p);
    ASSERT_EQ(appeared.size(), static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
      // positions holds four places per stop in stop order, so those of stop 2 start at index 4.
      const Vec3 place = h.positions[static_cast<std::size_t>(4 + k)]->transform().position();
      const auto at_place = std::count_if(appeared.begin(), appeared.end(), [&](passengerMoveAndSite* p) {
        return p->transform().position() == place && !p->transform().parent() && p->levelhandler.get() == &h;
      });
      // Exactly one new passenger at each of the first n places: woken at the right spot, detached
      // from the pool and tied to this level's handler.
      EXPECT_EQ(at_place, 1) << "round " << round << ", place " << k;
    }
    // Only the first round must take exactly n copies from the pool. Later a place may draw a
    // character whose copy is already out, and the one made anew does not shrink the pool.
    if (round == 0) {
      EXPECT_EQ(pool->transform().children().size(), asleep - static_cast<std::size_t>(n));
    }
  }
  EXPECT_TRUE(errors().empty()) << errors().front();
}

}  // namespace
