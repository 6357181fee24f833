#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/CaseTimeLimit.h"

typedef struct _XDisplay Display;

namespace corvalynth::test {

// Sends the window WM_DELETE_WINDOW, as a window manager's close button does.
void sendDeleteWindow(Display* display, unsigned long window);

// The test's own connection to the X server of DISPLAY, for looking at the
// windows of another process the way a window manager would.
class XConnection {
 public:
  XConnection();  // throws when the server cannot be reached
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  struct TopLevel {
    unsigned long id = 0;
    std::string name;
    int x = 0;  // on the root window
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
  };
  // The windows right below the root window (no window manager reparents
  // them), in stacking order.
  std::vector<TopLevel> topLevels();
  // The viewable top-level windows with this name.
  std::vector<TopLevel> viewableWindows(const std::string& name);
  // Whether the window asks for no decorations (Motif hints).
  bool undecorated(unsigned long window);
  // The colours (0xFFRRGGBB) of one row of the window's pixels.
  std::vector<std::uint32_t> row(unsigned long window, int y);
  void requestClose(unsigned long window);
  // The text that the owner of the CLIPBOARD selection hands out as UTF-8, as
  // a pasting program asks for it; empty when nobody owns the selection or no
  // answer comes within the limit.
  std::string clipboardText(std::chrono::milliseconds limit = eventWaitLimit());

 private:
  Display* display_;
};

}  // namespace corvalynth::test
