/*
 * Reads and writes the player's saved progress as integers in the preference store. Getters and
 * setters go through the file-local helpers get and set, and a value that belongs to a level,
 * vehicle or mode gets its key from ComposedKey, which appends the numbers to a prefix in a fixed
 * buffer. Nothing is cached here, so a getter asks the store on each call. Cash alone has a side
 * effect: setCash stores it and then calls cashListener, and addCash takes the same path.
 */
#include "progress/game_data.h"

#include <charconv>
#include <cstring>
#include <memory>

#include "engine/core/prefs.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"

using engine::world;

engine::Ref<GameData> GameData::instance;
void (*GameData::cashListener)() = nullptr;

// Prefers the published instance and falls back to a plain object made on first need. The function
// static owns that object until the process ends, so it can be published again if instance has
// become empty meanwhile.
GameData& GameData::Instance() {
  static std::unique_ptr<GameData> plain;
  if (GameData* existing = instance.get()) return *existing;
  if (!plain) plain = std::make_unique<GameData>();
  instance = plain.get();
  return *plain;
}

// Cuts the prefix to 40 of the 64 bytes, which leaves 24 for the numbers. Two ints need at most
// 22, since the longest, -2147483648, has 11 characters. No terminator is written, so the key must
// be read through view().
ComposedKey::ComposedKey(std::string_view prefix, int a) {
  size_ = std::min(prefix.size(), sizeof buffer_ - 24);
  std::memcpy(buffer_, prefix.data(), size_);
  append(a);
}

ComposedKey::ComposedKey(std::string_view prefix, int a, int b) : ComposedKey(prefix, a) { append(b); }

// Writes the digits straight after the current end and moves size_ past them. If they did not fit,
// size_ would stay and the key would lack the number.
void ComposedKey::append(int value) {
  auto [end, ec] = std::to_chars(buffer_ + size_, buffer_ + sizeof buffer_, value);
  if (ec == std::errc()) size_ = static_cast<std::size_t>(end - buffer_);
}

namespace {
int get(std::string_view key, int def = 0) { return world().prefs().get_int(key, def); }
void set(std::string_view key, int value) { world().prefs().set_int(key, value); }
}  // namespace

int GameData::getCash() { return get("cash", 2500); }
void GameData::setCash(int cash) {
  set("cash", cash);
  // Runs after the store, so a listener that calls getCash reads the new amount. A listener must
  // not call setCash, which would call it again.
  if (cashListener) cashListener();
}
void GameData::addCash(int amount) { setCash(engine::saturating_add(getCash(), amount)); }
int GameData::getMode() { return get("mode"); }
void GameData::SetMode(int mode) { set("mode", mode); }
int GameData::GetLevelMonster() { return get("monster"); }
void GameData::SetLevelMonster(int lvl) { set("monster", lvl); }
int GameData::GetLevelminiTruck() { return get("minitruck"); }
void GameData::SetLevelminiTruck(int lvl) { set("minitruck", lvl); }
int GameData::GetLevelEuroTruck() { return get("truck"); }
void GameData::SetLevelEuroTruck(int lvl) { set("truck", lvl); }
int GameData::getMetrialID(int busid) { return get(ComposedKey("metrialTexture", busid)); }
void GameData::setMetrialID(int busid, int metrialId) { set(ComposedKey("metrialTexture", busid), metrialId); }
int GameData::getLevelStar(int lvl, int mode) { return get(ComposedKey("Stars", lvl, mode)); }
int GameData::getLevlCash(int lvl, int mode) { return get(ComposedKey("xp", lvl, mode)); }
int GameData::getTargetLevlCash(int lvl, int mode) { return get(ComposedKey("targetCash", lvl, mode)); }
void GameData::setTargetLevlCash(int lvl, int mode, int cash) { set(ComposedKey("targetCash", lvl, mode), cash); }
int GameData::getTargetLevlStar(int lvl, int mode) { return get(ComposedKey("targetStar", lvl, mode)); }
void GameData::setTargetLevlStar(int lvl, int mode, int stars) { set(ComposedKey("targetStar", lvl, mode), stars); }
int GameData::getLevlGold(int lvl) { return get(ComposedKey("gld", lvl)); }
int GameData::GetisPurchased(int carIndex, int mode) { return get(ComposedKey("isPurchased", carIndex, mode)); }
// Takes no value: it writes kOwned, so nothing here marks a vehicle as not owned again. Vehicle 1
// in mode 2 is kept under "isPurchased12".
void GameData::SetisPurchased(int carIndex, int mode) { set(ComposedKey("isPurchased", carIndex, mode), kOwned); }
int GameData::GetisSkinPurchased(int carIndex, int mode) { return get(ComposedKey("isSkinPurchased", carIndex, mode)); }
void GameData::SetisSkinPurchased(int carIndex, int mode) {
  set(ComposedKey("isSkinPurchased", carIndex, mode), kOwned);
}
int GameData::GetSelectedCar(int mode) { return get(ComposedKey("selected", mode)); }
void GameData::SetSelectedCar(int carIndex, int mode) { set(ComposedKey("selected", mode), carIndex); }
int GameData::GetSelectedEnvironment(int lvl) { return get(ComposedKey("EnvironmentID", lvl)); }
void GameData::SetSelectedEnvironment(int level, int env) { set(ComposedKey("EnvironmentID", level), env); }
int GameData::GetSelectedvehicleType(int lvl) { return get(ComposedKey("vehicleType", lvl)); }
void GameData::SetSelectedvehicleType(int level, int type) { set(ComposedKey("vehicleType", level), type); }
int GameData::getLevelScore(int lvl) { return get(ComposedKey("levelScore", lvl)); }
void GameData::SetLevelScore(int level, int score) { set(ComposedKey("levelScore", level), score); }
int GameData::getisFinishLevel() { return get("isfinishlevel"); }
void GameData::setisFinishLevel(int lvl) { set("isfinishlevel", lvl); }
int GameData::getQualitySeting() { return get("quality"); }
void GameData::setQualitySetting(int qlty) { set("quality", qlty); }
// Defaults to 1, as GetSound does, where most getters give 0 for a key never saved.
int GameData::GetMusic() { return get("music", 1); }
void GameData::SetMusic(int msc) { set("music", msc); }
int GameData::GetSound() { return get("sound", 1); }
void GameData::SetSound(int snd) { set("sound", snd); }

STOPLINE_COMPONENT(GameData) {
  t.operation<&GameData::setCash>("setCash")
      .operation<&GameData::SetMode>("SetMode")
      .operation<&GameData::SetLevelMonster>("SetLevelMonster")
      .operation<&GameData::SetLevelminiTruck>("SetLevelminiTruck")
      .operation<&GameData::SetLevelEuroTruck>("SetLevelEuroTruck")
      .operation<&GameData::setisFinishLevel>("setisFinishLevel")
      .operation<&GameData::setQualitySetting>("setQualitySetting")
      .operation<&GameData::SetMusic>("SetMusic")
      .operation<&GameData::SetSound>("SetSound");
}
