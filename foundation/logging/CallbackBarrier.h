#pragma once

#include <exception>
#include <utility>

#include "foundation/logging/ErrorHandler.h"

namespace corvalynth {

// The one wrapper of every callback a C library (GLib, GIO, GTK) calls into
// the program: runs `body`. Whatever it throws is logged ("Exception caught:
// <message>" or "Unknown exception caught!") and swallowed, so no exception
// ever unwinds through the C frames.
template <typename Body>
void callbackBarrier(Body&& body) noexcept {
  try {
    try {
      std::forward<Body>(body)();
    } catch (const std::exception& e) {
      logException(e);
    } catch (...) {
      logUnknownException();
    }
  } catch (...) {
    // Logging the exception failed (a long message, memory running out):
    // one short line may still get through, and then nothing is left to try.
    try {
      logExceptionLoggingFailure();
    } catch (...) {
    }
  }
}

// The same for a callback with a result: `fallback` when `body` throws.
template <typename Value, typename Body>
Value callbackBarrier(Value fallback, Body&& body) noexcept {
  callbackBarrier([&] { fallback = std::forward<Body>(body)(); });
  return fallback;
}

}  // namespace corvalynth
