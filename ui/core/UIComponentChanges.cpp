// Change tracking of UIComponent: marks, watchers, the update step and
// animation frames.
#include <algorithm>
#include <utility>

#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

// Adds the key to the pending change set, then asks the UI to run this component's update step,
// where applyChanges consumes the set.
void UIComponent::markChanged(const void* key) {
  changes.add(key);
  // The key is already in the set, so a component still queued in a UI that exists needs no second
  // request.
  if (scheduledIn && !ui.expired()) return;  // queued in its UI already
  if (auto current = getUI()) current->scheduleUpdate(self());
}

EventSlot<UIComponent&>& UIComponent::watch(std::vector<const void*> keys) {
  // Sorting makes the key order irrelevant, so {a, b} and {b, a} find the same watcher. Duplicates
  // stay, so {a, a} does not match {a}.
  std::sort(keys.begin(), keys.end(), std::less<const void*>());
  for (std::list<Watcher>* list : {&watchers, &pendingWatchers}) {
    for (Watcher& watcher : *list) {
      if (watcher.keys == keys) return watcher.slot;
    }
  }
  // During a watcher walk (depth above zero) a new watcher goes to pendingWatchers, so the list
  // being iterated never grows. It joins the main list when the outermost walk ends.
  std::list<Watcher>& target = watcherWalkDepth == 0 ? watchers : pendingWatchers;
  target.emplace_back();
  target.back().keys = std::move(keys);
  return target.back().slot;
}

void UIComponent::propertiesChanged(ChangeSet& set) {
  // A depth counter rather than a flag, because a watcher handler may trigger another
  // propertiesChanged on this component.
  ++watcherWalkDepth;
  try {
    for (Watcher& watcher : watchers) {
      const bool hit = std::any_of(watcher.keys.begin(), watcher.keys.end(),
                                   [&](const void* key) { return set.contains(key); });
      if (hit) watcher.slot.emit(*this);
    }
  } catch (...) {
    // Restores the depth so later walks do not think they are nested. Pending watchers wait for
    // the next walk that completes.
    --watcherWalkDepth;
    throw;
  }
  // std::list::splice moves nodes without copying, so slot references handed out by watch stay
  // valid.
  if (--watcherWalkDepth == 0) watchers.splice(watchers.end(), pendingWatchers);

  // Any text style change stales both the text paint and the font. rebuildTextCaches rebuilds them
  // lazily on the next getTextPaint or getFont.
  if (set.contains(styleKey<styles::TextWeight>()) || set.contains(styleKey<styles::TextUnderline>()) ||
      set.contains(styleKey<styles::TextColor>()) || set.contains(styleKey<styles::TextSize>()) ||
      set.contains(styleKey<styles::TextItalic>()) || set.contains(styleKey<styles::TextTypeFace>())) {
    textPaintDirty = true;
    fontDirty = true;
  }
  // The collection key marks any style change. Children inherit the new values before
  // stylesUpdated listeners run.
  if (set.contains(styles.changeKey())) {
    propagateStyles();
    stylesUpdated.emit(*this);
  }
}

void UIComponent::afterUpdate() {}

void UIComponent::applyChanges() {
  if (!changes.any()) return;
  // The set is taken out first, so marks that handlers make during propertiesChanged go into a
  // fresh set for a later update.
  ChangeSet set = std::move(changes);
  changes.clear();
  propertiesChanged(set);
  // Layout runs after the watchers, so it sees sizes that their handlers changed.
  if (set.contains(layoutKey)) runUpdateLayout();
}

void UIComponent::requestAnimationFrame() {
  // Repeated requests collapse into one until serveAnimationFrame clears the flag.
  if (frameRequested) return;
  frameRequested = true;
  if (auto current = getUI()) current->requestAnimationFrame(self());
}

void UIComponent::serveAnimationFrame() {
  // Cleared before the handlers run, so a frame handler can request the next frame.
  frameRequested = false;
  animationFrame();
}

void UIComponent::animationFrame() {
  frame.emit(*this);
}

}  // namespace corvalynth::ui
