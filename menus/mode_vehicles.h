#pragma once
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/ui/ui.h"

/// The vehicles of every play mode, for a panel that shows vehicles (the store, the bus selection)
/// on the same object: each time that panel is enabled it takes the current mode's models (the
/// other modes' models go off), prices and ratings from here, and the panel's pictures and names
/// show that mode's. Lists hold `count` entries per mode, mode after mode (entry mode * count +
/// vehicle); one left empty is not handed on.
class ModeVehicles : public engine::Component {
 public:
  /// Vehicles in each mode.
  int count = 0;
  std::vector<engine::Ref<engine::SceneObject>> models;
  std::vector<int> cashPrices, goldPrices, enginPower, breakPower, accelerationPower;
  /// One per mode: the sprite of the vehicle pictures, and the word the vehicle names start with.
  std::vector<std::string> pictures, names;
  /// The panel's vehicle pictures and name texts, one per vehicle.
  std::vector<engine::Ref<engine::Image>> pictureImages;
  std::vector<engine::Ref<engine::Text>> nameTexts;

  /// Switches every model off and shows the current mode's pictures and names; false (with an
  /// error, nothing changed) for a mode these lists do not hold.
  bool show_mode();
  /// The current mode's `count` entries of `all`; empty when `all` has none for it.
  template <class T>
  std::vector<T> of_mode(const std::vector<T>& all) const {
    const auto from = static_cast<std::size_t>(mode_) * static_cast<std::size_t>(count);
    if (count <= 0 || from + static_cast<std::size_t>(count) > all.size()) return {};
    return std::vector<T>(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(from) + count);
  }
  /// Replaces `to` with the current mode's entries of `all`, when it has them.
  template <class T>
  void hand_on(const std::vector<T>& all, std::vector<T>& to) const {
    if (std::vector<T> values = of_mode(all); !values.empty()) to = std::move(values);
  }
  /// The play modes the lists hold.
  int mode_count() const { return count > 0 ? static_cast<int>(models.size()) / count : 0; }

 private:
  int mode_ = 0;
};
