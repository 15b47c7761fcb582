/*
 * Decides when the bus is parked in a bay and what follows. The corner and end volumes write flags
 * into their ParkingManager, whose update runs a one-second routine while all six hold. When that
 * second has passed, the routine opens the bus and starts dropPassenger on the level handler,
 * which calls exchangeDone to close the stop. BayLights only reads the flags and the routine's
 * progress. The bay must be enabled before any exchange, since on_enable publishes it as the
 * served stop.
 */
#include "level/parking.h"

#include <algorithm>

#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "level/level_controller.h"
#include "level/rewind.h"
#include "prompts/prompts.h"
#include "system/sound.h"

using namespace engine;

Ref<ParkingManager> ParkingManager::Instance;

namespace {
const Color kGreen(0, 1, 0, 1);
const Color kWhite(1, 1, 1, 1);
}  // namespace

void ParkingManager::on_enable() {
  soundManager = world().find_object_of_type<SoundManager>();
  Instance = this;
  served_stop().set(*this, *this);
  isLast = false;
  if (levelHandler* handler = levelhandler.get()) handler->InstantiatePassanger(parkingNo);
}

// The handle stays set after its routine has ended, so the world is asked as well whether it still
// runs.
bool ParkingManager::confirmation_pending() const { return pending_ && world().routine_running(pending_); }

float ParkingManager::confirmation_progress() const {
  if (FinisheD) return 1;
  if (!confirmation_pending()) return 0;
  return static_cast<float>(std::clamp(world().time() - pending_since_, 0.0, 1.0));
}

void ParkingManager::colour(const Color& c) {
  if (MeshRenderer* r = ParkRenderer.get()) {
    r->material().color = c;
    r->material().set_color("_EmissionColor", c);
  }
}

void ParkingManager::update() {
  if (FinisheD) return;
  // The corners show that the body is inside, tFront and tBack that it stands the right way round.
  // The routine is started only when none is running, or every frame would begin the second anew.
  if (t0 && t1 && t2 && t3 && tFront && tBack) {
    isFinish = true;
    if (!confirmation_pending()) {
      pending_ = start_routine(CheckTimeToFinisheD());
      pending_since_ = world().time();
    }
    colour(kGreen);
  } else if (tbackrevers && tfrontreverse) {
    // The end volumes set these flags on entry only, so clearing them gives one info call per
    // reversed entry instead of one a frame.
    tbackrevers = false;
    tfrontreverse = false;
    if (GameManager* gm = GameManager::Instance.get()) gm->info();
  } else {
    isFinish = false;
    // The time already passed is lost: a bus that slips out after 0.9 s has to wait a full second
    // again.
    if (confirmation_pending()) stop_routine(pending_);
    pending_ = {};
    colour(kWhite);
  }
}

Routine ParkingManager::CheckTimeToFinisheD() {
  co_await wait_seconds(1);
  // Score guards against confirming twice. Once FinisheD is set, update returns at its top, so
  // flags that change later no longer stop this routine.
  if (!isFinish || Score) co_return;
  FinisheD = true;
  Score = true;
  if (parkingNo == 1) {
    if (levelHandler* handler = levelhandler.get()) handler->levelComplete = false;
    if (GameManager* gm = GameManager::Instance.get()) gm->disableAllLevel(levelNo);
  }
  BusObj = world().find_with_tag("Player");
  if (SceneObject* bus = BusObj.get()) {
    if (auto* rewind = bus->get_component<TimeBody>()) rewind->set_enabled(false);
    if (auto* animator = bus->get_component<Animator>()) animator->set_bool("isOpen", true);
    if (SoundManager* s = soundManager.get()) s->btnbusDoor();
    if (auto* body = bus->get_component<RigidBody>()) body->set_kinematic(true);
  }
  co_await wait_seconds(1);
  // Started on the handler so that the routine belongs to it and not to this bay, which
  // dropPassenger sets inactive before it has finished.
  if (levelHandler* handler = levelhandler.get()) handler->start_routine("dropPassenger");
}

const std::vector<Ref<SceneObject>>& ParkingManager::groundPath(int i) const {
  switch (i) {
    case 0: return groundWP1;
    case 1: return groundWP2;
    default: return groundWP3;
  }
}

void ParkingManager::exchangeDone(bool last) {
  if (last) isLast = true;
  levelComplete();
}

void ParkingManager::levelComplete() {
  if (isLast) {
    // Set before disableLevel, because levelHandler::on_disable activates levelToActivate only
    // when it finds this true.
    if (levelHandler* handler = levelhandler.get()) handler->levelComplete = true;
    if (GameManager* gm = GameManager::Instance.get()) gm->disableLevel(levelNo);
    rating_occasion();
  }
  if (MeshRenderer* r = ParkRenderer.get()) r->material().color = kWhite;
  // While the bus stays, on_trigger_stay can set the corner flags again, but tFront and tBack need
  // a new entry, so the closed bay does not start confirming at once.
  Score = isFinish = FinisheD = false;
  tFront = tBack = false;
  t1 = t2 = t3 = t0 = false;
}

