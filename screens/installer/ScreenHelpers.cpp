#include "screens/installer/ScreenHelpers.h"

#include "repository/PluginRepository.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth::ui {

PackedVersion latestStableVersion(const PluginRepository& repository) {
  for (const Release& release : repository.releases()) {
    if (!release.preview) return release.version;
  }
  return 0;
}

void setButtonEnabled(TextButton& button, bool enabled) {
  writeProperty(button, button.enabled, enabled);
}

}  // namespace corvalynth::ui
