#pragma once

namespace corvalynth {

// The process entry: the privileged command client when the command line
// holds "--commandClient <parent pid> <pipe name>", the installer otherwise.
// Returns the exit status.
int program_main(int argc, char** argv);

}  // namespace corvalynth
