/*
 * Builds the labels, buttons and scrolling frame that the diagnostic screens share. Each factory
 * returns a freshly configured widget, while the frame adds itself to the given screen and hands
 * back only its button.
 */
#include "screens/diagnostics/ScreenBlocks.h"

#include <boost/make_shared.hpp>

#include "ui/core/TextStylePresets.h"
#include "ui/widgets/ButtonBar.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"
#include "ui/widgets/Scrollbar.h"
#include "ui/widgets/Scroller.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth::ui {

namespace {

// Shared base of the paragraph and the plain label: it fills the width, starts at the leading edge
// and wraps at word boundaries. `markup` decides whether the text is parsed for mark-up or shown
// literally.
boost::shared_ptr<Label> makeWrappedLabel(const std::wstring& text, bool markup) {
  auto label = boost::make_shared<Label>();
  label->setHorizontalSizing(SizingFill);
  label->setAlignment(Label::AlignStart);
  label->setOverflowMode(Label::WordWrap);
  label->setMarkupEnabled(markup);
  label->setText(text);
  return label;
}

}  // namespace

boost::shared_ptr<Label> makeTitle(const std::wstring& text) {
  auto label = boost::make_shared<Label>();
  label->setStyles(titleStyle());
  label->setText(text);
  label->setPadding(70, 65, 20, 65);
  return label;
}

boost::shared_ptr<Label> makeParagraph(const std::wstring& text) {
  auto label = makeWrappedLabel(text, true);
  label->setPadding(20, 65, 10, 65);
  return label;
}

boost::shared_ptr<Label> makePlainLabel(const std::wstring& text) {
  return makeWrappedLabel(text, false);
}

boost::shared_ptr<TextButton> makeActionButton(const std::wstring& text) {
  auto button = boost::make_shared<TextButton>();
  button->setStyles(primaryButtonStyle());
  button->setHorizontalSizing(SizingStart);
  button->setVerticalSizing(SizingStart);
  button->setPaddingLeft(20);
  button->setPaddingRight(20);
  button->setFixedHeight(36);
  button->setText(text);
  return button;
}

// Children of the outer list are added in order, so the scroller comes first and the button bar
// sits below it.
boost::shared_ptr<TextButton> buildScrollingFrame(UIComponent& screen, const boost::shared_ptr<UIComponent>& content) {
  auto outer = boost::make_shared<VListContainer>();
  outer->anchorAll(0);
  auto scroller = boost::make_shared<Scroller>(Vertical);
  scroller->anchorAll(0);
  scroller->content->setHorizontalSizing(SizingFill);
  scroller->content->addChild(content);
  // The vertical scrollbar is attached to the scroller before the scroller joins the outer list.
  VScrollbar::attachTo(scroller);
  outer->addChild(scroller);
  auto buttons = boost::make_shared<ButtonBar>();
  buttons->setHorizontalSizing(SizingFill);
  // `addButton(true)` adds the primary button; the caller wires up its click through the returned
  // pointer.
  auto doneButton = buttons->addButton(true);
  doneButton->setText(L"Done");
  outer->addChild(buttons);
  // Only here does the frame join `screen`; nothing else about the layout is returned to the
  // caller.
  screen.addChild(outer);
  return doneButton;
}

}  // namespace corvalynth::ui
