#pragma once

// Internal to the drawing layer: the process's FreeType library.

#include <ft2build.h>
#include FT_FREETYPE_H

namespace corvalynth::gfx {

// The one FreeType library of the process, made on first use. It lives until
// the process ends: faces may still be held by the drawing back end's font
// caches during static destruction, and freeing the library first would free
// them under it. Main thread only.
FT_Library freeTypeLibrary();

}  // namespace corvalynth::gfx
