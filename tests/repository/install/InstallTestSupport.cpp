#include "tests/repository/install/InstallTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <ctime>

#include "foundation/files/DurableWrites.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "repository/PluginUninstallationTask.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/DownloadTask.h"
#include "server/OnlineDataLoader.h"
#include "server/Session.h"
#include "tests/repository/RepositoryTestSupport.h"
#include "tests/support/Fixtures.h"
#include "zip/ZipArchive.h"

namespace corvalynth::test {

namespace fs = boost::filesystem;

// A release's plugins list may hold bare ids or objects whose formats, presets and dependencies
// override the plug-in's own.
const char kInstallCatalogue[] = R"({
  "plugins": [
    {"id": "core", "displayName": "Driftcell"},
    {"id": "echolane", "displayName": "Echo Lane", "fileName": "EchoLane", "formats": ["au", "vst2", "vst3"],
     "presets": true, "auPresets": true, "dependencies": ["CorvaRuntime"]},
    {"id": "glasspad", "displayName": "Glass Pad", "fileName": "GlassPad", "formats": ["au"], "presets": true},
    {"id": "tidebank", "displayName": "Tide Bank", "fileName": "TideBank", "formats": ["bank"]}],
  "dependencies": [{"name": "CorvaRuntime", "version": "1.0.0"}],
  "releases": [
    {"version": "1.0.0", "plugins": ["core", "echolane", "tidebank"]},
    {"version": "1.1.0", "dependencyVersions": {"CorvaRuntime": "1.1.0"}},
    {"version": "1.2.0", "preview": true, "plugins": [
      {"id": "echolane", "formats": ["vst2"], "presets": false, "dependencies": ["CorvaRuntime", "Spare", "CorvaRuntime"]},
      {"id": "glasspad", "formats": ["aax"], "presets": false}]}]})";

// The description is taken before the run; the executor runs the task synchronously, so by the
// next line its state is final and a failure's error can be kept.
void RecordingExecutor::submit(const boost::shared_ptr<InstallerTask>& task) {
  submitted.push_back(describe(*task));
  ImmediateTaskExecutor::submit(task);
  if (task->state() == TaskState::failed) failures.push_back(task->error());
}

// The slot captures this; owner, made here and held as a member, is the token the connection is
// made with.
ReportedErrors::ReportedErrors(ErrorHandler& handler) : owner(boost::make_shared<int>()) {
  handler.errorEvent.connect(owner, [this](Severity severity, const Error& error) {
    reports.emplace_back(severity, error);
  });
}

// Severities are left out; two reports "a" and "b" give "a\nb\n".
std::string ReportedErrors::text() const {
  std::string texts;
  for (const auto& [severity, error] : reports) texts += wideToUtf8(error.toText()) + "\n";
  return texts;
}

// errors is built from *errorHandler, so errorHandler must stay declared before errors in the
// class. The AU folder is set before the fixtures are built and the repository is first loaded, so
// the first load already sees AU enabled.
InstallTest::InstallTest(const std::string& catalogue)
    : configuration(boost::make_shared<Configuration>()),
      errorHandler(boost::make_shared<ErrorHandler>()),
      errors(*errorHandler),
      executor(boost::make_shared<RecordingExecutor>()),
      commandClient(boost::make_shared<CommandClient>()) {
  // AU as "--auPath" turns it on: the catalogue's AU bundles and presets are
  // installed too.
  configuration->setFormatFolder(PluginFormatType::au, auFolder(paths()));
  buildFixtures(www, catalogue);
  // server.txt is written before detail::reloadPaths() and loadRepository() run.
  writeFile(paths().dataFolder + "server.txt", server->baseUrl() + "\n");
  detail::reloadPaths();
  // The first run of these tests began before anything was cached.
  detail::setProcessStartTime(std::time(nullptr) - 60);
  loadRepository();
}

InstallTest::~InstallTest() = default;

