/*
 * Exercises interface layout, the window and the drawing of the world from the outside. The layout
 * tests walk a canvas at a given screen size and need no display; the others open an off-screen
 * SDL window, and are skipped where there is none. Input tests push events into SDL's queue, where
 * they wait until frames() runs the world with the window as one of its services, and then look at
 * input(), the click counters or the components. Drawing tests run a frame first and then read
 * pixels or the draw counts of the last frame.
 */
#include "engine/render/window.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <imgui.h>
#include <stb_image.h>

#include "engine/core/input.h"
#include "engine/render/render.h"
#include "engine/render/ui_draw.h"
#include "engine/ui/ui.h"
#include "engine/vehicle/controls.h"
#include "support/harness.h"

using namespace engine;

namespace {

// ---- layout (no display needed) ----------------------------------------------------------------

class InterfaceLayoutTest : public testing_support::WorldTest {};

// The reference resolution is 1280 x 720, so on a 640 x 360 screen every reference unit is half a
// point. Expected corners are measured from the top left with y down, while anchors, pivots and
// positions have y up.
TEST_F(InterfaceLayoutTest, ElementsArePlacedByAnchorsPivotPositionSizeAndScale) {
  struct Case {
    const char* name;
    Vec2 anchor_min, anchor_max, pivot, position, size;
    Vec2 scale;
    Vec2 top_left, bottom_right;  // expected, in screen points of a 640 x 360 screen (half the reference)
  };
  // For the centred case 200 x 100 units become 100 x 50 points about (320, 180), giving 270..370
  // by 155..205. With stretched anchors the size is added to the anchored span: 1280 - 40 = 1240
  // units, or 620 points, which leaves 10 on either side. The last case doubles 50 points to 100
  // about its middle.
  const Case cases[] = {
      {"centred", Vec2(0.5f), Vec2(0.5f), Vec2(0.5f), Vec2(0), Vec2(200, 100), Vec2(1), Vec2(270, 155), Vec2(370, 205)},
      {"top left corner", Vec2(0, 1), Vec2(0, 1), Vec2(0, 1), Vec2(10, -20), Vec2(100, 50), Vec2(1), Vec2(5, 10),
       Vec2(55, 35)},
      {"stretched with a margin", Vec2(0), Vec2(1), Vec2(0.5f), Vec2(0), Vec2(-40, -40), Vec2(1), Vec2(10, 10),
       Vec2(630, 350)},
      {"scaled about its pivot", Vec2(0.5f), Vec2(0.5f), Vec2(0.5f), Vec2(0), Vec2(100, 100), Vec2(2), Vec2(270, 130),
       Vec2(370, 230)},
  };
  SceneObject& canvas = world().create_object("Canvas");
  canvas.add_component<Canvas>();
  for (const Case& c : cases) {
    SceneObject& o = world().create_object(c.name, &canvas);
    auto& rt = o.add_component<RectTransform>();
    rt.anchor_min = c.anchor_min;
    rt.anchor_max = c.anchor_max;
    rt.pivot = c.pivot;
    rt.anchored_position = c.position;
    rt.size = c.size;
    o.transform().set_local_scale(Vec3(c.scale, 1));
  }

  // Keeps a copy of each element in the order of the walk: the canvas comes first, and its
  // children follow in the order they were created. The checks below match elements to cases by
  // that order alone.
  struct Recorder : UiVisitor {
    std::vector<UiElement> seen;
    void element(const UiElement& e) override { seen.push_back(e); }
  } recorder;
  InterfaceLayout layout;
  layout.walk(world(), Vec2(640, 360), recorder);
  ASSERT_EQ(recorder.seen.size(), std::size(cases) + 1) << "the canvas, then its elements";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const UiElement& e = recorder.seen[i + 1];
    // screen_point takes a place within the element as fractions from its bottom left, so (0, 1)
    // is the top left corner and (1, 0) the bottom right one.
    Vec2 tl = e.screen_point(Vec2(0, 1)), br = e.screen_point(Vec2(1, 0));
    EXPECT_NEAR(tl.x, c.top_left.x, 1e-3) << c.name;
    EXPECT_NEAR(tl.y, c.top_left.y, 1e-3) << c.name;
    EXPECT_NEAR(br.x, c.bottom_right.x, 1e-3) << c.name;
    EXPECT_NEAR(br.y, c.bottom_right.y, 1e-3) << c.name;
  }
}

