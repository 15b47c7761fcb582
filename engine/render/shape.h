#pragma once
// The shapes of the world renderer, named apart from it so that the model builders need nothing
// of the renderer that draws them.
#include <cstdint>

namespace engine {

/// The shapes the world renderer knows; other mesh names draw as boxes. The models after the bus
/// are in metres, standing on y = 0 with their front towards +z (see models.h).
enum class Shape : std::uint8_t {
  Box, Plane, Sphere, Capsule, Cylinder, Cone, Bus,
  Road, Bay, House, Tree, Lamp, Bench, Bin, Sign, Shelter, Truck, MonsterTruck, MiniTruck, Trailer, Person, BusBody, Wheel, Arm,
  Count
};

}  // namespace engine
