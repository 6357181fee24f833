#include "ui/core/TextStylePresets.h"

#include "ui/core/StyleKeys.h"

namespace corvalynth::ui {

namespace {

struct TextMetrics {
  float size, baseLine, capLine, lineHeight;
};

void setMetrics(StyleCollection& style, TextMetrics m) {
  style.set<styles::TextSize>(m.size);
  style.set<styles::TextBaseLine>(m.baseLine);
  style.set<styles::TextCapLine>(m.capLine);
  style.set<styles::TextLineHeight>(m.lineHeight);
}

// An explicit copy of the base (a merge into an empty collection).
StyleCollection copyOf(const StyleCollection& base) {
  StyleCollection copy;
  copy.merge(base);
  return copy;
}

StyleCollection sansText(TextMetrics m) {
  StyleCollection style;
  style.set<styles::TextTypeFace>(L"Sans");
  style.set<styles::TextWeight>(1);
  setMetrics(style, m);
  return style;
}

StyleCollection sansCopy(TextMetrics m) {
  StyleCollection style = copyOf(styleText12);
  setMetrics(style, m);
  return style;
}

StyleCollection mono() {
  StyleCollection style;
  setMetrics(style, {12, 11, 4, 13});
  style.set<styles::TextTypeFace>(L"Lucida Console");
  return style;
}

StyleCollection lightCopy(const StyleCollection& base) {
  StyleCollection style = copyOf(base);
  style.set<styles::TextWeight>(0);
  return style;
}

StyleCollection lightCopy(const StyleCollection& base, TextMetrics m) {
  StyleCollection style = lightCopy(base);
  setMetrics(style, m);
  return style;
}

}  // namespace

const StyleCollection styleText12 = sansText({12, 12, 4, 15});
const StyleCollection styleText7 = sansCopy({7, 7, 2, 9});
const StyleCollection styleText9 = sansCopy({9, 10, 3, 12});
const StyleCollection styleText11 = sansCopy({11, 11, 4, 13});
const StyleCollection styleText15 = sansCopy({15, 16, 5, 20});
const StyleCollection styleText19 = sansCopy({19, 19, 5, 23});
const StyleCollection styleText22 = sansCopy({22, 22, 6, 27});
const StyleCollection styleMono12 = mono();

StyleCollection titleStyle() {
  return lightCopy(styleText22, {33, 34, 9, 41});
}

StyleCollection headingStyle() {
  return lightCopy(styleText15, {18, 18, 5, 22});
}

StyleCollection versionHeadingStyle() {
  return lightCopy(styleText15, {20, 20, 5, 24});
}

StyleCollection emphasisStyle() {
  return lightCopy(styleText12);
}

StyleCollection largeEmphasisStyle() {
  return lightCopy(styleText15);
}

StyleCollection underlinedEmphasisStyle() {
  StyleCollection style = lightCopy(styleText12);
  style.set<styles::TextUnderline>(true);
  return style;
}

StyleCollection primaryButtonStyle() {
  StyleCollection style = lightCopy(styleText22);
  style.set<styles::TextColor>(0xFFFFFFFF);
  style.set<styles::TextColorHover>(0xFFFFFFFF);
  style.set<styles::ButtonBackgroundColor>(0xFF4CBF4A);
  style.set<styles::ButtonHoveredBackgroundColor>(0xFF54D352);
  style.set<styles::ButtonClickedBackgroundColor>(0xFF4CBF4A);
  return style;
}

}  // namespace corvalynth::ui