STOPLINE_COMPONENT(ParkingManager) {
  t.field<&ParkingManager::groundWP1>("groundWP1")
      .field<&ParkingManager::groundWP2>("groundWP2")
      .field<&ParkingManager::groundWP3>("groundWP3")
      .field<&ParkingManager::levelhandler>("levelhandler")
      .field<&ParkingManager::ParkRenderer>("ParkRenderer")
      .field<&ParkingManager::parkingNo>("parkingNo")
      .field<&ParkingManager::levelNo>("levelNo")
      .operation<&ParkingManager::levelComplete>("levelComplete");
}

// ---- what the bay shows ------------------------------------------------------------------------

void BayLights::light(MeshRenderer* r, bool on) const {
  if (r) r->material().color = on ? onColor : offColor;
}

void BayLights::update() {
  const ParkingManager* m = manager.get();
  if (!m) return;
  // An arrow only where the way is plain: both corners of one end covered, neither of the other.
  const bool any_front = m->t0 || m->t1, any_back = m->t2 || m->t3;
  const bool forward = m->t2 && m->t3 && !any_front, back = m->t0 && m->t1 && !any_back;
  const bool any_corner = any_front || any_back;
  // The small addition keeps a product just under a whole number from losing a light.
  const int filled = static_cast<int>(m->confirmation_progress() * static_cast<float>(ringLights.size()) + 1e-4f);
  // Bits 0 to 5 hold the flags, bit 6 the ring's visibility, and bits 7 up the count of filled
  // lights. The arrows follow from the corners and need no bits. All six flags with 5 lights
  // filled give 127 + 640 = 767. Anything new to show must be packed here too, or its change goes
  // unnoticed.
  const int state = (m->t0 ? 1 : 0) | (m->t1 ? 2 : 0) | (m->t2 ? 4 : 0) | (m->t3 ? 8 : 0) | (m->tFront ? 16 : 0) |
                    (m->tBack ? 32 : 0) | (any_corner ? 64 : 0) | (filled << 7);
  if (state == shown_) return;
  shown_ = state;
  const bool flags[4] = {m->t0, m->t1, m->t2, m->t3};
  for (std::size_t i = 0; i < corners.size() && i < 4; ++i) light(corners[i].get(), flags[i]);
  light(frontLight.get(), m->tFront);
  light(backLight.get(), m->tBack);
  if (SceneObject* a = forwardArrow.get()) a->set_active(forward);
  if (SceneObject* a = backArrow.get()) a->set_active(back);
  if (SceneObject* r = ring.get(); r && r->active_self() != any_corner) r->set_active(any_corner);
  for (std::size_t i = 0; i < ringLights.size(); ++i) light(ringLights[i].get(), static_cast<int>(i) < filled);
}

STOPLINE_COMPONENT(BayLights) {
  t.field<&BayLights::manager>("manager")
      .field<&BayLights::corners>("corners")
      .field<&BayLights::frontLight>("frontLight")
      .field<&BayLights::backLight>("backLight")
      .field<&BayLights::forwardArrow>("forwardArrow")
      .field<&BayLights::backArrow>("backArrow")
      .field<&BayLights::ring>("ring")
      .field<&BayLights::ringLights>("ringLights")
      .field<&BayLights::onColor>("onColor")
      .field<&BayLights::offColor>("offColor");
}

// ---- corner volumes -----------------------------------------------------------------

void ParkingTrigger::set(bool value) {
  ParkingManager* m = tManager.get();
  if (!m) return;
  switch (tNum) {
    case 1: m->t0 = value; break;
    case 2: m->t1 = value; break;
    case 3: m->t2 = value; break;
    case 4: m->t3 = value; break;
    default: break;
  }
}

// Set on every stay and not just on entry, so the flag recovers if one collider of the body leaves
// while another is still inside.
void ParkingTrigger::on_trigger_stay(Collider& other) {
  if (other.object().compare_tag("collider")) set(true);
}

void ParkingTrigger::on_trigger_exit(Collider& other) {
  if (other.object().compare_tag("collider")) set(false);
}

STOPLINE_COMPONENT(ParkingTrigger) {
  t.field<&ParkingTrigger::tNum>("tNum").field<&ParkingTrigger::tManager>("tManager");
}

// ---- end volumes ------------------------------------------------------------------------

void TriggerFrontBack::apply(Collider& other, bool entering) {
  const SceneObject& o = other.object();
  if (o.compare_tag("collider") && arrow) arrow->set_active(!entering);
  ParkingManager* m = manager.get();
  if (!m) return;
  bool front_end = triggerType == TriggerType::Front, back_end = triggerType == TriggerType::Back;
  if (front_end && o.compare_tag("front")) m->tFront = entering;
  if (back_end && o.compare_tag("back")) m->tBack = entering;
  // The wrong end of the bus is in this volume; both reversed flags together make
  // ParkingManager::update call info().
  if (front_end && o.compare_tag("back")) m->tfrontreverse = entering;
  if (back_end && o.compare_tag("front")) m->tbackrevers = entering;
}

void TriggerFrontBack::on_trigger_enter(Collider& other) { apply(other, true); }
void TriggerFrontBack::on_trigger_exit(Collider& other) { apply(other, false); }

STOPLINE_COMPONENT(TriggerFrontBack) {
  t.field<&TriggerFrontBack::manager>("manager")
      .field<&TriggerFrontBack::triggerType>("triggerType")
      .field<&TriggerFrontBack::arrow>("arrow");
}
