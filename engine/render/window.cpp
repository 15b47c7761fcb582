#include "engine/render/window.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <imgui.h>

#include "engine/core/files.h"
#include "engine/core/input.h"
#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/render/gl_api.h"
#include "engine/render/gl_draw.h"
#include "engine/render/interface_gl.h"
#include "engine/render/sprites.h"
#include "engine/render/ui_draw.h"
#include "engine/ui/events.h"

namespace engine {

namespace {

// Returns false without writing `key` for a key the engine does not use, so callers may read `key`
// only after a true result. Two SDL keys can give one engine key: both enter keys become
// `Key::Enter`.
bool key_for(SDL_Keycode code, Key& key) {
  switch (code) {
    case SDLK_LEFT: key = Key::Left; return true;
    case SDLK_RIGHT: key = Key::Right; return true;
    case SDLK_UP: key = Key::Up; return true;
    case SDLK_DOWN: key = Key::Down; return true;
    case SDLK_ESCAPE:
    case SDLK_AC_BACK: key = Key::Escape; return true;
    case SDLK_SPACE: key = Key::Space; return true;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: key = Key::Enter; return true;
    case SDLK_c: key = Key::C; return true;
    case SDLK_r: key = Key::R; return true;
    case SDLK_p: key = Key::P; return true;
    case SDLK_l: key = Key::L; return true;
    case SDLK_h: key = Key::H; return true;
    default: return false;
  }
}

// The reverse of `key_for`, for `inject`. Where two SDL keys share an engine key it picks one,
// which `key_for` turns back into the same `Key`: Enter goes out as SDLK_RETURN and returns as
// Enter.
SDL_Keycode keycode_for(Key key) {
  switch (key) {
    case Key::Left: return SDLK_LEFT;
    case Key::Right: return SDLK_RIGHT;
    case Key::Up: return SDLK_UP;
    case Key::Down: return SDLK_DOWN;
    case Key::Escape: return SDLK_ESCAPE;
    case Key::Space: return SDLK_SPACE;
    case Key::Enter: return SDLK_RETURN;
    case Key::C: return SDLK_c;
    case Key::R: return SDLK_r;
    case Key::P: return SDLK_p;
    case Key::L: return SDLK_l;
    case Key::H: return SDLK_h;
    case Key::Count: break;
  }
  // `key_for` knows no such key, so an injected event carrying it is dropped by `pump`.
  return SDLK_UNKNOWN;
}

// Looks up one GL function for `gl::load`. On some platforms the address belongs to the current
// context, so the lookup has to come after the context is made current.
void* gl_proc(const char* name) { return SDL_GL_GetProcAddress(name); }

/// SDL's video subsystem and the GL library, set up by the first window that opens.
bool video_ready = false;

// Our controller layout is SDL's, value for value.
static_assert(static_cast<int>(PadButton::A) == SDL_CONTROLLER_BUTTON_A &&
              static_cast<int>(PadButton::DpadRight) == SDL_CONTROLLER_BUTTON_DPAD_RIGHT &&
              static_cast<int>(PadButton::Count) == SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1);
// Button and axis numbers go from SDL's events into ours without a table, so the numbering has to
// agree. Checking the first and last entries catches a shift of the range.
static_assert(static_cast<int>(PadAxis::LeftX) == SDL_CONTROLLER_AXIS_LEFTX &&
              static_cast<int>(PadAxis::RightTrigger) == SDL_CONTROLLER_AXIS_TRIGGERRIGHT);

/// Game controllers come and go while the window is open; each one plugged in is opened.
/// A controller's SDL event, forwarded to the event system (plugging in and out handled here).
void gamepad_event(const SDL_Event& e, std::vector<SDL_GameController*>& pads) {
  // Without an event system the buttons and axes go nowhere, but controllers are still opened and
  // closed here.
  InputEvents* events = InputEvents::current();
  auto post = [events](const InputEvent& event) {
    if (events) events->post(event);
  };
  switch (e.type) {
    case SDL_CONTROLLERDEVICEADDED:
      // `which` is a device index in this event but an instance id in the removal event below,
      // hence the two different lookups.
      if (SDL_GameController* pad = SDL_GameControllerOpen(e.cdevice.which)) {
        pads.push_back(pad);
        const char* name = SDL_GameControllerName(pad);
        log(std::string("window: game controller \"") + (name ? name : "?") + "\" connected");
      }
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      if (SDL_GameController* pad = SDL_GameControllerFromInstanceID(e.cdevice.which)) {
        // Taken off the list before it is closed, or `close_gamepads` would close the same
        // controller a second time.
        std::erase(pads, pad);
        SDL_GameControllerClose(pad);
        log("window: game controller disconnected");
      }
      // Nothing held by the controller that left may stay down.
      for (int b = 0; b < static_cast<int>(PadButton::Count); ++b) post(InputEvent::gamepad_button(b, false));
      for (int a = 0; a < static_cast<int>(PadAxis::Count); ++a) post(InputEvent::gamepad_axis(a, 0));
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      post(InputEvent::gamepad_button(e.cbutton.button, e.type == SDL_CONTROLLERBUTTONDOWN));
      break;
    case SDL_CONTROLLERAXISMOTION:
      // SDL's axis values run from -32768 to 32767: full positive gives exactly 1, full negative
      // about -1.00003, and a released trigger 0.
      post(InputEvent::gamepad_axis(e.caxis.axis, static_cast<float>(e.caxis.value) / 32767.0f));
      break;
    default: break;
  }
}

/// F11 switches between the window and the desktop's full screen.
void toggle_fullscreen(SDL_Window* window) {
  // The desktop full-screen flag contains the bit of plain full screen, so this test is true in
  // either mode and F11 then returns to the window.
  bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  if (SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
    log_warning(std::string("window: no full screen (") + SDL_GetError() + ")");
}

/// The touch device an injected finger comes from (no real device has this id).
constexpr SDL_TouchID kInjectedTouch = -2;

/// Each finger on a touch surface is a pointer of its own: it takes the lowest pointer number free
/// (0 is the mouse's while its button is down) and keeps it until it lifts. An injected finger N
/// (a replay, a script through the window) is pointer N.
struct Fingers {
  struct Held {
    bool down = false;
    SDL_TouchID touch = 0;
    SDL_FingerID finger = 0;
  };
  std::array<Held, InputEvents::kPointers> held{};

  int find(SDL_TouchID touch, SDL_FingerID finger) const {
    for (std::size_t i = 0; i < held.size(); ++i)
      if (held[i].down && held[i].touch == touch && held[i].finger == finger) return static_cast<int>(i);
    return -1;
  }
  /// The pointer a finger going down takes, or -1 when every one is held.
  int take(SDL_TouchID touch, SDL_FingerID finger, bool mouse_down) {
    int slot = -1;
    if (touch == kInjectedTouch) {
      if (finger >= 0 && finger < InputEvents::kPointers && !held[static_cast<std::size_t>(finger)].down)
        slot = static_cast<int>(finger);
    } else {
      for (int i = mouse_down ? 1 : 0; i < InputEvents::kPointers && slot < 0; ++i)
        if (!held[static_cast<std::size_t>(i)].down) slot = i;
    }
    if (slot >= 0) held[static_cast<std::size_t>(slot)] = Held{true, touch, finger};
    return slot;
  }
  void clear() { held = {}; }
  bool holds(int pointer) const { return held[static_cast<std::size_t>(pointer)].down; }
};

/// Mouse wheel notches and two-finger pinches ask for zoom (positive: in).
void zoom_event(const SDL_Event& e) {
  // Added up rather than assigned, because several wheel events can arrive in one `pump`.
  // `preciseY` keeps the fractions of smooth wheels, and a flipped direction is turned back so
  // that the sign means the same on every system.
  if (e.type == SDL_MOUSEWHEEL) input().zoom += e.wheel.preciseY * (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f);
  // A pinch's distance change is a fraction of the touch surface; 0.1 of it counts as one notch.
  if (e.type == SDL_MULTIGESTURE && e.mgesture.numFingers == 2) input().zoom += e.mgesture.dDist * 10.0f;
}

}  // namespace

struct Window::Impl {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  ImGuiContext* imgui = nullptr;
  bool vsync = false;
  WorldRenderer renderer;
  InterfaceRenderer interface_renderer;
  InterfaceLayout layout;
  InterfacePainter painter;
  bool pressing = false;  // the left button is down
  Fingers fingers;        // the fingers down, by pointer
  // Kept to be compared with the current event system in `close`; it is followed only when the two
  // are the same.
  InputEvents* events = nullptr;  // the event system the window is a source of
  // The number `add_source` gave; 0 means the window is not registered and `poll_events` has to
  // read the events itself.
  int source = 0;
  SpriteTextures sprites;
  // Only compared with the current world, never followed, so it may outlive the world it points
  // to.
  const World* sprites_world = nullptr;  // the world whose assets the sprites come from
  // Game controllers plugged in; `pads_ready` once SDL's controller subsystem is up.
  std::vector<SDL_GameController*> pads;
  bool pads_ready = false;
  DrawTimes times;
};

// `impl_` exists from here on, so the methods use it without a null check even when no window is
// open.
Window::Window() : impl_(std::make_unique<Impl>()) {}

// Defined here because destroying `impl_` needs the complete `Impl`, which the header only
// declares.
Window::~Window() { close(); }

bool Window::is_open() const { return impl_->window != nullptr; }

bool Window::vsync() const { return impl_->vsync; }

// Measured in points, like SDL's mouse positions. On a high-density display the drawable has more
// pixels than this, so GL code must ask for the drawable's size instead.
Vec2 Window::size() const {
  if (!impl_->window) return Vec2(0);
  int w = 0, h = 0;
  SDL_GetWindowSize(impl_->window, &w, &h);
  return Vec2(static_cast<float>(w), static_cast<float>(h));
}

bool Window::open(const std::string& title, int width, int height) {
  if (is_open()) return true;
  Impl& m = *impl_;
  auto fail = [&](const std::string& why) {
    log_error("window: " + why + "; running without a window");
    close();
    return false;
  };
  if (width <= 0 || height <= 0) return fail("size " + std::to_string(width) + "x" + std::to_string(height) + " is empty");

  if (!video_ready) {
    // The application answers SIGINT and SIGTERM itself; SDL must not turn them into quit events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Each finger is a pointer of its own (finger events); SDL makes no mouse of the first.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    // A click that focuses the window also presses what it lands on.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail(std::string("no video device (") + SDL_GetError() + ")");
    if (SDL_GL_LoadLibrary(nullptr) != 0) {
      std::string why = std::string("no OpenGL library (") + SDL_GetError() + ")";
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return fail(why);
    }
    // Video and the GL driver then stay loaded for the process: reopening is cheap, and unloading a
    // GL driver mid-process strands what it allocated (Mesa's, for one).
    video_ready = true;
  }

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  m.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!m.window) return fail(std::string("cannot create the window (") + SDL_GetError() + ")");
  m.context = SDL_GL_CreateContext(m.window);
  if (!m.context) {  // OpenGL ES 3.0 then: WebGL 2 in a browser, phones' drivers
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    m.context = SDL_GL_CreateContext(m.window);
  }
  if (!m.context) return fail(std::string("no OpenGL 3.3 core or ES 3.0 context (") + SDL_GetError() + ")");
  SDL_GL_MakeCurrent(m.window, m.context);
  // Off-screen drivers accept a swap interval but never wait for a display.
  const char* driver = SDL_GetCurrentVideoDriver();
  bool displayed = driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
  m.vsync = SDL_GL_SetSwapInterval(1) == 0 && displayed;

