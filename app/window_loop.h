#pragma once
#include <filesystem>
#include <functional>

namespace engine {
class World;
class InputScript;
}

/// Runs `world` in a window of `width` x `height` points titled "Stopline": frames of the measured real frame time
/// (vsync on; paced to the world's target frame rate, or 60, when the display does not pace),
/// until the game quits, the window is closed, SIGINT or SIGTERM arrives, or `seconds` have passed
/// (0: no frame is run; infinity: no limit). Then writes a PNG of the last frame to `screenshot` when that is not empty.
/// Returns 0; 1 when the screenshot could not be written; -1 when no window can be opened (the
/// caller then runs headless).
/// `fixed_frame` above 0 runs every frame at that frame time instead of the measured one (a
/// recorded session, which must replay headless frame for frame). A `script` plays its events
/// through the window's own platform events.
/// The run also ends once `done` (when given) answers true.
int run_window(engine::World& world, double seconds, const std::filesystem::path& screenshot, int width = 1280,
               int height = 720, double fixed_frame = 0, engine::InputScript* script = nullptr,
               const std::function<bool()>& done = {});
