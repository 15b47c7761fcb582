/*
 * Plays a line-based text script as player input, and writes handled events back out in the same
 * language. Parsing flattens the script into steps, breaking clicks, drags and moves into single
 * events with one-frame waits between them. Once attached, `pump` is polled as an event source at
 * the start of step 4 and runs steps until one has to wait, one fails or the list ends; the last
 * two quit the world. Targets are looked up in the live layout, so a press on a hidden or covered
 * element fails the script. The recorder hooks `on_event` and puts the frame before each event,
 * which replays as a gate.
 */
#include "engine/ui/input_script.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/ui/ui.h"

namespace engine {

// A target stays a path until its step runs, so it is found where the layout has it in that frame.
// An empty `path` is what marks a plain screen point; `last` overrides both.
struct InputScript::Point {
  std::string path;       // an interface element, or empty for a screen point
  Vec2 at = Vec2(0.5f);   // where on the element, 0..1 across it from its bottom left
  Vec2 xy = Vec2(0);      // a screen point (y down)
  bool last = false;      // where the finger is now
};

struct InputScript::Condition {
  enum Kind { Active, Text, Pref, Log, Pose } kind = Active;
  bool negate = false;
  std::string path, value;
  // The axis is 'x', 'y' or 'z' for a position and 'w' for the yaw.
  char axis = 'x', op = '>';
  double number = 0;
};

struct InputScript::Step {
  enum Kind { At, Frame, Wait, WaitFrames, WaitFor, Expect, Pointer, KeyEvent, Tilt, Gamepad, Cancel, Screen, End } kind = End;
  int line = 0;
  std::string text;  // the script line, for messages
  // Its meaning depends on the kind: the realtime for At, a frame number for Frame, seconds for
  // Wait, a count for WaitFrames, the time limit for WaitFor and the axis value for Gamepad.
  double number = 0;
  InputKind event = InputKind::PointerMove;
  int finger = 0;
  Point point;
  bool move_begins = false;  // the first step of a move: takes the finger's place as its start
  float t = 1;               // how far along the move
  Key key = Key::Escape;
  Vec3 v = Vec3(0);
  int index = 0;
  Condition cond;
};

namespace {

constexpr std::pair<const char*, Key> kKeys[] = {
    {"escape", Key::Escape}, {"left", Key::Left}, {"right", Key::Right}, {"up", Key::Up}, {"down", Key::Down},
    {"space", Key::Space},   {"enter", Key::Enter}, {"c", Key::C},       {"r", Key::R},   {"p", Key::P},
    {"l", Key::L},           {"h", Key::H}};
// Only the count is checked, so a key listed twice in place of another would still compile.
static_assert(std::size(kKeys) == static_cast<std::size_t>(Key::Count), "every key has a script name");

// Names must match exactly, in lower case; `key` is left alone when nothing matches.
bool key_from(const std::string& name, Key& key) {
  for (const auto& [n, k] : kKeys)
    if (name == n) {
      key = k;
      return true;
    }
  return false;
}

// The whole word must be a finite number: "1.5x", "inf" and "nan" are refused. `out` may be
// overwritten even when the result is false.
bool number_from(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && std::isfinite(out);
}

// The whole word must be a decimal integer: "12x" fails because parsing stops before the end, and
// a value too large for the type fails through the error code. A leading plus sign is not
// accepted.
bool int_from(const std::string& s, long long& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Reads "0.5,0.25" as one word with no blanks around the comma. `out` is written only when both
// halves are numbers, so a caller can try this first and then read the word as a path.
bool pair_from(const std::string& s, Vec2& out) {
  auto comma = s.find(',');
  if (comma == std::string::npos) return false;
  double x = 0, y = 0;
  if (!number_from(s.substr(0, comma), x) || !number_from(s.substr(comma + 1), y)) return false;
  out = Vec2(static_cast<float>(x), static_cast<float>(y));
  return true;
}

/// Splits a line into words; double quotes keep blanks inside a word.
bool split(const std::string& line, std::vector<std::string>& words, std::string& error) {
  words.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    std::string w;
    if (line[i] == '"') {
      // Inside quotes \" is a quote and \\ a backslash.
      bool closed = false;
      for (++i; i < line.size(); ++i) {
        // Other backslashes stay as they are, so "a\n" keeps both the backslash and the n.
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          w += line[++i];
        } else if (line[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          w += line[i];
        }
      }
      if (!closed) {
        error = "a quote is not closed";
        return false;
      }
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) w += line[i++];
    }
    // An empty pair of quotes gives an empty word, which is how a script can compare with an empty
    // text.
    words.push_back(std::move(w));
  }
  return true;
}

// Several roots may share a name, for instance while one scene replaces another. The first match
// is kept unless it is inactive and a later one is active. Destroyed objects are passed over, and
// the rest of the path after the first slash is searched below the chosen root only.
SceneObject* find_path(const World& world, std::string_view path) {
  auto slash = path.find('/');
  std::string_view root = path.substr(0, slash);
  SceneObject* found = nullptr;
  for (const auto& o : world.objects()) {
    if (o->destroyed() || o->transform().parent() || o->name() != root) continue;
    if (!found || (!found->active_in_hierarchy() && o->active_in_hierarchy())) found = o.get();
  }
  if (!found || slash == std::string_view::npos) return found;
  return found->find_child(path.substr(slash + 1));
}

/// The object's path from its root ("Canvas/StorePanel/PurchasePanel").
std::string path_of(const SceneObject& o) {
  std::string path = o.name();
  for (const SceneObject* p = o.transform().parent(); p; p = p->transform().parent()) path = p->name() + "/" + path;
  return path;
}

/// True when `o` is `of` or lies below it.
bool within(const SceneObject* o, const SceneObject& of) {
  for (; o; o = o->transform().parent())
    if (o == &of) return true;
  return false;
}

/// True when the object belongs to a scene still being loaded (not yet woken).
bool staged(const SceneObject& o) {
  for (const SceneObject* p = &o; p; p = p->transform().parent())
    if (p->staged()) return true;
  return false;
}

// A Canvas on the object itself or on any parent makes it part of the interface.
bool is_interface(const SceneObject& o) {
  for (const SceneObject* p = &o; p; p = p->transform().parent())
    if (p->get_component<Canvas>()) return true;
  return false;
}

// Nine significant digits are enough to bring a float back exactly, so recorded positions and
// tilts lose nothing when they are parsed again.
std::string number_text(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.9g", v);
  return buffer;
}

}  // namespace

