/*
 * Builds a shut, collapsed banner on the alert colour that holds one word-wrapping label, and
 * setText opens it for a non-empty text and shuts it for an empty one.
 */
#include "ui/widgets/WarningContainer.h"

#include <boost/make_shared.hpp>

#include "ui/core/TextStylePresets.h"
#include "ui/widgets/Label.h"

namespace corvalynth::ui {

WarningContainer::WarningContainer() {
  setStyles(styleText22);
  setStyle<styles::TextWeight>(0);
  setBackgroundColor(StyleLink<styles::AlertColor>{getStyles().valueOf<styles::AlertColor>()});
  setPadding(10, 20, 10, 20);
  setExpanded(false, true);
  setVisibility(Collapsed);
  // The label takes the container's full width and wraps words to it, starting each line at the
  // start edge.
  label = boost::make_shared<Label>();
  label->alignment = Label::AlignStart;
  label->overflowMode = Label::WordWrap;
  label->setHorizontalSizing(SizingFill);
  addChild(label);
}

WarningContainer::~WarningContainer() = default;

void WarningContainer::setText(const std::wstring& value) {
  // An empty text closes the container over the old message.
  if (!value.empty()) label->setText(value);
  setExpanded(!value.empty(), false);
}

}  // namespace corvalynth::ui
