#pragma once
#include "engine/android/bridge.h"
#include "engine/core/component.h"

/// Starts the native sound-pool plugin once when its scene starts, with the current Android activity.
class SoundPoolInit : public engine::Component {
 public:
  /// The plugin object made at the last start; kept for the life of the process.
  static engine::android::JObject activity;
  void start() override;

 private:
  engine::android::JObject playerActivityContext;
};
