#include "engine/core/world.h"

#include <algorithm>
#include <cassert>

#include "engine/core/input.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/registry.h"
#include "engine/core/scene_manager.h"

namespace engine {

World* World::current_ = nullptr;

struct World::RoutineEntry {
  Routine::Handle handle;
  Component* owner;           // valid while `owner_life` has a target
  std::shared_ptr<Life> owner_life;
  const char* name;           // registry-owned name, or null
  std::uint64_t id;
  std::uint64_t parent = 0;   // the routine that awaits this one
  bool stopped = false;
  bool running = false;
};

World::World(WorldPaths paths, std::uint64_t seed) : paths_(std::move(paths)), random_(seed) {
  assert(!current_ && "one world at a time");
  current_ = this;
  scenes_ = std::make_unique<SceneManager>(*this);
  live_.reserve(1024);
  pending_starts_.reserve(256);
  routines_.reserve(256);
  invokes_.reserve(64);
}

World::~World() {
  // Release everything without callbacks: the process or test is ending.
  for (RoutineEntry& r : routines_) r.handle.destroy();
  routines_.clear();
  for (auto& o : objects_) {
    o->kill_refs();
    for (auto& c : o->components_) c->kill_refs();
  }
  objects_.clear();
  scenes_.reset();
  prefs_.reset();
  current_ = nullptr;
}

World& World::current() {
  assert(current_ && "no world");
  return *current_;
}
bool World::exists() { return current_ != nullptr; }

// ---- services -----------------------------------------------------------------

Prefs& World::prefs() {
  if (!prefs_) prefs_ = Prefs::open(paths_.data / "prefs.db");
  return *prefs_;
}
void World::set_prefs(std::unique_ptr<Prefs> prefs) { prefs_ = std::move(prefs); }
void World::add_service(FrameService* service) { services_.push_back(service); }
void World::remove_service(FrameService* service) { std::erase(services_, service); }
void World::post(std::function<void()> event) { events_.push_back(std::move(event)); }

// ---- the frame -------------------------------------------------------------------

void World::frame(double real_seconds) {
  if (real_seconds < 0) real_seconds = 0;
  ++frame_count_;
  unscaled_delta_ = real_seconds;
  realtime_ += real_seconds;
  delta_ = std::min(real_seconds, kMaxDelta) * time_scale_;
  time_ += delta_;

  // 2. Pending starts.
  run_pending_starts();

  // 3. Fixed steps.
  if (time_scale_ > 0) {
    fixed_accumulator_ += delta_;
    while (fixed_accumulator_ + 1e-9 >= kFixedStep) {
      fixed_accumulator_ -= kFixedStep;
      ++fixed_steps_;
      in_fixed_step_ = true;
      run_pending_starts();
      walk_live([](Component& c) { c.fixed_update(); });
      resume_routines(WaitKind::NextFixedStep);
      for (size_t i = 0; i < services_.size(); ++i) services_[i]->physics_step();
      in_fixed_step_ = false;
    }
  }

  // 4. Outside events.
  events_running_.swap(events_);
  for (auto& e : events_running_) e();
  events_running_.clear();
  for (size_t i = 0; i < services_.size(); ++i) services_[i]->poll_events();

  // 5. Update.
  walk_live([](Component& c) { c.update(); });

  // 6. Routines whose wait is over, then invokes.
  resume_routines(WaitKind::Seconds);
  run_due_invokes();

  // 7. Tweens.
  for (size_t i = 0; i < services_.size(); ++i) services_[i]->tweens();

  // 8. Late update.
  walk_live([](Component& c) { c.late_update(); });

  // 9. Drawing.
  for (size_t i = 0; i < services_.size(); ++i) services_[i]->draw();

  // 10. End-of-frame routines.
  resume_routines(WaitKind::EndOfFrame);
  release_finished_routines();

  // 11. Deferred destroys, then a pending scene change.
  flush_destroys();
  scenes_->end_of_frame();
  input().next_frame();
}

void World::run_pending_starts() {
  if (pending_starts_.empty()) return;
  // Starts queued while this runs wait for the next round.
  size_t n = pending_starts_.size();
  for (size_t i = 0; i < n && i < pending_starts_.size(); ++i) {
    Component* c = pending_starts_[i];
    if (!c) continue;
    pending_starts_[i] = nullptr;
    c->start_pending_ = false;
    if (c->started_ || !c->in_enabled_ || c->destroyed_) continue;
    c->started_ = true;
    c->start();
  }
  pending_starts_.erase(pending_starts_.begin(), pending_starts_.begin() + static_cast<long>(std::min(n, pending_starts_.size())));
}

template <class F>
void World::walk_live(F&& call) {
  ++walking_;
  size_t n = live_.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = live_[i];
    if (c && c->started_) call(*c);
  }
  if (--walking_ == 0 && live_dirty_) compact_live();
}

