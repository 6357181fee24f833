#pragma once

namespace corvalynth {

// Whether the calling thread is the process's main thread (the one that
// iterates GLib's default main context and owns every window).
bool isMainThread();

namespace detail {
// Logs that `function` was called on another thread and aborts.
[[noreturn]] void failMainThreadCheck(const char* function);
}  // namespace detail

}  // namespace corvalynth

// Put first in an entry point of the UI that must only be called on the main
// thread: debug builds stop there when it is not; release builds check nothing.
#ifdef NDEBUG
#define CORVALYNTH_ASSERT_MAIN_THREAD() ((void)0)
#else
#define CORVALYNTH_ASSERT_MAIN_THREAD() \
  (::corvalynth::isMainThread() ? (void)0 : ::corvalynth::detail::failMainThreadCheck(__func__))
#endif
