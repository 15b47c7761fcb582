#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/clock.h"
#include "engine/core/component.h"
#include "engine/ui/ui.h"

/// The stored form of the chest's unlock instant: a signed 64-bit decimal whose low 62 bits are the
/// UTC ticks and whose bit 63 marks a value read back as local time (so it is always negative).
std::string encode_unlock_time(engine::CalendarTicks utc_ticks);
/// The UTC ticks of a stored unlock instant; none when the text is not a whole decimal 64-bit
/// integer or the instant it encodes lies beyond 9999-12-31.
std::optional<engine::CalendarTicks> decode_unlock_time(std::string_view text);

/// The timed reward chest: pays `rewardCash` once per wait of `timeInHours` on the device clock. The
/// unlock instant is stored, so the wait runs on while the game is closed.
class ChestByTime : public engine::Component {
 public:
  int rewardCash = 500;
  double timeInHours = 4;
  engine::Ref<engine::SceneObject> lockedObject, unlockedObject;
  engine::Ref<engine::Text> cashDisplayerText, hours, min, sec, chestInfo, recievedCash;
  /// The device's time at the latest tick and the unlock instant (UTC ticks; shown in local time).
  engine::CalendarTicks currentDate = 0, targetDate = 0;

  void awake() override;
  /// Pays the cash and starts a full new wait.
  void GetReward();
  /// One comparison: the locked state with the time left, or the unlocked state.
  void CompairTime();
  /// Runs `CompairTime` every second of real time until the chest unlocks.
  engine::Routine Timer();

 private:
  /// Now plus one wait, stored under "UnlockChestTime".
  engine::CalendarTicks storeNewWait();
  void showLocked();
};

/// The free-cash panel: one rewarded video for cash, and whether it could be shown.
class FreeCash : public engine::Component {
 public:
  int reward = 500;
  engine::Ref<engine::SceneObject> popupViewAddsConfirmation, popupGetReward, popupRewardNotAvailble;
  engine::Ref<engine::Text> cash;

  void on_enable() override;
  void btnViewAdd();
  void btnClosePopup();
};
