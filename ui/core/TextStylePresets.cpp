/*
 * Builds the shared text presets and the ready-made looks made from them. styleText12 is built
 * from an empty collection with the "Sans" face, regular weight and its four metrics. The other
 * Sans sizes copy it and replace only the metrics, so they read styleText12 while statics are
 * being set up. That only works because it is defined above them in this file. Each look function
 * builds its collection once, in a function-local static, from a preset with the weight set to
 * light and sometimes new metrics, an underline or button colours.
 */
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

// Only styleText12 is made this way; every other Sans preset takes its face and weight from it.
StyleCollection sansText(TextMetrics m) {
  StyleCollection style;
  style.set<styles::TextTypeFace>(L"Sans");
  style.set<styles::TextWeight>(1);
  setMetrics(style, m);
  return style;
}

// This reads styleText12 during static setup, so styleText12 must stay defined above every preset
// made with this helper.
StyleCollection sansCopy(TextMetrics m) {
  StyleCollection style = copyOf(styleText12);
  setMetrics(style, m);
  return style;
}

// No weight is set here, so the monospaced preset leaves TextWeight to whatever it is merged over.
StyleCollection mono() {
  StyleCollection style;
  setMetrics(style, {12, 11, 4, 13});
  style.set<styles::TextTypeFace>(L"Lucida Console");
  return style;
}

// Weight 0 is the light weight, according to TextWeight's comment.
StyleCollection lightCopy(const StyleCollection& base) {
  StyleCollection style = copyOf(base);
  style.set<styles::TextWeight>(0);
  return style;
}

// For titleStyle, this gives styleText22's face, a light weight and the metrics {33, 34, 9, 41}.
StyleCollection lightCopy(const StyleCollection& base, TextMetrics m) {
  StyleCollection style = lightCopy(base);
  setMetrics(style, m);
  return style;
}

}  // namespace

// The definition order is significant: namespace-scope statics in one file are set up top to
// bottom, and the sansCopy lines below copy this one.
const StyleCollection styleText12 = sansText({12, 12, 4, 15});
const StyleCollection styleText7 = sansCopy({7, 7, 2, 9});
const StyleCollection styleText9 = sansCopy({9, 10, 3, 12});
const StyleCollection styleText11 = sansCopy({11, 11, 4, 13});
const StyleCollection styleText15 = sansCopy({15, 16, 5, 20});
const StyleCollection styleText19 = sansCopy({19, 19, 5, 23});
const StyleCollection styleText22 = sansCopy({22, 22, 6, 27});
const StyleCollection styleMono12 = mono();

const StyleCollection& titleStyle() {
  static const StyleCollection style = lightCopy(styleText22, {33, 34, 9, 41});
  return style;
}

const StyleCollection& headingStyle() {
  static const StyleCollection style = lightCopy(styleText15, {18, 18, 5, 22});
  return style;
}

const StyleCollection& versionHeadingStyle() {
  static const StyleCollection style = lightCopy(styleText15, {20, 20, 5, 24});
  return style;
}

const StyleCollection& emphasisStyle() {
  static const StyleCollection style = lightCopy(styleText12);
  return style;
}

const StyleCollection& largeEmphasisStyle() {
  static const StyleCollection style = lightCopy(styleText15);
  return style;
}

const StyleCollection& underlinedEmphasisStyle() {
  static const StyleCollection style = [] {
    StyleCollection made = lightCopy(styleText12);
    made.set<styles::TextUnderline>(true);
    return made;
  }();
  return style;
}

// Sets white text for both normal and hover, overriding the colour-table fallback of
// TextColorHover. The clicked background repeats the normal one, and only the hovered background
// differs.
const StyleCollection& primaryButtonStyle() {
  static const StyleCollection style = [] {
    StyleCollection made = lightCopy(styleText22);
    made.set<styles::TextColor>(0xFFFFFFFF);
    made.set<styles::TextColorHover>(0xFFFFFFFF);
    made.set<styles::ButtonBackgroundColor>(0xFF4CBF4A);
    made.set<styles::ButtonHoveredBackgroundColor>(0xFF54D352);
    made.set<styles::ButtonClickedBackgroundColor>(0xFF4CBF4A);
    return made;
  }();
  return style;
}

}  // namespace corvalynth::ui
