/*
 * Moves passengers between a level's stops and the bus. When a bay other than the last is enabled,
 * levelHandler places one to four people there; once the bus is confirmed, dropPassenger lets
 * riders out and sets sitInBus, on which those waiting walk in along the bus's path. Each one
 * seated joins passengerSit and is counted in tempPassangerSit, and the last one expected clears
 * sitInBus. Riders who leave swap their boarding component for passengerDrop, walk out, pay and
 * are destroyed. The counts in pasangerOnStop must stay in stop order, as boarding compares with
 * the front one.
 */
#include "level/passengers.h"

#include <algorithm>

#include "effects/rotators.h"
#include "engine/core/number_format.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "level/level_requests.h"
#include "level/rewind.h"
#include "progress/run_state.h"

using namespace engine;

namespace {

template <class T>
T* at(std::vector<Ref<T>>& list, std::size_t index) {
  return index < list.size() ? list[index].get() : nullptr;
}

void set_walk(SceneObject& o, const char* name, bool value) {
  if (auto* animator = o.get_component<Animator>()) animator->set_bool(name, value);
}

}  // namespace

Published<PassengerStop>& served_stop() {
  static Published<PassengerStop> published;
  return published;
}

float fare_multiplier(int carIndex) {
  switch (carIndex) {
    case 1: case 2: return 1.2f;
    case 3: return 1.3f;
    case 4: return 1.4f;
    case 5: return 1.5f;
    case 6: return 1.6f;
    case 7: return 1.7f;
    default: return 1.0f;
  }
}

int fare_for(int base, int carIndex) {
  float fare = static_cast<float>(base) * fare_multiplier(carIndex);
  return round_half_even(fare);
}

// ---- levelHandler -----------------------------------------------------------------------

void levelHandler::on_enable() {
  levelselected = true;
  levelComplete = false;
  // The pool has to exist before the first bay is activated, as that bay's on_enable asks for
  // passengers straight away.
  make_passenger_pool();
  if (SceneObject* first = at(levelParking, 0)) first->set_active(true);
}

void levelHandler::on_disable() {
  // The flag is set when the last stop closes, so a level left early activates nothing here.
  if (levelComplete) {
    levelComplete = false;
    for (auto& o : levelToActivate)
      if (o) o->set_active(true);
  }
  if (levelselected) {
    for (auto& p : temoPassenger)
      if (p) world().destroy(*p);
    // Leftover counts would be matched against the boarders of the next run.
    temoPassenger.clear();
    pasangerOnStop.clear();
  }
}

/// The waiting places of the stops that get passengers (every stop but the last), four each.
constexpr int kPlacesPerStop = 4;

// Makes one inactive copy of every character for every waiting place, so whichever character is
// drawn later is at hand. Three stops and five characters make 4 * 2 = 8 places and 40 copies. A
// poolHolder already set prevents a second build when the level is enabled again.
void levelHandler::make_passenger_pool() {
  if (poolHolder || characterPrefebs.empty() || totalPark < 2) return;
  // At the origin, unturned and inactive: a copy's local pose is its world pose once it leaves.
  SceneObject& holder = world().create_object("PassengerPool", nullptr, false);
  poolHolder = &holder;
  const std::size_t places = static_cast<std::size_t>(kPlacesPerStop * (totalPark - 1));
  passengerPool.reserve(places * characterPrefebs.size());
  for (std::size_t place = 0; place < places; ++place)
    for (const TemplateRef& character : characterPrefebs)
      passengerPool.emplace_back(world().instantiate(character.name, Vec3(0), Quat(1, 0, 0, 0), &holder));
}

SceneObject* levelHandler::take_passenger(std::size_t place, std::size_t character, const Vec3& position,
                                          const Quat& rotation) {
  const std::size_t index = place * characterPrefebs.size() + character;
  SceneObject* copy = index < passengerPool.size() ? passengerPool[index].get() : nullptr;
  // A slot is emptied when its copy leaves, so a later request for the same place and character
  // gets a fresh object.
  if (!copy || copy->transform().parent() != poolHolder.get())
    return world().instantiate(characterPrefebs[character].name, position, rotation);
  passengerPool[index] = nullptr;
  copy->transform().set_position(position);
  copy->transform().set_rotation(rotation);
  copy->transform().set_parent(nullptr, false);  // wakes it, placed
  return copy;
}

