#include "engine/render/gl_draw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <cstddef>
#include <cstring>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/quaternion.hpp>

#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/render/gl_api.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/models.h"
#include "engine/render/render.h"

namespace engine {

// ---- GL function table -----------------------------------------------------------------------

namespace gl {
#define STOPLINE_GL_DEFINE(type, name, symbol) type name = nullptr;
STOPLINE_GL_FUNCTIONS(STOPLINE_GL_DEFINE)
#undef STOPLINE_GL_DEFINE

bool load(void* (*get)(const char*), std::string& missing) {
#define STOPLINE_GL_LOAD(type, name, symbol)               \
  name = reinterpret_cast<type>(get(#symbol));             \
  if (!name) {                                             \
    missing = #symbol;                                     \
    return false;                                          \
  }
  STOPLINE_GL_FUNCTIONS(STOPLINE_GL_LOAD)
#undef STOPLINE_GL_LOAD
  return true;
}
}  // namespace gl

// ---- views -------------------------------------------------------------------------------------

glm::mat4 world_matrix(const SceneObject& object) {
  const Transform& t = object.transform();
  glm::mat4 local = glm::translate(glm::mat4(1), t.local_position()) * glm::toMat4(t.local_rotation()) *
                    glm::scale(glm::mat4(1), t.local_scale());
  return t.parent() ? world_matrix(*t.parent()) * local : local;
}

ViewSetup choose_view(const World& world) {
  ViewSetup v;
  if (const Camera* cam = Camera::current()) {
    const Transform& t = cam->transform();
    Quat r = t.rotation();
    v.eye = t.position();
    v.forward = r * Vec3(0, 0, 1);
    v.up = r * Vec3(0, 1, 0);
    v.field_of_view = cam->field_of_view;
    v.near_clip = cam->near_clip;
    v.far_clip = cam->far_clip;
    v.camera = cam;
    return v;
  }
  if (const SceneObject* player = world.find_with_tag("Player")) {
    // Behind and above the player, looking a little ahead of it; the heading ignores pitch and roll
    // so that bumps do not shake the view.
    const Transform& t = player->transform();
    Vec3 pos = t.position();
    Vec3 heading = t.forward();
    heading.y = 0;
    heading = glm::length(heading) > 1e-3f ? glm::normalize(heading) : Vec3(0, 0, 1);
    v.eye = pos - heading * 14.0f + Vec3(0, 6.5f, 0);
    Vec3 look = pos + heading * 6.0f + Vec3(0, 1, 0);
    v.forward = glm::normalize(look - v.eye);
    return v;
  }
  v.eye = Vec3(0, 45, -35);
  v.forward = glm::normalize(Vec3(0, 0, 20) - v.eye);
  return v;
}

Shape shape_for_mesh(std::string_view mesh) {
  struct Name {
    std::string_view name;
    Shape shape;
  };
  static constexpr Name kNames[] = {{"box", Shape::Box},           {"cube", Shape::Box},
                                    {"plane", Shape::Plane},       {"quad", Shape::Plane},
                                    {"sphere", Shape::Sphere},     {"capsule", Shape::Capsule},
                                    {"cylinder", Shape::Cylinder}, {"cone", Shape::Cone},
                                    {"bus", Shape::Bus},           {"road", Shape::Road},
                                    {"bay", Shape::Bay},           {"house", Shape::House},
                                    {"tree", Shape::Tree},         {"lamp", Shape::Lamp},
                                    {"bench", Shape::Bench},       {"bin", Shape::Bin},
                                    {"sign", Shape::Sign},         {"shelter", Shape::Shelter},
                                    {"truck", Shape::Truck},       {"monster_truck", Shape::MonsterTruck},
                                    {"mini_truck", Shape::MiniTruck}, {"trailer", Shape::Trailer},
                                    {"person", Shape::Person},
                                    {"bus_body", Shape::BusBody},  {"wheel", Shape::Wheel},
                                    {"arm", Shape::Arm}};
  for (const Name& n : kNames)
    if (n.name == mesh) return n.shape;
  return Shape::Box;
}

// ---- shapes ------------------------------------------------------------------------------------

void build_sphere(MeshBuilder& m, const glm::mat4& xf, int rings, int segments) {
  rings = std::clamp(rings, 2, kSphereRings);
  Vec2 profile[kSphereRings + 1];
  for (int i = 0; i <= rings; ++i) {
    float t = 3.14159265f * static_cast<float>(i) / static_cast<float>(rings);
    profile[i] = Vec2(0.5f * std::sin(t), -0.5f * std::cos(t));
  }
  profile[rings].x = 0;  // exactly on the axis, so that the pole's faces close without slivers
  m.revolve(profile, rings + 1, segments, xf);
}

void build_capsule(MeshBuilder& m, const glm::mat4& xf) {
  // Height 2 and radius 0.5 along y: two hemispheres half a unit either side of the centre.
  constexpr int kHalf = 5;
  Vec2 profile[2 * (kHalf + 1)];
  for (int i = 0; i <= kHalf; ++i) {
    float t = 1.5707963f * static_cast<float>(i) / kHalf;
    profile[i] = Vec2(0.5f * std::sin(t), -0.5f - 0.5f * std::cos(t));
    profile[kHalf + 1 + i] = Vec2(0.5f * std::cos(t), 0.5f + 0.5f * std::sin(t));
  }
  m.revolve(profile, 2 * (kHalf + 1), kRound, xf);
}

void build_cylinder(MeshBuilder& m, const glm::mat4& xf, int segments) {
  const Vec2 profile[] = {{0, -1}, {0.5f, -1}, {0.5f, 1}, {0, 1}};
  m.revolve(profile, 4, segments, xf);
}

void build_cone(MeshBuilder& m, const glm::mat4& xf) {
  // A marker: apex down, so that it points at what it hovers over.
  const Vec2 profile[] = {{0, -0.5f}, {0.5f, 0.5f}, {0, 0.5f}};
  m.revolve(profile, 3, kRound, xf);
}

namespace {

/// The bus; without its wheels when the scene gives it wheels of its own that turn.
void build_bus(MeshBuilder& m, bool wheels) {
  // 2.5 m wide, 2.9 m tall, 10 m long, front towards +z, standing on y = 0. The body takes the
  // material colour; glass, wheels, bumpers and lights keep their own.
  const Vec3 glass(0.16f, 0.22f, 0.3f), rubber(0.07f, 0.07f, 0.08f), trim(0.25f, 0.25f, 0.27f);
  m.colour(Vec3(1), 1);
  m.box(Vec3(-1.25f, 0.45f, -5), Vec3(1.25f, 2.9f, 5));
  m.colour(Vec3(0.95f), 0.85f);  // a roof a shade lighter than the body
  m.box(Vec3(-1.15f, 2.9f, -4.8f), Vec3(1.15f, 3.0f, 4.8f));
  m.colour(glass, 0);
  m.box(Vec3(-1.27f, 1.65f, -4.4f), Vec3(1.27f, 2.55f, 4.2f));   // side windows
  m.box(Vec3(-1.1f, 1.3f, 4.95f), Vec3(1.1f, 2.65f, 5.03f));     // windscreen
  m.box(Vec3(-1.0f, 1.8f, -5.03f), Vec3(1.0f, 2.55f, -4.95f));   // rear window
  m.box(Vec3(1.24f, 0.55f, 2.9f), Vec3(1.28f, 2.55f, 4.0f));     // door on the kerb side
  m.colour(trim, 0);
  m.box(Vec3(-1.27f, 0.45f, 5.0f), Vec3(1.27f, 0.8f, 5.15f));    // bumpers
  m.box(Vec3(-1.27f, 0.45f, -5.15f), Vec3(1.27f, 0.8f, -5.0f));
  m.colour(Vec3(1, 0.95f, 0.7f), 0);
  m.box(Vec3(-1.05f, 0.9f, 5.0f), Vec3(-0.7f, 1.1f, 5.06f));     // headlights
  m.box(Vec3(0.7f, 0.9f, 5.0f), Vec3(1.05f, 1.1f, 5.06f));
  m.colour(Vec3(0.8f, 0.1f, 0.1f), 0);
  m.box(Vec3(-1.05f, 0.9f, -5.06f), Vec3(-0.7f, 1.1f, -5.0f));   // tail lights
  m.box(Vec3(0.7f, 0.9f, -5.06f), Vec3(1.05f, 1.1f, -5.0f));
  if (!wheels) return;
  m.colour(rubber, 0);
  for (float z : {3.3f, -3.3f})
    for (float x : {-1.08f, 1.08f}) {
      // A cylinder of radius 0.5 with its axis along x, 0.36 m wide.
      glm::mat4 xf = glm::translate(glm::mat4(1), Vec3(x, 0.5f, z)) *
                     glm::rotate(glm::mat4(1), 1.5707963f, Vec3(0, 0, 1)) *
                     glm::scale(glm::mat4(1), Vec3(1, 0.18f, 1));
      build_cylinder(m, xf, kWheelSides);
    }
}

void build_shape(MeshBuilder& m, Shape shape) {
  m.colour(Vec3(1), 1);
  switch (shape) {
    case Shape::Box: m.box(Vec3(-0.5f), Vec3(0.5f)); break;
    case Shape::Plane:
      m.quad(Vec3(-0.5f, 0, -0.5f), Vec3(0.5f, 0, -0.5f), Vec3(0.5f, 0, 0.5f), Vec3(-0.5f, 0, 0.5f), Vec3(0, -1, 0));
      break;
    case Shape::Sphere: build_sphere(m, glm::mat4(1)); break;
    case Shape::Capsule: build_capsule(m, glm::mat4(1)); break;
    case Shape::Cylinder: build_cylinder(m, glm::mat4(1)); break;
    case Shape::Cone: build_cone(m, glm::mat4(1)); break;
    case Shape::Bus: build_bus(m, true); break;
    case Shape::BusBody: build_bus(m, false); break;
    case Shape::Count: break;
    default: build_model(m, shape); break;
  }
}

// Every face is flat, so its lighting is the same all over it: the vertex shader lights it and the
// fragment shader adds what varies across a face (the ground grid, the fog).
const char* const kVertexShader = R"(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec4 a_colour;
layout(location = 3) in mat4 i_model;
layout(location = 7) in mat3 i_normal;
layout(location = 10) in vec4 i_color;
layout(location = 11) in vec4 i_emission_grid;
uniform mat4 u_view_proj;
uniform vec3 u_light;
uniform vec3 u_sun_color;
out vec3 v_world;
out vec3 v_lit;
flat out vec4 v_emission_alpha;
flat out float v_grid;
void main() {
  vec4 world = i_model * vec4(a_position, 1.0);
  v_world = world.xyz;
  vec3 n = normalize(i_normal * a_normal);
  vec3 base = mix(a_colour.rgb, i_color.rgb, a_colour.a);
  // Sun plus a sky term from above, so that faces turned away from the sun still read.
  float sun = max(dot(n, u_light), 0.0);
  float sky = 0.5 + 0.5 * n.y;
  v_lit = base * (0.28 + 0.22 * sky + 0.6 * sun * u_sun_color);
  v_emission_alpha = vec4(i_emission_grid.rgb * 0.35, i_color.a);
  v_grid = i_emission_grid.w;
  gl_Position = u_view_proj * world;
}
)";

const char* const kFragmentShader = R"(
in vec3 v_world;
in vec3 v_lit;
flat in vec4 v_emission_alpha;
flat in float v_grid;
uniform vec3 u_eye;
uniform vec3 u_fog_color;
uniform vec2 u_fog;
out vec4 frag;
void main() {
  vec3 lit = v_lit;
  if (v_grid > 0.0) {
    // Faint lines every 10 m on the ground, so that distance and speed read on a plain surface.
    vec2 cell = v_world.xz / 10.0;
    vec2 d = abs(fract(cell - 0.5) - 0.5) / max(fwidth(cell), vec2(1e-4));
    lit *= 1.0 - 0.12 * (1.0 - min(min(d.x, d.y), 1.0));
  }
  lit += v_emission_alpha.rgb;
  float fog = clamp((distance(v_world, u_eye) - u_fog.x) / max(u_fog.y - u_fog.x, 1.0), 0.0, 1.0);
  frag = vec4(mix(lit, u_fog_color, fog), v_emission_alpha.a);
}
)";

/// True when the current context is OpenGL ES (WebGL 2 in a browser), whose shaders are GLSL ES 3.00.
bool context_is_es() {
  const auto* version = reinterpret_cast<const char*>(gl::GetString(GL_VERSION));
  return version && std::string_view(version).starts_with("OpenGL ES");
}

}  // namespace

const char* shading_language_version() { return context_is_es() ? "#version 300 es" : "#version 330 core"; }

namespace {
unsigned compile(unsigned kind, const char* source, std::string& error) {
  unsigned shader = gl::CreateShader(kind);
  // The shaders are written once for both: GLSL 3.30 on desktop OpenGL, GLSL ES 3.00 with full
  // float precision on OpenGL ES and WebGL 2.
  const std::string head = std::string(shading_language_version()) + "\n" +
                           (context_is_es() ? "precision highp float;\nprecision highp int;\n" : "");
  const char* parts[] = {head.c_str(), source};
  gl::ShaderSource(shader, 2, parts, nullptr);
  gl::CompileShader(shader);
  int ok = 0;
  gl::GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    gl::GetShaderInfoLog(shader, sizeof log, nullptr, log);
    error = std::string("shader does not compile: ") + log;
    gl::DeleteShader(shader);
    return 0;
  }
  return shader;
}
}  // namespace

