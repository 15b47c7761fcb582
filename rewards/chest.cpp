/*
 * Runs a reward chest that opens after a stored instant, and a panel that offers cash for a video.
 * ChestByTime reads the unlock instant from the preferences on creation, and its Timer routine
 * compares it with the device clock until the chest opens. GetReward pays, stores the next instant
 * and starts the routine again. FreeCash sends its request through AddsManager, which adds the
 * cash itself when the video finishes.
 */
#include "rewards/chest.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "progress/game_data.h"
#include "rewards/ad_manager.h"

using namespace engine;

namespace {

constexpr const char* kKey = "UnlockChestTime";
constexpr std::uint64_t kLocalKind = std::uint64_t{1} << 63;
// Keeps bits 0 to 61, so bits 62 and 63 are free to mark the kind of time.
constexpr std::uint64_t kTicksMask = (std::uint64_t{1} << 62) - 1;
constexpr CalendarTicks kTicksPerHour = 3600 * kTicksPerSecond;

void set_text(const Ref<Text>& text, const std::string& value) {
  if (Text* t = text.get()) t->text = value;
}

void show(const Ref<SceneObject>& object, bool on) {
  if (SceneObject* o = object.get()) o->set_active(on);
}

}  // namespace

// The mask clears both top bits before the mark is set, so ticks can't disturb it. For example, 1
// tick becomes bit 63 plus 1, which as a signed number is written "-9223372036854775807".
std::string encode_unlock_time(CalendarTicks utc_ticks) {
  std::uint64_t bits = (static_cast<std::uint64_t>(utc_ticks) & kTicksMask) | kLocalKind;
  return std::to_string(static_cast<std::int64_t>(bits));
}

// Reverses the encoding by dropping the two top bits, whatever they hold: "-9223372036854775807"
// and "1" both give 1 tick.
std::optional<CalendarTicks> decode_unlock_time(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // A number too large for 64 bits sets ec, and text left over after the digits, as in "12x",
  // leaves ptr short of end; both are refused.
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  auto ticks = static_cast<CalendarTicks>(static_cast<std::uint64_t>(value) & kTicksMask);
  // The masked value can't be negative, so the upper bound is the one range check needed.
  if (ticks > kMaxCalendarTicks) return std::nullopt;
  return ticks;
}

// ---- ChestByTime -----------------------------------------------------------------------

CalendarTicks ChestByTime::storeNewWait() {
  // A wait that would end past the calendar's last instant ends there.
  double wait = timeInHours * static_cast<double>(kTicksPerHour);
  // The wait counts from now, not from the previous unlock instant, so time a chest stood open is
  // not credited to the next wait.
  CalendarTicks now = wall_now();
  double room = static_cast<double>(kMaxCalendarTicks - now);
  // The comparison is made in floating point before anything is rounded or added, so a huge wait
  // can't overflow the integer sum.
  CalendarTicks target = wait >= room ? kMaxCalendarTicks : now + static_cast<CalendarTicks>(std::llround(wait));
  world().prefs().set_string(kKey, encode_unlock_time(target));
  return target;
}

void ChestByTime::awake() {
  Prefs& prefs = world().prefs();
  if (!prefs.has_key(kKey)) {
    CalendarTicks target = storeNewWait();
    log("chest opens at " + local_date_time_text(target));
  }
  // A wait stored just above is read back through the same decoding as one from an earlier run, so
  // both cases share this path.
  if (auto stored = decode_unlock_time(prefs.get_string(kKey))) {
    targetDate = *stored;
  } else {
    log_warning("the chest's stored unlock time \"" + prefs.get_string(kKey) +
                "\" is not a valid instant: starting a full new wait");
    targetDate = storeNewWait();
  }
  showLocked();
  start_routine("Timer");
}

void ChestByTime::showLocked() {
  show(lockedObject, true);
  show(unlockedObject, false);
}

// Has no exit of its own: CompairTime ends it by stopping the routine called "Timer". The
// comparison comes before the wait, so a chest already due opens without an extra second's delay.
Routine ChestByTime::Timer() {
  for (;;) {
    CompairTime();
    co_await wait_seconds_realtime(1);
  }
}

