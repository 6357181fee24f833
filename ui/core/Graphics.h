#pragma once

#include "ui/core/SharedObjectCache.h"

namespace corvalynth {

namespace gfx {
class Typeface;
class Image;
}  // namespace gfx

// The one-time global initialisation of the drawing layer; later calls do
// nothing. Main thread only.
void initGraphics();
bool isGraphicsInitialised();

// The process-wide caches of typefaces (by family and style key) and of
// images decoded from bundle resources (by resource name).
SharedObjectCache<gfx::Typeface>& typefaceCache();
SharedObjectCache<gfx::Image>& imageCache();

// Empties both caches; typefaces and images handed out stay valid with their
// holders. Called by the service shutdown.
void releaseFontCaches();

}  // namespace corvalynth
