#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "ui/core/Property.h"
#include "ui/core/ClickHandler.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

class Label;
class ListContainer;
class VectorDrawing;

// The push button: a text, an optional vector icon beside, above, below or
// behind it, a background that follows hover, press and focus, and `clicked`,
// fired by a left click or by Enter on a focusable button. Its looks are
// style values, so a style preset restyles every button under it.
class TextButton : public UIComponent {
 public:
  // Backgrounds of the normal, hovered (or focused) and pressed looks.
  using BackgroundColor = styles::ButtonBackgroundColor;
  using HoveredBackgroundColor = styles::ButtonHoveredBackgroundColor;
  using ClickedBackgroundColor = styles::ButtonClickedBackgroundColor;
  // The text colour of the toggled look.
  struct ToggledTextColor : styles::FixedColorStyle<0> {};
  // The icon size factor; also sets the gap between icon and text.
  static constexpr float IconScaleFallback = 1.75f;
  struct IconScale : styles::FloatStyle<IconScaleFallback> {};
  // Scale the icon with the text line height.
  struct AutoScaleIcon : styles::PlainStyle<bool, true> {};

  enum IconPlacement : std::int32_t { IconLeft = 0, IconRight = 1, IconAbove = 2, IconBelow = 3, IconBehind = 4 };

  TextButton();
  ~TextButton() override;

  void propertiesChanged(ChangeSet& changed) override;

  void setText(const std::wstring& value);
  void setIcon(const std::wstring& value);
  // The vertical sizing of the label and of the icon holder.
  void setContentHeightMode(int mode);
  // The label's alignment; the label fills the row unless it takes its natural width (3).
  void setTextAlignment(int value);

  // Property setters: write when the value differs, mark and repaint.
  void setEnabled(bool value) { writeProperty(*this, enabled, value); }
  void setIconWidth(float value) { writeProperty(*this, iconWidth, value); }
  void setIconOffset(gfx::Point value) { writeProperty(*this, iconOffset, value); }

  // Properties: write, markChanged(&member), repaint() (or the setters above).
  bool enabled = true;
  // When set, `enabled` also sets `focusable`; only a focusable button takes Enter.
  bool focusableWhenEnabled = false;
  std::wstring text;
  // A bundle resource of ".vec" data, e.g. "icons/folder.vec"; empty for none.
  std::wstring icon;
  // Fixed size of the icon holder; a negative value leaves the axis to the picture.
  float iconWidth = -1;
  float iconHeight = -1;
  std::int32_t iconPlacement = IconLeft;  // any other value behaves as IconBelow
  // The icon's colour; 0 follows the label's text colour.
  std::uint32_t iconColor = 0;
  bool tintIcon = true;
  gfx::Point iconOffset;
  bool toggled = false;
  // In the toggled look the background takes the text colour.
  bool toggledInverted = true;

  EventSlot<UIComponent&, MouseEvent&> clicked;

  boost::shared_ptr<UIComponent> iconHolder;
  boost::shared_ptr<VectorDrawing> iconDrawing;
  boost::shared_ptr<Label> label;
  boost::shared_ptr<ListContainer> row;
  ClickHandler clickHandler;
  bool focused = false;

  // Chooses the text, icon and background colours of the current look.
  void updateVisuals();

 private:
  void placeContent();
  void applyIconScale();
  // Answers whether a picture was loaded.
  bool applyIcon();
  void applyEnabled();
  void onHover(MouseEvent& event);
  void onKey(KeyEvent& event);
  void onFocus(FocusEvent& event);
  // The label's text colour set explicitly, ending a link.
  void setLabelColor(std::uint32_t color);
  void updateIconColor();

  bool labelColorLinked = false;
};

}  // namespace corvalynth::ui
