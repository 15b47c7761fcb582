#pragma once
// A simulated Android environment for the desktop and the tests: the player class with its current
// activity, a package manager listing the packages named in the settings, intents and URIs, an
// activity that records the intents it is asked to start, and the sound-pool plugin class. Every
// call through the bridge is written to a call record that tests read.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/android/bridge.h"
#include "engine/core/world.h"

namespace engine::android {

/// An intent as the simulated activity received it.
struct StartedIntent {
  std::string action;
  std::string type;
  std::string data;                                  // the URI set with setData, or empty
  std::vector<std::pair<std::string, std::string>> extras;  // in the order they were put
};

/// The sound-pool plugin's class name.
inline constexpr std::string_view kSoundPoolClass = "com.pelmar.soundpool.SoundPoool";

class SimulatedAndroid : public JavaBridge, public FrameService {
 public:
  /// Installed packages are given here (the desktop takes them from the setting "android_installed_packages").
  explicit SimulatedAndroid(std::vector<std::string> installed_packages = {});
  ~SimulatedAndroid() override;

  JObject new_object(std::string_view class_name, const std::vector<JValue>& args) override;
  JValue get_static(std::string_view class_name, std::string_view field) override;
  JValue call_static(std::string_view class_name, std::string_view method, const std::vector<JValue>& args) override;

  /// Every call through the bridge, in order, as "Class.method(args)", "new Class(args)",
  /// "Class.field" for static fields and "Class#field" for object fields.
  const std::vector<std::string>& calls() const { return state_->calls; }
  /// The intents the activity was asked to start, in order.
  const std::vector<StartedIntent>& started_intents() const { return state_->started; }
  /// How many plugin objects were told "initSound" with the current activity.
  int sound_pool_inits() const { return state_->sound_pool_inits; }
  /// The installed packages (tests may change them).
  std::vector<std::string>& installed_packages() { return state_->installed; }
  /// Called with each intent the activity is asked to start, after it is recorded (a web page hands
  /// a shared picture to the browser as a download).
  void on_intent_started(std::function<void(const StartedIntent&)> handler) { state_->on_started = std::move(handler); }
  void clear_record() {
    state_->calls.clear();
    state_->started.clear();
  }

  /// What the simulated objects share; it lives as long as the longest-kept object.
  struct State {
    std::vector<std::string> installed;
    std::vector<std::string> calls;
    std::vector<StartedIntent> started;
    int sound_pool_inits = 0;
    JObject activity;
    std::function<void(const StartedIntent&)> on_started;
  };

 private:
  std::shared_ptr<State> state_;
};

/// The packages named in a comma-separated setting value (empty pieces dropped).
std::vector<std::string> package_list(std::string_view setting);

}  // namespace engine::android
