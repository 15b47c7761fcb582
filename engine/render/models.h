#pragma once
// The low-poly street and vehicle models of the world renderer, built from boxes and revolved
// shapes in metres. Faces with paint take the material colour (a house's walls, a tree's leaves,
// a truck's body); the rest keep their own colours.
#include "engine/render/shape.h"
#include "engine/render/mesh_builder.h"

namespace engine {

/// Builds one of the models after `Shape::Bus`:
/// - Road: a 10 m piece of a 12 m wide two-lane road along z (asphalt, a dashed centre line, edge
///   lines), kerbs and 3 m pavements either side; its surface lies at y = 0.012.
/// - Bay: a 4 m by 13 m parking bay outline with "BUS" painted across its front half (all paint).
/// - House: 8 m by 8 m, two storeys, a gable roof, windows and a door on its front (+z).
/// - Tree: a trunk and a crown (the crown painted).
/// - Lamp, Bench, Bin, Sign: street props; Shelter: a stop shelter open towards -x.
/// - Truck (a tractor unit), MonsterTruck, MiniTruck (a flatbed), Trailer: about 2.5 m wide, their
///   bodies painted.
/// - Person: a passenger 1.75 m tall (legs, painted body and left arm, a head), feet at y = -1;
///   Arm: the right arm (painted sleeve, a hand) hanging from its shoulder at the origin, which
///   sits at (0.24, 0.38, 0) on a person.
/// - BusBody: the bus without its wheels (the bus drawn by the renderer is in gl_draw.cpp);
///   Wheel: a wheel of radius 0.5 m and 0.36 m wide about its axle along x, with a hub and spokes
///   that show it turning.
/// Other shapes build nothing.
void build_model(MeshBuilder& m, Shape shape);

}  // namespace engine
