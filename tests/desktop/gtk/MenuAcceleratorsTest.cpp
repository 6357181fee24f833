// Menu items' key equivalents as GTK accelerators.
#include <gtest/gtest.h>

#include "desktop/gtk/GtkParts.h"
#include "desktop/window/MenuItem.h"

namespace corvalynth::platform {
namespace {

TEST(GtkMenuAccelerators, OnlyRealSingleKeysGetOne) {
  const ui::ModifierKeys command(ui::ModifierKeys::Command);
  struct Case {
    std::int32_t key;
    guint accelerator;  // 0: none
  };
  const Case cases[] = {
      {81, GDK_KEY_q},
      {188, GDK_KEY_comma},
      {116, GDK_KEY_F5},
      {127, GDK_KEY_F16},  // not the F of "f16"
      {135, GDK_KEY_F24},
      {27, GDK_KEY_Escape},
      {19, 0},   // Pause: not the P of "pause"
      {96, 0},   // Num 0
      {16, 0},   // Shift alone
      {160, 0},  // LShift
      {200, 0},  // no key at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    MenuItem item(L"Item", {ui::KeyCombo(command, c.key)});
    guint key = 0;
    GdkModifierType modifiers{};
    EXPECT_EQ(gtk_parts::acceleratorOf(item, &key, &modifiers), c.accelerator != 0);
    if (c.accelerator != 0) {
      EXPECT_EQ(key, c.accelerator);
      EXPECT_EQ(modifiers, GDK_CONTROL_MASK);
    }
  }
}

}  // namespace
}  // namespace corvalynth::platform
