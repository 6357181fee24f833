#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/FontStyle.h"
#include "gfx/Typeface.h"

namespace corvalynth::gfx {

// The faces of one platform family, in the platform's order.
class FontStyleSet {
 public:
  struct Entry {
    std::string file;
    int index = 0;
    FontStyle style;
    std::string styleName;
  };

  explicit FontStyleSet(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  int count() const { return static_cast<int>(entries_.size()); }
  // The style (and its name, when asked) of the face at that index.
  void getStyle(int index, FontStyle* style, std::string* name) const;
  // The typeface of the face at that index; null when it does not load.
  boost::shared_ptr<Typeface> createTypeface(int index) const;

 private:
  std::vector<Entry> entries_;
};

// The platform's fonts as fontconfig lists them: the family names, each
// family's faces with weight and width converted to the OpenType scales
// (weight 100..1000, width 1..9), and the default face for a request.
class FontMgr {
 public:
  // The process's font manager, which reads the platform's list once.
  static boost::shared_ptr<FontMgr> RefDefault();

  FontMgr(const FontMgr&) = delete;
  FontMgr& operator=(const FontMgr&) = delete;
  ~FontMgr();

  int countFamilies() const { return static_cast<int>(families_.size()); }
  // The family name at that index (UTF-8); empty outside the list.
  std::string getFamilyName(int index) const;
  // The faces of the family at that index; null outside the list.
  std::unique_ptr<FontStyleSet> createStyleSet(int index) const;

  // The platform's best face for a family name and style (the default family
  // for an empty name); null when the platform has no font at all. Each name
  // and style is matched once; later requests share that face.
  boost::shared_ptr<Typeface> legacyMakeTypeface(const std::string& familyName, FontStyle style) const;
  boost::shared_ptr<Typeface> makeFromFile(const std::string& path, int index = 0) const;
  // Font bytes, not copied (see Typeface::MakeFromData).
  boost::shared_ptr<Typeface> makeFromData(const void* bytes, std::size_t length, int index = 0,
                                           std::shared_ptr<const void> keepAlive = {}) const;

  // The conversions of fontconfig's scales to the OpenType ones.
  static int weightFromFontconfig(double fcWeight);
  static int widthFromFontconfig(int fcWidth);
  static FontStyle::Slant slantFromFontconfig(int fcSlant);

 private:
  FontMgr();
  boost::shared_ptr<Typeface> matchTypeface(const std::string& familyName, FontStyle style) const;

  struct Family {
    std::string name;
    std::vector<FontStyleSet::Entry> faces;
  };
  std::vector<Family> families_;
  // The faces matched so far, by family name and style; held for the process.
  mutable std::mutex matchedMutex_;
  mutable std::map<std::pair<std::string, std::uint32_t>, boost::shared_ptr<Typeface>> matched_;
};

}  // namespace corvalynth::gfx
