#pragma once
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/core/object.h"

namespace engine {

class SceneHost;
class SceneBuild;

/// The state of an asynchronous scene load, polled by the game once per frame.
class AsyncOperation {
 public:
  /// 0..1; 1 once the new scene is active, 0 after a failure.
  float progress() const { return progress_; }
  /// True once the new scene is active; never for a failed load.
  bool is_done() const { return done_; }
  /// True when the load ended without a new scene (the error says why).
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& scene() const { return scene_; }

 private:
  friend class SceneManager;
  std::string scene_;
  float progress_ = 0;
  bool done_ = false;
  std::string error_;
};

/// A scene that a scene or template names to be loaded (a field, a button's argument, a component
/// type that loads it), and where: "FILE: POINTER".
struct NamedScene {
  std::string where;
  std::string name;
};

/// Loads scene files, replaces the open scene, instantiates templates.
class SceneManager {
 public:
  explicit SceneManager(SceneHost& world);
  ~SceneManager();

  /// Name of the scene that is active now (empty before the first load).
  const std::string& active_scene_name() const { return active_; }
  /// Replaces the open scene at the end of this frame; persistent objects stay.
  void load_scene(std::string name);
  /// Starts a load spread over the next frames; the scene replaces the open one when it is ready.
  std::shared_ptr<AsyncOperation> load_scene_async(std::string name);
  /// Loads a scene at once, outside the frame (start-up, tests). On an error nothing changes,
  /// the error is logged and false returned.
  bool load_now(std::string_view name);
  /// Builds a scene from JSON text at once (tests, bundles); `file` names it in errors.
  bool load_text(std::string_view name, std::string_view json_text, std::string_view file);
  /// Adds or replaces a template from JSON text (bundles, tests).
  bool add_template(std::string_view name, std::string_view json_text);
  bool has_template(std::string_view name);
  /// Builds a template once, off the world, and keeps the verdict: false with `error` (its file and
  /// JSON pointer) when it cannot be built. Scenes check the templates their fields name as they load.
  /// A template file's verdict serves every later scene manager of the process for as long as the
  /// text of the file and of every template file it names, the registered component types and the
  /// object limit stay the same: they take it without building the template.
  bool check_template(std::string_view name, std::string& error);
  /// How many template checks of this scene manager have built their template (the others took a verdict).
  std::size_t checks_built() const;
  /// Builds a template description given as JSON text without keeping anything; false with `error` when
  /// it would not load (the same rules as a scene file).
  bool check_template_text(std::string_view json_text, std::string_view file, std::string& error);
  /// Creates a copy of a template description given as JSON text (content bundles); null with an error log.
  SceneObject* instantiate_text(std::string_view json_text, std::string_view file, const Vec3& position,
                                const Quat& rotation, SceneObject* parent);
  /// Builds a scene given as JSON text without keeping anything; false with `error` when it would not load.
  bool check_scene(std::string_view json_text, std::string_view file, std::string& error);
  /// Makes a scene loadable by name from JSON text (the scenes of a content bundle); it is used instead
  /// of a scene file of the same name.
  void add_scene(std::string name, std::string json_text);
  /// Creates a copy of a template; null with an error log when it cannot be built.
  SceneObject* instantiate(std::string_view name, const Vec3& position, const Quat& rotation, SceneObject* parent);
  /// The last error of a load (empty when the last load worked).
  const std::string& last_error() const { return last_error_; }
  /// From now on, notes in `out` every scene that the scenes and templates built name to be loaded
  /// (null stops); `scene_exists` tells whether a name can be loaded.
  void collect_named_scenes(std::vector<NamedScene>* out) { named_scenes_ = out; }
  bool scene_exists(std::string_view name) const;
  /// Path of a scene file, or empty when the name is not a plain scene name.
  std::filesystem::path scene_path(std::string_view name) const;
  /// How a scene's file is named in errors: its path, or the name when it is not a plain one.
  std::string scene_file(std::string_view name) const;
  /// How a template's file is named in errors (bundled templates keep this name too).
  std::string template_file(std::string_view name) const;
  /// Most objects and components one load may create (setting "max_scene_objects", default 50000).
  std::size_t object_limit() const { return object_limit_; }
  void set_object_limit(std::size_t limit) { object_limit_ = limit; }
  /// Called by the world at the end of every frame: advances loads, applies a pending change.
  void end_of_frame();
  /// Called with each new scene's name and root objects after they are built and before they wake
  /// (the command line uses it to set scene values, such as a level controller's test mode).
  void set_build_hook(std::function<void(const std::string& scene, const std::vector<SceneObject*>& roots)> hook) {
    build_hook_ = std::move(hook);
  }

 private:
  struct Pending;
  class TemplateCheck;
  const nlohmann::json* find_template(std::string_view name);
  std::filesystem::path template_folder() const;
  // Reads ahead, several at a time, the template files a description names that are not held yet.
  void read_templates_of(const nlohmann::json& description);
  // Builds a template's copy, logs its error or puts it in place and hands it to the world.
  SceneObject* place_template(const nlohmann::json& description, const std::string& file, const Vec3& position,
                              const Quat& rotation, SceneObject* parent);
  // Puts a built copy (root first) in place and hands it to the world.
  SceneObject* place_copy(std::vector<std::unique_ptr<SceneObject>> objects, const Vec3& position, const Quat& rotation,
                          SceneObject* parent);
  bool activate(SceneBuild& build, const std::string& name);
  bool read_scene(std::string_view name, std::string& text, std::string& error) const;
  void fail(Pending& pending, const std::string& error);
  void drop_pending();
  void call_build_hook(const std::string& name, const std::vector<std::unique_ptr<SceneObject>>& objects);
  SceneHost& world_;
  std::string active_;
  std::string last_error_;
  std::size_t object_limit_ = 50000;
  std::unique_ptr<Pending> pending_;
  std::future<void> releasing_;  // a parsed document being freed on a worker
  std::function<void(const std::string&, const std::vector<SceneObject*>&)> build_hook_;
  struct Templates;
  std::unique_ptr<Templates> templates_;
  std::map<std::string, std::string, std::less<>> added_scenes_;
  std::vector<NamedScene>* named_scenes_ = nullptr;
  friend class SceneBuild;
};

/// True when `name` is a plain name usable as a file name (letters, digits, '_', '-', ' ', '.').
bool is_plain_name(std::string_view name);

}  // namespace engine
