// Pairs of colliders that touch: trigger pairs of boxes settled by a separating-axis test in the
// dispatcher's near callback, the other triggers and the contacts gathered from Bullet's
// manifolds, sorted and merged, and the enter, stay, exit and collision callbacks sent to the
// components of both sides.
#include "engine/physics/physics.h"

#include "engine/physics/physics_internal.h"

namespace engine {

namespace {

/// True when the bounding boxes of two boxes are apart on a world axis (then the boxes are too).
bool bounds_apart(const SideBox& a, const SideBox& b) {
  const btVector3 d = b.pose.getOrigin() - a.pose.getOrigin();
  const btVector3 r = a.reach + b.reach;
  return std::abs(d.x()) > r.x() || std::abs(d.y()) > r.y() || std::abs(d.z()) > r.z();
}

/// True when two oriented boxes overlap or touch (the fifteen separating axes of two boxes).
bool boxes_overlap(const SideBox& a, const SideBox& b) {
  const btMatrix3x3& A = a.pose.getBasis();
  const btMatrix3x3& B = b.pose.getBasis();
  const btVector3 d = b.pose.getOrigin() - a.pose.getOrigin();
  btScalar R[3][3], AbsR[3][3], t[3];
  constexpr btScalar kParallel = 1e-6f;  // keeps near-parallel edge axes from reading as separating
  #pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    const btVector3 ai = A.getColumn(i);
    t[i] = ai.dot(d);
    #pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) {
      R[i][j] = ai.dot(B.getColumn(j));
      AbsR[i][j] = std::abs(R[i][j]) + kParallel;
    }
  }
  const btVector3& ea = a.half;
  const btVector3& eb = b.half;
  // A box whose centre lies inside the other overlaps it: then the edge axes need no test.
  bool centre_inside = true;
  #pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    if (std::abs(t[i]) > ea[i] + eb[0] * AbsR[i][0] + eb[1] * AbsR[i][1] + eb[2] * AbsR[i][2]) return false;
    centre_inside = centre_inside && std::abs(t[i]) <= ea[i];
  }
  if (centre_inside) return true;
  centre_inside = true;
  #pragma GCC unroll 3
  for (int j = 0; j < 3; ++j) {
    btScalar tj = t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j];
    if (std::abs(tj) > ea[0] * AbsR[0][j] + ea[1] * AbsR[1][j] + ea[2] * AbsR[2][j] + eb[j]) return false;
    centre_inside = centre_inside && std::abs(tj) <= eb[j];
  }
  if (centre_inside) return true;
  #pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    #pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) {
      int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      btScalar ra = ea[i1] * AbsR[i2][j] + ea[i2] * AbsR[i1][j];
      btScalar rb = eb[j1] * AbsR[i][j2] + eb[j2] * AbsR[i][j1];
      if (std::abs(t[i2] * R[i1][j] - t[i1] * R[i2][j]) > ra + rb) return false;
    }
  }
  return true;
}

/// The boxes of one side (one, or each child of a body's compound), at most `capacity`; false when a
/// shape is not a box.
bool side_boxes(const btCollisionObject* o, SideBox* out, std::size_t capacity, std::size_t& count) {
  count = 0;
  const btCollisionShape* s = o->getCollisionShape();
  if (!s) return false;
  auto add = [&](const btCollisionShape* shape, const btTransform& pose, int child) {
    if (shape->getShapeType() != BOX_SHAPE_PROXYTYPE || count == capacity) return false;
    out[count++] = side_box(collider_at(o, child), static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin(), pose);
    return true;
  };
  if (!s->isCompound()) return add(s, o->getWorldTransform(), -1);
  auto* compound = static_cast<const btCompoundShape*>(s);
  for (int i = 0; i < compound->getNumChildShapes(); ++i)
    if (!add(compound->getChildShape(i), o->getWorldTransform() * compound->getChildTransform(i), i)) return false;
  return true;
}

}  // namespace

