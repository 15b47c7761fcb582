#pragma once
#include <string_view>

#include "engine/core/component.h"

/// Typed access to the saved progress keys. Holds no state: every call goes to the preference store.
class GameData : public engine::Component {
 public:
  /// The shared accessor; `Instance()` creates a plain one when none exists.
  static engine::Ref<GameData> instance;
  static GameData& Instance();

  /// The value stored for "owned" vehicles and unlocked skins.
  static constexpr int kOwned = 3;

  int getCash();
  /// Stores the cash, then tells `cashListener` (when one is registered) of the change.
  void setCash(int cash);
  /// Called after each `setCash` has stored its value. The main menu registers itself here when it
  /// starts, to refresh its cash texts; saved progress knows nothing of the menus above it.
  static void (*cashListener)();
  /// Adds to the cash (a negative amount takes away) through `setCash`, stopping at the ends of
  /// the int range instead of wrapping.
  void addCash(int amount);
  int getMode();
  void SetMode(int mode);
  int GetLevelMonster();
  void SetLevelMonster(int lvl);
  int GetLevelminiTruck();
  void SetLevelminiTruck(int lvl);
  int GetLevelEuroTruck();
  void SetLevelEuroTruck(int lvl);
  int getMetrialID(int busid);
  void setMetrialID(int busid, int metrialId);
  int getLevelStar(int lvl, int mode);
  int getLevlCash(int lvl, int mode);
  int getTargetLevlCash(int lvl, int mode);
  void setTargetLevlCash(int lvl, int mode, int cash);
  int getTargetLevlStar(int lvl, int mode);
  void setTargetLevlStar(int lvl, int mode, int stars);
  int getLevlGold(int lvl);
  int GetisPurchased(int carIndex, int mode);
  void SetisPurchased(int carIndex, int mode);
  int GetisSkinPurchased(int carIndex, int mode);
  void SetisSkinPurchased(int carIndex, int mode);
  int GetSelectedCar(int mode);
  void SetSelectedCar(int carIndex, int mode);
  int GetSelectedEnvironment(int lvl);
  void SetSelectedEnvironment(int level, int env);
  int GetSelectedvehicleType(int lvl);
  void SetSelectedvehicleType(int level, int type);
  int getLevelScore(int lvl);
  void SetLevelScore(int level, int score);
  int getisFinishLevel();
  void setisFinishLevel(int lvl);
  int getQualitySeting();
  void setQualitySetting(int qlty);
  int GetMusic();
  void SetMusic(int msc);
  int GetSound();
  void SetSound(int snd);
};

/// A preference key made of a prefix and the decimal numbers that follow it, with nothing
/// between them ("isPurchased" + 1 + 2 gives "isPurchased12"). Built without the heap.
class ComposedKey {
 public:
  ComposedKey(std::string_view prefix, int a);
  ComposedKey(std::string_view prefix, int a, int b);
  std::string_view view() const { return {buffer_, size_}; }
  operator std::string_view() const { return view(); }

 private:
  void append(int value);
  char buffer_[64];
  std::size_t size_ = 0;
};
