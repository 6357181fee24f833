/*
 * Builds the dialog as a black, centred panel with a warning icon and a vertical body column:
 * heading, message, a collapsed scrolling details block, support line, details toggle, and a row
 * with the copy button and, unless fatal, an Ok button. Both the summary and the full text pass
 * through withoutSessionIds once, before anything is built. The label, the details block and the
 * clipboard copy therefore all get the same masked strings. withoutSessionIds applies
 * maskSessionId first, then replaces every literal occurrence of the live session's id.
 */
#include "screens/installer/ErrorDialog.h"

#include <boost/make_shared.hpp>

#include "BuildInfo.h"
#include "platform/Clipboard.h"
#include "screens/installer/ScreenHelpers.h"
#include "server/HTTPRequestTask.h"
#include "server/Session.h"
#include "ui/core/Insets.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/TextStylePresets.h"
#include "ui/widgets/ExpandContainer.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"
#include "ui/widgets/Scrollbar.h"
#include "ui/widgets/Scroller.h"
#include "ui/widgets/TextButton.h"
#include "ui/widgets/VectorDrawing.h"

namespace corvalynth::ui {

std::wstring withoutSessionIds(const std::wstring& text) {
  std::wstring result = maskSessionId(text);
  const boost::shared_ptr<Session> session = Session::get();
  const std::wstring id = session ? session->id() : std::wstring();
  // No session, or a session with an empty id, leaves the maskSessionId result as it is; an empty
  // id would otherwise match at every position.
  if (id.empty()) return result;
  // The next search starts 3 characters past the match, just after the inserted "***", so text
  // already replaced is never searched again; e.g. with id "abcd", "x abcd y" becomes "x *** y"
  // and the search resumes at index 5.
  for (std::size_t at = result.find(id); at != std::wstring::npos; at = result.find(id, at + 3)) {
    result.replace(at, id.size(), L"***");
  }
  return result;
}

namespace {

// The shared look of the toggle and copy links: underlined emphasis, placed at the start
// horizontally and centred vertically.
boost::shared_ptr<TextButton> linkButton(const wchar_t* text) {
  auto button = boost::make_shared<TextButton>();
  button->setStyles(underlinedEmphasisStyle());
  button->setHorizontalSizing(SizingStart);
  button->setVerticalSizing(SizingCentre);
  button->setText(text);
  return button;
}

}  // namespace

ErrorDialog::ErrorDialog(const Error& error, bool fatal) {
  setHorizontalSizing(SizingCentre);
  setVerticalSizing(SizingCentre);
  setStyle<styles::TextColor>(0xFFFFFFFF);
  setBackgroundColor(0xFF000000);
  setPadding(20, 40, 20, 40);

  // Computed once and reused: `details` is captured by value below, so the clipboard receives the
  // same masked text the label shows.
  const ErrorUserText text = error.toUserText();
  const std::wstring message = withoutSessionIds(text.summary);
  const std::wstring details = withoutSessionIds(text.full);

  auto icon = boost::make_shared<VectorDrawing>();
  icon->loadResource(L"icons/warning.vec");
  icon->anchorTopLeft(5, 8);
  addChild(icon);

  auto body = boost::make_shared<VListContainer>();
  body->setSpacing(20);
  body->anchorLeftRight(50, 50);
  body->setHorizontalSizing(SizingFill);

  auto heading = boost::make_shared<Label>();
  heading->setStyles(titleStyle());
  heading->setText(L"Something went wrong.");
  body->addChild(heading);

  messageLabel = literalLabel(message);
  messageLabel->setFixedWidth(350);
  body->addChild(messageLabel);

  detailsBlock = boost::make_shared<ExpandContainer>();
  detailsBlock->setHorizontalSizing(SizingFill);
  auto scroller = boost::make_shared<Scroller>(Vertical);
  scroller->setHorizontalSizing(SizingFill);
  scroller->setFitContentWidth(true);
  scroller->setFitContentHeight(true);
  scroller->setMaxHeight(200);
  scroller->content->setHorizontalSizing(SizingFill);
  detailsLabel = literalLabel(details);
  detailsLabel->setPadding(10, 13, 10, 13);
  detailsLabel->setStyles(styleMono12);
  detailsLabel->setHorizontalSizing(SizingFill);
  detailsLabel->setAlignment(Label::AlignStart);
  detailsLabel->setOverflowMode(Label::WordWrap);
  scroller->content->addChild(detailsLabel);
  VScrollbar::attachTo(scroller);
  detailsBlock->addChild(scroller);
  // The block starts collapsed; only the toggle's handler below opens or closes it.
  detailsBlock->setExpanded(false, true);
  body->addChild(detailsBlock);

  body->addChild(literalLabel(std::wstring(L"If the problem persists, please contact ") + kSupportAddress));

  toggleButton = linkButton(L"Show details");
  // The handler is tied to the dialog's lifetime. The toggle button is captured weakly because the
  // lambda lives in that button's own clicked slot, and a shared capture would let the button hold
  // itself.
  toggleButton->clicked.then(boost::shared_from_raw(this),
                             [block = detailsBlock, toggle = boost::weak_ptr<TextButton>(toggleButton)] {
                               // The new state is read from the block itself rather than from a
                               // separate flag, so the label and the block cannot disagree.
                               const bool expand = !block->isExpanded();
                               if (auto button = toggle.lock()) button->setText(expand ? L"Hide details" : L"Show details");
                               block->setExpanded(expand, false);
                             });
  body->addChild(toggleButton);

  auto row = boost::make_shared<UIComponent>();
  row->setHorizontalSizing(SizingFill);
  copyButton = linkButton(L"Copy error message to clipboard");
  copyButton->clicked.then(boost::shared_from_raw(this), [details] { platform::setClipboardText(details); });
  row->addChild(copyButton);
  // A fatal dialog gets no Ok button, so getOkButton stays empty and the user cannot dismiss it.
  if (!fatal) {
    okButton = boost::make_shared<TextButton>();
    okButton->setStyles(primaryButtonStyle());
    okButton->setHorizontalSizing(SizingEnd);
    okButton->setVerticalSizing(SizingCentre);
    okButton->setPaddingLeft(20);
    okButton->setPaddingRight(20);
    okButton->setFixedHeight(36);
    okButton->setText(L"Ok");
    // Removing the dialog from its parent is the only way this dialog closes itself.
    okButton->clicked.then(boost::shared_from_raw(this), [this] { removeFromParent(); });
    row->addChild(okButton);
  }
  body->addChild(row);
  addChild(body);
}

ErrorDialog::~ErrorDialog() = default;

}  // namespace corvalynth::ui