void PhysicsWorld::Impl::add_point(std::vector<Pair>& out, size_t first, Collider* a, Collider* b,
                                   const btManifoldPoint& pt) {
  float d = pt.getDistance();
  Vec3 normal = to_vec(pt.m_normalWorldOnB);  // from body 1 toward body 0
  if (a->seq_ > b->seq_) {
    std::swap(a, b);
    normal = -normal;
  }
  Vec3 point = (to_vec(pt.getPositionWorldOnA()) + to_vec(pt.getPositionWorldOnB())) * 0.5f;
  for (size_t k = first; k < out.size(); ++k) {
    Pair& hit = out[k];
    if (hit.a != a || hit.b != b) continue;
    hit.touching = hit.touching || d <= 0;
    if (d < hit.depth) {
      hit.depth = d;
      hit.point = point;
      hit.normal = normal;
    }
    return;
  }
  out.push_back(Pair{a->seq_, b->seq_, a, b, a->generation_, b->generation_, point, normal, d, d <= 0});
}

void PhysicsWorld::Impl::near_callback(btBroadphasePair& pair, btCollisionDispatcher& d, const btDispatcherInfo& info) {
  auto* o0 = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
  auto* o1 = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
  if ((is_trigger_object(o0) || is_trigger_object(o1)) && d.needsCollision(o0, o1) &&
      static_cast<Dispatcher&>(d).impl->overlap_boxes(o0, o1))
    return;
  btCollisionDispatcher::defaultNearCallback(pair, d, info);
}

bool PhysicsWorld::Impl::boxes_of(const btCollisionObject* o, bool keep, SideBox (&scratch)[kMaxParts],
                                  const SideBox*& boxes, std::size_t& count) {
  if (o->getUserIndex() == kOwnCollider) {
    if (const Collider::WorldBox* w = static_cast<const Collider*>(o->getUserPointer())->world_box_.get()) {
      boxes = &w->box;
      count = 1;
      return w->is_box;
    }
  }
  if (!keep || !compound_body(o)) {
    boxes = scratch;
    return side_boxes(o, scratch, kMaxParts, count);
  }
  CompoundBoxes& kept = compound_boxes;
  if (kept.object != o) {
    kept.object = o;
    kept.all_boxes = side_boxes(o, kept.boxes, kMaxParts, kept.count);
  }
  boxes = kept.boxes;
  count = kept.count;
  return kept.all_boxes;
}

bool PhysicsWorld::Impl::overlap_boxes(const btCollisionObject* o0, const btCollisionObject* o1) {
  // One compound's boxes are kept per step: a pair of two compounds works its boxes out anew.
  const bool keep = in_step && !(compound_body(o0) && compound_body(o1));
  SideBox scratch0[kMaxParts], scratch1[kMaxParts];
  const SideBox *a, *b;
  std::size_t na, nb;
  if (!boxes_of(o0, keep, scratch0, a, na) || !boxes_of(o1, keep, scratch1, b, nb)) return false;
  for (std::size_t i = 0; i < na; ++i)
    for (std::size_t j = 0; j < nb; ++j) {
      Collider* ca = a[i].collider;
      Collider* cb = b[j].collider;
      if (bounds_apart(a[i], b[j]) || !eligible(ca, cb, true) || !boxes_overlap(a[i], b[j])) continue;
      if (ca->seq_ > cb->seq_) std::swap(ca, cb);
      triggers_cur.push_back(Pair{ca->seq_, cb->seq_, ca, cb, ca->generation_, cb->generation_, Vec3(0), Vec3(0), 0, true});
    }
  return true;
}

