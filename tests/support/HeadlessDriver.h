#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <map>
#include <string>

#include "desktop/headless/HeadlessWindow.h"
#include "gfx/Color.h"

namespace corvalynth::ui {
class Label;
class UI;
class UIComponent;
}  // namespace corvalynth::ui

namespace corvalynth::platform {

// Drives a UI in a headless window the way the window layer would: input goes
// through the UI's entry points (positions in UI units here, converted to
// device pixels), each followed by an update pass; step() moves the fake
// clock and serves a frame. While a driver lives, currentTimeMs answers its
// fake clock, so animations run on stepped time, and the program's clipboard
// is the window's in-memory one. Components can be named for
// later lookup.
class HeadlessDriver {
 public:
  // A UI whose root is width x height units, in a created window whose
  // monitor has the given backing scale.
  explicit HeadlessDriver(float width = 200, float height = 100, float backingScale = 1);
  ~HeadlessDriver();
  HeadlessDriver(const HeadlessDriver&) = delete;
  HeadlessDriver& operator=(const HeadlessDriver&) = delete;

  ui::UI& ui() { return *ui_; }
  const boost::shared_ptr<ui::UI>& sharedUI() const { return ui_; }
  ui::UIComponent& root();
  HeadlessWindow& window() { return *window_; }
  const boost::shared_ptr<HeadlessWindow>& sharedWindow() const { return window_; }

  // Advances the clock and serves a frame: animation, update, render of the
  // dirty region. Answers whether a frame was served.
  bool step(int ms = 16);

  bool move(float x, float y);
  // To the centre of a component.
  bool moveTo(const ui::UIComponent& component);
  bool press(int button = 0);
  bool release(int button = 0);
  // Move, press and release.
  bool click(float x, float y, int button = 0);
  // The second press of a double click as the view sends it: a double-click
  // event, and a press when nobody took that; then the release.
  bool doubleClick(int button = 0);
  bool wheel(float dx, float dy, bool directionInverted = false);
  void exit();
  // Modifiers (if any) down, key down, key up, modifiers up; whether the key
  // down was handled.
  bool key(int code, int modifiers = 0);
  // Each character through keyChar; whether all were handled.
  bool type(const std::u32string& text);

  // The unpremultiplied colour of the device pixel under a point in UI units.
  gfx::Color pixel(float x, float y);
  // The last frame as PNG bytes, for looking at.
  bool savePng(const std::string& path);

  void name(const std::string& label, const boost::shared_ptr<ui::UIComponent>& component);
  // A named component, or the first in paint order that the predicate accepts.
  boost::shared_ptr<ui::UIComponent> find(const std::string& label) const;
  boost::shared_ptr<ui::UIComponent> findIf(const std::function<bool(ui::UIComponent&)>& accept) const;
  // The first label in paint order that shows the text (its display text,
  // mark-up removed) or holds it as its source text; empty when none.
  boost::shared_ptr<ui::Label> findText(const std::wstring& text) const;

 private:
  float scale() const;

  boost::shared_ptr<ui::UI> ui_;
  boost::shared_ptr<HeadlessWindow> window_;
  std::map<std::string, boost::weak_ptr<ui::UIComponent>> names_;
};

// The first label under `root`, depth first, that shows the text (its
// display text, mark-up removed) or holds it as its source text; empty when
// none does.
boost::shared_ptr<ui::Label> findText(const boost::shared_ptr<ui::UIComponent>& root, const std::wstring& text);

}  // namespace corvalynth::platform
