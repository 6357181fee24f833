#include "foundation/loop/ApplicationLoop.h"

#include <glib.h>

namespace corvalynth {

namespace {

// The innermost loop now running. Each run keeps the loop it was started
// from and puts it back when it ends, so the application's loop may be run
// again (or inside another) after it was stopped.
GMainLoop* runningLoop = nullptr;

}  // namespace

void runApplication() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GMainLoop* outer = runningLoop;
  runningLoop = loop;
  g_main_loop_run(loop);
  runningLoop = outer;
  g_main_loop_unref(loop);
}

void stopApplication() {
  if (runningLoop && g_main_loop_is_running(runningLoop)) {
    g_main_loop_quit(runningLoop);
    g_main_context_wakeup(nullptr);
  }
}

bool isApplicationRunning() {
  return runningLoop && g_main_loop_is_running(runningLoop);
}

}  // namespace corvalynth
