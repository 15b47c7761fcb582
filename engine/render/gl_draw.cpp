#include "engine/render/gl_draw.h"

#include <cmath>
#include <cstddef>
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

void build_sphere(MeshBuilder& m, const glm::mat4& xf) {
  constexpr int kRings = 10;
  Vec2 profile[kRings + 1];
  for (int i = 0; i <= kRings; ++i) {
    float t = 3.14159265f * static_cast<float>(i) / kRings;
    profile[i] = Vec2(0.5f * std::sin(t), -0.5f * std::cos(t));
  }
  m.revolve(profile, kRings + 1, kRound, xf);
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

void build_cylinder(MeshBuilder& m, const glm::mat4& xf) {
  const Vec2 profile[] = {{0, -1}, {0.5f, -1}, {0.5f, 1}, {0, 1}};
  m.revolve(profile, 4, kRound, xf);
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
      build_cylinder(m, xf);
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

const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec4 a_colour;
uniform mat4 u_view_proj;
uniform mat4 u_model;
uniform mat3 u_normal;
out vec3 v_world;
out vec3 v_normal;
out vec4 v_colour;
void main() {
  vec4 world = u_model * vec4(a_position, 1.0);
  v_world = world.xyz;
  v_normal = u_normal * a_normal;
  v_colour = a_colour;
  gl_Position = u_view_proj * world;
}
)";

const char* const kFragmentShader = R"(#version 330 core
in vec3 v_world;
in vec3 v_normal;
in vec4 v_colour;
uniform vec4 u_color;
uniform vec3 u_emission;
uniform vec3 u_eye;
uniform vec3 u_light;
uniform vec3 u_sun_color;
uniform vec3 u_fog_color;
uniform vec2 u_fog;
uniform float u_grid;
out vec4 frag;
void main() {
  vec3 n = normalize(v_normal);
  vec3 base = mix(v_colour.rgb, u_color.rgb, v_colour.a);
  if (u_grid > 0.0) {
    // Faint lines every 10 m on the ground, so that distance and speed read on a plain surface.
    vec2 cell = v_world.xz / 10.0;
    vec2 d = abs(fract(cell - 0.5) - 0.5) / max(fwidth(cell), vec2(1e-4));
    base *= 1.0 - 0.12 * (1.0 - min(min(d.x, d.y), 1.0));
  }
  // Sun plus a sky term from above, so that faces turned away from the sun still read.
  float sun = max(dot(n, u_light), 0.0);
  float sky = 0.5 + 0.5 * n.y;
  vec3 lit = base * (0.28 + 0.22 * sky + 0.6 * sun * u_sun_color) + u_emission * 0.35;
  float fog = clamp((distance(v_world, u_eye) - u_fog.x) / max(u_fog.y - u_fog.x, 1.0), 0.0, 1.0);
  frag = vec4(mix(lit, u_fog_color, fog), u_color.a);
}
)";

