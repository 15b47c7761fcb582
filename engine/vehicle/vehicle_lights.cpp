/*
 * Each frame turns the controller's input into lamp states: awake() looks the controller up once,
 * and update() switches the beam objects and hands both lamp lists to set_glow(). Beams and
 * materials are written only when their state differs from the wanted one.
 */
#include "engine/vehicle/vehicle_lights.h"

#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/render/render.h"
#include "engine/vehicle/vehicle.h"

namespace engine {

void VehicleLights::awake() { controller_ = object().get_component<VehicleController>(); }

bool VehicleLights::braking() const {
  const VehicleController* c = controller_.get();
  if (!c) return false;
  // At throttle -0.5 this is true until reversing() holds, then false unless the handbrake is on.
  return c->input.handbrake || (c->input.throttle < 0 && !c->reversing());
}

void VehicleLights::update() {
  const VehicleController* c = controller_.get();
  if (!c) return;
  bool full = c->input.full_beam, low = c->input.low_beam && !full;
  if (SceneObject* o = low_beam.get(); o && o->active_self() != low) o->set_active(low);
  if (SceneObject* o = full_beam.get(); o && o->active_self() != full) o->set_active(full);
  set_glow(brake_lights, braking());
  set_glow(reverse_lights, c->reversing());
}

void VehicleLights::set_glow(const std::vector<Ref<MeshRenderer>>& lights, bool on) const {
  for (const Ref<MeshRenderer>& ref : lights) {
    MeshRenderer* r = ref.get();
    if (!r) continue;
    Material& m = r->material();
    // With glow 2.5, a main colour of (0.8, 0, 0) emits (2, 0, 0); a black one stays dark at any
    // finite glow.
    Color emission = on ? Color(Vec3(m.color) * glow, 1) : Color(0);
    if (m.emission() != emission) m.set_emission(emission);
  }
}

STOPLINE_COMPONENT(VehicleLights) {
  t.field<&VehicleLights::low_beam>("low_beam")
      .field<&VehicleLights::full_beam>("full_beam")
      .field<&VehicleLights::brake_lights>("brake_lights")
      .field<&VehicleLights::reverse_lights>("reverse_lights")
      .field<&VehicleLights::glow>("glow");
}

}  // namespace engine
