/*
 * Turns touch buttons, keys and the chosen steering scheme into values in the driven vehicle's
 * input state. start() picks the vehicle and finds the pedal keys, which the button handlers rely
 * on. Steering is written in update(), after the scheme has been read from the saved settings.
 * Pedals take one of two ways: a screen press writes the throttle at once, while a key press only
 * sets a target that fixed_update() moves the value towards. Both ways share one signed throttle,
 * positive for gas and negative for brake.
 */
#include "level/driving_controls.h"

#include <algorithm>

#include "engine/core/input.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "level/truck_modes.h"
#include "progress/run_state.h"

using namespace engine;

// Points into the controller itself, so a write reaches the vehicle's input directly. It is null
// while no controller is known, and each caller checks for that.
VehicleInput* MobileInputManager::input_state() const {
  VehicleController* c = vehicleController.get();
  return c ? &c->input : nullptr;
}

void MobileInputManager::set_arrow(bool on) {
  if (SceneObject* a = Arrow.get()) a->set_active(on);
}

void MobileInputManager::start() {
  int index = GlobalConstant::CarIndex;
  // The scene must list a vehicle with a controller at the chosen index; without one the buttons do nothing.
  if (index >= 0 && static_cast<std::size_t>(index) < Vehicle.size())
    if (SceneObject* v = Vehicle[static_cast<std::size_t>(index)].get())
      vehicleController = v->get_component<VehicleController>();
  set_arrow(inputType == InputType::button);
  // The keys are looked up once here, so a key button changed later is not noticed.
  throttle_key_ = key_of("ThrottleDown");
  brake_key_ = key_of("BrakeDown");
}

Key MobileInputManager::key_of(std::string_view operation) const { return key_below(object(), operation); }

// Searches depth first for an object with both a button and a key button, whose press calls
// `operation` on this very component. The range check on the key keeps the cast to Key valid.
Key MobileInputManager::key_below(const SceneObject& o, std::string_view operation) const {
  const Button* b = o.get_component<Button>();
  const KeyButton* k = o.get_component<KeyButton>();
  if (b && k && k->key >= 0 && k->key < static_cast<int>(Key::Count))
    for (const Binding& binding : b->on_down)
      if (binding.op && binding.op->name == operation && binding.target.get() == this) return static_cast<Key>(k->key);
  // Children last first, as a walk by a stack of pending objects would take them; no list is made.
  const auto& children = o.transform().children();
  for (auto child = children.rbegin(); child != children.rend(); ++child)
    if (Key found = key_below(**child, operation); found != Key::Count) return found;
  return Key::Count;
}

// A value of 0 is a release, anything else a press. Key::Count stands for no key, so a press
// passed with it is handled as one on the screen.
void MobileInputManager::pedal(float value, Key key) {
  VehicleInput* in = input_state();
  if (!in) return;
  // A press comes from the key when the key is down as it arrives; a release goes where the press came from.
  bool by_key = value != 0 ? key != Key::Count && input().key(key) : foot_;
  // Only the target changes here. On a release `foot_` stays true, so that fixed_update() can
  // still ease the value down to 0.
  if (by_key) {
    foot_ = true;
    foot_target_ = value;
    return;
  }
  // Ends any key movement under way; otherwise fixed_update() would pull the value just written
  // back towards the old target.
  foot_ = false;
  foot_target_ = 0;
  in->throttle = value;
}

void MobileInputManager::fixed_update() {
  VehicleInput* in = input_state();
  if (!foot_ || !in) return;
  const float dt = world().fixed_delta_time();
  auto toward = [dt](float v, float target, float seconds) {
    // Throttle runs from -1 to 1, so a step of 2 crosses the whole range at once when the time is
    // zero or less.
    float step = seconds > 0 ? dt / seconds : 2.0f;
    return v < target ? std::min(v + step, target) : std::max(v - step, target);
  };
  // Going from full throttle to the brake key with steps of 0.02 s and the default times, the
  // value falls by 0.1 a step to 0, then moves by 0.08 a step to -1.
  float v = in->throttle;
  if ((v > 0 && foot_target_ <= 0) || (v < 0 && foot_target_ >= 0))
    v = toward(v, 0, pedalFall);  // off one pedal before the other
  else if (foot_target_ != 0)
    v = toward(v, foot_target_, foot_target_ > 0 ? throttleRise : brakeRise);
  in->throttle = v;
  // The exact comparison with 0 works because toward() clamps to its target and so lands on it.
  // Until then the foot stays in charge.
  if (v == 0 && foot_target_ == 0) foot_ = false;
}

