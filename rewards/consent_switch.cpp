/*
 * Shows the stored advertising consent and rewrites it when the player flips the switch. Each
 * change goes through store, which writes the pref and then refreshes the text and note from it.
 */
#include "rewards/consent_switch.h"

#include "engine/core/prefs.h"
#include "engine/core/world.h"

using namespace engine;

namespace {
constexpr const char* kKey = "isConsentYes";
}

bool PersonalisedAdsSwitch::isOn() const { return world().prefs().get_int(kKey, 0) == 1; }

void PersonalisedAdsSwitch::on_enable() {
  // Taken once per component, so closing and reopening the panel keeps the first value to compare
  // with.
  if (atStart_ < 0) atStart_ = isOn() ? 1 : 0;
  refresh();
}

void PersonalisedAdsSwitch::Toggle() { store(!isOn()); }
void PersonalisedAdsSwitch::SetOn() { store(true); }
void PersonalisedAdsSwitch::SetOff() { store(false); }

void PersonalisedAdsSwitch::store(bool on) {
  world().prefs().set_int(kKey, on ? 1 : 0);
  refresh();
}

void PersonalisedAdsSwitch::refresh() {
  bool on = isOn();
  if (Text* t = stateText.get()) t->text = on ? "On" : "Off";
  // With 0 at first opening, switching on shows the note (1 != 0) and switching back hides it
  // again.
  if (SceneObject* note = nextStartNote.get()) note->set_active(atStart_ >= 0 && (on ? 1 : 0) != atStart_);
}

STOPLINE_COMPONENT(PersonalisedAdsSwitch) {
  t.field<&PersonalisedAdsSwitch::stateText>("stateText")
      .field<&PersonalisedAdsSwitch::nextStartNote>("nextStartNote")
      .operation<&PersonalisedAdsSwitch::Toggle>("Toggle")
      .operation<&PersonalisedAdsSwitch::SetOn>("SetOn")
      .operation<&PersonalisedAdsSwitch::SetOff>("SetOff");
}
