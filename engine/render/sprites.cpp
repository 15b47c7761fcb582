/*
 * Loads sprite files on demand, uploads them as OpenGL textures and remembers the result by name.
 * A lookup first searches the map; on a miss it decodes the file, creates the texture and stores
 * the entry, even when decoding failed. Textures are freed only by release(), which must therefore
 * run before the context goes away.
 */
#include "engine/render/sprites.h"

#include <stb_image.h>

#include "engine/core/log.h"
#include "engine/render/gl_api.h"

namespace engine {

bool decode_png(const std::filesystem::path& file, DecodedImage& out, std::string& error) {
  int w = 0, h = 0, channels = 0;
  stbi_uc* pixels = stbi_load(file.c_str(), &w, &h, &channels, 4);
  if (!pixels) {
    const char* why = stbi_failure_reason();
    // Building a string from a null pointer is undefined, hence the fallback text.
    error = why ? why : "unreadable";
    return false;
  }
  out.width = w;
  out.height = h;
  out.rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  stbi_image_free(pixels);
  return true;
}

SpriteTextures::SpriteTextures(std::filesystem::path folder) : folder_(std::move(folder)) {}

SpriteTextures::~SpriteTextures() = default;  // the window releases the textures while its context lives

void SpriteTextures::set_folder(std::filesystem::path folder) {
  // Setting the same folder again keeps the loaded textures; a real change also forgets failed
  // names, so they are tried afresh.
  if (folder == folder_) return;
  release();
  folder_ = std::move(folder);
}

bool SpriteTextures::sprite(std::string_view name, SpriteTexture& out) {
  if (name.empty()) return false;
  auto it = textures_.find(name);
  if (it == textures_.end()) {
    SpriteTexture made;
    DecodedImage image;
    std::string error;
    std::filesystem::path file = folder_ / (std::string(name) + ".png");
    if (!decode_png(file, image, error)) {
      // made keeps id 0 here, which marks the name as unusable.
      log_error("sprite \"" + std::string(name) + "\": " + file.string() + ": " + error);
    } else {
      gl::GenTextures(1, &made.id);
      gl::BindTexture(GL_TEXTURE_2D, made.id);
      // Only level 0 is uploaded, and OpenGL's default minifying filter expects mipmaps, so
      // without this the texture would be incomplete.
      gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      gl::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
      gl::TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image.rgba.data());
      gl::BindTexture(GL_TEXTURE_2D, 0);
      made.width = image.width;
      made.height = image.height;
    }
    // Storing failures too means a bad file is neither read nor logged again on later calls.
    it = textures_.emplace(std::string(name), made).first;
  }
  if (it->second.id == 0) return false;
  out = it->second;
  return true;
}

void SpriteTextures::release() {
  for (auto& [name, texture] : textures_)
    if (texture.id) gl::DeleteTextures(1, &texture.id);
  textures_.clear();
}

}  // namespace engine