// A masked element clips what lies under it to its own box: its children are drawn and pressed only
// inside it (the minimap's roads), masks within masks clip to both, and the element itself is not clipped.
TEST_F(InterfaceLayoutTest, AMaskClipsItsChildrenToItsBox) {
  SceneObject& canvas = world().create_object("Canvas");
  canvas.add_component<Canvas>();
  // Anchors and pivot stay at their defaults, which centre the element on its parent, so pos is
  // the distance between the two centres. The Button lets button_at find the element.
  auto element = [&](const char* name, SceneObject& parent, Vec2 pos, Vec2 size) -> SceneObject& {
    SceneObject& o = world().create_object(name, &parent);
    auto& rt = o.add_component<RectTransform>();
    rt.anchored_position = pos;
    rt.size = size;
    o.add_component<Button>();
    return o;
  };
  SceneObject& box = element("Box", canvas, Vec2(0), Vec2(200, 100));  // screen 540..740 x 310..410
  box.add_component<RectMask>();
  // Its centre is at 640 + 150 = 790, so it covers x 690..890, of which only 690..740 lies inside
  // the box.
  SceneObject& wide = element("Wide", box, Vec2(150, 0), Vec2(200, 40));  // sticks out to the right
  // Covers 550..610 by 330..390, wholly within the box, so for what lies under it the two masks
  // together come to this smaller area.
  SceneObject& inner = element("Inner", box, Vec2(-60, 0), Vec2(60, 60));
  inner.add_component<RectMask>();
  // Centred 40 above Inner, it covers 530..630 by 270..370. The clip expected below is the area of
  // the masks, not that area cut down further to Deep's own box.
  SceneObject& deep = element("Deep", inner, Vec2(0, 40), Vec2(100, 100));
  InterfaceLayout layout;
  const Vec2 screen(1280, 720);
  UiElement e;
  ASSERT_TRUE(layout.find(world(), screen, box, e));
  EXPECT_FALSE(e.clipped);
  ASSERT_TRUE(layout.find(world(), screen, wide, e));
  EXPECT_TRUE(e.clipped);
  EXPECT_EQ(e.clip_min, Vec2(540, 310));
  EXPECT_EQ(e.clip_max, Vec2(740, 410));
  ASSERT_TRUE(layout.find(world(), screen, deep, e));
  EXPECT_EQ(e.clip_min, Vec2(550, 330));
  EXPECT_EQ(e.clip_max, Vec2(610, 390));
  EXPECT_EQ(layout.button_at(world(), screen, Vec2(720, 360)), wide.get_component<Button>()) << "inside the box";
  // The point is within Wide's own rectangle, which reaches to 890, so it is the clip ending at
  // 740 that rejects it.
  EXPECT_EQ(layout.button_at(world(), screen, Vec2(800, 360)), nullptr) << "outside: clipped away";
}

// Whatever the window's size and aspect, portrait included, the reference layout is scaled to fit
// (the smaller of the two ratios) and each element keeps to its anchors: corners stay in their corners
// at scaled margins, stretched elements cover the screen, centred ones stay centred; presses find them.
TEST_F(InterfaceLayoutTest, AnchorsHoldAtAnySizeAndAspect) {
  SceneObject& canvas = world().create_object("Canvas");
  canvas.add_component<Canvas>();
  struct Element {
    const char* name;
    Vec2 anchor, pivot, position, size;
  };
  const Element elements[] = {{"full", Vec2(-1), Vec2(0.5f), Vec2(0), Vec2(0)},  // anchors 0..1, see below
                              {"top left", Vec2(0, 1), Vec2(0, 1), Vec2(20, -20), Vec2(200, 64)},
                              {"bottom right", Vec2(1, 0), Vec2(1, 0), Vec2(-20, 20), Vec2(200, 64)},
                              {"centre", Vec2(0.5f), Vec2(0.5f), Vec2(0), Vec2(200, 100)}};
  for (const Element& el : elements) {
    SceneObject& o = world().create_object(el.name, &canvas);
    auto& rt = o.add_component<RectTransform>();
    // A negative anchor is this table's mark for an element stretched over the whole screen; it
    // never reaches the RectTransform.
    bool full = el.anchor.x < 0;
    rt.anchor_min = full ? Vec2(0) : el.anchor;
    rt.anchor_max = full ? Vec2(1) : el.anchor;
    rt.pivot = el.pivot;
    rt.anchored_position = el.position;
    rt.size = el.size;
    // The stretched element covers every point tested below, and without a Button it cannot be the
    // answer to a press.
    if (!full) o.add_component<Button>();
  }
  struct Recorder : UiVisitor {
    std::vector<UiElement> seen;
    void element(const UiElement& e) override { seen.push_back(e); }
  };
  const Vec2 screens[] = {Vec2(1280, 720), Vec2(720, 1280), Vec2(1920, 1080), Vec2(2560, 1080), Vec2(800, 800),
                          Vec2(640, 360)};
  InterfaceLayout layout;
  for (const Vec2& screen : screens) {
    // The smaller ratio lets the whole reference fit: 720 x 1280 gives min(0.5625, 1.78) = 0.5625,
    // and 2560 x 1080 gives min(2, 1.5) = 1.5, with the width left over going to the space between
    // the anchors.
    float s = std::min(screen.x / 1280, screen.y / 720);
    EXPECT_FLOAT_EQ(interface_scale(screen), s);
    Recorder recorder;
    layout.walk(world(), screen, recorder);
    ASSERT_EQ(recorder.seen.size(), 5u);
    // Index 0 is the canvas, so element i of the walk is elements[i - 1].
    auto corners = [&](int i) {
      const UiElement& e = recorder.seen[static_cast<std::size_t>(i)];
      return std::pair(e.screen_point(Vec2(0, 1)), e.screen_point(Vec2(1, 0)));  // top left, bottom right
    };
    auto near = [&](const Vec2& got, const Vec2& want, const char* what) {
      EXPECT_NEAR(got.x, want.x, 1e-2) << what << " at " << screen.x << "x" << screen.y;
      EXPECT_NEAR(got.y, want.y, 1e-2) << what << " at " << screen.x << "x" << screen.y;
    };
    near(corners(1).first, Vec2(0), "full: top left");
    near(corners(1).second, screen, "full: bottom right");
    near(corners(2).first, Vec2(20, 20) * s, "top left element");
    // Margins scale with the layout but are measured from the real corner: at 720 x 1280 the 20
    // units become 11.25 points, so the right edge is at 708.75.
    near(corners(3).second, screen - Vec2(20, 20) * s, "bottom right element");
    near(corners(4).first, screen / 2.0f - Vec2(100, 50) * s, "centre element");
    near(corners(4).second, screen / 2.0f + Vec2(100, 50) * s, "centre element");
    for (int i = 2; i <= 4; ++i) {
      auto [tl, br] = corners(i);
      Button* hit = layout.button_at(world(), screen, (tl + br) / 2.0f);
      EXPECT_EQ(hit, recorder.seen[static_cast<std::size_t>(i)].object->get_component<Button>())
          << elements[i - 1].name << " at " << screen.x << "x" << screen.y;
    }
  }
}

