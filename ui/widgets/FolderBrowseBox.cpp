/*
 * Builds the path field and its folder button and relays their events: each text change of the
 * edit box is passed on as pathChanged, a click runs browse, and the invalid property recolours
 * the field's frame. The edit box sits in a horizontal scroller it is linked to, so a long path
 * scrolls sideways.
 */
#include "ui/widgets/FolderBrowseBox.h"

#include "platform/DesktopServices.h"
#include "platform/UIWindow.h"
#include "sdk/src/common/util/TextUtils.h"
#include "ui/core/UI.h"
#include "ui/widgets/EditBox.h"
#include "ui/widgets/Scroller.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth::ui {

namespace {
constexpr std::uint32_t kFieldColor = 0xFFFFFFFF;
constexpr std::uint32_t kFieldBorderColor = 0xFF000000;
constexpr std::uint32_t kInvalidFieldColor = 0xFF9A6767;
constexpr std::uint32_t kInvalidFieldBorderColor = 0xFF890000;
}  // namespace

FolderBrowseBox::FolderBrowseBox() {
  frame = boost::make_shared<UIComponent>();
  frame->setPadding(3, 5, 3, 5);
  frame->setHorizontalSizing(SizingFill);
  frame->setVerticalSizing(SizingCentre);
  frame->setStyle<styles::TextColor>(0xFF000000);

  const auto scroller = boost::make_shared<Scroller>(Horizontal);
  scroller->anchorAll(0, 20, 0, 0);
  scroller->setVerticalSizing(SizingCentre);
  frame->addChild(scroller);

  editBox = boost::make_shared<EditBox>();
  // A width far beyond the field's lets the horizontal scroller, not the box, decide which part of
  // a long path shows.
  editBox->setFixedWidth(10000);
  editBox->setMultiLine(false);
  // Enter and Tab travel on to the parents.
  editBox->setDisabledKeys(EditBox::DisableEnter | EditBox::DisableTab);
  scroller->content->addChild(editBox);
  editBox->setScroller(scroller);
  addChild(frame);

  const auto button = boost::make_shared<TextButton>();
  button->setIcon(L"icons/folder.vec");
  button->anchorLeftRight(5, 5);
  button->setHorizontalSizing(SizingCentre);
  button->setVerticalSizing(SizingCentre);
  addChild(button);

  // Both subscriptions are made with this box as their owner.
  const boost::shared_ptr<UIComponent> owner = self();
  editBox->textChanged.then(owner, [this] { pathChanged.emit(*this); });
  button->clicked.then(owner, this, &FolderBrowseBox::browse);
}

FolderBrowseBox::~FolderBrowseBox() = default;

void FolderBrowseBox::setPath(const std::string& path) {
  editBox->setText(utf8ToWide(path));
  // The caret the edit box keeps in view goes to the start too, or its
  // reveal would scroll a long path to its end again.
  editBox->setCaret(0, false);
  // The scroller is held weakly, so it is scrolled only while it still exists.
  if (const boost::shared_ptr<Scroller> scroller = editBox->scroller.lock()) scroller->scrollTo(0);
}

void FolderBrowseBox::browse() {
  const boost::shared_ptr<UI> owner = getUI();
  if (!owner) return;
  const boost::shared_ptr<platform::UIWindow> window = owner->getWindow();
  if (!window) return;
  // Holding a shared pointer to the box keeps it alive until the chooser returns, even if it is
  // taken out of the UI meanwhile.
  const boost::shared_ptr<UIComponent> keepAlive = self();
  const std::string chosen = platform::desktopServices().chooseFolder(
      L"Select folder", wideToUtf8(editBox->getText()), window->getNativeView());
  // An empty answer leaves the field and its text as they were.
  if (chosen.empty()) return;
  setPath(chosen);
  // When the chosen path differs from the text, setText has already fired textChanged, which the
  // relay turned into pathChanged, so listeners get it twice.
  pathChanged.emit(*this);
}

void FolderBrowseBox::propertiesChanged(ChangeSet& changed) {
  HListContainer::propertiesChanged(changed);
  // Only a change of invalid recolours the frame; the base class above handles the rest.
  if (!changed.contains(&invalid)) return;
  frame->setBackgroundColor(invalid ? kInvalidFieldColor : kFieldColor);
  frame->setBorderColor(invalid ? kInvalidFieldBorderColor : kFieldBorderColor);
}

}  // namespace corvalynth::ui