  std::string error;
  if (!gl::load(&gl_proc, error)) return fail("the OpenGL driver lacks " + error);
  if (!m.renderer.init(error)) return fail(error);

  IMGUI_CHECKVERSION();
  m.imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(m.imgui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no layout file: the interface has no ImGui windows
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  m.painter.load_fonts();
  m.painter.set_sprites(&m.sprites);
  if (!m.interface_renderer.init(error)) return fail(error);

  open_gamepads();

  float dpi = 0;
  if (SDL_GetDisplayDPI(SDL_GetWindowDisplayIndex(m.window), &dpi, nullptr, nullptr) == 0 && dpi > 0)
    set_screen_dpi(dpi);

  if ((m.events = InputEvents::current())) m.source = m.events->add_source([this](InputEvents&) { pump(); });

  const auto* renderer = reinterpret_cast<const char*>(gl::GetString(GL_RENDERER));
  const auto* version = reinterpret_cast<const char*>(gl::GetString(GL_VERSION));
  log(std::string("window: ") + std::to_string(width) + "x" + std::to_string(height) + " on " +
      (renderer ? renderer : "?") + ", OpenGL " + (version ? version : "?") + (m.vsync ? ", vsync" : ", no vsync"));
  return true;
}

// A failure here is only a warning: the window opens all the same, with keyboard and mouse.
void Window::open_gamepads() {
  Impl& m = *impl_;
  if (m.pads_ready) return;
  // Controllers already plugged in arrive as events, like the ones plugged in later.
  m.pads_ready = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  if (!m.pads_ready) log_warning(std::string("window: no game controllers (") + SDL_GetError() + ")");
}

// The controllers are closed while their subsystem still runs. `release_pad` clears what they
// held, since no more events will arrive to do so.
void Window::close_gamepads() {
  Impl& m = *impl_;
  for (SDL_GameController* pad : m.pads) SDL_GameControllerClose(pad);
  m.pads.clear();
  input().release_pad();
  if (m.pads_ready) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  m.pads_ready = false;
}

void Window::close() {
  Impl& m = *impl_;
  close_gamepads();
  if (m.context) SDL_GL_MakeCurrent(m.window, m.context);
  if (m.context) m.sprites.release();
  m.sprites_world = nullptr;
  if (m.imgui) {
    ImGui::SetCurrentContext(m.imgui);
    if (m.context) m.interface_renderer.shutdown();
    ImGui::DestroyContext(m.imgui);
  }
  if (m.context) {
    m.renderer.shutdown();
    SDL_GL_DeleteContext(m.context);
  }
  if (m.window) SDL_DestroyWindow(m.window);
  const bool touching = std::any_of(m.fingers.held.begin(), m.fingers.held.end(), [](const Fingers::Held& h) { return h.down; });
  if ((m.pressing || touching) && InputEvents::current() == m.events && m.events) m.events->post(InputEvent{InputKind::Cancel});
  m.fingers.clear();
  if (m.source && InputEvents::current() == m.events) m.events->remove_source(m.source);
  m.source = 0;
  m.events = nullptr;
  m.imgui = nullptr;
  m.context = nullptr;
  m.window = nullptr;
  m.vsync = false;
  m.pressing = false;
}

void Window::poll_events() {
  // With an event system the window is one of its sources, read at the start of its step 4.
  if (impl_->source == 0) pump();
}

void Window::pump() {
  if (!is_open()) return;
  Impl& m = *impl_;
  InputEvents* events = InputEvents::current();
  if (events) events->set_screen(size());
  auto post = [&](const InputEvent& e) {
    if (events) events->post(e);
  };
  auto at = [](int x, int y) { return Vec2(static_cast<float>(x), static_cast<float>(y)); };

  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        if (World::exists()) World::current().quit();
        break;
      case SDL_WINDOWEVENT:
        // Keys and buttons let go while another window has the focus would otherwise stay down.
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          post(InputEvent{InputKind::Cancel});
          m.pressing = false;
          m.fingers.clear();
        }
        break;
      case SDL_CONTROLLERDEVICEADDED:
      case SDL_CONTROLLERDEVICEREMOVED:
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
      case SDL_CONTROLLERAXISMOTION:
        gamepad_event(e, m.pads);
        break;
      case SDL_MOUSEWHEEL:
      case SDL_MULTIGESTURE:
        zoom_event(e);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        if (e.type == SDL_KEYDOWN && !e.key.repeat && e.key.keysym.sym == SDLK_F11) toggle_fullscreen(m.window);
        Key key;
        if (!e.key.repeat && key_for(e.key.keysym.sym, key)) post(InputEvent::key_event(key, e.type == SDL_KEYDOWN));
        break;
      }
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP:
        finger_event(e);
        break;
      case SDL_MOUSEMOTION:
        // Touches come as finger events; the mouse SDL may make of them too is left out.
        if (e.motion.which == SDL_TOUCH_MOUSEID || (!m.pressing && m.fingers.holds(0))) break;
        post(InputEvent::pointer_event(InputKind::PointerMove, at(e.motion.x, e.motion.y)));
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT || e.button.which == SDL_TOUCH_MOUSEID) break;
        if (e.type == SDL_MOUSEBUTTONDOWN && m.fingers.holds(0)) break;  // a finger has pointer 0
        if (e.type == SDL_MOUSEBUTTONUP && !m.pressing) break;
        m.pressing = e.type == SDL_MOUSEBUTTONDOWN;
        post(InputEvent::pointer_event(m.pressing ? InputKind::PointerDown : InputKind::PointerUp, at(e.button.x, e.button.y)));
        break;
      default: break;
    }
  }
}

