#include "rewards/ad_manager.h"

#include "engine/core/log.h"

engine::Ref<AddsManager> AddsManager::Instance;

void AddsManager::ShowAdds() { engine::log("[Zerbo Ads] interstitial requested"); }

void AddsManager::ShowRewardedAdd(const std::string& rewardType, int amount) {
  engine::log("[Zerbo Ads] rewarded video requested: " + rewardType + " " + std::to_string(amount));
}

STOPLINE_COMPONENT(AddsManager) { t.operation<&AddsManager::ShowAdds>("ShowAdds"); }
