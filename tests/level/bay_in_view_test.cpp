// The bay a bus pulls into stays in view: the autopilot plays every bus level (with and without an
// advert banner), and in each frame of each approach the open stop's painted bay and its waiting
// passengers are projected through both driving cameras into a landscape and a portrait screen and
// measured against what the interface draws there.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <imgui.h>

#include "engine/core/prefs.h"
#include "engine/render/render.h"
#include "engine/render/ui_draw.h"
#include "engine/ads/simulated.h"
#include "engine/ui/layout.h"
#include "engine/ui/ui.h"
#include "engine/vehicle/chase_camera.h"
#include "engine/vehicle/vehicle.h"
#include "level/autopilot.h"
#include "level/level_fixture.h"
#include "level/passengers.h"

using namespace engine;

namespace {

// An approach: from the bus's centre this near to the open stop's centre (the stretch the novice
// driver's figure times) until the stop confirms the bus. Farther out the bus may still be turning
// onto the bay's line, the bay off at the side of the view.
constexpr float kApproach = 20;
// The last part of it, where the whole bay is on the screen (all but a sliver at an edge).
constexpr float kNear = 10, kInView = 0.95f;
// The painted bay: 4 m by 13 m round the stop's origin, on the road.
constexpr float kBayHalfWidth = 2.0f, kBayHalfLength = 6.5f;
// A waiting passenger: a figure about 0.6 m across whose origin stands a metre above its feet.
constexpr float kPersonHalfWidth = 0.3f, kPersonFeet = -1.0f, kPersonTop = 0.92f;
// What a player accepts: everything the interface draws there together (buttons, texts, panels,
// the minimap, the banner) hides at most this share of the bay's area on the screen, and of each
// waiting passenger's (the figure's screen bounds).
constexpr float kBayCover = 0.02f, kPassengerCover = 0.05f;

const Vec2 kScreens[] = {Vec2(1280, 720), Vec2(720, 1280)};

/// A convex polygon on the screen (points, y down).
using Polygon = std::vector<Vec2>;

float area(const Polygon& p) {
  float a = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Vec2& u = p[i];
    const Vec2& v = p[(i + 1) % p.size()];
    a += u.x * v.y - v.x * u.y;
  }
  return std::abs(a) / 2;
}

/// The part of `p` on the inner side of a line (`side(point)` >= 0, linear in the point).
template <class Distance>
Polygon clip(const Polygon& p, Distance side) {
  Polygon out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Vec2& a = p[i];
    const Vec2& b = p[(i + 1) % p.size()];
    float da = side(a), db = side(b);
    if (da >= 0) out.push_back(a);
    if ((da >= 0) != (db >= 0)) out.push_back(a + (b - a) * (da / (da - db)));
  }
  return out;
}

bool inside(const Polygon& p, const Vec2& q) {
  // Convex: the point is on the same side of every edge.
  float sign = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    Vec2 e = p[(i + 1) % p.size()] - p[i], d = q - p[i];
    float c = e.x * d.y - e.y * d.x;
    if (c * sign < 0) return false;
    if (c != 0) sign = c;
  }
  return true;
}

