#pragma once

#include <string>

namespace corvalynth {

// Runs the application's event loop (GLib's default main context) on the
// main thread until stopApplication is called.
void runApplication();
// Ends the running loop; does nothing when no loop runs.
void stopApplication();
bool isApplicationRunning();

// One INFO line: the narrow prefix, each byte one character, then the text.
void logInfoText(const char* prefix, const std::wstring& text);

}  // namespace corvalynth
