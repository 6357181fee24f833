#include "screens/installer/TopBar.h"

#include "repository/PluginRepository.h"
#include "screens/installer/Spraxel.h"

namespace corvalynth::ui {

TopBar::TopBar(const boost::shared_ptr<Spraxel>& controller_, boost::shared_ptr<PluginRepository> repository_)
    : controller(controller_), repository(std::move(repository_)) {
  setFixedHeight(54);
  setBackgroundColor(0x80000000);
  controller_->modeChanged.then(boost::shared_from_raw(this), this, &TopBar::refresh);
  repository->changed.then(boost::shared_from_raw(this), this, &TopBar::refresh);
  refresh();
}

TopBar::~TopBar() = default;

void TopBar::refresh() {
  auto owner = controller.lock();
  if (!owner) return;
}

}  // namespace corvalynth::ui
