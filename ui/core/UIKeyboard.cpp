/*
 * Routes keyboard and window-focus input from the host into the component tree. Each key entry
 * point builds a KeyEvent inside an event batch and hands it to deliverEvent. deliverEvent walks
 * from the root down to the target in the capture phase, then back up in the normal phase, then
 * reaches the unhandled signal. A live capture holder takes key events ahead of the focused
 * component, and an unhandled Tab down on the focused side moves focus through tabNavigate. The
 * modifiers member is shared state: modifiersChanged updates it and every later event copies it.
 */
#include <algorithm>
#include <vector>

#include "ui/core/Traverser.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"
#include "foundation/loop/MainThread.h"

namespace corvalynth::ui {

boost::shared_ptr<UIComponent> UI::keyTarget() const {
  // A live capture holder wins over the focused component; with neither, an empty pointer comes
  // back and delivery goes straight to the unhandled signal.
  if (auto holder = captured.lock()) return holder;
  return focused.lock();
}

void UI::deliverEvent(const boost::shared_ptr<UIComponent>& target, KeyEvent& event) {
  event.target = target;
  std::vector<boost::shared_ptr<UIComponent>> chain;
  // The chain runs target first, root last; a null target leaves it empty.
  for (auto node = target; node; node = node->getParent()) chain.push_back(node);
  // Slot 1 handlers run from the root down, so ancestors can intercept first; a handled mark stops
  // this loop and skips the next one.
  for (auto it = chain.rbegin(); it != chain.rend() && !event.handled; ++it) {
    event.currentTarget = *it;
    (*it)->getKeyEventSlot(event.type, 1).emit(event);
  }
  for (auto it = chain.begin(); it != chain.end() && !event.handled; ++it) {
    event.currentTarget = *it;
    (*it)->getKeyEventSlot(event.type, 0).emit(event);
  }
  if (!event.handled) {
    event.currentTarget.reset();
    unhandledKeyEvent[event.type].emit(event);
  }
}

bool UI::keyDown(int key) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  return inBatch([&] {
    KeyEvent event = KeyEvent::keyDown(modifiers, key);
    if (const auto holder = captured.lock()) {
      deliverEvent(holder, event);  // no Tab navigation while captured
      return event.handled;
    }
    deliverEvent(focused.lock(), event);
    // Shift held means backward: Tab alone calls tabNavigate(true), Shift+Tab calls
    // tabNavigate(false). A successful move counts as handled even though no handler marked the
    // event.
    if (!event.handled && key == keys::Tab) {
      if (tabNavigate(!event.hasModifiers(ModifierKeys(ModifierKeys::Shift)))) return true;
    }
    return event.handled;
  });
}

bool UI::keyUp(int key) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  return inBatch([&] {
    KeyEvent event = KeyEvent::keyUp(modifiers, key);
    deliverEvent(keyTarget(), event);
    return event.handled;
  });
}

bool UI::keyChar(char32_t character) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  return inBatch([&] {
    KeyEvent event = KeyEvent::character(modifiers, character);
    deliverEvent(keyTarget(), event);
    return event.handled;
  });
}

bool UI::modifiersChanged(int bits) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  // Repeated reports of the same bits emit no signal and no event, and return false.
  if (ModifierKeys(bits) == modifiers) return false;
  return inBatch([&] {
    modifiers = ModifierKeys(bits);
    modifierKeysChanged.emit(modifiers);
    KeyEvent event = KeyEvent::modifiersChanged(modifiers);
    deliverEvent(keyTarget(), event);
    return event.handled;
  });
}

// Only records the window's activation and tells listeners; component focus is left as it is.
void UI::windowFocusGained() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  windowFocused = true;
  focusGained.emit(*this);
}

void UI::windowFocusLost() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  windowFocused = false;
  focusLost.emit(*this);
}

boost::shared_ptr<UIComponent> UI::tabNavigate(bool forward) {
  const auto current = focused.lock();
  if (!current) return {};
  int reference = current->getTabIndex();
  UIComponent* anchor = current.get();
  for (auto scope = current; scope; scope = scope->getParent()) {
    if (scope->isFocusScope()) {
      std::vector<boost::shared_ptr<UIComponent>> items;
      CollectTabItems collect(&items);
      traverse(scope, collect, false, 0, 0);
      const int direction = forward ? 1 : -1;
      if (!forward) std::reverse(items.begin(), items.end());
      // Reversing before the stable sort keeps equal indexes in reverse tree order when going
      // backward, and the negated key sorts indexes descending. Example: items A2, B1, C2 give B,
      // A, C forward and C, A, B backward.
      std::stable_sort(items.begin(), items.end(), [direction](const auto& a, const auto& b) {
        return direction * a->getTabIndex() < direction * b->getTabIndex();
      });
      boost::shared_ptr<UIComponent> next;
      for (std::size_t i = 0; i < items.size() && !next; ++i) {
        const int index = items[i]->getTabIndex();
        // The next item is the first one past the reference in the chosen direction, or an
        // equal-index item right after the anchor. Example: forward from anchor A in sorted 1, A2,
        // B2, 3 picks B; from anchor B it picks 3.
        if (direction * index > direction * reference || (index == reference && i > 0 && items[i - 1].get() == anchor)) {
          next = items[i];
        }
      }
      // An empty item list leaves focus where it is and returns null.
      if (!next && !items.empty()) next = items.front();  // wrap around
      if (next) setFocus(next);
      return next;
    }
    // A focused component outside the Tab order is placed by its nearest
    // ancestor in it.
    if (reference == -1 && scope->isFocusable() && scope->getTabIndex() != -1) {
      reference = scope->getTabIndex();
      anchor = scope.get();
    }
  }
  // With no focus scope among the ancestors nothing moves and null is returned, so keyDown falls
  // back to the handled flag.
  return {};
}

}  // namespace corvalynth::ui
