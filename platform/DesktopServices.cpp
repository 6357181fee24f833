/*
 * Holds the single installed DesktopServices, hands it out by reference, and writes a windowless
 * message box to standard error.
 */
#include "platform/DesktopServices.h"

#include <iostream>
#include <stdexcept>
#include <utility>

#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth::platform {

namespace {
std::shared_ptr<DesktopServices> installedServices;
}

void installDesktopServices(std::shared_ptr<DesktopServices> services) {
  installedServices = std::move(services);
}

DesktopServices& desktopServices() {
  // Throws instead of dereferencing an empty pointer, so installDesktopServices must run before
  // any use.
  if (!installedServices) throw std::logic_error("No desktop services are installed");
  return *installedServices;
}

void writeMessageToStandardError(const std::wstring& message, const std::wstring& informativeText) {
  // Both texts are converted to UTF-8; std::endl flushes, so the message is out even if the
  // process ends right after.
  std::cerr << wideToUtf8(message) << "\n" << wideToUtf8(informativeText) << std::endl;
}

}  // namespace corvalynth::platform
