#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "ui/widgets/ExpandContainer.h"

namespace corvalynth::ui {

class Label;

// A message on the alert colour that slides open when it is given a text
// and shut when the text becomes empty (keeping the old text while it closes).
class WarningContainer : public ExpandContainer {
 public:
  WarningContainer();
  ~WarningContainer() override;

  void setText(const std::wstring& text);
  const boost::shared_ptr<Label>& getLabel() const { return label; }

 private:
  boost::shared_ptr<Label> label;
};

}  // namespace corvalynth::ui
