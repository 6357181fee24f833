#pragma once

#include <boost/shared_ptr.hpp>

#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

class Label;
class TextButton;

// The end-user licence agreement of the bundle's "EULA.txt" under the
// heading "The boring (but important) bits", in a scrolling text area, with
// one "Accept" button below; it fires `accepted` on every press.
class EulaScreen : public UIComponent {
 public:
  EulaScreen();
  ~EulaScreen() override;

  EventSlot<EulaScreen&> accepted;

  const boost::shared_ptr<Label>& getAgreementLabel() const { return agreement; }
  const boost::shared_ptr<TextButton>& getAcceptButton() const { return acceptButton; }

 private:
  void onAccept();

  boost::shared_ptr<Label> agreement;
  boost::shared_ptr<TextButton> acceptButton;
};

}  // namespace corvalynth::ui