/// A camera's view of the world on a screen of `screen` points, set up as the window's renderer
/// sets up its view (engine/render/gl_draw.cpp): the camera object's pose, its vertical field of
/// view, the screen's aspect.
struct View {
  glm::mat4 clip_from_world;
  Vec2 screen;
  View(const Camera& camera, const Vec2& screen_size) : screen(screen_size) {
    const Transform& t = camera.transform();
    const Vec3 eye = t.position(), forward = t.rotation() * Vec3(0, 0, 1), up = t.rotation() * Vec3(0, 1, 0);
    clip_from_world = glm::perspectiveLH_NO(glm::radians(camera.field_of_view), screen.x / screen.y, camera.near_clip,
                                            camera.far_clip) *
                      glm::lookAtLH(eye, eye + forward, up);
  }
  // In front of the camera: w above this small bound.
  static constexpr float kFront = 0.05f;
  Vec2 on_screen(const glm::vec4& clip) const {
    return Vec2((clip.x / clip.w + 1) / 2 * screen.x, (1 - clip.y / clip.w) / 2 * screen.y);
  }
  /// The screen polygon of a convex world polygon, cut at the near plane and (`at_edges`) at the
  /// screen's edges; empty when none of it is in view.
  Polygon project(const std::vector<Vec3>& world_polygon, bool at_edges = true) const {
    std::vector<glm::vec4> c;
    for (const Vec3& p : world_polygon) c.push_back(clip_from_world * glm::vec4(p, 1));
    std::vector<glm::vec4> front;
    for (std::size_t i = 0; i < c.size(); ++i) {
      const glm::vec4 &a = c[i], &b = c[(i + 1) % c.size()];
      if (a.w >= kFront) front.push_back(a);
      if ((a.w >= kFront) != (b.w >= kFront)) front.push_back(a + (b - a) * ((a.w - kFront) / (a.w - b.w)));
    }
    Polygon p;
    for (const glm::vec4& v : front) p.push_back(on_screen(v));
    if (p.size() < 3) return {};
    if (!at_edges) return p;
    p = clip(p, [](const Vec2& q) { return q.x; });
    p = clip(p, [&](const Vec2& q) { return screen.x - q.x; });
    p = clip(p, [](const Vec2& q) { return q.y; });
    p = clip(p, [&](const Vec2& q) { return screen.y - q.y; });
    return p.size() < 3 ? Polygon{} : p;
  }
  /// The on-screen part of the screen bounds of a waiting passenger's figure standing at `origin`
  /// (its box's corners'); empty when it is not wholly in front of the camera or off the screen.
  Polygon figure(const Vec3& origin) const {
    Vec2 lo(1e9f), hi(-1e9f);
    for (float dy : {kPersonFeet, kPersonTop})
      for (Vec2 d : {Vec2(-1, -1), Vec2(1, -1), Vec2(1, 1), Vec2(-1, 1)}) {
        glm::vec4 q = clip_from_world * glm::vec4(origin + Vec3(d.x * kPersonHalfWidth, dy, d.y * kPersonHalfWidth), 1);
        if (q.w < kFront) return {};
        lo = glm::min(lo, on_screen(q)), hi = glm::max(hi, on_screen(q));
      }
    lo = glm::max(lo, Vec2(0)), hi = glm::min(hi, screen);
    if (lo.x >= hi.x || lo.y >= hi.y) return {};
    return {lo, Vec2(hi.x, lo.y), hi, Vec2(lo.x, hi.y)};
  }
};

/// What the interface draws on a screen: each element's drawn rectangle (an image's or a line
/// set's whole rectangle, a text's lines as the painter sets them), with the element's name.
struct Drawn {
  struct Item {
    std::string name;
    glm::mat3 from_screen;  // screen point to the element's local frame
    Vec2 min, max;          // local rectangle
    Vec2 lo, hi;            // screen bounds (the clip included)
    bool contains(const Vec2& q) const {
      if (q.x < lo.x || q.y < lo.y || q.x > hi.x || q.y > hi.y) return false;
      Vec2 l = Vec2(from_screen * glm::vec3(q, 1));
      return l.x >= min.x && l.x <= max.x && l.y >= min.y && l.y <= max.y;
    }
  };
  std::vector<Item> items;

  void collect(const World& world, InterfaceLayout& layout, const InterfacePainter& painter, const Vec2& screen) {
    struct Visit : UiVisitor {
      Drawn* out;
      const InterfacePainter* painter;
      void element(const UiElement& e) override {
        if (e.alpha <= 0.02f || std::abs(glm::determinant(e.to_screen)) < 1e-9f) return;
        const Image* image = e.object->get_component<Image>();
        const UiLines* lines = e.object->get_component<UiLines>();
        const Text* text = e.object->get_component<Text>();
        if ((image && image->enabled() && image->color.w * e.alpha > 0.02f) || (lines && lines->enabled()))
          add(e, e.min, e.max);
        if (text && text->enabled() && !text->text.empty() && text->color.w * e.alpha > 0.02f) {
          // The lines' extent, placed in the rectangle as the painter places it.
          float sx = glm::length(glm::vec2(e.to_screen[0])), sy = glm::length(glm::vec2(e.to_screen[1]));
          Vec2 used = painter->measure(text->text, static_cast<float>(text->font_size) * sy,
                                       std::abs(e.max.x - e.min.x) * sx) /
                      Vec2(sx, sy);
          Vec2 at = text->anchor_point();
          Vec2 anchor = e.min + (e.max - e.min) * at;
          Vec2 lo = anchor - used * at;
          add(e, lo, lo + used);
        }
      }
      void add(const UiElement& e, const Vec2& min, const Vec2& max) {
        Item item{e.object->name(), glm::inverse(e.to_screen), glm::min(min, max), glm::max(min, max), Vec2(1e9f),
                  Vec2(-1e9f)};
        for (Vec2 c : {Vec2(min.x, min.y), Vec2(max.x, min.y), Vec2(min.x, max.y), Vec2(max.x, max.y)}) {
          Vec2 s = Vec2(e.to_screen * glm::vec3(c, 1));
          item.lo = glm::min(item.lo, s), item.hi = glm::max(item.hi, s);
        }
        if (e.clipped) item.lo = glm::max(item.lo, e.clip_min), item.hi = glm::min(item.hi, e.clip_max);
        if (item.lo.x < item.hi.x && item.lo.y < item.hi.y) out->items.push_back(std::move(item));
      }
    } visit;
    visit.out = this;
    visit.painter = &painter;
    items.clear();
    layout.walk(world, screen, visit);
  }
};