unsigned build_program(const char* vertex, const char* fragment, std::string& error) {
  unsigned vs = compile(GL_VERTEX_SHADER, vertex, error);
  if (!vs) return 0;
  unsigned fs = compile(GL_FRAGMENT_SHADER, fragment, error);
  if (!fs) {
    gl::DeleteShader(vs);
    return 0;
  }
  unsigned program = gl::CreateProgram();
  gl::AttachShader(program, vs);
  gl::AttachShader(program, fs);
  gl::LinkProgram(program);
  gl::DeleteShader(vs);
  gl::DeleteShader(fs);
  int ok = 0;
  gl::GetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    gl::GetProgramInfoLog(program, sizeof log, nullptr, log);
    error = std::string("shader does not link: ") + log;
    gl::DeleteProgram(program);
    return 0;
  }
  return program;
}

// ---- renderer ----------------------------------------------------------------------------------

namespace {

/// Instances the buffer is made for at first; it grows (to twice what a frame needs) when a frame has more.
constexpr std::size_t kFirstInstances = 512;
/// The winding of front faces on screen: the mesh builder winds faces counter-clockwise seen from
/// outside, and the left-handed view turns that clockwise; a mirrored copy turns it back.
constexpr unsigned kFront = GL_CW, kMirroredFront = GL_CCW;
/// The ground plane of the flat shadows, just above floors and flat markings.
constexpr float kShadowGround = 0.06f;
/// How far from the eye a caster's shadow is drawn: this far for the smallest, and this much further
/// per metre of the caster's radius (a passenger's or a bench's within about 30 m, a house's within
/// about 85 m). Beyond, a shadow covers a few pixels under the fog but costs every caster's triangles.
constexpr float kShadowReach = 20, kShadowReachPerMetre = 10;

/// The bounding sphere of `count` vertices from `first`.
void bound(const std::vector<Vertex>& vertices, int first, int count, Vec3& centre, float& radius) {
  if (count == 0) return;
  auto at = [&](int i) {
    const Vertex& v = vertices[static_cast<std::size_t>(i)];
    return Vec3(v.px, v.py, v.pz);
  };
  Vec3 lo = at(first), hi = lo;
  for (int i = first; i < first + count; ++i) {
    lo = glm::min(lo, at(i));
    hi = glm::max(hi, at(i));
  }
  centre = (lo + hi) * 0.5f;
  radius = 0;
  for (int i = first; i < first + count; ++i) radius = std::max(radius, glm::distance(centre, at(i)));
}

/// Indexes the vertices built from `from` on into `unique` and `indices`: corners equal to within
/// rounding (the two triangles of a flat quad) become one vertex.
void index_shape(const std::vector<Vertex>& built, std::size_t from, std::vector<Vertex>& unique,
                 std::vector<std::uint32_t>& indices) {
  constexpr float kSame = 1e-5f;
  auto same = [](const Vertex& a, const Vertex& b) {
    const float* x = &a.px;
    const float* y = &b.px;
    for (std::size_t i = 0; i < sizeof(Vertex) / sizeof(float); ++i)
      if (std::abs(x[i] - y[i]) > kSame) return false;
    return true;
  };
  // Keyed by the position to a grid much finer than any shape's detail; neighbours are compared too.
  std::map<std::array<long, 3>, std::vector<std::uint32_t>> at;
  auto cell = [](const Vertex& v) {
    return std::array<long, 3>{std::lround(v.px * 1e3f), std::lround(v.py * 1e3f), std::lround(v.pz * 1e3f)};
  };
  for (std::size_t i = from; i < built.size(); ++i) {
    const Vertex& v = built[i];
    const std::array<long, 3> c = cell(v);
    std::uint32_t found = UINT32_MAX;
    for (long dx = -1; dx <= 1 && found == UINT32_MAX; ++dx)
      for (long dy = -1; dy <= 1 && found == UINT32_MAX; ++dy)
        for (long dz = -1; dz <= 1 && found == UINT32_MAX; ++dz) {
          auto it = at.find({c[0] + dx, c[1] + dy, c[2] + dz});
          if (it == at.end()) continue;
          for (std::uint32_t u : it->second)
            if (same(unique[u], v)) {
              found = u;
              break;
            }
        }
    if (found == UINT32_MAX) {
      found = static_cast<std::uint32_t>(unique.size());
      unique.push_back(v);
      at[c].push_back(found);
    }
    indices.push_back(found);
  }
}

/// Puts the closed parts of a shape's triangles (from index `from` on) first and returns how many
/// indices they take. A part is closed when every edge of its triangles meets the same edge the other
/// way round (its faces wound alike, as the mesh builder winds them): from outside, its back faces
/// are hidden behind its front faces and need not be drawn. Open parts (a roof without a ceiling, a
/// plane) stay two-sided.
std::size_t closed_first(const std::vector<Vertex>& vertices, std::vector<std::uint32_t>& indices, std::size_t from) {
  const std::size_t triangles = (indices.size() - from) / 3;
  // Corners welded by position (to a tenth of a millimetre), so that seams of revolved shapes meet.
  std::map<std::array<long, 3>, int> points;
  auto point = [&](std::uint32_t index) {
    const Vertex& v = vertices[index];
    std::array<long, 3> key{std::lround(v.px * 1e4f), std::lround(v.py * 1e4f), std::lround(v.pz * 1e4f)};
    return points.emplace(key, static_cast<int>(points.size())).first->second;
  };
  std::vector<std::array<int, 3>> corners(triangles);
  std::map<std::pair<int, int>, std::vector<std::size_t>> edges;  // directed edge -> triangles
  for (std::size_t t = 0; t < triangles; ++t) {
    for (int k = 0; k < 3; ++k) corners[t][k] = point(indices[from + 3 * t + static_cast<std::size_t>(k)]);
    for (int k = 0; k < 3; ++k) edges[{corners[t][k], corners[t][(k + 1) % 3]}].push_back(t);
  }
  // Triangles joined by an edge form a part; a part with an edge met by none the other way is open.
  std::vector<std::size_t> part(triangles);
  for (std::size_t t = 0; t < triangles; ++t) part[t] = t;
  auto root = [&](std::size_t t) {
    while (part[t] != t) t = part[t] = part[part[t]];
    return t;
  };
  std::vector<bool> open(triangles, false);
  for (const auto& [edge, users] : edges) {
    auto back = edges.find({edge.second, edge.first});
    if (back == edges.end()) {
      for (std::size_t t : users) open[t] = true;
      continue;
    }
    for (std::size_t t : users) part[root(t)] = root(back->second.front());
  }
  std::vector<bool> open_part(triangles, false);
  for (std::size_t t = 0; t < triangles; ++t)
    if (open[t]) open_part[root(t)] = true;
  std::vector<std::uint32_t> closed, rest;
  for (std::size_t t = 0; t < triangles; ++t) {
    std::vector<std::uint32_t>& to = open_part[root(t)] ? rest : closed;
    to.insert(to.end(), indices.begin() + static_cast<std::ptrdiff_t>(from + 3 * t),
              indices.begin() + static_cast<std::ptrdiff_t>(from + 3 * t + 3));
  }
  std::copy(closed.begin(), closed.end(), indices.begin() + static_cast<std::ptrdiff_t>(from));
  std::copy(rest.begin(), rest.end(), indices.begin() + static_cast<std::ptrdiff_t>(from + closed.size()));
  return closed.size();
}

/// The shape a renderer draws, looked up by name only when its mesh name changed.
Shape shape_of(const MeshRenderer& renderer) {
  MeshRenderer::ShapeLookup& cached = renderer.shape_lookup;
  if (cached.shape < 0 || cached.mesh != renderer.mesh) {
    cached.mesh = renderer.mesh;
    cached.shape = static_cast<int>(shape_for_mesh(renderer.mesh));
  }
  return static_cast<Shape>(cached.shape);
}

/// The largest factor by which `m` stretches a length.
float stretch(const glm::mat4& m) {
  return std::sqrt(std::max({glm::dot(Vec3(m[0]), Vec3(m[0])), glm::dot(Vec3(m[1]), Vec3(m[1])),
                             glm::dot(Vec3(m[2]), Vec3(m[2]))}));
}

}  // namespace

