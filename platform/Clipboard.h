#pragma once

#include <memory>
#include <string>

namespace corvalynth::platform {

// The desktop's general clipboard, plain text only. A window back end
// installs its implementation (the GTK clipboard; the headless window's
// memory in tests).
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; empty when it holds none.
  virtual std::wstring getText() = 0;
  // Replaces the clipboard's contents with the text; false when refused.
  virtual bool setText(const std::wstring& text) = 0;
};

// Replaces the clipboard in use (main thread); an empty pointer removes it.
void installClipboard(std::shared_ptr<Clipboard> clipboard);

// The clipboard's plain text; empty when it holds none or none is installed.
std::wstring getClipboardText();

// Replaces the clipboard's contents with the text; false when the platform
// refuses it or no clipboard is installed.
bool setClipboardText(const std::wstring& text);

}  // namespace corvalynth::platform
