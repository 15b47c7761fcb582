/*
 * Checks what decides how interface pictures and text look before anything is drawn: decoding a
 * PNG to RGBA bytes, choosing an image's sprite and tint from its button's state, and placing text
 * within its rectangle. It also covers settings that limit world drawing, namely the camera's
 * distance for each layer and the quality levels. Elements are filled in by hand rather than laid
 * out, so no window is needed.
 */
#include "engine/render/sprites.h"

#include "engine/render/render.h"
#include "engine/render/ui_draw.h"
#include "engine/ui/ui.h"
#include "support/harness.h"

using namespace engine;

namespace {

class Sprites : public testing_support::WorldTest {};

TEST_F(Sprites, ShippedPicturesDecodeAndABadFileSaysWhy) {
  DecodedImage image;
  std::string error;
  ASSERT_TRUE(decode_png(testing_support::assets_dir() / "sprites" / "button_green.png", image, error)) << error;
  EXPECT_EQ(image.width, 256);
  EXPECT_EQ(image.height, 96);
  ASSERT_EQ(image.rgba.size(), 256u * 96u * 4u);
  EXPECT_EQ(image.rgba[3], 0) << "the corner outside the rounded button is clear";
  // Byte offset of the pixel at column 128, row 48: 12416 pixels in, times 4 bytes, is 49664.
  // Green is at +1 and alpha at +3.
  std::size_t middle = (48u * 256u + 128u) * 4u;
  EXPECT_EQ(image.rgba[middle + 3], 255);
  EXPECT_GT(image.rgba[middle + 1], image.rgba[middle]) << "green";
  EXPECT_FALSE(decode_png(data_dir / "missing.png", image, error));
  EXPECT_FALSE(error.empty());
}

TEST_F(Sprites, ButtonsThatCannotBePressedLookDisabled) {
  SceneObject& o = world().create_object("button");
  Image& image = o.add_component<Image>();
  image.sprite = "level_open";
  image.color = Color(1, 1, 1, 1);
  Button& button = o.add_component<Button>();
  button.disabled_sprite = "level_locked";
  button.disabled_color = Color(0.5f, 0.5f, 0.5f, 0.5f);
  UiElement e;
  e.object = &o;
  struct Case {
    bool interactable, group_interactable;
    const char* sprite;
    float tint;
  };
  // A button counts as pressable only if both its own flag and the element's, which carries the
  // group's state, are true; one false is enough for the disabled look.
  const Case cases[] = {{true, true, "level_open", 1}, {false, true, "level_locked", 0.5f},
                        {true, false, "level_locked", 0.5f}};
  for (const Case& c : cases) {
    button.interactable = c.interactable;
    e.interactable = c.group_interactable;
    ImageLook look = image_look(e, image);
    EXPECT_EQ(look.sprite, c.sprite);
    EXPECT_EQ(look.color, Color(c.tint, c.tint, c.tint, c.tint));
  }
  button.disabled_sprite.clear();
  button.interactable = false;
  e.interactable = true;
  EXPECT_EQ(image_look(e, image).sprite, "level_open") << "no disabled picture: only the tint";
  image.set_enabled(false);
  button.set_enabled(false);
  EXPECT_EQ(image_look(e, image).color, Color(1)) << "a switched-off button gives no look";
}

TEST_F(Sprites, TextAnchorsArePointsOfTheRectangle) {
  Text text;
  // Points are fractions of the rectangle with y upwards, so upper anchors have y 1. The value 42
  // names no anchor and falls back to the centre.
  const std::pair<TextAnchor, Vec2> cases[] = {
      {TextAnchor::UpperLeft, Vec2(0, 1)},    {TextAnchor::UpperRight, Vec2(1, 1)},
      {TextAnchor::MiddleLeft, Vec2(0, 0.5f)}, {TextAnchor::MiddleCenter, Vec2(0.5f, 0.5f)},
      {TextAnchor::LowerCenter, Vec2(0.5f, 0)}, {TextAnchor::LowerRight, Vec2(1, 0)},
      {static_cast<TextAnchor>(42), Vec2(0.5f, 0.5f)}};
  for (auto [anchor, point] : cases) {
    text.alignment = anchor;
    EXPECT_EQ(text.anchor_point(), point) << static_cast<int>(anchor);
  }
}

TEST_F(Sprites, CameraLayerDistancesComeFromSceneFiles) {
  ASSERT_TRUE(world().scenes().load_text("cams", R"({"objects": [
    {"id": "a", "name": "a", "components": [{"type": "Camera", "far_clip": 400, "layer_cull_distances": [0, 50]}]},
    {"id": "b", "name": "b", "components": [{"type": "Light", "shadows": 2}]}]})", "cams.json"));
  Camera* cam = world().find("a")->get_component<Camera>();
  EXPECT_EQ(cam->cull_distance(1), 50);
  EXPECT_EQ(cam->cull_distance(0), 400);
  EXPECT_EQ(cam->cull_distance(20), 400) << "a layer past the list's end uses the far clip";
  // The braces zero all entries, and zero means no distance of its own. Setting replaces the whole
  // table, so layer 1 loses its 50 and returns to 400.
  std::array<float, Camera::kLayers> all{};
  all[31] = 5;
  cam->set_layer_cull_distances(all);
  EXPECT_EQ(cam->cull_distance(31), 5);
  EXPECT_EQ(cam->cull_distance(1), 400);
  EXPECT_EQ(world().find("b")->get_component<Light>()->shadows, LightShadows::Soft);
}

TEST_F(Sprites, QualityLevelsDrawMoreAsTheyRise) {
  EXPECT_EQ(QualitySettings::level(), 2);
  for (int level = 1; level < QualitySettings::kLevels; ++level) {
    const QualityLevel& lower = QualitySettings::describe(level - 1);
    const QualityLevel& q = QualitySettings::describe(level);
    EXPECT_GE(q.draw_distance, lower.draw_distance) << level;
    EXPECT_GE(q.detail, lower.detail) << level;
    // Compares bools: false counts as less than true, so once a level has shadows the higher ones
    // must have them too.
    EXPECT_GE(q.shadows, lower.shadows) << level;
  }
  EXPECT_FALSE(QualitySettings::describe(1).shadows);
  EXPECT_TRUE(QualitySettings::describe(2).shadows);
  EXPECT_TRUE(QualitySettings::describe(4).soft_shadows);
  // Out-of-range levels are clamped, 9 to the highest (4) and -3 to 0.
  QualitySettings::set_level(9);
  EXPECT_EQ(QualitySettings::level(), 4);
  QualitySettings::set_level(-3);
  EXPECT_EQ(QualitySettings::level(), 0);
  EXPECT_STREQ(QualitySettings::current().name, "Lowest");
}

}  // namespace
