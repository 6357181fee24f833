#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "ui/core/Property.h"
#include "ui/widgets/ListContainer.h"

namespace corvalynth::ui {

class Label;
class ProgressSpinner;
class TextButton;

// The strip at the foot of a screen: a half-transparent dark band with a
// status text on the left, a busy spinner before it while `busy` is set, and
// the screen's buttons on the right.
class ButtonBar : public HListContainer {
 public:
  ButtonBar();
  ~ButtonBar() override;

  void propertiesChanged(ChangeSet& changed) override;

  // A new button at the right end; a primary button is green with white text.
  boost::shared_ptr<TextButton> addButton(bool primary);
  // The status text (label mark-up allowed).
  void setText(const std::wstring& value);

  // Property: write, markChanged(&busy), repaint (or setBusy).
  bool busy = false;
  void setBusy(bool value) { writeProperty(*this, busy, value); }
  boost::shared_ptr<Label> statusLabel;
  boost::shared_ptr<ProgressSpinner> spinner;
};

}  // namespace corvalynth::ui
