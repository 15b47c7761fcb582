#pragma once
#include <string>

#include "engine/core/component.h"

/// The advertising manager. Other components call it only when `Instance` is set.
class AddsManager : public engine::Component {
 public:
  static engine::Ref<AddsManager> Instance;
  /// Shows an interstitial advertisement.
  void ShowAdds();
  /// Shows a rewarded video; when it is watched to the end the reward of `rewardType` is paid.
  void ShowRewardedAdd(const std::string& rewardType, int amount);
};
