#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "repository/PluginTask.h"

namespace corvalynth {

class CommandClient;
class DataLoader;

// Installs one support package ("additional files") that plug-ins of a
// release share: unpacked into "dependencies/<name>" of the data folder, with
// the marker "dependencies/<name>.installed" holding the package's file name
// (UTF-8, nothing else), so that an installed package is not unpacked again.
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
  const std::string& dependencyFolder() const { return dependencyFolder_; }
  const std::string& dependencyMarkerPath() const { return dependencyMarkerPath_; }

 protected:
  PackageFetch* packageFetch() override { return &fetch_; }

 private:
  // Whether the folder holds this package by the marker; logs an unreadable one.
  bool markerNamesPackage() const;
  void writeMarker() const;
  // Fails with "Could not install additional files (name)." and the command's error; logged.
  TaskState failInstall(const CommandTask& command);

  const std::wstring name_;
  const std::wstring package_;
  const std::string dependencyFolder_;
  const std::string dependencyMarkerPath_;
  PackageFetch fetch_;
  const boost::shared_ptr<CommandClient> commandClient_;
};

}  // namespace corvalynth
