#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <vector>

namespace corvalynth {
class CommandClient;
class Configuration;
class DataLoader;
class PluginRepository;
}  // namespace corvalynth

namespace corvalynth::ui {

// The repair screen. Its scan looks for installation problems and keeps the
// findings for the whole process (main thread only).
class FixScreen {
 public:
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
