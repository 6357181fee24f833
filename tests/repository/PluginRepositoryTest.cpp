/*
 * Tests PluginRepository's reload of the release index and what it yields: plug-ins, releases, the
 * installed core's version, the plug-in list file and error reports. The main fixture points the
 * online loader at a test server serving the demo catalogue by writing its URL to server.txt,
 * builds repositories on a background executor, and counts changed events and reported errors.
 * OfflineReloadTest instead reads an index placed in the download cache, through the offline
 * loader and an immediate executor, so each reload is settled when it returns. A hand-driven
 * loader and future at the end step PluginReloadTask through waiting and cancellation.
 */
#include "repository/PluginRepository.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <ctime>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "foundation/tasks/TaskExecutor.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/DownloadTask.h"
#include "server/OfflineDataLoader.h"
#include "server/OnlineDataLoader.h"
#include "server/Session.h"
#include "tests/repository/RepositoryTestSupport.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/MainLoop.h"

namespace corvalynth {
namespace {

// The index's path on the server; indexRequests counts the requests made for it.
constexpr char kIndexPath[] = "files/releases/index.json";

// The failures the error handler was given, in order.
struct ReportedErrors {
  explicit ReportedErrors(ErrorHandler& handler) {
    // Every event is kept with its severity, so tests can check both the first report and how many
    // came.
    handler.errorEvent.connect(owner, [this](Severity severity, const Error& error) {
      reports.emplace_back(severity, error);
    });
  }
  // Given to connect alongside the handler, as the fixture's own owner is for changed.
  boost::shared_ptr<int> owner = boost::make_shared<int>();
  std::vector<std::pair<Severity, Error>> reports;
};

// The repository against the server stand-in serving the demo catalogue.
class PluginRepositoryTest : public test::ServerTest {
 protected:
  PluginRepositoryTest() {
    test::buildDemoFixtures(www);
    test::writeFile(paths().dataFolder + "server.txt", server->baseUrl() + "\n");
    detail::reloadPaths();
    detail::setProcessStartTime(std::time(nullptr) - 60);  // nothing in the cache is current for this run
  }

  boost::shared_ptr<PluginRepository> makeRepository(boost::shared_ptr<DataLoader> loader,
                                                     boost::shared_ptr<TaskExecutor> executor) {
    // The session's id comes back as the reload task's sessionId.
    auto session = Session::parse(test::jsonTree(R"({"id": "session-1"})"));
    auto repository = boost::make_shared<PluginRepository>(loader, configuration, session, executor, errorHandler);
    // changes counts the changed notifications of every repository built here, so tests can
    // compare it with how many reloads took effect.
    repository->changed.then(owner, [this] { ++changes; });
    return repository;
  }
  boost::shared_ptr<PluginRepository> onlineRepository() {
    return makeRepository(createOnlineDataLoader(), boost::make_shared<BackgroundTaskExecutor>(errorHandler));
  }
  // The task's end as the repository sees it: its finished event, which the
  // background executor delivers on the main loop after the worker is done.
  static bool ends(const boost::shared_ptr<PluginReloadTask>& task) {
    auto delivered = boost::make_shared<bool>(false);
    // The flag is held by a shared_ptr so it can serve as the connection's owner while the handler
    // writes through its raw pointer; ends is false if the loop never saw finished.
    task->finished.connect(delivered, [flag = delivered.get()](Task&) { *flag = true; });
    return test::pumpMainLoopUntil([&] { return *delivered; });
  }
  // Every request the server logged for the index path, whatever its answer.
  std::size_t indexRequests() const { return server->requestsFor(kIndexPath).size(); }
  std::vector<std::wstring> ids(const PluginRepository& repository) const {
    std::vector<std::wstring> result;
    for (const auto& plugin : repository.plugins()) result.push_back(plugin->id());
    return result;
  }

