#pragma once
// Draws the 3D world with plain OpenGL 3.3: every active object with an enabled MeshRenderer as a
// simple flat-shaded shape in its material's main colour, seen from the current camera.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/core/object.h"
#include "engine/render/shape.h"

namespace engine {

/// The shading language line for the current GL context's shaders: "#version 330 core" on desktop
/// OpenGL, "#version 300 es" on OpenGL ES and WebGL 2.
const char* shading_language_version();

/// Compiles and links a program from the bodies of a vertex and a fragment shader (the version line
/// and, on OpenGL ES, the float precision go in front); 0 with `error` set when it fails.
unsigned build_program(const char* vertex, const char* fragment, std::string& error);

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

/// The shape drawn for a mesh name.
Shape shape_for_mesh(std::string_view mesh);

/// Draws the 3D part of a frame. Needs a current OpenGL 3.3 context with its functions loaded.
///
/// A frame walks the world once: each drawn object becomes an instance (its matrices and colours)
/// unless it lies beyond its layer's draw distance or outside the view. Opaque instances are drawn
/// with one instanced draw call per shape, their flat shadows likewise (only those of casters near
/// enough for their size), see-through ones after them in scene order (consecutive ones of a shape
/// share a call).
class WorldRenderer {
 public:
  WorldRenderer() = default;
  ~WorldRenderer();
  WorldRenderer(const WorldRenderer&) = delete;
  WorldRenderer& operator=(const WorldRenderer&) = delete;

  /// Builds the shader and the one vertex and index buffer holding every shape; false with `error`
  /// set on failure.
  bool init(std::string& error);
  /// Releases the GL objects (the context must still be current).
  void shutdown();
  /// Clears the viewport to the sky and draws the world's shapes into it.
  void draw(const World& world, int width, int height);
  /// Draw calls the last `draw` took.
  int draw_calls() const { return draw_calls_; }
  /// Objects the last `draw` drew (shadows not counted).
  int drawn_objects() const { return drawn_objects_; }

  /// Colour of the empty sky (and of the distance fog).
  static constexpr Color kSky = Color(0.56f, 0.74f, 0.92f, 1);

 private:
  struct Range {
    int first = 0;  // the shape's first index in the index buffer, triangles in the order built
    int count = 0;  // indices (three a triangle)
    int split = 0;  // the same triangles again from here, those of closed parts first
    int closed = 0;  // indices of closed parts
    Vec3 centre = Vec3(0);  // the bounding sphere of the shape's vertices
    float radius = 0;
  };
  /// What one drawn copy of a shape needs, as the shader's per-instance attributes.
  struct Instance {
    float model[16];
    float normal[9];
    float colour[4];
    float emission_grid[4];  // emission colour, then 1 for the ground grid
  };
  /// Instances of one shape drawn by one call, from `first` in the instance buffer.
  struct Batch {
    Shape shape;
    int first = 0;
    int count = 0;
    bool mirrored = false;  // instances whose matrices mirror the shape
  };
  /// Which triangles of a shape a draw takes: its closed parts, its open parts, or all.
  enum class Part { Closed, Open, Whole };
  /// Writes an instance: placed by `model`, its normals turned by `normal`, in `colour` with `emission`,
  /// the ground grid on when `grid` is 1.
  static void fill(Instance& out, const glm::mat4& model, const glm::mat3& normal, const Color& colour,
                   const Vec3& emission, float grid);
  /// Sorts the frame's drawn objects into instances.
  void collect(const World& world, const Vec3& light, bool shadows, bool soft);
  /// The drawn shape's matrix; false when the object lies beyond its layer's draw distance.
  bool model_matrix(const SceneObject& object, Shape shape, glm::mat4& model) const;
  /// How far objects of a layer are drawn this frame (quality level and per-layer distances).
  float reach(int layer) const;
  /// True when an opaque object of `shape` placed by `model` (its bounding sphere at `centre` of
  /// `radius`) casts a flat shadow this frame: not flat, near enough for its size, the shadow in view.
  bool casts_shadow(Shape shape, const glm::mat4& model, const Vec3& centre, float radius) const;
  /// True when a sphere reaches into the view.
  bool in_view(const Vec3& centre, float radius) const;
  /// Appends each shape's instances as one batch each and empties the lists.
  void gather(std::vector<Instance> (&by_shape)[static_cast<int>(Shape::Count)], std::vector<Batch>& batches,
              bool mirrored);
  /// Sends the frame's instances to fresh storage of the instance buffer (grown when they do not fit).
  void upload();
  /// One instanced draw call per batch of the given part of its shape.
  void draw_batches(const std::vector<Batch>& batches, Part part);
  /// Points the per-instance attributes at the instance buffer from instance `first` on.
  void bind_instances(int first);

  unsigned program_ = 0, vao_ = 0, vbo_ = 0, ibo_ = 0, instance_vbo_ = 0;
  std::size_t instance_capacity_ = 0;  // instances the buffer holds
  int u_view_proj_ = -1, u_eye_ = -1, u_light_ = -1, u_sun_color_ = -1, u_fog_color_ = -1, u_fog_ = -1;
  Range ranges_[static_cast<int>(Shape::Count)];
  ViewSetup view_;  // this frame's view, for the per-layer draw distances
  float far_ = 1000;  // this frame's drawn distance (the view's far clip at the quality level)
  glm::vec4 planes_[6];  // this frame's view volume, normals inwards
  glm::mat4 flatten_{1};  // this frame's shadow projection onto the ground
  float shadow_spread_ = 0;  // how far a shadow reaches beyond its caster's sphere, per metre of radius
  Color shadow_colour_ = Color(0);
  // The frame's instances: per shape while collecting, then in drawing order in `instances_`.
  std::vector<Instance> opaque_[static_cast<int>(Shape::Count)];
  std::vector<Instance> mirrored_[static_cast<int>(Shape::Count)];
  std::vector<Instance> shadows_[static_cast<int>(Shape::Count)];
  std::vector<std::pair<Shape, Instance>> transparent_;
  std::vector<Instance> instances_;
  std::vector<Batch> opaque_batches_, shadow_batches_, transparent_batches_;
  int draw_calls_ = 0, drawn_objects_ = 0;
};

}  // namespace engine
