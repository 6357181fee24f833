#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvalynth {

class CommandClient;

enum class PluginFormatType : std::int32_t {
  vst2 = 0,
  vst3 = 1,
  au = 2,
  aax = 4,
  driftcell = 5,  // the bundle of the host core product
  bank = 6,       // content banks
};

// One installable format: whether plug-ins go in it and into which folder.
struct PluginFormat {
  PluginFormat(PluginFormatType type, bool selectable, std::wstring key, std::wstring displayName,
               std::wstring packageExtension, std::wstring installedExtension, std::string folder);

  PluginFormatType type;
  bool selectable;
  bool valid;
  std::wstring key;                 // the format's key in the release index
  std::wstring displayName;
  std::wstring packageExtension;    // bundle extension inside a package; prefix of the file's keys
  std::wstring installedExtension;  // bundle extension in `folder`
  std::string folder;
  bool enabled;
  // The window offers it: selectable, and a host on this platform loads it.
  bool offered;
};

// The formats and folders, stored in "corvaLynth.conf" of the data folder.
class Configuration {
 public:
  Configuration();  // the defaults

  // Missing file: the defaults. An unreadable or broken file throws.
  static Configuration load(const std::string& path);
  // The configuration that the text of the file at `path` holds; throws when
  // it is no JSON.
  static Configuration fromText(const std::string& text, const std::string& path);
  // The file's contents.
  std::string text() const;
  // Throws when the file cannot be written; the old file then stays whole.
  void save(const std::string& path) const;

  // Enables the format with the folder, or disables it for an empty folder.
  void setFormatFolder(PluginFormatType type, const std::string& folder);

  const PluginFormat* findFormat(PluginFormatType type) const;

  bool configured = false;
  std::vector<PluginFormat> formats;
  bool startMenu = true;
};

// The configuration file of the data folder.
std::string configurationFilePath();

// Saves the configuration as root's file, 0644, which every account reads and
// only root changes: written directly by a root process, otherwise through
// the privileged copy (which may ask for administrator rights). Throws
// std::runtime_error with the reason when it cannot be written.
void saveConfigurationFile(const Configuration& configuration, CommandClient& client, const std::string& path);

}  // namespace corvalynth
