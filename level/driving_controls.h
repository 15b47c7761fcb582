#pragma once
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/ui/ui.h"
#include "engine/vehicle/controls.h"
#include "engine/vehicle/vehicle.h"

/// The gameplay scene's touch driving controls: feeds the driven vehicle's input state from the
/// chosen steering scheme every frame and serves the pedal, light, engine, camera and trailer buttons.
class MobileInputManager : public engine::Component {
 public:
  enum class InputType { Accelerometer = 0, SteeringWheel = 1, button = 2 };
  friend constexpr InputType enum_last(InputType) { return InputType::button; }

  /// The active steering scheme; follows the saved "ControlType" every frame.
  InputType inputType = InputType::SteeringWheel;
  engine::Ref<engine::SteeringWheel> steeringWheel;
  /// The driven vehicle's controller, taken from `Vehicle[CarIndex]` when the component starts.
  engine::Ref<engine::VehicleController> vehicleController;
  /// The left and right arrow buttons.
  engine::Ref<engine::SceneObject> Arrow;
  float tiltSensitivity = 1.5f;
  /// The gameplay scene's vehicles, indexed by the chosen vehicle index.
  std::vector<engine::Ref<engine::SceneObject>> Vehicle;
  /// The engine button; its image shows `enginon` after a start request and `enginoff` after a stop request.
  engine::Ref<engine::Button> enginstart;
  std::string enginon;
  std::string enginoff;
  /// Pedals worked by a key (or a game controller's trigger, which holds the key) act like a foot:
  /// the value rises while the key is held, taking this many seconds from released to full
  /// throttle, and these for the brake, and falls back to released in `pedalFall` seconds once the
  /// key is let go, so a tap creeps and a hold drives. Pedals pressed on the screen write their
  /// values at once.
  float throttleRise = 0.6f;
  float brakeRise = 0.25f;
  float pedalFall = 0.2f;

  void start() override;
  void update() override;
  /// Moves a pedal worked by a key towards where the key holds it, every physics step.
  void fixed_update() override;
  /// The controls hide (countdown failed, turntable, level over): what was held is let go, so that
  /// no pedal or steering stays latched while no button can release it.
  void on_disable() override;

  // Buttons.
  void ThrottleDown();
  void ThrottleUp();
  void BrakeDown();
  void BrakeUp();
  void handBrakeDown();
  void ToggleHighBeams();
  void ToggleLowBeams();
  void EngineStartStop();
  void ChangeCamera();
  void TrailerAttachDetach();

  // Every frame.
  /// Applies the saved "ControlType" to the scheme and the arrow buttons.
  void checkControlls();
  /// Writes the steering value of the active scheme into the input state.
  void UpdateSteering();

 private:
  engine::VehicleInput* input_state() const;
  void set_arrow(bool on);
  /// Works a pedal: by a key, it becomes where the foot goes (`foot_`); on the screen, the value.
  void pedal(float value, engine::Key key);
  /// The key of the key button on the button under this component that calls `operation`, or Count.
  engine::Key key_of(std::string_view operation) const;
  engine::Key key_below(const engine::SceneObject& o, std::string_view operation) const;
  engine::Key throttle_key_ = engine::Key::Count, brake_key_ = engine::Key::Count;
  bool foot_ = false;        // a key works the pedals: the value follows `foot_target_`
  float foot_target_ = 0;
};