  boost::shared_ptr<Configuration> configuration = boost::make_shared<Configuration>();
  boost::shared_ptr<ErrorHandler> errorHandler = boost::make_shared<ErrorHandler>();
  ReportedErrors errors{*errorHandler};
  boost::shared_ptr<int> owner = boost::make_shared<int>();
  int changes = 0;
};

TEST_F(PluginRepositoryTest, LoadsTheIndexOncePerRun) {
  // The installed core is found by the reload.
  test::writeBundle(paths().dataFolder + "Driftcell.core", "1.1.0");
  auto repository = onlineRepository();
  // Before any reload there is no release to return, and latestRelease throws.
  EXPECT_THROW(repository->latestRelease(), std::runtime_error);

  auto task = repository->reload();
  ASSERT_TRUE(ends(task));
  ASSERT_EQ(task->state(), TaskState::done) << task->error().toText();
  EXPECT_EQ(task->sessionId(), L"session-1");
  EXPECT_EQ(task->progress(), 0.0f);
  EXPECT_EQ(task->statusText(), L"");
  EXPECT_EQ(changes, 1);
  // The index came from the server, not from the cache.
  EXPECT_FALSE(repository->indexFromLocalCopy());
  EXPECT_EQ(ids(*repository),
            (std::vector<std::wstring>{L"core", L"echolane", L"glasspad", L"tidebank", L"nightforge", L"pocketsynth",
                                       L"clipmeter", L"monoguard", L"emberkeys"}));
  ASSERT_EQ(repository->releases().size(), 3u);
  // The first release is 1.2.0, a preview (LookUps checks its flag); latestRelease skips it and
  // gives 1.1.0, matching the installed core's "1.1.0" bundle.
  EXPECT_EQ(repository->releases()[0].version, 0x010200u);
  EXPECT_EQ(repository->latestRelease().version, 0x010100u);
  EXPECT_EQ(repository->installedCoreVersion(), 0x010100u);
  EXPECT_TRUE(errors.reports.empty());

  // The plug-in list file holds the newest non-preview release's list.
  const std::string list = test::readFile(cachedIndexPath());
  // rfind starting at 0 only matches at the beginning, so this checks that the list starts with
  // the core entry.
  EXPECT_EQ(list.rfind("{\"plugins\":[{\"id\":\"core\",\"displayName\":\"Driftcell\"", 0), 0u) << list;
  EXPECT_NE(list.find("\"packageMac\":\"EchoLane-1.1.0.zip\""), std::string::npos) << list;
  // A single newline: the list is one line.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1);

  // Once loaded, the same task comes back and nothing is fetched again.
  EXPECT_EQ(repository->reload(), task);
  // One pump lets anything the second reload queued run before the counts are checked.
  test::pumpMainLoopOnce();
  EXPECT_EQ(indexRequests(), 1u);
  EXPECT_EQ(changes, 1);
}

TEST_F(PluginRepositoryTest, LookUps) {
  auto repository = onlineRepository();
  ASSERT_TRUE(ends(repository->reload()));
  ASSERT_TRUE(repository->findPlugin(L"core"));
  EXPECT_EQ(repository->findPlugin(L"echolane")->displayName(), L"Echo Lane");
  // Lookup is by exact id: a different case or a prefix finds nothing.
  EXPECT_FALSE(repository->findPlugin(L"Core"));
  EXPECT_FALSE(repository->findPlugin(L"cor"));

  auto preview = repository->findRelease(0x010200);
  ASSERT_TRUE(std::holds_alternative<std::reference_wrapper<const Release>>(preview));
  EXPECT_TRUE(std::get<0>(preview).get().preview);
  // There is no release 1.1.1; the error carries the requested version in decimal, 0x010101 being
  // 65793.
  auto missing = repository->findRelease(0x010101);
  ASSERT_TRUE(std::holds_alternative<Error>(missing));
  EXPECT_EQ(std::get<Error>(missing).fields,
            (Error::Fields{{L"Message", L"Unable to find release in PluginRepository"}, {L"version", L"65793"}}));
}

TEST_F(PluginRepositoryTest, CachedCopyServesWhenTheServerFails) {
  // The cache holds the same index the server would serve, so the fallback has the full catalogue
  // of nine plug-ins.
  test::writeFile(downloadCacheFolder() + "/index.json", test::readFile(www + "/" + kIndexPath));
  // Every request for the index now fails with 503.
  server->script(kIndexPath, R"({"status": 503})");
  auto repository = onlineRepository();
  auto task = repository->reload();
  ASSERT_TRUE(ends(task));
  ASSERT_EQ(task->state(), TaskState::done) << task->error().toText();
  EXPECT_TRUE(task->usedLocalCopy());
  EXPECT_TRUE(repository->indexFromLocalCopy());
  EXPECT_EQ(repository->plugins().size(), 9u);
}

TEST_F(PluginRepositoryTest, FailedReloadIsReportedAndTriedAgain) {
  // Only the first request fails, so the retry below gets the index.
  server->script(kIndexPath, R"({"status": 404, "times": 1})");
  auto repository = onlineRepository();
  auto failed = repository->reload();
  ASSERT_TRUE(ends(failed));
  EXPECT_EQ(failed->state(), TaskState::failed);
  // No cached index exists, so the failure cannot fall back; its Path names where a copy would
  // have been looked for.
  EXPECT_EQ(failed->error().value(L"Message"), L"Could not download index.json, and no local copy is available.");
  EXPECT_EQ(failed->error().value(L"Path"), utf8ToWide(downloadCacheFolder()) + L"/index.json");
  ASSERT_FALSE(errors.reports.empty());
  EXPECT_EQ(errors.reports[0].first, Severity::Blocking);
  const Error& reported = errors.reports[0].second;
  // The handler gets a blocking wrapper error whose cause carries the task's own message.
  EXPECT_EQ(reported.value(L"Message"), L"Could not load plugin information.");
  ASSERT_TRUE(reported.cause);
  EXPECT_EQ(reported.cause->value(L"Message"), failed->error().value(L"Message"));
  EXPECT_NE(readLogFile().find(L"and no local copy is available."), std::wstring::npos);
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(repository->plugins().empty());

  auto retried = repository->reload();
  // A failed task is not handed back: reload starts a new one, which makes the second request.
  EXPECT_NE(retried, failed);
  ASSERT_TRUE(ends(retried));
  EXPECT_EQ(retried->state(), TaskState::done) << retried->error().toText();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(indexRequests(), 2u);
}

TEST_F(PluginRepositoryTest, RepositoryGoneBeforeTheReloadEnds) {
  // Delays the index so the repository can be dropped while the task is still running.
  server->script(kIndexPath, R"({"latency": 0.3})");
  auto executor = boost::make_shared<BackgroundTaskExecutor>(errorHandler);
  auto repository = makeRepository(createOnlineDataLoader(), executor);
  auto task = repository->reload();
  // The test drops its repository while the index is delayed; the task still ends done, and no
  // changed event is counted.
  repository.reset();
  ASSERT_TRUE(ends(task));
  EXPECT_EQ(task->state(), TaskState::done);
  EXPECT_EQ(changes, 0);
}

TEST_F(PluginRepositoryTest, CoreInstalledLaterIsFollowedWithoutAChangedEvent) {
  auto repository = onlineRepository();
  ASSERT_TRUE(ends(repository->reload()));
  EXPECT_EQ(repository->installedCoreVersion(), 0u);
  test::writeBundle(paths().dataFolder + "Driftcell.core", "1.0.0");
  // Detecting the core again moves installedCoreVersion from 0 to 1.0.0, while changes stays at
  // the reload's single one.
  repository->findPlugin(L"core")->detectInstalled();
  EXPECT_EQ(repository->installedCoreVersion(), 0x010000u);
  EXPECT_EQ(changes, 1);
}

// The reload task on the offline loader and the immediate executor, as the
// unattended mode runs it: everything is settled when reload returns.
class OfflineReloadTest : public PluginRepositoryTest {
 protected:
  boost::shared_ptr<PluginRepository> offlineRepository() {
    // With the immediate executor every task runs inside reload, so no main-loop pumping is
    // needed.
    return makeRepository(createOfflineDataLoader(), boost::make_shared<ImmediateTaskExecutor>());
  }
  void cacheIndex(const std::string& bytes) { test::writeFile(downloadCacheFolder() + "/index.json", bytes); }
};

TEST_F(OfflineReloadTest, ImmediateExecutorSettlesEverythingInReload) {
  cacheIndex(R"({"releases": [{"version": 65536, "date": 0, "notes": "", "plugins": [
    {"id": "echolane", "displayName": "Echo Lane", "fileName": "EchoLane", "packageMac": "E.zip", "formats": ["au"]}]}]})");
  // The AU folder becomes the first format's folder, where the installed bundle is then written.
  configuration->setFormatFolder(PluginFormatType::au, auFolder(paths()));
  test::writeBundle(configuration->formats[0].folder + "/EchoLane.component", "1.0.0");
  auto repository = offlineRepository();
  auto task = repository->reload();
  EXPECT_EQ(task->state(), TaskState::done) << task->error().toText();
  // The offline loader reading the cached index does not count as falling back to a local copy.
  EXPECT_FALSE(task->usedLocalCopy());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(repository->installedCoreVersion(), 0u);  // no core in this index
  EXPECT_EQ(repository->findPlugin(L"echolane")->installedVersion(), 0x010000u);
  // Nothing goes to the server.
  EXPECT_EQ(indexRequests(), 0u);
}

