#include "foundation/loop/ThreadCallback.h"

#include <glib.h>

#include <atomic>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>

#include "foundation/logging/CallbackBarrier.h"

namespace corvalynth {

namespace detail {

// What a posted call reaches on the main thread. Shared by the callback and by
// every call still posted, so a call that runs after the callback is gone
// finds the event expired and does nothing.
class MainThreadCaller : public boost::intrusive_ref_counter<MainThreadCaller, boost::thread_safe_counter> {
 public:
  explicit MainThreadCaller(const boost::shared_ptr<Event<>>& target) : event(target) {}

  std::atomic<bool> pending{false};
  const boost::weak_ptr<Event<>> event;
};

}  // namespace detail

namespace {

gboolean callOnMainThread(gpointer data) {
  auto* caller = static_cast<detail::MainThreadCaller*>(data);
  if (boost::shared_ptr<Event<>> event = caller->event.lock()) {
    callbackBarrier([&] { event->emit(); });
  }
  return G_SOURCE_REMOVE;
}

void releaseCaller(gpointer data) {
  intrusive_ptr_release(static_cast<detail::MainThreadCaller*>(data));
}

}  // namespace

ThreadCallback::ThreadCallback()
    : event(boost::make_shared<Event<>>()), caller_(new detail::MainThreadCaller(event)) {
  // The main context is made here, before any thread that triggers can exist,
  // rather than lazily by the first trigger on some worker.
  g_main_context_default();
  // The flag lives in the caller, so this handler never touches the callback
  // itself, whichever thread destroys it.
  event->then(getToken(), [caller = caller_] { caller->pending = false; });
}

ThreadCallback::~ThreadCallback() = default;

void ThreadCallback::trigger() {
  if (caller_->pending.exchange(true)) return;  // a call is already on its way
  GSource* source = g_idle_source_new();
  // Default priority, so that redraws and other idle work cannot hold it back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  intrusive_ptr_add_ref(caller_.get());
  g_source_set_callback(source, &callOnMainThread, caller_.get(), &releaseCaller);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace corvalynth
