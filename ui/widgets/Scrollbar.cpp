/*
 * Keeps a thumb matched to a scroller's view and turns thumb drags into scroll offsets.
 * setScroller subscribes to the scroller's and its content's size and position changes, and each
 * change calls update. update recomputes the thumb from the viewport, content length and content
 * position along the bar's orientation. Press records the offset and pointer position, and each
 * drag sets the offset from those values plus the movement since the press.
 */
#include "ui/widgets/Scrollbar.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "gfx/Color.h"
#include "ui/core/Property.h"
#include "ui/widgets/Scroller.h"

namespace corvalynth::ui {

Scrollbar::Scrollbar() : thumb(new UIComponent), thumbBody(new UIComponent) {
  // The body is painted only; presses go to the thumb, which the drag handler watches.
  thumbBody->setMouseEnabled(false);
  thumb->addChild(thumbBody);
  addChild(thumb);
  dragHandler.attach(thumb);
  const EventOwner me = self();
  dragHandler.dragged.then(me, this, &Scrollbar::onThumbDragged);
  // Hover and press change the thumb colour, so each of these reruns update.
  dragHandler.entered.then(me, [this] { update(); });
  dragHandler.left.then(me, [this] { update(); });
  dragHandler.pressed.then(me, this, &Scrollbar::onThumbPressed);
  dragHandler.released.then(me, [this] { update(); });
  sizeChanged.then(me, [this] { update(); });
  setClipChildren(true);
  update();
}

Scrollbar::~Scrollbar() {
  dragHandler.detach();
}

void Scrollbar::setScroller(const boost::shared_ptr<Scroller>& target) {
  const EventOwner me = self();
  if (const auto previous = scroller.lock()) {
    // Subscriptions are keyed by me, so this removes only this bar's hooks from the old scroller.
    previous->sizeChanged.disconnect(me);
    previous->content->positionChanged.disconnect(me);
    previous->content->sizeChanged.disconnect(me);
  }
  scroller = target;
  if (!target) return;
  target->sizeChanged.then(me, [this] { update(); });
  target->content->positionChanged.then(me, [this] { update(); });
  target->content->sizeChanged.then(me, [this] { update(); });
}

void Scrollbar::update() {
  const auto linked = scroller.lock();
  if (!linked) return;

  const bool active = dragHandler.isButtonDown() || dragHandler.isHovered();
  const std::uint32_t colour =
      active ? getStyles().valueOf<styles::EncoderColor>()
             : gfx::ColorSetA(getStyles().valueOf<styles::MainBackgroundColor>(), 0x80);
  thumbBody->setBackgroundColor(colour);

  const float viewport = along(linked->getSize());
  const float contentLength = along(linked->content->getSize());
  const float contentPosition = along(linked->content->getPosition());
  const float barLength = along(size);
  const float barWidth = across(size);
  if (contentLength > viewport) {
    thumb->setVisibility(Visible);
    float relativeLength = 1;
    float relativeStart = 0;
    // Example: viewport 200, content 800 at position -300, bar 200. Length 0.25 and start 0.375
    // give a thumb at 75 that is 50 long.
    if (viewport > 0 && contentLength > 0) {
      relativeLength = std::min(viewport / contentLength, 1.0f);
      relativeStart = -contentPosition / contentLength;
    }
    if (orientation == Vertical) {
      thumb->anchorTopLeft(0, relativeStart * barLength);
      thumb->setFixedSize(barWidth, relativeLength * barLength);
    } else {
      thumb->anchorTopLeft(relativeStart * barLength, 0);
      thumb->setFixedSize(relativeLength * barLength, barWidth);
    }
    return;
  }
  // Content that fits leaves no thumb unless autoHide is off, in which case the thumb covers the
  // whole bar.
  if (autoHide) {
    thumb->setVisibility(Collapsed);
  } else {
    thumb->setVisibility(Visible);
    thumb->anchorTopLeft(0, 0);
    thumb->setFixedSize(size);
  }
  repaint();
}

void Scrollbar::propertiesChanged(ChangeSet& set) {
  UIComponent::propertiesChanged(set);
  if (stylesChanged(set) || set.contains(&autoHide)) update();
  if (set.contains(&thumbCornerRadius)) thumbBody->setCornerRadius(thumbCornerRadius);
  // The bar takes kThickness across and is free along, and the body's insets swap with the axis.
  if (set.contains(&orientation)) {
    if (orientation == Vertical) {
      setFixedWidth(kThickness);
      clearFixedHeight();
      thumbBody->anchorAll(1, 3, 1, 3);
    } else {
      clearFixedWidth();
      setFixedHeight(kThickness);
      thumbBody->anchorAll(3, 1, 3, 1);
    }
    update();
  }
}

void Scrollbar::onThumbPressed(DragHandler&, MouseEvent& event) {
  const auto linked = scroller.lock();
  if (!linked) return;
  // Drags are measured from the press, so rounding does not build up over many drag events.
  pressOffset = linked->targetOffset;
  pressPosition = along(event.getPosition());
}

void Scrollbar::onThumbDragged(DragHandler&, MouseEvent& event) {
  const auto linked = scroller.lock();
  if (!linked) return;
  const float viewport = along(linked->getSize());
  const float contentLength = along(linked->content->getSize());
  const float barLength = along(size);
  // Content pixels per pixel of thumb movement: N / L. Content that fits
  // (N <= V) has nothing to scroll, and the formula would divide by zero or
  // by a negative number: such drags are ignored.
  if (viewport > 0 && barLength > 0 && contentLength > viewport) {
    const float moved = along(event.getPosition()) - pressPosition;
    // The expression reduces to N × moved / L. Example: content 800, bar 200, moved 10 gives delta
    // 40, the offset moving 40 from its value at the press.
    const float delta = ((contentLength - viewport) * moved) / (barLength * (1 - viewport / contentLength));
    linked->setScrollOffset(pressOffset - delta, false);
  }
  update();
}

VScrollbar::VScrollbar() { writeProperty(*this, orientation, Vertical); }

VScrollbar::~VScrollbar() = default;

boost::shared_ptr<VScrollbar> VScrollbar::attachTo(const boost::shared_ptr<Scroller>& scroller) {
  auto bar = boost::make_shared<VScrollbar>();
  // Top, bottom and right anchors stretch the bar along the scroller's right edge.
  bar->anchorTop(0);
  bar->anchorBottom(0);
  bar->anchorRight(0);
  bar->setScroller(scroller);
  // The bar is added to the scroller after linking, so it follows the scroller from its first
  // change.
  scroller->addChild(bar);
  return bar;
}

}  // namespace corvalynth::ui
