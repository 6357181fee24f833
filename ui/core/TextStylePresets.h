#pragma once

#include "ui/core/StyleCollection.h"

namespace corvalynth::ui {

// The process-wide text settings, every value explicitly set: seven sizes of
// the "Sans" face and one monospaced setting (which holds no weight). A
// component takes one by merging it into its styles; they never change.
extern const StyleCollection styleText12;
extern const StyleCollection styleText7;
extern const StyleCollection styleText9;
extern const StyleCollection styleText11;
extern const StyleCollection styleText15;
extern const StyleCollection styleText19;
extern const StyleCollection styleText22;
extern const StyleCollection styleMono12;

// Ready-made looks: a text preset with a few values set on top, made once
// (a long list asks for them for every item), to be merged with
// UIComponent::setStyles; a caller that changes one works on a copy.
const StyleCollection& titleStyle();
const StyleCollection& headingStyle();
const StyleCollection& versionHeadingStyle();
const StyleCollection& emphasisStyle();
const StyleCollection& largeEmphasisStyle();
const StyleCollection& underlinedEmphasisStyle();
const StyleCollection& primaryButtonStyle();

}  // namespace corvalynth::ui
