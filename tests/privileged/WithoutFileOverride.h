#pragma once

#include <functional>
#include <string>

namespace corvalynth::test {

// Runs `body` on a thread of its own that keeps user id 0 but has lost the
// capabilities that let root ignore file permissions (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH, CAP_FOWNER): there, root is refused like any user where
// the mode bits say so, and programs it starts get their full rights back.
// Returns an empty text after running it, or why it could not run here.
std::string runWithoutFileOverride(const std::function<void()>& body);

}  // namespace corvalynth::test
