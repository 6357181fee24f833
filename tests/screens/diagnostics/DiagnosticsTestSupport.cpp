/*
 * Builds the diagnostics fixture. The constructor clears the repair scan's shared results, turns
 * on the AU folder, writes a release index into the download cache, and wires an offline data
 * loader to a repository that runs tasks immediately. The destructor clears the scan results
 * again, so one test's findings never reach the next.
 */
#include "tests/screens/diagnostics/DiagnosticsTestSupport.h"

#include "foundation/files/Paths.h"
#include "foundation/tasks/TaskExecutor.h"
#include "privileged/CommandClient.h"
#include "screens/diagnostics/FixScreen.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/OfflineDataLoader.h"
#include "server/Session.h"

namespace corvalynth::test {

namespace {

// The offline loader reads this index from the download cache, where the constructor writes it.
const char kIndex[] = R"({"releases": [{"version": 65536, "date": 0, "notes": "", "plugins": [
  {"id": "echolane", "displayName": "Echo Lane", "fileName": "EchoLane", "packageMac": "EchoLane-1.0.0.zip",
   "formats": ["au", "vst2", "vst3", "aax"]},
  {"id": "glasspad", "displayName": "Glass Pad", "fileName": "GlassPad", "packageMac": "GlassPad-1.0.0.zip",
   "formats": ["au", "vst3"]}]}]})";

}  // namespace

DiagnosticsTest::DiagnosticsTest() {
  ui::detail::resetRepairScan();
  // AU as "--auPath" turns it on, beside the default VST3.
  configuration->setFormatFolder(PluginFormatType::au, auFolder(paths()));
  writeFile(downloadCacheFolder() + "/index.json", kIndex);
  commandClient = boost::make_shared<CommandClient>();
  dataLoader = createOfflineDataLoader();
  repository = boost::make_shared<PluginRepository>(dataLoader, configuration, boost::make_shared<Session>(),
                                                    boost::make_shared<ImmediateTaskExecutor>(), errorHandler);
}

DiagnosticsTest::~DiagnosticsTest() {
  ui::detail::resetRepairScan();
}

void DiagnosticsTest::loadRepository() {
  const auto task = repository->reload();
  // With the immediate executor the reload has finished when it returns, so any state but done
  // fails the test and prints the error's text.
  ASSERT_EQ(task->state(), TaskState::done) << wideToUtf8(task->error().toText());
}

PluginFormat& DiagnosticsTest::format(PluginFormatType type) {
  // The configuration hands out a const pointer; the cast lets tests enable a format or move its
  // folder on the shared configuration.
  return *const_cast<PluginFormat*>(configuration->findFormat(type));
}

std::string DiagnosticsTest::bundle(PluginFormatType type, const std::string& fileName) {
  const PluginFormat& f = format(type);
  // For example, folder "/x/au", extension "component" and file name "EchoLane" give
  // "/x/au/EchoLane.component".
  return f.folder + "/" + fileName + "." + wideToUtf8(f.installedExtension);
}

void DiagnosticsTest::writeBundle(const std::string& path, const std::string& version, const std::string& productId) {
  std::string entries = "<key>CFBundleName</key><string>Bundle</string>\n";
  if (!version.empty()) entries += "<key>CFBundleShortVersionString</key><string>" + version + "</string>\n";
  if (!productId.empty()) entries += "<key>ProductId</key><string>" + productId + "</string>\n";
  writeFile(path + "/Contents/Info.plist", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
                                               entries + "</dict>\n</plist>\n");
}

}  // namespace corvalynth::test
