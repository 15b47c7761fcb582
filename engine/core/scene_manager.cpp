// Loading and activation: scene files found by name, loads at once (start-up, tests, checks) and
// loads spread over frames (read on a worker, templates checked, objects built, woken and enabled
// in fixed shares a frame), and the switch that replaces the open scene. The description reader,
// templates and builder it drives live in the scene_* files beside it.
#include "engine/core/scene_manager.h"

#include "engine/core/scene_build_internal.h"
#include "engine/core/worker.h"

namespace engine {

bool is_plain_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == ' ' || c == '.';
    if (!ok) return false;
  }
  return name.find("..") == std::string_view::npos;
}

namespace {

// An asynchronous load spreads its work over frames in fixed amounts, never by the clock, so that a
// headless run repeats frame for frame. The amounts keep each frame's share well under 8 ms here.
constexpr int kReadingFrames = 4;            // a parse runs on a worker and is taken in this frame
constexpr std::size_t kWorkPerFrame = 500;   // objects described, woken or enabled per frame

ParsedScene parse_text(const std::string& text, const std::string& file, std::set<std::string, std::less<>> known,
                       const std::filesystem::path& templates) {
  ParsedScene out;
  if (read_json(text, file, out.document, out.error))
    out.templates = read_named_templates(out.document, std::move(known), templates);
  return out;
}

}  // namespace

SceneManager::SceneManager(SceneHost& world) : world_(world), templates_(std::make_unique<Templates>()) {
  const std::string text = settings().get("max_scene_objects");
  if (text.empty()) return;
  std::size_t limit = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (ec != std::errc() || end != text.data() + text.size() || limit == 0) {
    log_error("setting \"max_scene_objects\" must be a positive whole number, not " + in_quotes(text) + "; using " +
              std::to_string(object_limit_));
    return;
  }
  object_limit_ = limit;
}
SceneManager::~SceneManager() = default;

std::filesystem::path SceneManager::scene_path(std::string_view name) const {
  if (!is_plain_name(name)) return {};
  return world_.paths().assets / "scenes" / (std::string(name) + ".json");
}

std::string SceneManager::scene_file(std::string_view name) const {
  std::filesystem::path path = scene_path(name);
  return path.empty() ? "scene name " + in_quotes(name) : path.string();
}

