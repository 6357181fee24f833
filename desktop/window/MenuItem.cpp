/*
 * Builds menu key equivalents from an item's first shortcut, mapping named keys to the characters
 * Mac menus expect and other keys to their lower-case name. It also keeps the program's
 * application menu in a function-local static that installApplicationMenu replaces and
 * applicationMenu returns.
 */
#include "desktop/window/MenuItem.h"

#include <boost/make_shared.hpp>

#include "foundation/loop/ApplicationLoop.h"
#include "foundation/settings/TextLocale.h"

namespace corvalynth::platform {

namespace {

// Keys whose names are longer than one character, by the character the Mac
// menus use for them.
char32_t namedKeyCharacter(std::int32_t key) {
  switch (key) {
    case 8: return 0x08;      // Backspace
    case 9: return 0x09;      // Tab
    case 13: return 0x0D;     // Enter
    case 27: return 0x1B;     // Escape
    case 32: return U' ';     // Space
    case 33: return 0xF72C;   // Page Up
    case 34: return 0xF72D;   // Page Down
    case 35: return 0xF72B;   // End
    case 36: return 0xF729;   // Home
    case 37: return 0xF702;   // Left
    case 38: return 0xF700;   // Up
    case 39: return 0xF703;   // Right
    case 40: return 0xF701;   // Down
    case 45: return 0xF727;   // Insert
    case 46: return 0x7F;     // Delete
    default: break;
  }
  // Key numbers 112 to 135 map in order from kFunctionKeyF1, so 113 gives kFunctionKeyF1 + 1; any
  // other unlisted key returns 0, which makes menuKeyEquivalent fall back to the key name.
  if (key >= 112 && key <= 135) return kFunctionKeyF1 + static_cast<char32_t>(key - 112);  // F1..F24
  return 0;
}

boost::shared_ptr<MenuItem>& installedApplicationMenu() {
  // Starts empty, so applicationMenu returns an empty pointer until the first install.
  static boost::shared_ptr<MenuItem> menu;
  return menu;
}

}  // namespace

MenuKeyEquivalent menuKeyEquivalent(const MenuItem& item) {
  MenuKeyEquivalent result;
  // An item with no shortcut gives an empty key and a zero mask; shortcuts after the first are
  // ignored.
  if (item.keyCombos.empty()) return result;
  const ui::KeyCombo& combo = item.keyCombos.front();
  if (const char32_t c = namedKeyCharacter(combo.getKey())) {
    result.key = std::u32string(1, c);
  } else {
    const std::wstring name = toLower(std::wstring(ui::keyName(combo.getKey())));
    result.key.assign(name.begin(), name.end());
  }
  const ui::ModifierKeys modifiers = combo.getModifiers();
  if (modifiers.shift()) result.modifierMask |= kMenuShiftMask;
  if (modifiers.command()) result.modifierMask |= kMenuCommandMask;
  if (modifiers.alt()) result.modifierMask |= kMenuOptionMask;
  if (modifiers.control()) result.modifierMask |= kMenuControlMask;
  return result;
}

void installApplicationMenu(const std::wstring& processName) {
  auto quit = boost::make_shared<MenuItem>(L"Quit " + processName, std::vector<ui::KeyCombo>{ui::shortcutCmdQ});
  quit->activated.connect(quit, [] { stopApplication(); });
  auto applicationItem = boost::make_shared<MenuItem>(processName);
  applicationItem->items.push_back(quit);
  auto root = boost::make_shared<MenuItem>();
  root->items.push_back(applicationItem);
  // Replaces any earlier menu, so a second install drops the previous tree.
  installedApplicationMenu() = root;
}

const boost::shared_ptr<MenuItem>& applicationMenu() {
  return installedApplicationMenu();
}

}  // namespace corvalynth::platform
