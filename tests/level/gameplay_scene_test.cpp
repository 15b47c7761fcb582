// The shipped gameplay and Autumn scenes, played through their on-screen buttons.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/audio/audio.h"
#include "engine/core/prefs.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/ui/ui.h"
#include "engine/vehicle/chase_camera.h"
#include "engine/vehicle/controls.h"
#include "engine/vehicle/vehicle.h"
#include "level/level_controller.h"
#include "level/mode_selector.h"
#include "level/pickups.h"
#include "level/timer.h"
#include "level/truck_modes.h"
#include "level_fixture.h"
#include "progress/game_data.h"
#include "progress/run_state.h"
#include "system/sound.h"

using namespace engine;

namespace {

// Intro time 2 s, then 5.3 s to the controls.
constexpr double kUntilControls = 7.5;

// Plays the shipped scenes as a player would: a test picks a mode and level, lets simulated time
// pass, presses on-screen buttons found by path and then reads the vehicle, panels and saved
// progress. play() must come before control() or canvas is used, since it loads the scene and
// looks both up afresh. Tests that drive then run for kUntilControls, because the driving controls
// show only after the intro. Progress, hits and settings live in prefs and globals outside the
// scene, so tests set the values they depend on themselves.
class ShippedScene : public testing_support::GameplayTest {
 protected:
  // The mode is saved before the level loads because the scene builds only the saved mode's
  // objects. The canvas has no lookup of its own here: it is taken as the parent of the fail
  // panel.
  void play(int mode, int level, int vehicle = 0) {
    world().prefs().set_int("mode", mode);
    load_level(level, vehicle);
    canvas = gm->failPanel->transform().parent();
    controls = canvas->find_child("MobileControls");
    ASSERT_NE(controls, nullptr);
  }
  // The path descends from `under` through named children, so "CompleteButtons4/Next" picks one
  // level's own Next where several share the name.
  Button& button(SceneObject& under, const std::string& path) {
    SceneObject* o = under.find_child(path);
    EXPECT_NE(o, nullptr) << path;
    return *o->get_component<Button>();
  }
  Button& control(const std::string& name) { return button(*controls, name); }
  VehicleInput& input() { return bus->get_component<VehicleController>()->input; }
  // Heading in degrees about the vertical axis: 0 looks along +z and 90 along +x, the same
  // convention as the atan2(x, z) bearing used for steering.
  float yaw() const { return bus->transform().euler_angles().y; }
  /// Drives a course with a turntable from the start over the turntable to its finish line.
  void drive_over_turntable(int mode, int level);

