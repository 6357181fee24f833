#pragma once

#include <boost/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "repository/Configuration.h"
#include "repository/Plugin.h"
#include "sdk/src/common/util/Version.h"

namespace corvalynth {

// What one release says about one plug-in.
struct PluginVersionData {
  std::wstring packageFile;          // the package's file name below "files/releases/"
  std::wstring packagePresets;       // empty: no presets package
  std::vector<std::wstring> dependencies;  // names in the release's dependency map, repeats kept
  std::set<std::wstring> formats;    // format keys
};

// One release of the index.
struct Release {
  PackedVersion version = 0;
  std::int32_t date = 0;  // days since 1970-01-01
  std::wstring notes;
  std::map<std::wstring, std::wstring> dependencies;  // name to package file name
  std::map<std::wstring, PluginVersionData> pluginVersionData;  // by plug-in id
  bool preview = false;
};

using PluginList = std::vector<boost::shared_ptr<Plugin>>;
using ReleaseList = std::vector<Release>;

// A release index larger than this is refused; a real one, even listing a
// thousand plug-ins, stays well under 1 MiB.
constexpr std::uint64_t kMaxReleaseIndexSize = 32 * 1024 * 1024;

// Throws the JSON reader's error when an index of `size` bytes is too large.
void checkReleaseIndexSize(std::uint64_t size);

// Parses the release index into `releases` (newest first) and `plugins` (in
// order of first appearance), both extended in place. Returns the "plugins"
// array of the newest release that is not a preview and has one, or nothing.
// Throws the property tree's error for invalid JSON (a document too large
// or nested too deeply included) or a release without a usable "version"
// (negative ones included), "date" or "notes"; the lists then hold what came
// before.
// Broken plug-in entries are skipped; entries or dependencies whose names
// are not plain file names, and further entries of a plug-in that a release
// already lists, are skipped with a warning.
boost::optional<boost::property_tree::ptree> parseReleaseIndex(const std::string& document,
                                                               const boost::shared_ptr<Configuration>& configuration,
                                                               PluginList& plugins, ReleaseList& releases);

// {"plugins": <array>} in compact form with a closing line feed.
std::string formatPluginList(const boost::property_tree::ptree& plugins);
// Writes formatPluginList to the plug-in list file, replacing it whole.
// Throws when it cannot be written.
void writePluginList(const boost::property_tree::ptree& plugins);

// The plug-in list file "index.json" of the account's cache folder.
std::string cachedIndexPath();

}  // namespace corvalynth
