#pragma once

#include <string>

namespace corvalynth::test {

// A private X server (Xvfb, one 1600 x 900 screen of 24 bits, no window
// manager) on a free display for tests that show real
// windows; DISPLAY points at it while the object lives.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }

 private:
  int pid_ = -1;
  std::string name_;
  std::string savedDisplay_;
  bool hadDisplay_ = false;
};

}  // namespace corvalynth::test
