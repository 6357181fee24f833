/*
 * Shows one image scaled by scaleMode: layoutChildren turns the image's pixel size into a content
 * or fixed size, and draw paints it with the same mode and the chosen sampling.
 */
#include "ui/widgets/StaticBitmap.h"

#include <algorithm>

#include "gfx/Canvas.h"

namespace corvalynth::ui {

void StaticBitmap::propertiesChanged(ChangeSet& changed) {
  UIComponent::propertiesChanged(changed);
  // An image or mode change can change the size, so it relayouts; a sampling change only repaints.
  if (changed.contains(&image) || changed.contains(&scaleMode)) markChanged(layoutKey);
  if (changed.contains(&sampling)) repaint();
}

void StaticBitmap::layoutChildren() {
  const bool hasImage = image && image->width() > 0 && image->height() > 0;
  if (hasImage && scaleMode == Fit) {
    const float iw = static_cast<float>(image->width());
    const float ih = static_cast<float>(image->height());
    // The larger factor: with one extent known and the other still 0, the
    // content follows the image's aspect ratio.
    const float k = std::max(size.width / iw, size.height / ih);
    // Example: a 40×20 image with width 100 and height still 0 gives k = max(2.5, 0) = 2.5 and
    // content 100×50; an axis set to fill leaves its extent at 0.
    setContentSize(horizontalSizing == SizingFill ? 0 : iw * k, verticalSizing == SizingFill ? 0 : ih * k);
  } else if (hasImage && scaleMode == Natural) {
    setFixedSize(static_cast<float>(image->width()), static_cast<float>(image->height()));
    setContentSize(0, 0);
  } else {
    setContentSize(0, 0);
  }
  UIComponent::layoutChildren();
}

void StaticBitmap::draw(gfx::Canvas& canvas) {
  if (!image) return;
  gfx::Paint paint;
  paint.setAntiAlias(true);
  const gfx::Rect bounds = gfx::Rect::MakeWH(size.width, size.height);
  switch (scaleMode) {
    case Stretch:
      canvas.drawImageRect(image.get(), bounds, sampling, &paint);
      break;
    case Fit: {
      const float iw = static_cast<float>(image->width());
      const float ih = static_cast<float>(image->height());
      // The smaller factor keeps the whole image inside: 40×20 in 100×100 gives s = 2.5, drawn as
      // 100×50 at a y offset of 25.
      const float s = std::min(size.width / iw, size.height / ih);
      const float dw = iw * s;
      const float dh = ih * s;
      canvas.drawImageRect(image.get(), gfx::Rect::MakeXYWH((size.width - dw) / 2, (size.height - dh) / 2, dw, dh),
                           sampling, &paint);
      break;
    }
    case NinePatch:
      // Only the filter of the sampling options is passed for a nine-patch.
      canvas.drawImageNine(image.get(), centre, bounds, sampling.filter, &paint);
      break;
    default:
      canvas.drawImage(image.get(), 0, 0, sampling, &paint);
      break;
  }
}

}  // namespace corvalynth::ui
