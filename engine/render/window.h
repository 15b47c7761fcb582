#pragma once
// The game's window: SDL2 with an OpenGL 3.3 context. As a frame service it turns SDL events into
// input, quit requests and interface clicks (frame step 4) and draws the world and its interface
// (frame step 9).
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/object.h"
#include "engine/core/world.h"
#include "engine/render/picture.h"

namespace engine {

/// A desktop window showing the running world.
///
/// Input: the arrow keys, escape, space and enter set the matching `Key`s; the pointer position is
/// in window points from the bottom left (y up), `pointer_down` follows the left mouse button (and
/// touches, which SDL reports as that button). The topmost raycast target under the pointer takes a
/// press: its button hears `press()`, then `release()` when the pointer goes up anywhere, and
/// `click()` when it goes up on that same button without having moved farther than the event
/// system's drag threshold in between. Game controllers, plugged in before or while the window is
/// open, feed `Input`'s controller state (its binding table says what each control does); the mouse
/// wheel and two-finger pinches feed `Input::zoom`. The window can be resized; F11 toggles the
/// desktop's full screen.
class Window : public FrameService {
 public:
  Window();
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  /// Opens the window with an OpenGL 3.3 core context and vsync when available. Returns false,
  /// with an error in the log, when there is no video device or no such context (run headless then).
  bool open(const std::string& title, int width, int height);
  /// Closes the window; nothing happens when it is not open.
  void close();
  /// True between a successful `open` and `close`.
  bool is_open() const;
  /// True when buffer swaps wait for the display's refresh.
  bool vsync() const;
  /// Size of the window in points (what the interface and the pointer are measured in).
  Vec2 size() const;

  /// Step 4: SDL events to input, quit requests and button clicks.
  void poll_events() override;
  /// Step 9: draws the world and its interface and shows the frame.
  void draw() override;
  /// Draws the current state of the world again and writes it as a PNG file of the drawable's size.
  /// False, with an error in the log, when the window is closed or the file cannot be written.
  bool screenshot(const std::filesystem::path& png);
  /// Draws the current state of the world again and reads it back as 24-bit RGB, rows from the top.
  /// False, with an error in the log, when the window is closed or has no area.
  bool capture(Picture& out);

 private:
  struct Impl;
  void render();
  /// Game controllers: SDL's controller subsystem up while the window is open.
  void open_gamepads();
  void close_gamepads();
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