void levelHandler::InstantiatePassanger(int i) {
  if (i == totalPark) return;
  Random& random = world().random();
  // The upper bound is exclusive, so n is 1 to 4. For stop 2, a is 5 to 8; 7 gives n = 7 - 8 + 4 =
  // 3, which fills places 4, 5 and 6.
  int a = random.range(4 * i - 3, 4 * i + 1);
  int n = a - 4 * i + 4;
  pasangerOnStop.push_back(n);
  for (int k = 0; k < n; ++k) {
    if (characterPrefebs.empty()) break;
    const auto character = static_cast<std::size_t>(random.range(0, static_cast<int>(characterPrefebs.size())));
    const auto place_index = static_cast<std::size_t>(kPlacesPerStop * (i - 1) + k);
    SceneObject* place = at(positions, place_index);
    Vec3 position = place ? place->transform().position() : Vec3(0);
    Quat rotation = place ? place->transform().rotation() : Quat(1, 0, 0, 0);
    SceneObject* passenger = take_passenger(place_index, character, position, rotation);
    if (!passenger) continue;
    insObj = passenger;
    if (auto* walker = passenger->get_component<passengerMoveAndSite>()) walker->levelhandler = this;
    // Just the first stop's people are kept here, for on_disable to destroy; dropPassenger empties
    // the list at the second stop.
    if (i == 1) temoPassenger.emplace_back(passenger);
  }
}

// Runs the exchange at a confirmed stop: riders get out one a second, then those waiting may
// board, or the level ends. The index is raised first, so from here on it is the stop's number
// from 1 and its bay is levelParking[levelparkingIndex - 1].
Routine levelHandler::dropPassenger() {
  ++levelparkingIndex;
  if (levelparkingIndex == 2) temoPassenger.clear();
  GlobalConstant::tempPassangerSit = 0;
  const bool last_stop = levelparkingIndex == static_cast<int>(levelParking.size());
  if (!passengerSit.empty()) {
    int seated = static_cast<int>(passengerSit.size());
    // At the last stop everyone leaves. Elsewhere at least one leaves and, with two or more
    // seated, at least one rides on: 4 seated give 1 to 3. A single rider is handled apart because
    // range(1, 1) holds no value.
    int d = last_stop ? seated : (seated == 1 ? 1 : world().random().range(1, seated));
    TimeBody* bus = TimeBody::Instance.get();
    for (int i = 0; i < d; ++i) {
      SceneObject* passenger = passengerSit[static_cast<std::size_t>(i)].get();
      if (!passenger) continue;
      if (bus && !bus->dropWP.empty() && bus->dropWP[0])
        passenger->transform().set_position(bus->dropWP[0]->transform().position());
      if (auto* walker = passenger->get_component<passengerMoveAndSite>()) world().destroy(*walker);
      passenger->add_component<passengerDrop>().animId = i;
      passenger->set_active(true);
      set_walk(*passenger, "walk", true);
      co_await wait_seconds(1);
    }
    // Erased after the loop, since i indexes the list during it; the bound covers a list that
    // became shorter during the waits.
    passengerSit.erase(passengerSit.begin(), passengerSit.begin() + std::min<std::ptrdiff_t>(d, static_cast<std::ptrdiff_t>(passengerSit.size())));
  }
  co_await wait_seconds(1);
  if (levelparkingIndex == static_cast<int>(levelParking.size())) {
    if (PassengerStop* stop = served_stop().get()) stop->exchangeDone(true);
    if (SceneObject* s = at(levelParking, static_cast<std::size_t>(levelparkingIndex - 1))) s->set_active(false);
    if (LevelRequests* controller = level_requests().get()) controller->activeVehicle();
    levelparkingIndex = 0;
  } else {
    GlobalConstant::sitInBus = true;
  }
  co_await wait_seconds(1);
  if (levelparkingIndex >= 1 && levelparkingIndex < static_cast<int>(levelParking.size())) {
    // The old bay is closed before the next is activated, because the new bay's on_enable replaces
    // the served stop. That call also appends a new passenger count while people may still be
    // boarding here.
    if (PassengerStop* stop = served_stop().get()) stop->exchangeDone(false);
    if (SceneObject* s = at(levelParking, static_cast<std::size_t>(levelparkingIndex - 1))) s->set_active(false);
    if (SceneObject* s = at(levelParking, static_cast<std::size_t>(levelparkingIndex))) s->set_active(true);
  }
}

