#include "engine/render/models.h"

#include <glm/gtc/matrix_transform.hpp>

namespace engine {

namespace {

const Vec3 kWhite(0.93f, 0.93f, 0.9f), kAsphalt(0.2f, 0.21f, 0.23f), kKerb(0.62f, 0.62f, 0.6f),
    kPavement(0.5f, 0.49f, 0.47f), kGlass(0.16f, 0.22f, 0.3f), kRubber(0.07f, 0.07f, 0.08f),
    kMetal(0.3f, 0.31f, 0.33f), kWood(0.45f, 0.3f, 0.17f), kLampGlow(1.0f, 0.95f, 0.75f);

/// A cylinder of `sides` sides between heights `y0` and `y1` of radius `radius` about (x, z), upright.
void post(MeshBuilder& m, float x, float z, float radius, float y0, float y1, int sides) {
  glm::mat4 xf = glm::translate(glm::mat4(1), Vec3(x, (y0 + y1) * 0.5f, z)) *
                 glm::scale(glm::mat4(1), Vec3(radius * 2, (y1 - y0) * 0.5f, radius * 2));
  build_cylinder(m, xf, sides);
}

/// A thin square pole of half-width `half` from the ground to `height` at (x, z): at a few
/// centimetres across a round one looks the same.
void pole(MeshBuilder& m, float x, float z, float half, float height) {
  m.box(Vec3(x - half, 0, z - half), Vec3(x + half, height, z + half));
}

/// A low-poly ball of `rings` rings and `sides` sides, `size` across, centred at `c`.
void ball(MeshBuilder& m, const Vec3& c, const Vec3& size, int rings, int sides) {
  build_sphere(m, glm::translate(glm::mat4(1), c) * glm::scale(glm::mat4(1), size), rings, sides);
}

/// A wheel of radius `radius` and width `width`, its axle along x, centred at `c`.
void wheel(MeshBuilder& m, const Vec3& c, float radius, float width) {
  m.colour(kRubber, 0);
  glm::mat4 xf = glm::translate(glm::mat4(1), c) * glm::rotate(glm::mat4(1), 1.5707963f, Vec3(0, 0, 1)) *
                 glm::scale(glm::mat4(1), Vec3(radius * 2, width * 0.5f, radius * 2));
  build_cylinder(m, xf, kWheelSides);
}

/// A pair of wheels at `z` on either side at half-track `x`.
void axle(MeshBuilder& m, float x, float z, float radius, float width) {
  wheel(m, Vec3(-x, radius, z), radius, width);
  wheel(m, Vec3(x, radius, z), radius, width);
}

/// Paint on the ground from (x0, z0) to (x1, z1) at height `top`, just above the surface under it.
void paint_bar(MeshBuilder& m, float x0, float z0, float x1, float z1, float top) { m.top(x0, z0, x1, z1, top); }

void build_road(MeshBuilder& m) {
  constexpr float kHalf = 6, kLength = 5, kSurface = 0.012f, kMark = 0.02f;
  m.colour(kAsphalt, 0);  // the surface only: the kerbs hide its edges
  m.top(-kHalf, -kLength, kHalf, kLength, kSurface);
  m.colour(kWhite, 0);
  paint_bar(m, -0.08f, -kLength + 1, 0.08f, -kLength + 4, kMark);  // one 3 m dash, then 2 m gap, twice
  paint_bar(m, -0.08f, 1, 0.08f, 4, kMark);
  for (float x : {-kHalf + 0.3f, kHalf - 0.45f}) paint_bar(m, x, -kLength, x + 0.15f, kLength, kMark);
  // The kerbs and pavements as the faces that show along a street of these pieces end to end: tops,
  // the kerb's face to the road, the pavement's edge to the verge.
  auto side_face = [&](float x, float y, float inside_x) {
    m.quad(Vec3(x, 0, -kLength), Vec3(x, 0, kLength), Vec3(x, y, kLength), Vec3(x, y, -kLength), Vec3(inside_x, y * 0.5f, 0));
  };
  for (float side : {-1.0f, 1.0f}) {
    float in = side * kHalf, kerb = side * (kHalf + 0.3f), out = side * (kHalf + 3.3f);
    m.colour(kKerb, 0);
    m.top(std::min(in, kerb), -kLength, std::max(in, kerb), kLength, 0.16f);
    side_face(in, 0.16f, kerb);
    m.colour(kPavement, 0);
    m.top(std::min(kerb, out), -kLength, std::max(kerb, out), kLength, 0.13f);
    side_face(out, 0.13f, kerb);
  }
}

void build_bay(MeshBuilder& m) {
  constexpr float kTop = 0.03f, kW = 0.15f, kX = 2, kZ = 6.5f;
  m.colour(Vec3(1), 1);
  paint_bar(m, -kX, -kZ, kX, -kZ + kW, kTop);
  paint_bar(m, -kX, kZ - kW, kX, kZ, kTop);
  paint_bar(m, -kX, -kZ, -kX + kW, kZ, kTop);
  paint_bar(m, kX - kW, -kZ, kX, kZ, kTop);
  // "BUS" read by a driver coming in from -z: letters along +x, their tops towards +z, each cell
  // 0.24 m wide and 0.5 m long (long cells read better at a driver's low angle). A row string marks
  // the filled cells, the top row first.
  static constexpr const char* kLetters[3][5] = {{"###.", "#..#", "###.", "#..#", "###."},
                                                 {"#..#", "#..#", "#..#", "#..#", ".##."},
                                                 {"###", "#..", "###", "..#", "###"}};
  constexpr float kCellX = 0.24f, kCellZ = 0.5f, kBase = 0.6f;
  float x0 = -1.56f;  // 13 cells: centred in the bay
  for (const auto& letter : kLetters) {
    int width = 0;
    for (int row = 0; row < 5; ++row) {
      for (int col = 0; letter[row][col] != '\0'; ++col) {
        width = std::max(width, col + 1);
        if (letter[row][col] != '#') continue;
        float x = x0 + static_cast<float>(col) * kCellX;
        float z = kBase + static_cast<float>(4 - row) * kCellZ;
        paint_bar(m, x, z, x + kCellX, z + kCellZ, kTop);
      }
    }
    x0 += static_cast<float>(width + 1) * kCellX;
  }
}

void build_house(MeshBuilder& m) {
  constexpr float kHalf = 4, kWall = 6, kRidge = 8.6f;
  m.colour(Vec3(1), 1);
  m.box(Vec3(-kHalf, 0, -kHalf), Vec3(kHalf, kWall, kHalf));
  // A gable roof along x, overhanging the walls a little.
  m.colour(Vec3(0.55f, 0.22f, 0.16f), 0);
  const float e = kHalf + 0.4f;
  Vec3 inside(0, kWall + 0.8f, 0);
  Vec3 a(-e, kWall, -e), b(e, kWall, -e), c(e, kWall, e), d(-e, kWall, e), r0(-e, kRidge, 0), r1(e, kRidge, 0);
  m.quad(a, b, r1, r0, inside);
  m.quad(d, c, r1, r0, inside);
  m.colour(Vec3(1), 0.8f);
  m.tri(a, d, r0, inside);
  m.tri(b, c, r1, inside);
  // Windows on every side, two storeys; a door in the front. Each is one flat pane a few
  // centimetres in front of its wall.
  auto pane = [&](const Vec3& out, float along, float y0, float y1, float off) {
    const Vec3 side(out.z, 0, -out.x), c = out * (kHalf + off) + side * along;
    const Vec3 w = side * 0.6f, lo(0, y0, 0), hi(0, y1, 0);
    m.quad(c - w + lo, c + w + lo, c + w + hi, c - w + hi, Vec3(0, (y0 + y1) * 0.5f, 0));
  };
  m.colour(kGlass, 0);
  for (float y : {1.2f, 3.9f})
    for (float t : {-2.4f, 0.0f, 2.4f})
      for (const Vec3& out : {Vec3(0, 0, 1), Vec3(0, 0, -1), Vec3(1, 0, 0), Vec3(-1, 0, 0)}) {
        if (y < 2 && t == 0) continue;  // the door's place (and none behind or beside it)
        pane(out, t, y, y + 1.3f, 0.03f);
      }
  m.colour(kWood, 0);
  pane(Vec3(0, 0, 1), 0, 0, 2.2f, 0.05f);
}

void build_tree(MeshBuilder& m) {
  m.colour(Vec3(0.4f, 0.26f, 0.14f), 0);
  post(m, 0, 0, 0.25f, 0, 2.6f, 6);
  // Two faceted crowns of a few dozen faces, the top one a shade lighter.
  m.colour(Vec3(1), 1);
  ball(m, Vec3(0, 3.9f, 0), Vec3(3.6f, 3.2f, 3.6f), 4, 7);
  m.colour(Vec3(0.85f), 1);
  ball(m, Vec3(0.3f, 5.4f, 0.2f), Vec3(2.2f), 3, 6);
}

void build_lamp(MeshBuilder& m) {
  m.colour(kMetal, 0);
  pole(m, 0, 0, 0.08f, 5.2f);
  m.box(Vec3(-0.05f, 5.1f, -0.05f), Vec3(1.2f, 5.2f, 0.05f));  // the arm reaches out over the road (+x)
  m.colour(kLampGlow, 0);
  m.box(Vec3(0.9f, 4.95f, -0.18f), Vec3(1.45f, 5.12f, 0.18f));
}

void build_bench(MeshBuilder& m) {
  m.colour(kMetal, 0);
  for (float z : {-0.8f, 0.8f}) m.box(Vec3(-0.25f, 0, z - 0.05f), Vec3(0.25f, 0.45f, z + 0.05f));
  m.colour(kWood, 0);
  m.box(Vec3(-0.25f, 0.45f, -1), Vec3(0.25f, 0.52f, 1));  // seat, facing -x
  m.box(Vec3(0.22f, 0.55f, -1), Vec3(0.28f, 0.95f, 1));   // back
}

void build_bin(MeshBuilder& m) {
  m.colour(Vec3(0.2f, 0.42f, 0.25f), 0);
  post(m, 0, 0, 0.3f, 0, 0.9f, 8);
  m.colour(kMetal, 0);
  post(m, 0, 0, 0.32f, 0.9f, 0.96f, 8);
}

void build_sign(MeshBuilder& m) {
  m.colour(kMetal, 0);
  pole(m, 0, 0, 0.045f, 2.6f);
  // A stop sign plate: blue with a white band, readable from both directions along z.
  m.colour(Vec3(0.15f, 0.35f, 0.75f), 0);
  m.box(Vec3(-0.35f, 2.2f, -0.04f), Vec3(0.35f, 2.9f, 0.04f));
  m.colour(kWhite, 0);
  m.box(Vec3(-0.28f, 2.45f, -0.05f), Vec3(0.28f, 2.65f, 0.05f));
}

void build_shelter(MeshBuilder& m) {
  constexpr float kHalfLength = 2.2f, kHeight = 2.5f;
  m.colour(kMetal, 0);
  for (float z : {-kHalfLength, kHalfLength})
    for (float x : {-0.8f, 0.8f}) m.box(Vec3(x - 0.05f, 0, z - 0.05f), Vec3(x + 0.05f, kHeight, z + 0.05f));
  m.colour(Vec3(0.85f, 0.2f, 0.15f), 0);
  m.box(Vec3(-1.0f, kHeight, -kHalfLength - 0.2f), Vec3(1.0f, kHeight + 0.15f, kHalfLength + 0.2f));
  m.colour(Vec3(0.55f, 0.68f, 0.75f), 0);  // glass back and sides
  m.box(Vec3(0.78f, 0.3f, -kHalfLength), Vec3(0.82f, kHeight - 0.1f, kHalfLength));
  m.box(Vec3(-0.2f, 0.3f, kHalfLength - 0.02f), Vec3(0.8f, kHeight - 0.1f, kHalfLength + 0.02f));
  m.colour(kWood, 0);
  m.box(Vec3(0.2f, 0.45f, -1.6f), Vec3(0.7f, 0.52f, 1.6f));
  m.colour(kWhite, 0);  // a timetable panel on the back wall
  m.box(Vec3(0.74f, 1.2f, -kHalfLength + 0.3f), Vec3(0.77f, 2.0f, -kHalfLength + 1.0f));
}

/// A cab at the front of a vehicle: painted body with a windscreen and side windows.
void cab(MeshBuilder& m, float half_width, float z0, float z1, float y0, float y1) {
  m.colour(Vec3(1), 1);
  m.box(Vec3(-half_width, y0, z0), Vec3(half_width, y1, z1));
  m.colour(kGlass, 0);
  float wy0 = y0 + (y1 - y0) * 0.5f, wy1 = y1 - 0.15f;
  m.box(Vec3(-half_width + 0.1f, wy0, z1 - 0.02f), Vec3(half_width - 0.1f, wy1, z1 + 0.03f));
  m.box(Vec3(-half_width - 0.03f, wy0, z0 + 0.3f), Vec3(half_width + 0.03f, wy1, z1 - 0.2f));
  m.colour(kLampGlow, 0);
  for (float x : {-half_width + 0.15f, half_width - 0.45f})
    m.box(Vec3(x, y0 + 0.25f, z1), Vec3(x + 0.3f, y0 + 0.45f, z1 + 0.04f));
}

void build_truck(MeshBuilder& m) {
  // A tractor unit 2.5 m wide and 6 m long: a tall cab in front, a chassis with a coupling plate behind.
  cab(m, 1.25f, 0.8f, 3.0f, 0.9f, 3.5f);
  m.colour(kMetal, 0);
  m.box(Vec3(-1.0f, 0.6f, -3.0f), Vec3(1.0f, 1.0f, 0.8f));
  m.box(Vec3(-0.9f, 1.0f, -2.6f), Vec3(0.9f, 1.1f, -0.8f));
  m.colour(Vec3(0.85f), 0.6f);
  m.box(Vec3(-1.25f, 0.9f, 0.4f), Vec3(1.25f, 1.3f, 0.8f));  // fuel tanks and steps behind the cab
  axle(m, 1.05f, 2.0f, 0.55f, 0.4f);
  axle(m, 1.05f, -1.4f, 0.55f, 0.4f);
  axle(m, 1.05f, -2.5f, 0.55f, 0.4f);
}

void build_monster_truck(MeshBuilder& m) {
  // A pick-up body lifted high over four big wheels.
  m.colour(Vec3(1), 1);
  m.box(Vec3(-1.2f, 1.6f, -2.8f), Vec3(1.2f, 2.3f, 2.8f));
  cab(m, 1.1f, -0.6f, 1.2f, 2.3f, 3.3f);
  m.colour(kMetal, 0);
  m.box(Vec3(-0.25f, 0.9f, -2.2f), Vec3(0.25f, 1.6f, 2.2f));  // frame
  m.box(Vec3(-1.3f, 1.05f, 1.8f), Vec3(1.3f, 1.25f, 2.0f));   // axles
  m.box(Vec3(-1.3f, 1.05f, -2.0f), Vec3(1.3f, 1.25f, -1.8f));
  axle(m, 1.35f, 1.9f, 0.95f, 0.7f);
  axle(m, 1.35f, -1.9f, 0.95f, 0.7f);
}

void build_mini_truck(MeshBuilder& m) {
  // A small flatbed: a short cab and a bed with low rails; its load stands on the bed (top y = 1.45).
  cab(m, 1.15f, 1.3f, 3.0f, 0.6f, 2.7f);
  m.colour(kMetal, 0);
  m.box(Vec3(-1.2f, 1.3f, -3.0f), Vec3(1.2f, 1.45f, 1.2f));
  m.colour(Vec3(0.8f), 0.7f);
  for (float x : {-1.2f, 1.1f}) m.box(Vec3(x, 1.45f, -3.0f), Vec3(x + 0.1f, 1.85f, 1.2f));
  m.box(Vec3(-1.2f, 1.45f, -3.0f), Vec3(1.2f, 1.85f, -2.9f));
  m.colour(kMetal, 0);
  m.box(Vec3(-0.8f, 0.5f, -2.8f), Vec3(0.8f, 1.3f, 2.8f));
  axle(m, 1.0f, 2.0f, 0.5f, 0.35f);
  axle(m, 1.0f, -1.9f, 0.5f, 0.35f);
}

void build_trailer(MeshBuilder& m) {
  // A box trailer 7 m long: its kingpin end (+z) rests on the truck, its wheels at the back.
  m.colour(Vec3(1), 1);
  m.box(Vec3(-1.2f, 1.0f, -3.5f), Vec3(1.2f, 3.4f, 3.5f));
  m.colour(Vec3(0.8f, 0.15f, 0.1f), 0);  // red and white marker stripe low on the sides
  m.box(Vec3(-1.22f, 1.05f, -3.5f), Vec3(1.22f, 1.2f, 3.5f));
  m.colour(kMetal, 0);
  m.box(Vec3(-1.0f, 0.7f, -3.4f), Vec3(1.0f, 1.0f, 3.4f));
  for (float x : {-0.8f, 0.8f}) m.box(Vec3(x - 0.06f, 0, 1.6f), Vec3(x + 0.06f, 0.7f, 1.72f));  // landing legs
  m.colour(Vec3(0.8f, 0.1f, 0.1f), 0);
  for (float x : {-1.05f, 0.75f}) m.box(Vec3(x, 1.1f, -3.54f), Vec3(x + 0.3f, 1.3f, -3.5f));  // tail lights
  axle(m, 1.0f, -2.0f, 0.5f, 0.35f);
  axle(m, 1.0f, -3.0f, 0.5f, 0.35f);
}

void build_person(MeshBuilder& m) {
  // 1.75 m tall with the feet at y = -1 (a passenger's origin is a metre above the ground), facing +z.
  const Vec3 skin(0.93f, 0.75f, 0.6f), trousers(0.2f, 0.22f, 0.32f);
  m.colour(trousers, 0);
  for (float x : {-0.13f, 0.03f}) m.box(Vec3(x, -1.0f, -0.08f), Vec3(x + 0.1f, -0.18f, 0.08f));
  m.colour(Vec3(1), 1);
  m.box(Vec3(-0.2f, -0.2f, -0.12f), Vec3(0.2f, 0.42f, 0.12f));
  m.box(Vec3(-0.28f, -0.15f, -0.06f), Vec3(-0.2f, 0.4f, 0.06f));  // the left arm; the right one waves (Arm)
  m.colour(skin, 0);
  ball(m, Vec3(0, 0.6f, 0), Vec3(0.3f, 0.32f, 0.3f), 4, 8);
}

void build_arm(MeshBuilder& m) {
  // Hangs from its shoulder at the origin.
  m.colour(Vec3(1), 1);
  m.box(Vec3(-0.04f, -0.55f, -0.06f), Vec3(0.04f, 0.0f, 0.06f));
  m.colour(Vec3(0.93f, 0.75f, 0.6f), 0);
  m.box(Vec3(-0.035f, -0.64f, -0.05f), Vec3(0.035f, -0.55f, 0.05f));
}

void build_wheel(MeshBuilder& m) {
  wheel(m, Vec3(0), 0.5f, 0.36f);
  // A cross of spokes on each face, flat just outside the tyre.
  m.colour(Vec3(0.7f, 0.7f, 0.72f), 0);
  for (float side : {-1.0f, 1.0f}) {
    const float x = side * 0.2f;
    const Vec3 inside(0);
    m.quad(Vec3(x, -0.32f, -0.06f), Vec3(x, 0.32f, -0.06f), Vec3(x, 0.32f, 0.06f), Vec3(x, -0.32f, 0.06f), inside);
    m.quad(Vec3(x, -0.06f, -0.32f), Vec3(x, 0.06f, -0.32f), Vec3(x, 0.06f, 0.32f), Vec3(x, -0.06f, 0.32f), inside);
  }
}

}  // namespace

void build_model(MeshBuilder& m, Shape shape) {
  switch (shape) {
    case Shape::Road: build_road(m); break;
    case Shape::Bay: build_bay(m); break;
    case Shape::House: build_house(m); break;
    case Shape::Tree: build_tree(m); break;
    case Shape::Lamp: build_lamp(m); break;
    case Shape::Bench: build_bench(m); break;
    case Shape::Bin: build_bin(m); break;
    case Shape::Sign: build_sign(m); break;
    case Shape::Shelter: build_shelter(m); break;
    case Shape::Truck: build_truck(m); break;
    case Shape::MonsterTruck: build_monster_truck(m); break;
    case Shape::MiniTruck: build_mini_truck(m); break;
    case Shape::Trailer: build_trailer(m); break;
    case Shape::Person: build_person(m); break;
    case Shape::Wheel: build_wheel(m); break;
    case Shape::Arm: build_arm(m); break;
    default: break;
  }
}

}  // namespace engine
