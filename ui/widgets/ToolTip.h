#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "ui/core/HoverHandler.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

class Label;

// A help text for the component it is added to (its parent): when the
// pointer has rested on the parent for more than 300 ms, a small label shows
// the text in the window's root, 20 units below the pointer, until the
// pointer leaves the parent. The tool tip itself has no size and draws
// nothing; an empty text never shows.
class ToolTip : public UIComponent {
 public:
  ToolTip();
  ~ToolTip() override;

  void animationFrame() override;

  void setText(const std::wstring& text);
  // Shows or hides the label.
  void setShown(bool show);
  const boost::shared_ptr<Label>& getLabel() const { return label; }

 private:
  void onAddedToUI();
  void onRemovingFromUI();
  void onParentMouseMove(MouseEvent& event);
  void onParentMouseLeave(MouseEvent& event);

  std::int64_t lastMoveTime = 0;
  HoverHandler hoverHandler;
  boost::shared_ptr<Label> label;
};

}  // namespace corvalynth::ui