void Window::finger_event(const SDL_Event& e) {
  Impl& m = *impl_;
  InputEvents* events = InputEvents::current();
  if (!events) return;
  // Finger places are fractions of the window.
  const Vec2 at = Vec2(e.tfinger.x, e.tfinger.y) * size();
  if (e.type == SDL_FINGERDOWN) {
    int pointer = m.fingers.take(e.tfinger.touchId, e.tfinger.fingerId, m.pressing);
    if (pointer >= 0) events->post(InputEvent::pointer_event(InputKind::PointerDown, at, pointer));
    return;
  }
  int pointer = m.fingers.find(e.tfinger.touchId, e.tfinger.fingerId);
  if (pointer < 0) return;  // down before the window heard of it, or beyond the ten followed
  if (e.type == SDL_FINGERUP) m.fingers.held[static_cast<std::size_t>(pointer)] = Fingers::Held{};
  events->post(InputEvent::pointer_event(e.type == SDL_FINGERUP ? InputKind::PointerUp : InputKind::PointerMove, at, pointer));
}

void Window::inject(const InputEvent& event) {
  SDL_Event e{};
  const Uint32 id = impl_->window ? SDL_GetWindowID(impl_->window) : 0;
  const int x = static_cast<int>(std::lround(event.position.x)), y = static_cast<int>(std::lround(event.position.y));
  const bool mouse = event.pointer == 0 && (event.kind == InputKind::PointerDown || event.kind == InputKind::PointerUp ||
                                            event.kind == InputKind::PointerMove);
  if (mouse && event.kind == InputKind::PointerMove) {
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = x;
    e.motion.y = y;
  } else if (mouse) {
    e.type = event.kind == InputKind::PointerDown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = event.kind == InputKind::PointerDown ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
  } else if (event.kind == InputKind::PointerDown || event.kind == InputKind::PointerUp ||
             event.kind == InputKind::PointerMove) {
    // Another finger: a touch of its own, as a touch screen reports it.
    const Vec2 window = size();
    e.type = event.kind == InputKind::PointerDown ? SDL_FINGERDOWN : event.kind == InputKind::PointerUp ? SDL_FINGERUP : SDL_FINGERMOTION;
    e.tfinger.touchId = kInjectedTouch;
    e.tfinger.fingerId = event.pointer;
    e.tfinger.x = window.x > 0 ? event.position.x / window.x : 0;
    e.tfinger.y = window.y > 0 ? event.position.y / window.y : 0;
    e.tfinger.pressure = event.kind == InputKind::PointerUp ? 0 : 1;
    e.tfinger.windowID = id;
  } else if (event.kind == InputKind::KeyDown || event.kind == InputKind::KeyUp) {
    e.type = event.kind == InputKind::KeyDown ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = id;
    e.key.state = event.kind == InputKind::KeyDown ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = keycode_for(event.key);
  } else {
    if (InputEvents* events = InputEvents::current()) events->post(event);
    return;
  }
  if (SDL_PushEvent(&e) != 1) log_error(std::string("window: an event could not be queued (") + SDL_GetError() + ")");
}