// ---- the window (off-screen) -------------------------------------------------------------------

int clicks = 0, downs = 0, ups = 0;
// These stand in for component operations that a scene would bind to a button. The lambdas capture
// nothing, so they count in variables of the whole file, which have to be set back to zero before
// each use.
const OperationInfo kCountClick{"click", ArgKind::None, [](Component&, const OpArg&) { ++clicks; }};
const OperationInfo kCountDown{"down", ArgKind::None, [](Component&, const OpArg&) { ++downs; }};
const OperationInfo kCountUp{"up", ArgKind::None, [](Component&, const OpArg&) { ++ups; }};

// At this size one reference unit is a quarter of a point. An element 320 x 160 at (300, -200) is
// therefore 80 x 40 points about (160 + 75, 90 + 50) = (235, 140).
constexpr int kWidth = 320, kHeight = 180;  // a quarter of the reference resolution

// A ground, a red box in front of a camera, and an interface: a blue panel at the top left, a title,
// a green button at the bottom right whose left end is covered by a later grey image.
constexpr const char* kScene = R"({"objects": [
  {"id": "events", "name": "EventSystem", "components": [{"type": "EventSystem"}]},
  {"id": "camera", "name": "Camera", "position": [0, 3, -6], "euler": [10, 0, 0], "components": [{"type": "Camera"}]},
  {"id": "ground", "name": "Ground", "position": [0, -0.5, 0],
   "components": [{"type": "BoxCollider", "size": [40, 1, 40]}, {"type": "MeshRenderer", "color": [0.4, 0.42, 0.4, 1]}]},
  {"id": "crate", "name": "Crate", "position": [0, 1, 6], "scale": [2, 2, 2],
   "components": [{"type": "MeshRenderer", "mesh": "box", "color": [0.9, 0.1, 0.1, 1]}]},
  {"id": "canvas", "name": "Canvas", "components": [{"type": "Canvas"}, {"type": "RectTransform", "size": [1280, 720]}],
   "children": [
     {"id": "panel", "name": "Panel", "components": [
        {"type": "RectTransform", "anchored_position": [-400, 200], "size": [320, 160]},
        {"type": "Image", "color": [0, 0, 1, 1]}]},
     {"id": "title", "name": "Title", "components": [
        {"type": "RectTransform", "anchored_position": [0, 250], "size": [600, 80]},
        {"type": "Text", "text": "STOPLINE", "font_size": 64}]},
     {"id": "go", "name": "Go", "components": [
        {"type": "RectTransform", "anchored_position": [300, -200], "size": [320, 160]},
        {"type": "Image", "color": [0, 0.8, 0, 1]}, {"type": "Button"}],
      "children": [{"id": "label", "name": "Label", "components": [
        {"type": "RectTransform", "size": [320, 160]}, {"type": "Text", "text": "Go", "font_size": 24}]}]},
     {"id": "cover", "name": "Cover", "components": [
        {"type": "RectTransform", "anchored_position": [180, -200], "size": [80, 160]},
        {"type": "Image", "color": [0.5, 0.5, 0.5, 1]}]}
   ]}
]})";