// The reverse of `key_from`, over the same table, so recorded names can be read back. The "?"
// fallback is no key name to the parser.
const char* key_name(Key key) {
  for (const auto& [n, k] : kKeys)
    if (k == key) return n;
  return "?";
}

InputScript::InputScript() = default;
// The source and the log subscription both capture `this`, so they must be gone before the object
// is.
InputScript::~InputScript() { detach(); }

bool InputScript::load(const std::filesystem::path& file, std::string& error) {
  // Binary mode leaves line ends untouched; `parse` strips the carriage return of a CRLF file
  // itself.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = file.string() + ": cannot be read";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str(), file.string(), error);
}

// Starts the script over and appends steps line by line. On the first bad line it returns false
// with `error` set, and the steps of the lines before it stay in `steps_`.
bool InputScript::parse(std::string_view text, const std::string& name, std::string& error) {
  name_ = name;
  steps_.clear();
  next_ = 0;
  finished_ = false;
  failure_.clear();
  std::istringstream lines{std::string(text)};
  std::string line;
  std::vector<std::string> w;
  int number = 0;
  while (std::getline(lines, line)) {
    // Blank and comment lines count too, so messages name the line as an editor shows it.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto bad = [&](const std::string& why) {
      error = name + ":" + std::to_string(number) + ": " + why + " (" + line + ")";
      return false;
    };
    std::string why;
    if (!split(line, w, why)) return bad(why);
    if (w.empty() || w[0][0] == '#') continue;

    // Each step made from this line is a copy of `base`, so all of them carry its number, text and
    // finger.
    Step base;
    base.line = number;
    base.text = line;
    // Options anywhere after the command: "finger N", "frames N", "within S".
    long long finger = 0, frames = 1;
    double within = 30;
    // Option pairs are cut out before the command is read, so the argument counts below need not
    // allow for them. After a cut `i` stays put, as the next word has moved into its place: "move
    // A frames 3 finger 1" loses both pairs at index 2 and leaves "move A". An option word without
    // a number after it remains an ordinary argument.
    for (std::size_t i = 1; i + 1 < w.size();) {
      long long n = 0;
      double s = 0;
      if (w[i] == "finger" && int_from(w[i + 1], n)) {
        if (n < 0 || n >= InputEvents::kPointers) return bad("fingers are 0 to 9");
        finger = n;
      } else if (w[i] == "frames" && int_from(w[i + 1], n)) {
        if (n < 1 || n > 100000) return bad("frames must be 1 or more");
        frames = n;
      } else if (w[i] == "within" && number_from(w[i + 1], s)) {
        within = s;
      } else {
        ++i;
        continue;
      }
      w.erase(w.begin() + static_cast<long>(i), w.begin() + static_cast<long>(i) + 2);
    }
    base.finger = static_cast<int>(finger);

    std::size_t at = 0;
    // A gate may stand alone or in front of a command. "at 2.5 click A" adds an At step with 2.5
    // and then reads the command from word 2, while "at 2.5" adds only the gate.
    if (w[0] == "at" || w[0] == "frame") {
      double n = 0;
      if (w.size() < 2 || !number_from(w[1], n) || n < 0) return bad(w[0] + " needs a time or frame number");
      Step gate = base;
      gate.kind = w[0] == "at" ? Step::At : Step::Frame;
      gate.number = n;
      steps_.push_back(gate);
      at = 2;
      if (w.size() == 2) continue;
    }
    const std::string& cmd = w[at];
    std::vector<std::string> args(w.begin() + static_cast<long>(at) + 1, w.end());
    auto point = [&](const std::string& s, Point& p) {
      if (pair_from(s, p.xy)) return true;
      auto sign = s.rfind('@');
      p.path = s.substr(0, sign);
      if (sign != std::string::npos && !pair_from(s.substr(sign + 1), p.at)) return false;
      return !p.path.empty();
    };
    // The reference points into `steps_` and is good only until the next step is added, since the
    // vector may move its contents.
    auto add = [&](Step::Kind kind) -> Step& {
      steps_.push_back(base);
      steps_.back().kind = kind;
      return steps_.back();
    };
    auto pointer = [&](InputKind kind, const Point& p) -> Step& {
      Step& s = add(Step::Pointer);
      s.event = kind;
      s.point = p;
      return s;
    };
    // Without this wait both neighbours would be posted in the same pump and handled in the same
    // frame.
    auto next_frame = [&]() { add(Step::WaitFrames).number = 1; };
    // One move event per frame, with no wait before the first. With "frames 4" the steps have t =
    // 0.25, 0.5, 0.75 and 1, so the last lands on the target itself. Only the first is marked as
    // the beginning, because it fixes the start for the others.
    auto moves = [&](const Point& to) {
      for (long long i = 1; i <= frames; ++i) {
        if (i > 1) next_frame();
        Step& s = pointer(InputKind::PointerMove, to);
        s.move_begins = i == 1;
        s.t = static_cast<float>(i) / static_cast<float>(frames);
      }
    };
    // Releases use the finger's last place instead of the element, so they still work when the
    // element has moved or gone since the press.
    Point here;
    here.last = true;

    if (cmd == "pointer-down" || cmd == "pointer-move" || cmd == "pointer-up" || cmd == "press" || cmd == "release" ||
        cmd == "click") {
      Point p;
      bool optional = cmd == "release" || cmd == "pointer-up";
      if (args.size() > 1 || (args.empty() && !optional)) return bad(cmd + " takes one point");
      if (args.empty()) p = here;
      else if (!point(args[0], p)) return bad("not a point: " + args[0]);
      InputKind kind = (cmd == "pointer-down" || cmd == "press" || cmd == "click") ? InputKind::PointerDown
                       : (cmd == "pointer-move")                                   ? InputKind::PointerMove
                                                                                   : InputKind::PointerUp;
      pointer(kind, p);
      if (cmd == "click") {
        next_frame();
        pointer(InputKind::PointerUp, here);
      }
    } else if (cmd == "move") {
      Point p;
      if (args.size() != 1 || !point(args[0], p)) return bad("move takes one point");
      moves(p);
    } else if (cmd == "drag") {
      Point from, to;
      if (args.size() != 3 || args[1] != "to" || !point(args[0], from) || !point(args[2], to))
        return bad("drag takes: drag POINT to POINT");
      // With "frames 3" and the press in frame f, the moves fall in f+1 to f+3 and the release in
      // f+4.
      pointer(InputKind::PointerDown, from);
      next_frame();
      moves(to);
      next_frame();
      pointer(InputKind::PointerUp, here);
    } else if (cmd == "key-down" || cmd == "key-up" || cmd == "key") {
      Key k;
      if (args.size() != 1 || !key_from(args[0], k)) return bad("not a key (escape left right up down space enter c r p l h)");
      Step& s = add(Step::KeyEvent);
      s.key = k;
      // Plain "key" falls to KeyDown here; its release is added below, one frame later.
      s.event = cmd == "key-up" ? InputKind::KeyUp : InputKind::KeyDown;
      if (cmd == "key") {
        next_frame();
        Step& up = add(Step::KeyEvent);
        up.key = k;
        up.event = InputKind::KeyUp;
      }
    } else if (cmd == "tilt") {
      double x, y, z;
      if (args.size() != 3 || !number_from(args[0], x) || !number_from(args[1], y) || !number_from(args[2], z))
        return bad("tilt takes x y z in g");
      add(Step::Tilt).v = Vec3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    } else if (cmd == "gamepad-axis" || cmd == "gamepad-down" || cmd == "gamepad-up") {
      long long i = 0;
      double v = 0;
      bool axis = cmd == "gamepad-axis";
      // The button forms take no value, so `number_from` must be reached only for an axis, when
      // the second argument is known to exist.
      if (args.size() != (axis ? 2u : 1u) || !int_from(args[0], i) || (axis && !number_from(args[1], v)))
        return bad(axis ? "gamepad-axis takes an axis number and a value" : cmd + " takes a button number");
      Step& s = add(Step::Gamepad);
      s.index = static_cast<int>(i);
      s.number = v;
      s.event = axis ? InputKind::GamepadAxis : cmd == "gamepad-down" ? InputKind::GamepadButtonDown : InputKind::GamepadButtonUp;
    } else if (cmd == "cancel") {
      add(Step::Cancel);
    } else if (cmd == "screen") {
      double x, y;
      if (args.size() != 2 || !number_from(args[0], x) || !number_from(args[1], y) || x <= 0 || y <= 0)
        return bad("screen takes a width and a height");
      // The size travels in the point's `xy`, which `run` hands to `set_screen`.
      add(Step::Screen).point.xy = Vec2(static_cast<float>(x), static_cast<float>(y));
    } else if (cmd == "wait") {
      double s = 0;
      if (args.size() != 1 || !number_from(args[0], s) || s < 0) return bad("wait takes seconds");
      add(Step::Wait).number = s;
    } else if (cmd == "end") {
      add(Step::End);
    } else if (cmd == "expect" || cmd == "wait-for") {
      Condition c;
      std::size_t i = 0;
      if (i < args.size() && args[i] == "not") {
        c.negate = true;
        ++i;
      }
      if (i >= args.size()) return bad(cmd + " needs a condition");
      const std::string& what = args[i];
      std::size_t rest = args.size() - i - 1;
      if ((what == "active" || what == "inactive") && rest == 1) {
        c.kind = Condition::Active;
        c.path = args[i + 1];
        // Flipping rather than setting keeps "not inactive PATH" right: negate goes from true back
        // to false, the same as "active PATH".
        if (what == "inactive") c.negate = !c.negate;
      } else if (what == "text" && rest == 2) {
        c.kind = Condition::Text;
        c.path = args[i + 1];
        c.value = args[i + 2];
      } else if (what == "pref" && rest == 2) {
        c.kind = Condition::Pref;
        c.path = args[i + 1];
        c.value = args[i + 2];
      } else if (what == "log" && rest == 1) {
        c.kind = Condition::Log;
        c.value = args[i + 1];
      } else if (what == "pose" && rest == 4 && (args[i + 2] == "x" || args[i + 2] == "y" || args[i + 2] == "z" ||
                                                 args[i + 2] == "yaw") &&
                 (args[i + 3] == "<" || args[i + 3] == ">") && number_from(args[i + 4], c.number)) {
        c.kind = Condition::Pose;
        c.path = args[i + 1];
        c.axis = args[i + 2] == "yaw" ? 'w' : args[i + 2][0];
        c.op = args[i + 3][0];
      } else {
        return bad("not a condition (active PATH, inactive PATH, text PATH VALUE, pref KEY VALUE, log TEXT, "
                   "pose PATH x|y|z|yaw <|> NUMBER)");
      }
      Step& s = add(cmd == "expect" ? Step::Expect : Step::WaitFor);
      s.cond = c;
      // Only WaitFor is held to this limit; an Expect is decided the first time it runs.
      s.number = within;
    } else {
      return bad("unknown command " + cmd);
    }
  }
  return true;
}

