#pragma once
// Bullet's dynamics world as the engine steps it, kept apart so that a plain Bullet copy of a world
// (the benchmarks' peer) can be given the very same behaviour.
#include <btBulletDynamicsCommon.h>

namespace engine {

/// Bullet's world, whose pass that makes contacts ahead of fast bodies (continuous collision) is left
/// out while no body asks for continuous collision: that pass integrates every body once more in each
/// step only to find that none does. What it leaves behind then (no such contacts, every body's hit
/// fraction 1) is set directly.
class DynamicsWorld : public btDiscreteDynamicsWorld {
 public:
  using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

 protected:
  void createPredictiveContacts(btScalar time_step) override {
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i)
      if (m_nonStaticRigidBodies[i]->getCcdSquareMotionThreshold() != 0)
        return btDiscreteDynamicsWorld::createPredictiveContacts(time_step);
    releasePredictiveContacts();
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) m_nonStaticRigidBodies[i]->setHitFraction(1);
  }
};

}  // namespace engine
