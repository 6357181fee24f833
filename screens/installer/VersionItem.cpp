/*
 * A clickable row of the release list, made of a check mark and a label with the formatted version
 * and a suffix. Selection fades the check mark and blends the whole row between its dimmed and
 * full colours over 0.1 s, using the SelectionDimming helpers on each animation frame. Hovering
 * tints the background, and a click emits clicked with the row.
 */
#include "screens/installer/VersionItem.h"

#include <boost/make_shared.hpp>

#include "screens/installer/ScreenHelpers.h"
#include "screens/installer/SelectionDimming.h"
#include "sdk/src/common/util/TextUtils.h"
#include "sdk/src/common/util/Version.h"
#include "ui/core/Insets.h"
#include "ui/core/MouseCursor.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/TextStylePresets.h"
#include "ui/widgets/FadeContainer.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"
#include "ui/widgets/VectorDrawing.h"

namespace corvalynth::ui {

namespace {
constexpr float kSelectionSeconds = 0.1f;
constexpr std::uint32_t kHoverTint = 0x10FFFFFF;
}  // namespace

VersionItem::VersionItem() {
  auto row = boost::make_shared<HListContainer>();
  row->setFixedWidth(400);

  checkMark = boost::make_shared<FadeContainer>();
  checkMark->setPadding(2, 10, 2, 10);
  checkMark->setHorizontalSizing(SizingCentre);
  checkMark->setVerticalSizing(SizingCentre);
  checkMark->duration = kSelectionSeconds;
  checkMark->fadeTo(0, true);
  auto icon = boost::make_shared<VectorDrawing>();
  icon->loadResource(L"icons/done.vec");
  checkMark->addChild(icon);
  row->addChild(checkMark);

  label = boost::make_shared<Label>();
  label->setStyles(versionHeadingStyle());
  label->setVerticalSizing(SizingCentre);
  row->addChild(label);
  addChild(row);

  setPadding(5);
  // Children take no mouse input, so hover and clicks reach the row's clickHandler.
  setChildrenMouseEnabled(false);

  // setSelected starts a fade; the fields below replace it with a finished animation at level 0,
  // so a new row is drawn dimmed at once.
  setSelected(false);
  selectionStart = 0;
  selectionTarget = 0;
  selectionDuration = 0;
  selectionStartTime = currentTimeMs();
  animationFrame();

  setStyle<styles::MouseCursor>(MouseCursor::getSystemCursor(SystemMouseCursor::PointingHand));
  const boost::shared_ptr<UIComponent> owner = self();
  clickHandler.attach(owner);
  clickHandler.hoverChanged.then(owner, this, &VersionItem::onHoverChanged);
  clickHandler.clicked.then(owner, this, &VersionItem::onClick);
}

VersionItem::~VersionItem() = default;

float VersionItem::selectionValue() const {
  return animatedLevel(selectionStart, selectionTarget, selectionDuration, selectionStartTime, currentTimeMs());
}

void VersionItem::setSelected(bool value) {
  selected = value;
  // Starting from the current level keeps a reversal smooth. For example, deselecting 40 ms into a
  // select starts the fade back from 0.4.
  selectionStart = selectionValue();
  selectionTarget = value ? 1.0f : 0.0f;
  selectionDuration = kSelectionSeconds;
  selectionStartTime = currentTimeMs();
  checkMark->fadeTo(value ? 1.0f : 0.0f, false);
  requestAnimationFrame();
}

void VersionItem::animationFrame() {
  applySelectionDimming(*this, selectionValue());
  // Frames are requested only until the duration has passed; the last one lands on the target.
  if (levelAnimationRunning(selectionDuration, selectionStartTime, currentTimeMs())) requestAnimationFrame();
}

void VersionItem::setRelease(const Release& value) {
  // A release with the same version changes nothing, even if its other fields differ.
  if (value.version == release.version) return;
  release = value;
  markChanged(&release);
  repaint();
}

void VersionItem::setSuffix(const std::wstring& value) {
  writeProperty(*this, suffix, value);
}

void VersionItem::propertiesChanged(ChangeSet& changed) {
  UIComponent::propertiesChanged(changed);
  // Only a suffix change rewrites the label; setRelease alone leaves the text as it is, and
  // version 0 shows the suffix alone.
  if (changed.contains(&suffix)) {
    label->setText((release.version != 0 ? formatVersion(release.version) : std::wstring()) + suffix);
  }
}

void VersionItem::onHoverChanged() {
  setBackgroundColor(clickHandler.isHovered() ? kHoverTint : 0);
}

void VersionItem::onClick() {
  clicked.emit(*this);
}

}  // namespace corvalynth::ui
