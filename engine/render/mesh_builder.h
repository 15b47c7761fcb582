#pragma once
// Builds the flat-shaded triangles of the world renderer's shapes.
#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/core/object.h"

namespace engine {

/// Position, face normal, a fixed colour and how much of the material colour replaces it (1: all).
struct Vertex {
  float px, py, pz;
  float nx, ny, nz;
  float r, g, b, paint;
};

/// Builds flat-shaded triangles; every face's normal points away from a point inside its solid.
class MeshBuilder {
 public:
  explicit MeshBuilder(std::vector<Vertex>& out) : out_(out) {}

  /// Colour of the next faces: `rgb` blended with the material colour by `paint`.
  void colour(const Vec3& rgb, float paint) {
    rgb_ = rgb;
    paint_ = paint;
  }

  void tri(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& inside) {
    Vec3 n = glm::cross(b - a, c - a);
    float len = glm::length(n);
    if (len < 1e-9f) return;  // degenerate (a pole of a revolved shape)
    n /= len;
    bool flip = glm::dot(n, (a + b + c) / 3.0f - inside) < 0;
    if (flip) n = -n;
    for (const Vec3* p : {&a, flip ? &c : &b, flip ? &b : &c})
      out_.push_back(Vertex{p->x, p->y, p->z, n.x, n.y, n.z, rgb_.x, rgb_.y, rgb_.z, paint_});
  }

  void quad(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, const Vec3& inside) {
    tri(a, b, c, inside);
    tri(a, c, d, inside);
  }

  void box(const Vec3& lo, const Vec3& hi) {
    Vec3 c = (lo + hi) * 0.5f;
    Vec3 p[8];
    for (int i = 0; i < 8; ++i) p[i] = Vec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    quad(p[0], p[1], p[3], p[2], c);  // -z
    quad(p[4], p[5], p[7], p[6], c);  // +z
    quad(p[0], p[2], p[6], p[4], c);  // -x
    quad(p[1], p[3], p[7], p[5], c);  // +x
    quad(p[0], p[1], p[5], p[4], c);  // -y
    quad(p[2], p[3], p[7], p[6], c);  // +y
  }

  /// A flat face at height `y` over the rectangle from (x0, z0) to (x1, z1), facing up (paint on
  /// a surface, seen only from above: two triangles where a thin box takes twelve).
  void top(float x0, float z0, float x1, float z1, float y) {
    quad(Vec3(x0, y, z0), Vec3(x1, y, z0), Vec3(x1, y, z1), Vec3(x0, y, z1), Vec3((x0 + x1) * 0.5f, y - 1, (z0 + z1) * 0.5f));
  }

  /// Revolves a profile of (radius, height) points, bottom to top, around the y axis and places it
  /// with `xf`. The profiles used are convex, so the axis point at mid-height lies inside.
  void revolve(const Vec2* profile, int points, int segments, const glm::mat4& xf) {
    float lo = profile[0].y, hi = profile[0].y;
    for (int i = 1; i < points; ++i) {
      lo = std::min(lo, profile[i].y);
      hi = std::max(hi, profile[i].y);
    }
    Vec3 inside = Vec3(xf * glm::vec4(0, (lo + hi) * 0.5f, 0, 1));
    auto at = [&](const Vec2& p, int s) {
      float a = 6.2831853f * static_cast<float>(s) / static_cast<float>(segments);
      return Vec3(xf * glm::vec4(p.x * std::cos(a), p.y, p.x * std::sin(a), 1));
    };
    for (int s = 0; s < segments; ++s)
      for (int i = 0; i + 1 < points; ++i)
        quad(at(profile[i], s), at(profile[i], s + 1), at(profile[i + 1], s + 1), at(profile[i + 1], s), inside);
  }

 private:
  std::vector<Vertex>& out_;
  Vec3 rgb_ = Vec3(1);
  float paint_ = 1;
};

/// Segments around the plain revolved shapes (the scenes' spheres, cylinders, capsules and cones).
constexpr int kRound = 20;
/// Sides of the models' wheels: round enough when they turn, a quarter of the triangles of a smooth one.
constexpr int kWheelSides = 12;
/// Rings from pole to pole of the plain sphere.
constexpr int kSphereRings = 10;

/// A sphere of diameter 1 about the origin, placed with `xf`, of `rings` rings from pole to pole and
/// `segments` around (the models use coarse ones: a few dozen faces read as low-poly, not as a ball).
void build_sphere(MeshBuilder& m, const glm::mat4& xf, int rings = kSphereRings, int segments = kRound);
/// A capsule of height 2 and radius 0.5 along y, placed with `xf`.
void build_capsule(MeshBuilder& m, const glm::mat4& xf);
/// A cylinder of height 2 and radius 0.5 along y, placed with `xf`, of `segments` sides.
void build_cylinder(MeshBuilder& m, const glm::mat4& xf, int segments = kRound);
/// A cone of height 1, apex down, placed with `xf`.
void build_cone(MeshBuilder& m, const glm::mat4& xf);

}  // namespace engine