// Hundreds of plug-ins are looked for on a few threads: each one's installed
// version and formats are its own bundles', whichever thread found them.
TEST_F(OfflineReloadTest, ManyPluginsEachFindTheirOwnBundles) {
  std::string plugins;
  for (int i = 0; i < 150; ++i) {
    const std::string name = "Many" + std::to_string(i);
    // Builds 150 entries joined by commas, each using Many<i> as its id, display name and file
    // name.
    plugins += std::string(i ? ", " : "") + R"({"id": ")" + name + R"(", "displayName": ")" + name +
               R"(", "fileName": ")" + name + R"(", "packageMac": "M.zip", "formats": ["au"]})";
  }
  cacheIndex(R"({"releases": [{"version": 65536, "date": 0, "notes": "", "plugins": [)" + plugins + "]}]}");
  configuration->setFormatFolder(PluginFormatType::au, auFolder(paths()));
  // Every third plug-in is installed, at a version of its own.
  for (int i = 0; i < 150; i += 3) {
    // Versions cycle through 1.0.0 to 1.6.0: i = 9 gives "1.2.0".
    test::writeBundle(configuration->formats[0].folder + "/Many" + std::to_string(i) + ".component",
                      "1." + std::to_string(i % 7) + ".0");
  }
  auto repository = offlineRepository();
  auto task = repository->reload();
  ASSERT_EQ(task->state(), TaskState::done) << task->error().toText();
  for (int i = 0; i < 150; ++i) {
    SCOPED_TRACE(i);
    const auto plugin = repository->findPlugin(L"Many" + std::to_wstring(i));
    ASSERT_TRUE(plugin);
    if (i % 3 == 0) {
      // The expected version rebuilds the bundle's: for i = 9, 0x010000 + 2 * 0x100 = 0x010200.
      EXPECT_EQ(plugin->installedVersion(), 0x010000u + static_cast<unsigned>(i % 7) * 0x100u);
      EXPECT_EQ(plugin->installedFormats().count(PluginFormatType::au), 1u);
    } else {
      EXPECT_FALSE(plugin->isInstalled());
    }
  }
}

