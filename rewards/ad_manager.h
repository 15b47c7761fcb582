#pragma once
#include "engine/core/component.h"

/// The advertising manager. Other components call it only when `Instance` is set.
class AddsManager : public engine::Component {
 public:
  static engine::Ref<AddsManager> Instance;
  /// Shows an interstitial advertisement.
  void ShowAdds();
};