WorldRenderer::~WorldRenderer() = default;

bool WorldRenderer::init(std::string& error) {
  program_ = build_program(kVertexShader, kFragmentShader, error);
  if (!program_) return false;
  u_view_proj_ = gl::GetUniformLocation(program_, "u_view_proj");
  u_eye_ = gl::GetUniformLocation(program_, "u_eye");
  u_light_ = gl::GetUniformLocation(program_, "u_light");
  u_sun_color_ = gl::GetUniformLocation(program_, "u_sun_color");
  u_fog_color_ = gl::GetUniformLocation(program_, "u_fog_color");
  u_fog_ = gl::GetUniformLocation(program_, "u_fog");

  // Every shape goes into one buffer, built once; a frame only fills the instance buffer and draws.
  // A shape's corners that share position, normal and colour are one vertex, shaded once a draw.
  std::vector<Vertex> vertices;
  MeshBuilder builder(vertices);
  std::vector<Vertex> unique;
  std::vector<std::uint32_t> indices;
  for (int s = 0; s < static_cast<int>(Shape::Count); ++s) {
    const std::size_t built = vertices.size();
    build_shape(builder, static_cast<Shape>(s));
    Range& range = ranges_[s];
    range.first = static_cast<int>(indices.size());
    index_shape(vertices, built, unique, indices);
    range.count = static_cast<int>(indices.size()) - range.first;
    // Blended draws (shadows, see-through shapes) keep the built order; opaque ones take a copy
    // with the closed parts first.
    range.split = static_cast<int>(indices.size());
    indices.insert(indices.end(), indices.begin() + range.first, indices.begin() + range.split);
    range.closed = static_cast<int>(closed_first(unique, indices, static_cast<std::size_t>(range.split)));
    bound(vertices, static_cast<int>(built), static_cast<int>(vertices.size() - built), range.centre, range.radius);
  }
  gl::GenVertexArrays(1, &vao_);
  gl::GenBuffers(1, &vbo_);
  gl::GenBuffers(1, &ibo_);
  gl::GenBuffers(1, &instance_vbo_);
  gl::BindVertexArray(vao_);
  gl::BindBuffer(GL_ARRAY_BUFFER, vbo_);
  gl::BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(unique.size() * sizeof(Vertex)), unique.data(),
                 GL_STATIC_DRAW);
  gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
  gl::BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)),
                 indices.data(), GL_STATIC_DRAW);
  gl::EnableVertexAttribArray(0);
  gl::VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, px)));
  gl::EnableVertexAttribArray(1);
  gl::VertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, nx)));
  gl::EnableVertexAttribArray(2);
  gl::VertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, r)));
  // Per instance: the model matrix (locations 3-6), the normal matrix (7-9), colour (10), emission and grid (11).
  gl::BindBuffer(GL_ARRAY_BUFFER, instance_vbo_);
  instance_capacity_ = kFirstInstances;
  gl::BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(instance_capacity_ * sizeof(Instance)), nullptr,
                 GL_STREAM_DRAW);
  for (unsigned location = 3; location <= 11; ++location) {
    gl::EnableVertexAttribArray(location);
    gl::VertexAttribDivisor(location, 1);
  }
  bind_instances(0);
  gl::BindVertexArray(0);
  gl::BindBuffer(GL_ARRAY_BUFFER, 0);
  instances_.reserve(instance_capacity_);
  transparent_.reserve(kFirstInstances);
  for (auto* lists : {&opaque_, &mirrored_, &shadows_})
    for (auto& list : *lists) list.reserve(64);
  for (auto* batches : {&opaque_batches_, &shadow_batches_, &transparent_batches_})
    batches->reserve(static_cast<std::size_t>(Shape::Count) * 2);
  if (unsigned e = gl::GetError(); e != GL_NO_ERROR) {
    error = "OpenGL error " + std::to_string(e) + " while building the shapes";
    shutdown();
    return false;
  }
  return true;
}

