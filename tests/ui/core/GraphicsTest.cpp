/*
 * Checks that initGraphics can be called twice, how SharedObjectCache finds its entries, and that
 * releaseFontCaches empties the process-wide typeface and image caches.
 */
#include "ui/core/Graphics.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

namespace corvalynth {
namespace {

TEST(Graphics, InitialisesOnce) {
  EXPECT_FALSE(isGraphicsInitialised());
  initGraphics();
  EXPECT_TRUE(isGraphicsInitialised());
  initGraphics();
  EXPECT_TRUE(isGraphicsInitialised());
}

TEST(SharedObjectCache, FindsExactKeysNewestFirstAndKeepsEmptyEntries) {
  SharedObjectCache<int> cache;
  const auto bold = boost::make_shared<int>(700);
  cache.add(L"Sans_n_5_700", bold);
  cache.add(L"Sans_i_5_400", {});
  cache.add(L"Sans_n_5_700", boost::make_shared<int>(1));  // shadows the older entry

  ASSERT_NE(cache.find(L"Sans_i_5_400"), nullptr);
  // An entry added with an empty pointer is still found: find returns a non-null pointer to an
  // empty shared_ptr.
  EXPECT_FALSE(*cache.find(L"Sans_i_5_400"));
  EXPECT_EQ(**cache.find(L"Sans_n_5_700"), 1);
  // Keys compare case-sensitively.
  EXPECT_EQ(cache.find(L"sans_n_5_700"), nullptr);
  // Adding a key twice keeps both entries, so size counts three.
  EXPECT_EQ(cache.size(), 3u);
}

TEST(Graphics, ReleaseFontCachesDropsTheCachesReferences) {
  // Stand-ins for drawing objects: the cached pointers share the ownership of an int.
  const auto face = boost::make_shared<int>(1);
  const auto image = boost::make_shared<int>(2);
  boost::weak_ptr<int> faceSeen = face;
  boost::weak_ptr<int> imageSeen = image;
  // The aliasing constructor shares face's ownership while pointing at null, so use_count follows
  // the cache's hold on face: 2 while it is cached.
  typefaceCache().add(L"Sans_n_5_400", boost::shared_ptr<gfx::Typeface>(face, static_cast<gfx::Typeface*>(nullptr)));
  imageCache().add(L"red.png", boost::shared_ptr<gfx::Image>(image, static_cast<gfx::Image*>(nullptr)));
  EXPECT_EQ(faceSeen.use_count(), 2);

  releaseFontCaches();
  EXPECT_EQ(typefaceCache().size(), 0u);
  // The image cache is checked through find, the typeface cache through size.
  EXPECT_EQ(imageCache().find(L"red.png"), nullptr);
  // Only the holders outside the caches are left.
  EXPECT_EQ(faceSeen.use_count(), 1);
  EXPECT_EQ(imageSeen.use_count(), 1);
}

}  // namespace
}  // namespace corvalynth