unsigned compile(unsigned kind, const char* source, std::string& error) {
  unsigned shader = gl::CreateShader(kind);
  gl::ShaderSource(shader, 1, &source, nullptr);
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

// ---- renderer ----------------------------------------------------------------------------------

WorldRenderer::~WorldRenderer() = default;

bool WorldRenderer::init(std::string& error) {
  unsigned vs = compile(GL_VERTEX_SHADER, kVertexShader, error);
  if (!vs) return false;
  unsigned fs = compile(GL_FRAGMENT_SHADER, kFragmentShader, error);
  if (!fs) {
    gl::DeleteShader(vs);
    return false;
  }
  program_ = gl::CreateProgram();
  gl::AttachShader(program_, vs);
  gl::AttachShader(program_, fs);
  gl::LinkProgram(program_);
  gl::DeleteShader(vs);
  gl::DeleteShader(fs);
  int ok = 0;
  gl::GetProgramiv(program_, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    gl::GetProgramInfoLog(program_, sizeof log, nullptr, log);
    error = std::string("shader does not link: ") + log;
    shutdown();
    return false;
  }
  u_view_proj_ = gl::GetUniformLocation(program_, "u_view_proj");
  u_model_ = gl::GetUniformLocation(program_, "u_model");
  u_normal_ = gl::GetUniformLocation(program_, "u_normal");
  u_color_ = gl::GetUniformLocation(program_, "u_color");
  u_emission_ = gl::GetUniformLocation(program_, "u_emission");
  u_eye_ = gl::GetUniformLocation(program_, "u_eye");
  u_light_ = gl::GetUniformLocation(program_, "u_light");
  u_sun_color_ = gl::GetUniformLocation(program_, "u_sun_color");
  u_fog_color_ = gl::GetUniformLocation(program_, "u_fog_color");
  u_fog_ = gl::GetUniformLocation(program_, "u_fog");
  u_grid_ = gl::GetUniformLocation(program_, "u_grid");

  // Every shape goes into one buffer, built once; a frame only sets uniforms and draws ranges.
  std::vector<Vertex> vertices;
  MeshBuilder builder(vertices);
  for (int s = 0; s < static_cast<int>(Shape::Count); ++s) {
    ranges_[s].first = static_cast<int>(vertices.size());
    build_shape(builder, static_cast<Shape>(s));
    ranges_[s].count = static_cast<int>(vertices.size()) - ranges_[s].first;
  }
  gl::GenVertexArrays(1, &vao_);
  gl::GenBuffers(1, &vbo_);
  gl::BindVertexArray(vao_);
  gl::BindBuffer(GL_ARRAY_BUFFER, vbo_);
  gl::BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data(),
                 GL_STATIC_DRAW);
  gl::EnableVertexAttribArray(0);
  gl::VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, px)));
  gl::EnableVertexAttribArray(1);
  gl::VertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, nx)));
  gl::EnableVertexAttribArray(2);
  gl::VertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, r)));
  gl::BindVertexArray(0);
  gl::BindBuffer(GL_ARRAY_BUFFER, 0);
  if (unsigned e = gl::GetError(); e != GL_NO_ERROR) {
    error = "OpenGL error " + std::to_string(e) + " while building the shapes";
    shutdown();
    return false;
  }
  return true;
}

void WorldRenderer::shutdown() {
  if (vbo_) gl::DeleteBuffers(1, &vbo_);
  if (vao_) gl::DeleteVertexArrays(1, &vao_);
  if (program_) gl::DeleteProgram(program_);
  vbo_ = vao_ = program_ = 0;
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

  // Opaque shapes first; see-through ones after them, blended and without depth writes.
  bool has_transparent = false;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      if (!has_transparent) break;
      gl::Enable(GL_BLEND);
      gl::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      gl::DepthMask(GL_FALSE);
    }
    for (const auto& o : world.objects()) {
      if (!o->active_in_hierarchy() || o->destroyed() || o->staged()) continue;
      const MeshRenderer* r = o->get_component<MeshRenderer>();
      if (!r || !r->enabled()) continue;
      draw_object(*o, *r, pass == 1, has_transparent);
    }
    if (pass == 0 && quality.shadows)
      if (const Light* sun = Light::current(); sun && sun->shadows != LightShadows::None)
        draw_shadows(world, light, sun->shadows == LightShadows::Soft && quality.soft_shadows);
  }
  gl::DepthMask(GL_TRUE);
  gl::Disable(GL_BLEND);
  gl::BindVertexArray(0);
  gl::UseProgram(0);
}