void InstallTest::startRun() {
  // The last run's side files, written once their copies are on the disk,
  // are there before a new run starts, as they are when a process ends.
  durable::awaitAfterFlushes();
  // Every cached file dates from before this start, so each is asked for
  // again; one confirmed now is current for the rest of the run.
  const std::time_t now = std::time(nullptr);
  // The size check skips a file named only ".meta". With now = 1000, each side file gets 970 and
  // the process start becomes 990, so every cached entry predates the start.
  for (const std::string& name : folderNames(downloadCacheFolder())) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".meta") == 0) {
      fs::last_write_time(downloadCacheFolder() + "/" + name, now - 30);
    }
  }
  detail::setProcessStartTime(now - 10);
  loadRepository();
}

// The repository is built with a session whose id is "s".
void InstallTest::loadRepository() {
  dataLoader = createOnlineDataLoader();
  repository = boost::make_shared<PluginRepository>(dataLoader, configuration,
                                                    Session::parse(jsonTree(R"({"id": "s"})")), executor,
                                                    errorHandler);
  repository->reload();
  // Whatever reload submitted is forgotten, so submitted lists only the test's own calls.
  executor->submitted.clear();
}

// Throws rather than returning null, so a mistyped id fails the test at once.
boost::shared_ptr<Plugin> InstallTest::plugin(const std::wstring& id) const {
  auto found = repository->findPlugin(id);
  if (!found) throw std::runtime_error("no plug-in " + wideToUtf8(id));
  return found;
}

// This returns the configuration's own entry, not a copy, so a test's change to enabled or folder
// shapes later generations. The type must be in the configuration, as the pointer is dereferenced
// unchecked.
PluginFormat& InstallTest::format(PluginFormatType type) {
  return *const_cast<PluginFormat*>(configuration->findFormat(type));
}

std::string InstallTest::bundle(PluginFormatType type, const std::string& fileName) {
  return installedBundlePath(format(type), utf8ToWide(fileName));
}

std::string InstallTest::served(const std::string& name) const {
  return www + "/files/releases/" + name;
}

// An Error result becomes an exception carrying its text; only a task list is returned.
PluginTaskList InstallTest::generate(const std::wstring& id, PackedVersion version) {
  auto generated = plugin(id)->generateInstallTasks(version, repository, commandClient, dataLoader);
  if (auto* error = std::get_if<Error>(&generated)) throw std::runtime_error(wideToUtf8(error->toText()));
  return std::get<PluginTaskList>(generated);
}

// Failures do not throw here; they reach errorHandler and so ReportedErrors.
void InstallTest::install(const std::wstring& id, PackedVersion version) {
  plugin(id)->install(version, executor, repository, commandClient, dataLoader, errorHandler);
}

// Every task built below is for Echo Lane, with the given package name and the chosen format's
// current settings.
boost::shared_ptr<PluginInstallationTask> InstallTest::installTask(const std::string& package, PluginFormatType type) {
  return boost::make_shared<PluginInstallationTask>(commandClient, dataLoader, L"echolane", L"Echo Lane", L"EchoLane",
                                                    utf8ToWide(package), format(type));
}

boost::shared_ptr<PresetInstallationTask> InstallTest::presetTask(const std::string& package,
                                                                  const std::wstring& displayName) {
  return boost::make_shared<PresetInstallationTask>(commandClient, dataLoader, L"echolane", displayName,
                                                    utf8ToWide(package), presetsFolder(), paths().userPresetsFolder);
}

boost::shared_ptr<DependencyInstallationTask> InstallTest::dependencyTask(const std::string& package) {
  return boost::make_shared<DependencyInstallationTask>(commandClient, dataLoader, L"CorvaRuntime",
                                                        utf8ToWide(package));
}

std::string InstallTest::presetsFolder() const {
  return factoryPresetsFolder(paths(), L"echolane");
}

std::string InstallTest::dependencyFolder() const {
  return paths().dataFolder + "dependencies/CorvaRuntime";
}

std::string InstallTest::marker() const {
  return dependencyFolder() + ".installed";
}

// Built from the sandbox home, not from paths().userPresetsFolder.
std::string InstallTest::auPresets(const std::string& displayName) const {
  return sandbox.home() + "/.local/share/corvalynth/presets/" + displayName + "/Factory Banks";
}