  // Both point into the loaded scene and are not owned; they are null until play() runs, and a
  // further play() replaces them.
  SceneObject* canvas = nullptr;
  SceneObject* controls = nullptr;
};

TEST_F(ShippedScene, OnlyTheSavedModeIsBuilt) {
  const char* roots[] = {"BusMode", "MonsterTruckMode", "MiniTruckMode", "TruckTrailerMode"};
  // Four loads with four lookups each: a mode's root must exist in its own load and be absent from
  // the other three.
  for (int mode = 0; mode < 4; ++mode) {
    play(mode, 1, 2);
    for (int other = 0; other < 4; ++other)
      EXPECT_EQ(world().find(roots[other]) != nullptr, other == mode) << "mode " << mode << ": " << roots[other];
    EXPECT_EQ(gm->level_index(), 1) << "test mode reaches the controller built from the template";
    EXPECT_TRUE(bus->active_self());
    EXPECT_EQ(controls->find_child("Trailer")->active_self(), mode == 3) << "the trailer button only where trailers are";
    EXPECT_EQ(canvas->find_child("GemsText")->active_self(), mode != 0) << "no gems in the bus levels";
  }
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(ShippedScene, RewindRunsWhileTheButtonIsHeldAndStopsWhenReleased) {
  play(0, 0);
  run_for(kUntilControls);
  ASSERT_TRUE(controls->active_in_hierarchy());
  auto& body = *bus->get_component<RigidBody>();
  control("Rewind").press();
  // The flag and the body's state are read after frames have run, not straight after the press, so
  // that the scene's updates can act on the button.
  frames(2);
  EXPECT_TRUE(GlobalConstant::isPressed);
  EXPECT_TRUE(body.is_kinematic);
  control("Rewind").release();
  frames(2);
  EXPECT_FALSE(GlobalConstant::isPressed);
  EXPECT_FALSE(body.is_kinematic) << "the vehicle drives again";
}

// The street is solid: a bus driven off the road into a house stops at its wall, and the knock
// counts as a hit (once: the counter rests for 3 s).
TEST_F(ShippedScene, ABusDrivenIntoAHouseStopsAtItsWallAndCountsAHit) {
  play(0, 0);
  run_for(kUntilControls);
  // A house along the street (away from the wall behind the start) with nothing else solid in
  // front of it, across the bus's width, on the way to it.
  SceneObject* street = gm->object().transform().parent()->find_child("Street0");
  ASSERT_NE(street, nullptr);
  // Accepts a house only if three rays, cast from 20 m in front of it back towards it, all meet
  // that house first. The rays run 1 m up and at -1.4, 0 and 1.4 m aside, so an obstacle that
  // would catch only one side of the bus also rules the house out.
  auto first_in_the_way = [&](const SceneObject& house) {
    const Transform& t = house.transform();
    if (glm::length(t.position() - bus->transform().position()) < 30) return false;
    for (float aside : {-1.4f, 0.0f, 1.4f}) {
      RaycastHit hit;
      Vec3 from = t.position() + t.forward() * 20.0f + t.right() * aside + Vec3(0, 1, 0);
      // `hit` is read only after the ray has struck something; a miss rejects the house just as
      // another object in front does.
      if (!PhysicsWorld::current()->raycast(from, -t.forward(), 20, hit, RaySees::Statics) ||
          &hit.collider->object() != &house)
        return false;
    }
    return true;
  };
  SceneObject* house = nullptr;
  // Houses are tried by number from House0; the first missing number ends the search through the
  // assertion, so the loop cannot run on.
  for (int k = 0; !house; ++k) {
    SceneObject* h = street->find_child("House" + std::to_string(k));
    ASSERT_NE(h, nullptr) << "no house stands clear in the first street";
    if (first_in_the_way(*h)) house = h;
  }
  ASSERT_TRUE(house->active_in_hierarchy());
  // The wall stands 4 m in front of the house's own position, along its forward direction.
  const Vec3 front = house->transform().forward(), wall = house->transform().position() + front * 4.0f;
  bus->transform().set_position(wall + front * 9.0f + Vec3(0, 0.05f, 0));
  // A half turn in the house's own frame makes the bus face the wall.
  bus->transform().set_rotation(house->transform().rotation() * euler_to_quat(Vec3(0, 180, 0)));
  // A few frames let the bus settle on its wheels, and the check after them shows that placing it
  // did not itself count as a hit.
  frames(5);
  ASSERT_EQ(GlobalConstant::hits, 0);
  control("Throttle").press();
  // Five seconds outlast the counter's 3 s rest, so a bus that kept knocking at the wall could
  // count a second hit and fail the check below.
  run_for(5);
  control("Throttle").release();
  EXPECT_EQ(GlobalConstant::hits, 1);
  // The bus's nose is taken as 5 m ahead of its position. At the start the position is 9 m before
  // the wall, giving -9 + 5 = -4, a nose 4 m short; 0 means touching, and a positive value means
  // inside the wall.
  const float nose_past_wall = glm::dot(wall - bus->transform().position(), front) + 5;
  EXPECT_LT(nose_past_wall, 0.5f) << "the bus's nose stays at the wall";
  EXPECT_LT(glm::length(bus->get_component<RigidBody>()->velocity()), 1.0f) << "it stands against it";
}

// The kerb is a low step the wheels feel: a bus driven slowly off the road rises onto the pavement
// and down again beyond it, and a kerb, part of the ground, is no hit.
TEST_F(ShippedScene, ABusDrivenOverAKerbRisesAndCrossesWithoutAHit) {
  play(0, 0);
  run_for(kUntilControls);
  SceneObject* street = gm->object().transform().parent()->find_child("Street0");
  ASSERT_NE(street, nullptr);
  // A road piece with nothing solid beside it on its right, across the bus's width, for 16 m.
  auto clear_to_the_right = [&](const SceneObject& road) {
    const Transform& t = road.transform();
    if (glm::length(t.position() - bus->transform().position()) < 30) return false;
    // The bus will cross the road sideways, so its width lies along the road: the three rays start
    // at offsets along the road's forward and run to its right.
    for (float along : {-1.4f, 0.0f, 1.4f}) {
      RaycastHit hit;
      if (PhysicsWorld::current()->raycast(t.position() + t.forward() * along + Vec3(0, 1, 0), t.right(), 16, hit,
                                           RaySees::Statics))
        return false;
    }
    return true;
  };
  const SceneObject* road = nullptr;
  // There is no break, so the last piece that qualifies is used.
  for (SceneObject* piece : street->transform().children())
    if (piece->name() == "Road" && clear_to_the_right(*piece)) road = piece;
  ASSERT_NE(road, nullptr) << "no road piece has room beside it in the first street";
  const Transform& t = road->transform();
  bus->transform().set_position(t.position() + Vec3(0, 0.05f, 0));
  // A quarter turn points the bus along the road's right, the direction just checked for
  // obstacles.
  bus->transform().set_rotation(t.rotation() * euler_to_quat(Vec3(0, 90, 0)));
  frames(10);
  ASSERT_EQ(GlobalConstant::hits, 0);
  // Taken after the bus has settled, this height is the baseline for the rise and the descent.
  const float ground = bus->transform().position().y;
  float highest = ground, lowest_on_pavement = 1e9f;
  control("Throttle").press();
  for (int frame = 0; frame < 300; ++frame) {
    frames(1);
    const Vec3 p = bus->transform().position();
    // Metres travelled to the right of the road piece's centre, whatever way the road itself
    // points.
    const float out = glm::dot(p - t.position(), t.right());
    highest = std::max(highest, p.y);
    // The rear is taken as 5 m behind the bus's position, so out between 11.5 and 13.8 puts the
    // rear between 6.5 and 8.8 m from the road's centre. Heights outside that band are left out,
    // because the bus is then still climbing or already coming down.
    if (out > 5 + 6.5f && out < 9.3f + 5 - 0.5f) lowest_on_pavement = std::min(lowest_on_pavement, p.y);
    if (out > 20) break;
  }
  control("Throttle").release();
  EXPECT_GT(glm::dot(bus->transform().position() - t.position(), t.right()), 20) << "it crosses";
  EXPECT_GT(highest, ground + 0.1f) << "it rises onto the pavement";
  EXPECT_GT(lowest_on_pavement, ground + 0.1f) << "it stays up while its rear stands on the pavement";
  EXPECT_NEAR(bus->transform().position().y, ground, 0.05f) << "and comes down to the ground beyond it";
  EXPECT_EQ(GlobalConstant::hits, 0);
}

// Pulling into an open stop, both driving cameras frame its bay; far from it, or on the way at
// speed, they do not.
TEST_F(ShippedScene, TheDrivingCamerasFrameTheOpenBayAsTheBusPullsIn) {
  play(0, 0);
  run_for(kUntilControls);
  pin_bus();
  SceneObject& bay = stop(0, 1);
  ASSERT_TRUE(bay.active_in_hierarchy());
  for (const char* name : {"VehicleCamera", "VehicleCamera1"}) {
    SCOPED_TRACE(name);
    // The name is wrapped in a string so that its text is compared; two plain character pointers
    // would be compared by address.
    bus->get_component<CameraChanger>()->set_camera(std::string(name) == "VehicleCamera" ? 0 : 1);
    auto* chase = bus->find_child(name)->get_component<ChaseCamera>();
    // The far position comes first for both cameras. On the second pass the bus still stands 12 m
    // before the bay, so this also shows that the framing lets go once the bus is moved away.
    place_bus(bay, -60);
    // The framing is given 4 s to settle, and it is checked against limits close to 0 and 1 rather
    // than the exact ends.
    run_for(4);
    EXPECT_LT(chase->framing(), 0.01f) << "far from the bay";
    place_bus(bay, -12);
    run_for(4);
    EXPECT_GT(chase->framing(), 0.95f) << "standing before it";
  }
}

TEST_F(ShippedScene, HandbrakeHoldsWhilePressedAndLetsGoOnRelease) {
  play(0, 0);
  run_for(kUntilControls);
  control("HandBrake").press();
  // No frame runs between press and check: the button writes the throttle at once, -1 while held
  // and 0 on release.
  EXPECT_EQ(input().throttle, -1);
  control("HandBrake").release();
  EXPECT_EQ(input().throttle, 0) << "a tap does not leave the vehicle reversing";
}

TEST_F(ShippedScene, ATurntableOnTheCourseTurnsTheTruckAndStopHandsTheControlsBack) {
  for (int mode = 1; mode <= 3; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    drive_over_turntable(mode, 3);  // the road turns right on a turntable half way
    drive_over_turntable(mode, 11);
  }
}

void ShippedScene::drive_over_turntable(int mode, int level) {
  // Saved before play() so that the level comes up with the arrow buttons the steering below
  // needs.
  world().prefs().set_int("ControlType", 1);  // the arrow buttons
  play(mode, level);
  run_for(kUntilControls);
  if (mode == 3) {
    EXPECT_TRUE(tap(&control("Trailer").object()));  // with the trailer in tow
    frames(30);
    ASSERT_NE(bus->get_component<TrailerCoupling>()->trailer(), nullptr);
  }
  SceneObject& buttons = *canvas->find_child("TurnButtons");
  control("Throttle").press();
  // Throttle stays pressed until the turn buttons appear, for at most 900 frames. The test does
  // not release it, so the zero throttle checked below has to come from the level hiding the
  // controls.
  for (int i = 0; i < 60 * 15 && !buttons.active_self(); ++i) frames(1);
  ASSERT_TRUE(buttons.active_self()) << "the truck reached the turntable";
  EXPECT_FALSE(controls->active_self());
  EXPECT_EQ(input().throttle, 0) << "the hidden pedal was let go";
  auto& body = *bus->get_component<RigidBody>();
  frames(10);
  EXPECT_TRUE(body.is_kinematic) << "it stands locked on the turntable";

  EXPECT_TRUE(tap(&button(buttons, "Turn").object()));
  // Stop is tapped as soon as the heading reaches 89.5 degrees, or after 300 frames at the latest;
  // a truck that does not turn then fails the heading check instead of hanging the test.
  for (int i = 0; i < 60 * 5 && yaw() < 89.5f; ++i) frames(1);
  EXPECT_TRUE(tap(&button(buttons, "Stop").object()));
  EXPECT_NEAR(yaw(), 90, 1);
  EXPECT_TRUE(controls->active_self()) << "the driving controls are back";
  EXPECT_EQ(bus->transform().parent(), gm->object().transform().parent()) << "back among its mode's objects";
  frames(2);
  EXPECT_FALSE(body.is_kinematic);
  EXPECT_FALSE(buttons.active_self());

  // The pedal has to be pressed anew, since the throttle was dropped when the controls were
  // hidden.
  control("Throttle").press();
  SceneObject* finish = gm->levels[static_cast<std::size_t>(level)]->find_child("FinishLine");
  Vec3 goal = finish->transform().position();
  // Steers with the arrow buttons, as a player keeps the truck (and its trailer) on the road.
  Button& left = control("Arrows/Left");
  Button& right = control("Arrows/Right");
  // The finish line going inactive is the sign that it was reached; otherwise the drive ends after
  // 1200 frames.
  for (int i = 0; i < 60 * 20 && finish->active_self(); ++i) {
    Vec3 to = goal - bus->transform().position();
    float bearing = glm::degrees(std::atan2(to.x, to.z)) - yaw();
    // Wraps the difference into -180 to 180 so the truck takes the shorter way round: a goal at
    // -170 with a heading of 170 gives -340, which becomes 20, a small turn to the right.
    bearing = std::remainder(bearing, 360.0f);
    // Both arrows are let go each frame before one is chosen, so they are not held together.
    // Within 2 degrees of the goal neither is pressed and the truck runs straight.
    left.release();
    right.release();
    if (bearing > 2) right.press();
    if (bearing < -2) left.press();
    frames(1);
  }
  left.release();
  right.release();
  EXPECT_FALSE(finish->active_self()) << "driven on to the finish line; stands at " << bus->transform().position().x
                                      << ", " << bus->transform().position().z;
}

TEST_F(ShippedScene, ACountdownCourseDrivenInTimeCompletesAndNeverFails) {
  play(1, 2);
  run_for(kUntilControls);
  auto* countdown = world().find_object_of_type<timer>();
  ASSERT_NE(countdown, nullptr) << "the countdown runs with the controls";
  control("Throttle").press();
  run_for(8);
  SceneObject& complete = *canvas->find_child("CompletePanel");
  EXPECT_TRUE(complete.active_self());
  // The same course left undriven has failed 9.2 s after the controls appear, as the next test
  // shows. These 10 s bring the total to 18, well past that point, so a countdown still running
  // would have raised the fail panel.
  run_for(10);
  EXPECT_FALSE(gm->failPanel->active_self()) << "the countdown stopped when the level completed";
  EXPECT_TRUE(countdown->stopped());
}

TEST_F(ShippedScene, ACountdownRunningOutShowsTheTimeOutMessage) {
  // The reason is a global that outlasts a level, so it is reset to make the message below depend
  // on this run alone.
  GlobalConstant::failReason = 0;
  play(1, 2);
  run_for(kUntilControls + 9.2);
  SceneObject& fail = *gm->failPanel;
  ASSERT_TRUE(fail.active_self());
  EXPECT_TRUE(fail.find_child("TimeUp")->active_self());
  EXPECT_FALSE(fail.find_child("NotAllGems")->active_self()) << "not the stale gems message";
  EXPECT_FALSE(controls->active_self());
}

TEST_F(ShippedScene, ATruckLevelsCompleteButtonsUnlockTheNextLevelOnce) {
  struct Case {
    int mode;
    const char* key;
  };
  // Each truck mode keeps its progress under its own key.
  for (Case c : {Case{1, "monster"}, Case{2, "minitruck"}, Case{3, "truck"}}) {
    play(c.mode, 4);
    // Progress starts below the running level 4, so Next has to raise it to 5; further down it
    // starts at 9, above that level, and Menu must leave it alone.
    world().prefs().set_int(c.key, 2);
    gm->failPanel->transform().parent()->find_child("CompletePanel")->set_active(true);
    SceneObject& panel = *canvas->find_child("CompletePanel");
    ASSERT_TRUE(panel.find_child("CompleteButtons4")->active_in_hierarchy()) << "the running level's own buttons";
    EXPECT_FALSE(panel.find_child("CompleteButtons5")->active_self());
    EXPECT_TRUE(tap(&button(panel, "CompleteButtons4/Next").object()));
    EXPECT_EQ(world().prefs().get_int(c.key), 5) << c.key;
    world().prefs().set_int(c.key, 9);
    canvas->find_child("LoadingPanel")->set_active(false);  // Next's cover, taken off for the other button
    EXPECT_TRUE(tap(&button(panel, "CompleteButtons4/Menu").object()));
    EXPECT_EQ(world().prefs().get_int(c.key), 9) << "replaying an earlier level locks nothing";
  }
}

TEST_F(ShippedScene, AutumnPlaysTheBusLevelsInItsOwnColours) {
  // This test loads the scene itself instead of calling play(), so canvas and controls stay unset.
  // The hook receives the scene's root objects as it is built and forces level 5, which is
  // confirmed after the load.
  world().scenes().set_build_hook([](const std::string&, const std::vector<SceneObject*>& roots) {
    force_test_mode(roots, 5, 1);
  });
  world().prefs().set_int("mode", 2);  // whatever mode was chosen, the garage's scene is a bus scene
  ASSERT_TRUE(world().scenes().load_now("Autumn")) << world().scenes().last_error();
  frames(1);
  ASSERT_NE(GameManager::Instance.get(), nullptr);
  EXPECT_EQ(GameManager::Instance->level_index(), 5);
  EXPECT_NE(world().find("BusMode"), nullptr);
  EXPECT_NE(world().find("Sun"), nullptr);
  SceneObject* city = world().find("CityEnvironment");
  ASSERT_NE(city, nullptr);
  EXPECT_NE(city->get_component<MeshRenderer>()->material().color, Color(0.35f, 0.38f, 0.35f, 1)) << "its own ground";
  // Every street in warm colours: trees in red, orange, gold or brown (no green), houses in warm shades.
  int houses = 0, trees = 0;
  for (SceneObject* part : city->transform().parent()->transform().children()) {
    // rfind with position 0 can match only at the start of the name, so this keeps the parts whose
    // names begin with "Street".
    if (part->name().rfind("Street", 0) != 0) continue;
    for (SceneObject* o : part->transform().children()) {
      auto* look = o->get_component<MeshRenderer>();
      if (!look) continue;  // a kerb is felt, not drawn (the road's model shows it)
      const Color c = look->material().color;
      if (o->name().rfind("Tree", 0) == 0) {
        ++trees;
        // Red must exceed green and green exceed blue: an orange of (0.8, 0.4, 0.1) passes, a
        // green of (0.2, 0.5, 0.1) fails.
        EXPECT_TRUE(c.x > c.y && c.y > c.z) << part->name() << "/" << o->name() << " is not in autumn leaf";
      } else if (o->name().rfind("House", 0) == 0) {
        ++houses;
        // Houses may have two equal channels, so a pale yellow of (0.8, 0.8, 0.6) passes, but a
        // plain grey fails because red must still exceed blue.
        EXPECT_TRUE(c.x >= c.y && c.y >= c.z && c.x > c.z) << part->name() << "/" << o->name() << " is not warm";
      }
    }
  }
  // The colour checks run only on objects that were found, so these counts keep the test from
  // passing on empty streets.
  EXPECT_GT(houses, 12);
  EXPECT_GT(trees, 12);
  EXPECT_TRUE(errors().empty()) << errors().front();
}

}  // namespace

TEST_F(ShippedScene, TheStoredSoundAndQualityChoicesHoldInALevel) {
  struct Case {
    int quality;
    float far_clip;
  };
  // Quality 0 must bring the vehicle camera's far clip to 100 and quality 2 to 1000.
  for (Case c : {Case{0, 100}, Case{2, 1000}}) {
    world().prefs().set_int("Quality", c.quality);
    world().prefs().set_int("sound", 0);
    world().prefs().set_int("music", 0);
    // Listener volume and the record of played clips are shared by all levels. Without the reset,
    // the second pass would start with the 0 left by the first and could not show that loading the
    // level applies the stored choice.
    AudioListener::volume = 1;
    AudioListener::clear_played();
    play(0, 0);
    run_for(kUntilControls);
    EXPECT_FALSE(world().find("Music1") || world().find("Music2")) << "music stored off plays no track";
    // Plays an effect on purpose, so that the volume loop below has at least one record to check.
    world().find_object_of_type<SoundManager>()->btnCollision();
    ASSERT_FALSE(AudioListener::played().empty()) << "an effect of the level";
    for (const PlayRecord& p : AudioListener::played()) EXPECT_EQ(p.volume, 0) << p.clip << " is heard";
    SceneObject* camera = world().find("VehicleCamera");
    ASSERT_NE(camera, nullptr) << "the vehicle camera is on once the controls show";
    EXPECT_EQ(camera->get_component<Camera>()->far_clip, c.far_clip) << "quality " << c.quality;
    EXPECT_EQ(QualitySettings::level(), c.quality);
    EXPECT_EQ(AudioListener::volume, 0) << "sound stored off";
  }
}
