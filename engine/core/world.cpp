#include "engine/core/world.h"

#include <algorithm>
#include <cassert>

#include "engine/core/input.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/registry.h"
#include "engine/core/scene_manager.h"

namespace engine {

World::World(WorldPaths paths, std::uint64_t seed) : SceneHost(*this), paths_(std::move(paths)), random_(seed) {
  assert(!current_ && "one world at a time");
  current_ = this;
  ++service_changes_;
  scenes_ = std::make_unique<SceneManager>(*this);
  for (WalkList& w : walks_) w.items.reserve(1024);
  pending_starts_.reserve(256);
  for (ReadyList* list : {&next_frame_, &fixed_step_, &end_of_frame_}) {
    list->waiting.reserve(256);
    list->due.reserve(256);
  }
  child_ended_.reserve(64);
  due_.reserve(256);
  game_timers_.reserve(256);
  real_timers_.reserve(64);
  free_slots_.reserve(256);
  ended_.reserve(256);
  releasing_.reserve(256);
  invokes_.reserve(64);
}

World::~World() {
  // Subsystems first, while the components they hold on to still exist.
  while (!subsystems_.empty()) {
    remove_service(subsystems_.back().get());
    subsystems_.pop_back();
  }
  // Release everything without callbacks: the process or test is ending.
  // Last started first: the frame pool hands frames out again lowest address first, so the next
  // world's routines sit in memory in the order they start.
  for (auto r = routine_slots_.rbegin(); r != routine_slots_.rend(); ++r)
    if (r->id) r->handle.destroy();
  routine_slots_.clear();
  for (auto& o : objects_) {
    o->kill_refs();
    for (auto& c : o->components_) c->kill_refs();
  }
  objects_.clear();
  scenes_.reset();
  prefs_.reset();
  current_ = nullptr;
}


// ---- services -----------------------------------------------------------------

Prefs& World::prefs() {
  if (!prefs_) prefs_ = Prefs::open(paths_.data / "prefs.db");
  return *prefs_;
}
void World::set_prefs(std::unique_ptr<Prefs> prefs) { prefs_ = std::move(prefs); }
void World::add_service(FrameService* service) {
  services_.push_back(service);
  ++service_changes_;
}
void World::remove_service(FrameService* service) {
  std::erase(services_, service);
  ++service_changes_;
}
void World::add_subsystem(std::unique_ptr<FrameService> subsystem) {
  add_service(subsystem.get());
  subsystems_.push_back(std::move(subsystem));
}
void World::post(std::function<void()> event) { events_.push_back(std::move(event)); }

// ---- the frame -------------------------------------------------------------------

void World::frame(double real_seconds) {
  if (real_seconds < 0) real_seconds = 0;
  ++frame_count_;
  next_frame_.flip();  // what waited for this frame is due in step 6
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
      fixed_step_.flip();
      in_fixed_step_ = true;
      run_pending_starts();
      walk(kFixed, [](Component& c) { c.fixed_update(); });
      resume_routines(WaitKind::NextFixedStep);
      for (size_t i = 0; i < services_.size(); ++i) services_[i]->before_physics();
      for (size_t i = 0; i < services_.size(); ++i) services_[i]->physics_step();
      for (size_t i = 0; i < services_.size(); ++i) services_[i]->after_physics();
      in_fixed_step_ = false;
    }
  }

  // 4. Outside events.
  events_running_.swap(events_);
  for (auto& e : events_running_) e();
  events_running_.clear();
  for (size_t i = 0; i < services_.size(); ++i) services_[i]->poll_events();

  // 5. Update.
  walk(kUpdate, [](Component& c) { c.update(); });

  // 6. Routines whose wait is over, then invokes.
  resume_routines(WaitKind::Seconds);
  run_due_invokes();

  // 7. Tweens.
  for (size_t i = 0; i < services_.size(); ++i) services_[i]->tweens();

  // 8. Late update.
  walk(kLate, [](Component& c) { c.late_update(); });

  // 9. Drawing.
  for (size_t i = 0; i < services_.size(); ++i) services_[i]->draw();

  // 10. End-of-frame routines.
  resume_routines(WaitKind::EndOfFrame);
  release_ended_routines();

  // 11. Deferred destroys, then a pending scene change.
  if (!doomed_objects_.empty() || !doomed_components_.empty()) flush_destroys();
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
    // Per-frame callbacks begin once started (unless start switched it off).
    if (c->in_enabled_) walks_add(*c);
  }
  pending_starts_.erase(pending_starts_.begin(), pending_starts_.begin() + static_cast<long>(std::min(n, pending_starts_.size())));
}

