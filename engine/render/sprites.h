#pragma once
// Interface pictures: PNG files in the assets' sprites folder, decoded with stb_image and kept as
// OpenGL textures for the interface painter.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/ui_draw.h"

namespace engine {

/// A decoded picture: RGBA, rows from the top.
struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

/// Decodes a PNG file; false with `error` set when it cannot be read or decoded.
bool decode_png(const std::filesystem::path& file, DecodedImage& out, std::string& error);

/// The sprites of a window: each loaded on first use and kept as a texture. Needs the window's
/// OpenGL context current for every call.
class SpriteTextures : public SpriteSource {
 public:
  /// Sprites are read from `folder` / (name + ".png").
  explicit SpriteTextures(std::filesystem::path folder = {});
  ~SpriteTextures() override;
  SpriteTextures(const SpriteTextures&) = delete;
  SpriteTextures& operator=(const SpriteTextures&) = delete;

  /// Reads sprites from another folder from now on (textures already made are dropped).
  void set_folder(std::filesystem::path folder);
  /// The texture of a sprite; a file that cannot be read is logged once and then draws as a plain rectangle.
  bool sprite(std::string_view name, SpriteTexture& out) override;
  /// Deletes every texture (the context must still be current).
  void release();

 private:
  std::filesystem::path folder_;
  std::map<std::string, SpriteTexture, std::less<>> textures_;  // id 0: the file could not be used
};

}  // namespace engine