// Gives each test an open off-screen window, registered as a service of the world, with kScene
// loaded and the Go button wired to the counters.
class WindowTest : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // A skip here leaves SetUp and the test body does not run, but GoogleTest still calls
    // TearDown, which is then reached with a window that did not open and was not added to the
    // world.
    if (!window.open("window test", kWidth, kHeight)) GTEST_SKIP() << "no video device for an off-screen window";
    world().add_service(&window);
    ASSERT_TRUE(world().scenes().load_text("WindowTest", kScene, "window_test.json"));
    Button* go = world().find("Go")->get_component<Button>();
    go->on_click.push_back(Binding{Ref<Component>(go), &kCountClick, {}});
    go->on_down.push_back(Binding{Ref<Component>(go), &kCountDown, {}});
    go->on_up.push_back(Binding{Ref<Component>(go), &kCountUp, {}});
    // The counters outlive the fixture, so the counts of an earlier test would otherwise carry
    // over into this one.
    clicks = downs = ups = 0;
  }
  // The window is a member of the fixture and the world holds only its address, so it is taken out
  // of the world before it is closed, and both happen before the base class takes down the rest.
  void TearDown() override {
    world().remove_service(&window);
    window.close();
    // Tests may end with input still held, as the one for keys does with Left, so everything is
    // let go before the next test begins.
    for (int k = 0; k < static_cast<int>(Key::Count); ++k) input().set_key(static_cast<Key>(k), false);
    input().pointer_down = false;
    input().release_pad();
    WorldTest::TearDown();
  }

  // Queues a left button or motion event at window points, counted from the top left with y down.
  // Nothing happens until the next frame handles the queue.
  static void push_mouse(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    // SDL_Event is a union, so only the member that belongs to the event's type is filled in.
    if (type == SDL_MOUSEMOTION) {
      e.motion.x = x;
      e.motion.y = y;
    } else {
      e.button.button = SDL_BUTTON_LEFT;
      e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      e.button.clicks = 1;
      e.button.x = x;
      e.button.y = y;
    }
    // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a negative
    // number on an error. A failed ASSERT leaves only this helper; the test that called it goes
    // on.
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }

  // Only the key code is filled in, with no scancode, so the tests reach whatever the window looks
  // up by key code.
  static void push_key(Uint32 type, SDL_Keycode key) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = key;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }

  Window window;
};

