/*
 * Binds a UI object to a HeadlessWindow and feeds it input and time the way a real window would.
 * The constructor sets the monitor's backing scale before creating the window, points the fake
 * clock at the window's clock, installs a clipboard backed by the window's own text, and serves a
 * first frame. The destructor undoes these steps. Each input call returns whether the UI handled
 * it and runs an update pass, so the next call sees a settled tree. Named components are held
 * weakly and can also be found by predicate or by label text.
 */
#include "tests/support/HeadlessDriver.h"

#include <cmath>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "gfx/Image.h"
#include "platform/Clipboard.h"
#include "sdk/src/common/util/TextUtils.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"
#include "ui/widgets/Label.h"

namespace corvalynth::platform {

namespace {

// The program's clipboard is the window's text in memory.
class WindowClipboard : public Clipboard {
 public:
  explicit WindowClipboard(HeadlessWindow& window) : window_(window) {}
  std::wstring getText() override { return window_.clipboard; }
  bool setText(const std::wstring& text) override {
    // clipboardRefuses lets a test make copying fail; the stored text then stays as it was.
    if (window_.clipboardRefuses) return false;
    window_.clipboard = text;
    return true;
  }

 private:
  HeadlessWindow& window_;
};

}  // namespace

HeadlessDriver::HeadlessDriver(float width, float height, float backingScale)
    : ui_(new ui::UI), window_(new HeadlessWindow) {
  // The scale is set before create, so the window starts with it.
  window_->monitors.front().backingScale = backingScale;
  ui_->getRoot()->setFixedSize(width, height);
  window_->create(UIWindow::Normal, UIWindow::NoFlags, nullptr, ui_);
  corvalynth::setFakeTimeMs(window_->now());
  installClipboard(std::make_shared<WindowClipboard>(*window_));
  step(0);
}

HeadlessDriver::~HeadlessDriver() {
  window_->close();
  installClipboard(nullptr);
  corvalynth::clearFakeTimeMs();
}

ui::UIComponent& HeadlessDriver::root() {
  return *ui_->getRoot();
}

float HeadlessDriver::scale() const {
  return ui_->getPixelScale();
}

bool HeadlessDriver::step(int ms) {
  window_->advanceClock(ms);
  // The fake time is moved before the UI update, so anything reading it sees the new time in this
  // pass. The frame gets the step in seconds: 16 ms becomes 0.016.
  corvalynth::setFakeTimeMs(window_->now());
  ui_->update();
  return window_->serveFrame(static_cast<float>(ms) / 1000.0f);
}

bool HeadlessDriver::move(float x, float y) {
  // At a backing scale of 2, the point (10, 5) reaches the UI as (20, 10).
  const bool handled = ui_->mouseMove(x * scale(), y * scale());
  ui_->update();
  return handled;
}

bool HeadlessDriver::moveTo(const ui::UIComponent& component) {
  const gfx::Rect bounds = component.getWindowBounds();
  // A component that spans 10 to 30 across is entered at 20.
  return move((bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2);
}

bool HeadlessDriver::press(int button) {
  const bool handled = ui_->mouseDown(button);
  ui_->update();
  return handled;
}

bool HeadlessDriver::release(int button) {
  const bool handled = ui_->mouseUp(button);
  ui_->update();
  return handled;
}

bool HeadlessDriver::click(float x, float y, int button) {
  move(x, y);
  // Only the press decides the answer; the results of the move and the release are dropped.
  const bool handled = press(button);
  release(button);
  return handled;
}

bool HeadlessDriver::doubleClick(int button) {
  // No move is made, so the double click lands wherever the pointer already is.
  bool handled = ui_->mouseDoubleClick(button);
  if (!handled) handled = ui_->mouseDown(button);
  ui_->update();
  release(button);
  return handled;
}

bool HeadlessDriver::wheel(float dx, float dy, bool directionInverted) {
  const bool handled = ui_->mouseWheel({dx, dy}, directionInverted);
  ui_->update();
  return handled;
}

void HeadlessDriver::exit() {
  ui_->mouseExit();
  ui_->update();
}

bool HeadlessDriver::key(int code, int modifiers) {
  const int before = ui_->getModifiers().bits();
  // Modifiers change only when they differ from those already down, and the old set comes back
  // after the key up. A held Shift therefore survives a key() call with no modifiers.
  if (modifiers != before) ui_->modifiersChanged(modifiers);
  const bool handled = ui_->keyDown(code);
  ui_->update();
  ui_->keyUp(code);
  if (modifiers != before) ui_->modifiersChanged(before);
  ui_->update();
  return handled;
}

bool HeadlessDriver::type(const std::u32string& text) {
  bool all = true;
  for (const char32_t c : text) {
    // keyChar is called before the &&, so every character is sent even after one is refused. An
    // empty text answers true.
    all = ui_->keyChar(c) && all;
    ui_->update();
  }
  return all;
}

gfx::Color HeadlessDriver::pixel(float x, float y) {
  const auto& surface = window_->surface();
  if (!surface) throw std::logic_error("the headless window has no frame");
  // Floor picks the pixel that contains the point: at scale 2, x = 3.7 becomes 7.4 and lands in
  // pixel 7.
  return surface->getColor(static_cast<int>(std::floor(x * scale())), static_cast<int>(std::floor(y * scale())));
}

bool HeadlessDriver::savePng(const std::string& path) {
  const auto& surface = window_->surface();
  if (!surface) return false;
  const std::string png = surface->makeImageSnapshot()->encodeToPng();
  std::ofstream out(path, std::ios::binary);
  out << png;
  // The result is also false when the encoder gave no bytes or the file could not be written.
  return !png.empty() && static_cast<bool>(out);
}

void HeadlessDriver::name(const std::string& label, const boost::shared_ptr<ui::UIComponent>& component) {
  // Components are held weakly, so naming one never keeps it alive. A label given again points at
  // the new component.
  names_[label] = component;
}

boost::shared_ptr<ui::UIComponent> HeadlessDriver::find(const std::string& label) const {
  const auto it = names_.find(label);
  // Unknown labels and components that have since been destroyed both give null.
  return it == names_.end() ? nullptr : it->second.lock();
}

boost::shared_ptr<ui::UIComponent> HeadlessDriver::findIf(const std::function<bool(ui::UIComponent&)>& accept) const {
  return ui::findInTree(ui_->getRoot(), accept);
}

boost::shared_ptr<ui::Label> HeadlessDriver::findText(const std::wstring& text) const {
  return platform::findText(ui_->getRoot(), text);
}

boost::shared_ptr<ui::Label> findText(const boost::shared_ptr<ui::UIComponent>& root, const std::wstring& text) {
  const auto found = ui::findInTree(root, [&](ui::UIComponent& component) {
    const auto* label = dynamic_cast<ui::Label*>(&component);
    // Either the shown text or the source text may match.
    return label && (label->displayText == text || label->text == text);
  });
  return boost::dynamic_pointer_cast<ui::Label>(found);
}

}  // namespace corvalynth::platform