// Detaching first keeps a second call from leaving an old source or log subscription behind. Log
// conditions can find only lines logged while attached. `events` is not owned.
void InputScript::attach(InputEvents& events) {
  detach();
  events_ = &events;
  source_ = events.add_source([this](InputEvents& e) { pump(e); });
  log_subscription_ = subscribe_log([this](std::string_view text, std::string_view, LogType) { log_.emplace_back(text); });
}

void InputScript::detach() {
  // The event system may have been destroyed before the script. Comparing the pointer with the
  // current one touches nothing behind it, and `events_` is used only when the two agree.
  if (events_ && source_ && InputEvents::current() == events_) events_->remove_source(source_);
  events_ = nullptr;
  source_ = 0;
  if (log_subscription_) unsubscribe_log(log_subscription_);
  log_subscription_ = 0;
}

// Names the step that has not completed yet, for telling where a script is stuck.
std::string InputScript::waiting_at() const {
  if (next_ >= steps_.size()) return name_ + ": at its end";
  return name_ + ":" + std::to_string(steps_[next_].line) + ": " + steps_[next_].text;
}

void InputScript::fail(const Step& step, const std::string& why) {
  failure_ = name_ + ":" + std::to_string(step.line) + ": " + step.text + ": " + why;
  log_error("input script failed: " + failure_);
}