void World::live_add(Component& c) {
  c.live_index_ = static_cast<int>(live_.size());
  live_.push_back(&c);
}

void World::live_remove(Component& c) {
  if (c.live_index_ < 0) return;
  live_[static_cast<size_t>(c.live_index_)] = nullptr;
  c.live_index_ = -1;
  live_dirty_ = true;
  if (walking_ == 0) compact_live();
}

void World::compact_live() {
  size_t out = 0;
  for (size_t i = 0; i < live_.size(); ++i) {
    Component* c = live_[i];
    if (!c) continue;
    c->live_index_ = static_cast<int>(out);
    live_[out++] = c;
  }
  live_.resize(out);
  live_dirty_ = false;
}

// ---- lifecycle --------------------------------------------------------------------

void World::enable_component(Component& c) {
  if (c.in_enabled_ || c.destroyed_) return;
  c.in_enabled_ = true;
  live_add(c);
  if (!c.started_ && !c.start_pending_) {
    c.start_pending_ = true;
    pending_starts_.push_back(&c);
  }
  c.on_enable();
}

void World::disable_component(Component& c) {
  if (!c.in_enabled_) return;
  c.in_enabled_ = false;
  live_remove(c);
  c.on_disable();
}

void World::activate(SceneObject& object) {
  if (!object.active_self_ || object.destroyed_ || object.active_in_hierarchy_) return;
  object.active_in_hierarchy_ = true;
  for (size_t i = 0; i < object.components_.size(); ++i) {
    if (!object.active_in_hierarchy_) return;  // a callback switched it off again
    Component& c = *object.components_[i];
    if (c.destroyed_) continue;
    if (!c.awoken_) {
      c.awoken_ = true;
      c.awake();
      if (!object.active_in_hierarchy_) return;
    }
    if (c.enabled_) enable_component(c);
  }
  for (size_t i = 0; i < object.transform_.children_.size(); ++i) {
    if (!object.active_in_hierarchy_) return;
    activate(*object.transform_.children_[i]);
  }
}

void World::deactivate(SceneObject& object) {
  if (!object.active_in_hierarchy_) return;
  object.active_in_hierarchy_ = false;
  stop_object_routines(object);
  for (size_t i = 0; i < object.components_.size(); ++i) disable_component(*object.components_[i]);
  for (size_t i = 0; i < object.transform_.children_.size(); ++i) deactivate(*object.transform_.children_[i]);
}

void World::component_added(Component& c) {
  SceneObject& o = c.object();
  if (!o.active_in_hierarchy_) return;
  c.awoken_ = true;
  c.awake();
  if (c.enabled_ && o.active_in_hierarchy_ && !c.destroyed_) enable_component(c);
}

SceneObject& World::create_object(std::string name, SceneObject* parent, bool active) {
  auto object = std::make_unique<SceneObject>(*this, std::move(name));
  object->active_self_ = active;
  SceneObject& ref = *object;
  if (parent) object->transform_.set_parent(parent, false);
  object->in_world_ = true;
  objects_.push_back(std::move(object));
  bool parent_active = !parent || parent->active_in_hierarchy();
  if (active && parent_active) activate(ref);
  return ref;
}

