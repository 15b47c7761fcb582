#pragma once
// Driver input of the vehicle package: the on-screen steering wheel, the touch axes fed by arrow
// buttons and the keyboard, the device tilt, and trailer coupling by a physics joint.
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/component.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/ui/events.h"
#include "engine/vehicle/vehicle.h"

namespace engine {

class RigidBody;
class VehicleController;

// ---- steering wheel ----------------------------------------------------------------------------

/// An on-screen steering wheel. A pointer pressed on it and dragged around its centre turns it (right
/// is positive) up to `maximum_angle` either way; once released it turns back to the centre at
/// `return_speed`. Its graphic is rotated to match.
class SteeringWheel : public Component, public PointerHandler {
 public:
  /// Current angle in degrees, positive to the right.
  float angle = 0;
  /// Largest angle either way, degrees.
  float maximum_angle = 200;
  /// How fast a released wheel turns back to the centre, degrees per second of real time.
  float return_speed = 350;
  /// Pointer positions closer than this to the centre (pixels) do not turn the wheel: their bearing is noise.
  float dead_radius = 8;
  /// The interface element drawn as the wheel (its RectTransform and Image object).
  Ref<SceneObject> graphic;

  /// A pointer went down at `offset`: pixels from the wheel's centre, x right, y up.
  void press(const Vec2& offset);
  /// The held pointer moved to `offset`; the wheel turns by the change of its bearing around the centre.
  void drag(const Vec2& offset);
  /// The pointer was lifted; the wheel starts turning back.
  void release();
  /// True while a pointer holds the wheel.
  bool held() const { return held_; }
  /// Angle over maximum angle, -1..1 (0 when the maximum is not positive).
  float value() const;

  void update() override;
  void on_disable() override;

  // The pointer, as the event system passes it (offsets from the element's centre).
  void pointer_down(const PointerEvent& e) override;
  void pointer_drag(const PointerEvent& e) override;
  void pointer_up(const PointerEvent&) override { release(); }

 private:
  void show_angle();
  bool held_ = false;
  bool has_bearing_ = false;
  float bearing_ = 0;        // degrees, clockwise from straight up
  float shown_angle_ = 0;    // last angle given to the graphic
};

// ---- touch axes and tilt -----------------------------------------------------------------------

/// Name of the steering axis fed by the arrow buttons and the left and right keys.
inline constexpr std::string_view kHorizontalAxis = "Horizontal";

/// A virtual axis in -1..1: held buttons pushing it each way, plus (for "Horizontal") the
/// keyboard's right key minus its left key and a game controller's steering stick. Unknown axes
/// read 0. Buttons and keys are digital: no ramp.
float touch_axis(std::string_view name);
/// Holds or lets go of one push on an axis in `direction` (-1 or 1); pushes are counted, so two
/// buttons held the same way need two releases. Axes are made on first use (at most 8 names).
void set_touch_axis_push(std::string_view name, int direction, bool down);

/// The device's acceleration in g, x to the device's right: the input state's tilt, which the
/// event system sets from tilt events (0 at start-up on the desktop, which has no sensor).
Vec3 device_acceleration();

/// Lets go of every axis push and sets the tilt back to 0 (tests, scene changes that drop buttons).
void reset_touch_input();

/// An arrow button of a touch axis: pressing pushes `axis` in `direction` until released.
/// Switching the button off or destroying it releases it, so a hidden button never sticks.
class TouchAxisButton : public Component {
 public:
  /// The axis this button pushes.
  std::string axis = std::string(kHorizontalAxis);
  /// -1 (left / down) or 1 (right / up).
  int direction = 1;

  /// The pointer went down on the button; a second press without a release changes nothing.
  void press();
  /// The pointer was lifted.
  void release();
  /// True between press and release.
  bool held() const { return held_; }

  void on_disable() override;
  ~TouchAxisButton() override;

 private:
  bool held_ = false;
};

// ---- trailer coupling --------------------------------------------------------------------------

class TrailerCoupling;

/// A trailer that a vehicle's coupling can join. Needs a RigidBody on its object.
class Trailer : public Component {
 public:
  /// The hitch point in the trailer's local space.
  Vec3 hitch = Vec3(0, 0.5f, 3);
  /// Where along the trailer (local z) its wheels stand, metres. While towed they grip sideways:
  /// the trailer swings about its hitch so that this point never slides across its heading.
  float axle = -2.5f;

  /// The coupling holding this trailer, or null.
  TrailerCoupling* coupled_to() const { return coupling_.get(); }
  /// The hitch point in world space.
  Vec3 hitch_position() const;

  void on_enable() override;
  void on_disable() override;
  ~Trailer() override;

 private:
  friend class TrailerCoupling;
  Ref<TrailerCoupling> coupling_;
};

/// Joins the vehicle it sits on to a trailer with a `PointJoint` (added to the vehicle at the first
/// coupling) while the vehicle controller's `trailer_request` is set: each physics step with the
/// request set and nothing coupled, the nearest free trailer whose hitch lies within `reach` of this
/// hitch is taken. When the request clears, or either body leaves the simulation, the trailer is let go.
/// While coupled, each step gives the trailer the motion of a semi-trailer behind the hitch as it
/// moves: rolling along its heading at the axle, turning about the hitch (see `Trailer::axle`).
class TrailerCoupling : public Component {
 public:
  ~TrailerCoupling() override;

  /// The tow point in the vehicle's local space.
  Vec3 hitch = Vec3(0, 0.5f, -3);
  /// Largest distance between the two hitch points at which a trailer is taken, metres.
  float reach = 3;

  /// The coupled trailer, or null.
  Trailer* trailer() const { return trailer_.get(); }
  /// The tow point in world space.
  Vec3 hitch_position() const;
  /// Lets go of the trailer now (the request stays as it is and may couple again).
  void release();

  void awake() override;
  void fixed_update() override;
  void on_disable() override;

 private:
  bool couple();
  void guide_trailer();
  Ref<VehicleController> controller_;
  Ref<Trailer> trailer_;
  Ref<RigidBody> own_body_, trailer_body_;
  Ref<PointJoint> joint_;
  HeadingHold trailer_heading_;
};

}  // namespace engine
