#pragma once
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/random.h"
#include "engine/core/routine.h"
#include "engine/core/scene_host.h"

namespace engine {

class Prefs;
class SceneManager;
struct OperationInfo;

/// A part of the engine that takes part in the frame at fixed points (physics, tweens, drawing, outside events).
/// Within one point, services run in the order they joined the world; a service that must come before or
/// after the physics step says so with its hooks, so that the order of registration never matters for it.
class FrameService {
 public:
  virtual ~FrameService() = default;
  /// Inside each fixed step, after `fixed_update` and the routines waiting for the step, before any `physics_step`.
  virtual void before_physics() {}
  /// Inside each fixed step: the physics step itself.
  virtual void physics_step() {}
  /// Inside each fixed step, after every service's `physics_step`.
  virtual void after_physics() {}
  /// Step 4: queued outside events (input, advertising, finished web requests).
  virtual void poll_events() {}
  /// Step 7.
  virtual void tweens() {}
  /// Step 9 (window only).
  virtual void draw() {}
  /// Called before an object's memory is released at the end of a frame.
  virtual void object_destroyed(SceneObject&) {}
};

/// A growing array of coroutine handles whose push is a store and a bump (growth is out of line).
class HandleArray {
 public:
  HandleArray() = default;
  HandleArray(const HandleArray&) = delete;
  HandleArray& operator=(const HandleArray&) = delete;
  ~HandleArray() { delete[] begin_; }
  [[gnu::always_inline]] void push(Routine::Handle h) {
    if (end_ == cap_) [[unlikely]]
      return grow_and_push(h);
    *end_++ = h;
  }
  /// The handles, in the order they were pushed.
  Routine::Handle* begin() const { return begin_; }
  Routine::Handle* end() const { return end_; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
  bool empty() const { return end_ == begin_; }
  /// Empties it, keeping the room.
  void clear() { end_ = begin_; }
  /// Makes room for `n` handles without moving them again.
  void reserve(std::size_t n) {
    if (n > static_cast<std::size_t>(cap_ - begin_)) grow(n);
  }
  /// Appends every handle of `other`.
  void append(const HandleArray& other);
  /// Keeps the handles `drop` says no to, in order.
  template <class F>
  void erase_if(F&& drop) {
    Routine::Handle* out = begin_;
    for (Routine::Handle* p = begin_; p != end_; ++p)
      if (!drop(*p)) *out++ = *p;
    end_ = out;
  }
  /// Exchanges contents (no copy).
  void swap(HandleArray& other) noexcept {
    std::swap(begin_, other.begin_);
    std::swap(end_, other.end_);
    std::swap(cap_, other.cap_);
  }

 private:
  void grow(std::size_t at_least);
  [[gnu::noinline]] void grow_and_push(Routine::Handle h);
  Routine::Handle* begin_ = nullptr;
  Routine::Handle* end_ = nullptr;
  Routine::Handle* cap_ = nullptr;
};

/// The scheduler's record of a routine: what is not needed to resume it.
struct RoutineSlot {
  Routine::Handle handle;
  Component* owner = nullptr;
  const char* name = nullptr;  // registry-owned name, or null
  std::uint64_t id = 0;        // 0: a free slot
  RoutineSlot* parent = nullptr;  // the routine that awaits this one (alive while this one runs)
  std::uint64_t child = 0;     // the routine this one awaits (0: none)
  std::uint64_t ticket = 0;    // names its current place in a timer heap or child list (0: in none)
  double start = 0;            // clock reading when a timed wait began
  double length = 0;           // seconds of a timed wait
};

/// The running game: every scene object, the clock, the frame loop and the routine scheduler.
/// One world exists at a time and is reachable through `World::current()`. Its objects and components
/// reach it as their ObjectHost, the scene manager as its SceneHost.
class World final : public SceneHost {
 public:
  explicit World(WorldPaths paths, std::uint64_t seed = 1);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  /// The world that exists now.
  static World& current() { return static_cast<World&>(*current_); }
  static bool exists() { return current_ != nullptr; }

  /// Runs one frame of `real_seconds` of real time, in the engine's fixed order.
  void frame(double real_seconds);