/// How much of a screen polygon the interface hides, sampled on a grid of about 3000 points, and
/// the element that hides most of it.
struct Cover {
  float share = 0;
  std::string most;
  float most_share = 0;
};

Cover cover(const Polygon& shape, const Drawn& drawn) {
  Cover c;
  const float a = area(shape);
  if (a < 1) return c;
  Vec2 lo(1e9f), hi(-1e9f);
  for (const Vec2& p : shape) lo = glm::min(lo, p), hi = glm::max(hi, p);
  std::vector<const Drawn::Item*> near;
  for (const Drawn::Item& i : drawn.items)
    if (i.lo.x < hi.x && lo.x < i.hi.x && i.lo.y < hi.y && lo.y < i.hi.y) near.push_back(&i);
  if (near.empty()) return c;
  const float step = std::max(1.0f, std::sqrt(a / 3000));
  int samples = 0, hidden = 0;
  std::vector<int> by(near.size(), 0);
  for (float y = lo.y + step / 2; y < hi.y; y += step)
    for (float x = lo.x + step / 2; x < hi.x; x += step) {
      if (!inside(shape, Vec2(x, y))) continue;
      ++samples;
      bool any = false;
      for (std::size_t k = 0; k < near.size(); ++k)
        if (near[k]->contains(Vec2(x, y))) ++by[k], any = true;
      hidden += any;
    }
  if (samples == 0) return c;
  c.share = static_cast<float>(hidden) / samples;
  for (std::size_t k = 0; k < near.size(); ++k)
    if (by[k] > c.most_share * samples) c.most_share = static_cast<float>(by[k]) / samples, c.most = near[k]->name;
  return c;
}

/// The worst moment seen for one screen and view.
struct Worst {
  Cover bay, passenger;
  std::string bay_at, passenger_at;
  float least_in_view = 1;  // the smallest share of the bay on the screen within kNear
  std::string least_at;
};

struct Case {
  int level;
  bool banner;
};

class BayInView : public testing_support::GameplayTest, public ::testing::WithParamInterface<Case> {
 protected:
  BayInView() {
    seed = static_cast<std::uint64_t>(GetParam().level + 1);  // as scripts/autoplay-all plays it
    if (GetParam().banner) ad_network = SetupOptions::Ads::Simulated;
  }
};

