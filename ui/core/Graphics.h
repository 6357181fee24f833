#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "gfx/FontStyle.h"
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

// The typeface of a family and style, resolved once and cached: "Sans" is
// the Roboto faces of the bundle's "fonts/" resources, a family ending in
// ".ttf" the bundle resource of that name, any other family a platform
// family (after the aliases of the faces this platform lacks), and what
// matches nothing the platform's default face in the normal style. May be
// empty (a font resource that does not parse). Main thread only.
boost::shared_ptr<gfx::Typeface> getTypeface(const std::wstring& family, gfx::FontStyle style);
// The cache key of a family and style: family, slant letter, width, weight,
// joined by "_" (for example "Sans_n_5_400").
std::wstring typefaceCacheKey(const std::wstring& family, gfx::FontStyle style);
// The platform family that stands in for a family missing on this platform;
// the family itself otherwise.
std::string platformFamilyAlias(const std::string& family);

// The decoded image of a bundle resource, decoded once and cached; empty
// (and cached as such) for a missing, empty or undecodable resource.
boost::shared_ptr<gfx::Image> getImageFromResource(const std::wstring& name);

// The process-wide caches of typefaces (by family and style key) and of
// images decoded from bundle resources (by resource name).
SharedObjectCache<gfx::Typeface>& typefaceCache();
SharedObjectCache<gfx::Image>& imageCache();

// Empties both caches; typefaces and images handed out stay valid with their
// holders. Called by the service shutdown.
void releaseFontCaches();

}  // namespace corvalynth
