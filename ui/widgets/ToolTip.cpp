/*
 * Shows a help label for the parent component once the pointer rests on it. While in a UI, the
 * tool tip listens to its parent's move and leave events; each move stamps the time and requests a
 * frame. animationFrame keeps requesting frames until the pointer has been still long enough, then
 * setShown adds the label to the window root. The label is never the tool tip's child, so leaving
 * the parent, leaving the UI and destruction each remove it from the root explicitly.
 */
#include "ui/widgets/ToolTip.h"

#include "sdk/src/common/util/TextUtils.h"
#include "ui/core/TextStylePresets.h"
#include "ui/core/UI.h"
#include "ui/widgets/Label.h"

namespace corvalynth::ui {

namespace {

// The label shows once at least 301 ms have passed since the last move: after a move at 1000 ms, a
// frame at 1250 keeps waiting and a frame at 1301 shows it.
constexpr std::int64_t kRestMs = 301;

}  // namespace

ToolTip::ToolTip() : label(boost::make_shared<Label>()) {
  label->setPadding(3, 6, 3, 6);
  label->setStyles(styleText12);
  label->setStyle<styles::TextColor>(0xFF000000);
  label->setBackgroundColor(0xFFF3EDC4);
  label->setBorderColor(0x20000000);
  label->setShadowSize(3);

  const boost::shared_ptr<UIComponent> owner = self();
  addedToUI.then(owner, [this] { onAddedToUI(); });
  removingFromUI.then(owner, [this] { onRemovingFromUI(); });
}

ToolTip::~ToolTip() {
  // When shown, the label sits in the window root rather than under the tool tip, so it is removed
  // here so it does not outlive the tool tip.
  if (label->getParent()) label->removeFromParent();
}

void ToolTip::setText(const std::wstring& text) {
  label->setText(text);
}

void ToolTip::onAddedToUI() {
  const auto target = getParent();
  if (!target) return;
  hoverHandler.attach(target);
  const boost::shared_ptr<UIComponent> owner = self();
  // The handlers are subscribed with the tool tip as owner, so onRemovingFromUI can disconnect
  // just these handlers.
  target->getMouseEventSlot(MouseEvent::Move, 0).then(owner, this, &ToolTip::onParentMouseMove);
  target->getMouseEventSlot(MouseEvent::Leave, 0).then(owner, this, &ToolTip::onParentMouseLeave);
}

void ToolTip::onRemovingFromUI() {
  if (const auto target = getParent()) {
    hoverHandler.detach();
    const boost::shared_ptr<UIComponent> owner = self();
    target->getMouseEventSlot(MouseEvent::Move, 0).disconnect(owner);
    target->getMouseEventSlot(MouseEvent::Leave, 0).disconnect(owner);
  }
  label->removeFromParent();
}

void ToolTip::onParentMouseMove(MouseEvent&) {
  lastMoveTime = currentTimeMs();
  requestAnimationFrame();
}

void ToolTip::onParentMouseLeave(MouseEvent&) {
  if (label->getUI()) label->removeFromParent();
}

void ToolTip::animationFrame() {
  UIComponent::animationFrame();
  // With no text, or with the pointer off the parent, no frame is requested, so polling stops
  // until the next move.
  if (label->getText().empty() || !hoverHandler.isHovered()) return;
  if (currentTimeMs() - lastMoveTime < kRestMs) {
    requestAnimationFrame();
    return;
  }
  setShown(true);
}

void ToolTip::setShown(bool show) {
  const bool shown = static_cast<bool>(label->getUI());
  // Once shown, the label stays where it first appeared; further rests do nothing until it is
  // hidden.
  if (show && !shown) {
    const auto current = getUI();
    if (!current) return;
    current->getRoot()->addChild(label);
    const gfx::Point pointer = current->getMousePosition();
    label->anchorTopLeft(pointer.x, pointer.y + 20);
  } else if (!show && shown) {
    label->removeFromParent();
  }
}

}  // namespace corvalynth::ui
