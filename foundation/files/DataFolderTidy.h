#pragma once

#include <functional>

namespace corvalynth {

// The start's tidying of the data folder's shared entries (the links other
// accounts planted below them, the modes that open them to every account),
// done on a thread of its own while the start goes on, and waited for by
// everything that changes or reads an installation: the plug-in tasks and
// their work ahead.

// Runs `work` on its own thread (here when no thread can be had), after the
// work begun before it has ended.
void startDataFolderTidy(std::function<void()> work);

// Returns once the work begun last has ended; at once when there is none.
void awaitDataFolderTidy();

}  // namespace corvalynth