void World::adopt(std::vector<std::unique_ptr<SceneObject>> objects, bool wake) {
  std::vector<SceneObject*> roots;
  for (auto& o : objects) {
    SceneObject* parent = o->transform_.parent();
    if (!parent || parent->in_world_) roots.push_back(o.get());
    o->in_world_ = true;
    objects_.push_back(std::move(o));
  }
  if (!wake) return;
  for (SceneObject* root : roots) {
    SceneObject* parent = root->transform_.parent();
    if (root->active_self_ && (!parent || parent->active_in_hierarchy())) activate(*root);
  }
}

void World::dont_destroy_on_load(SceneObject& object) {
  SceneObject* root = &object;
  while (root->transform_.parent()) root = root->transform_.parent();
  root->persistent_ = true;
}

void World::mark_destroyed(SceneObject& object) {
  if (object.destroyed_) return;
  object.destroyed_ = true;
  for (SceneObject* child : object.transform_.children_) mark_destroyed(*child);
}

void World::destroy(SceneObject& object) {
  if (object.destroyed_) return;
  mark_destroyed(object);
  doomed_objects_.push_back(&object);
}

void World::destroy(Component& component) {
  if (component.destroyed_ || !component.object_) return;
  component.destroyed_ = true;
  doomed_components_.push_back(&component);
}

void World::flush_destroys() {
  // Destroys requested by the callbacks below are handled in the same pass.
  for (size_t i = 0; i < doomed_components_.size(); ++i) finalize(*doomed_components_[i]);
  doomed_components_.clear();
  for (size_t i = 0; i < doomed_objects_.size(); ++i) {
    SceneObject* o = doomed_objects_[i];
    // A child whose parent is also doomed goes with the parent.
    bool parent_doomed = false;
    for (SceneObject* p = o->transform_.parent(); p; p = p->transform_.parent())
      if (std::find(doomed_objects_.begin(), doomed_objects_.end(), p) != doomed_objects_.end()) parent_doomed = true;
    if (!parent_doomed) finalize(*o);
  }
  doomed_objects_.clear();
  if (!objects_.empty()) {
    std::erase_if(objects_, [](const std::unique_ptr<SceneObject>& o) { return o->destroyed_ && !o->in_world_; });
  }
}

void World::finalize(Component& c) {
  if (c.in_enabled_) disable_component(c);
  stop_routines(c);
  c.on_destroy();
  c.kill_refs();
  std::replace(pending_starts_.begin(), pending_starts_.end(), &c, static_cast<Component*>(nullptr));
  std::erase_if(invokes_, [&c](const InvokeEntry& e) { return e.owner.get() == &c || !e.owner; });
  SceneObject& o = c.object();
  std::erase_if(o.components_, [&c](const std::unique_ptr<Component>& p) { return p.get() == &c; });
}

void World::finalize(SceneObject& object) {
  deactivate(object);
  // on_destroy children first.
  auto destroy_tree = [this](auto& self, SceneObject& o) -> void {
    for (size_t i = 0; i < o.transform_.children_.size(); ++i) self(self, *o.transform_.children_[i]);
    for (auto& c : o.components_) {
      c->destroyed_ = true;
      stop_routines(*c);
      c->on_destroy();
      c->kill_refs();
      std::replace(pending_starts_.begin(), pending_starts_.end(), c.get(), static_cast<Component*>(nullptr));
    }
    for (size_t i = 0; i < services_.size(); ++i) services_[i]->object_destroyed(o);
    o.kill_refs();
    o.in_world_ = false;
  };
  destroy_tree(destroy_tree, object);
  std::erase_if(invokes_, [](const InvokeEntry& e) { return !e.owner; });
  std::erase_if(doomed_components_, [](Component* c) { return !c->has_object() || !c->object().in_world_; });
  if (SceneObject* parent = object.transform_.parent()) std::erase(parent->transform_.children_, &object);
  object.transform_.parent_ = nullptr;
}

void World::destroy_scene_objects() {
  for (auto& o : objects_) {
    if (o->transform_.parent() == nullptr && !o->persistent_ && !o->destroyed_) destroy(*o);
  }
  flush_destroys();
}

SceneObject* World::find_with_tag(std::string_view tag) const {
  for (const auto& o : objects_)
    if (o->active_in_hierarchy_ && !o->destroyed_ && o->tag_ == tag) return o.get();
  return nullptr;
}

