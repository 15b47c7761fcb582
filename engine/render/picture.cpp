/*
 * Decodes image bytes into RGBA pixels, encodes pixels as PNG through the stb libraries, and hands
 * screen captures to a replaceable function. Decoding checks the size given in the header before
 * it allocates any pixels. The capture function sits in one shared slot, which starts with a
 * source of black frames and goes back to it when given null.
 */
#include "engine/render/picture.h"

#include <stb_image.h>
#include <stb_image_write.h>

namespace engine {

bool decode_picture(std::string_view bytes, Picture& out, std::string& error) {
  out = Picture{};
  // stb takes the length as an int, so a longer buffer would not survive the cast below.
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    error = "no picture data";
    return false;
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int w = 0, h = 0, n = 0;
  if (!stbi_info_from_memory(data, length, &w, &h, &n)) {
    error = std::string("not a picture: ") + stbi_failure_reason();
    return false;
  }
  if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) {
    error = "picture of " + std::to_string(w) + "x" + std::to_string(h) + " is too large";
    return false;
  }
  // The final 4 forces RGBA output while n still reports the file's own count (3 for an RGB
  // picture), so channels is set to 4 and not to n.
  stbi_uc* pixels = stbi_load_from_memory(data, length, &w, &h, &n, 4);
  if (!pixels) {
    error = std::string("cannot decode the picture: ") + stbi_failure_reason();
    return false;
  }
  out.width = w;
  out.height = h;
  out.channels = 4;
  out.pixels.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  stbi_image_free(pixels);
  return true;
}

std::string encode_png(const Picture& picture) {
  std::string out;
  if (picture.empty()) return out;
  // Appending keeps the bytes in order however many pieces the writer delivers.
  stbi_write_png_to_func(
      [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), static_cast<std::size_t>(size)); },
      &out, picture.width, picture.height, picture.channels, picture.pixels.data(), picture.width * picture.channels);
  return out;
}

namespace {

bool headless_capture(Picture& out) {
  out.width = 1280;
  out.height = 720;
  out.channels = 3;
  out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3, 0);
  return true;
}

std::function<bool(Picture&)>& capture() {
  static std::function<bool(Picture&)> f = headless_capture;
  return f;
}

}  // namespace

bool capture_screen(Picture& out) { return capture()(out); }
void set_screen_capture(std::function<bool(Picture&)> f) { capture() = f ? std::move(f) : headless_capture; }

}  // namespace engine