template <class F>
void World::walk(Walk which, F&& call) {
  ++walking_;
  std::vector<Component*>& items = walks_[which].items;
  const size_t n = items.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = items[i];
    if (c) call(*c);
  }
  if (--walking_ == 0)
    for (int w = 0; w < 3; ++w)
      if (walks_[w].dirty) compact(static_cast<Walk>(w));
}

void World::walks_add(Component& c) {
  for (int w = 0; w < 3; ++w) {
    if (!(c.callbacks_ & (1u << w)) || c.walk_index_[w] >= 0) continue;
    c.walk_index_[w] = static_cast<int>(walks_[w].items.size());
    walks_[w].items.push_back(&c);
  }
}

void World::walks_remove(Component& c) {
  for (int w = 0; w < 3; ++w) {
    if (c.walk_index_[w] < 0) continue;
    walks_[w].items[static_cast<size_t>(c.walk_index_[w])] = nullptr;
    c.walk_index_[w] = -1;
    walks_[w].dirty = true;
    if (walking_ == 0) compact(static_cast<Walk>(w));
  }
}

void World::compact(Walk which) {
  std::vector<Component*>& items = walks_[which].items;
  size_t out = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    Component* c = items[i];
    if (!c) continue;
    c->walk_index_[which] = static_cast<int>(out);
    items[out++] = c;
  }
  items.resize(out);
  walks_[which].dirty = false;
}

// ---- lifecycle --------------------------------------------------------------------

void World::enable_component(Component& c) {
  if (c.in_enabled_ || c.destroyed_) return;
  if (c.object_ && c.object_->staged_) return;  // enabled when its staged scene is
  ++lifecycle_changes_;
  c.in_enabled_ = true;
  if (c.started_) walks_add(c);
  if (!c.started_ && !c.start_pending_) {
    c.start_pending_ = true;
    pending_starts_.push_back(&c);
  }
  c.on_enable();
}

void World::disable_component(Component& c) {
  if (!c.in_enabled_) return;
  ++lifecycle_changes_;
  c.in_enabled_ = false;
  walks_remove(c);
  c.on_disable();
}

void World::activate(SceneObject& object) {
  if (!object.active_self_ || object.destroyed_ || object.active_in_hierarchy_) return;
  object.active_in_hierarchy_ = true;
  ++lifecycle_changes_;
  for (size_t i = 0; i < object.components_.size(); ++i) {
    if (!object.active_in_hierarchy_) return;  // a callback switched it off again
    Component& c = *object.components_[i];
    if (c.destroyed_) continue;
    if (!c.awoken_) {
      c.awoken_ = true;
      c.awake();
      if (!object.active_in_hierarchy_) return;
    }
    if (c.enabled_ && !object.staged_) enable_component(c);
  }
  for (size_t i = 0; i < object.transform_.children_.size(); ++i) {
    if (!object.active_in_hierarchy_) return;
    activate(*object.transform_.children_[i]);
  }
}

void World::deactivate(SceneObject& object) {
  if (!object.active_in_hierarchy_) return;
  object.active_in_hierarchy_ = false;
  ++lifecycle_changes_;
  stop_object_routines(object);
  for (size_t i = 0; i < object.components_.size(); ++i) disable_component(*object.components_[i]);
  for (size_t i = 0; i < object.transform_.children_.size(); ++i) deactivate(*object.transform_.children_[i]);
}

void World::component_added(Component& c) {
  ++lifecycle_changes_;
  SceneObject& o = c.object();
  if (!o.active_in_hierarchy_) return;
  c.awoken_ = true;
  c.awake();
  if (c.enabled_ && o.active_in_hierarchy_ && !c.destroyed_) enable_component(c);  // staged: later
}

