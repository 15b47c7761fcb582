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

World::World(WorldPaths paths, std::uint64_t seed) : paths_(std::move(paths)), random_(seed) {
  assert(!current_ && "one world at a time");
  current_ = this;
  ++service_changes_;
  scenes_ = std::make_unique<SceneManager>(*this);
  for (WalkList& w : walks_) w.items.reserve(1024);
  pending_starts_.reserve(256);
  for (auto* list : {&next_frame_, &fixed_step_, &end_of_frame_, &child_ended_, &due_}) list->reserve(256);
  game_timers_.reserve(256);
  real_timers_.reserve(64);
  free_slots_.reserve(256);
  ended_.reserve(256);
  invokes_.reserve(64);
}

World::~World() {
  // Subsystems first, while the components they hold on to still exist.
  while (!subsystems_.empty()) {
    remove_service(subsystems_.back().get());
    subsystems_.pop_back();
  }
  // Release everything without callbacks: the process or test is ending.
  for (RoutineEntry& r : routine_slots_)
    if (r.id) r.handle.destroy();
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
  if (SceneObject* parent = object.transform_.parent()) std::erase(parent->transform_.children_, &object);
  object.transform_.parent_ = nullptr;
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

RoutineHandle World::start_routine(Component& owner, Routine routine, const char* name) {
  Routine::Handle h = routine.release();
  if (!h) return {};
  if (!owner.has_object() || !owner.object().active_in_hierarchy() || owner.destroyed()) {
    // Like an inactive object's routines: never runs.
    h.destroy();
    return {};
  }
  RoutineEntry& e = add_routine(h, owner, name, 0);
  std::uint64_t id = e.id;
  resume(e);
  return RoutineHandle{id};
}

World::RoutineEntry& World::add_routine(Routine::Handle h, Component& owner, const char* name, std::uint64_t parent) {
  RoutineEntry* e;
  if (!free_slots_.empty()) {
    e = free_slots_.back();
    free_slots_.pop_back();
  } else {
    e = &routine_slots_.emplace_back();  // a deque: the other entries stay where they are
  }
  *e = RoutineEntry{h, &owner, name, next_routine_id_++, parent, 0, WaitState{}};
  h.promise().id = e->id;
  h.promise().state = &e->wait;
  return *e;
}

template <class F>
void World::each_routine(F&& f) {
  for (RoutineEntry& e : routine_slots_)
    if (e.id) f(e);
}

World::RoutineEntry* World::find_routine(std::uint64_t id) {
  if (!id) return nullptr;
  for (RoutineEntry& e : routine_slots_)
    if (e.id == id) return &e;
  return nullptr;
}

[[gnu::always_inline]] inline void World::push_next_frame(RoutineEntry* entry, std::uint64_t ticket) {
  if (!next_frame_.empty() && next_frame_.back().entry->id > entry->id) next_frame_unsorted_ = true;
  Waiting& w = next_frame_.emplace_back();
  w.entry = entry;
  w.ticket = ticket;
}

[[gnu::always_inline]] inline void World::resume(RoutineEntry& e) {
  Routine::Handle h = e.handle;
  e.running = true;
  e.ticket = 0;
  e.wait.kind = WaitKind::None;
  h.resume();
  e.running = false;
  if (h.done()) {
    e.finished = true;
    ended_.push_back(&e);
    if (e.parent) resume_parent(e.parent, e.id);
    return;
  }
  if (e.stopped) {
    ended_.push_back(&e);
    return;
  }
  enqueue(e);
}

[[gnu::always_inline]] inline void World::enqueue(RoutineEntry& e) {
  const std::uint64_t ticket = e.ticket = next_ticket_++;
  switch (e.wait.kind) {
    case WaitKind::NextFrame: push_next_frame(&e, ticket); break;
    case WaitKind::NextFixedStep: fixed_step_.push_back({&e, ticket}); break;
    case WaitKind::EndOfFrame: end_of_frame_.push_back({&e, ticket}); break;
    case WaitKind::Seconds:
      game_timers_.push_back({e.wait.start + e.wait.length, &e, ticket});
      std::push_heap(game_timers_.begin(), game_timers_.end(), std::greater<>());
      break;
    case WaitKind::SecondsRealtime:
      real_timers_.push_back({e.wait.start + e.wait.length, &e, ticket});
      std::push_heap(real_timers_.begin(), real_timers_.end(), std::greater<>());
      break;
    case WaitKind::Routine:  // resumed when the child ends (resume_parent, or child_ended_ when stopped)
    case WaitKind::None: break;
  }
}

void World::resume_parent(std::uint64_t parent, std::uint64_t child) {
  // A routine that awaited the one that just ended carries on at once.
  RoutineEntry* e = find_routine(parent);
  if (e && !e->stopped && !e->running && e->wait.kind == WaitKind::Routine && e->wait.child == child) resume(*e);
}

bool World::routine_running(RoutineHandle handle) const {
  for (const RoutineEntry& e : routine_slots_)
    if (e.id && e.id == handle.id) return !e.stopped && !e.finished;
  return false;
}

void World::mark_stopped(RoutineEntry& e) {
  if (e.stopped || e.finished) return;
  e.stopped = true;
  e.ticket = 0;  // out of every ready list
  if (!e.running) ended_.push_back(&e);
  // A routine waiting for this one carries on in step 6.
  if (RoutineEntry* p = find_routine(e.parent);
      p && !p->stopped && p->wait.kind == WaitKind::Routine && p->wait.child == e.id && p->ticket)
    child_ended_.push_back({p, p->ticket});
  // Children awaited by a stopped routine stop with it.
  const std::uint64_t id = e.id;
  each_routine([&](RoutineEntry& c) {
    if (c.parent == id) mark_stopped(c);
  });
}

void World::stop_routine(RoutineHandle handle) {
  if (RoutineEntry* e = find_routine(handle.id)) mark_stopped(*e);
}

void World::stop_routines(Component& owner, std::string_view name) {
  each_routine([&](RoutineEntry& e) {
    if (e.owner == &owner && !e.stopped && e.name && name == e.name) mark_stopped(e);
  });
}

void World::stop_routines(Component& owner) {
  each_routine([&](RoutineEntry& e) {
    if (e.owner == &owner && !e.stopped) mark_stopped(e);
  });
}

void World::stop_object_routines(SceneObject& object) {
  each_routine([&](RoutineEntry& e) {
    if (!e.stopped && !e.finished && e.owner->has_object() && &e.owner->object() == &object) mark_stopped(e);
  });
}

bool World::next_frame_due(const RoutineEntry& e) const { return frame_count_ > e.wait.frame; }
bool World::fixed_step_due(const RoutineEntry& e) const { return fixed_steps_ > e.wait.frame; }

void World::take_due(std::vector<Waiting>& list, bool (World::*due)(const RoutineEntry&) const) {
  std::size_t kept = 0;
  for (const Waiting& w : list) {
    if (w.entry->ticket != w.ticket) continue;  // stale: stopped, resumed otherwise, or the slot reused
    if ((this->*due)(*w.entry)) due_.push_back(w);
    else list[kept++] = w;
  }
  list.resize(kept);
}

void World::take_due(std::vector<Timed>& heap, double now) {
  while (!heap.empty()) {
    const Timed& top = heap.front();
    const RoutineEntry& e = *top.entry;
    bool stale = e.ticket != top.ticket;
    if (!stale && !(now - e.wait.start >= e.wait.length)) return;
    if (!stale) due_.push_back({top.entry, top.ticket});
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    heap.pop_back();
  }
}

void World::resume_routines(WaitKind phase) {
  due_.clear();
  switch (phase) {
    case WaitKind::NextFixedStep:
      if (fixed_step_.empty()) return;
      take_due(fixed_step_, &World::fixed_step_due);
      break;
    case WaitKind::EndOfFrame:
      if (end_of_frame_.empty()) return;
      take_due(end_of_frame_, &World::end_of_frame_due);
      break;
    default:
      take_due(game_timers_, time_);
      take_due(real_timers_, realtime_);
      for (const Waiting& w : child_ended_) due_.push_back(w);
      child_ended_.clear();
      if (due_.empty() && !next_frame_unsorted_) {
        // Only routines waiting for the next frame, already in start order (most frames).
        resume_next_frame();
        release_ended_routines();
        return;
      }
      take_due(next_frame_, &World::next_frame_due);
      next_frame_unsorted_ = false;
      for (std::size_t i = 1; i < next_frame_.size() && !next_frame_unsorted_; ++i)
        next_frame_unsorted_ = next_frame_[i - 1].entry->id > next_frame_[i].entry->id;
      break;
  }
  // Due routines resume in the order they were started.
  auto started_first = [](const Waiting& a, const Waiting& b) { return a.entry->id < b.entry->id; };
  if (!std::is_sorted(due_.begin(), due_.end(), started_first)) std::sort(due_.begin(), due_.end(), started_first);
  for (std::size_t i = 0; i < due_.size(); ++i) {
    RoutineEntry& e = *due_[i].entry;
    // An earlier resume in this walk may have stopped it or resumed it some other way.
    if (e.ticket == due_[i].ticket && !e.stopped && !e.finished && !e.running) resume(e);
  }
  if (phase == WaitKind::Seconds) release_ended_routines();
}

void World::resume_next_frame() {
  // The list is in start order: one pass, no sorting.
  due_.swap(next_frame_);
  next_frame_unsorted_ = false;
  for (const Waiting& w : due_) {
    RoutineEntry& e = *w.entry;
    if (e.ticket != w.ticket) continue;
    if (next_frame_due(e)) resume(e);
    else push_next_frame(w.entry, w.ticket);
  }
  due_.clear();
}

void World::release_ended_routines() {
  std::size_t kept = 0;
  for (RoutineEntry* e : ended_) {
    if (e->running) {
      ended_[kept++] = e;  // stopped by itself: released once it has suspended
      continue;
    }
    e->handle.destroy();
    e->id = 0;
    e->ticket = 0;
    e->owner = nullptr;
    free_slots_.push_back(e);
  }
  ended_.resize(kept);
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
  parent.promise().state->kind = WaitKind::Routine;
  parent.promise().state->child = h.id;
  return true;
}

Component* World::routine_owner(std::uint64_t id) const {
  for (const RoutineEntry& e : routine_slots_)
    if (e.id && e.id == id) return e.stopped ? nullptr : e.owner;
  return nullptr;
}

RoutineHandle World::start_child_routine(Component& owner, Routine::Handle h, std::uint64_t parent) {
  RoutineEntry& e = add_routine(h, owner, nullptr, parent);
  std::uint64_t id = e.id;
  resume(e);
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
