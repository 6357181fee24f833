/*
 * Tests how a Plugin reads its index entry, keeps offered versions and formats, finds installed
 * bundles on disk and runs its tasks. A fixture builds each Plugin from a JSON entry with a
 * Configuration that has AU enabled, and writes fake bundles into the folders that Configuration
 * names. Detection is checked through the values it leaves behind and through the changed signal,
 * which the task tests also use to count detections. Two small helpers stand in for real tasks and
 * executors, so a test decides when each task ends.
 */
#include "repository/Plugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/exceptions.hpp>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "foundation/tasks/TaskExecutor.h"
#include "repository/IndexNames.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/repository/RepositoryTestSupport.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

using T = PluginFormatType;

class PluginTest : public ::testing::Test {
 protected:
  boost::shared_ptr<Plugin> makePlugin(const std::string& json = R"({"id": "echo", "displayName": "Echo Lane",
                                                                     "fileName": "EchoLane"})") {
    return boost::make_shared<Plugin>(test::jsonTree(json), configuration);
  }
  // Casts away const from the configuration's format entry so a test can switch a format on; it
  // assumes findFormat returns a non-null entry for the type.
  PluginFormat& format(T type) { return *const_cast<PluginFormat*>(configuration->findFormat(type)); }
  std::string bundle(T type) {
    const PluginFormat& f = format(type);
    // Bundle path as detection expects it: the format folder, then "/EchoLane.", then the format's
    // installed extension, whose characters are copied one by one into a narrow string.
    return f.folder + "/EchoLane." + std::string(f.installedExtension.begin(), f.installedExtension.end());
  }

  // The defaults with AU on, as "--auPath" turns it on.
  static boost::shared_ptr<Configuration> withAu() {
    auto made = boost::make_shared<Configuration>();
    made->setFormatFolder(T::au, auFolder(paths()));
    return made;
  }

  // Declared before configuration, so it is constructed before withAu runs, because members
  // initialize in declaration order.
  test::TempRoot root;
  boost::shared_ptr<Configuration> configuration = withAu();
};

TEST_F(PluginTest, ReadsItsEntry) {
  // packageMac belongs to a release entry, so Plugin ignores it; the color "00ff00" gains an
  // opaque alpha byte, giving 0xFF00FF00.
  auto plugin = makePlugin(R"({"id": "echo", "displayName": "Echo \u00e9", "fileName": "EchoLane",
                               "tagLine": "Tape echo", "color": "00ff00", "packageMac": "ignored"})");
  EXPECT_EQ(plugin->id(), L"echo");
  EXPECT_EQ(plugin->displayName(), L"Echo \u00e9");
  EXPECT_EQ(plugin->fileName(), L"EchoLane");
  EXPECT_EQ(plugin->tagLine(), L"Tape echo");
  EXPECT_EQ(plugin->color(), 0xFF00FF00u);
  EXPECT_EQ(plugin->configuration(), configuration);
  EXPECT_FALSE(plugin->isInstalled());
  // With no versions added the highest version is 0; the default entry has no tagLine and no
  // color, so both fall back.
  EXPECT_EQ(plugin->highestVersion(), 0u);
  EXPECT_EQ(makePlugin()->tagLine(), L"");
  EXPECT_EQ(makePlugin()->color(), Plugin::kDefaultColor);
}

TEST_F(PluginTest, Colors) {
  // Hex digits are read after optional spaces and an optional 0x, and reading stops at the first
  // non-hex character, so "12zz" gives 0x12 under the 0xFF alpha. A leading '#', no digits at all,
  // or a value above the signed 32-bit maximum yields kDefaultColor.
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"00ff00", 0xFF00FF00u},           {"0x123456", 0xFF123456u},
      {"  e07a5f", 0xFFE07A5Fu},         {"12zz", 0xFF000012u},
      {"80123456", Plugin::kDefaultColor},  // beyond the signed 32-bit range
      {"#00ff00", Plugin::kDefaultColor}, {"", Plugin::kDefaultColor},
      {"green", Plugin::kDefaultColor},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(detail::parsePluginColor(text), expected) << text;
}

