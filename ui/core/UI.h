#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_raw.hpp>
#include <boost/smart_ptr/owner_less.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <set>
#include <type_traits>
#include <vector>

#include "gfx/Point.h"
#include "gfx/Rect.h"
#include "gfx/Region.h"
#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/MetaModePayload.h"
#include "ui/core/ModifierKeys.h"
#include "ui/core/MouseCursor.h"
#include "ui/core/UIEvents.h"

namespace corvalynth::gfx {
class Canvas;
}

namespace corvalynth::platform {
class UIWindow;
}

namespace corvalynth::ui {

class UIComponent;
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

  // --- painting (UIRender.cpp) ---
  // Paints the part of the tree in `region` (device pixels of the canvas as
  // handed over); leaves the canvas's save count and matrix as they were.
  void render(gfx::Canvas* canvas, const gfx::Region& region);
  // A component that has just cached an image of itself or of its layer.
  // After a frame that added one, the images of components far outside the
  // window are dropped, and the layer images of those outside it (drawn
  // again if they come back), so that a long list holds the images of about
  // what it shows.
  void noteCachedImage(UIComponent& component);
  // How many frames render has painted.
  std::uint64_t getFramesRendered() const { return framesRendered; }

  // --- pointer input (UIMouse.cpp); positions in device pixels of the view ---
  void setTabletPointer(bool on) { tabletPointer = on ? 1 : 0; }
  bool mouseMove(float x, float y);
  bool mouseMove(float x, float y, float dx, float dy);
  bool mouseDown(int button);
  bool mouseUp(int button);
  // The second press of a double click; the view sends it as a press when
  // this answers false.
  bool mouseDoubleClick(int button);
  bool mouseWheel(gfx::Vector delta, bool directionInverted);
  void mouseExit();
  // An outer batch turns several entry points into one eventsBegin/eventsEnd.
  void beginEventBatch();
  void endEventBatch();
  // Every pointer and key event goes to the component until released; with
  // hideCursor the cursor is hidden and the pointer pinned while deltas flow.
  void setMouseCapture(const boost::shared_ptr<UIComponent>& component, bool hideCursor);
  void releaseMouseCapture();
  boost::shared_ptr<UIComponent> getCaptured() const { return captured.lock(); }
  boost::shared_ptr<UIComponent> getHovered() const { return hovered.lock(); }
  gfx::Point getMousePosition() const { return mousePosition; }
  // Recomputes the component under the pointer; clears the hover flag.
  void updateHover();
  // Announces the cursor of a component (its meta-mode cursor during a meta mode).
  void updateCursor(UIComponent& component);
  // The hit component at a point in UI units; empty when none.
  boost::shared_ptr<UIComponent> findHovered(gfx::Point point);
  // Two-phase delivery along the chain from the target up to the root.
  void deliverEvent(const boost::shared_ptr<UIComponent>& target, MouseEvent& event);

  // --- keyboard (UIKeyboard.cpp) ---
  bool keyDown(int key);
  bool keyUp(int key);
  bool keyChar(char32_t character);
  // False without any event when the set did not change.
  bool modifiersChanged(int bits);
  void windowFocusGained();
  void windowFocusLost();
  ModifierKeys getModifiers() const { return modifiers; }
  // Moves the focus inside the nearest focus scope; the newly focused
  // component, empty when Tab navigation did not apply.
  boost::shared_ptr<UIComponent> tabNavigate(bool forward);
  void deliverEvent(const boost::shared_ptr<UIComponent>& target, KeyEvent& event);
  void deliverEvent(const boost::shared_ptr<UIComponent>& target, FocusEvent& event) {
    sendFocusEvent(target, event);
  }

  // --- meta mode (UIMetaMode.cpp) ---
  void beginMetaMode(const MetaModePayload& value);
  template <typename P>
  void beginMetaMode(const boost::shared_ptr<P>& object) {
    beginMetaMode(MetaModePayload(object));
  }
  void endMetaMode();
  bool inMetaMode() const { return payload != nullptr; }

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
  // The components that hold a cached image, and whether one joined since
  // the last look at them.
  std::vector<boost::weak_ptr<UIComponent>> cacheHolders;
  bool cacheHoldersAdded = false;
  // Counts the frames rendered: tells a layer image drawn anew in the frame
  // after its last one (animating) from one that has been still.
  std::uint64_t framesRendered = 0;
  void releaseFarCaches();
  void processChanges();
  // The components of the range are no longer queued for a change cycle.
  void forgetQueued(ComponentSet::const_iterator from, ComponentSet::const_iterator to);
  void checkSize();
  // The running payload's value, or an empty one: events of one delivery
  // point at such a copy.
  MetaModePayload payloadCopy() const { return payload ? *payload : MetaModePayload(); }
  // The capture holder, unless another component is hovered.
  boost::shared_ptr<UIComponent> metaModeTarget() const;
  void sendHoverEvent(const boost::shared_ptr<UIComponent>& target, int type, const MetaModePayload* eventPayload);
  // Runs an entry point inside an event batch (closed on every exit).
  template <typename F>
  auto inBatch(F&& body) -> decltype(body());
  boost::shared_ptr<UIComponent> keyTarget() const;
  // A press, release, double click or wheel turn at the pointer position.
  bool sendButtonEvent(int type, int button, gfx::Vector delta, bool directionInverted);
  // Sends a pointer event to the capture holder, else the hovered component,
  // else the fallback slot of its type.
  void sendToPointerTarget(MouseEvent& event);
  // Stores a scale value and keeps the mouse position on the same device pixel.
  bool changeScale(float& field, float value);
};

template <typename F>
auto UI::inBatch(F&& body) -> decltype(body()) {
  beginEventBatch();
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      endEventBatch();
    } else {
      auto result = body();
      endEventBatch();
      return result;
    }
  } catch (...) {
    endEventBatch();
    throw;
  }
}

}  // namespace corvalynth::ui
