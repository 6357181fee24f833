#pragma once

#include <chrono>
#include <functional>

namespace corvalynth::test {

// Iterates GLib's default main context (the program's main thread loop) until
// the condition holds or the time bound passes; returns the condition's value.
bool pumpMainLoopUntil(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Dispatches whatever is ready on the default main context, without waiting.
void pumpMainLoopOnce();

}  // namespace corvalynth::test