// Steps run back to back within one frame until one returns false. Posted events are handled only
// after the sources were polled, so an expect straight after a click is checked before the release
// takes effect; a wait between them lets it through.
void InputScript::pump(InputEvents& events) {
  if (finished_ || failed() || !World::exists()) return;
  while (next_ < steps_.size()) {
    // False means either "not yet" or "failed"; only a failure quits, while a waiting step is run
    // again at the next poll.
    if (!run(steps_[next_], events)) {
      if (failed()) World::current().quit();
      return;
    }
    ++next_;
    // Cleared only when a step completes, so the next one sets its own deadline and a waiting one
    // keeps the deadline it has.
    started_step_ = false;
  }
  finished_ = true;
  // The state the script ends in is checked as its expectations' are.
  if (std::string why; !steps_.empty() && covered_control(events, why)) fail(steps_.back(), why);
  World::current().quit();
}

// On success `element`, if given, receives the laid-out element, but only for interface objects;
// on failure `why` says what hides it.
bool InputScript::shown(InputEvents& events, const SceneObject& o, UiElement* element, std::string& why) {
  // As a player sees it: an object of a scene that is still loading, switched off, an interface
  // element not laid out, under a blocking layer, or a button that cannot be pressed is not shown.
  why = path_of(o) + " is not shown";
  if (staged(o) || !o.active_in_hierarchy()) return false;
  // Objects outside the interface have no layout to ask, so being active is enough.
  if (!is_interface(o)) return true;
  UiElement e;
  if (!events.layout().find(World::current(), events.screen(), o, e)) return false;
  if (const Popup* over = Popup::blocker(o)) {
    why += " (behind " + path_of(over->object()) + ")";
    return false;
  }
  // Both the button's own flag and the one the layout worked out must allow a press. A disabled
  // Button component does not count against the element.
  if (const Button* b = o.get_component<Button>(); b && b->enabled() && !(b->interactable && e.interactable)) {
    why += " (it cannot be pressed)";
    return false;
  }
  if (element) *element = e;
  return true;
}

