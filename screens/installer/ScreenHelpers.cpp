#include "screens/installer/ScreenHelpers.h"

#include "repository/PluginRepository.h"

namespace corvalynth::ui {

PackedVersion latestStableVersion(const PluginRepository& repository) {
  for (const Release& release : repository.releases()) {
    if (!release.preview) return release.version;
  }
  return 0;
}

}  // namespace corvalynth::ui