std::vector<SceneObject*> World::find_all_with_tag(std::string_view tag) const {
  std::vector<SceneObject*> out;
  for (const auto& o : objects_)
    if (o->active_in_hierarchy_ && !o->destroyed_ && o->tag_ == tag) out.push_back(o.get());
  return out;
}

SceneObject* World::find(std::string_view name) const {
  for (const auto& o : objects_)
    if (o->active_in_hierarchy_ && !o->destroyed_ && o->name_ == name) return o.get();
  return nullptr;
}

SceneObject* World::instantiate(std::string_view template_name, const Vec3& position, const Quat& rotation,
                                SceneObject* parent) {
  return scenes_->instantiate(template_name, position, rotation, parent);
}

// ---- routines ---------------------------------------------------------------------

RoutineHandle World::start_routine(Component& owner, Routine routine, const char* name) {
  Routine::Handle h = routine.release();
  if (!h) return {};
  std::uint64_t id = next_routine_id_++;
  h.promise().id = id;
  if (!owner.has_object() || !owner.object().active_in_hierarchy() || owner.destroyed()) {
    // Like an inactive object's routines: never runs.
    h.destroy();
    return {};
  }
  routines_.push_back(RoutineEntry{h, &owner, owner.life(), name, id});
  resume(routines_.back());
  return RoutineHandle{id};
}

void World::resume(RoutineEntry& entry) {
  // `entry` may move while the body runs (new routines are appended), so keep the id.
  std::uint64_t id = entry.id;
  Routine::Handle h = entry.handle;
  entry.running = true;
  h.promise().wait = WaitKind::None;
  h.resume();
  std::uint64_t parent = 0;
  for (RoutineEntry& e : routines_) {
    if (e.id != id) continue;
    e.running = false;
    if (h.done()) parent = e.parent;
    break;
  }
  // A routine that awaited this one carries on at once.
  if (!parent) return;
  for (RoutineEntry& e : routines_) {
    if (e.id != parent) continue;
    auto& p = e.handle.promise();
    if (!e.stopped && !e.running && p.wait == WaitKind::Routine && p.child == id && e.owner_life->target) resume(e);
    break;
  }
}

bool World::routine_running(RoutineHandle handle) const {
  for (const RoutineEntry& e : routines_)
    if (e.id == handle.id) return !e.stopped && !e.handle.done();
  return false;
}

void World::stop_routine(RoutineHandle handle) {
  for (RoutineEntry& e : routines_) {
    if (e.id == handle.id || (e.parent == handle.id && handle.id != 0)) {
      if (e.id == handle.id) e.stopped = true;
    }
  }
  // Children awaited by the stopped routine stop with it.
  for (RoutineEntry& e : routines_)
    if (e.parent == handle.id && handle.id != 0) stop_routine(RoutineHandle{e.id});
}

void World::stop_routines(Component& owner, std::string_view name) {
  for (RoutineEntry& e : routines_)
    if (e.owner == &owner && e.name && name == e.name && !e.stopped) stop_routine(RoutineHandle{e.id});
}

void World::stop_routines(Component& owner) {
  for (RoutineEntry& e : routines_)
    if (e.owner == &owner) e.stopped = true;
}

void World::stop_object_routines(SceneObject& object) {
  for (RoutineEntry& e : routines_)
    if (e.owner_life->target && e.owner->has_object() && &e.owner->object() == &object) e.stopped = true;
}

bool World::routine_due(const RoutineEntry& e, WaitKind phase) const {
  const Routine::promise_type& p = e.handle.promise();
  switch (p.wait) {
    case WaitKind::NextFixedStep: return phase == WaitKind::NextFixedStep && fixed_steps_ > p.wait_frame;
    case WaitKind::EndOfFrame: return phase == WaitKind::EndOfFrame && frame_count_ >= p.wait_frame;
    case WaitKind::NextFrame: return phase == WaitKind::Seconds && frame_count_ > p.wait_frame;
    case WaitKind::Seconds: return phase == WaitKind::Seconds && time_ - p.wait_start >= p.wait_length;
    case WaitKind::SecondsRealtime: return phase == WaitKind::Seconds && realtime_ - p.wait_start >= p.wait_length;
    case WaitKind::Routine: {
      if (phase != WaitKind::Seconds) return false;
      for (const RoutineEntry& c : routines_)
        if (c.id == p.child) return c.stopped || c.handle.done();
      return true;  // the child is gone
    }
    case WaitKind::None: return false;
  }
  return false;
}