STOPLINE_COMPONENT(levelHandler) {
  t.field<&levelHandler::totalPark>("totalPark")
      .field<&levelHandler::characterPrefebs>("characterPrefebs")
      .field<&levelHandler::positions>("positions")
      .field<&levelHandler::levelParking>("levelParking")
      .field<&levelHandler::levelToActivate>("levelToActivate")
      .operation<&levelHandler::InstantiatePassanger>("InstantiatePassanger")
      .routine<&levelHandler::dropPassenger>("dropPassenger");
}

// ---- boarding -------------------------------------------------------------------------------

void passengerMoveAndSite::awake() {
  rb_ = object().get_component<RigidBody>();
  // The bus's boarding path is taken over in play, at the first touch of the bus: room for it now.
  // The bus may not have started yet (a level's first passengers wake before it); the shipped bus's
  // path has 4 points.
  constexpr std::size_t kPathRoom = 8;
  const TimeBody* bus = TimeBody::Instance.get();
  WayPoints.reserve(std::max(kPathRoom, bus ? bus->wp.size() : std::size_t{0}));
}

void passengerMoveAndSite::on_trigger_enter(Collider& other) {
  if (!other.object().compare_tag("collider")) return;
  if (auto* follower = object().get_component<lookAt>()) follower->set_enabled(false);
  set_walk(object(), "waving", true);
}

// Boarding is driven from here, so a passenger walks only while touching a collider with this tag
// and while sitInBus is set.
void passengerMoveAndSite::on_trigger_stay(Collider& other) {
  if (!other.object().compare_tag("collider")) return;
  if (TimeBody* bus = TimeBody::Instance.get(); bus && WayPoints.empty()) WayPoints = bus->wp;
  if (!GlobalConstant::sitInBus) return;
  set_walk(object(), "walk", true);
  RigidBody* rb = rb_.get();
  if (CurWaypoint < static_cast<int>(WayPoints.size())) {
    SceneObject* point = WayPoints[static_cast<std::size_t>(CurWaypoint)].get();
    if (point) Target = point->transform().position();
    MoveDirection = Target - transform().position();
    Velocity = rb ? rb->velocity() : Vec3(0);
    if (glm::length(MoveDirection) < 0.1f)
      ++CurWaypoint;
    else
      Velocity = glm::normalize(MoveDirection) * Speed;
    if (rb) rb->set_velocity(Velocity);
    // CurWaypoint may just have gone up: reaching point 1 makes it 2, so the facing is held from
    // then until point 3 is reached.
    if (CurWaypoint != 2 && CurWaypoint != 3) transform().look_at(Target);
  }
  if (CurWaypoint >= static_cast<int>(WayPoints.size()) && isActive) {
    isActive = false;
    Sit();
  }
}

void passengerMoveAndSite::Sit() {
  ++GlobalConstant::tempPassangerSit;
  Velocity = Vec3(0);
  levelHandler* level = levelhandler.get();
  if (level) level->passengerSit.emplace_back(&object());
  object().set_active(false);
  // The front count belongs to the stop being served, even if the next bay has already added its
  // own. With a count of 3, the third boarder removes it and ends the boarding.
  if (level && !level->pasangerOnStop.empty() && GlobalConstant::tempPassangerSit == level->pasangerOnStop.front()) {
    level->pasangerOnStop.erase(level->pasangerOnStop.begin());
    GlobalConstant::sitInBus = false;
    if (LevelRequests* controller = level_requests().get()) controller->activeVehicle();
  }
}

