#include "menus/main_menu.h"

#include <string>

#include "progress/game_data.h"

engine::Ref<Main_menu> Main_menu::instance;

void Main_menu::start() {
  instance = this;
  updateCash();
}

void Main_menu::updateCash() {
  std::string cash = std::to_string(GameData::Instance().getCash());
  for (engine::Text* text : {cash_text.get(), cash_text2.get(), cash_text3.get()})
    if (text) text->text = cash;
}

STOPLINE_COMPONENT(Main_menu) {
  t.field<&Main_menu::cash_text>("cash_text")
      .field<&Main_menu::cash_text2>("cash_text2")
      .field<&Main_menu::cash_text3>("cash_text3")
      .operation<&Main_menu::updateCash>("updateCash");
}