void World::resume_routines(WaitKind phase) {
  size_t n = routines_.size();
  for (size_t i = 0; i < n && i < routines_.size(); ++i) {
    RoutineEntry& e = routines_[i];
    if (e.stopped || e.running || e.handle.done()) continue;
    if (!e.owner_life->target) {
      e.stopped = true;
      continue;
    }
    if (!routine_due(e, phase)) continue;
    resume(routines_[i]);
  }
  if (phase == WaitKind::Seconds) release_finished_routines();
}

void World::release_finished_routines() {
  std::erase_if(routines_, [](RoutineEntry& e) {
    if (e.running) return false;
    if (e.stopped || e.handle.done() || !e.owner_life->target) {
      e.handle.destroy();
      return true;
    }
    return false;
  });
}

void Wait::await_suspend(Routine::Handle h) const noexcept {
  World& w = World::current();
  auto& p = h.promise();
  p.wait = kind;
  p.wait_length = seconds;
  switch (kind) {
    case WaitKind::SecondsRealtime: p.wait_start = w.realtime(); break;
    case WaitKind::NextFixedStep: p.wait_frame = w.fixed_step_count(); break;
    default:
      p.wait_start = w.time();
      p.wait_frame = w.frame_count();
  }
}

bool Routine::ChildAwaiter::await_suspend(Handle parent) {
  if (!child) return false;
  World& w = World::current();
  // The child belongs to the same component as the parent.
  std::uint64_t parent_id = parent.promise().id;
  Component* owner = w.routine_owner(parent_id);
  if (!owner) {
    child.destroy();
    return false;
  }
  RoutineHandle h = w.start_child_routine(*owner, child, parent_id);
  if (!w.routine_running(h)) return false;  // finished at once: carry on without waiting
  parent.promise().wait = WaitKind::Routine;
  parent.promise().child = h.id;
  return true;
}

Component* World::routine_owner(std::uint64_t id) const {
  for (const RoutineEntry& e : routines_)
    if (e.id == id) return e.owner_life->target ? e.owner : nullptr;
  return nullptr;
}

RoutineHandle World::start_child_routine(Component& owner, Routine::Handle h, std::uint64_t parent) {
  std::uint64_t id = next_routine_id_++;
  h.promise().id = id;
  routines_.push_back(RoutineEntry{h, &owner, owner.life(), nullptr, id, parent});
  resume(routines_.back());
  return RoutineHandle{id};
}

// ---- invoke --------------------------------------------------------------------------

void World::invoke(Component& owner, const OperationInfo& op, double delay) {
  invokes_.push_back(InvokeEntry{Ref<Component>(owner), &op, time_ + std::max(0.0, delay)});
}

void World::cancel_invoke(Component& owner, std::string_view name) {
  std::erase_if(invokes_, [&](const InvokeEntry& e) { return e.owner.get() == &owner && e.op->name == name; });
}

bool World::is_invoking(const Component& owner, std::string_view name) const {
  for (const InvokeEntry& e : invokes_)
    if (e.owner.get() == &owner && e.op->name == name) return true;
  return false;
}

void World::run_due_invokes() {
  if (invokes_.empty()) return;
  size_t n = invokes_.size();
  for (size_t i = 0; i < n && i < invokes_.size();) {
    InvokeEntry e = invokes_[i];
    Component* target = e.owner.get();
    if (!target || target->destroyed()) {
      invokes_.erase(invokes_.begin() + static_cast<long>(i));
      --n;
      continue;
    }
    if (time_ < e.due) {
      ++i;
      continue;
    }
    invokes_.erase(invokes_.begin() + static_cast<long>(i));
    --n;
    e.op->call(*target, OpArg{});
  }
}

}  // namespace engine