void WorldRenderer::bind_instances(int first) {
  // The instance attributes read from instance `first` on (GL 3.3 has no base instance for draws).
  const std::size_t base = static_cast<std::size_t>(first) * sizeof(Instance);
  auto at = [base](std::size_t offset) { return reinterpret_cast<void*>(base + offset); };
  constexpr auto stride = static_cast<GLsizei>(sizeof(Instance));
  for (unsigned column = 0; column < 4; ++column)
    gl::VertexAttribPointer(3 + column, 4, GL_FLOAT, GL_FALSE, stride,
                            at(offsetof(Instance, model) + column * 4 * sizeof(float)));
  for (unsigned column = 0; column < 3; ++column)
    gl::VertexAttribPointer(7 + column, 3, GL_FLOAT, GL_FALSE, stride,
                            at(offsetof(Instance, normal) + column * 3 * sizeof(float)));
  gl::VertexAttribPointer(10, 4, GL_FLOAT, GL_FALSE, stride, at(offsetof(Instance, colour)));
  gl::VertexAttribPointer(11, 4, GL_FLOAT, GL_FALSE, stride, at(offsetof(Instance, emission_grid)));
}

void WorldRenderer::shutdown() {
  if (instance_vbo_) gl::DeleteBuffers(1, &instance_vbo_);
  if (ibo_) gl::DeleteBuffers(1, &ibo_);
  if (vbo_) gl::DeleteBuffers(1, &vbo_);
  if (vao_) gl::DeleteVertexArrays(1, &vao_);
  if (program_) gl::DeleteProgram(program_);
  instance_vbo_ = ibo_ = vbo_ = vao_ = program_ = 0;
  instance_capacity_ = 0;
}

