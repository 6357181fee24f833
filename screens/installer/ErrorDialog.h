#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "sdk/src/common/util/error/Error.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

class ExpandContainer;
class Label;
class TextButton;

// One reported failure in front of the user: a warning icon, the heading
// "Something went wrong.", the error's messages, the technical details
// (collapsed, with a toggle and a button that copies them to the clipboard),
// the support line and, unless the failure stops the installer's flow, an
// "Ok" button that closes it. Texts are shown literally, and no account
// session id ever reaches them or the clipboard.
class ErrorDialog : public UIComponent {
 public:
  ErrorDialog(const Error& error, bool fatal);
  ~ErrorDialog() override;

  // The parts tests press and read.
  const boost::shared_ptr<Label>& getMessageLabel() const { return messageLabel; }
  const boost::shared_ptr<Label>& getDetailsLabel() const { return detailsLabel; }
  const boost::shared_ptr<ExpandContainer>& getDetailsBlock() const { return detailsBlock; }
  const boost::shared_ptr<TextButton>& getToggleButton() const { return toggleButton; }
  const boost::shared_ptr<TextButton>& getCopyButton() const { return copyButton; }
  // Empty on a fatal dialog.
  const boost::shared_ptr<TextButton>& getOkButton() const { return okButton; }

 private:
  boost::shared_ptr<Label> messageLabel;
  boost::shared_ptr<Label> detailsLabel;
  boost::shared_ptr<ExpandContainer> detailsBlock;
  boost::shared_ptr<TextButton> toggleButton;
  boost::shared_ptr<TextButton> copyButton;
  boost::shared_ptr<TextButton> okButton;
};

// The text with every account session id replaced by "***".
std::wstring withoutSessionIds(const std::wstring& text);

}  // namespace corvalynth::ui
