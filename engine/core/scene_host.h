#pragma once
// The world as the scene manager sees it: where the files are, the clock for its log lines, and
// the calls that hand built objects over (at once, or staged and woken over several frames) and
// replace the open scene's objects. World implements it (engine/core/world.h) and owns the scene
// manager; the scene manager and the scene builder hold this instead of the World, so that
// nothing of the scene files includes the world above them.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/core/object_host.h"

namespace engine {

class SceneObject;

/// Where the engine finds its files and keeps the user's data.
struct WorldPaths {
  std::filesystem::path assets;     // assets/ (scenes, templates, settings.json)
  std::filesystem::path data;       // the user's data folder (prefs, user settings)
  std::filesystem::path cache;      // the user's cache folder (downloads)
};

/// What the scene manager asks of the world it loads scenes into. World is the one implementation;
/// see it for what each call does.
class SceneHost : public ObjectHost {
 public:
  virtual const WorldPaths& paths() const = 0;
  virtual double time() const = 0;
  virtual void destroy_scene_objects() = 0;
  virtual void adopt(std::vector<std::unique_ptr<SceneObject>> objects, bool wake = true) = 0;
  virtual void stage(std::vector<std::unique_ptr<SceneObject>> objects) = 0;
  virtual std::size_t wake_staged(std::size_t count) = 0;
  virtual bool staged_awake() const = 0;
  virtual float staged_progress() const = 0;
  virtual std::size_t staged_count() const = 0;
  virtual void enable_staged() = 0;
  virtual void discard_staged() = 0;

 protected:
  explicit SceneHost(World& world) : ObjectHost(world) {}
  ~SceneHost() = default;
};

}  // namespace engine