void WorldRenderer::draw(const World& world, int width, int height) {
  // The scene's sun, or a white one high in the south-east under a blue sky.
  Vec3 light = glm::normalize(Vec3(0.35f, 0.85f, -0.4f));
  Vec3 sun_color(1);
  Vec3 sky(kSky);
  if (const Light* sun = Light::current()) {
    light = -sun->transform().forward();
    sun_color = Vec3(sun->color) * sun->intensity;
    sky = Vec3(sun->sky_color);
  }
  gl::Viewport(0, 0, width, height);
  gl::ClearColor(sky.x, sky.y, sky.z, 1);
  gl::Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  draw_calls_ = drawn_objects_ = 0;
  if (!program_ || width <= 0 || height <= 0) return;

  view_ = choose_view(world);
  const QualityLevel& quality = QualitySettings::current();
  far_ = std::max(view_.near_clip * 2, view_.far_clip * quality.draw_distance);
  float aspect = static_cast<float>(width) / static_cast<float>(height);
  // The world's axes are x right, y up, z forward (left-handed), hence the left-handed matrices.
  glm::mat4 proj = glm::perspectiveLH_NO(glm::radians(view_.field_of_view), aspect, view_.near_clip, far_);
  glm::mat4 view = glm::lookAtLH(view_.eye, view_.eye + view_.forward, view_.up);
  glm::mat4 view_proj = proj * view;
  float fog_end = std::min(far_, 520.0f);
  // The view volume's planes from the rows of the clip matrix: left, right, bottom, top, near, far.
  const glm::mat4 rows = glm::transpose(view_proj);
  for (int i = 0; i < 3; ++i) {
    planes_[2 * i] = rows[3] + rows[i];
    planes_[2 * i + 1] = rows[3] - rows[i];
  }
  for (glm::vec4& p : planes_) p /= glm::length(Vec3(p));

  bool shadows = false, soft = false;
  if (const Light* sun = Light::current(); quality.shadows && sun && sun->shadows != LightShadows::None) {
    shadows = light.y >= 0.05f;  // a sun at the horizon casts none
    soft = sun->shadows == LightShadows::Soft && quality.soft_shadows;
  }
  collect(world, light, shadows, soft);
  upload();

  gl::Enable(GL_DEPTH_TEST);
  gl::DepthFunc(GL_LESS);
  gl::DepthMask(GL_TRUE);
  gl::Disable(GL_CULL_FACE);
  gl::Disable(GL_BLEND);
  gl::UseProgram(program_);
  gl::BindVertexArray(vao_);
  gl::UniformMatrix4fv(u_view_proj_, 1, GL_FALSE, glm::value_ptr(view_proj));
  gl::Uniform3fv(u_eye_, 1, glm::value_ptr(view_.eye));
  gl::Uniform3fv(u_light_, 1, glm::value_ptr(light));
  gl::Uniform3fv(u_sun_color_, 1, glm::value_ptr(sun_color));
  gl::Uniform3fv(u_fog_color_, 1, glm::value_ptr(sky));
  gl::Uniform2f(u_fog_, fog_end * 0.35f, fog_end);

  // Opaque shapes first, then their shadows, then see-through shapes, blended and without depth writes.
  // The closed parts of opaque shapes without their back faces, then their open parts two-sided.
  gl::Enable(GL_CULL_FACE);
  gl::FrontFace(kFront);
  draw_batches(opaque_batches_, Part::Closed);
  gl::Disable(GL_CULL_FACE);
  gl::FrontFace(kFront);
  draw_batches(opaque_batches_, Part::Open);
  if (!shadow_batches_.empty() || !transparent_batches_.empty()) {
    gl::Enable(GL_BLEND);
    gl::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl::DepthMask(GL_FALSE);
    draw_batches(shadow_batches_, Part::Whole);
    draw_batches(transparent_batches_, Part::Whole);
  }
  gl::DepthMask(GL_TRUE);
  gl::Disable(GL_BLEND);
  gl::BindVertexArray(0);
  gl::UseProgram(0);
}