// Turns a script point into a screen point. `press` is set for pointer-down only: moves and
// releases must find a shown element too, but it may be covered.
bool InputScript::resolve(const Point& p, InputEvents& events, bool press, Vec2& out, std::string& why) {
  if (p.path.empty()) {
    out = p.xy;
    return true;
  }
  SceneObject* o = find_path(World::current(), p.path);
  if (!o) {
    why = "there is no object " + p.path;
    return false;
  }
  UiElement e;
  if (!shown(events, *o, &e, why)) return false;
  out = e.screen_point(p.at);
  if (!press) return true;
  // The press lands where a finger's would: on the element, one of its children or the element it
  // lies on; anything else there covers it.
  UiHit hit = events.layout().hit(World::current(), events.screen(), out);
  // A hit on nothing at all passes here; only a different element in the way is refused.
  if (hit.target && !within(hit.target, *o) && !within(o, *hit.target)) {
    why = p.path + " is covered by " + path_of(*hit.target);
    return false;
  }
  return true;
}

// Returns true when something is wrong, with `why` naming the first such button. It runs after
// every condition that holds and once at the script's end.
bool InputScript::covered_control(InputEvents& events, std::string& why) {
  // Every button a player sees and could press must take a press on its centre.
  struct Buttons : UiVisitor {
    std::vector<UiElement> found;
    void element(const UiElement& e) override {
      const Button* b = e.object->get_component<Button>();
      if (b && b->enabled() && b->interactable && e.interactable && e.blocks_raycasts && e.alpha > 0.01f) found.push_back(e);
    }
  } buttons;
  World& w = World::current();
  InterfaceLayout& layout = events.layout();
  // The buttons are collected first and hit-tested afterwards, so no hit test runs inside the
  // walk.
  layout.walk(w, events.screen(), buttons);
  const Vec2 screen = events.screen();
  for (const UiElement& e : buttons.found) {
    const Vec2 c = e.screen_point(Vec2(0.5f));
    // A button whose centre cannot be seen is not held to the rule, as in a list scrolled partly
    // out of view.
    if (c.x < 0 || c.y < 0 || c.x > screen.x || c.y > screen.y || !e.contains(c)) continue;  // off the screen, clipped
    // Buttons of a loading scene or behind a popup are not expected to take presses.
    if (staged(*e.object) || Popup::blocks(*e.object)) continue;
    UiHit hit = layout.hit(w, screen, c);
    // A control of its own lying on it (a lock on a locked skin) takes the press as a part of it.
    if (hit.handler == e.object->get_component<Button>() || within(hit.target, *e.object)) continue;
    why = path_of(*e.object) + " is shown but a press on its centre " +
          (hit.target ? "lands on " + path_of(*hit.target) : std::string("reaches nothing"));
    return true;
  }
  return false;
}

