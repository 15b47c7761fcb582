/*
 * Turns button presses and the saved steering choice into writes on the driven vehicle's input
 * state. Starting up picks the vehicle; each update then re-reads the choice, writes the steering
 * and shows or hides the wheel, while throttle, lights and the trailer request change only when a
 * button operation runs or, for the throttle, when the controls are disabled. The writes go
 * through one lookup that gives null without a vehicle controller, so the controls then do
 * nothing.
 */
#include "level/driving_controls.h"

#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "level/truck_modes.h"
#include "progress/run_state.h"

using namespace engine;

// Points into the controller itself, so callers fetch it anew, test it for null and do not keep
// it.
VehicleInput* MobileInputManager::input_state() const {
  VehicleController* c = vehicleController.get();
  return c ? &c->input : nullptr;
}

void MobileInputManager::set_arrow(bool on) {
  if (SceneObject* a = Arrow.get()) a->set_active(on);
}

void MobileInputManager::start() {
  // The index is read once here; a later change of it does not move the controls to another
  // vehicle.
  int index = GlobalConstant::CarIndex;
  // The scene must list a vehicle with a controller at the chosen index; without one the buttons do nothing.
  if (index >= 0 && static_cast<std::size_t>(index) < Vehicle.size())
    if (SceneObject* v = Vehicle[static_cast<std::size_t>(index)].get())
      vehicleController = v->get_component<VehicleController>();
  // Uses the scheme set in the scene; the first update replaces it with the saved one.
  set_arrow(inputType == InputType::button);
}

void MobileInputManager::update() {
  // The scheme is refreshed first, so a changed setting steers and shows the right control within
  // the same frame.
  checkControlls();
  UpdateSteering();
  SteeringWheel* wheel = steeringWheel.get();
  if (!wheel) return;
  SceneObject* graphic = wheel->graphic.get();
  if (!graphic) return;
  bool want = inputType == InputType::SteeringWheel;
  if (graphic->active_self() != want) graphic->set_active(want);
}

void MobileInputManager::on_disable() {
  if (VehicleInput* in = input_state()) {
    // Lights and the trailer request are toggles, not held buttons, so they keep their state.
    in->throttle = 0;
    in->steering = 0;  // the wheel and the arrow buttons let go of themselves when hidden
  }
}

void MobileInputManager::checkControlls() {
  // The saved numbers are not the enum's values (saved 0 is the wheel, whose enum value is 1), so
  // they are mapped case by case and must not be cast. Without a saved choice the wheel is used.
  switch (world().prefs().get_int("ControlType", 0)) {
    case 0:
      inputType = InputType::SteeringWheel;
      set_arrow(false);
      break;
    case 1:
      inputType = InputType::button;
      set_arrow(true);
      break;
    case 2:
      inputType = InputType::Accelerometer;
      set_arrow(false);
      break;
    default:
      break;  // an unknown scheme keeps the last one
  }
}

void MobileInputManager::UpdateSteering() {
  VehicleInput* in = input_state();
  if (!in) return;
  switch (inputType) {
    case InputType::Accelerometer:
      // A sideways reading of 0.4 with the default sensitivity of 1.5 steers by 0.6; no limit is
      // applied here.
      in->steering = device_acceleration().x * tiltSensitivity;
      break;
    case InputType::SteeringWheel:
      if (SteeringWheel* wheel = steeringWheel.get())
        in->steering = wheel->value();
      else
        log_warning("Steering Wheel is selected as input but no Steering Wheel has been assigned.");
      break;
    case InputType::button:
      in->steering = touch_axis(kHorizontalAxis);
      break;
  }
}

void MobileInputManager::ThrottleDown() {
  // Both pedals share one signed value, so pressing the brake replaces a held throttle's 1 with
  // -1.
  if (VehicleInput* in = input_state()) in->throttle = 1;
  log("Moving");
}

void MobileInputManager::ThrottleUp() {
  if (VehicleInput* in = input_state()) in->throttle = 0;
}

void MobileInputManager::BrakeDown() {
  if (VehicleInput* in = input_state()) in->throttle = -1;
}

void MobileInputManager::BrakeUp() {
  if (VehicleInput* in = input_state()) in->throttle = 0;
}

// The handbrake button brakes like the brake pedal; the package's own handbrake stays unused.
void MobileInputManager::handBrakeDown() { BrakeDown(); }

void MobileInputManager::ToggleHighBeams() {
  if (VehicleInput* in = input_state()) in->full_beam = !in->full_beam;
}

void MobileInputManager::ToggleLowBeams() {
  if (VehicleInput* in = input_state()) in->low_beam = !in->low_beam;
}

void MobileInputManager::EngineStartStop() {
  VehicleController* c = vehicleController.get();
  if (!c) return;
  // The picture is optional: without a button or an image the engine is still switched.
  Image* picture = nullptr;
  if (Button* b = enginstart.get()) picture = b->object().get_component<Image>();
  if (c->engine_running()) {
    if (picture) picture->sprite = enginoff;
    c->stop_engine();
  } else {
    if (picture) picture->sprite = enginon;
    c->start_engine();  // refused without fuel or when wrecked; the engine then stays off
  }
}

void MobileInputManager::ChangeCamera() {
  VehicleController* c = vehicleController.get();
  if (!c) return;
  CameraChanger* changer = c->object().get_component_in_children<CameraChanger>();
  if (!changer || changer->cameras.empty()) return;
  // Steps round the list: with three cameras, index 2 goes to 3 and wraps to 0.
  int next = changer->active_index + 1;
  if (next >= static_cast<int>(changer->cameras.size())) next = 0;
  changer->set_camera(next);
}

void MobileInputManager::TrailerAttachDetach() {
  VehicleInput* in = input_state();
  if (!in) return;
  in->trailer_request = !in->trailer_request;
  // The flag has just been flipped, so the level hears only of presses that switch the request on.
  if (!in->trailer_request) return;
  if (euroTruckLevel* level = euroTruckLevel::Instance.get()) level->TrailerAttachecd();
}

STOPLINE_COMPONENT(MobileInputManager) {
  // The vehicle's controller is not listed, because the start step fills it in.
  t.field<&MobileInputManager::inputType>("inputType")
      .field<&MobileInputManager::steeringWheel>("steeringWheel")
      .field<&MobileInputManager::Arrow>("Arrow")
      .field<&MobileInputManager::tiltSensitivity>("tiltSensitivity")
      .field<&MobileInputManager::Vehicle>("Vehicle")
      .field<&MobileInputManager::enginstart>("enginstart")
      .field<&MobileInputManager::enginon>("enginon")
      .field<&MobileInputManager::enginoff>("enginoff")
      .operation<&MobileInputManager::ThrottleDown>("ThrottleDown")
      .operation<&MobileInputManager::ThrottleUp>("ThrottleUp")
      .operation<&MobileInputManager::BrakeDown>("BrakeDown")
      .operation<&MobileInputManager::BrakeUp>("BrakeUp")
      .operation<&MobileInputManager::handBrakeDown>("handBrakeDown")
      .operation<&MobileInputManager::ToggleHighBeams>("ToggleHighBeams")
      .operation<&MobileInputManager::ToggleLowBeams>("ToggleLowBeams")
      .operation<&MobileInputManager::EngineStartStop>("EngineStartStop")
      .operation<&MobileInputManager::ChangeCamera>("ChangeCamera")
      .operation<&MobileInputManager::TrailerAttachDetach>("TrailerAttachDetach");
}