std::vector<std::string> describe(const PluginTaskList& tasks) {
  std::vector<std::string> texts;
  for (const auto& task : tasks) texts.push_back(describe(*task));
  return texts;
}

// The checks run in this order and the first match wins; any other task type gives "?".
std::string describe(const InstallerTask& task) {
  if (dynamic_cast<const PresetInstallationTask*>(&task)) return "preset";
  if (auto install = dynamic_cast<const PluginInstallationTask*>(&task)) return wideToUtf8(install->format().key);
  if (auto remove = dynamic_cast<const PluginUninstallationTask*>(&task)) return "-" + wideToUtf8(remove->format().key);
  if (auto dependency = dynamic_cast<const DependencyInstallationTask*>(&task)) {
    return "dependency " + wideToUtf8(dependency->name());
  }
  return "?";
}

// A libzip archive opened read-only and held by ZipArchive for the whole check.
void expectMatchesPackage(const std::string& zipPath, const std::string& prefix, const std::string& folder) {
  int error = 0;
  const ZipArchive owned(zip_open(zipPath.c_str(), ZIP_RDONLY, &error));
  zip_t* archive = owned.get();
  ASSERT_TRUE(archive) << zipPath;
  std::size_t expectedCount = 0;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    // Folder entries (trailing '/') and entries outside the prefix are neither checked nor
    // counted.
    if (name.back() == '/' || name.compare(0, prefix.size(), prefix) != 0) continue;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // The upper 16 bits of the external attributes hold the Unix mode and file type.
    zip_file_get_external_attributes(archive, index, 0, &system, &attributes);
    zip_stat_t stat;
    zip_stat_index(archive, index, 0, &stat);
    std::string data(stat.size, '\0');
    const ZipEntryFile file(zip_fopen_index(archive, index, 0));
    // For a link entry, the read bytes are the link's target.
    zip_fread(file.get(), data.data(), data.size());

    ++expectedCount;
    const std::string rest = name.substr(prefix.size());
    // With prefix "EchoLane.vst3", "EchoLane.vst3/Contents/x" gives "/Contents/x" and is appended
    // as is. With an empty prefix, "lib/a" needs the '/' inserted.
    const std::string path = folder + (rest.front() == '/' ? "" : "/") + rest;
    const mode_t stored = static_cast<mode_t>(attributes >> 16);
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
    if (S_ISLNK(stored)) {
      ASSERT_TRUE(S_ISLNK(info.st_mode)) << path;
      EXPECT_EQ(fs::read_symlink(path).string(), data) << path;
    } else {
      ASSERT_TRUE(S_ISREG(info.st_mode)) << path;
      EXPECT_EQ(readFile(path), data) << path;
      // Stored 0100755 expects 0755; an entry with no permission bits, such as 0, expects 0644.
      EXPECT_EQ(info.st_mode & 07777, (stored & 0777) == 0 ? 0644u : stored & 0777) << path;
    }
  }
  std::size_t foundCount = 0;
  // symlink_status keeps links counted as entries rather than resolved, so a link to a folder
  // counts once and is not mistaken for a folder.
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    if (it->symlink_status().type() != fs::directory_file) ++foundCount;
  }
  EXPECT_GT(expectedCount, 0u) << prefix;
  EXPECT_EQ(foundCount, expectedCount) << folder;
}

std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  boost::system::error_code error;
  // A read error ends the loop quietly; the names read so far are still returned.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void runToEnd(Task& task) {
  task.runUntilDone();
  EXPECT_EQ(task.state(), TaskState::done) << stateText(task);
}

std::string stateText(const Task& task) {
  // The state appears as its numeric value, followed by the error text.
  return std::to_string(static_cast<int>(task.state())) + " " + wideToUtf8(task.error().toText());
}

bool present(const std::string& path) {
  struct stat info {};
  // lstat does not follow links, so a dangling link still counts as present.
  return ::lstat(path.c_str(), &info) == 0;
}

std::size_t loggedCount(const std::wstring& text) {
  return countOf(readLogFile(), text);
}

}  // namespace corvalynth::test