SceneObject& World::create_object(std::string name, SceneObject* parent, bool active) {
  ++lifecycle_changes_;
  auto object = std::make_unique<SceneObject>(*this, std::move(name));
  object->active_self_ = active;
  SceneObject& ref = *object;
  if (parent) object->transform_.set_parent(parent, false);
  object->in_world_ = true;
  object->order_ = ++last_order_;
  objects_.push_back(std::move(object));
  if (follow_destroyed_parent(ref)) return ref;
  if (waking_staged_ || (parent && parent->staged_)) add_staged(ref);  // made by a staged scene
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
    if (!o->staged_ && (waking_staged_ || (parent && parent->staged_))) add_staged(*o);
    o->order_ = ++last_order_;
    objects_.push_back(std::move(o));
  }
  std::erase_if(roots, [this](SceneObject* root) { return follow_destroyed_parent(*root); });
  if (!wake) return;
  for (SceneObject* root : roots) {
    SceneObject* parent = root->transform_.parent();
    if (root->active_self_ && (!parent || parent->active_in_hierarchy())) activate(*root);
  }
}

void World::add_staged(SceneObject& object) {
  object.staged_ = true;
  staged_.push_back(&object);
}

void World::stage(std::vector<std::unique_ptr<SceneObject>> objects) {
  discard_staged();
  staged_.reserve(objects.size());
  for (auto& o : objects) add_staged(*o);
  adopt(std::move(objects), false);
}

void World::wake_components(SceneObject& object) {
  object.active_in_hierarchy_ = true;
  for (size_t i = 0; i < object.components_.size() && object.active_in_hierarchy_; ++i) {
    Component& c = *object.components_[i];
    if (c.destroyed_ || c.awoken_) continue;
    c.awoken_ = true;
    c.awake();
  }
}

std::size_t World::wake_staged(std::size_t count) {
  if (count == 0) count = 1;
  const std::size_t first = staged_woken_;
  waking_staged_ = true;
  // Parents come before their children, so each object's parent has been settled when it is reached.
  // Objects made by the callbacks are appended and woken in the same walk.
  while (staged_woken_ < staged_.size()) {
    SceneObject* staged = staged_[staged_woken_++];
    if (!staged) continue;
    SceneObject& o = *staged;
    SceneObject* parent = o.transform_.parent();
    bool parent_active = !parent || parent->active_in_hierarchy_;
    if (o.active_self_ && !o.destroyed_ && parent_active && o.staged_) wake_components(o);
    if (--count == 0) break;
  }
  waking_staged_ = false;
  return staged_woken_ - first;
}

void World::unstage(SceneObject& object) {
  // The entry stays as a gap so that the wake walk's position keeps its meaning.
  std::replace(staged_.begin(), staged_.end(), &object, static_cast<SceneObject*>(nullptr));
  object.staged_ = false;
}

float World::staged_progress() const {
  return staged_.empty() ? 1.0f : static_cast<float>(staged_woken_) / static_cast<float>(staged_.size());
}

void World::enable_staged() {
  std::vector<SceneObject*> staged;
  staged.swap(staged_);
  staged_woken_ = 0;
  std::erase(staged, nullptr);
  for (SceneObject* o : staged) o->staged_ = false;
  // Walk order: parents first, components in order, as one activation would call them.
  for (SceneObject* o : staged) {
    for (size_t i = 0; i < o->components_.size(); ++i) {
      if (!o->active_in_hierarchy_ || o->destroyed_) break;
      Component& c = *o->components_[i];
      if (c.destroyed_) continue;
      if (!c.awoken_) {
        c.awoken_ = true;
        c.awake();
        if (!o->active_in_hierarchy_) break;
      }
      if (c.enabled_) enable_component(c);
    }
  }
}

