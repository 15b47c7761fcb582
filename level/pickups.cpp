/*
 * Turns the vehicle's contacts into score, level endings and scenery effects. Entering a trigger
 * volume looks its tag up in one table, whose row raises the counters and lights an icon; a finish
 * line instead schedules, one second later, the comparison of those counters with the level's
 * targets. Collisions take another route: they raise the shared GlobalConstant::hits, with a pause
 * after each counted one, until the level is failed through level_requests(). The stone trap and
 * the barrier react to their own volumes and share no state with the scoring.
 */
#include "level/pickups.h"

#include <string>

#include "engine/core/platform.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "level/level_requests.h"
#include "level/rewind.h"
#include "level/timer.h"
#include "prompts/prompts.h"
#include "progress/run_state.h"
#include "system/sound.h"

using namespace engine;

namespace {
// The level fails once the counted collisions pass this.
constexpr int kHitLimit = 14;

// What each pickup tag is worth, which icon it lights and what it shows.
struct Pickup {
  const char* tag;
  // `icon` is an index into gemsImages, so the list set in the scene must follow the numbering
  // used in the table.
  int gems, stars, icon;
  const char* text;
};
// A star counts towards both targets: a level with two "smallGems" and one "star" asks for 2 x 25
// + 150 = 200 gems and 1 star.
constexpr Pickup kPickups[] = {{"smallGems", 25, 0, 0, "25"},   {"mediumGems", 50, 0, 1, "50"},
                               {"largeGems", 75, 0, 2, "75"},   {"extraLarge", 100, 0, 3, "100"},
                               {"star", 150, 1, 4, "1+"}};

void set_active(const Ref<SceneObject>& o, bool active) {
  if (SceneObject* p = o.get()) p->set_active(active);
}

void set_text(const Ref<Text>& t, std::string value) {
  if (Text* p = t.get()) p->text = std::move(value);
}

// Gives null for an index outside the list, an empty reference or an object without an Image, so
// callers need a single test.
Image* icon_image(const std::vector<Ref<SceneObject>>& icons, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= icons.size()) return nullptr;
  SceneObject* icon = icons[static_cast<std::size_t>(index)].get();
  return icon ? icon->get_component<Image>() : nullptr;
}
}  // namespace

bool is_pickup_tag(std::string_view tag) {
  for (const Pickup& p : kPickups)
    if (tag == p.tag) return true;
  return false;
}

// ---- vehicleScript ----------------------------------------------------------------------

void vehicleScript::start() {
  soundManager = world().find_object_of_type<SoundManager>();
  // The targets must be known before the counters are written, because the text holds both, as in
  // "0/200".
  if (countTargetsFromPickups) count_targets();
  show_counters();
}

// Has to run before anything is collected: a collected pickup is switched off and would drop out
// of the count, lowering the target.
void vehicleScript::count_targets() {
  // Only the running level's pickups are active, so the active ones are this level's.
  scoreTotal = starTotal = 0;
  for (const Pickup& p : kPickups) {
    auto count = static_cast<int>(world().find_all_with_tag(p.tag).size());
    scoreTotal += count * p.gems;
    starTotal += count * p.stars;
  }
}

void vehicleScript::show_counters() {
  set_text(gemsText, std::to_string(gems) + "/" + std::to_string(scoreTotal));
  set_text(starText, std::to_string(star) + "/" + std::to_string(starTotal));
}

void vehicleScript::on_trigger_enter(Collider& other) {
  SceneObject& o = other.object();
  const std::string& tag = o.tag();
  // A matching row ends the handler, so the finish and fail tests below see only tags that are not
  // in the table.
  for (const Pickup& p : kPickups) {
    if (tag == p.tag) return pickup(other, p.gems, p.stars, p.icon, p.text);
  }
  if (tag == "finish") {
    o.set_active(false);  // a finish line acts once
    // Crossed in time: the countdown stops here, not when the result shows a second later.
    if (timer* countdown = world().find_object_of_type<timer>()) countdown->stop();
    if (SoundManager* s = soundManager.get()) s->btnGOSound();
    // The string must match the operation name registered below. The counters are read when the
    // second is over, so a pickup taken in the meantime still counts.
    invoke("Complete", 1);
  } else if (tag == "failed") {
    set_active(failPanel, true);  // no reason recorded: the panel shows the last one
  }
}

void vehicleScript::pickup(Collider& other, int gems_added, int stars_added, int icon, const char* score_text) {
  // Switched off before anything is added, so that the same pickup cannot be entered and counted
  // again.
  other.object().set_active(false);
  set_active(gemsEffact, true);
  if (Image* image = icon_image(gemsImages, icon)) image->set_enabled(true);
  gems += gems_added;
  star += stars_added;
  set_text(gemsText, std::to_string(gems) + "/" + std::to_string(scoreTotal));
  if (stars_added > 0) set_text(starText, std::to_string(star) + "/" + std::to_string(starTotal));
  set_text(GemsScoreText, score_text);
  if (SoundManager* s = soundManager.get()) s->btnGOSound();
  start_routine(setFalse(icon));
}

// The icon index travels with the routine, because another pickup may light a different icon
// before this second is over.
Routine vehicleScript::setFalse(int str) {
  co_await wait_seconds(1);
  if (Image* image = icon_image(gemsImages, str)) image->set_enabled(false);
  set_active(gemsEffact, false);
}

