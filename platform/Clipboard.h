#pragma once

#include <memory>
#include <string>

namespace corvalynth::platform {

// The desktop's clipboard, plain text only. The program installs the
// desktop's clipboard when it opens its first window; until then (and in
// tests) an in-memory clipboard serves.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; empty when it holds none.
  virtual std::wstring getText() = 0;
  // Replaces the clipboard's contents; whether the text was stored.
  virtual bool setText(const std::wstring& text) = 0;
};

// Text kept in the process.
class MemoryClipboard : public Clipboard {
 public:
  std::wstring getText() override { return text_; }
  bool setText(const std::wstring& text) override {
    text_ = text;
    return true;
  }

 private:
  std::wstring text_;
};

// Replaces the clipboard in use; an empty pointer brings back an in-memory one.
void installClipboard(std::shared_ptr<Clipboard> clipboard);
Clipboard& clipboard();

// Main thread only.
std::wstring getClipboardText();
bool setClipboardText(const std::wstring& text);

}  // namespace corvalynth::platform
