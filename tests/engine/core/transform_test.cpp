/*
 * Compares the world pose that Transform reports with one worked out afresh from the local poses
 * up the parent chain. Two recursive helpers build the expected matrix and rotation, and a third
 * function checks position, forward and up against them. The test builds a chain of three objects
 * and a separate fourth, then applies a list of changes to them one after another. After each
 * change the leaf and its parent are read, so a pose kept from before the change shows up as a
 * mismatch.
 */
#include <functional>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "support/harness.h"

using namespace engine;

namespace {

/// The world matrix of an object, composed from the local poses up its chain.
glm::mat4 world_matrix(const SceneObject& o) {
  const Transform& t = o.transform();
  // Read from right to left: scale, then rotation, then translation. A parent's matrix goes on the
  // left in the same way, so at the first read middle's offset (0, 1, 4) is scaled by top's (2, 1,
  // 0.5) to (0, 1, 2) before top's rotation and position apply.
  glm::mat4 local = glm::translate(glm::mat4(1), t.local_position()) * glm::mat4_cast(t.local_rotation()) *
                    glm::scale(glm::mat4(1), t.local_scale());
  return t.parent() ? world_matrix(*t.parent()) * local : local;
}

/// The world rotation: the local rotations up the chain (scales do not turn it).
Quat world_rotation(const SceneObject& o) {
  const Transform& t = o.transform();
  // Kept apart from the matrix because an uneven scale above a turned child, as top has here,
  // skews the matrix axes, and they would no longer give a pure rotation.
  return t.parent() ? world_rotation(*t.parent()) * t.local_rotation() : t.local_rotation();
}

// The expected pose uses the local values as they stand after the change, so a world setter such
// as set_position passes only if the local pose it stores leads back to the world pose reported.
void expect_pose_follows_chain(const SceneObject& o, const std::string& change) {
  const glm::mat4 m = world_matrix(o);
  const Vec3 at = o.transform().position();
  const Vec3 forward = o.transform().forward(), up = o.transform().up();
  const Vec3 want_forward = world_rotation(o) * Vec3(0, 0, 1), want_up = world_rotation(o) * Vec3(0, 1, 0);
  for (int k = 0; k < 3; ++k) {
    // glm stores matrices by column, so m[3] is the translation column.
    EXPECT_NEAR(at[k], m[3][k], 1e-4f) << change << ": position " << k;
    EXPECT_NEAR(forward[k], want_forward[k], 1e-4f) << change << ": forward " << k;
    EXPECT_NEAR(up[k], want_up[k], 1e-4f) << change << ": up " << k;
  }
}

}  // namespace

class TransformPose : public testing_support::WorldTest {};

// The world pose is kept between reads: every kind of change to the object or any object above it,
// and every change of the chain itself, shows in the next read (of the object and of its parent).
TEST_F(TransformPose, FollowsEveryChangeAtOrAboveTheObject) {
  SceneObject& top = world().create_object("top");
  SceneObject& middle = world().create_object("middle", &top);
  SceneObject& leaf = world().create_object("leaf", &middle);
  SceneObject& other = world().create_object("other");
  top.transform().set_local_position(Vec3(1, 2, 3));
  top.transform().set_local_rotation(euler_to_quat(Vec3(0, 30, 0)));
  top.transform().set_local_scale(Vec3(2, 1, 0.5f));
  middle.transform().set_local_position(Vec3(0, 1, 4));
  middle.transform().set_local_rotation(euler_to_quat(Vec3(10, 0, 20)));
  leaf.transform().set_local_position(Vec3(3, 0, -1));
  other.transform().set_local_position(Vec3(-5, 0, 7));
  other.transform().set_local_rotation(euler_to_quat(Vec3(0, -45, 0)));

  // The changes add up and their order matters: "the new parent moved" reaches the leaf only
  // because the step before it put middle, with the leaf still below it, under other.
  const struct {
    const char* change;
    std::function<void()> apply;
  } cases[] = {
      {"leaf moved", [&] { leaf.transform().set_local_position(Vec3(0, 2, 2)); }},
      {"leaf turned", [&] { leaf.transform().set_local_rotation(euler_to_quat(Vec3(0, 90, 0))); }},
      {"middle moved", [&] { middle.transform().set_local_position(Vec3(-2, 0, 1)); }},
      {"middle turned", [&] { middle.transform().set_local_rotation(euler_to_quat(Vec3(0, 0, 60))); }},
      {"middle scaled", [&] { middle.transform().set_local_scale(Vec3(3, 3, 3)); }},
      {"top moved", [&] { top.transform().set_local_position(Vec3(10, 0, 0)); }},
      {"top turned", [&] { top.transform().set_local_rotation(euler_to_quat(Vec3(0, 120, 0))); }},
      {"top scaled", [&] { top.transform().set_local_scale(Vec3(1, 4, 1)); }},
      {"leaf placed in the world", [&] { leaf.transform().set_position(Vec3(7, 7, 7)); }},
      {"leaf turned in the world", [&] { leaf.transform().set_rotation(euler_to_quat(Vec3(0, 0, 45))); }},
      {"middle placed in the world", [&] { middle.transform().set_position(Vec3(0, -3, 2)); }},
      {"leaf under another parent", [&] { leaf.transform().set_parent(&other, false); }},
      {"leaf back, keeping its pose", [&] { leaf.transform().set_parent(&middle, true); }},
      {"middle taken off the top", [&] { middle.transform().set_parent(nullptr, false); }},
      {"middle put under another parent", [&] { middle.transform().set_parent(&other, false); }},
      {"the new parent moved", [&] { other.transform().set_local_position(Vec3(0, 0, -9)); }},
  };
  // This read comes before any change, so that a pose may already be kept when the first case
  // runs.
  expect_pose_follows_chain(leaf, "first read");
  for (const auto& c : cases) {
    c.apply();
    // The leaf is read before its parent, so its pose must be right without a read of middle
    // having come first.
    expect_pose_follows_chain(leaf, c.change);
    expect_pose_follows_chain(middle, c.change);
    expect_pose_follows_chain(leaf, std::string(c.change) + ", read again");
  }
}
