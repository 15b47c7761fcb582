#pragma once
// One way to set up a launch: the executable, the test harness and the benchmarks all call
// `setup`, so each of them runs the same subsystems in the same places of the frame.

namespace engine {

class World;

/// Which subsystems a launch gives its World (all by default).
struct SetupOptions {
  /// Rigid bodies, colliders, joints, trigger and collision callbacks (`PhysicsWorld`).
  bool physics = true;
  /// Tweens in step 7 of the frame (`Tweens`).
  bool tweens = true;
  /// The event system: platform events from the window, scripts and replays, in step 4 (`InputEvents`).
  bool input = true;
  /// Web requests and the download cache in step 4 (`Web`).
  bool web = true;
  /// The Java bridge: on the desktop a simulated Android environment (`android::SimulatedAndroid`)
  /// whose installed packages come from the setting "android_installed_packages".
  bool android = true;
  /// Which advertising network the game talks to (`AdNetwork`): none (adverts never load), the
  /// simulated network of the desktop (house adverts drawn over the game), or the scripted one of tests.
  enum class Ads { None, Simulated, Scripted };
  Ads ads = Ads::Simulated;
  /// Sound (`AudioService`): the SDL_mixer device when audible (window runs), falling back to the
  /// silent device with a log line when there is no sound device; the silent device otherwise.
  bool audible = false;
};

/// Starts a launch on `world`: class-wide values go back to their launch values, then the world
/// gets (and owns) each subsystem the options ask for. Code reaches a subsystem through
/// `World::subsystem<T>()`; where a subsystem runs in the frame is fixed by the frame service
/// hooks it implements, never by the order of these lines.
void setup(World& world, const SetupOptions& options = {});

}  // namespace engine