TEST_F(PluginTest, RequiredAndUnsafeNames) {
  // Each of id, displayName and fileName is required; leaving one out makes the constructor throw
  // ptree_bad_path.
  EXPECT_THROW(makePlugin(R"({"displayName": "Echo", "fileName": "Echo"})"), boost::property_tree::ptree_bad_path);
  EXPECT_THROW(makePlugin(R"({"id": "echo", "fileName": "Echo"})"), boost::property_tree::ptree_bad_path);
  EXPECT_THROW(makePlugin(R"({"id": "echo", "displayName": "Echo"})"), boost::property_tree::ptree_bad_path);
  // The id and the file name become paths; the display name is only shown.
  for (const std::string bad : {"", ".", "..", "a/b", "../../x"}) {
    for (const std::string key : {"id", "displayName", "fileName"}) {
      boost::property_tree::ptree entry = test::jsonTree(R"({"id": "echo", "displayName": "Echo", "fileName": "E"})");
      entry.put(key, bad);
      if (key == "displayName") {
        // An unsafe text used as display name is kept verbatim, converted from UTF-8.
        EXPECT_EQ(boost::make_shared<Plugin>(entry, configuration)->displayName(), utf8ToWide(bad));
      } else {
        EXPECT_THROW(boost::make_shared<Plugin>(entry, configuration), UnsafeIndexName) << key << "=" << bad;
      }
    }
  }
}

TEST_F(PluginTest, VersionsAndFormats) {
  auto plugin = makePlugin();
  // Versions arrive out of order; the set sorts them and highestVersion returns its largest,
  // 0x010200. The second vst3 adds nothing, and format keys compare case-sensitively.
  plugin->addVersion(0x010100);
  plugin->addVersion(0x010200);
  plugin->addVersion(0x010000);
  plugin->addFormat(L"vst3");
  plugin->addFormat(L"vst3");
  EXPECT_EQ(plugin->highestVersion(), 0x010200u);
  EXPECT_EQ(plugin->versions(), (std::set<PackedVersion>{0x010000, 0x010100, 0x010200}));
  EXPECT_TRUE(plugin->hasVersion(0x010100));
  EXPECT_FALSE(plugin->hasVersion(0x010101));
  EXPECT_EQ(plugin->formatKeys(), (std::set<std::wstring>{L"vst3"}));
  EXPECT_TRUE(plugin->hasFormat(L"vst3"));
  EXPECT_FALSE(plugin->hasFormat(L"VST3"));
}

TEST_F(PluginTest, DetectsTheLowestVersionOfTheOfferedEnabledFormats) {
  auto plugin = makePlugin();
  plugin->addFormat(L"au");
  plugin->addFormat(L"vst3");
  plugin->addFormat(L"aax");
  // Detection looks only at formats both offered through addFormat and enabled in the
  // configuration; AU is on through withAu, and this line turns vst2 on.
  format(T::vst2).enabled = true;
  test::writeBundle(bundle(T::au), "1.2.0");
  test::writeBundle(bundle(T::vst3), "1.1.0");
  test::writeBundle(bundle(T::vst2), "0.9.0");  // not offered by any release
  test::writeBundle(bundle(T::aax), "0.8.0");   // offered, but disabled
  int changes = 0;
  auto owner = boost::make_shared<int>();
  plugin->changed.then(owner, [&] { ++changes; });

  // Of the two bundles counted, VST3 reads 1.1.0 and AU 1.2.0; the installed version is the lower
  // one, 0x010100.
  plugin->detectInstalled();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(plugin->isInstalled());
  EXPECT_EQ(plugin->installedVersion(), 0x010100u);
  EXPECT_EQ(plugin->installedFormats(), (std::set<T>{T::vst3, T::au}));

  // No readable version counts as 1; a removed bundle is forgotten.
  boost::filesystem::remove(bundle(T::vst3) + "/Contents/Info.plist");
  plugin->detectInstalled();
  EXPECT_EQ(plugin->installedVersion(), 1u);
  boost::filesystem::remove_all(bundle(T::vst3));
  boost::filesystem::remove_all(bundle(T::au));
  plugin->detectInstalled();
  EXPECT_FALSE(plugin->isInstalled());
  EXPECT_TRUE(plugin->installedFormats().empty());
  // Three detections, each altering the result, fired changed three times in all.
  EXPECT_EQ(changes, 3);
}

TEST_F(PluginTest, BanksCountAsTheHighestVersion) {
  auto plugin = makePlugin();
  plugin->addFormat(L"bank");
  test::writeBundle(bundle(T::bank), "");
  // A bank counts as the plugin's highest release version; with no release known, detection falls
  // back to 1.
  plugin->detectInstalled();
  EXPECT_EQ(plugin->installedVersion(), 1u);  // no release added yet
  plugin->addVersion(0x010200);
  plugin->detectInstalled();
  EXPECT_EQ(plugin->installedVersion(), 0x010200u);
  EXPECT_EQ(plugin->installedFormats(), (std::set<T>{T::bank}));
}

