/*
 * Builds a push button from a ListContainer row that holds an icon holder (with a tinted
 * VectorDrawing inside) and a Label, and keeps these parts in step with the button's properties
 * and styles. propertiesChanged coordinates the updates: it re-places the content, rescales and
 * reloads the icon, pushes the text, and re-chooses colours through updateVisuals. The mouse,
 * focus and key handlers also call updateVisuals. The click handler does hit testing for the whole
 * button and forwards its clicks to the button's own `clicked`; Enter emits that signal directly.
 */
#include "ui/widgets/TextButton.h"

#include <cmath>
#include <exception>

#include "foundation/files/Resource.h"
#include "foundation/logging/Logging.h"
#include "ui/core/MouseCursor.h"
#include "ui/core/UI.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"
#include "ui/widgets/VectorDrawing.h"

namespace corvalynth::ui {

TextButton::TextButton() {
  const boost::shared_ptr<UIComponent> owner = self();
  // Forwards the click handler's clicks to the button's own `clicked`, so listeners subscribe to
  // the button and never to the handler.
  clickHandler.clicked.connect(owner, [this](UIComponent& button, MouseEvent& event) { clicked.emit(button, event); });
  setStyle<styles::MouseCursor>(MouseCursor::getSystemCursor(SystemMouseCursor::PointingHand));

  row = boost::make_shared<ListContainer>(Horizontal);
  row->setHorizontalSizing(SizingFill);
  row->setVerticalSizing(SizingFill);
  addChild(row);

  iconHolder = boost::make_shared<UIComponent>();
  iconHolder->setMouseEnabled(false);
  iconHolder->setPixelSnapping(0);
  iconDrawing = boost::make_shared<VectorDrawing>();
  iconDrawing->setVerticalSizing(SizingCentre);
  iconDrawing->setHorizontalSizing(SizingCentre);
  iconDrawing->useOverrideColor = true;
  iconDrawing->setPixelSnapping(0);
  iconHolder->addChild(iconDrawing);

  // The label and the icon holder are not put into the row here; placeContent adds them once
  // iconPlacement is reported changed.
  label = boost::make_shared<Label>();
  label->setMouseEnabled(false);
  label->setVerticalSizing(SizingCentre);

  // Because child targets are refused and children take no mouse events, a click on the icon or
  // the text counts as a click on the button itself.
  clickHandler.acceptChildTargets = false;
  clickHandler.attach(owner);
  setChildrenMouseEnabled(false);

  // Press and release only re-colour. Hover also arms the label's tool tip. Focus sets `focused`,
  // which updateVisuals treats like hover.
  getMouseEventSlot(MouseEvent::Down, 0).then(owner, this, &TextButton::updateVisuals);
  getMouseEventSlot(MouseEvent::Up, 0).then(owner, this, &TextButton::updateVisuals);
  getMouseEventSlot(MouseEvent::Enter, 0).then(owner, this, &TextButton::onHover);
  getMouseEventSlot(MouseEvent::Leave, 0).then(owner, this, &TextButton::onHover);
  getKeyEventSlot(KeyEvent::KeyDown, 0).then(owner, this, &TextButton::onKey);
  getFocusEventSlot(FocusEvent::Gained, 0).then(owner, this, &TextButton::onFocus);
  getFocusEventSlot(FocusEvent::Lost, 0).then(owner, this, &TextButton::onFocus);
}

TextButton::~TextButton() = default;

void TextButton::setText(const std::wstring& value) {
  writeProperty(*this, text, value);
}

void TextButton::setIcon(const std::wstring& value) {
  writeProperty(*this, icon, value);
}

void TextButton::setContentHeightMode(int mode) {
  // placeContent later resets the icon holder's vertical sizing, so after an iconPlacement change
  // only the label keeps this mode.
  label->setVerticalSizing(mode);
  iconHolder->setVerticalSizing(mode);
}

void TextButton::setTextAlignment(int value) {
  label->setAlignment(static_cast<Label::Alignment>(value));
  label->setHorizontalSizing(value == 3 ? SizingStart : SizingFill);
}

void TextButton::propertiesChanged(ChangeSet& changed) {
  UIComponent::propertiesChanged(changed);
  // The order matters: the icon is placed and scaled before it is loaded, and the colours are
  // re-chosen whenever a picture was loaded.
  if (changed.contains(&iconPlacement)) placeContent();
  if (changed.contains(styleKey<IconScale>()) || changed.contains(styleKey<styles::TextLineHeight>()) ||
      changed.contains(styleKey<AutoScaleIcon>())) {
    applyIconScale();
  }
  bool iconLoaded = false;
  if (changed.contains(&icon) || changed.contains(&iconWidth) || changed.contains(&iconHeight)) {
    iconLoaded = applyIcon();
  }
  if (changed.contains(&text)) {
    label->setText(text);
    label->setVisibility(text.empty() ? Collapsed : Visible);
  }
  if (changed.contains(&tintIcon)) writeProperty(*iconDrawing, iconDrawing->useOverrideColor, tintIcon);
  if (stylesChanged(changed) || iconLoaded || changed.contains(&iconColor) || changed.contains(&toggled)) {
    updateIconColor();
    updateVisuals();
  }
  if (changed.contains(&enabled) || changed.contains(styleKey<styles::DisabledColorMatrix>())) applyEnabled();
  if (changed.contains(layoutKey) || changed.contains(&iconOffset)) {
    const gfx::Point labelOffset = label->getOffset();
    // Keeps the icon holder at the label's offset minus iconOffset: a label at (10, 4) with
    // iconOffset (2, 1) puts the holder at (8, 3).
    iconHolder->setOffset(labelOffset.x - iconOffset.x, labelOffset.y - iconOffset.y);
  }
}

void TextButton::placeContent() {
  // Both parts are detached first because IconBehind makes them direct children of the button
  // rather than of the row. IconLeft and IconRight make the row horizontal, IconBehind keeps its
  // orientation and centres the icon, and any other value makes it vertical with the icon at the
  // vertical start.
  row->removeAllChildren();
  iconHolder->removeFromParent();
  label->removeFromParent();
  const std::int32_t placement = iconPlacement;
  std::int32_t orientation = row->orientation;
  if (placement == IconLeft || placement == IconRight) {
    iconHolder->setHorizontalSizing(SizingStart);
    iconHolder->setVerticalSizing(SizingCentre);
    orientation = Horizontal;
  } else if (placement == IconBehind) {
    iconHolder->setHorizontalSizing(SizingCentre);
    iconHolder->setVerticalSizing(SizingCentre);
  } else {
    iconHolder->setHorizontalSizing(SizingCentre);
    iconHolder->setVerticalSizing(SizingStart);
    orientation = Vertical;
  }
  writeProperty(*row, row->orientation, orientation);
  // The icon comes first for IconLeft and IconAbove; for IconRight, IconBelow and unknown values
  // the label comes first.
  if (placement == IconLeft || placement == IconAbove) {
    row->addChild(iconHolder);
    row->addChild(label);
  } else if (placement == IconBehind) {
    addChild(iconHolder);
    addChild(label);
  } else {
    row->addChild(label);
    row->addChild(iconHolder);
  }
}

void TextButton::applyIconScale() {
  const float iconScale = getStyles().valueOf<IconScale>();
  float scale = iconScale;
  if (getStyles().valueOf<AutoScaleIcon>()) {
    // With AutoScaleIcon the factor is multiplied by line height / 27, so IconScale 1.75 with an
    // 18-unit line height gives 1.75 * 18 / 27 ≈ 1.17. Without it, IconScale is used as it is.
    scale = iconScale * (1.0f / 27.0f);
    scale *= getStyles().valueOf<styles::TextLineHeight>();
  }
  writeProperty(*iconDrawing, iconDrawing->scale, scale);
}

bool TextButton::applyIcon() {
  // The gap between icon and text is IconScale * 3 rounded up, so 1.75 gives 6.
  row->setSpacing(std::ceil(getStyles().valueOf<IconScale>() * 3));
  bool loaded = false;
  // The holder collapses only when there is no icon name and both sizes are -1 or below.
  if (icon.empty() && iconWidth <= -1 && iconHeight <= -1) {
    iconDrawing->setDrawing({});
    iconHolder->setVisibility(Collapsed);
  } else {
    iconHolder->setVisibility(Visible);
    if (!icon.empty()) {
      // A malformed icon must not end the update pass: it shows nothing.
      VectorDrawingData picture;
      try {
        picture = VectorDrawing::parse(Resource::load(icon).data());
      } catch (const std::exception& e) {
        logWarning(L"The icon " + icon + L" cannot be read: " + widenBytes(e.what()));
      }
      iconDrawing->setDrawing(std::move(picture));
      // This is reported as loaded even when reading failed, so the colours are still refreshed.
      loaded = true;
    }
  }
  iconHolder->setFixedSize(iconWidth, iconHeight);
  return loaded;
}

void TextButton::applyEnabled() {
  setMouseEnabled(enabled);
  // Focusability follows `enabled` only when focusableWhenEnabled is set; otherwise it is left
  // unchanged.
  if (focusableWhenEnabled) setFocusable(enabled);
  applyDisabledLook(!enabled);
}

void TextButton::setLabelColor(std::uint32_t color) {
  // A label colour that is linked to ToggledTextColor is reset first, so the explicit colour
  // replaces the link.
  if (labelColorLinked) {
    label->resetStyle<styles::TextColor>();
    labelColorLinked = false;
  }
  label->setStyle<styles::TextColor>(color);
}

void TextButton::updateIconColor() {
  // An iconColor of 0 follows the label, so this must run after the label colour is set, which is
  // why updateVisuals calls it last.
  const std::uint32_t color = iconColor != 0 ? iconColor : label->getStyles().valueOf<styles::TextColor>();
  writeProperty(*iconDrawing, iconDrawing->overrideColor, color);
}

void TextButton::updateVisuals() {
  // Hover or focus makes the look active. Pressing changes only the background, and only while
  // active. Untoggled: the active look takes TextColorHover (TextColor when that is 0) and the
  // hovered or clicked background; the idle look resets the label colour and links the background
  // to BackgroundColor. Toggled: the text takes the hover colour or ToggledTextColor (linked when
  // idle), and with toggledInverted the background is linked to TextColor in every state.
  const bool active = clickHandler.isHovered() || focused;
  const bool pressed = clickHandler.isPressed();
  const StyleCollection& own = getStyles();
  const std::uint32_t hoverColor = own.valueOf<styles::TextColorHover>();
  const auto linkBackgroundToButton = [&] {
    setBackgroundColor(StyleLink<BackgroundColor>{own.valueOf<BackgroundColor>()});
  };
  const auto activeBackground = [&] {
    setBackgroundColor(pressed ? own.valueOf<ClickedBackgroundColor>() : own.valueOf<HoveredBackgroundColor>());
  };

  if (!toggled) {
    if (active) {
      setLabelColor(hoverColor != 0 ? hoverColor : own.valueOf<styles::TextColor>());
      activeBackground();
    } else {
      label->resetStyle<styles::TextColor>();
      labelColorLinked = false;
      linkBackgroundToButton();
    }
  } else {
    if (active) {
      setLabelColor(hoverColor != 0 ? hoverColor : own.valueOf<ToggledTextColor>());
    } else {
      label->setStyle<styles::TextColor, ToggledTextColor>(StyleLink<ToggledTextColor>{own.valueOf<ToggledTextColor>()});
      labelColorLinked = true;
    }
    if (toggledInverted) {
      setBackgroundColor(StyleLink<styles::TextColor>{own.valueOf<styles::TextColor>()});
    } else if (active) {
      activeBackground();
    } else {
      linkBackgroundToButton();
    }
  }
  updateIconColor();
}

void TextButton::onHover(MouseEvent&) {
  updateVisuals();
  label->armToolTip(boost::weak_ptr<UIComponent>(self()));
}

void TextButton::onFocus(FocusEvent& event) {
  focused = event.getType() == FocusEvent::Gained;
  updateVisuals();
}

void TextButton::onKey(KeyEvent& event) {
  // Only key code 13 (the Enter named in the class comment) clicks, and only on an enabled,
  // focusable button inside a UI. The click is a synthetic Down event at the button's top-left in
  // window coordinates, emitted straight on `clicked` without going through the click handler.
  if (!enabled || !isFocusable() || event.getKey() != 13 || !getUI()) return;
  MouseEvent click(MouseEvent::Down, 2, 0, toWindow({0, 0}), {0, 0}, event.getModifiers(), nullptr);
  clicked.emit(*this, click);
}

}  // namespace corvalynth::ui
