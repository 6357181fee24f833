/*
 * Turns host pointer input into MouseEvents routed through the component tree. Moves and button
 * events first refresh which component is hovered, sending Leave and Enter as it changes. They
 * then deliver to the capture holder, else the hovered component, else the unhandled signal.
 * deliverEvent walks the parent chain with the position converted to each component's coordinates,
 * and a press also settles keyboard focus. Capture can pin and hide the cursor, and
 * eventBatchDepth counts nesting so eventsBegin and eventsEnd fire only at the outermost level.
 */
#include <cmath>
#include <vector>

#include "platform/UIWindow.h"
#include "ui/core/Traverser.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"
#include "foundation/loop/MainThread.h"

namespace corvalynth::ui {

namespace {

// One component of a delivery chain with the event position in its own
// coordinates; the entry keeps the component alive until delivery ends.
struct ChainEntry {
  boost::shared_ptr<UIComponent> component;
  gfx::Point local;
};

bool excludedByMetaFilter(const UIComponent& component, const MouseEvent& event) {
  // A filtered component is dropped only when the payload has a tester and that tester rejects the
  // component's styles; with no tester nothing is dropped.
  return component.isMetaModeFiltered() && event.payload->tester && !event.payload->tester->test(component.getStyles());
}

}  // namespace

void UI::beginEventBatch() {
  // Post-increment: the signal fires only when the depth goes from 0 to 1, and endEventBatch
  // mirrors this on the way back to 0.
  if (eventBatchDepth++ == 0) eventsBegin.emit(*this);
}

void UI::endEventBatch() {
  if (--eventBatchDepth == 0) eventsEnd.emit(*this);
}

bool UI::mouseMove(float x, float y) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  const float s = getPixelScale();
  // The delta is taken in pixels against the stored position scaled back up. Example: scale 2,
  // stored x 10, new x 25 gives dx 5.
  return mouseMove(x, y, x - mousePosition.x * s, y - mousePosition.y * s);
}

bool UI::mouseMove(float x, float y, float dx, float dy) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  return inBatch([&] {
    const float s = getPixelScale();
    const auto attached = getWindow();
    // With a hidden-cursor capture and no pointer lock, any report more than 0.01 pixel from the
    // stored spot warps the pointer back. The position stays put and only the given delta reaches
    // the event.
    if (captureHidesCursor && attached && !attached->hasPointerLock()) {
      // Pinned: the pointer stays where the capture began, only deltas flow.
      float px = mousePosition.x * s;
      float py = mousePosition.y * s;
      if (std::fabs(x - px) > 0.01f || std::fabs(y - py) > 0.01f) {
        attached->warpMouse(px, py);
        mousePosition = {px / s, py / s};
      }
    } else {
      mousePosition = {x / s, y / s};
    }
    updateHover();
    const MetaModePayload copy = payloadCopy();
    // The event points at a local copy of the payload taken after updateHover, so the copy lives
    // through delivery; the deltas are divided by the scale into UI units.
    MouseEvent event(MouseEvent::Move, tabletPointer, MouseEvent::kNoButton, mousePosition, {dx / s, dy / s},
                     modifiers, &copy, false);
    sendToPointerTarget(event);
    return event.handled;
  });
}

void UI::sendToPointerTarget(MouseEvent& event) {
  if (const auto holder = captured.lock()) {
    deliverEvent(holder, event);
  } else if (const auto under = hovered.lock()) {
    deliverEvent(under, event);
  } else {
    unhandledMouseEvent[event.type].emit(event);
  }
}

bool UI::sendButtonEvent(int type, int button, gfx::Vector delta, bool directionInverted) {
  return inBatch([&] {
    updateHover();  // a layout change under a still pointer is seen before the press
    const MetaModePayload copy = payloadCopy();
    MouseEvent event(type, tabletPointer, button, mousePosition, delta, modifiers, &copy, directionInverted);
    sendToPointerTarget(event);
    return event.handled;
  });
}

bool UI::mouseDown(int button) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  return sendButtonEvent(MouseEvent::Down, button, {0, 0}, false);
}

bool UI::mouseUp(int button) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  return sendButtonEvent(MouseEvent::Up, button, {0, 0}, false);
}

bool UI::mouseDoubleClick(int button) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  return sendButtonEvent(MouseEvent::DoubleClick, button, {0, 0}, false);
}

bool UI::mouseWheel(gfx::Vector delta, bool directionInverted) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  return sendButtonEvent(MouseEvent::Wheel, MouseEvent::kNoButton, delta, directionInverted);
}

void UI::sendHoverEvent(const boost::shared_ptr<UIComponent>& target, int type, const MetaModePayload* eventPayload) {
  MouseEvent event(type, tabletPointer, MouseEvent::kNoButton, mousePosition, {0, 0}, modifiers, eventPayload, false);
  deliverEvent(target, event);
}

void UI::updateHover() {
  const auto holder = captured.lock();
  auto hit = findHovered(mousePosition);
  // While a capture is held only the holder and its descendants can be hovered.
  if (holder && hit && !hit->isDescendantOf(holder.get(), true)) hit.reset();
  const MetaModePayload copy = payloadCopy();
  const auto old = hovered.lock();
  if (old != hit) {
    // Style changes on the hovered component recompute the cursor through a connection owned by
    // the UI. The connection is cut before the old component gets its Leave.
    const EventOwner self = boost::shared_from_raw(this);
    if (old) {
      old->stylesChangedEvent.disconnect(self);
      sendHoverEvent(old, MouseEvent::Leave, &copy);
    }
    hovered = hit;
    if (hit) {
      sendHoverEvent(hit, MouseEvent::Enter, &copy);
      hit->stylesChangedEvent.then(self, this, &UI::updateCursor);
      updateCursor(*hit);
    }
    hoveredChanged.emit(hit.get());
  }
  // Cleared even when the hovered component did not change.
  hoverDirty = false;
}

