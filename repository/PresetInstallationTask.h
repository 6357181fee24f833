#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "repository/PluginTask.h"

namespace corvalynth {

class CommandClient;
class DataLoader;
class IntactCheckAhead;

// Installs a plug-in's factory presets from its presets package: the
// package's content but for its top-level "AUPresets" folder replaces the
// factory presets folder, and the AU presets in "AUPresets" go to "Factory
// Banks" below the plug-in's display name in the user presets folder (only
// while AU is on: otherwise `userPresetsFolder` is empty and they are
// dropped). The package replaces the factory presets only once it was
// unpacked whole, aside; one that cannot be read leaves them as they are,
// and one that holds no files installs nothing. Factory presets that
// already are what the package holds are kept; then only AU presets that
// are not are put back.
class PresetInstallationTask : public PluginTask {
 public:
  // `displayName` must be a plain file name (UnsafeIndexName otherwise).
  PresetInstallationTask(boost::shared_ptr<CommandClient> commandClient, boost::shared_ptr<DataLoader> dataLoader,
                         std::wstring id, std::wstring displayName, std::wstring packagePresets,
                         std::string presetsFolder, std::string userPresetsFolder);
  ~PresetInstallationTask() override;

  TaskState runStep() override;
  // Also has the installed presets checked against a cached package ahead
  // of the task's turn.
  void fetchAhead() override;
  float progress() const override;
  std::wstring actionText() const override;
  // Empty as soon as the factory presets folder exists.
  std::wstring missingText() const override;

  const std::wstring& id() const { return id_; }
  const std::wstring& packagePresets() const { return packagePresets_; }
  const std::string& presetsFolder() const { return presetsFolder_; }
  const std::string& userPresetsFolder() const { return userPresetsFolder_; }

 protected:
  PackageFetch* packageFetch() override { return &package_; }

 private:
  // Puts the package's AU presets into the user's folder when they are not
  // what the package holds there.
  TaskState restoreAuPresets(const std::string& packagePath);
  // Unpacks the package's AU presets into the user's folder, in place of
  // what it held.
  TaskState installAuPresets(const std::string& packagePath);
  std::string auPresetsFolder() const;

  const std::wstring id_;
  const std::wstring displayName_;
  const std::wstring packagePresets_;
  const std::string presetsFolder_;
  const std::string userPresetsFolder_;
  PackageFetch package_;
  const boost::shared_ptr<CommandClient> commandClient_;
  std::unique_ptr<IntactCheckAhead> intactCheck_;  // made by the first fetchAhead
};

}  // namespace corvalynth
