#pragma once
// The world as its objects and components see it: the calls a scene object or a component makes
// when it is switched on or off, gets a component, starts, stops or invokes a routine, and the way
// back to the World it belongs to. World implements it (engine/core/world.h); objects hold it
// instead of the World, so that object.h and object.cpp include nothing of the world above them.
#include <string_view>

#include "engine/core/routine.h"

namespace engine {

class World;
class SceneObject;
class Component;
struct OperationInfo;

/// What scene objects and components ask of the world they live in. World is the one implementation.
class ObjectHost {
 public:
  ObjectHost(const ObjectHost&) = delete;
  ObjectHost& operator=(const ObjectHost&) = delete;

  /// The world this is.
  World& world() const { return *world_; }
  /// The host of the world that exists now (`World::current()`).
  static ObjectHost& current() { return *current_; }

  // Lifecycle plumbing used by SceneObject and Component (see World).
  virtual void activate(SceneObject& object) = 0;
  virtual void deactivate(SceneObject& object) = 0;
  virtual void enable_component(Component& component) = 0;
  virtual void disable_component(Component& component) = 0;
  virtual void component_added(Component& component) = 0;
  virtual bool follow_destroyed_parent(SceneObject& object) = 0;

  // Routine scheduler (used through Component; see World).
  virtual RoutineHandle start_routine(Component& owner, Routine routine, const char* name = nullptr) = 0;
  virtual void stop_routine(RoutineHandle handle) = 0;
  virtual void stop_routines(Component& owner, std::string_view name) = 0;
  virtual void stop_routines(Component& owner) = 0;
  virtual void invoke(Component& owner, const OperationInfo& op, double delay) = 0;
  virtual void cancel_invoke(Component& owner, std::string_view name) = 0;
  virtual bool is_invoking(const Component& owner, std::string_view name) const = 0;

 protected:
  explicit ObjectHost(World& world) : world_(&world) {}
  ~ObjectHost() = default;
  /// The host of the world that exists now, or null; set and cleared by the World.
  static inline ObjectHost* current_ = nullptr;

 private:
  World* world_;
};

}  // namespace engine
