#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "ui/core/UIComponent.h"

namespace corvalynth {

namespace ui {
class Label;
}

// The content of the self-update's small window: one line of text above an
// endless progress bar, a green block that crosses a grey track once every
// two seconds at constant speed. The text can change before any window
// shows it.
class UpdaterProgress : public ui::UIComponent {
 public:
  UpdaterProgress();

  void setText(const std::wstring& text);
  void animationFrame() override;

  // The left edge of the bar inside the track `elapsedMs` after the start,
  // for a track of the given width.
  static float barPosition(std::int64_t elapsedMs, float trackWidth, float barWidth);

  const boost::shared_ptr<ui::UIComponent>& getTrack() const { return track; }
  const boost::shared_ptr<ui::UIComponent>& getBar() const { return bar; }
  const boost::shared_ptr<ui::Label>& getLabel() const { return label; }

 private:
  void createBar();

  boost::shared_ptr<ui::UIComponent> track;
  boost::shared_ptr<ui::UIComponent> bar;
  boost::shared_ptr<ui::Label> label;
  std::int64_t startTimeMs = 0;
};

}  // namespace corvalynth