TEST_F(WindowTest, DrawsTheWorldAndItsInterfaceIntoAScreenshot) {
  frames(2);
  std::filesystem::path png = data_dir / "shot.png";
  ASSERT_TRUE(window.screenshot(png));

  int w = 0, h = 0, channels = 0;
  // The last argument asks for three channels whatever the file holds, so at() below can count on
  // 3 bytes a pixel; channels receives the number in the file itself.
  unsigned char* pixels = stbi_load(png.string().c_str(), &w, &h, &channels, 3);
  ASSERT_NE(pixels, nullptr) << "a PNG file";
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, kHeight);
  // Rows are stored from the top without padding, so pixel (x, y) starts at byte (y * w + x) * 3.
  auto at = [&](int x, int y) {
    const unsigned char* p = pixels + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x) * 3;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  bool varied = false, red_box = false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::vector<int> p = at(x, y);
      // Compared with the top left pixel, so a picture of one flat colour fails whatever that
      // colour is.
      varied = varied || p != at(0, 0);
      red_box = red_box || (p[0] > 90 && p[1] < 40 && p[2] < 40);
    }
  EXPECT_TRUE(varied) << "something was drawn";
  EXPECT_TRUE(red_box) << "the red box of the world";
  // The panel is 80 x 40 points about (160 - 100, 90 - 50) = (60, 40). Interface colours are not
  // lit, so the match can be exact: 0.8 gives 204 and 0.5 gives 128.
  EXPECT_EQ(at(60, 40), (std::vector<int>{0, 0, 255})) << "the blue panel, at its laid-out place";
  EXPECT_EQ(at(265, 150), (std::vector<int>{0, 204, 0})) << "the green button";
  EXPECT_EQ(at(205, 150), (std::vector<int>{128, 128, 128})) << "the later image covers the button";
  // stbi_load leaves the pixels to the caller, and at() reads straight from them, so they are
  // released only after the last look.
  stbi_image_free(pixels);
  EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(WindowTest, AnInterfaceOfMoreVerticesThanSixteenBitIndicesReachIsDrawnWhole) {
  // Twenty thousand separate strokes off the screen before the button and its cover: the draw list
  // passes 65,536 vertices, so what follows them is drawn from a vertex offset.
  auto& strokes = world().find("Panel")->add_component<UiLines>();
  // Each pair of points is one stroke, 1 unit long with starts 2 apart, so no two join. Even at
  // four vertices a stroke they make 80,000. The lowest corner is -5000 and the highest about
  // -4600, far beyond the reference's half size of 640 x 360.
  for (int i = 0; i < 20000; ++i) {
    const Vec2 at(-5000.0f + static_cast<float>(i % 100) * 2, -5000.0f + static_cast<float>(i / 100) * 2);
    strokes.points.push_back(at);
    strokes.points.push_back(at + Vec2(1, 0));
  }
  frames(2);
  ASSERT_NE(ImGui::GetDrawData(), nullptr);
  // Makes sure that the limit was really passed; with fewer vertices the colour checks below would
  // hold without testing the offset.
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 65536);
  Picture shot;
  ASSERT_TRUE(window.capture(shot));
  auto at = [&](int x, int y) {
    const unsigned char* p = shot.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(shot.width) + x) * 3;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(60, 40), (std::vector<int>{0, 0, 255})) << "the blue panel";
  EXPECT_EQ(at(265, 150), (std::vector<int>{0, 204, 0})) << "the green button after the strokes";
  EXPECT_EQ(at(205, 150), (std::vector<int>{128, 128, 128})) << "the cover after it";
  EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(WindowTest, APressAndReleaseOnTheSameButtonWithoutADragClicksIt) {
  // The button spans x 195..275, y 120..160 in window points; the cover takes x 195..215.
  struct Case {
    const char* name;
    int down_x, down_y;
    int move_x, move_y;  // a motion in between (-1: none)
    int up_x, up_y;
    int presses;  // press and release calls of the button
    int clicks;
  };
  // Moving by 6 and 4 points still clicks, while 15 points count as a drag even though the pointer
  // comes back. The fourth case lets go at 280, past the button's right edge at 275, and so gets
  // its release but no click. In the last the cover takes the press, although it is a plain image
  // with no button.
  const Case cases[] = {
      {"pressed and released at its centre", 235, 140, -1, -1, 235, 140, 1, 1},
      {"moved less than the drag threshold", 235, 140, 241, 144, 241, 144, 1, 1},
      {"dragged away and back", 235, 140, 250, 140, 235, 140, 1, 0},
      {"released just beside it", 272, 140, -1, -1, 280, 140, 1, 0},
      {"pressed where a later image covers it", 205, 140, -1, -1, 205, 140, 0, 0},
  };
  frames(1);
  for (const Case& c : cases) {
    clicks = downs = ups = 0;
    // Press and release go into separate frames here, so the press can be checked before the
    // release arrives.
    push_mouse(SDL_MOUSEBUTTONDOWN, c.down_x, c.down_y);
    frames(1);
    EXPECT_TRUE(input().pointer_down) << c.name;
    EXPECT_EQ(downs, c.presses) << c.name;
    EXPECT_EQ(ups, 0) << c.name;
    // input() counts y from the bottom: 140 points down in a window 180 high is 40 up.
    EXPECT_EQ(input().pointer, Vec2(c.down_x, kHeight - c.down_y)) << c.name << ": from the bottom left, y up";
    // Motion and release are handled in the same frame and in the order queued, so a drag out and
    // back must be noticed from the motion itself, not from where the pointer is at the end of the
    // frame.
    if (c.move_x >= 0) push_mouse(SDL_MOUSEMOTION, c.move_x, c.move_y);
    push_mouse(SDL_MOUSEBUTTONUP, c.up_x, c.up_y);
    frames(1);
    EXPECT_FALSE(input().pointer_down) << c.name;
    EXPECT_EQ(ups, c.presses) << c.name << ": the release reaches the button pressed, wherever it is";
    EXPECT_EQ(clicks, c.clicks) << c.name;
  }
}

TEST_F(WindowTest, DraggingAroundASteeringWheelTurnsItAndLettingGoReturnsIt) {
  // The blue panel (centre x 60, y 40 in window points, 80 x 40) becomes a wheel.
  auto& wheel = world().find("Panel")->add_component<SteeringWheel>();
  frames(1);
  push_mouse(SDL_MOUSEBUTTONDOWN, 60, 25);  // above the centre
  // From the centre (60, 40) the pointer goes from 15 points above to 15 points to the right,
  // which is 90 degrees; a clockwise turn counts as positive.
  push_mouse(SDL_MOUSEMOTION, 75, 40);      // a quarter turn clockwise, to its right
  frames(1);
  EXPECT_NEAR(wheel.angle, 90, 1);
  push_mouse(SDL_MOUSEBUTTONUP, 75, 40);
  frames(1);
  // The return takes time, and one second is enough from 90 degrees. The exact 0 below means that
  // the wheel stops at the centre and does not swing about it.
  run_for(1);
  EXPECT_EQ(wheel.angle, 0) << "released, it returns to the centre";
}

