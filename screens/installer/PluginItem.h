#pragma once

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/ClickHandler.h"
#include "ui/core/Property.h"
#include "ui/core/UIComponent.h"

namespace corvalynth {
class Plugin;
class PluginRepository;
}  // namespace corvalynth

namespace corvalynth::ui {

class FadeContainer;
class HListContainer;
class Label;
class ToolTip;

// The tile of one plug-in on the main list: marks for the selection and for
// a needed update at its left, the display name (with a "FREE" ribbon for
// free plug-ins that are not installed) over the tag line, and the install
// status as its tool tip. Everything it shows is drawn through a colour
// filter whose brightness level fades over 0.1 s towards `brightness[0]`
// while selected and `brightness[1]` otherwise. The owner decides selection,
// selectability and the two levels (plain members: write, markChanged,
// repaint); the tile reports clicks while selectable.
class PluginItem : public UIComponent {
 public:
  PluginItem(boost::shared_ptr<Plugin> plugin, boost::shared_ptr<PluginRepository> repository);
  ~PluginItem() override;

  void animationFrame() override;
  void propertiesChanged(ChangeSet& changes) override;

  // The brightness level at a moment (milliseconds of currentTimeMs).
  float currentBrightness(std::int64_t now) const;
  // The tool tip's status line.
  const std::wstring& getStatusText() const { return statusText; }
  const boost::shared_ptr<FadeContainer>& getCheckMark() const { return checkMark; }
  const boost::shared_ptr<FadeContainer>& getUpdateMark() const { return updateMark; }
  const boost::shared_ptr<FadeContainer>& getFreeRibbon() const { return freeRibbon; }
  const boost::shared_ptr<HListContainer>& getContent() const { return content; }
  const Label& getNameLabel() const { return *nameLabel; }

  bool selected = false;
  bool selectable = false;
  void setSelected(bool value) { writeProperty(*this, selected, value); }
  void setSelectable(bool value) { writeProperty(*this, selectable, value); }
  // The brightness targets: [0] while selected, [1] while not.
  std::array<float, 2> brightness{1.0f, 0.0f};
  EventSlot<PluginItem&> clicked;
  boost::shared_ptr<Plugin> plugin;
  boost::shared_ptr<PluginRepository> repository;
  // The bundle holds "<id>_menu.png"; the main screen places such tiles
  // among the premium plug-ins.
  bool hasProductImage = false;
  // The plug-in is a content bank.
  bool isBank = false;

 private:
  void buildContent();
  boost::shared_ptr<FadeContainer> makeMark(const std::wstring& icon);
  void buildRibbon();
  void refresh();
  void onClick();
  // Caps the name's width to what the tile leaves it.
  void fitName();

  boost::shared_ptr<HListContainer> content;
  float brightnessStart = 0;
  float brightnessTarget = 0;
  float brightnessDuration = 0;  // seconds
  std::int64_t brightnessStartTime = 0;
  boost::shared_ptr<FadeContainer> checkMark;
  boost::shared_ptr<FadeContainer> updateMark;
  boost::shared_ptr<FadeContainer> freeRibbon;
  boost::shared_ptr<Label> nameLabel;
  boost::shared_ptr<Label> tagLineLabel;
  ClickHandler clickHandler;
  boost::shared_ptr<ToolTip> toolTip;
  std::wstring statusText;
};

}  // namespace corvalynth::ui
