#include "foundation/loop/MainThreadPump.h"

#include <glib.h>

#include <boost/thread/thread.hpp>

namespace corvalynth {

void pumpMainThread(std::chrono::milliseconds limit) {
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) {
    boost::this_thread::sleep_for(boost::chrono::milliseconds(limit.count()));
    return;
  }
  // The time limit is one more source of the context: the iteration below
  // returns when it or anything else becomes ready.
  GSource* limitSource = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(limitSource, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(limitSource, context);
  g_main_context_iteration(context, TRUE);
  g_source_destroy(limitSource);
  g_source_unref(limitSource);
  g_main_context_release(context);
}

}  // namespace corvalynth
