/*
 * Wraps a GLib main loop on the default context; quit_ remembers an earlier quit, so run skips a
 * loop that was already ended.
 */
#include "foundation/loop/NestedLoop.h"

#include <glib.h>

namespace corvalynth {

NestedLoop::NestedLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

NestedLoop::~NestedLoop() {
  g_main_loop_unref(loop_);
}

void NestedLoop::run() {
  if (quit_) return;
  g_main_loop_run(loop_);
}

void NestedLoop::quit() {
  quit_ = true;
  if (g_main_loop_is_running(loop_)) {
    g_main_loop_quit(loop_);
    g_main_context_wakeup(nullptr);
  }
}

}  // namespace corvalynth