// Gems are tested first, so being short of both records reason 0. With targets of 200 gems and 1
// star, made up of two small gems and a star, missing the star leaves 50 gems and gives reason 0
// as well. Reaching a target exactly is enough.
void vehicleScript::Complete() {
  if (gems < scoreTotal) {
    // The reason is stored before the panel is switched on, so that it is already there when the
    // panel appears.
    GlobalConstant::failReason = 0;
    set_active(failPanel, true);
  } else if (star < starTotal) {
    GlobalConstant::failReason = 1;
    set_active(failPanel, true);
  } else {
    set_active(completePanel, true);
    rating_occasion();
  }
}

STOPLINE_COMPONENT(vehicleScript) {
  t.field<&vehicleScript::failPanel>("failPanel")
      .field<&vehicleScript::completePanel>("completePanel")
      .field<&vehicleScript::gemsEffact>("gemsEffact")
      .field<&vehicleScript::gemsImages>("gemsImages")
      .field<&vehicleScript::gemsText>("gemsText")
      .field<&vehicleScript::starText>("starText")
      .field<&vehicleScript::GemsScoreText>("GemsScoreText")
      .field<&vehicleScript::scoreTotal>("scoreTotal")
      .field<&vehicleScript::starTotal>("starTotal")
      .field<&vehicleScript::countTargetsFromPickups>("countTargetsFromPickups")
      .operation<&vehicleScript::Complete>("Complete");
}

// ---- DeactivateVehicleAtDistance ----------------------------------------------------------

void DeactivateVehicleAtDistance::on_enable() { GlobalConstant::hits = 0; }

void DeactivateVehicleAtDistance::start() { soundManager = world().find_object_of_type<SoundManager>(); }

// GlobalConstant::iscamera is a one-shot request: clearing it keeps the camera from being switched
// on again in every later frame.
void DeactivateVehicleAtDistance::update() {
  if (!GlobalConstant::iscamera) return;
  set_active(CarCamera, true);
  GlobalConstant::iscamera = false;
}

void DeactivateVehicleAtDistance::on_collision_enter(Collision& collision) {
  // The tag is read from the collider's own object when there is one, otherwise from
  // collision.object, which may be null.
  const SceneObject* other = collision.collider && collision.collider->has_object() ? &collision.collider->object()
                                                                                    : collision.object;
  bool stop_collider = other && other->compare_tag("stopCollider");
  // A counted hit disarms the counter for three seconds, so scraping along a wall is not counted
  // at every contact: contacts at 0, 1 and 4 seconds count as two. A "stopCollider" neither counts
  // nor starts the pause.
  if (!stop_collider && isCollide) {
    ++GlobalConstant::hits;
    isCollide = false;
    start_routine("setBool");
    vibrate();
    if (SoundManager* s = soundManager.get()) s->btnCollision();
  }
  // The 15th counted hit shows "15/15" and is the first to pass kHitLimit; at 14 the level still
  // runs.
  set_text(hitsText, std::to_string(GlobalConstant::hits) + "/15");
  // Past the limit every further collision fails the level again.
  if (GlobalConstant::hits > kHitLimit) {
    if (LevelRequests* controller = level_requests().get()) controller->levelFail();
  }
}

// Started only when a hit clears isCollide, which blocks further counting until this ends, so two
// of these waits do not overlap.
Routine DeactivateVehicleAtDistance::setBool() {
  co_await wait_seconds(3);
  isCollide = true;
}

STOPLINE_COMPONENT(DeactivateVehicleAtDistance) {
  t.field<&DeactivateVehicleAtDistance::hitsText>("hitsText")
      .field<&DeactivateVehicleAtDistance::CarCamera>("CarCamera")
      .routine<&DeactivateVehicleAtDistance::setBool>("setBool");
}

// ---- stoneTriger ----------------------------------------------------------------------------

void stoneTriger::on_trigger_enter(Collider&) {
  // Switching the volume off makes the trap fire once.
  if (auto* box = object().get_component<BoxCollider>()) box->set_enabled(false);
  // A kinematic body ignores gravity and forces; clearing the flag lets the stone fall. Empty
  // entries and stones without a body are passed over.
  for (const Ref<SceneObject>& stone : stones) {
    if (SceneObject* s = stone.get())
      if (auto* body = s->get_component<RigidBody>()) body->set_kinematic(false);
  }
  set_active(p1, true);
  set_active(p2, true);
}

STOPLINE_COMPONENT(stoneTriger) {
  t.field<&stoneTriger::stones>("stones").field<&stoneTriger::p1>("p1").field<&stoneTriger::p2>("p2");
}

// ---- berierAnimController -------------------------------------------------------------------

void berierAnimController::start() { anim = object().get_component<Animator>(); }

// The tag is tested on the object of the collider itself, so the collider that enters must sit on
// an object tagged "Player".
void berierAnimController::on_trigger_enter(Collider& other) {
  if (!other.object().compare_tag("Player")) return;
  if (Animator* a = anim.get()) a->set_bool("isOpen", true);
}

void berierAnimController::on_trigger_exit(Collider& other) {
  if (!other.object().compare_tag("Player")) return;
  if (Animator* a = anim.get()) a->set_bool("isOpen", false);
}

// Nothing is registered here because start() finds the animator on the barrier's own object.
STOPLINE_COMPONENT(berierAnimController) {}

