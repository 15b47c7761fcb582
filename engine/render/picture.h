#pragma once
// Pictures in memory: decoded from downloads (PNG, JPEG, ...), captured from the screen, encoded as PNG.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

/// Pixels in rows from the top, `channels` bytes a pixel (3: RGB, 4: RGBA).
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 4;
  std::vector<std::uint8_t> pixels;
  /// True when it holds no pixels (an empty slot).
  bool empty() const { return pixels.empty(); }
};

/// Largest side accepted from a download; bigger pictures are refused rather than filling memory.
inline constexpr int kMaxPictureSide = 4096;

/// Decodes image file bytes into RGBA; false with `error` (and `out` left empty) when they are not a picture.
bool decode_picture(std::string_view bytes, Picture& out, std::string& error);
/// Encodes a picture as PNG bytes (empty on failure).
std::string encode_png(const Picture& picture);

/// The whole screen as it was last drawn, 24-bit RGB from the corner (0, 0) over the full width and
/// height. Without a window (headless) the screen is a black 1280x720 picture.
bool capture_screen(Picture& out);
/// Replaces the capture (the window installs its own while it is open; null restores the headless one).
void set_screen_capture(std::function<bool(Picture&)> capture);

}  // namespace engine
