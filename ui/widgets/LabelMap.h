#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <string>

#include "sdk/src/common/util/EventSlot.h"

namespace corvalynth::ui {

class UI;

// Where the texts of a window are on the screen, for a test that drives the
// real program through the X server: after every update pass that changed
// pixels, the file at `path` gets one line per showing label and per link
// piece of a label's text, tab-separated:
//   label <x> <y> <width> <height> <display text>
//   link <x> <y> <width> <height> <link id>
// in whole screen pixels, the part left visible by clipping ancestors.
// Written through a temporary file and renamed; only when it changed.
class LabelMap {
 public:
  LabelMap(const boost::shared_ptr<UI>& ui, std::string path);
  LabelMap(const LabelMap&) = delete;
  LabelMap& operator=(const LabelMap&) = delete;

  // The map of the UI as it is now.
  static std::string describe(UI& ui);
  void write();

 private:
  boost::weak_ptr<UI> ui;
  std::string path;
  std::string written;
  EventOwner token = boost::shared_ptr<int>(new int(0));
};

// The environment variable that names the map file; without it no map.
inline constexpr const char* kLabelMapVariable = "CORVALYNTH_LABEL_MAP";

// A map writer for the UI when the environment asks for one, else nothing.
boost::shared_ptr<LabelMap> labelMapFromEnvironment(const boost::shared_ptr<UI>& ui);

}  // namespace corvalynth::ui