void PhysicsWorld::Impl::gather() {
  contacts_cur.clear();
  int n = dispatcher.getNumManifolds();
  for (int i = 0; i < n; ++i) {
    const btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
    int points = m->getNumContacts();
    if (points == 0) continue;
    const btCollisionObject* o0 = m->getBody0();
    const btCollisionObject* o1 = m->getBody1();
    bool trigger = is_trigger_object(o0) || is_trigger_object(o1);
    std::vector<Pair>& out = trigger ? triggers_cur : contacts_cur;
    if (!compound_body(o0) && !compound_body(o1)) {
      // One collider per side: settle the pair once and keep the deepest point.
      Collider* a = collider_at(o0, -1);
      Collider* b = collider_at(o1, -1);
      if (!eligible(a, b, trigger)) continue;
      int best = 0;
      for (int j = 1; j < points; ++j)
        if (m->getContactPoint(j).getDistance() < m->getContactPoint(best).getDistance()) best = j;
      const btManifoldPoint& pt = m->getContactPoint(best);
      if (trigger && pt.getDistance() > 0) continue;  // overlap needs a real contact, not just the margin
      add_point(out, out.size(), a, b, pt);
      continue;
    }
    size_t first = out.size();  // entries of this manifold start here
    for (int j = 0; j < points; ++j) {
      const btManifoldPoint& pt = m->getContactPoint(j);
      if (trigger && pt.getDistance() > 0) continue;
      Collider* a = collider_at(o0, pt.m_index0);
      Collider* b = collider_at(o1, pt.m_index1);
      if (eligible(a, b, trigger)) add_point(out, first, a, b, pt);
    }
  }
  sort_unique(triggers_cur);
  sort_unique(contacts_cur);
}

void PhysicsWorld::Impl::sort_unique(std::vector<Pair>& v) {
  auto before = [](const Pair& x, const Pair& y) {
    if (!same(x, y)) return less(x, y);
    return x.depth < y.depth;  // deepest first among duplicates
  };
  if (v.size() <= 16) {
    // A step's few pairs: sorted in place by insertion.
    for (size_t i = 1; i < v.size(); ++i) {
      if (!before(v[i], v[i - 1])) continue;  // already in place (pairs mostly come in order)
      const Pair p = v[i];
      size_t k = i;
      for (; k > 0 && before(p, v[k - 1]); --k) v[k] = v[k - 1];
      v[k] = p;
    }
  } else {
    std::sort(v.begin(), v.end(), before);
  }
  size_t w = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (w > 0 && same(v[w - 1], v[i])) {
      v[w - 1].touching = v[w - 1].touching || v[i].touching;
      continue;
    }
    if (w != i) v[w] = v[i];
    ++w;
  }
  v.resize(w);
}

std::uint8_t PhysicsWorld::Impl::trigger_callbacks(const SceneObject& o) {
  std::uint8_t bits = 0;
  for (const auto& c : o.components())
    if (!c->destroyed())
      for (std::uint8_t b : {detail::kTriggerEnter, detail::kTriggerStay, detail::kTriggerExit})
        if (c->overrides(b)) bits |= b;
  return bits;
}

void PhysicsWorld::Impl::update_listening(Collider& self) {
  const std::uint64_t now = World::exists() ? World::current().lifecycle_changes() : ~std::uint64_t{0};
  if (now == self.listens_at_ && self.body_ == self.listens_body_ && now != ~std::uint64_t{0}) return;
  self.listens_own_ = trigger_callbacks(self.object());
  RigidBody* b = self.body_;
  self.listens_above_ = b && b->has_object() && &b->object() != &self.object() ? trigger_callbacks(b->object()) : 0;
  self.listens_at_ = now;
  self.listens_body_ = b;
}

void PhysicsWorld::Impl::tell_trigger(const Pair& p, Collider& self, Collider& other, Event e) {
  auto call = [&](Component& c) {
    switch (e) {
      case Event::Enter: c.on_trigger_enter(other); break;
      case Event::Stay: c.on_trigger_stay(other); break;
      case Event::Exit: c.on_trigger_exit(other); break;
    }
  };
  const std::uint8_t callback = e == Event::Enter  ? detail::kTriggerEnter
                                : e == Event::Stay ? detail::kTriggerStay
                                                   : detail::kTriggerExit;
  update_listening(self);
  if (self.listens_own_ & callback) {
    tell_object(self.object(), p, callback, call);
    if (!valid(p)) return;
    update_listening(self);  // the callbacks may have changed the body or what listens on it
  }
  if (self.listens_above_ & callback) tell_object(self.body_->object(), p, callback, call);
}

