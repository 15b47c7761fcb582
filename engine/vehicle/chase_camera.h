#pragma once
#include "engine/core/component.h"

namespace engine {

/// A driving camera that follows the object it sits under (its parent, the vehicle) smoothly and
/// can be zoomed. The scene's own offset of the camera object is replaced by this one's framing:
/// - chase view: `distance` behind and `height` above the vehicle, looking at a point `look_ahead`
///   before it at `look_height`;
/// - top view (`top_view`): straight above, the vehicle's heading pointing up the screen, just high
///   enough for the camera's vertical field of view to show from `behind` metres behind the vehicle
///   to `ahead` metres ahead of it (whatever the window's aspect).
/// The followed point and heading catch up with the vehicle at `follow_rate` and `turn_rate` (per
/// second, exponentially), in game time; a jump farther than `snap_distance` (a reset, a rewind) is
/// followed at once. While the camera is on, `Input::zoom` (mouse wheel, pinch) scales the distance
/// by `zoom_step` a notch, between `min_zoom` and `max_zoom` (1: the framing above).
/// The chase view never looks out of a wall: when a static collider lies between the vehicle (at
/// `look_height`) and the camera, the arm shortens at once to stop `wall_gap` before it, and
/// lengthens again at `follow_rate` once the way is clear.
///
/// The game may name a point to keep in view beside the vehicle each frame (`frame`, a bay the
/// vehicle is pulling into, with a weight 0..1): the chase view then rises by `frame_raise` and
/// draws back by `frame_pull` (shares of its height and distance, at weight 1), and the top view
/// centres between the vehicle and the point, high enough to show both. The weight eases in and
/// out at `frame_rate` per second; a frame without a call eases it out.
class ChaseCamera : public Component {
 public:
  bool top_view = false;
  float distance = 14;
  float height = 6;
  float look_ahead = 6;
  float look_height = 1.5f;
  float behind = 10;
  float ahead = 40;
  float follow_rate = 8;
  float turn_rate = 4;
  float snap_distance = 20;
  float zoom = 1;
  float zoom_step = 0.1f;
  float min_zoom = 0.5f;
  float max_zoom = 2.5f;
  float wall_gap = 0.4f;
  float frame_raise = 0.45f;
  float frame_pull = 0.2f;
  float frame_rate = 1.5f;

  /// Keeps `point` in view this frame, as much as `weight` (0..1) says.
  void frame(const Vec3& point, float weight);
  /// The framing's eased weight now.
  float framing() const { return frame_weight_; }

  /// Takes the vehicle's pose at once (the next frame starts from there).
  void snap();

  void on_enable() override;
  void late_update() override;

 private:
  void place();
  /// The chase view's eye drawn in toward `pivot` so that no wall stands between them.
  Vec3 clear_of_walls(const Vec3& pivot, const Vec3& eye);
  Vec3 focus_ = Vec3(0);  // the followed point on the ground, world space
  float yaw_ = 0;         // the followed heading, radians about +y
  bool placed_ = false;
  float arm_ = 1;         // the share of the chase view's arm in use, 0..1
  Vec3 frame_point_ = Vec3(0);
  float frame_wanted_ = 0;  // this frame's weight, asked by `frame`
  float frame_weight_ = 0;  // eased toward it
};

}  // namespace engine
