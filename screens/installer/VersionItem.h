#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "repository/ReleaseIndex.h"
#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/ClickHandler.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

class FadeContainer;
class Label;

// One row of the release list: the version with a tag chosen by its owner
// and a check mark. The chosen row is drawn in full colour, the others
// dimmed, with a 0.1 s animation between the two; the row tints under the
// pointer and reports clicks. Which row is chosen is the owner's business.
class VersionItem : public UIComponent {
 public:
  VersionItem();
  ~VersionItem() override;

  void animationFrame() override;
  void propertiesChanged(ChangeSet& changed) override;

  // Takes a release of another version (same version: nothing changes).
  void setRelease(const Release& value);
  void setSuffix(const std::wstring& value);
  void setSelected(bool value);
  // 0 unselected, 1 selected, in between while animating.
  float selectionValue() const;

  const boost::shared_ptr<Label>& getLabel() const { return label; }
  const boost::shared_ptr<FadeContainer>& getCheckMark() const { return checkMark; }

  EventSlot<VersionItem&> clicked;
  Release release;
  std::wstring suffix;
  float selectionStart = 0;
  float selectionTarget = 0;
  float selectionDuration = 0;  // seconds; 0: finished at once
  std::int64_t selectionStartTime = 0;
  bool selected = false;

 private:
  void onHoverChanged();
  void onClick();

  ClickHandler clickHandler;
  boost::shared_ptr<FadeContainer> checkMark;
  boost::shared_ptr<Label> label;
};

}  // namespace corvalynth::ui