bool WorldRenderer::model_matrix(const SceneObject& object, Shape shape, glm::mat4& model) const {
  model = world_matrix(object);
  Vec3 position = Vec3(model[3]);
  if (glm::distance(position, view_.eye) > reach(object.layer())) return false;

  // A solid collider on the same object says how big a box or a ground plane is; trigger volumes
  // are detection ranges, not the visible shape.
  if (shape == Shape::Box || shape == Shape::Plane) {
    if (const BoxCollider* box = object.get_component<BoxCollider>(); box && !box->is_trigger) {
      const Vec3& centre = box->center;
      const Vec3& size = box->size;
      if (shape == Shape::Box) {
        model = model * glm::translate(glm::mat4(1), centre) * glm::scale(glm::mat4(1), size);
      } else {
        Vec3 top = centre + Vec3(0, size.y * 0.5f, 0);
        model = model * glm::translate(glm::mat4(1), top) * glm::scale(glm::mat4(1), Vec3(size.x, 1, size.z));
      }
    } else if (shape == Shape::Plane) {
      model = model * glm::scale(glm::mat4(1), Vec3(10, 1, 10));  // a bare plane is 10 by 10 units
    }
  } else if (shape == Shape::Sphere) {
    if (const SphereCollider* s = object.get_component<SphereCollider>(); s && !s->is_trigger)
      model = model * glm::translate(glm::mat4(1), s->center.value()) * glm::scale(glm::mat4(1), Vec3(s->radius * 2));
  }
  return true;
}