// Answers the plain condition; `run` applies the negation. A missing object counts as false, so
// "inactive PATH" also holds when there is no such object. `actual` describes what was found, for
// the failure message.
bool InputScript::holds(const Condition& c, std::string& actual) {
  World& w = World::current();
  switch (c.kind) {
    case Condition::Active: {
      SceneObject* o = find_path(w, c.path);
      if (!o) {
        actual = "there is no such object";
        return false;
      }
      std::string why;
      bool on = events_ && shown(*events_, *o, nullptr, why);
      actual = on ? "it is shown" : !o->active_in_hierarchy() ? "it is not active" : why;
      return on;
    }
    case Condition::Text: {
      SceneObject* o = find_path(w, c.path);
      const Text* t = o ? o->get_component<Text>() : nullptr;
      actual = !o ? "there is no such object" : !t ? "it has no text" : "the text is \"" + t->text + "\"";
      return t && t->text == c.value;
    }
    case Condition::Pref: {
      Prefs& prefs = w.prefs();
      long long n = 0;
      if (!prefs.has_key(c.path)) {
        actual = "the key is not stored";
        return false;
      }
      // A stored string is compared character by character, anything else as an integer, so "05"
      // matches a stored 5.
      if (const std::string* s = prefs.find_string(c.path)) {
        actual = "it holds \"" + *s + "\"";
        return *s == c.value;
      }
      int v = prefs.get_int(c.path);
      actual = "it holds " + std::to_string(v);
      return int_from(c.value, n) && n == v;
    }
    case Condition::Log:
      // A piece of a line is enough, and the line may have been logged before this step began.
      for (const std::string& line : log_)
        if (line.find(c.value) != std::string::npos) {
          actual = "logged: " + line;
          return true;
        }
      actual = "no such line was logged";
      return false;
    case Condition::Pose: {
      SceneObject* o = find_path(w, c.path);
      if (!o) {
        actual = "there is no such object";
        return false;
      }
      Vec3 p = o->transform().position();
      Vec3 f = o->transform().forward();
      // Yaw is measured from +z towards +x in degrees: a forward of (1, 0, 0) gives 90, (0, 0, -1)
      // gives 180. It jumps between 180 and -180, which matters for conditions near that
      // direction.
      double v = c.axis == 'x' ? p.x : c.axis == 'y' ? p.y : c.axis == 'z' ? p.z : glm::degrees(std::atan2(f.x, f.z));
      actual = "it is " + number_text(v);
      return c.op == '<' ? v < c.number : v > c.number;
    }
  }
  return false;
}

