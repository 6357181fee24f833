#pragma once

namespace corvalynth {

// Runs the application's event loop (GLib's default main context) on the
// main thread until stopApplication is called.
void runApplication();
// Ends the running loop; does nothing when no loop runs.
void stopApplication();
bool isApplicationRunning();

}  // namespace corvalynth
