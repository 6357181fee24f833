#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <optional>

#include "gfx/Point.h"
#include "gfx/Rect.h"
#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/Property.h"
#include "ui/core/Insets.h"
#include "ui/core/UIComponent.h"
#include "ui/widgets/ScrollRequests.h"

namespace corvalynth::ui {

// A viewport onto a longer component along one axis. Owners put what scrolls
// into `content`; the Scroller moves it by its leading anchor (top or left)
// to an offset between min(viewport - content, 0) and 0, clips its children
// and smooths scrolls with a short linear animation. Every applied offset is
// snapped to whole device pixels. Requests are recorded and applied together
// in afterUpdate.
class Scroller : public UIComponent {
 public:
  // The change key of every scroll request.
  static const char* const scrollKey;

  explicit Scroller(Orientation axis);
  ~Scroller() override;

  // Brings a position along the axis (content coordinates) into view with
  // the least movement, animated.
  void scrollTo(float position);
  // Brings a rectangle in content coordinates into view with the least movement.
  void ensureRectVisible(const gfx::Rect& rect, bool animate);
  // Brings a descendant, grown by margin, into view with the least movement.
  void ensureVisible(const boost::shared_ptr<UIComponent>& component, bool animate, float margin);
  void setScrollOffset(float offset, bool animate);

  virtual void onMouseWheel(MouseEvent& event);

  void animationFrame() override;
  void propertiesChanged(ChangeSet& set) override;
  void afterUpdate() override;

  // Fired with the clamped (not yet snapped) offset whenever the snapped
  // offset given to `content` changes.
  EventSlot<float> scrolled;
  Orientation orientation;
  float wheelStep = 50.0f;
  float smoothingTime = 0.0375f;  // seconds; 0 or less: every scroll is immediate
  bool wheelEnabled = true;
  bool fitContentWidth = false;
  bool fitContentHeight = false;
  // Property setters: write when the value differs, mark and repaint.
  void setFitContentWidth(bool value) { writeProperty(*this, fitContentWidth, value); }
  void setFitContentHeight(bool value) { writeProperty(*this, fitContentHeight, value); }
  boost::shared_ptr<UIComponent> content;

  // Read by the scroll bar: the requested offset.
  float targetOffset = 0;

 private:
  struct EnsureVisibleRequest {
    boost::shared_ptr<UIComponent> component;
    bool animate;
    float margin;
  };
  struct VisibleRectRequest {
    gfx::Rect rect;
    bool animate;
  };

  void onContentChanged();
  void onRequestEnsureVisible(RequestEnsureVisibleEvent& event);
  void onRequestScroll(RequestScrollEvent& event);
  void onRequestEdgeScroll(RequestEdgeScrollEvent& event);
  // Moves targetOffset by the least amount that shows the rectangle.
  void revealRect(const gfx::Rect& rect, bool animate);
  // A new target to reach, smoothly unless immediate is asked for.
  void requestScroll(bool animate);
  void fitToContent();
  void applyScroll();
  // Clamps v, snaps it, moves the content; fires `scrolled` on a change.
  void placeContent(float v);
  float length() const;
  float contentLength() const;
  float contentAnchor() const;

  std::optional<EnsureVisibleRequest> pendingEnsureVisible;
  std::optional<gfx::Point> pendingEdgePoint;
  std::optional<VisibleRectRequest> pendingVisibleRect;
  bool contentChanged = false;
  float fromOffset = 0;
  std::int64_t animationStart = 0;
  bool scrollPending = false;
  bool animateScroll = false;
  float minOffset = 0;
  float appliedOffset = 0;
};

}  // namespace corvalynth::ui
