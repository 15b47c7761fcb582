#pragma once
// The game's window: SDL2 with an OpenGL 3.3 context. As a frame service it turns SDL events into
// input, quit requests and interface clicks (frame step 4) and draws the world and its interface
// (frame step 9).
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/object.h"
#include "engine/core/world.h"
#include "engine/ui/events.h"
#include "engine/render/picture.h"

union SDL_Event;

namespace engine {

/// Where a shown frame's drawing went on the calling thread, in wall-clock milliseconds.
struct DrawTimes {
  /// The 3D world: our draw calls and what the GL driver does for them before it returns.
  double world = 0;
  /// The interface: laying it out, its draw lists and their draw calls.
  double interface = 0;
  /// The buffer swap: waiting for the display's refresh or for the rasteriser to finish the frame,
  /// then presenting it.
  double swap = 0;
  /// Draw calls the world took.
  int world_draw_calls = 0;
  /// Draw calls the interface took.
  int interface_draw_calls = 0;
  /// Objects the world drew (those beyond their draw distance or out of view are left out).
  int world_objects = 0;
};

/// A desktop window showing the running world.
///
/// Input: the window only forwards its platform events to the event system (`InputEvents`): the
/// arrow keys, escape (and the back key), space and enter as keys; the left mouse button as pointer
/// 0 and each finger on a touch surface as a pointer of its own (the lowest number free, 0 when the
/// mouse holds none; up to ten at once), in window points; the window's size as the event system's
/// screen. A lost focus cancels whatever is held.
/// Game controllers, plugged in before or while the window is open, are forwarded too (their
/// buttons and axes as gamepad events; `Input`'s binding table says what each control does); the
/// mouse wheel and two-finger pinches feed `Input::zoom`. The window can be resized; F11 toggles
/// the desktop's full screen.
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

  /// Step 4: SDL events forwarded to the event system; quit requests. The window opened while an
  /// event system existed is read as its source instead, first thing in its step 4.
  void poll_events() override;
  /// Reads the pending SDL events now.
  void pump();
  /// Turns an event into the window's own platform event (the mouse for finger 0, a touch for the
  /// other fingers, the keyboard),
  /// so that it comes back through SDL like a player's; other events go to the event system as they are.
  void inject(const InputEvent& event);
  /// Step 9: draws the world and its interface and shows the frame.
  void draw() override;
  /// Draws the current state of the world again and writes it as a PNG file of the drawable's size.
  /// False, with an error in the log, when the window is closed or the file cannot be written.
  bool screenshot(const std::filesystem::path& png);
  /// Draws the current state of the world again and reads it back as 24-bit RGB, rows from the top.
  /// False, with an error in the log, when the window is closed or has no area.
  bool capture(Picture& out);
  /// Where the last frame `draw` showed spent its time.
  const DrawTimes& last_draw_times() const;

 private:
  struct Impl;
  void render();
  /// A finger went down, moved or lifted.
  void finger_event(const SDL_Event& e);
  /// Game controllers: SDL's controller subsystem up while the window is open.
  void open_gamepads();
  void close_gamepads();
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
