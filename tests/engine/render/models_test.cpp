#include "engine/render/models.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "engine/render/gl_draw.h"

using namespace engine;

namespace {

struct Bounds {
  Vec3 lo = Vec3(1e9f), hi = Vec3(-1e9f);
  float painted = 0;  // share of the vertices that take the material colour
  std::size_t vertices = 0;
};

Bounds build(Shape shape) {
  std::vector<Vertex> vertices;
  MeshBuilder builder(vertices);
  build_model(builder, shape);
  Bounds b;
  b.vertices = vertices.size();
  for (const Vertex& v : vertices) {
    b.lo = glm::min(b.lo, Vec3(v.px, v.py, v.pz));
    b.hi = glm::max(b.hi, Vec3(v.px, v.py, v.pz));
    b.painted += v.paint > 0 ? 1.0f : 0.0f;
  }
  if (!vertices.empty()) b.painted /= static_cast<float>(vertices.size());
  return b;
}

// Each model stands where the scenes put it: on the ground (the passenger a metre lower, as its
// object floats a metre up), inside the footprint its colliders and bays expect, and with some faces
// that the scene's colour paints (a house's walls, a truck's body) unless it is all fixed colours.
TEST(Models, StandOnTheGroundInsideTheirFootprints) {
  struct Case {
    const char* mesh;
    float ground;         // lowest point (a bay is paint just above the road surface)
    Vec3 half_extent;     // |x|, height, |z| at most
    bool painted;
  };
  const Case cases[] = {
      {"road", 0, {9.3f, 0.2f, 5}, false},          {"bay", 0.03f, {2, 0.03f, 6.5f}, true},
      {"house", 0, {4.5f, 9, 4.5f}, true},          {"tree", 0, {2, 7.5f, 2}, true},
      {"lamp", 0, {1.5f, 5.3f, 0.2f}, false},       {"bench", 0, {0.3f, 1, 1}, false},
      {"bin", 0, {0.35f, 1, 0.35f}, false},         {"sign", 0, {0.4f, 3, 0.1f}, false},
      {"shelter", 0, {1.1f, 2.7f, 2.5f}, false},    {"truck", 0, {1.4f, 3.6f, 3.1f}, true},
      {"monster_truck", 0, {1.8f, 3.4f, 3}, true},  {"mini_truck", 0, {1.4f, 2.8f, 3.1f}, true},
      {"trailer", 0, {1.3f, 3.5f, 3.6f}, true},     {"person", -1, {0.35f, 0.8f, 0.2f}, true},   {"arm", -0.64f, {0.05f, 0, 0.06f}, true},
  };
  for (const Case& c : cases) {
    Shape shape = shape_for_mesh(c.mesh);
    ASSERT_NE(shape, Shape::Box) << c.mesh << " has a model of its own";
    Bounds b = build(shape);
    ASSERT_GT(b.vertices, 0u) << c.mesh << " builds faces";
    EXPECT_NEAR(b.lo.y, c.ground, 0.011f) << c.mesh;
    EXPECT_LE(std::max(-b.lo.x, b.hi.x), c.half_extent.x) << c.mesh;
    EXPECT_LE(b.hi.y, c.half_extent.y) << c.mesh;
    EXPECT_LE(std::max(-b.lo.z, b.hi.z), c.half_extent.z) << c.mesh;
    EXPECT_EQ(b.painted > 0, c.painted) << c.mesh;
  }
}

}  // namespace
