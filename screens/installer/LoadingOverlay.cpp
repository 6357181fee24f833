/*
 * Makes a layer that fills its parent and holds a centred "Loading..." icon over a dimming
 * background. It starts collapsed, so its owner must show it while loading.
 */
#include "screens/installer/LoadingOverlay.h"

#include <boost/make_shared.hpp>

#include "ui/core/Insets.h"
#include "ui/core/UIComponent.h"
#include "ui/widgets/LoadingIcon.h"

namespace corvalynth::ui {

boost::shared_ptr<UIComponent> makeLoadingOverlay() {
  auto overlay = boost::make_shared<UIComponent>();
  overlay->anchorAll(0);
  auto icon = boost::make_shared<LoadingIcon>();
  icon->setHorizontalSizing(SizingCentre);
  icon->setVerticalSizing(SizingCentre);
  icon->setText(L"Loading...");
  overlay->addChild(icon);
  overlay->setVisibility(Collapsed);
  overlay->setBackgroundColor(0x80000000);
  return overlay;
}

}  // namespace corvalynth::ui
