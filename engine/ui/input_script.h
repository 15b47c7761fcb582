#pragma once
// Input scripts: timed platform events and expectations, read from a text file and played into the
// event system, one step after another, at the start of each frame's event step. The same form is
// what a recording writes (`InputRecorder`), so a recorded session replays as a script. The format
// is described in tests/scenarios/README.md.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ui/events.h"

namespace engine {

/// A script of input events and expectations.
class InputScript {
 public:
  InputScript();
  ~InputScript();
  InputScript(const InputScript&) = delete;
  InputScript& operator=(const InputScript&) = delete;

  /// Reads a script file; false with `error` ("FILE:LINE: what") when a line is not understood.
  bool load(const std::filesystem::path& file, std::string& error);
  /// Reads a script from text; `name` names it in messages.
  bool parse(std::string_view text, const std::string& name, std::string& error);

  /// Plays into `events` from its next step 4 on; logs every line from now on for `log` conditions.
  void attach(InputEvents& events);
  void detach();
  /// Where the script's events go (the event system by default; a window may turn them into its
  /// own platform events instead).
  std::function<void(const InputEvent&)> deliver;

  /// Every step has run (the run should end).
  bool finished() const { return finished_; }
  /// An expectation failed or an element could not be found; `failure` says which and why.
  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  /// The step the script waits at, as "FILE:LINE: text" (for a run that ends before the script).
  std::string waiting_at() const;

  struct Point;
  struct Condition;
  struct Step;

 private:
  void pump(InputEvents& events);
  bool run(Step& step, InputEvents& events);
  /// The screen point of a step; false with `why` when the element is not shown, or, for a press,
  /// when another element covers it there.
  bool resolve(const Point& p, InputEvents& events, bool press, Vec2& out, std::string& why);
  /// True when `o` is shown as a player sees it (its element as laid out in `element`); false with `why`.
  static bool shown(InputEvents& events, const SceneObject& o, UiElement* element, std::string& why);
  /// True (with `why` naming both) when a button a player sees is not pressed by a press on its centre.
  static bool covered_control(InputEvents& events, std::string& why);
  bool holds(const Condition& c, std::string& actual);
  void fail(const Step& step, const std::string& why);

  std::string name_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  bool started_step_ = false;  // the step at `next_` has begun waiting
  double deadline_ = 0;
  std::uint64_t frame_deadline_ = 0;
  std::array<Vec2, InputEvents::kPointers> last_{};       // where each finger is
  std::array<Vec2, InputEvents::kPointers> move_from_{};  // where each finger's move began
  std::vector<std::string> log_;
  int log_subscription_ = 0;
  InputEvents* events_ = nullptr;
  int source_ = 0;
  bool finished_ = false;
  std::string failure_;
};

/// Writes the events an event system handles as a script: "frame N event" lines, a "screen" line
/// whenever the screen size changes, and "frame N end" when closed.
class InputRecorder {
 public:
  /// Starts writing to `file` (replacing it); `header` lines are written first as comments.
  bool open(const std::filesystem::path& file, InputEvents& events, const std::vector<std::string>& header,
            std::string& error);
  /// Writes the end line for the frame the run ended in, and stops.
  void close(std::uint64_t last_frame);
  ~InputRecorder();

 private:
  void write(std::uint64_t frame, const InputEvent& e);
  std::ofstream out_;
  InputEvents* events_ = nullptr;
  Vec2 screen_ = Vec2(-1);
};

/// Script name of a key ("escape", "left", "right", "up", "down", "space", "enter", "c", "r", "p", "l", "h").
const char* key_name(Key key);

}  // namespace engine
