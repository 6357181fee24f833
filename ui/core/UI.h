#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_raw.hpp>
#include <boost/smart_ptr/owner_less.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <set>

#include "gfx/Point.h"
#include "gfx/Rect.h"
#include "gfx/Region.h"
#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/ModifierKeys.h"
#include "ui/core/MouseCursor.h"
#include "ui/core/UIEvents.h"

namespace corvalynth::platform {
class UIWindow;
}

namespace corvalynth::ui {

class UIComponent;
class MetaModePayload;
using platform::UIWindow;

// The controller of one window's component tree: it owns the root, collects
// the dirty region in device pixels, runs the update pass after every event
// and frame, serves animation frames and keeps the zoom and backing scale.
// Always owned through a boost::shared_ptr; main thread only.
class UI : public boost::enable_shared_from_raw {
 public:
  // The most change cycles one update pass runs.
  static constexpr int kMaxUpdateCycles = 149;

  UI();
  UI(const UI&) = delete;
  UI& operator=(const UI&) = delete;
  ~UI();

  const boost::shared_ptr<UIComponent>& getRoot() const { return root; }
  boost::shared_ptr<UIWindow> getWindow() const { return window.lock(); }
  // Binds to a window, or unbinds with an empty pointer.
  void setWindow(const boost::shared_ptr<UIWindow>& newWindow);

  // A rectangle in UI units, scaled to device pixels and rounded outwards.
  void invalidate(const gfx::Rect& rect);
  // A rectangle in device pixels.
  void invalidatePixels(const gfx::IRect& rect);
  const gfx::Region& getDirtyRegion() const { return dirtyRegion; }

  // The update pass: change cycles, afterUpdate, size check, hover refresh,
  // and the dirty region handed to repaintNeeded. A nested call returns.
  void update();
  // Queues a component for the next change cycle and its afterUpdate.
  void scheduleUpdate(const boost::shared_ptr<UIComponent>& component);
  void requestHoverUpdate() { hoverDirty = true; }
  void markHoverDirty() { hoverDirty = true; }

  void requestAnimationFrame(const boost::shared_ptr<UIComponent>& component);
  void cancelAnimationFrame(const boost::shared_ptr<UIComponent>& component);
  // Serves the frame requests; seconds since the previous frame.
  void animationFrame(float seconds);

  float getZoom() const { return zoom; }
  float getBackingScale() const { return backingScale; }
  float getPixelScale() const { return backingScale * zoom; }
  void setZoom(float value);
  void setBackingScale(float value);

  // Both run the size check first (which may fire sizeChanged).
  const gfx::Size& getPixelSize();
  const gfx::ISize& getSurfaceSize();

  // Moves the keyboard focus, delivering focus-lost then focus-gained.
  void setFocus(const boost::shared_ptr<UIComponent>& component);
  boost::shared_ptr<UIComponent> getFocused() const { return focused.lock(); }
  void sendFocusEvent(const boost::shared_ptr<UIComponent>& component, FocusEvent& event);

  // --- fields, in declared order ---
  EventSlot<boost::shared_ptr<MetaModePayload>> metaModeBegan;
  EventSlot<boost::shared_ptr<MetaModePayload>> metaModeEnded;
  EventSlot<const gfx::Size&> sizeChanged;
  EventSlot<const gfx::Region&> repaintNeeded;
  EventSlot<UIComponent*, bool> captureChanged;
  EventSlot<UIComponent*> hoveredChanged;
  EventSlot<MouseCursor> cursorChanged;
  EventSlot<UI&> focusGained;
  EventSlot<UI&> focusLost;
  EventSlot<UI&> afterAnimationFrame;
  EventSlot<UI&> zoomChanged;
  EventSlot<UI&> backingScaleChanged;
  EventSlot<UI&> scaleChanged;
  EventSlot<UIComponent*> focusedChanged;
  EventSlot<const ModifierKeys&> modifierKeysChanged;
  EventSlot<UI&, boost::shared_ptr<UIWindow>> windowChanged;
  EventSlot<UI&> eventsBegin;
  EventSlot<UI&> eventsEnd;
  EventSlot<> updateRequested;
  EventSlot<> animationFrameRequested;
  gfx::Size pixelSize{-1, -1};
  gfx::ISize surfaceSize{-1, -1};
  boost::weak_ptr<UIWindow> window;
  gfx::Region dirtyRegion;
  std::int32_t tabletPointer = 0;
  gfx::Point mousePosition{-1, -1};
  ModifierKeys modifiers;
  float frameInterval = 0;
  boost::shared_ptr<UIComponent> root;
  boost::weak_ptr<UIComponent> hovered;
  boost::weak_ptr<UIComponent> captured;
  boost::weak_ptr<UIComponent> focused;
  boost::shared_ptr<MetaModePayload> payload;
  std::array<EventSlot<MouseEvent&>, 8> unhandledMouseEvent;
  std::array<EventSlot<KeyEvent&>, 4> unhandledKeyEvent;
  std::int32_t eventBatchDepth = 0;
  float zoom = 1;
  float backingScale = 1;

  // Components by their shared-ownership record.
  using ComponentSet = std::set<boost::weak_ptr<UIComponent>, boost::owner_less<boost::weak_ptr<UIComponent>>>;
  ComponentSet pendingUpdates;
  ComponentSet pendingAfterUpdates;
  ComponentSet pendingFrames;
  bool hoverDirty = false;
  bool captureHidesCursor = false;
  bool windowFocused = false;
  bool updating = false;

 private:
  void processChanges();
  void checkSize();
  // Recomputes the component under the pointer; clears the flag.
  void updateHover();
  // Stores a scale value and keeps the mouse position on the same device pixel.
  bool changeScale(float& field, float value);
};

}  // namespace corvalynth::ui
