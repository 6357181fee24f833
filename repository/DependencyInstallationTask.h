#pragma once

#include <boost/shared_ptr.hpp>
#include <optional>
#include <string>

#include "repository/FolderSwap.h"
#include "repository/PluginTask.h"

namespace corvalynth {

class CommandClient;
class DataLoader;

// Installs one support package ("additional files") that plug-ins of a
// release share: unpacked into "dependencies/<name>" of the data folder, with
// the marker "dependencies/<name>.installed" holding the package's file name
// (UTF-8, nothing else), so that an installed package is not unpacked again.
//
// The package is unpacked beside the folder and swapped in by renames, so
// that a failure at any step leaves the installed folder and its marker as
// they were. The marker goes before the folder changes and comes after it is
// on the disk: it never names a package the folder does not hold. A package
// that holds no files installs nothing: what is installed stays as it is.
class DependencyInstallationTask : public PluginTask {
 public:
  // `name` must be a plain file name (UnsafeIndexName otherwise).
  DependencyInstallationTask(boost::shared_ptr<CommandClient> commandClient, boost::shared_ptr<DataLoader> dataLoader,
                             std::wstring name, std::wstring package);

  TaskState runStep() override;
  float progress() const override;
  // The fetch's percentage while the package comes, otherwise the install text.
  std::wstring actionText() const override;
  // Empty when the folder and the marker exist (the marker is not read).
  std::wstring missingText() const override;

  const std::wstring& name() const { return name_; }
  const std::wstring& package() const { return package_; }
  const std::string& dependencyFolder() const { return swap_.targetPath(); }
  // Hidden siblings of the folder: where the package is unpacked, and where
  // the installed folder waits while the new one is put in place.
  const std::string& stagingPath() const { return swap_.stagingPath(); }
  const std::string& asidePath() const { return swap_.asidePath(); }
  const std::string& dependencyMarkerPath() const { return dependencyMarkerPath_; }

 protected:
  PackageFetch* packageFetch() override { return &fetch_; }

 private:
  // Unpacks the package and swaps it in; `formerMarker` is the installed
  // folder's marker, put back with the folder when the swap fails.
  TaskState installFrom(const std::string& packagePath, const std::optional<std::string>& formerMarker);
  // The installed folder's marker, when the folder can be trusted and the
  // marker read; logs why not.
  std::optional<std::string> installedMarker() const;
  void writeMarker(const std::string& content) const;
  // Fails with "Could not install additional files (name)." and the command's error; logged.
  TaskState failInstall(const CommandTask& command);

  const std::wstring name_;
  const std::wstring package_;
  const std::string dependencyMarkerPath_;
  PackageFetch fetch_;
  const boost::shared_ptr<CommandClient> commandClient_;
  FolderSwap swap_;
};

}  // namespace corvalynth
