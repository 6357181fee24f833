#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>
#include <vector>

#include "desktop/headless/HeadlessDesktopServices.h"
#include "tests/support/HeadlessDriver.h"
#include "tests/support/ScopedGlobal.h"

namespace corvalynth::ui {
class TextButton;
class UIComponent;
}  // namespace corvalynth::ui

namespace corvalynth::test {

// A headless window of 1000 x 900 with recording desktop services.
struct ScreenBench {
  ScreenBench();

  // Fills the window with the screen and serves a frame.
  void show(const boost::shared_ptr<ui::UIComponent>& screen);
  // The texts of the labels below `component`, in tree order, empty ones left out.
  static std::vector<std::wstring> texts(ui::UIComponent& component);
  // The buttons below `component` that show the text, in tree order.
  static std::vector<boost::shared_ptr<ui::TextButton>> buttons(ui::UIComponent& component, const std::wstring& text);
  // Lays out, then clicks the middle of the component with the button.
  void click(ui::UIComponent& component, int button = 0);
  // Saves the window as "<name>.png" in $CORVALYNTH_SCREENSHOTS, when set.
  void screenshot(const std::string& name);

  ScopedRestore desktopServices{[] { platform::installDesktopServices(nullptr); }};
  std::shared_ptr<platform::HeadlessDesktopServices> desktop = std::make_shared<platform::HeadlessDesktopServices>();
  platform::HeadlessDriver driver{1000, 900};
};

}  // namespace corvalynth::test