namespace {
double ms_since(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}
}  // namespace

void Window::render() {
  using Clock = std::chrono::steady_clock;
  Impl& m = *impl_;
  const Clock::time_point begin = Clock::now();
  SDL_GL_MakeCurrent(m.window, m.context);
  int width = 0, height = 0;
  SDL_GL_GetDrawableSize(m.window, &width, &height);
  const World* world = World::exists() ? &World::current() : nullptr;
  if (world) {
    m.renderer.draw(*world, width, height);
  } else {
    gl::Viewport(0, 0, width, height);
    gl::ClearColor(WorldRenderer::kSky.x, WorldRenderer::kSky.y, WorldRenderer::kSky.z, 1);
    gl::Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  const Clock::time_point world_done = Clock::now();

  ImGui::SetCurrentContext(m.imgui);
  // The interface takes no input through ImGui (it has no ImGui windows): ImGui needs only the
  // screen's size in points and pixels.
  ImGuiIO& io = ImGui::GetIO();
  const Vec2 points = size();
  io.DisplaySize = ImVec2(points.x, points.y);
  if (points.x > 0 && points.y > 0)
    io.DisplayFramebufferScale = ImVec2(static_cast<float>(width) / points.x, static_cast<float>(height) / points.y);
  ImGui::NewFrame();
  if (world && world != m.sprites_world) {
    m.sprites.set_folder(world->paths().assets / "sprites");
    m.sprites_world = world;
  }
  if (world) m.painter.paint(*world, m.layout, points, *ImGui::GetBackgroundDrawList());
  ImGui::Render();
  m.interface_renderer.draw(*ImGui::GetDrawData(), width, height);
  m.times.world = ms_since(begin, world_done);
  m.times.interface = ms_since(world_done, Clock::now());
  m.times.world_draw_calls = world ? m.renderer.draw_calls() : 0;
  m.times.world_objects = world ? m.renderer.drawn_objects() : 0;
  m.times.interface_draw_calls = m.interface_renderer.draw_calls();
}

void Window::draw() {
  if (!is_open()) return;
  render();
  const auto begin = std::chrono::steady_clock::now();
  SDL_GL_SwapWindow(impl_->window);
  impl_->times.swap = ms_since(begin, std::chrono::steady_clock::now());
}

const DrawTimes& Window::last_draw_times() const { return impl_->times; }

// Draws again because the back buffer cannot be relied on after a swap. `out` is written only once
// the checks have passed, so a false result leaves it as it was.
bool Window::capture(Picture& out) {
  if (!is_open()) {
    log_error("window: no capture: the window is not open");
    return false;
  }
  render();
  int width = 0, height = 0;
  SDL_GL_GetDrawableSize(impl_->window, &width, &height);
  if (width <= 0 || height <= 0) {
    log_error("window: no capture: the window has no area");
    return false;
  }
  const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  std::vector<unsigned char> rgba(w * h * 4);
  // Rows follow each other without padding, as the copy below expects them w * 4 bytes apart.
  gl::PixelStorei(GL_PACK_ALIGNMENT, 1);
  // The frame just drawn has not been swapped, so it is still in the back buffer.
  gl::ReadBuffer(GL_BACK);
  gl::ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  // OpenGL's rows run bottom up; pictures top down. Alpha is dropped: the window is opaque.
  out.width = width;
  out.height = height;
  out.channels = 3;
  out.pixels.resize(w * h * 3);
  for (std::size_t y = 0; y < h; ++y) {
    // Turns the picture over: with a height of 720, row 0 of the picture comes from GL's row 719
    // and row 719 from GL's row 0.
    const unsigned char* src = rgba.data() + (h - 1 - y) * w * 4;
    unsigned char* dst = out.pixels.data() + y * w * 3;
    for (std::size_t x = 0; x < w; ++x) {
      dst[x * 3 + 0] = src[x * 4 + 0];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  }
  return true;
}

bool Window::screenshot(const std::filesystem::path& png) {
  Picture picture;
  if (!capture(picture)) return false;
  const std::string bytes = encode_png(picture);
  std::string error = png.string() + ": the picture could not be encoded";
  if (bytes.empty() || !write_file(png, bytes, error)) {
    log_error("window: cannot write the screenshot " + error);
    return false;
  }
  log("window: screenshot " + png.string() + " (" + std::to_string(picture.width) + "x" + std::to_string(picture.height) + ")");
  return true;
}

}  // namespace engine
