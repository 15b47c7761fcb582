#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ads/ads.h"
#include "engine/core/log.h"
#include "engine/core/scene_manager.h"
#include "engine/setup/setup.h"
#include "engine/core/world.h"
#include "engine/android/simulated.h"
#include "engine/net/web.h"
#include "engine/physics/physics.h"
#include "engine/tween/tween.h"
#include "engine/ui/events.h"

namespace testing_support {

/// Assets of the project (scenes, templates, settings).
std::filesystem::path assets_dir();

/// A fresh world per test, set up as the game sets up a launch (`engine::setup`: every subsystem, class-wide
/// values back at their launch values), with null back ends, a temporary data folder, a fixed seed, a quiet
/// log, the scripted advertising network and the device clock. Time is driven by hand at a fixed frame time.
class WorldTest : public ::testing::Test {
 protected:
  static constexpr double kFrame = 1.0 / 60.0;

  void SetUp() override;
  void TearDown() override;

  engine::World& world() { return *world_; }
  /// The event system (a screen of the reference resolution unless a window sets another).
  engine::InputEvents& events() { return *world_->subsystem<engine::InputEvents>(); }
  /// The simulated Android environment behind the Java bridge (no packages installed at first).
  engine::android::SimulatedAndroid& android() { return *world_->subsystem<engine::android::SimulatedAndroid>(); }
  /// The world's scripted advertising network (calls recorded, events sent on demand).
  engine::ScriptedAdNetwork& ads() { return *world_->subsystem<engine::ScriptedAdNetwork>(); }
  /// Presses an element as a finger does: down and up on its centre through the event system,
  /// handled at once (one frame runs first when the element is not laid out yet, as one shown
  /// within this frame is not); fails, pressing nothing, when it is not shown, is behind a modal
  /// layer or something else covers its centre.
  ::testing::AssertionResult tap(engine::SceneObject* element);
  /// Runs `n` frames of `dt` seconds.
  void frames(int n, double dt = kFrame);
  /// Runs frames of `dt` until `seconds` of real time have passed.
  void run_for(double seconds, double dt = kFrame);
  /// Runs frames of `dt` (sleeping a millisecond between them, so that loopback servers get time)
  /// until `done` holds or `wall_seconds` of wall-clock time have passed; returns `done()`.
  bool run_until(const std::function<bool()>& done, double wall_seconds = 10, double dt = kFrame);
  /// Error lines logged since the test began.
  std::vector<std::string> errors() const;
  /// Every logged line since the test began.
  const std::vector<std::string>& log_lines() const { return lines_; }
  /// Starts again with an empty world on the same data folder (an application restart).
  void restart_world();

  std::filesystem::path data_dir;
  /// The advertising network the next (re)started world gets: the scripted one unless a test asks for
  /// the simulated network of the game.
  engine::SetupOptions::Ads ad_network = engine::SetupOptions::Ads::Scripted;
  std::uint64_t seed = 12345;
  /// The assets the world reads (the project's own unless a test points elsewhere and restarts).
  std::filesystem::path assets = assets_dir();

 private:
  void make_world();
  void drop_world();
  std::unique_ptr<engine::World> world_;
  std::vector<std::string> lines_;
  std::vector<engine::LogType> types_;
  int subscription_ = 0;
};

}  // namespace testing_support
