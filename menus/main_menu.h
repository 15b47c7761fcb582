#pragma once
#include "engine/core/component.h"
#include "engine/ui/ui.h"

/// The main menu of the menu scene: keeps its three cash texts up to date.
class Main_menu : public engine::Component {
 public:
  /// The menu published when it starts; not cleared when the menu scene is left.
  static engine::Ref<Main_menu> instance;

  engine::Ref<engine::Text> cash_text, cash_text2, cash_text3;

  void start() override;
  /// Sets the three cash texts to the saved cash.
  void updateCash();
};
