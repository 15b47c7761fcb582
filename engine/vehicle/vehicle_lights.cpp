#include "engine/vehicle/vehicle_lights.h"

#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/render/render.h"
#include "engine/vehicle/vehicle.h"

namespace engine {

void VehicleLights::awake() {
  controller_ = object().get_component<VehicleController>();
  // Each light's emission exists from the start, dark as an unset one reads, so that switching a
  // light on in play changes a value rather than adding a property to its material.
  for (const auto* lights : {&brake_lights, &reverse_lights})
    for (const Ref<MeshRenderer>& ref : *lights)
      if (MeshRenderer* r = ref.get(); r && !r->material().has_color("_EmissionColor"))
        r->material().set_color("_EmissionColor", Color(0));
}

bool VehicleLights::braking() const {
  const VehicleController* c = controller_.get();
  if (!c) return false;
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
    Color emission = on ? Color(Vec3(m.color) * glow, 1) : Color(0);
    if (m.get_color("_EmissionColor") != emission) m.set_color("_EmissionColor", emission);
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
