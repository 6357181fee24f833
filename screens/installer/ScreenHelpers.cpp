/*
 * Small helpers shared by the installer screens: finding the latest stable release, and making
 * labels that show plain text.
 */
#include "screens/installer/ScreenHelpers.h"

#include <boost/make_shared.hpp>

#include "repository/PluginRepository.h"
#include "ui/widgets/Label.h"

namespace corvalynth::ui {

PackedVersion latestStableVersion(const PluginRepository& repository) {
  // Takes the first non-preview release in the order releases() gives.
  for (const Release& release : repository.releases()) {
    if (!release.preview) return release.version;
  }
  return 0;
}

boost::shared_ptr<Label> literalLabel(const std::wstring& text) {
  auto label = boost::make_shared<Label>();
  label->setMarkupEnabled(false);
  label->setText(text);
  return label;
}

}  // namespace corvalynth::ui