// Returns true when the step is done. On false, `failure_` tells a failed step from one that has
// to be run again.
bool InputScript::run(Step& s, InputEvents& events) {
  World& w = World::current();
  const bool first = !started_step_;
  started_step_ = true;
  // When `deliver` is set it takes the events in place of the queue.
  auto deliver_event = [&](const InputEvent& e) {
    if (deliver)
      deliver(e);
    else
      events.post(e);
  };
  switch (s.kind) {
    // The small tolerance keeps rounding in the clock from costing an extra frame.
    case Step::At: return w.realtime() + 1e-9 >= s.number;
    case Step::Frame: return static_cast<double>(w.frame_count()) >= s.number;
    case Step::Wait:
      if (first) deadline_ = w.realtime() + s.number;
      return w.realtime() + 1e-9 >= deadline_;
    case Step::WaitFrames:
      // Started in frame 120 with a count of 1, this sets 121 and lets the script go on in the
      // next frame.
      if (first) frame_deadline_ = w.frame_count() + static_cast<std::uint64_t>(s.number);
      return w.frame_count() >= frame_deadline_;
    case Step::Expect:
    case Step::WaitFor: {
      if (first) deadline_ = w.realtime() + s.number;
      std::string actual;
      bool ok = holds(s.cond, actual) != s.cond.negate;
      if (ok) {
        std::string why;
        // Even a condition that holds fails the script when a visible button cannot be reached,
        // and a WaitFor does not use its remaining time to see whether that clears.
        if (!covered_control(events, why)) return true;
        fail(s, why);
        return false;
      }
      if (s.kind == Step::WaitFor && w.realtime() + 1e-9 < deadline_) return false;
      fail(s, s.kind == Step::WaitFor ? "not so within " + number_text(s.number) + " s: " + actual : actual);
      return false;
    }
    case Step::Pointer: {
      Vec2 at;
      std::string why;
      // Each finger has its own last place. The index is in range because the parser accepts only
      // 0 to 9.
      auto& last = last_[static_cast<std::size_t>(s.finger)];
      if (s.point.last) {
        at = last;
      } else if (!resolve(s.point, events, s.event == InputKind::PointerDown, at, why)) {
        fail(s, why);
        return false;
      }
      if (s.event == InputKind::PointerMove) {
        // The start is kept apart from `last`, which changes with each step. Going from x = 100 to
        // 300 with "frames 4" gives 150, 200, 250, 300; mixing from `last` would give 225 as the
        // second. The target is looked up again each time, so a moving element is followed.
        Vec2& from = move_from_[static_cast<std::size_t>(s.finger)];
        if (s.move_begins) from = last;
        at = glm::mix(from, at, s.t);
      }
      last = at;
      deliver_event(InputEvent::pointer_event(s.event, at, s.finger));
      return true;
    }
    case Step::KeyEvent: deliver_event(InputEvent::key_event(s.key, s.event == InputKind::KeyDown)); return true;
    case Step::Tilt: deliver_event(InputEvent::tilt_event(s.v)); return true;
    case Step::Gamepad:
      deliver_event(s.event == InputKind::GamepadAxis ? InputEvent::gamepad_axis(s.index, static_cast<float>(s.number))
                                                      : InputEvent::gamepad_button(s.index, s.event == InputKind::GamepadButtonDown));
      return true;
    case Step::Cancel: deliver_event(InputEvent{InputKind::Cancel}); return true;
    case Step::Screen: events.set_screen(s.point.xy); return true;
    // `pump` adds one after a finished step, so pointing at the last step brings it to the end of
    // the list and into the normal finish.
    case Step::End: next_ = steps_.size() - 1; return true;
  }
  return true;
}

