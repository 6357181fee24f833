#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

class Label;

// A text line above a progress spinner, both centred, 10 units apart.
class LoadingIcon : public UIComponent {
 public:
  LoadingIcon();
  void setText(const std::wstring& text);

  boost::shared_ptr<Label> label;
};

}  // namespace corvalynth::ui
