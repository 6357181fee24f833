#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>

#include "sdk/src/common/util/error/Error.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

// One reported failure in front of the user: its message, the technical
// details (collapsed, with a toggle and a copy button) and, unless the
// failure stops the installer's flow, an "Ok" button that closes it. No
// account session id ever reaches its texts or the clipboard.
class ErrorDialog : public UIComponent {
 public:
  using ClipboardWriter = std::function<bool(const std::wstring&)>;

  ErrorDialog(const Error& error, bool fatal, ClipboardWriter setClipboardText);
  ~ErrorDialog() override;

  // The texts shown: the messages of the error's chain, and the details.
  const std::wstring& messageText() const { return message; }
  const std::wstring& detailsText() const { return details; }

 private:
  std::wstring message;
  std::wstring details;
};

// Shows a dialog centred above everything under `root`, on a layer that
// dims the window; the layer goes when the dialog leaves it.
void showDialogOverlay(const boost::shared_ptr<UIComponent>& root, const boost::shared_ptr<UIComponent>& dialog);

// The text with every account session id replaced by "***".
std::wstring withoutSessionIds(const std::wstring& text);

}  // namespace corvalynth::ui