// ---- recording ---------------------------------------------------------------------------------

bool InputRecorder::open(const std::filesystem::path& file, InputEvents& events, const std::vector<std::string>& header,
                         std::string& error) {
  out_.open(file, std::ios::binary | std::ios::trunc);
  if (!out_) {
    error = file.string() + ": cannot be written";
    return false;
  }
  // Header lines become script comments, which the parser skips.
  for (const std::string& line : header) out_ << "# " << line << "\n";
  events_ = &events;
  // `on_event` holds a single listener, so this replaces one set earlier. It captures `this`, so
  // `close` or the destructor must clear it while the event system lives.
  events.on_event = [this](std::uint64_t frame, const InputEvent& e) { write(frame, e); };
  return true;
}

void InputRecorder::write(std::uint64_t frame, const InputEvent& e) {
  if (!events_) return;
  const Vec2 screen = events_->screen();
  // A changed size is written ahead of the event, because the event's position refers to the new
  // screen and must be replayed on it.
  if (screen != screen_) {
    screen_ = screen;
    out_ << "frame " << frame << " screen " << number_text(screen.x) << " " << number_text(screen.y) << "\n";
  }
  // The frame is the one the event was handled in. On replay the gate opens in that frame's poll,
  // before the queue is handled, so the event falls in the same frame again.
  out_ << "frame " << frame << " ";
  auto point = [&](const char* what) {
    out_ << what << " " << number_text(e.position.x) << "," << number_text(e.position.y);
    // Finger 0 is left out because the parser assumes it.
    if (e.pointer != 0) out_ << " finger " << e.pointer;
  };
  switch (e.kind) {
    case InputKind::PointerDown: point("pointer-down"); break;
    case InputKind::PointerMove: point("pointer-move"); break;
    case InputKind::PointerUp: point("pointer-up"); break;
    case InputKind::KeyDown: out_ << "key-down " << key_name(e.key); break;
    case InputKind::KeyUp: out_ << "key-up " << key_name(e.key); break;
    case InputKind::Tilt: out_ << "tilt " << number_text(e.tilt.x) << " " << number_text(e.tilt.y) << " " << number_text(e.tilt.z); break;
    case InputKind::GamepadAxis: out_ << "gamepad-axis " << e.index << " " << number_text(e.value); break;
    case InputKind::GamepadButtonDown: out_ << "gamepad-down " << e.index; break;
    case InputKind::GamepadButtonUp: out_ << "gamepad-up " << e.index; break;
    case InputKind::Cancel: out_ << "cancel"; break;
  }
  out_ << "\n";
}

// The closing "end" waits for `last_frame` on replay, so quiet time after the last event is played
// too. Clearing `events_` makes a second call do nothing.
void InputRecorder::close(std::uint64_t last_frame) {
  if (!events_) return;
  if (InputEvents::current() == events_) events_->on_event = nullptr;
  events_ = nullptr;
  out_ << "frame " << last_frame << " end\n";
  out_.close();
}

// Without `close` the recording gets no "end" line; here only the hook into this object is
// removed.
InputRecorder::~InputRecorder() {
  if (events_ && InputEvents::current() == events_) events_->on_event = nullptr;
}

}  // namespace engine