void World::discard_staged() {
  if (staged_.empty()) return;
  std::vector<SceneObject*> roots;
  std::erase(staged_, nullptr);
  for (SceneObject* o : staged_) {
    SceneObject* parent = o->transform_.parent();
    if (!parent || !parent->staged_) roots.push_back(o);
  }
  for (SceneObject* o : staged_) o->staged_ = false;
  staged_.clear();
  staged_woken_ = 0;
  for (SceneObject* o : roots) destroy(*o);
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

bool World::follow_destroyed_parent(SceneObject& object) {
  SceneObject* parent = object.transform_.parent();
  if (!parent || !parent->destroyed_ || object.destroyed_) return false;
  mark_destroyed(object);
  if (!parent->in_world_) finalize(object);  // the parent's walk is over: nothing else would reach it
  return true;
}

void World::destroy(SceneObject& object) {
  if (object.destroyed_) return;
  ++lifecycle_changes_;
  mark_destroyed(object);
  doomed_objects_.push_back(&object);
}

void World::destroy(Component& component) {
  if (component.destroyed_ || !component.object_) return;
  ++lifecycle_changes_;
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
  // on_destroy children first. The callbacks may add components or children to an object being
  // destroyed: both walks go by index until neither list grows, so those are destroyed too.
  auto destroy_tree = [this](auto& self, SceneObject& o) -> void {
    o.destroyed_ = true;
    if (o.staged_) unstage(o);
    std::size_t child = 0, component = 0;
    while (child < o.transform_.children_.size() || component < o.components_.size()) {
      for (; child < o.transform_.children_.size(); ++child) self(self, *o.transform_.children_[child]);
      for (; component < o.components_.size(); ++component) {
        Component& c = *o.components_[component];
        c.destroyed_ = true;
        stop_routines(c);
        c.on_destroy();
        c.kill_refs();
        std::replace(pending_starts_.begin(), pending_starts_.end(), &c, static_cast<Component*>(nullptr));
      }
    }
    for (size_t i = 0; i < services_.size(); ++i) services_[i]->object_destroyed(o);
    o.kill_refs();
    o.in_world_ = false;
  };
  destroy_tree(destroy_tree, object);
  std::erase_if(invokes_, [](const InvokeEntry& e) { return !e.owner; });
  std::erase_if(doomed_components_, [](Component* c) { return !c->has_object() || !c->object().in_world_; });
  if (SceneObject* parent = object.transform_.parent()) {
    if (const auto watchers = object.transform_.watchers()) parent->transform_.watch(-static_cast<int>(watchers));
    std::erase(parent->transform_.children_, &object);
  }
  object.transform_.parent_ = nullptr;
  object.transform_.touch();
}

void World::destroy_scene_objects() {
  for (auto& o : objects_) {
    if (o->transform_.parent() == nullptr && !o->persistent_ && !o->destroyed_ && !o->staged_) destroy(*o);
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
// A resume is a walk over a ready list's handles: the routine's own wait queues it again with one
// push (`suspend`), its end tells the scheduler from its final suspend (`routine_finished`). Stops,
// ends and slot releases are the only bookkeeping, and they happen outside the walk.

RoutineHandle World::start_routine(Component& owner, Routine routine, const char* name) {
  Routine::Handle h = routine.release();
  if (!h) return {};
  if (!owner.has_object() || !owner.object().active_in_hierarchy() || owner.destroyed()) {
    // Like an inactive object's routines: never runs.
    h.destroy();
    return {};
  }
  const std::uint64_t id = add_routine(h, owner, name, nullptr).id;
  h.resume();  // runs up to its first wait, which queues it
  return RoutineHandle{id};
}

RoutineSlot& World::add_routine(Routine::Handle h, Component& owner, const char* name, RoutineSlot* parent) {
  RoutineSlot* slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slot = &routine_slots_.emplace_back();  // a deque: the other slots stay where they are
  }
  *slot = RoutineSlot{h, &owner, name, next_routine_id_++, parent};
  Routine::promise_type& p = h.promise();
  p.id = slot->id;
  p.slot = slot;
  return *slot;
}

template <class F>
void World::each_routine(F&& f) {
  for (RoutineSlot& s : routine_slots_)
    if (s.id) f(s);
}

RoutineSlot* World::find_routine(std::uint64_t id) {
  if (!id) return nullptr;
  for (RoutineSlot& s : routine_slots_)
    if (s.id == id) return &s;
  return nullptr;
}

void World::wait_timed(Routine::Handle h, WaitKind kind, double seconds) {
  if (h.promise().stopped) return;  // stopped while it ran: it ends at this wait
  RoutineSlot& slot = *h.promise().slot;
  const bool real = kind == WaitKind::SecondsRealtime;
  slot.start = real ? realtime_ : time_;
  slot.length = seconds;
  slot.ticket = next_ticket_++;
  std::vector<Timed>& heap = real ? real_timers_ : game_timers_;
  heap.push_back({slot.start + slot.length, &slot, slot.ticket});
  std::push_heap(heap.begin(), heap.end(), std::greater<>());
}

#if STOPLINE_SYMMETRIC_TRANSFER
std::coroutine_handle<> Routine::promise_type::FinalAwaiter::await_suspend(
    std::coroutine_handle<promise_type> h) noexcept {
  return World::current().routine_finished(h);
}
#else
void Routine::promise_type::FinalAwaiter::await_suspend(std::coroutine_handle<promise_type> h) noexcept {
  // The parent carries on at once all the same, one call deeper on the stack for each level of nesting.
  std::coroutine_handle<> next = World::current().routine_finished(h);
  if (next.address() != std::noop_coroutine().address()) next.resume();
}
#endif

std::coroutine_handle<> World::routine_finished(Routine::Handle h) {
  Routine::promise_type& p = h.promise();
  if (p.stopped) return std::noop_coroutine();  // on `ended_` since it was stopped
  RoutineSlot& slot = *p.slot;
  ended_.push_back(&slot);
  // A parent that awaits this routine carries on at once (not when it is still starting it).
  if (RoutineSlot* parent = slot.parent) {
    Routine::promise_type& pp = parent->handle.promise();
    if (!pp.stopped && parent->child == slot.id) {
      parent->child = 0;
      parent->ticket = 0;
      return parent->handle;
    }
  }
  return std::noop_coroutine();
}

bool Routine::ChildAwaiter::await_suspend(Handle parent) {
  if (!child) return false;
  return World::current().start_child_routine(parent, child);
}

bool World::start_child_routine(Routine::Handle parent, Routine::Handle child) {
  Routine::promise_type& pp = parent.promise();
  if (pp.stopped) {  // stopped while it ran: it ends at this wait, and the child never starts
    child.destroy();
    return true;
  }
  RoutineSlot& ps = *pp.slot;
  // The child belongs to the same component as the parent.
  const std::uint64_t id = add_routine(child, *ps.owner, nullptr, &ps).id;
  child.resume();
  if (child.done() || child.promise().stopped) return false;  // ended at once: carry on without waiting
  ps.child = id;
  ps.ticket = next_ticket_++;
  return true;
}

bool World::routine_running(RoutineHandle handle) const {
  if (!handle.id) return false;
  for (const RoutineSlot& s : routine_slots_)
    if (s.id == handle.id) return !s.handle.promise().stopped && !s.handle.done();
  return false;
}

void World::mark_stopped(RoutineSlot& slot) {
  Routine::promise_type& p = slot.handle.promise();
  if (p.stopped || slot.handle.done()) return;
  p.stopped = true;
  slot.ticket = 0;  // out of the timer heaps and the child list
  ended_.push_back(&slot);
  drop_stopped_ = true;  // the ready lists let go of it before its slot is released
  // A routine waiting for this one carries on in step 6.
  if (RoutineSlot* parent = slot.parent) {
    const Routine::promise_type& pp = parent->handle.promise();
    if (!pp.stopped && parent->child == slot.id && parent->ticket)
      child_ended_.push_back({parent, parent->ticket});
  }
  // Children awaited by a stopped routine stop with it.
  each_routine([&](RoutineSlot& c) {
    if (c.parent == &slot) mark_stopped(c);
  });
}

void World::stop_routine(RoutineHandle handle) {
  if (RoutineSlot* s = find_routine(handle.id)) mark_stopped(*s);
}

void World::stop_routines(Component& owner, std::string_view name) {
  each_routine([&](RoutineSlot& s) {
    if (s.owner == &owner && s.name && name == s.name) mark_stopped(s);
  });
}

void World::stop_routines(Component& owner) {
  each_routine([&](RoutineSlot& s) {
    if (s.owner == &owner) mark_stopped(s);
  });
}

void World::stop_object_routines(SceneObject& object) {
  // Only a routine that still runs has an owner that is sure to exist.
  each_routine([&](RoutineSlot& s) {
    if (s.handle.promise().stopped || s.handle.done()) return;
    if (s.owner->has_object() && &s.owner->object() == &object) mark_stopped(s);
  });
}

void HandleArray::grow(std::size_t at_least) {
  const std::size_t n = size();
  const std::size_t room = std::max<std::size_t>({at_least, 2 * static_cast<std::size_t>(cap_ - begin_), 64});
  auto* fresh = new Routine::Handle[room];
  std::copy(begin_, end_, fresh);
  delete[] begin_;
  begin_ = fresh;
  end_ = fresh + n;
  cap_ = fresh + room;
}

void HandleArray::grow_and_push(Routine::Handle h) {
  grow(size() + 1);
  *end_++ = h;
}

void HandleArray::append(const HandleArray& other) {
  reserve(size() + other.size());
  for (Routine::Handle h : other) *end_++ = h;
}

void World::ReadyList::flip() {
  if (due.empty()) {
    due.swap(waiting);
    due_unsorted = waiting_unsorted;
  } else {  // not walked since the last flip: keep both, in start order
    due.append(waiting);
    waiting.clear();
    due_unsorted = true;
  }
  waiting_unsorted = false;
  last_id = 0;
}

void World::ReadyList::drop_stopped() {
  auto stopped = [](Routine::Handle h) { return h.promise().stopped; };
  waiting.erase_if(stopped);
  due.erase_if(stopped);
}

void World::take_due(std::vector<Timed>& heap, double now) {
  while (!heap.empty()) {
    const Timed& top = heap.front();
    RoutineSlot& s = *top.slot;
    const bool stale = s.ticket != top.ticket;  // stopped, or the slot reused
    if (!stale && !(now - s.start >= s.length)) return;
    if (!stale) {
      due_.push_back({s.id, s.handle});
      s.ticket = 0;
    }
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    heap.pop_back();
  }
}

void World::run_ready(ReadyList& list) {
  if (list.due_unsorted) {
    for (Routine::Handle h : list.due) due_.push_back({h.promise().id, h});
    list.due.clear();
    list.due_unsorted = false;
    resume_sorted();
    return;
  }
  // Most walks: already in start order. Resumes push into `waiting`, never into `due`.
  for (Routine::Handle h : list.due)
    if (!h.promise().stopped) h.resume();
  list.due.clear();
}

void World::resume_sorted() {
  auto started_first = [](const Due& a, const Due& b) { return a.id < b.id; };
  if (!std::is_sorted(due_.begin(), due_.end(), started_first)) std::sort(due_.begin(), due_.end(), started_first);
  // An earlier resume in this walk may have stopped a later one.
  for (const Due& d : due_) {
    Routine::Handle h = d.handle;  // a copy: some standard libraries resume no const handle
    if (!h.promise().stopped) h.resume();
  }
  due_.clear();
}

void World::resume_routines(WaitKind phase) {
  switch (phase) {
    case WaitKind::NextFixedStep: run_ready(fixed_step_); return;
    case WaitKind::EndOfFrame:
      end_of_frame_.flip();  // what waits for the end of frame from now on waits for the next one
      run_ready(end_of_frame_);
      return;
    default: break;
  }
  // Step 6: timers that are due, parents of stopped children and the next-frame list, in start order.
  take_due(game_timers_, time_);
  take_due(real_timers_, realtime_);
  for (const ChildEnded& c : child_ended_)
    if (c.slot->ticket == c.ticket) {
      c.slot->ticket = 0;
      c.slot->child = 0;
      due_.push_back({c.slot->id, c.slot->handle});
    }
  child_ended_.clear();
  if (due_.empty()) {
    run_ready(next_frame_);
  } else {
    for (Routine::Handle h : next_frame_.due) due_.push_back({h.promise().id, h});
    next_frame_.due.clear();
    next_frame_.due_unsorted = false;
    resume_sorted();
  }
  release_ended_routines();
}

void World::release_ended_routines() {
  // Destroying a frame runs its locals' destructors, which may stop or end other routines: those
  // are released in another round, after the ready lists have let go of them.
  while (!ended_.empty()) {
    releasing_.swap(ended_);
    if (drop_stopped_) {
      for (ReadyList* list : {&next_frame_, &fixed_step_, &end_of_frame_}) list->drop_stopped();
      drop_stopped_ = false;
    }
    for (RoutineSlot* s : releasing_) {
      s->handle.destroy();
      *s = RoutineSlot{};  // id 0: a free slot
      free_slots_.push_back(s);
    }
    releasing_.clear();
  }
  // Stopped routines leave stale entries in the timer heaps; sweep them once they outnumber the rest.
  const std::size_t live = routine_slots_.size() - free_slots_.size();
  for (std::vector<Timed>* heap : {&game_timers_, &real_timers_}) {
    if (heap->size() <= 2 * live + 64) continue;
    std::erase_if(*heap, [](const Timed& t) { return t.slot->ticket != t.ticket; });
    std::make_heap(heap->begin(), heap->end(), std::greater<>());
  }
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
