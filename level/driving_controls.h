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

  void start() override;
  void update() override;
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
};