TEST_F(PluginTest, FolderThatCannotBeLookedIntoCountsAsNotInstalled) {
  auto plugin = makePlugin();
  plugin->addFormat(L"au");
  plugin->addFormat(L"vst3");
  test::writeBundle(bundle(T::au), "1.2.0");
  // A folder that is a link to itself fails every lookup below it (for root too).
  const std::string folder = format(T::vst3).folder;
  boost::filesystem::create_directories(boost::filesystem::path(folder).parent_path());
  // A symlink pointing at itself makes every path below it fail to resolve, so the VST3 lookup
  // errors instead of merely finding nothing.
  boost::filesystem::create_symlink(folder, folder);
  plugin->detectInstalled();
  EXPECT_EQ(plugin->installedVersion(), 0x010200u);
  EXPECT_EQ(plugin->installedFormats(), (std::set<T>{T::au}));
  // The failure is logged as a warning naming the display name, the format and the bundle path,
  // while the AU result still stands.
  const std::string expected = ":WARN] Could not look for Echo Lane VST3 files at '" + bundle(T::vst3) + "': ";
  EXPECT_NE(readLogFile().find(std::wstring(expected.begin(), expected.end())), std::wstring::npos) << readLogFile();
}

// A task that ends when the test lets it.
class HeldTask : public PluginTask {
 public:
  // Reports running until release is set, so execute cannot end the task before the test allows
  // it.
  TaskState runStep() override { return release ? TaskState::done : TaskState::running; }
  float progress() const override { return 0; }
  std::wstring actionText() const override { return {}; }
  std::wstring missingText() const override { return {}; }
  std::atomic<bool> release{false};
};

// Keeps submitted tasks; the test finishes them one by one.
class ManualExecutor : public TaskExecutor {
 public:
  void submit(const boost::shared_ptr<InstallerTask>& task) override { tasks_.push_back(task); }
  void stop() override {}
  const InstallerTaskList& tasks() const override { return tasks_; }
  float progress() const override { return 0; }
  // Does by hand what a worker would: lets the task end, runs it to done, then emits finished, the
  // signal that leads the plugin to detect.
  void finish(const boost::shared_ptr<HeldTask>& task) {
    task->release = true;
    task->execute();
    task->finished.emit(*task);
  }

 private:
  InstallerTaskList tasks_;
};

TEST_F(PluginTest, TheLastFinishedTaskTriggersOneDetection) {
  auto plugin = makePlugin();
  int detections = 0;
  auto owner = boost::make_shared<int>();
  plugin->changed.then(owner, [&] { ++detections; });
  ManualExecutor executor;
  auto first = boost::make_shared<HeldTask>();
  auto second = boost::make_shared<HeldTask>();
  plugin->queueTask(first, executor);
  plugin->queueTask(second, executor);
  EXPECT_TRUE(plugin->hasRunningTasks());

  // One task still runs, so no detection yet, and the finished task stays in the plugin's list.
  executor.finish(first);
  EXPECT_EQ(detections, 0);
  EXPECT_EQ(plugin->tasks().size(), 2u);
  // Cancelling before finishing still counts as an end, so this second finish triggers the single
  // detection.
  second->cancel();  // a cancelled task is final too
  executor.finish(second);
  EXPECT_EQ(detections, 1);
  EXPECT_FALSE(plugin->hasRunningTasks());
}

TEST_F(PluginTest, ImmediateExecutorDetectsAfterEveryTask) {
  auto plugin = makePlugin();
  std::vector<std::size_t> tasksAtDetection;
  auto owner = boost::make_shared<int>();
  // Records how many tasks the plugin still lists at each detection.
  plugin->changed.then(owner, [&] { tasksAtDetection.push_back(plugin->tasks().size()); });
  ImmediateTaskExecutor executor;
  for (int i = 0; i < 2; ++i) {
    auto task = boost::make_shared<HeldTask>();
    task->release = true;
    plugin->queueTask(task, executor);
  }
  // The immediate executor runs each task inside queueTask; each one gives its own detection, and
  // by then the finished task is already gone from the list.
  EXPECT_EQ(tasksAtDetection, (std::vector<std::size_t>{0, 0}));

  Plugin unshared(test::jsonTree(R"({"id": "x", "displayName": "X", "fileName": "X"})"), configuration);
  // queueTask needs the plugin to be owned by a boost::shared_ptr; one on the stack throws
  // bad_weak_ptr.
  EXPECT_THROW(unshared.queueTask(boost::make_shared<HeldTask>(), executor), boost::bad_weak_ptr);
}

}  // namespace
}  // namespace corvalynth
