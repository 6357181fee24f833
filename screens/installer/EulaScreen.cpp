/*
 * Builds the licence screen as a column that fills the screen: a vertical scroller over a heading
 * and the word-wrapped agreement text, followed by a button bar with one Accept button. The
 * agreement is read from the bundled resource and widened from UTF-8. Accept only emits `accepted`
 * with the screen itself; what follows is left to the listener.
 */
#include "screens/installer/EulaScreen.h"

#include <boost/make_shared.hpp>

#include "foundation/files/Resource.h"
#include "sdk/src/common/util/TextUtils.h"
#include "ui/core/Insets.h"
#include "ui/core/TextStylePresets.h"
#include "ui/widgets/ButtonBar.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"
#include "ui/widgets/Scrollbar.h"
#include "ui/widgets/Scroller.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth::ui {

EulaScreen::EulaScreen() {
  setBackgroundColor(0xFF222222);
  auto column = boost::make_shared<VListContainer>();
  column->anchorAll(0);

  auto scroller = boost::make_shared<Scroller>(Vertical);
  scroller->anchorAll(0);
  scroller->content->setHorizontalSizing(SizingFill);
  auto text = boost::make_shared<VListContainer>();
  text->setHorizontalSizing(SizingFill);

  auto heading = boost::make_shared<Label>();
  heading->setStyles(titleStyle());
  heading->setText(L"The boring (but important) bits");
  heading->setPadding(70, 65, 20, 65);
  text->addChild(heading);

  agreement = boost::make_shared<Label>();
  agreement->setHorizontalSizing(SizingFill);
  agreement->setPadding(20, 65, 70, 65);
  agreement->setAlignment(Label::AlignStart);
  agreement->setOverflowMode(Label::WordWrap);
  // Loaded once at construction, so a changed resource is not picked up while the screen lives.
  agreement->setText(utf8ToWide(Resource::load(L"EULA.txt").data()));
  text->addChild(agreement);
  scroller->content->addChild(text);

  // The scrollbar is attached before the scroller joins the column.
  VScrollbar::attachTo(scroller);
  column->addChild(scroller);

  auto buttons = boost::make_shared<ButtonBar>();
  buttons->setHorizontalSizing(SizingFill);
  acceptButton = buttons->addButton(true);
  acceptButton->setText(L"Accept");
  acceptButton->clicked.then(boost::shared_from_raw(this), this, &EulaScreen::onAccept);
  column->addChild(buttons);
  addChild(column);
}

EulaScreen::~EulaScreen() = default;

// There is no guard against repeated presses, so every press emits again, and the listener must
// cope with repeats.
void EulaScreen::onAccept() {
  accepted.emit(*this);
}

}  // namespace corvalynth::ui
