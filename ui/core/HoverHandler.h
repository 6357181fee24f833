#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/UIEvents.h"

namespace corvalynth::ui {

class UIComponent;

// Reports the pointer entering and leaving one component (by default also
// when the enter or leave is aimed at one of its descendants).
class HoverHandler : public EventTokenProvider {
 public:
  HoverHandler() = default;
  HoverHandler(const HoverHandler&) = delete;
  HoverHandler& operator=(const HoverHandler&) = delete;
  virtual ~HoverHandler();

  virtual void attach(const boost::shared_ptr<UIComponent>& component);
  // Forgets the component and the hovered state without firing.
  virtual void detach();

  bool isHovered() const { return hovered; }

  EventSlot<UIComponent&, MouseEvent&> hoverChanged;
  bool hovered = false;
  boost::weak_ptr<UIComponent> component;
  bool acceptChildTargets = true;

 private:
  void detachOwn();
  void onEnterOrLeave(MouseEvent& event);
};

}  // namespace corvalynth::ui