TEST_F(WindowTest, KeysAndTheCloseRequestReachTheGame) {
  push_key(SDL_KEYDOWN, SDLK_SPACE);
  push_key(SDL_KEYDOWN, SDLK_LEFT);
  frames(1);
  EXPECT_TRUE(input().key(Key::Space));
  EXPECT_TRUE(input().key(Key::Left));
  push_key(SDL_KEYUP, SDLK_SPACE);
  frames(1);
  EXPECT_FALSE(input().key(Key::Space));
  // Left got no further event, so a key stays held from frame to frame until its own release
  // comes.
  EXPECT_TRUE(input().key(Key::Left));
  EXPECT_FALSE(world().quit_requested());

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  // The close request only raises a flag on the world, and the frame itself completes as usual.
  frames(1);
  EXPECT_TRUE(world().quit_requested());
}

TEST_F(WindowTest, ResizedToPortraitItDrawsAndClicksAtTheNewLayout) {
  // Opening the window made its GL context current, which is how the test gets at the SDL window
  // without asking the Window class for it.
  SDL_Window* sdl = SDL_GL_GetCurrentWindow();
  ASSERT_NE(sdl, nullptr);
  SDL_SetWindowSize(sdl, kHeight, kWidth);  // 180 x 320
  frames(1);
  ASSERT_EQ(window.size(), Vec2(kHeight, kWidth));
  // The reference now scales by 180/1280; the button, 300 right of the centre, spans x 110..155.
  float s = interface_scale(window.size());
  // With s = 0.140625 the button's centre is at x = 90 + 42.2 and y = 160 + 28.1. The 10 added to
  // x gives (142, 188), clear of the cover, which now takes x 110..121.
  int x = static_cast<int>(90 + 300 * s + 10), y = static_cast<int>(160 + 200 * s);
  push_mouse(SDL_MOUSEBUTTONDOWN, x, y);
  // Both events are handled in one frame, so a press and release that fall between two frames must
  // still count as a click.
  push_mouse(SDL_MOUSEBUTTONUP, x, y);
  frames(1);
  EXPECT_EQ(clicks, 1);
  std::filesystem::path png = data_dir / "portrait.png";
  ASSERT_TRUE(window.screenshot(png));
  int w = 0, h = 0, channels = 0;
  unsigned char* pixels = stbi_load(png.string().c_str(), &w, &h, &channels, 3);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, kHeight);
  EXPECT_EQ(h, kWidth);
  stbi_image_free(pixels);
}

