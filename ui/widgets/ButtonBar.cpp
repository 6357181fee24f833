/*
 * Builds the footer strip: a spinner and a status label are added first, and addButton appends
 * buttons after them on the right. Setting busy shows or collapses the spinner and shifts the left
 * padding to suit.
 */
#include "ui/widgets/ButtonBar.h"

#include "ui/core/TextStylePresets.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth::ui {

ButtonBar::ButtonBar() {
  // Alpha 0x80 over black gives the half-transparent dark band.
  setBackgroundColor(0x80000000);
  setPadding(0, 40, 0, 40);
  spacing = 20;
  setStyles(styleText22);
  setStyle<styles::TextWeight>(0);
  setFixedHeight(56);

  spinner = boost::make_shared<ProgressSpinner>();
  spinner->setHorizontalSizing(SizingStart);
  spinner->setVerticalSizing(SizingCentre);
  spinner->setFixedSize(32, 32);
  // The spinner is a child even when hidden; propertiesChanged only switches its visibility.
  addChild(spinner);

  statusLabel = boost::make_shared<Label>();
  statusLabel->setHorizontalSizing(SizingFill);
  statusLabel->setVerticalSizing(SizingCentre);
  addChild(statusLabel);
}

ButtonBar::~ButtonBar() = default;

boost::shared_ptr<TextButton> ButtonBar::addButton(bool primary) {
  auto button = boost::make_shared<TextButton>();
  button->setVerticalSizing(SizingCentre);
  button->setPaddingLeft(20);
  button->setPaddingRight(20);
  button->setFixedHeight(36);
  if (primary) button->setStyles(primaryButtonStyle());
  // Buttons follow the spinner and label, so they appear in the order added, to the right of the
  // filling label.
  addChild(button);
  return button;
}

void ButtonBar::setText(const std::wstring& value) {
  statusLabel->setText(value);
}

void ButtonBar::propertiesChanged(ChangeSet& changed) {
  HListContainer::propertiesChanged(changed);
  if (changed.contains(&busy)) {
    spinner->setVisibility(busy ? Visible : Collapsed);
    // The left padding falls from 40 to 20 while the spinner shows, so the spinner sits closer to
    // the edge.
    setPaddingLeft(busy ? 20 : 40);
  }
}

}  // namespace corvalynth::ui
