#pragma once

typedef struct _GMainLoop GMainLoop;

namespace corvalynth {

// A loop of its own over the main thread's context, run inside whatever loop
// runs now (a window's modal loop): run returns once quit was called, and
// quit ends exactly this loop, not the innermost one. Main thread only.
class NestedLoop {
 public:
  NestedLoop();
  ~NestedLoop();
  NestedLoop(const NestedLoop&) = delete;
  NestedLoop& operator=(const NestedLoop&) = delete;

  void run();
  // Ends the run; a quit before the run makes it return at once.
  void quit();

 private:
  GMainLoop* loop_;
  bool quit_ = false;
};

}  // namespace corvalynth