bool SceneManager::scene_exists(std::string_view name) const {
  if (added_scenes_.contains(name)) return true;
  std::error_code ec;
  const std::filesystem::path path = scene_path(name);
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

void SceneManager::add_scene(std::string name, std::string json_text) { added_scenes_[std::move(name)] = std::move(json_text); }

namespace {
bool parse_scene(SceneBuild& build, std::string_view text, const std::string& file, std::string& error) {
  json root;
  if (!read_json(text, file, root, error)) return false;
  if (!build.begin_scene(std::move(root))) {
    error = build.error;
    return false;
  }
  return true;
}
}  // namespace

void SceneManager::call_build_hook(const std::string& name, const std::vector<std::unique_ptr<SceneObject>>& objects) {
  if (!build_hook_) return;
  std::vector<SceneObject*> roots;
  for (auto& o : objects)
    if (!o->transform().parent()) roots.push_back(o.get());
  build_hook_(name, roots);
}

bool SceneManager::activate(SceneBuild& build, const std::string& name) {
  call_build_hook(name, build.objects);
  if (pending_ && pending_->staged()) drop_pending();  // so is a scene being activated over frames
  world_.destroy_scene_objects();
  active_ = name;
  last_error_.clear();
  world_.adopt(std::move(build.objects));
  log("scene " + in_quotes(name) + " is active at " + format_general(static_cast<float>(world_.time())) + " s");
  return true;
}

bool SceneManager::check_scene(std::string_view json_text, std::string_view file, std::string& error) {
  SceneBuild build(world_, *this, std::string(file));
  if (!parse_scene(build, json_text, std::string(file), error)) return false;
  read_templates_of(build.document());
  if (build.build_next(build.total) && build.finish()) return true;
  error = build.error;
  return false;
}

bool SceneManager::load_text(std::string_view name, std::string_view json_text, std::string_view file) {
  SceneBuild build(world_, *this, std::string(file));
  std::string error;
  bool ok = parse_scene(build, json_text, std::string(file), error);
  if (ok) {
    read_templates_of(build.document());
    ok = build.build_next(build.total) && build.finish();
    error = build.error;
  }
  if (!ok) {
    last_error_ = error;
    log_error("cannot load scene " + in_quotes(name) + ": " + last_error_);
    return false;
  }
  return activate(build, std::string(name));
}

bool SceneManager::read_scene(std::string_view name, std::string& text, std::string& error) const {
  if (auto it = added_scenes_.find(name); it != added_scenes_.end()) {
    text = it->second;
    return true;
  }
  std::filesystem::path path = scene_path(name);
  if (path.empty()) {
    error = scene_file(name) + ": not a plain scene name";
    return false;
  }
  if (read_text_file(path, text, error)) return true;
  if (error == path.string() + ": no such file") error = path.string() + ": no such scene file";
  return false;
}

bool SceneManager::load_now(std::string_view name) {
  std::string text;
  if (!read_scene(name, text, last_error_)) {
    log_error("cannot load scene " + in_quotes(name) + ": " + last_error_);
    return false;
  }
  return load_text(name, text, scene_file(name));
}

void SceneManager::drop_pending() {
  if (!pending_) return;
  if (pending_->op) fail(*pending_, "replaced by a later load");
  if (pending_->staged()) world_.discard_staged();
  pending_.reset();
}

void SceneManager::load_scene(std::string name) {
  drop_pending();
  pending_ = std::make_unique<Pending>();
  pending_->name = std::move(name);
}

std::shared_ptr<AsyncOperation> SceneManager::load_scene_async(std::string name) {
  drop_pending();
  pending_ = std::make_unique<Pending>();
  pending_->name = name;
  pending_->op = std::make_shared<AsyncOperation>();
  pending_->op->scene_ = std::move(name);
  return pending_->op;
}

void SceneManager::fail(Pending& pending, const std::string& error) {
  last_error_ = error;
  if (pending.op) {
    // A failed load never reads as done, and shows no progress.
    pending.op->error_ = error;
    pending.op->progress_ = 0;
    pending.op->done_ = false;
  }
  log_error("cannot load scene " + in_quotes(pending.name) + ": " + error);
}

void SceneManager::end_of_frame() {
  if (!pending_) {
    templates_->drop_spare();  // one a frame: freeing a large copy takes a while
    return;
  }
  Pending& p = *pending_;
  if (!p.op) {
    // A plain load happens at once, at the end of the frame that asked for it.
    std::unique_ptr<Pending> done = std::move(pending_);
    load_now(done->name);
    return;
  }
  auto set_progress = [&](float value) {
    p.op->progress_ = value;
    log("loading scene " + in_quotes(p.name) + ": " + format_general(value * 100) + " %");
  };
  auto failed = [&](const std::string& error) {
    fail(p, error);
    pending_.reset();
  };
  const std::string file = scene_file(p.name);
  // Each stage ends its frame but the wake, which runs on into the switch when there is room. Work is
  // counted in objects (described, woken or enabled) against one share per frame; a frame that has
  // done nothing yet takes the next piece whatever its size.
  std::size_t used = 0;
  auto room = [&](std::size_t cost) { return used == 0 || used + cost <= kWorkPerFrame; };
  for (;;) {
    switch (p.stage) {
      case Pending::Stage::Reading: {
        // The scene file and the template files it names are parsed on a worker while the open
        // scene plays on.
        if (!p.reading.valid()) {
          std::string text, error;
          if (!read_scene(p.name, text, error)) return failed(error);
          Registry::instance().fill_all();  // the worker looks up field kinds
          p.reading = std::async(kWorkerLaunch, parse_text, std::move(text), file, templates_->names(),
                                 template_folder());
        }
        if (++p.frames_reading < kReadingFrames) return;
        ParsedScene parsed = p.reading.get();  // waits only when the worker is slower than the frames
        if (!parsed.error.empty()) return failed(parsed.error);
        templates_->keep(std::move(parsed.templates));
        // The worker left out the entries of template lists that the game picks from when it plays:
        // only the picked ones are read, now that the game's state can be asked.
        std::set<std::string, std::less<>> held = templates_->names();
        std::vector<std::string> picked;
        named_templates(parsed.document, [&](const std::string& n) { if (!held.contains(n)) picked.push_back(n); },
                        Picked::Chosen);
        if (!picked.empty())
          p.reading_picked = std::async(kWorkerLaunch, read_templates, std::move(picked), std::move(held),
                                        template_folder());
        std::set<std::string, std::less<>> expanded;
        templates_->field_checks(parsed.document, expanded, p.checks);
        p.build = std::make_unique<SceneBuild>(world_, *this, file);
        if (!p.build->begin_scene(std::move(parsed.document))) return failed(p.build->error);
        p.stage = Pending::Stage::Checking;
        return set_progress(0.1f);
      }
      case Pending::Stage::Checking: {
        if (p.reading_picked.valid()) {
          // Taken as many frames after they went to the worker as the scene's own reading: a mode's
          // template takes milliseconds to parse, which the frame would otherwise wait for.
          if (++p.frames_picking < kReadingFrames) return;
          templates_->keep(p.reading_picked.get());
        }
        // The templates the build checks, in the order the build would, in pieces of a share a
        // frame: the build then finds their verdicts kept.
        while (p.checked < p.checks.size()) {
          if (!p.check) {
            if (!room(1)) break;
            used += 1;
            // A template the build will copy gets its copy made here too, over frames, when its
            // verdict comes from an earlier load: making it as the scene wakes would take one frame.
            p.check = std::make_unique<TemplateCheck>(*this, p.checks[p.checked], true);
          }
          while (!p.check->finished() && room(p.check->next_weight())) {
            used += p.check->next_weight();
            p.check->step(1);
          }
          if (!p.check->finished()) break;
          p.check.reset();  // a broken template is reported by the build, where the scene names it
          ++p.checked;
        }
        if (p.checked < p.checks.size()) {
          float done = static_cast<float>(p.checked) + (p.check ? p.check->progress() : 0.0f);
          return set_progress(0.1f + 0.3f * done / static_cast<float>(p.checks.size()));
        }
        p.stage = Pending::Stage::Building;
        break;
      }
      case Pending::Stage::Building: {
        // Whole top-level entries.
        SceneBuild& b = *p.build;
        while (b.built < b.total && room(b.next_weight())) {
          used += b.next_weight();
          if (!b.build_next(1)) return failed(b.error);
        }
        if (b.built < b.total) return set_progress(0.4f + 0.4f * static_cast<float>(b.built) / static_cast<float>(b.total));
        if (!b.finish()) return failed(b.error);
        // The document goes to a worker: freeing it takes milliseconds.
        releasing_ = std::async(kWorkerLaunch, [document = b.release_document()]() mutable { document = json(); });
        call_build_hook(p.name, b.objects);
        world_.stage(std::move(b.objects));
        p.stage = Pending::Stage::Waking;
        return set_progress(0.8f);
      }
      case Pending::Stage::Waking: {
        // Awake for every object first, in slices; the open scene keeps running.
        if (used >= kWorkPerFrame) return;
        used += world_.wake_staged(kWorkPerFrame - used);
        if (!world_.staged_awake()) return set_progress(0.8f + 0.19f * world_.staged_progress());
        p.stage = Pending::Stage::Switching;
        break;
      }
      case Pending::Stage::Switching: {
        // The switch: the open scene goes, the new one is enabled and starts in the next frame.
        if (!room(world_.staged_count())) return set_progress(0.99f);
        std::unique_ptr<Pending> done = std::move(pending_);
        world_.destroy_scene_objects();
        active_ = done->name;
        last_error_.clear();
        world_.enable_staged();
        log("scene " + in_quotes(done->name) + " is active at " + format_general(static_cast<float>(world_.time())) + " s");
        done->op->progress_ = 1;
        done->op->done_ = true;
        return;
      }
    }
  }
}


}  // namespace engine
