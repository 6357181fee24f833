#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/KeyCombo.h"

namespace corvalynth::platform {

// One entry of a window's menu: a separator (type 1) or an item with a
// title, children (a submenu) and shortcuts, of which the first one is the
// item's key equivalent. The root's title names the menu.
class MenuItem {
 public:
  static constexpr std::int32_t kSeparator = 1;

  MenuItem() = default;
  MenuItem(std::wstring itemTitle, std::vector<ui::KeyCombo> combos = {})
      : title(std::move(itemTitle)), keyCombos(std::move(combos)) {}

  std::int32_t getType() const { return type; }
  const std::wstring& getTitle() const { return title; }
  const std::vector<boost::shared_ptr<MenuItem>>& getItems() const { return items; }
  const std::vector<ui::KeyCombo>& getKeyCombos() const { return keyCombos; }

  // Fires activated.
  void activate() { activated.emit(); }

  std::int32_t type = 0;
  std::wstring title;
  std::vector<boost::shared_ptr<MenuItem>> items;
  std::vector<ui::KeyCombo> keyCombos;
  EventSlot<> activated;
};

// Modifier flags of a key equivalent, as the Mac menus hold them.
inline constexpr std::int32_t kMenuShiftMask = 0x20000, kMenuControlMask = 0x40000, kMenuOptionMask = 0x80000,
                              kMenuCommandMask = 0x100000;

// The key equivalent of a menu item: the character that selects it (empty
// for an item without shortcut) and the modifier flags that go with it.
struct MenuKeyEquivalent {
  std::u32string key;
  std::int32_t modifierMask = 0;
  bool operator==(const MenuKeyEquivalent&) const = default;
};

// Made from the item's first shortcut: Backspace → U+0008, Delete → U+007F,
// F1..F24 → the Mac function-key characters U+F704.., named keys such as
// Escape, Space, Tab, Enter and the arrows → their own characters, every
// other key → its name in lower case (several characters for a key such as
// Pause or Num 0, which no menu can take as its key).
MenuKeyEquivalent menuKeyEquivalent(const MenuItem& item);

// The function-key character of F1 on the Mac; F2.. follow it.
inline constexpr char32_t kFunctionKeyF1 = 0xF704;

// The menu of the program itself, which every window carries: its one
// submenu holds "Quit <process name>" (Command+Q), which ends the
// application loop. Empty until installApplicationMenu.
void installApplicationMenu(const std::wstring& processName);
const boost::shared_ptr<MenuItem>& applicationMenu();

}  // namespace corvalynth::platform