void PhysicsWorld::Impl::send_trigger(const Pair& p, Event e) {
  if (!valid(p)) return;
  tell_trigger(p, *p.a, *p.b, e);
  if (!valid(p)) return;
  tell_trigger(p, *p.b, *p.a, e);
}

void PhysicsWorld::Impl::dispatch_triggers() {
  size_t i = 0, j = 0;
  while (i < triggers_prev.size() || j < triggers_cur.size()) {
    if (j == triggers_cur.size() || (i < triggers_prev.size() && less(triggers_prev[i], triggers_cur[j]))) {
      send_trigger(triggers_prev[i++], Event::Exit);
    } else if (i == triggers_prev.size() || less(triggers_cur[j], triggers_prev[i])) {
      send_trigger(triggers_cur[j], Event::Enter);
      send_trigger(triggers_cur[j++], Event::Stay);
    } else {
      send_trigger(triggers_cur[j++], Event::Stay);
      ++i;
    }
  }
  triggers_prev.swap(triggers_cur);
}

Vec3 PhysicsWorld::Impl::velocity_at(const Collider& c, const Vec3& point) {
  const RigidBody* b = c.body_;
  if (!b || !b->in_world_) return Vec3(0);
  const btRigidBody& r = *b->body_;
  // Dynamic bodies as they came into the step; kinematic ones as they moved in it.
  Vec3 lin = b->applied_.kinematic ? to_vec(r.getLinearVelocity()) : b->pre_linear_;
  Vec3 ang = b->applied_.kinematic ? to_vec(r.getAngularVelocity()) : b->pre_angular_;
  return lin + glm::cross(ang, point - to_vec(r.getCenterOfMassPosition()));
}

void PhysicsWorld::Impl::send_collision(const Pair& p) {
  if (!valid(p)) return;
  float speed = glm::length(velocity_at(*p.a, p.point) - velocity_at(*p.b, p.point));
  Collision to_a{p.b, &body_object(*p.b), p.point, p.normal, speed};
  tell_object(body_object(*p.a), p, detail::kCollisionEnter, [&](Component& c) {
    Collision info = to_a;
    c.on_collision_enter(info);
  });
  if (!valid(p)) return;
  Collision to_b{p.a, &body_object(*p.a), p.point, -p.normal, speed};
  tell_object(body_object(*p.b), p, detail::kCollisionEnter, [&](Component& c) {
    Collision info = to_b;
    c.on_collision_enter(info);
  });
}

void PhysicsWorld::Impl::dispatch_contacts() {
  // A pair that touched last step stays touching while Bullet keeps its contact points (within
  // the margin), so resting bodies do not start touching again and again.
  size_t i = 0, w = 0;
  for (size_t j = 0; j < contacts_cur.size(); ++j) {
    Pair& p = contacts_cur[j];
    while (i < contacts_prev.size() && less(contacts_prev[i], p)) ++i;
    bool known = i < contacts_prev.size() && same(contacts_prev[i], p);
    if (!known && !p.touching) continue;
    if (!known) send_collision(p);
    contacts_cur[w++] = p;
  }
  contacts_cur.resize(w);
  contacts_prev.swap(contacts_cur);
}

void PhysicsWorld::Impl::dispatch() {
  dispatching = true;
  dispatch_triggers();
  dispatch_contacts();
  dispatching = false;
  // Pairs whose colliders left (or are on their way out) end without an exit.
  std::erase_if(triggers_prev, [](const Pair& p) { return !valid(p); });
  std::erase_if(contacts_prev, [](const Pair& p) { return !valid(p); });
}

void PhysicsWorld::Impl::forget_pairs(Collider& c) {
  for (auto* v : {&triggers_prev, &triggers_cur, &contacts_prev, &contacts_cur}) {
    if (dispatching) {
      // Keep the order being walked; the pairs are dropped after the dispatch.
      for (Pair& p : *v) {
        if (p.a == &c) p.a = nullptr;
        if (p.b == &c) p.b = nullptr;
      }
    } else {
      std::erase_if(*v, [&c](const Pair& p) { return p.a == &c || p.b == &c; });
    }
  }
}

}  // namespace engine