TEST_F(WindowTest, F11TogglesFullScreen) {
  SDL_Window* sdl = SDL_GL_GetCurrentWindow();
  ASSERT_NE(sdl, nullptr);
  for (bool full : {true, false}) {
    // The key is released on each pass so that the second F11 is a new press, which takes the
    // window back out of full screen.
    push_key(SDL_KEYDOWN, SDLK_F11);
    push_key(SDL_KEYUP, SDLK_F11);
    frames(1);
    // SDL_WINDOW_FULLSCREEN_DESKTOP is made of two bits, one of them shared with plain
    // SDL_WINDOW_FULLSCREEN, so the masked flags are compared with the whole value and not just
    // with zero.
    EXPECT_EQ((SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP, full);
  }
}

TEST_F(WindowTest, GameControllerEventsHoldKeysAndSteerUntilUnplugged) {
  // SDL_PushEvent takes a pointer to a non-const event but copies the event into its queue, so the
  // const is cast away only for the call.
  auto push = [](const SDL_Event& e) { ASSERT_EQ(SDL_PushEvent(const_cast<SDL_Event*>(&e)), 1) << SDL_GetError(); };
  SDL_Event button{};
  button.type = SDL_CONTROLLERBUTTONDOWN;
  button.cbutton.button = SDL_CONTROLLER_BUTTON_Y;
  button.cbutton.state = SDL_PRESSED;
  SDL_Event axis{};
  axis.type = SDL_CONTROLLERAXISMOTION;
  axis.caxis.axis = SDL_CONTROLLER_AXIS_LEFTX;
  // The full range to the left: -32767 / 32767 is the -1 expected of pad_steering().
  axis.caxis.value = -32767;
  // Starts as a copy of the stick's event to keep its type; the axis and value are then replaced.
  // Triggers run from 0 to 32767, so 30000 is pressed most of the way.
  SDL_Event trigger = axis;
  trigger.caxis.axis = SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
  trigger.caxis.value = 30000;
  push(button);
  push(axis);
  push(trigger);
  frames(1);
  EXPECT_TRUE(input().key(Key::C)) << "Y: camera";
  EXPECT_TRUE(input().key(Key::Up)) << "right trigger: GO";
  EXPECT_NEAR(input().pad_steering(), -1, 1e-4);

  SDL_Event removed{};
  removed.type = SDL_CONTROLLERDEVICEREMOVED;
  // Letting go must not depend on knowing the device: the keys and the steering are released
  // although this id matches nothing the window holds.
  removed.cdevice.which = 12345;  // a controller this window never opened
  push(removed);
  frames(1);
  EXPECT_FALSE(input().key(Key::C)) << "unplugging lets go";
  EXPECT_FALSE(input().key(Key::Up));
  EXPECT_EQ(input().pad_steering(), 0);
}

TEST_F(WindowTest, MouseWheelAsksForZoomForOneFrame) {
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = 2;
  wheel.wheel.preciseY = 2;
  ASSERT_EQ(SDL_PushEvent(&wheel), 1);
  // Reads the zoom during update, as a game component would. The value lasts for a single frame,
  // so the test samples it inside that frame and does not ask input() afterwards.
  struct Probe : Component {
    float seen = 0;
    void update() override { seen = input().zoom; }
  };
  auto& probe = world().create_object("probe").add_component<Probe>();
  frames(1);
  EXPECT_FLOAT_EQ(probe.seen, 2);
  frames(1);
  EXPECT_FLOAT_EQ(probe.seen, 0);
}

// ---- world drawing (off-screen) ------------------------------------------------------------

class WorldDrawingTest : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (!window.open("world drawing test", kWidth, kHeight)) GTEST_SKIP() << "no video device for an off-screen window";
    world().add_service(&window);
    // Left unrotated, the camera looks along +z. With the default 60 degree view and a 16:9
    // window, what it sees at z = 10, 20 m away, reaches 11.5 m up and down and 20.5 m to either
    // side.
    SceneObject& camera = world().create_object("Camera");
    camera.transform().set_local_position(Vec3(0, 2, -10));
    camera.add_component<Camera>();
  }
  void TearDown() override {
    world().remove_service(&window);
    window.close();
    WorldTest::TearDown();
  }
  // Each call adds an object with a material of its own but the same default mesh, and with the
  // same name, so find("Box") is of use only while there is a single one.
  void box(const Vec3& at, const Color& colour, float size = 1.5f) {
    SceneObject& o = world().create_object("Box");
    o.transform().set_local_position(at);
    o.transform().set_local_scale(Vec3(size));
    o.add_component<MeshRenderer>().material().color = colour;
  }
  /// Pixels of the drawn frame whose colour `looks` picks.
  template <class Looks>
  int pixels(Looks looks) {
    Picture shot;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return a count. A failed capture is still reported.
    EXPECT_TRUE(window.capture(shot));
    int found = 0;
    for (std::size_t i = 0; i + 2 < shot.pixels.size(); i += 3)
      if (looks(shot.pixels[i], shot.pixels[i + 1], shot.pixels[i + 2])) ++found;
    return found;
  }
  Window window;
};

TEST_F(WorldDrawingTest, ObjectsOfAShapeShareOneDrawCallEachInItsOwnColourAndThoseOutOfViewAreLeftOut) {
  struct Case {
    const char* name;
    Color colour;
    bool (*looks)(int r, int g, int b);
  };
  // The tests compare the channels with each other and not with fixed levels, so faces that the
  // light leaves darker still count. Yellow and magenta pass none of the three, since each has two
  // strong channels.
  const Case cases[] = {
      {"red", Color(0.9f, 0.1f, 0.1f, 1), [](int r, int g, int b) { return r > 2 * g + 20 && r > 2 * b + 20; }},
      {"green", Color(0.1f, 0.9f, 0.1f, 1), [](int r, int g, int b) { return g > 2 * r + 20 && g > 2 * b + 20; }},
      {"blue", Color(0.1f, 0.1f, 0.9f, 1), [](int r, int g, int b) { return b > 2 * r + 20 && b > 2 * g + 20; }},
  };
  float x = -4;
  for (const Case& c : cases) {
    box(Vec3(x, 2, 10), c.colour);
    x += 4;
  }
  box(Vec3(0, 2, -30), Color(1, 1, 0, 1));   // behind the camera
  box(Vec3(-300, 2, 10), Color(1, 1, 0, 1));  // far off to the left
  // Its centre just beyond the view's left edge (20.5 m out at this distance), its right side in view.
  box(Vec3(-21, 2, 10), Color(0.9f, 0.1f, 0.9f, 1));
  frames(1);
  // Six boxes were made: the three coloured ones and the one on the edge are drawn, and the two
  // yellow ones are not.
  EXPECT_EQ(window.last_draw_times().world_objects, 4) << "the boxes out of view are left out";
  EXPECT_EQ(window.last_draw_times().world_draw_calls, 1) << "one shape, one instanced draw";
  for (const Case& c : cases) EXPECT_GT(pixels(c.looks), 100) << c.name;
  EXPECT_GT(pixels([](int r, int g, int b) { return r > 2 * g + 20 && b > 2 * g + 20; }), 0)
      << "the box across the edge of the view is drawn";
  EXPECT_EQ(pixels([](int r, int g, int b) { return r > 150 && g > 150 && b < 60; }), 0) << "no yellow box drawn";
}

