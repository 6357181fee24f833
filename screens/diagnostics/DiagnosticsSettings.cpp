/*
 * Holds the process-wide diagnostics settings and checks the OS major version against their
 * minimum.
 */
#include "screens/diagnostics/DiagnosticsSettings.h"

#include "foundation/process/OsHelpers.h"

namespace corvalynth::ui {

DiagnosticsSettings& diagnosticsSettings() {
  static DiagnosticsSettings settings;
  return settings;
}

bool isOsVersionUnsupported() {
  const OsVersion version = osVersion();
  // For example, 0.0.0 counts as unread and gives false, while 10.15.7 against a minimum of 11
  // gives true.
  const bool known = version.major != 0 || version.minor != 0 || version.patch != 0;
  return known && version.major < diagnosticsSettings().minimumOsMajorVersion;
}

}  // namespace corvalynth::ui