void MobileInputManager::update() {
  // The scheme is read before the steering is written, so a changed setting takes effect in the
  // same frame.
  checkControlls();
  UpdateSteering();
  SteeringWheel* wheel = steeringWheel.get();
  if (!wheel) return;
  SceneObject* graphic = wheel->graphic.get();
  if (!graphic) return;
  bool want = inputType == InputType::SteeringWheel;
  if (graphic->active_self() != want) graphic->set_active(want);
}

// The foot state is cleared even without a vehicle; if it stayed set, fixed_update() would press
// the pedal again once the controls come back.
void MobileInputManager::on_disable() {
  foot_ = false;
  foot_target_ = 0;
  if (VehicleInput* in = input_state()) {
    in->throttle = 0;
    in->steering = 0;  // the wheel and the arrow buttons let go of themselves when hidden
  }
}

void MobileInputManager::checkControlls() {
  // The saved numbers differ from the enum's own: 0 is the wheel (enum 1), 1 the buttons (enum 2)
  // and 2 tilting (enum 0), so the value can't simply be cast. With nothing saved the wheel is
  // used.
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
      // With the default sensitivity of 1.5, a reading of 0.4 steers by 0.6.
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
  pedal(1, throttle_key_);
  log("Moving");
}

void MobileInputManager::ThrottleUp() { pedal(0, throttle_key_); }

void MobileInputManager::BrakeDown() { pedal(-1, brake_key_); }

void MobileInputManager::BrakeUp() { pedal(0, brake_key_); }

// The handbrake button brakes like the brake pedal pressed on the screen; the package's own
// handbrake stays unused.
void MobileInputManager::handBrakeDown() { pedal(-1, Key::Count); }

void MobileInputManager::ToggleHighBeams() {
  if (VehicleInput* in = input_state()) in->full_beam = !in->full_beam;
}

void MobileInputManager::ToggleLowBeams() {
  if (VehicleInput* in = input_state()) in->low_beam = !in->low_beam;
}

void MobileInputManager::EngineStartStop() {
  VehicleController* c = vehicleController.get();
  if (!c) return;
  Image* picture = nullptr;
  if (Button* b = enginstart.get()) picture = b->object().get_component<Image>();
  // The choice follows the engine's real state and not the picture, so an engine that has stopped
  // by itself is started by the next press.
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
  // Steps to the next camera and wraps round: with three cameras, index 2 is followed by 0.
  int next = changer->active_index + 1;
  if (next >= static_cast<int>(changer->cameras.size())) next = 0;
  changer->set_camera(next);
}

void MobileInputManager::TrailerAttachDetach() {
  VehicleInput* in = input_state();
  if (!in) return;
  // Each press flips the request. The level is told only when the request turns on; the press that
  // withdraws it ends here.
  in->trailer_request = !in->trailer_request;
  if (!in->trailer_request) return;
  if (euroTruckLevel* level = euroTruckLevel::Instance.get()) level->TrailerAttachecd();
}

// start() searches the buttons for the operation names "ThrottleDown" and "BrakeDown", so those
// two must stay the same in both places. `vehicleController` is not listed because start() fills
// it.
STOPLINE_COMPONENT(MobileInputManager) {
  t.field<&MobileInputManager::inputType>("inputType")
      .field<&MobileInputManager::steeringWheel>("steeringWheel")
      .field<&MobileInputManager::Arrow>("Arrow")
      .field<&MobileInputManager::tiltSensitivity>("tiltSensitivity")
      .field<&MobileInputManager::Vehicle>("Vehicle")
      .field<&MobileInputManager::enginstart>("enginstart")
      .field<&MobileInputManager::enginon>("enginon")
      .field<&MobileInputManager::enginoff>("enginoff")
      .field<&MobileInputManager::throttleRise>("throttleRise")
      .field<&MobileInputManager::brakeRise>("brakeRise")
      .field<&MobileInputManager::pedalFall>("pedalFall")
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