TEST_F(WorldDrawingTest, MoreObjectsThanTheInstanceBufferFirstHoldsAreAllDrawn) {
  // 30 x 30 small boxes on a wall in front of the camera: more than the buffer is made for at first.
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 30; ++j)
      box(Vec3(-7.5f + 0.5f * static_cast<float>(i), -5.5f + 0.5f * static_cast<float>(j), 10),
          j % 2 ? Color(0.9f, 0.1f, 0.1f, 1) : Color(0.1f, 0.1f, 0.9f, 1), 0.4f);
  frames(1);
  // All 900 are in view: the wall covers x -7.5..7 and y -5.5..9, while the view reaches from
  // about -9.5 to 13.5 in height and further still to the sides.
  EXPECT_EQ(window.last_draw_times().world_objects, 900);
  EXPECT_EQ(window.last_draw_times().world_draw_calls, 1);
  EXPECT_GT(pixels([](int r, int g, int b) { return r > 2 * g + 20 && r > 2 * b + 20; }), 1000) << "red rows";
  EXPECT_GT(pixels([](int r, int g, int b) { return b > 2 * r + 20 && b > 2 * g + 20; }), 1000) << "blue rows";
  EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(WorldDrawingTest, AMirroredCopyLooksLikeTheOriginalAndAnOpenShapeShowsFromBelow) {
  // A box mirrored left to right is the same box: its faces must not be dropped as back faces.
  box(Vec3(0, 2, 10), Color(0.9f, 0.6f, 0.1f, 1), 3);
  SceneObject* cube = world().find("Box");
  frames(1);
  Picture original, mirrored;
  ASSERT_TRUE(window.capture(original));
  // A negative scale on one axis reverses the winding of every triangle, which is what back face
  // culling goes by. The box is centred on x = 0, so its shape is unchanged and the pictures can
  // be compared byte by byte.
  cube->transform().set_local_scale(Vec3(-3, 3, 3));
  ASSERT_TRUE(window.capture(mirrored));
  EXPECT_EQ(original.pixels, mirrored.pixels);

  // A plane (10 m square, open) above the camera, seen from below.
  cube->set_active(false);
  SceneObject& roof = world().create_object("Roof");
  roof.transform().set_local_position(Vec3(0, 5, 10));
  auto& r = roof.add_component<MeshRenderer>();
  r.mesh = "plane";
  r.material().color = Color(0.9f, 0.1f, 0.1f, 1);
  frames(1);
  // The plane is 3 m above the camera and 15 to 25 m away, so it fills a flat band about 12 rows
  // high and some 80 pixels wide, roughly a thousand pixels. Seen only from its underside, it
  // would give none if back faces were dropped.
  EXPECT_GT(pixels([](int red, int g, int b) { return red > 2 * g + 20 && red > 2 * b + 20; }), 500);
}

TEST_F(WorldDrawingTest, ShadowsAreDrawnOnlyForCastersNearEnoughForTheirSize) {
  // A sun high in front casting hard shadows (drawn at the default quality level): the caster's
  // shadow takes a draw call of its own while it is near, none once it is far for its size.
  SceneObject& sun = world().create_object("Sun");
  sun.transform().set_local_rotation(glm::angleAxis(glm::radians(60.0f), Vec3(1, 0, 0)));
  sun.add_component<Light>().shadows = LightShadows::Hard;
  struct Case {
    float z, size;
    int draw_calls;
  };
  // The camera is at z = -10, so the boxes are 20, 70 and 70 m away. At 70 m the 1.5 m box loses
  // its shadow and the 8 m box keeps it, so distance alone does not decide. One draw call is for
  // the box, the second for its shadow.
  const Case cases[] = {{10, 1.5f, 2}, {60, 1.5f, 1}, {60, 8, 2}};
  for (const Case& c : cases) {
    // Raised by half its size, the box stands on y = 0 whatever its size.
    box(Vec3(0, c.size * 0.5f, c.z), Color(0.9f, 0.6f, 0.1f, 1), c.size);
    frames(1);
    EXPECT_EQ(window.last_draw_times().world_draw_calls, c.draw_calls) << c.z << " m, " << c.size << " m across";
    // Each case must count its own box alone, so this one is removed and a frame is run before the
    // next is made.
    world().destroy(*world().find("Box"));
    frames(1);
  }
}

using ClosedWindowTest = testing_support::WorldTest;

// Uses the plain world fixture, so it also runs where no off-screen window can be opened.
TEST_F(ClosedWindowTest, AScreenshotNeedsAnOpenWindow) {
  Window closed;
  EXPECT_FALSE(closed.screenshot(data_dir / "none.png"));
  EXPECT_FALSE(std::filesystem::exists(data_dir / "none.png"));
  // The failure is reported once, besides the false result, and no empty file is left behind.
  EXPECT_EQ(errors().size(), 1u);
}

}  // namespace