STOPLINE_COMPONENT(passengerMoveAndSite) {
  t.field<&passengerMoveAndSite::WayPoints>("WayPoints").field<&passengerMoveAndSite::Speed>("Speed");
}

// ---- walk out ---------------------------------------------------------------------------------

void passengerDrop::on_enable() {
  rb_ = object().get_component<RigidBody>();
  if (TimeBody* bus = TimeBody::Instance.get()) WayPoints = bus->dropWP;
  // The served stop must still be the bay the bus stands in, so riders are activated before that
  // bay is closed.
  if (PassengerStop* stop = served_stop().get()) SecondWayPoints = stop->groundPath(world().random().range(0, 3));
}

// Sets the velocity toward path[index] and returns true when that point is reached, with index
// already moved on. Callers must check index against the path's size first. An empty reference in
// the path keeps the previous Target.
bool passengerDrop::steer(const std::vector<Ref<SceneObject>>& path, int& index, float threshold) {
  RigidBody* rb = rb_.get();
  SceneObject* point = path[static_cast<std::size_t>(index)].get();
  if (point) Target = point->transform().position();
  MoveDirection = Target - transform().position();
  Velocity = rb ? rb->velocity() : Vec3(0);
  bool advanced = glm::length(MoveDirection) < threshold;
  if (advanced)
    ++index;
  else
    Velocity = glm::normalize(MoveDirection) * Speed;
  if (rb) rb->set_velocity(Velocity);
  return advanced;
}

void passengerDrop::update() {
  if (CurWaypoint < static_cast<int>(WayPoints.size())) {
    bool advanced = steer(WayPoints, CurWaypoint, 0.05f);
    // Testing advanced limits this to the step that reaches the point, and isgetcahs keeps the
    // payment to one.
    if (advanced && CurWaypoint == kPaysAt && isgetcahs) {
      isgetcahs = false;
      getCash();
    }
    if (CurWaypoint != 2 && CurWaypoint != 3) transform().look_at(Target);
  } else if (curWayPoint2 < static_cast<int>(SecondWayPoints.size())) {
    steer(SecondWayPoints, curWayPoint2, 0.1f);
    transform().look_at(Target);
  } else if (isActive) {
    isActive = false;
    Sit();
  }
}

bool passengerDrop::anyone_in_doorway(World& world) {
  bool found = false;
  world.each_object_of_type<passengerDrop>(
      [&found](const passengerDrop* d) { found = found || (d->is_active_and_enabled() && d->in_doorway()); });
  return found;
}

void passengerDrop::getCash() {
  // Draws 200 to 299; 299 with car index 7 pays 508.
  int base = world().random().range(200, 300);
  if (LevelRequests* controller = level_requests().get()) controller->cashAnim(animId, fare_for(base, GlobalConstant::CarIndex));
}

void passengerDrop::Sit() {
  set_walk(object(), "walk", false);
  Velocity = Vec3(0);
  if (RigidBody* rb = rb_.get()) rb->set_kinematic(true);
  // Removing this component ends its updates; the destroy component added next then removes the
  // whole object.
  world().destroy(*this);
  object().add_component<destroy>();
}

STOPLINE_COMPONENT(passengerDrop) {
  t.field<&passengerDrop::Speed>("Speed").operation<&passengerDrop::getCash>("getCash").operation<&passengerDrop::Sit>("Sit");
}

// ---- destroy -----------------------------------------------------------------------------------

void destroy::on_enable() { start_routine(destroyobject()); }

Routine destroy::destroyobject() {
  // The zero wait hands control back first, so the object is not destroyed inside the
  // add_component call that started this.
  co_await wait_seconds(0);
  world().destroy(object());
}

STOPLINE_COMPONENT(destroy) {}
