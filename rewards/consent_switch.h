#pragma once
#include "engine/core/component.h"
#include "engine/ui/ui.h"

/// The settings panel's "personalised ads" switch: shows and rewrites the stored advertising consent
/// ("isConsentYes"). Like the first launch's popup, the choice reaches the network at the next start.
class PersonalisedAdsSwitch : public engine::Component {
 public:
  /// Shows "On" or "Off".
  engine::Ref<engine::Text> stateText;
  /// Shown while the choice waits for the next start.
  engine::Ref<engine::SceneObject> nextStartNote;

  void on_enable() override;
  void Toggle();
  void SetOn();
  void SetOff();
  /// True when consent is stored as given.
  bool isOn() const;

 private:
  void store(bool on);
  void refresh();
  int atStart_ = -1;  // the stored choice when the panel first opened in this run (-1: none yet)
};
