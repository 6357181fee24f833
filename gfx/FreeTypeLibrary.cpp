/*
 * Makes the FreeType library once, on the first call, through a function-local static, and hands
 * every caller that same handle.
 */
#include "gfx/FreeTypeLibrary.h"

#include <stdexcept>

namespace corvalynth::gfx {

FT_Library freeTypeLibrary() {
  static FT_Library library = [] {
    FT_Library made = nullptr;
    if (FT_Init_FreeType(&made) != 0) throw std::runtime_error("The font engine could not be started.");
    return made;
  }();
  return library;
}

}  // namespace corvalynth::gfx
