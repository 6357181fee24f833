/*
 * Helpers for driving one screen in a headless window. `show` attaches a screen to the driver's
 * root and serves a frame. `texts` and `buttons` search the component tree depth-first, and
 * `click` and `screenshot` step the driver before they act. The constructor installs this bench's
 * headless desktop services, and the `desktopServices` member uninstalls them when the bench is
 * destroyed.
 */
#include "tests/screens/diagnostics/ScreenTestSupport.h"

#include <cstdlib>
#include <functional>

#include "ui/core/UIComponent.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth::test {

namespace {

// Pre-order depth-first walk: a node is visited before its children, so results come out in tree
// order.
void walk(ui::UIComponent& component, const std::function<void(ui::UIComponent&)>& visit) {
  visit(component);
  for (const auto& child : component.getChildren()) walk(*child, visit);
}

}  // namespace

ScreenBench::ScreenBench() {
  platform::installDesktopServices(desktop);
}

void ScreenBench::show(const boost::shared_ptr<ui::UIComponent>& screen) {
  screen->anchorAll(0);
  driver.root().addChild(screen);
  driver.step();
}

std::vector<std::wstring> ScreenBench::texts(ui::UIComponent& component) {
  std::vector<std::wstring> result;
  walk(component, [&](ui::UIComponent& node) {
    // Labels with empty text are skipped, so a button with an icon-only label still counts as
    // showing one text.
    if (auto* label = dynamic_cast<ui::Label*>(&node); label && !label->getText().empty()) {
      result.push_back(label->getText());
    }
  });
  return result;
}

std::vector<boost::shared_ptr<ui::TextButton>> ScreenBench::buttons(ui::UIComponent& component,
                                                                   const std::wstring& text) {
  std::vector<boost::shared_ptr<ui::TextButton>> result;
  walk(component, [&](ui::UIComponent& node) {
    // Buttons are taken from their parent's children because only those are held by shared
    // pointer, so the starting component itself is never matched. A button matches only when its
    // sole non-empty label text equals `text` exactly.
    for (const auto& child : node.getChildren()) {
      auto button = boost::dynamic_pointer_cast<ui::TextButton>(child);
      if (button && texts(*button) == std::vector<std::wstring>{text}) result.push_back(button);
    }
  });
  return result;
}

void ScreenBench::click(ui::UIComponent& component, int button) {
  // The first step lays out the tree so that `moveTo` aims at current bounds, and the last step
  // lets the click take effect.
  driver.step();
  driver.moveTo(component);
  driver.press(button);
  driver.release(button);
  driver.step();
}

void ScreenBench::screenshot(const std::string& name) {
  driver.step();
  if (const char* folder = std::getenv("CORVALYNTH_SCREENSHOTS")) driver.savePng(std::string(folder) + "/" + name + ".png");
}

}  // namespace corvalynth::test
