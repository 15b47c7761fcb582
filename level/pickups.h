#pragma once
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/ui/ui.h"

namespace engine {
class Animator;
}
class SoundManager;

/// True for the tags of gems and stars ("smallGems", "mediumGems", "largeGems", "extraLarge", "star").
bool is_pickup_tag(std::string_view tag);

/// On the vehicle: collects gems and stars, ends the level at a finish line or in a fail zone.
/// Level objects are told apart by the tags of the trigger volumes the vehicle enters.
class vehicleScript : public engine::Component {
 public:
  engine::Ref<engine::SceneObject> failPanel;
  engine::Ref<engine::SceneObject> completePanel;
  /// The pickup effect, shown for a second after each pickup.
  engine::Ref<engine::SceneObject> gemsEffact;
  /// Pickup icons (0 small, 1 medium, 2 large, 3 extra-large gem, 4 star), each with an image.
  std::vector<engine::Ref<engine::SceneObject>> gemsImages;
  engine::Ref<engine::Text> gemsText;
  engine::Ref<engine::Text> starText;
  /// The value of the last pickup.
  engine::Ref<engine::Text> GemsScoreText;
  /// The level's gem target; set per level in the scene (0: every finish passes).
  int scoreTotal = 0;
  /// The level's star target; set per level in the scene.
  int starTotal = 0;
  /// When set, the targets are counted when the component starts from the pickups lying in the
  /// running level (the gem values of its gems and stars, and its stars), replacing the two above.
  bool countTargetsFromPickups = false;

  void start() override;
  void on_trigger_enter(engine::Collider& other) override;

  /// The finish check: too few gems (reason 0), too few stars (reason 1), or the level is complete.
  void Complete();
  /// After one second hides pickup icon `str` and the pickup effect.
  engine::Routine setFalse(int str);

  int gem_count() const { return gems; }
  int star_count() const { return star; }

 private:
  void pickup(engine::Collider& other, int gems_added, int stars_added, int icon, const char* score_text);
  void show_counters();
  void count_targets();

  int gems = 0;
  int star = 0;
  engine::Ref<SoundManager> soundManager;
};

/// On the vehicle: counts collisions (the level fails past 14) and switches the vehicle's own
/// camera on once the intro camera is done.
class DeactivateVehicleAtDistance : public engine::Component {
 public:
  engine::Ref<engine::Text> hitsText;
  engine::Ref<engine::SceneObject> CarCamera;

  void on_enable() override;
  void start() override;
  void update() override;
  void on_collision_enter(engine::Collision& collision) override;

  /// Re-arms the counter three seconds after a counted collision.
  engine::Routine setBool();

  bool armed() const { return isCollide; }

 private:
  bool isCollide = true;
  engine::Ref<SoundManager> soundManager;
};

/// A falling-stone trap on a box trigger volume: the first collider to enter releases the stones.
class stoneTriger : public engine::Component {
 public:
  /// Stones with rigid bodies, kinematic until released.
  std::vector<engine::Ref<engine::SceneObject>> stones;
  engine::Ref<engine::SceneObject> p1;
  engine::Ref<engine::SceneObject> p2;

  void on_trigger_enter(engine::Collider& other) override;
};

/// A barrier that stays open (animator bool "isOpen") while the vehicle is in its volume.
class berierAnimController : public engine::Component {
 public:
  engine::Ref<engine::Animator> anim;

  void start() override;
  void on_trigger_enter(engine::Collider& other) override;
  void on_trigger_exit(engine::Collider& other) override;
  /// The turn is over: the turn buttons go and the driving controls come back.
  void hand_back();
};

