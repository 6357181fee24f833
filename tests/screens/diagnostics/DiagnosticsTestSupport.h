#pragma once

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <string>

#include "foundation/logging/ErrorHandler.h"
#include "repository/Configuration.h"
#include "repository/PluginRepository.h"
#include "screens/diagnostics/DiagnosticsSettings.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
class CommandClient;
class DataLoader;
}  // namespace corvalynth

namespace corvalynth::test {

// A sandbox with the services the diagnostics screens are given: the default
// configuration, a repository loaded (offline) from a small release index of
// two plug-ins, Echo Lane ("EchoLane": AU, VST, VST3, AAX) and Glass Pad
// ("GlassPad": AU, VST3), release 1.0.0, and a command client.
class DiagnosticsTest : public ::testing::Test {
 protected:
  DiagnosticsTest();
  ~DiagnosticsTest() override;

  // Loads the repository; the index's plug-ins are then detected as installed
  // from what lies in the configured folders.
  void loadRepository();

  PluginFormat& format(PluginFormatType type);
  // Where a plug-in's bundle of the format is installed.
  std::string bundle(PluginFormatType type, const std::string& fileName);
  // A bundle with an Info.plist holding the version (none when empty) and the
  // product id (none when empty).
  static void writeBundle(const std::string& path, const std::string& version, const std::string& productId = "");

  TempRoot root;
  ScopedRestore settings{[saved = ui::diagnosticsSettings()] { ui::diagnosticsSettings() = saved; }};
  boost::shared_ptr<Configuration> configuration = boost::make_shared<Configuration>();
  boost::shared_ptr<ErrorHandler> errorHandler = boost::make_shared<ErrorHandler>();
  boost::shared_ptr<CommandClient> commandClient;
  boost::shared_ptr<DataLoader> dataLoader;
  boost::shared_ptr<PluginRepository> repository;
};

}  // namespace corvalynth::test
