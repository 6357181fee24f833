/*
 * Builds a fixed-width loading indicator from a vertical list holding a label above a progress
 * spinner. Text set on the indicator is passed straight to that label.
 */
#include "ui/widgets/LoadingIcon.h"

#include "ui/core/TextStylePresets.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"
#include "ui/widgets/ProgressSpinner.h"

namespace corvalynth::ui {

LoadingIcon::LoadingIcon() {
  setContentWidth(100);
  auto list = boost::make_shared<VListContainer>();
  // The list fills the icon, so the label and spinner are centred within the 100-unit content
  // width.
  list->anchorAll(0);
  list->spacing = 10;

  label = boost::make_shared<Label>();
  label->setHorizontalSizing(SizingCentre);
  label->anchorBottom(0);
  label->setStyles(styleText22);
  label->setStyle<styles::TextWeight>(0);
  list->addChild(label);

  auto spinner = boost::make_shared<ProgressSpinner>();
  spinner->setHorizontalSizing(SizingCentre);
  spinner->anchorTop(0);
  list->addChild(spinner);

  addChild(list);
}

void LoadingIcon::setText(const std::wstring& text) {
  // Only the label's text changes; its styles stay as set in the constructor.
  label->setText(text);
}

}  // namespace corvalynth::ui