  // Clock.
  /// Game time in seconds since the world began (stands still while the time scale is 0).
  double time() const override { return time_; }
  /// Real time since the world began.
  double realtime() const { return realtime_; }
  /// This frame's game delta (the fixed step length inside fixed steps).
  float delta_time() const { return in_fixed_step_ ? kFixedStep : static_cast<float>(delta_); }
  float unscaled_delta_time() const { return static_cast<float>(unscaled_delta_); }
  float fixed_delta_time() const { return kFixedStep; }
  float time_scale() const { return time_scale_; }
  void set_time_scale(float scale) { time_scale_ = scale < 0 ? 0 : scale; }
  std::uint64_t frame_count() const { return frame_count_; }
  /// Objects and components made, switched on or off or destroyed so far: tools tell frames in
  /// which something happened by it.
  std::uint64_t lifecycle_changes() const { return lifecycle_changes_; }
  std::uint64_t fixed_step_count() const { return fixed_steps_; }
  bool in_fixed_step() const { return in_fixed_step_; }
  /// The frame rate the game asks for (-1: the platform's default).
  int target_frame_rate() const { return target_frame_rate_; }
  void set_target_frame_rate(int fps) { target_frame_rate_ = fps; }
  /// Asks the application to end after this frame.
  void quit() { quit_requested_ = true; }
  bool quit_requested() const { return quit_requested_; }

  static constexpr float kFixedStep = 0.02f;
  static constexpr double kMaxDelta = 1.0 / 3.0;

  // Objects.
  /// Creates an object; it is active at once unless `active` is false.
  SceneObject& create_object(std::string name, SceneObject* parent = nullptr, bool active = true);
  /// Marks an object and its subtree for destruction at the end of the frame.
  void destroy(SceneObject& object);
  /// Marks a component for destruction at the end of the frame.
  void destroy(Component& component);
  /// Keeps a root object (and its subtree) across scene loads.
  void dont_destroy_on_load(SceneObject& object);
  /// Every object, in load order.
  const std::vector<std::unique_ptr<SceneObject>>& objects() const { return objects_; }
  /// First active object with this tag, or null.
  SceneObject* find_with_tag(std::string_view tag) const;
  /// Every active object with this tag.
  std::vector<SceneObject*> find_all_with_tag(std::string_view tag) const;
  /// First active object with this name, or null.
  SceneObject* find(std::string_view name) const;
  /// First component of type T on an active object, in load order.
  template <class T>
  T* find_object_of_type() const {
    for (const auto& o : objects_) {
      if (!o->active_in_hierarchy() || o->destroyed()) continue;
      if (T* t = o->get_component<T>()) return t;
    }
    return nullptr;
  }
  /// Calls `f` with each component of type T on an active object, in load order (no allocation).
  template <class T, class F>
  void each_object_of_type(F&& f) const {
    for (const auto& o : objects_) {
      if (!o->active_in_hierarchy() || o->destroyed()) continue;
      for (const auto& c : o->components())
        if (T* t = component_as<T>(c.get())) f(t);
    }
  }
  template <class T>
  std::vector<T*> find_objects_of_type() const {
    std::vector<T*> out;
    for (const auto& o : objects_) {
      if (!o->active_in_hierarchy() || o->destroyed()) continue;
      for (const auto& c : o->components())
        if (T* t = component_as<T>(c.get())) out.push_back(t);
    }
    return out;
  }
  /// Creates a copy of a template at a position and rotation; it wakes at once. Null (with an error log) on failure.
  SceneObject* instantiate(std::string_view template_name, const Vec3& position, const Quat& rotation,
                           SceneObject* parent = nullptr);

  // Services.
  const WorldPaths& paths() const override { return paths_; }
  Random& random() { return random_; }
  SceneManager& scenes() { return *scenes_; }
  /// The preference store; opened from the data folder on first use.
  Prefs& prefs();
  /// Replaces the preference store (tests, the command line's data folder).
  void set_prefs(std::unique_ptr<Prefs> prefs);
  /// Adds a frame service that its maker keeps (and removes before it goes).
  void add_service(FrameService* service);
  void remove_service(FrameService* service);
  /// Adds a frame service that the world keeps; released, last added first, before the world's objects.
  void add_subsystem(std::unique_ptr<FrameService> subsystem);
  /// The first frame service of type T (owned or not), or null.
  /// The answer is kept until a service of any world is added or removed, or a world is made.
  template <class T>
  T* subsystem() const {
    struct Found {
      const World* world = nullptr;
      std::uint64_t changes = 0;
      T* service = nullptr;
    };
    static Found found;
    if (found.world == this && found.changes == service_changes_) return found.service;
    T* service = nullptr;
    for (FrameService* s : services_)
      if ((service = dynamic_cast<T*>(s))) break;
    found = Found{this, service_changes_, service};
    return service;
  }
  /// Queues a call for step 4 of the next frame (outside events).
  void post(std::function<void()> event);

  // Routine scheduler (used through Component).
  RoutineHandle start_routine(Component& owner, Routine routine, const char* name = nullptr) override;
  void stop_routine(RoutineHandle handle) override;
  void stop_routines(Component& owner, std::string_view name) override;
  void stop_routines(Component& owner) override;
  bool routine_running(RoutineHandle handle) const;
  void invoke(Component& owner, const OperationInfo& op, double delay) override;
  void cancel_invoke(Component& owner, std::string_view name) override;
  bool is_invoking(const Component& owner, std::string_view name) const override;