float WorldRenderer::reach(int layer) const {
  // A layer's own distance, shortened at low detail; never beyond what the quality level draws.
  if (!view_.camera) return far_;
  float own = view_.camera->cull_distance(layer);
  if (own >= view_.camera->far_clip) return far_;
  return std::min(far_, own * QualitySettings::current().detail);
}

bool WorldRenderer::casts_shadow(Shape shape, const glm::mat4& model, const Vec3& centre, float radius) const {
  // Ground pieces and flat things (markings, platforms) cast none.
  if (shape == Shape::Plane || shape == Shape::Road || shape == Shape::Bay || glm::length(Vec3(model[1])) < 0.5f)
    return false;
  if (glm::distance(centre, view_.eye) > kShadowReach + kShadowReachPerMetre * radius) return false;
  return in_view(Vec3(flatten_ * glm::vec4(centre, 1)), radius * shadow_spread_);
}

bool WorldRenderer::in_view(const Vec3& centre, float radius) const {
  for (const glm::vec4& p : planes_)
    if (glm::dot(Vec3(p), centre) + p.w < -radius) return false;
  return true;
}

void WorldRenderer::fill(Instance& out, const glm::mat4& model, const glm::mat3& normal, const Color& colour,
                         const Vec3& emission, float grid) {
  std::memcpy(out.model, glm::value_ptr(model), sizeof out.model);
  std::memcpy(out.normal, glm::value_ptr(normal), sizeof out.normal);
  std::memcpy(out.colour, glm::value_ptr(colour), sizeof out.colour);
  out.emission_grid[0] = emission.x;
  out.emission_grid[1] = emission.y;
  out.emission_grid[2] = emission.z;
  out.emission_grid[3] = grid;
}

