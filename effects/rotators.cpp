#include "effects/rotators.h"

#include "engine/core/world.h"

using namespace engine;

void lookAt::start() { target = world().find_with_tag("Player"); }

void lookAt::update() {
  if (SceneObject* t = target.get()) transform().look_at(t->transform().position());
}

STOPLINE_COMPONENT(lookAt) {}