TEST_F(OfflineReloadTest, BadIndexesFailTheReload) {
  // Below, goodIndex loses its closing brace and gains a padding field of kMaxReleaseIndexSize
  // spaces, giving valid JSON that is larger than the limit.
  const std::string goodIndex = R"({"releases": [{"version": 65536, "date": 0, "notes": "", "plugins": []}]})";
  struct Case {
    std::string index;
    std::wstring message;
  };
  // An empty or missing releases array gives the release-information message; malformed, too deep,
  // negative-version, oversize and incomplete indexes give the generic one.
  const Case cases[] = {
      {R"({"releases": []})", L"Could not load release information."},
      {R"({"other": 1})", L"Could not load release information."},
      {"{ not json", L"Unexpected error."},
      {std::string(200000, '['), L"Unexpected error."},  // too deep for the recursive reader
      {R"({"releases": [{"version": -1, "date": 0, "notes": "", "plugins": []}]})", L"Unexpected error."},
      // Valid, but larger than any real index: refused before it is read.
      {goodIndex.substr(0, goodIndex.size() - 1) + R"(, "padding": ")" + std::string(kMaxReleaseIndexSize, ' ') + "\"}",
       L"Unexpected error."},
      {R"({"releases": [{"version": 1, "date": 0}]})", L"Unexpected error."},
  };
  for (const Case& c : cases) {
    // The list file from the previous case is removed first, so the check below sees only this
    // case's outcome.
    boost::filesystem::remove_all(cachedIndexPath());
    cacheIndex(c.index);
    // Reports are cleared so that each case must add exactly one.
    errors.reports.clear();
    auto task = offlineRepository()->reload();
    // Only the first 80 characters of an index are printed on failure, since some are hundreds of
    // thousands long.
    EXPECT_EQ(task->state(), TaskState::failed) << c.index.substr(0, 80);
    EXPECT_EQ(task->error().value(L"Message"), c.message) << c.index.substr(0, 80);
    ASSERT_EQ(errors.reports.size(), 1u) << c.index.substr(0, 80);
    EXPECT_EQ(errors.reports[0].second.value(L"Message"), L"Could not load plugin information.");
    // A failed reload leaves no plug-in list file.
    EXPECT_FALSE(boost::filesystem::exists(cachedIndexPath())) << c.index.substr(0, 80);
  }
  EXPECT_EQ(changes, 0);
  // The release-information failures also reach the log.
  EXPECT_NE(readLogFile().find(L"Could not load release information."), std::wstring::npos);
}