void WorldRenderer::collect(const World& world, const Vec3& light, bool shadows, bool soft) {
  // Flat shadows: every solid, opaque shape squashed onto the ground along the light. A point r
  // from a caster's centre lands within r * (1 + the light's slope) of the centre's shadow.
  if (shadows) {
    flatten_ = glm::mat4(1);
    flatten_[1] = glm::vec4(-light.x / light.y, 0, -light.z / light.y, 0);
    flatten_[3] = glm::vec4(kShadowGround * light.x / light.y, kShadowGround, kShadowGround * light.z / light.y, 1);
    shadow_spread_ = 1 + std::sqrt(light.x * light.x + light.z * light.z) / light.y;
    shadow_colour_ = Color(0, 0, 0, soft ? 0.22f : 0.35f);
  }
  for (const auto& o : world.objects()) {
    if (!o->active_in_hierarchy() || o->destroyed() || o->staged()) continue;
    const MeshRenderer* r = o->get_component<MeshRenderer>();
    if (!r || !r->enabled()) continue;
    const Material* material = r->materials.empty() ? nullptr : &r->materials.front();
    const Color color = material ? material->color : Color(1);
    if (color.w <= 0) continue;
    const Shape shape = shape_of(*r);
    glm::mat4 model;
    if (!model_matrix(*o, shape, model)) continue;
    const Range& range = ranges_[static_cast<int>(shape)];
    const Vec3 centre = Vec3(model * glm::vec4(range.centre, 1));
    const float radius = range.radius * stretch(model);
    const bool opaque = color.w >= 0.999f;
    if (shadows && opaque && material && casts_shadow(shape, model, centre, radius))
      fill(shadows_[static_cast<int>(shape)].emplace_back(), flatten_ * model, glm::mat3(1), shadow_colour_, Vec3(0), 0);

    if (!in_view(centre, radius)) continue;
    const glm::mat3 linear(model);
    const float det = glm::determinant(linear);
    if (std::abs(det) < 1e-12f) continue;  // flattened to nothing
    Instance* instance = nullptr;
    if (opaque) {
      // A mirrored copy's faces turn the other way round on screen.
      instance = &(det > 0 ? opaque_ : mirrored_)[static_cast<int>(shape)].emplace_back();
    } else {
      instance = &transparent_.emplace_back(shape, Instance{}).second;
    }
    const Color emission = material ? material->emission() : Color(0);
    fill(*instance, model, glm::transpose(glm::inverse(linear)), color, Vec3(emission), shape == Shape::Plane ? 1.0f : 0.0f);
    ++drawn_objects_;
  }
}

void WorldRenderer::gather(std::vector<Instance> (&by_shape)[static_cast<int>(Shape::Count)],
                           std::vector<Batch>& batches, bool mirrored) {
  for (int s = 0; s < static_cast<int>(Shape::Count); ++s) {
    std::vector<Instance>& list = by_shape[s];
    if (list.empty()) continue;
    batches.push_back(
        Batch{static_cast<Shape>(s), static_cast<int>(instances_.size()), static_cast<int>(list.size()), mirrored});
    instances_.insert(instances_.end(), list.begin(), list.end());
    list.clear();
  }
}

void WorldRenderer::upload() {
  instances_.clear();
  opaque_batches_.clear();
  shadow_batches_.clear();
  gather(opaque_, opaque_batches_, false);
  gather(mirrored_, opaque_batches_, true);
  gather(shadows_, shadow_batches_, false);
  // See-through shapes keep the scene's order; a run of one shape shares a batch.
  transparent_batches_.clear();
  for (const auto& [shape, instance] : transparent_) {
    if (transparent_batches_.empty() || transparent_batches_.back().shape != shape)
      transparent_batches_.push_back(Batch{shape, static_cast<int>(instances_.size()), 0});
    ++transparent_batches_.back().count;
    instances_.push_back(instance);
  }
  transparent_.clear();
  if (instances_.empty()) return;

  gl::BindBuffer(GL_ARRAY_BUFFER, instance_vbo_);
  // Fresh storage each frame (grown when the frame's instances do not fit), so that writing it never
  // waits for the previous frame's draws that still read the old one.
  if (instances_.size() > instance_capacity_) instance_capacity_ = instances_.size() * 2;
  gl::BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(instance_capacity_ * sizeof(Instance)), nullptr,
                 GL_STREAM_DRAW);
  gl::BufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(instances_.size() * sizeof(Instance)),
                    instances_.data());
  gl::BindBuffer(GL_ARRAY_BUFFER, 0);
}

void WorldRenderer::draw_batches(const std::vector<Batch>& batches, Part part) {
  if (batches.empty()) return;
  gl::BindBuffer(GL_ARRAY_BUFFER, instance_vbo_);
  bool mirrored = false;
  for (const Batch& batch : batches) {
    const Range& range = ranges_[static_cast<int>(batch.shape)];
    const int first = part == Part::Whole ? range.first : range.split + (part == Part::Open ? range.closed : 0);
    const int count = part == Part::Closed ? range.closed : part == Part::Open ? range.count - range.closed : range.count;
    if (count == 0) continue;
    if (part == Part::Closed && batch.mirrored != mirrored) {
      mirrored = batch.mirrored;
      gl::FrontFace(mirrored ? kMirroredFront : kFront);
    }
    bind_instances(batch.first);
    gl::DrawElementsInstanced(GL_TRIANGLES, count, GL_UNSIGNED_INT,
                              reinterpret_cast<void*>(static_cast<std::size_t>(first) * sizeof(std::uint32_t)),
                              batch.count);
    ++draw_calls_;
  }
  gl::BindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace engine