void ChestByTime::CompairTime() {
  currentDate = wall_now();
  const std::string n = std::to_string(rewardCash);
  // The comparison is strict: at the exact unlock instant the chest is still locked and shows 0 :
  // 0 : 0.
  if (targetDate < currentDate) {
    show(lockedObject, false);
    show(unlockedObject, true);
    set_text(chestInfo, "Get " + n + " cash Now.");
    set_text(recievedCash, "Recieve " + n + " cash");
    set_text(cashDisplayerText, n + " $");
    stop_routine("Timer");
    return;
  }
  // Each unit is a whole division with the larger units removed. With 14345 seconds left, hours
  // are 3, minutes 239 % 60 = 59 and seconds 5, shown as "3 : 59 : 5" without leading zeros. This
  // branch changes texts only; showLocked has already set the objects.
  CalendarTicks left = targetDate - currentDate;
  std::string h = std::to_string(left / kTicksPerHour % 24);
  std::string m = std::to_string(left / (60 * kTicksPerSecond) % 60);
  std::string s = std::to_string(left / kTicksPerSecond % 60);
  set_text(hours, h);
  set_text(min, m);
  set_text(sec, s);
  set_text(chestInfo, "Get " + n + " cash in " + h + " : " + m + " : " + s + " .");
}

void ChestByTime::GetReward() {
  {
    // The payment and the next wait are one commit: a crash between them cannot pay twice.
    Prefs::Transaction collection(world().prefs());
    GameData::Instance().addCash(rewardCash);
    targetDate = storeNewWait();
  }
  showLocked();
  // Stopping first keeps a second Timer from running beside one that is still active.
  stop_routine("Timer");
  start_routine("Timer");
}

STOPLINE_COMPONENT(ChestByTime) {
  t.field<&ChestByTime::rewardCash>("rewardCash")
      .field<&ChestByTime::timeInHours>("timeInHours")
      .field<&ChestByTime::lockedObject>("lockedObject")
      .field<&ChestByTime::unlockedObject>("unlockedObject")
      .field<&ChestByTime::cashDisplayerText>("cashDisplayerText")
      .field<&ChestByTime::hours>("hours")
      .field<&ChestByTime::min>("min")
      .field<&ChestByTime::sec>("sec")
      .field<&ChestByTime::chestInfo>("chestInfo")
      .field<&ChestByTime::recievedCash>("recievedCash")
      .operation<&ChestByTime::GetReward>("GetReward")
      .operation<&ChestByTime::CompairTime>("CompairTime")
      .routine<&ChestByTime::Timer>("Timer");
}

// ---- FreeCash --------------------------------------------------------------------------

void FreeCash::on_enable() {
  // Puts the panel back to its opening question each time it is enabled, since btnClosePopup
  // merely deactivates it and the last result would otherwise still show.
  show(popupViewAddsConfirmation, true);
  show(popupRewardNotAvailble, false);
  show(popupGetReward, false);
}

void FreeCash::btnViewAdd() {
  AddsManager* ads = AddsManager::Instance.get();
  // A missing manager and a missing video are handled alike. Success here means the video was
  // started.
  if (ads && ads->ShowRewardedAd("cash", reward)) {
    set_text(cash, std::to_string(reward));
    show(popupGetReward, true);
  } else {
    show(popupRewardNotAvailble, true);
  }
  show(popupViewAddsConfirmation, false);
}

void FreeCash::btnClosePopup() { object().set_active(false); }

STOPLINE_COMPONENT(FreeCash) {
  t.field<&FreeCash::reward>("reward")
      .field<&FreeCash::popupViewAddsConfirmation>("popupViewAddsConfirmation")
      .field<&FreeCash::popupGetReward>("popupGetReward")
      .field<&FreeCash::popupRewardNotAvailble>("popupRewardNotAvailble")
      .field<&FreeCash::cash>("cash")
      .operation<&FreeCash::btnViewAdd>("btnViewAdd")
      .operation<&FreeCash::btnClosePopup>("btnClosePopup");
}