// The plug-in list is a copy for other programs: failing to write it (a full
// disk, here a folder at its name) is a warning, and the reload goes on.
TEST_F(OfflineReloadTest, APluginListThatCannotBeWrittenOnlyWarns) {
  const std::string listFile = cachedIndexPath();
  // A file inside makes the list's path a non-empty folder, so writing the list there fails.
  test::writeFile(listFile + "/occupied", "");
  cacheIndex(R"({"releases": [{"version": 65536, "date": 0, "notes": "", "plugins": [
    {"id": "echolane", "displayName": "Echo Lane", "fileName": "EchoLane", "packageMac": "E.zip", "formats": []}]}]})");
  auto repository = offlineRepository();
  auto task = repository->reload();
  EXPECT_EQ(task->state(), TaskState::done) << task->error().toText();
  // The failure to save the list is only logged, not handed to the error handler.
  EXPECT_TRUE(errors.reports.empty());
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(repository->findPlugin(L"echolane"));
  EXPECT_NE(readLogFile().find(L"Could not save the plugin list " + utf8ToWide(listFile) + L": "), std::wstring::npos)
      << readLogFile();
}

// A loader whose future the test settles by hand.
class HandFuture : public FileFuture {
 public:
  // The path given to FileFuture is not one the test creates; run and the download queries report
  // done at once, with an empty error and no progress.
  HandFuture() : FileFuture("/nowhere") {}
  TaskState run() override { return TaskState::done; }
  TaskState downloadState() const override { return TaskState::done; }
  const Error& downloadError() const override { return none; }
  float progress() const override { return 0; }
  Error none;
};

class HandLoader : public DataLoader {
 public:
  // Gives an empty pointer; the reload task is only expected to call loadFile.
  boost::shared_ptr<HTTPRequestTask> request(const std::wstring&) override { return {}; }
  boost::shared_ptr<FileFuture> loadFile(const std::wstring& remotePath, const std::wstring& localName,
                                         bool allowLocalCopy, bool useCache, const TransferLimits& = {}) override {
    // Each call is recorded as "remote local", followed by " copy" and " cache" for whichever
    // flags were set.
    calls.push_back(remotePath + L" " + localName + (allowLocalCopy ? L" copy" : L"") + (useCache ? L" cache" : L""));
    // Every call gets the same future, which the test settles itself.
    return future;
  }
  boost::shared_ptr<HandFuture> future = boost::make_shared<HandFuture>();
  std::vector<std::wstring> calls;
};

TEST(PluginReloadTask, WaitsForItsFutureAndFailsWhenItIsCancelled) {
  test::TempRoot root;
  auto loader = boost::make_shared<HandLoader>();
  PluginReloadTask task(loader, boost::make_shared<Configuration>(), L"");
  // The future is still pending, so the task stays running.
  task.execute();
  EXPECT_EQ(task.state(), TaskState::running);
  // A second step while waiting must not ask the loader again: one call is recorded, with a local
  // copy allowed and no cache.
  task.execute();
  EXPECT_EQ(loader->calls, std::vector<std::wstring>{L"files/releases/index.json index.json copy"});

  loader->future->cancel();
  // Cancelled before it runs, the future ends cancelled.
  loader->future->execute();
  ASSERT_EQ(loader->future->state(), TaskState::cancelled);
  // The task sees its future cancelled and fails, still without a new request.
  task.execute();
  EXPECT_EQ(task.state(), TaskState::failed);
  EXPECT_EQ(loader->calls.size(), 1u);
}

}  // namespace
}  // namespace corvalynth
