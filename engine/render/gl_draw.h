#pragma once
// Draws the 3D world with plain OpenGL 3.3: every active object with an enabled MeshRenderer as a
// simple flat-shaded shape in its material's main colour, seen from the current camera.
#include <cstdint>
#include <string>
#include <string_view>

#include <glm/mat4x4.hpp>

#include "engine/core/object.h"

namespace engine {

class World;
class MeshRenderer;
class Camera;

/// Where the world is seen from in a frame.
struct ViewSetup {
  Vec3 eye = Vec3(0);
  Vec3 forward = Vec3(0, 0, 1);
  Vec3 up = Vec3(0, 1, 0);
  /// Vertical field of view in degrees, clip planes in metres.
  float field_of_view = 60;
  float near_clip = 0.3f;
  float far_clip = 1000;
  /// The camera seen through, or null for the chase and overview views.
  const Camera* camera = nullptr;
};

/// Picks the view of a frame: the current camera; without one a chase view behind the first active
/// object tagged "Player"; without that a fixed overview of the origin.
ViewSetup choose_view(const World& world);

/// Object-to-world matrix of an object (its parents' poses and scales included).
glm::mat4 world_matrix(const SceneObject& object);

/// The shapes the world renderer knows; other mesh names draw as boxes. The models after the bus
/// are in metres, standing on y = 0 with their front towards +z (see models.h).
enum class Shape : std::uint8_t {
  Box, Plane, Sphere, Capsule, Cylinder, Cone, Bus,
  Road, Bay, House, Tree, Lamp, Bench, Bin, Sign, Shelter, Truck, MonsterTruck, MiniTruck, Trailer, Person, BusBody, Wheel, Arm,
  Count
};
/// The shape drawn for a mesh name.
Shape shape_for_mesh(std::string_view mesh);

/// Draws the 3D part of a frame. Needs a current OpenGL 3.3 context with its functions loaded.
class WorldRenderer {
 public:
  WorldRenderer() = default;
  ~WorldRenderer();
  WorldRenderer(const WorldRenderer&) = delete;
  WorldRenderer& operator=(const WorldRenderer&) = delete;

  /// Builds the shader and the one vertex buffer holding every shape; false with `error` set on failure.
  bool init(std::string& error);
  /// Releases the GL objects (the context must still be current).
  void shutdown();
  /// Clears the viewport to the sky and draws the world's shapes into it.
  void draw(const World& world, int width, int height);
  /// Draw calls the last `draw` took.
  int draw_calls() const { return draw_calls_; }

  /// Colour of the empty sky (and of the distance fog).
  static constexpr Color kSky = Color(0.56f, 0.74f, 0.92f, 1);

 private:
  struct Range {
    int first = 0;
    int count = 0;
  };
  void draw_object(const SceneObject& object, const MeshRenderer& renderer, bool transparent_pass,
                   bool& has_transparent);
  /// The drawn shape's matrix; false when the object lies beyond its layer's draw distance.
  bool model_matrix(const SceneObject& object, const MeshRenderer& renderer, glm::mat4& model) const;
  /// How far objects of a layer are drawn this frame (quality level and per-layer distances).
  float reach(int layer) const;
  /// Flat shadows of the opaque shapes on the ground, along the light direction `light`.
  void draw_shadows(const World& world, const Vec3& light, bool soft);

  unsigned program_ = 0, vao_ = 0, vbo_ = 0;
  int u_view_proj_ = -1, u_model_ = -1, u_normal_ = -1, u_color_ = -1, u_emission_ = -1;
  int u_eye_ = -1, u_light_ = -1, u_sun_color_ = -1, u_fog_color_ = -1, u_fog_ = -1, u_grid_ = -1;
  Range ranges_[static_cast<int>(Shape::Count)];
  ViewSetup view_;  // this frame's view, for the per-layer draw distances
  float far_ = 1000;
  int draw_calls_ = 0;  // this frame's drawn distance (the view's far clip at the quality level)
};

}  // namespace engine