TEST_P(BayInView, NoInterfaceElementHidesTheBayOrItsPassengersDuringAnApproach) {
  const Case c = GetParam();
  // The texts are measured with the interface's fonts.
  struct Fonts {
    Fonts() { ImGui::CreateContext(); }
    ~Fonts() { ImGui::DestroyContext(); }
  } fonts;
  InterfacePainter painter;
  painter.load_fonts();
  ImGui::GetIO().Fonts->Build();

  world().prefs().set_int("ControlType", c.level % 3);
  // A returning player's save: the first start's tutorial (which waits for Continue) has been read.
  world().prefs().set_int("toturial", 2);
  load_level(c.level);
  SimulatedAdNetwork* net = nullptr;
  if (c.banner) {
    net = world().subsystem<SimulatedAdNetwork>();
    ASSERT_NE(net, nullptr);
    net->initialize();
    net->set_banner_position(BannerPosition::Bottom);
    net->show_banner();
  }
  auto& pilot = world().create_object("Autopilot").add_component<Autopilot>();
  // Both driving cameras follow the bus, so that each frame is seen as the player sees it in the
  // chase view (the default) and in the top view (the camera button's other view).
  auto* changer = bus->get_component<CameraChanger>();
  ASSERT_NE(changer, nullptr);
  ASSERT_EQ(changer->cameras.size(), 2u);
  ASSERT_TRUE(changer->cameras[1]->get_component<ChaseCamera>()->top_view);
  bool both = false;

  InterfaceLayout layouts[2];
  Worst worst[2][2];  // [screen][view: chase, top]
  Drawn drawn;
  const char* const view_names[] = {"chase", "top"};
  int approach_frames = 0, passengers_seen = 0;
  for (int frame = 0; frame < 60 * 400 && !pilot.level_complete(); ++frame) {
    frames(1);
    if (!both && world().find("Throttle")) {
      for (auto& cam : changer->cameras) cam->set_active(true);
      both = true;
    }
    ParkingManager* stop = ParkingManager::Instance.get();
    if (!both || !stop || !stop->is_active_and_enabled() || stop->confirmed()) continue;
    const Transform& bay = stop->transform();
    const float away = glm::distance(bay.position(), bus->transform().position());
    if (away > kApproach) continue;
    ++approach_frames;
    std::vector<Vec3> paint;
    for (Vec2 corner : {Vec2(-1, -1), Vec2(1, -1), Vec2(1, 1), Vec2(-1, 1)})
      paint.push_back(bay.position() + bay.rotation() * Vec3(corner.x * kBayHalfWidth, 0.02f, corner.y * kBayHalfLength));
    std::vector<const SceneObject*> waiting;
    world().each_object_of_type<passengerMoveAndSite>([&](passengerMoveAndSite* p) {
      if (p->enabled() && glm::distance(p->transform().position(), bay.position()) < 12) waiting.push_back(&p->object());
    });
    char at[96];
    std::snprintf(at, sizeof at, "level %d stop %d, %.1f m away, %.1f s", c.level, stop->parkingNo, away, world().realtime());
    for (int s = 0; s < 2; ++s) {
      drawn.collect(world(), layouts[s], painter, kScreens[s]);
      for (int v = 0; v < 2; ++v) {
        const Camera* camera = changer->cameras[static_cast<std::size_t>(v)]->get_component<Camera>();
        ASSERT_NE(camera, nullptr);
        const View view(*camera, kScreens[s]);
        Worst& w = worst[s][v];
        Polygon on_screen = view.project(paint);
        if (away < kNear) {
          const float whole = area(view.project(paint, false));
          const float in_view = whole > 0 ? area(on_screen) / whole : 0;
          if (in_view < w.least_in_view) w.least_in_view = in_view, w.least_at = at;
        }
        Cover bay_cover = cover(on_screen, drawn);
        if (bay_cover.share > w.bay.share) w.bay = bay_cover, w.bay_at = at;
        for (const SceneObject* person : waiting) {
          const Polygon figure = view.figure(person->transform().position());
          if (figure.empty()) continue;
          ++passengers_seen;
          Cover p = cover(figure, drawn);
          if (p.share > w.passenger.share) w.passenger = p, w.passenger_at = at;
        }
      }
    }
  }
  ASSERT_TRUE(pilot.level_complete()) << "the autopilot completes level " << c.level;
  EXPECT_GT(approach_frames, 0);
  EXPECT_GT(passengers_seen, 0);
  if (net) {
    EXPECT_TRUE(net->banner_visible()) << "the banner is up";
  }
  for (int s = 0; s < 2; ++s)
    for (int v = 0; v < 2; ++v) {
      const Worst& w = worst[s][v];
      const std::string where = std::string(view_names[v]) + " view on " + std::to_string(int(kScreens[s].x)) + "x" +
                                std::to_string(int(kScreens[s].y)) + (c.banner ? " under a banner" : "");
      EXPECT_LE(w.bay.share, kBayCover) << where << ": " << w.bay.most << " hides the bay at " << w.bay_at;
      EXPECT_LE(w.passenger.share, kPassengerCover)
          << where << ": " << w.passenger.most << " hides a waiting passenger at " << w.passenger_at;
      EXPECT_GE(w.least_in_view, kInView) << where << ": the bay is partly off the screen at " << w.least_at;
    }
}

std::vector<Case> cases() {
  std::vector<Case> out;
  for (bool banner : {false, true})
    for (int level = 0; level < 12; ++level) out.push_back({level, banner});
  return out;
}

INSTANTIATE_TEST_SUITE_P(BusLevels, BayInView, ::testing::ValuesIn(cases()), [](const auto& info) {
  return "Level" + std::to_string(info.param.level) + (info.param.banner ? "WithBanner" : "");
});

}  // namespace