  /// Starts `child`, awaited by the routine `parent` (co_await of a routine). True when the parent
  /// must wait (a stopped parent waits for good, the child is dropped unstarted); false when the child
  /// has already ended.
  bool start_child_routine(Routine::Handle parent, Routine::Handle child);
  /// Queues a suspending routine for what it waits for (the waits call this).
  void suspend(Routine::Handle h, WaitKind kind, double seconds);
  /// The same for a wait known when compiled: one push into its ready list.
  template <WaitKind K>
  void suspend(Routine::Handle h);
  /// A routine has reached its end: returns what runs next (its awaiting parent, or back to the scheduler).
  std::coroutine_handle<> routine_finished(Routine::Handle h);

  // Lifecycle plumbing used by SceneObject and Component.
  void activate(SceneObject& object) override;
  void deactivate(SceneObject& object) override;
  void enable_component(Component& component) override;
  void disable_component(Component& component) override;
  void component_added(Component& component) override;
  /// An object just put under one that is being destroyed is destroyed with it (at once when the
  /// parent's own destroy has already run). True when that happened.
  bool follow_destroyed_parent(SceneObject& object) override;
  /// Releases objects not marked persistent, with their callbacks (scene replacement).
  void destroy_scene_objects() override;
  /// Takes ownership of objects built outside the world (scene loader), given in load order, and
  /// wakes the roots among them.
  void adopt(std::vector<std::unique_ptr<SceneObject>> objects, bool wake = true) override;

  // Activation of a scene over several frames (asynchronous loads). The objects are staged: `awake`
  // runs for all of them first, in slices, while the open scene runs on; then, in one go, every
  // enabled component gets `on_enable` in the usual walk order and starts before its first update.
  // Until then a staged component is never enabled (no per-frame callbacks, no physics, nothing drawn).
  /// Takes ownership of a built scene's objects (load order) as staged objects; drops an earlier staging.
  void stage(std::vector<std::unique_ptr<SceneObject>> objects) override;
  /// Wakes up to `count` (at least one) more staged objects, parent first in load order; objects their
  /// callbacks make join the walk. Returns how many it walked.
  std::size_t wake_staged(std::size_t count) override;
  /// True once the wake walk has passed every staged object.
  bool staged_awake() const override { return staged_woken_ == staged_.size(); }
  /// Share of the staged objects woken so far (1 when there is nothing staged).
  float staged_progress() const override;
  /// Number of staged objects.
  std::size_t staged_count() const override { return staged_.size(); }
  /// Ends the staging: every active staged object's enabled components get `on_enable`, parent first.
  void enable_staged() override;
  /// Destroys every staged object (a load replaced before its scene was active).
  void discard_staged() override;
  /// True while objects are staged.
  bool staging() const { return !staged_.empty(); }

 private:
  struct InvokeEntry {
    Ref<Component> owner;
    const OperationInfo* op;
    double due;
  };

  /// The three per-frame walks: update, fixed_update, late_update.
  enum Walk { kUpdate = 0, kFixed = 1, kLate = 2 };
  struct WalkList {
    std::vector<Component*> items;
    bool dirty = false;
  };
  void run_pending_starts();
  template <class F>
  void walk(Walk which, F&& call);
  /// Routines waiting for the next frame, fixed step or end of frame, as bare coroutine handles.
  /// A wait is one push into `waiting`; when the frame, step or end of frame comes, `flip` makes
  /// those the `due` ones, walked in one pass (sorted by start order only when pushes came out of it).
  /// A stopped routine stays in its list, skipped, until its slot is released.
  struct ReadyList {
    HandleArray waiting, due;
    std::uint64_t last_id = 0;  // start order of the last push into `waiting`
    bool waiting_unsorted = false, due_unsorted = false;
    [[gnu::always_inline]] void push(Routine::Handle h, std::uint64_t id) {
      if (id < last_id) [[unlikely]]
        waiting_unsorted = true;
      last_id = id;
      waiting.push(h);
    }
    void flip();
    void drop_stopped();
  };
  /// A timed wait in a clock's heap, soonest first; a ticket that no longer matches the slot's is stale.
  struct Timed {
    double due;
    RoutineSlot* slot;
    std::uint64_t ticket;
    bool operator>(const Timed& other) const {
      return due > other.due || (due == other.due && ticket > other.ticket);
    }
  };
  /// A routine whose awaited child was stopped: it carries on in step 6.
  struct ChildEnded {
    RoutineSlot* slot;
    std::uint64_t ticket;
  };
  /// A due routine of a phase that has to be put in start order first.
  struct Due {
    std::uint64_t id;
    Routine::Handle handle;
  };
  void resume_routines(WaitKind phase);
  void run_ready(ReadyList& list);
  void resume_sorted();
  void take_due(std::vector<Timed>& heap, double now);
  void wait_timed(Routine::Handle h, WaitKind kind, double seconds);
  RoutineSlot& add_routine(Routine::Handle h, Component& owner, const char* name, RoutineSlot* parent);
  template <class F>
  void each_routine(F&& f);
  RoutineSlot* find_routine(std::uint64_t id);
  void release_ended_routines();
  void mark_stopped(RoutineSlot& slot);
  void run_due_invokes();
  void flush_destroys();
  void finalize(SceneObject& object);
  void finalize(Component& component);
  void mark_destroyed(SceneObject& object);
  void walks_add(Component& c);
  void walks_remove(Component& c);
  void compact(Walk which);
  void stop_object_routines(SceneObject& object);
  void wake_components(SceneObject& object);
  void add_staged(SceneObject& object);
  void unstage(SceneObject& object);  // a staged object being destroyed leaves the staging

