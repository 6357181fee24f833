#include "screens/installer/SelectionDimming.h"

#include "gfx/Paint.h"
#include "ui/core/ColorTable.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

void applySelectionDimming(UIComponent& component, float level) {
  if (level == 1) {
    component.clearLayerPaint();
    return;
  }
  ColorMatrix matrix = component.getStyles().valueOf<styles::DisabledColorMatrix>();
  for (std::size_t i = 0; i < matrix.size(); ++i) {
    const float identity = (i == 0 || i == 6 || i == 12 || i == 18) ? 1.0f : 0.0f;
    matrix[i] += (identity - matrix[i]) * level;
  }
  gfx::Paint paint;
  paint.setColorFilter(gfx::ColorFilter::MakeMatrix(matrix));
  component.setLayerPaint(paint);
}

}  // namespace corvalynth::ui