bool WorldRenderer::model_matrix(const SceneObject& object, const MeshRenderer& renderer, glm::mat4& model) const {
  model = world_matrix(object);
  Vec3 position = Vec3(model[3]);
  if (glm::distance(position, view_.eye) > reach(object.layer())) return false;

  Shape shape = shape_for_mesh(renderer.mesh);
  // A solid collider on the same object says how big a box or a ground plane is; trigger volumes
  // are detection ranges, not the visible shape.
  if (shape == Shape::Box || shape == Shape::Plane) {
    if (const BoxCollider* box = object.get_component<BoxCollider>(); box && !box->is_trigger) {
      if (shape == Shape::Box) {
        model = model * glm::translate(glm::mat4(1), box->center) * glm::scale(glm::mat4(1), box->size);
      } else {
        Vec3 top = box->center + Vec3(0, box->size.y * 0.5f, 0);
        model = model * glm::translate(glm::mat4(1), top) * glm::scale(glm::mat4(1), Vec3(box->size.x, 1, box->size.z));
      }
    } else if (shape == Shape::Plane) {
      model = model * glm::scale(glm::mat4(1), Vec3(10, 1, 10));  // a bare plane is 10 by 10 units
    }
  } else if (shape == Shape::Sphere) {
    if (const SphereCollider* s = object.get_component<SphereCollider>(); s && !s->is_trigger)
      model = model * glm::translate(glm::mat4(1), s->center) * glm::scale(glm::mat4(1), Vec3(s->radius * 2));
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

void WorldRenderer::draw_object(const SceneObject& object, const MeshRenderer& renderer, bool transparent_pass,
                                bool& has_transparent) {
  const Material* material = renderer.materials.empty() ? nullptr : &renderer.materials.front();
  Color color = material ? material->color : Color(1);
  bool transparent = color.w < 0.999f;
  if (transparent != transparent_pass) {
    has_transparent = has_transparent || transparent;
    return;
  }
  if (color.w <= 0) return;

  glm::mat4 model;
  if (!model_matrix(object, renderer, model)) return;
  glm::mat3 linear(model);
  float det = glm::determinant(linear);
  if (std::abs(det) < 1e-12f) return;  // flattened to nothing
  glm::mat3 normal = glm::transpose(glm::inverse(linear));
  Color emission = material ? material->get_color("_EmissionColor") : Color(0);

  gl::UniformMatrix4fv(u_model_, 1, GL_FALSE, glm::value_ptr(model));
  gl::UniformMatrix3fv(u_normal_, 1, GL_FALSE, glm::value_ptr(normal));
  gl::Uniform4fv(u_color_, 1, glm::value_ptr(color));
  gl::Uniform3fv(u_emission_, 1, glm::value_ptr(Vec3(emission)));
  Shape shape = shape_for_mesh(renderer.mesh);
  gl::Uniform1f(u_grid_, shape == Shape::Plane ? 1.0f : 0.0f);
  const Range& range = ranges_[static_cast<int>(shape)];
  gl::DrawArrays(GL_TRIANGLES, range.first, range.count);
}

void WorldRenderer::draw_shadows(const World& world, const Vec3& light, bool soft) {
  // Flat shadows: every solid, opaque shape squashed onto the ground along the light.
  if (light.y < 0.05f) return;
  constexpr float kGround = 0.06f;  // just above floors and flat markings
  glm::mat4 flatten(1);
  flatten[1] = glm::vec4(-light.x / light.y, 0, -light.z / light.y, 0);
  flatten[3] = glm::vec4(kGround * light.x / light.y, kGround, kGround * light.z / light.y, 1);
  const glm::mat3 up_normal(1);
  gl::Enable(GL_BLEND);
  gl::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl::DepthMask(GL_FALSE);
  gl::UniformMatrix3fv(u_normal_, 1, GL_FALSE, glm::value_ptr(up_normal));
  gl::Uniform4fv(u_color_, 1, glm::value_ptr(Color(0, 0, 0, soft ? 0.22f : 0.35f)));
  gl::Uniform3fv(u_emission_, 1, glm::value_ptr(Vec3(0)));
  gl::Uniform1f(u_grid_, 0.0f);
  for (const auto& o : world.objects()) {
    if (!o->active_in_hierarchy() || o->destroyed()) continue;
    const MeshRenderer* r = o->get_component<MeshRenderer>();
    if (!r || !r->enabled() || r->materials.empty() || r->materials.front().color.w < 0.999f) continue;
    Shape shape = shape_for_mesh(r->mesh);
    if (shape == Shape::Plane || shape == Shape::Road || shape == Shape::Bay) continue;  // ground pieces
    glm::mat4 model;
    if (!model_matrix(*o, *r, model)) continue;
    if (glm::length(Vec3(model[1])) < 0.5f) continue;  // flat things (markings, platforms) cast none
    glm::mat4 shadow = flatten * model;
    gl::UniformMatrix4fv(u_model_, 1, GL_FALSE, glm::value_ptr(shadow));
    const Range& range = ranges_[static_cast<int>(shape)];
    gl::DrawArrays(GL_TRIANGLES, range.first, range.count);
  }
  gl::DepthMask(GL_TRUE);
  gl::Disable(GL_BLEND);
}

}  // namespace engine
