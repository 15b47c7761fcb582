#include "rewards/ad_manager.h"

#include "engine/core/log.h"

engine::Ref<AddsManager> AddsManager::Instance;

void AddsManager::ShowAdds() { engine::log("[Zerbo Ads] interstitial requested"); }

STOPLINE_COMPONENT(AddsManager) { t.operation<&AddsManager::ShowAdds>("ShowAdds"); }