void UI::updateCursor(UIComponent& component) {
  const StyleCollection& styles = component.getStyles();
  MouseCursor cursor = MouseCursor::getSystemCursor(SystemMouseCursor::Arrow);
  // In meta mode only the meta-mode cursor style counts; a component without it shows the arrow,
  // not its ordinary cursor.
  if (payload) {
    if (const auto* value = styles.find<styles::MetaModeMouseCursor>()) cursor = value->get();
  } else if (const auto* value = styles.find<styles::MouseCursor>()) {
    cursor = value->get();
  }
  cursorChanged.emit(cursor);
}

boost::shared_ptr<UIComponent> UI::findHovered(gfx::Point point) {
  boost::shared_ptr<UIComponent> result;
  FindHovered finder(point, &result, true);
  traverse(root, finder, true, 0, 0);
  return result;
}

void UI::deliverEvent(const boost::shared_ptr<UIComponent>& target, MouseEvent& event) {
  event.target = target;
  std::vector<ChainEntry> chain;
  if (target) {
    // Each step up adds the child's position to reach the parent's coordinates. Example: event at
    // window x 100, target at window x 80 gives local 20; if the target sits at 30 in its parent,
    // the parent gets 50.
    gfx::Point local = event.position - target->getWindowPosition();
    event.localPosition = local;
    for (auto node = target; node; node = node->getParent()) {
      // A filtered component still adds its offset, so the positions stay right for those above
      // it.
      if (!excludedByMetaFilter(*node, event)) chain.push_back({node, local});
      local += node->getPosition();
    }
  }

  for (auto it = chain.rbegin(); it != chain.rend() && !event.handled; ++it) {
    event.localPosition = it->local;
    event.currentTarget = it->component;
    it->component->getMouseEventSlot(event.type, 1).emit(event);
  }
  if (event.handled) {
    // A press taken during the capture phase moves focus to the root.
    if (event.type == MouseEvent::Down) setFocus(root);
    return;
  }

  // Normal phase; a press walks on up, firing nothing more once handled,
  // until a focusable, mouse-enabled component takes the focus.
  bool focusDecided = false;
  // The first focusable, mouse-enabled component from the target up takes focus even if a handler
  // below it already handled the press. Example: a handled press on a label inside a focusable
  // button still focuses the button.
  for (const ChainEntry& entry : chain) {
    if (!event.handled) {
      event.localPosition = entry.local;
      event.currentTarget = entry.component;
      entry.component->getMouseEventSlot(event.type, 0).emit(event);
    }
    if (focusDecided) {
      if (event.handled) break;
    } else if (event.type == MouseEvent::Down && entry.component->isFocusable() && entry.component->isMouseEnabled()) {
      setFocus(entry.component);
      focusDecided = true;
      if (event.handled) break;
    }
  }
  if (!event.handled) {
    event.currentTarget.reset();
    unhandledMouseEvent[event.type].emit(event);
  }
  // A press with nothing focusable on the chain, or with an empty chain, moves focus to the root.
  if (event.type == MouseEvent::Down && !focusDecided) setFocus(root);
}

void UI::setMouseCapture(const boost::shared_ptr<UIComponent>& component, bool hideCursor) {
  // An existing capture is released first, so the old holder gets CaptureLost before the new one
  // is recorded.
  if (captured.lock()) releaseMouseCapture();
  captured = component;
  captureHidesCursor = hideCursor && !tabletPointer;  // a stylus is never pinned
  captureChanged.emit(component.get(), captureHidesCursor);
  if (captureHidesCursor) {
    if (const auto attached = getWindow()) {
      attached->hideCursor();
      if (attached->hasPointerLock()) attached->setPointerLock(true);
    }
  }
}

void UI::releaseMouseCapture() {
  inBatch([&] {
    const bool wasHidden = captureHidesCursor;
    if (wasHidden) {
      if (const auto attached = getWindow()) {
        attached->showCursor();
        if (attached->hasPointerLock()) attached->setPointerLock(false);
      }
    }
    captureHidesCursor = false;
    if (const auto holder = captured.lock()) {
      // captured is cleared before CaptureLost goes out, and the event is delivered straight to
      // the old holder, so a handler that captures again is not undone.
      captured.reset();
      MouseEvent lost(MouseEvent::CaptureLost, tabletPointer, MouseEvent::kNoButton, mousePosition, {0, 0}, modifiers,
                      &emptyMetaModePayload(), false);
      deliverEvent(holder, lost);
    }
    // Reports the old hidden state so listeners can restore the cursor.
    captureChanged.emit(nullptr, wasHidden);
  });
}

void UI::mouseExit() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  inBatch([&] {
    if (const auto old = hovered.lock()) {
      const MetaModePayload copy = payloadCopy();
      hovered.reset();
      old->stylesChangedEvent.disconnect(boost::shared_from_raw(this));
      sendHoverEvent(old, MouseEvent::Leave, &copy);
      hoveredChanged.emit(nullptr);
    }
    // While a capture is held the last position is kept for the holder; otherwise the position
    // becomes -1, -1.
    if (!captured.lock()) mousePosition = {-1, -1};
  });
}

}  // namespace corvalynth::ui