  WorldPaths paths_;
  Random random_;
  std::unique_ptr<SceneManager> scenes_;
  std::unique_ptr<Prefs> prefs_;
  std::vector<FrameService*> services_;
  std::vector<std::unique_ptr<FrameService>> subsystems_;

  double time_ = 0, realtime_ = 0, delta_ = 0, unscaled_delta_ = 0, fixed_accumulator_ = 0;
  float time_scale_ = 1;
  std::uint64_t frame_count_ = 0, fixed_steps_ = 0, lifecycle_changes_ = 0;
  bool in_fixed_step_ = false;
  int target_frame_rate_ = -1;
  bool quit_requested_ = false;

  std::vector<std::unique_ptr<SceneObject>> objects_;
  std::uint64_t last_order_ = 0;
  static inline std::uint64_t service_changes_ = 0;  // services added or removed, worlds made, in any world  // the order number of the last object added to objects_
  // Started, enabled components of active objects, in the order they joined.
  WalkList walks_[3];
  int walking_ = 0;
  std::vector<Component*> pending_starts_;
  std::vector<SceneObject*> doomed_objects_;
  std::vector<Component*> doomed_components_;
  // Routine slots never move (timers and parents point at them); a routine that ends or is stopped
  // leaves its slot on `ended_` until it is released at the next safe point, where no routine runs.
  std::deque<RoutineSlot> routine_slots_;
  std::vector<RoutineSlot*> free_slots_, ended_, releasing_;
  std::uint64_t next_routine_id_ = 1, next_ticket_ = 1;
  // Ready lists by wait kind, so that a frame touches only the routines that are due.
  ReadyList next_frame_, fixed_step_, end_of_frame_;
  std::vector<ChildEnded> child_ended_;
  std::vector<Timed> game_timers_, real_timers_;  // min-heaps by due time
  std::vector<Due> due_;         // a phase's due routines when they need sorting
  bool drop_stopped_ = false;    // a stopped routine may still sit in a ready list
  std::vector<InvokeEntry> invokes_;
  std::vector<SceneObject*> staged_;  // staged objects, parents before children
  std::size_t staged_woken_ = 0;      // how many of them the wake walk has passed
  bool waking_staged_ = false;        // objects made now belong to the staged scene
  std::vector<std::function<void()>> events_, events_running_;
};

/// Shorthand for `World::current()`.
inline World& world() { return World::current(); }

inline void World::suspend(Routine::Handle h, WaitKind kind, double seconds) {
  Routine::promise_type& p = h.promise();
  switch (kind) {
    case WaitKind::NextFrame: next_frame_.push(h, p.id); break;
    case WaitKind::NextFixedStep: fixed_step_.push(h, p.id); break;
    case WaitKind::EndOfFrame: end_of_frame_.push(h, p.id); break;
    case WaitKind::Seconds:
    case WaitKind::SecondsRealtime: wait_timed(h, kind, seconds); break;
  }
}

template <WaitKind K>
[[gnu::always_inline]] inline void World::suspend(Routine::Handle h) {
  Routine::promise_type& p = h.promise();
  if constexpr (K == WaitKind::NextFrame) next_frame_.push(h, p.id);
  else if constexpr (K == WaitKind::NextFixedStep) fixed_step_.push(h, p.id);
  else end_of_frame_.push(h, p.id);
}

inline void Wait::await_suspend(Routine::Handle h) const noexcept { World::current().suspend(h, kind, seconds); }

template <WaitKind K>
[[gnu::always_inline]] inline void ReadyWait<K>::await_suspend(Routine::Handle h) const noexcept {
  World::current().suspend<K>(h);
}

}  // namespace engine
