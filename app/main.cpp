/*
 * Hands the arguments to program_main and returns its exit status.
 */
#include "app/ProgramMain.h"

int main(int argc, char** argv) {
  return corvalynth::program_main(argc, argv);
}
