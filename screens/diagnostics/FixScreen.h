#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <set>
#include <string>
#include <vector>

#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/UIComponent.h"

namespace corvalynth {
class CommandClient;
class Configuration;
class DataLoader;
class PluginRepository;
}  // namespace corvalynth

namespace corvalynth::ui {

class RepairController;
class VListContainer;

// The repair screen: one section per problem the scan found, each with the
// button that fixes it, and "Done". It rebuilds itself from a fresh scan when
// created and after every removal. The scan keeps its findings for the whole
// process (main thread only). Must be owned by a shared pointer.
class FixScreen : public UIComponent {
 public:
  FixScreen(boost::shared_ptr<RepairController> controller, boost::shared_ptr<PluginRepository> repository,
            boost::shared_ptr<CommandClient> commandClient, boost::shared_ptr<Configuration> configuration,
            boost::shared_ptr<DataLoader> dataLoader);
  ~FixScreen() override;

  // Removes everything, scans again and builds the sections.
  void rebuild();

  // Fired when the user presses "Done".
  EventSlot<FixScreen&> done;

  // Looks for old product bundles, duplicate plug-in bundles outside the
  // configured folders and installed plug-ins with missing files. Without
  // `force` only the first call of the process scans. True when this call
  // found an old product bundle; false otherwise, when it did not scan and
  // when the scan failed (logged).
  static bool scan(const boost::shared_ptr<PluginRepository>& repository,
                   const boost::shared_ptr<CommandClient>& commandClient,
                   const boost::shared_ptr<Configuration>& configuration,
                   const boost::shared_ptr<DataLoader>& dataLoader, bool force);
  // The findings of the last scan and the live checks; never scans.
  static bool hasIssues();
  // Something is at the old per-user data folder, and it is not the live
  // data folder itself.
  static bool oldDataFolderExists();

  // The last scan's findings, in the order found.
  static const std::vector<boost::filesystem::path>& duplicatePaths();
  static const std::vector<boost::filesystem::path>& oldBundlePaths();
  static bool inconsistent();

  // The fixes, each connected to its button.
  void onDone();
  void trashOldDataFolder(const std::string& path);
  void uninstallOldBundles();
  void repair();
  void cleanDuplicates(const boost::filesystem::path& folder);
  static void openProductPage();

 private:
  void buildSections(VListContainer& list, const std::set<std::wstring>& missingTexts);
  // Deletes each path, logging a failure as `failureText` + path + "': " + the error.
  void removePaths(const std::vector<boost::filesystem::path>& paths, const std::wstring& failureText);

  boost::weak_ptr<RepairController> controller;
  boost::shared_ptr<PluginRepository> repository;
  boost::shared_ptr<CommandClient> commandClient;
  boost::shared_ptr<Configuration> configuration;
  boost::shared_ptr<DataLoader> dataLoader;
  // What the last fix tried to remove; read by the rebuild it ends with.
  std::set<boost::filesystem::path> attemptedPaths;
};

// A folder's lexical normal form without a trailing separator; the disk is
// not consulted.
boost::filesystem::path normalizeFolder(const boost::filesystem::path& folder);

// A real folder (not a link) that holds a real "Contents" folder: the only
// kind of entry the scan lists as a duplicate and the repair removes.
bool isFolderBundle(const boost::filesystem::path& path);

namespace detail {
// Forgets that the process scanned (tests only).
void resetRepairScan();
}  // namespace detail

}  // namespace corvalynth::ui
