/*
 * Reads the JSON release index into Release records and a shared list of Plugin objects, and keeps
 * the "plugins" array of the cached plug-in list. parseReleaseIndex checks the size, parses the
 * tree, then builds one Release per node: readVersion and daysSinceEpoch fill its header,
 * addPluginEntry turns each plug-in entry into PluginVersionData and updates the matching Plugin,
 * and addDependencies fills the dependency map. writePluginList formats the chosen array and
 * writes it only when the file's content differs.
 */
#include "repository/ReleaseIndex.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <sstream>
#include <typeinfo>

#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "foundation/settings/JsonReader.h"
#include "repository/IndexNames.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace pt = boost::property_tree;

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::int32_t daysSinceEpoch(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  // Division truncates toward zero, so negative times need one day less: -1 gives 0 with remainder
  // -1, hence day -1 (1969-12-31), while 86399 stays day 0.
  if (seconds % kSecondsPerDay < 0) --days;  // round toward minus infinity
  return static_cast<std::int32_t>(days);
}

// The property tree converts "-1" to an unsigned type as 4294967295, which
// would rank as the newest release: a sign is a failed conversion here.
PackedVersion readVersion(const pt::ptree& release) {
  const pt::ptree& version = release.get_child("version");
  // A '-' anywhere in the text is refused, not just a leading one.
  if (version.data().find('-') != std::string::npos) {
    throw pt::ptree_bad_data(std::string("conversion of data to type \"") + typeid(PackedVersion).name() + "\" failed",
                             version.data());
  }
  return version.get_value<PackedVersion>();
}

// Names that become paths or URLs must be plain; checked before the entry
// changes anything.
void checkEntryNames(const pt::ptree& entry) {
  // All names are checked before anything is added, so an unsafe name leaves both the plug-in list
  // and the release untouched.
  requirePlainName("id", entry.get<std::string>("id"));
  if (auto package = entry.get_optional<std::string>("packageMac")) requirePlainName("packageMac", *package);
  const std::string presets = entry.get<std::string>("packagePresets", "");
  if (!presets.empty()) requirePlainName("packagePresets", presets);
  if (auto dependencies = entry.get_child_optional("dependencies")) {
    for (const auto& dependency : *dependencies) requirePlainName("dependencies", dependency.second.data());
  }
}

// A linear search by id. A Plugin is built from the first entry that names it; entries in later
// releases only add versions and formats to it.
boost::shared_ptr<Plugin> findOrCreatePlugin(const std::wstring& id, const pt::ptree& entry,
                                             const boost::shared_ptr<Configuration>& configuration,
                                             PluginList& plugins) {
  for (const auto& plugin : plugins) {
    if (plugin->id() == id) return plugin;
  }
  plugins.push_back(boost::make_shared<Plugin>(entry, configuration));
  return plugins.back();
}

void addPluginEntry(const pt::ptree& entry, Release& release, const boost::shared_ptr<Configuration>& configuration,
                    PluginList& plugins) {
  checkEntryNames(entry);
  const std::wstring id = utf8ToWide(entry.get<std::string>("id"));
  // The first entry of a plug-in in a release counts; a later one changes nothing.
  if (release.pluginVersionData.count(id) != 0) {
    logWarning(L"Skipping plugin entry of release " + formatVersion(release.version) + L": the plug-in \"" + id +
               L"\" is listed more than once; the first entry counts.");
    return;
  }
  const boost::shared_ptr<Plugin> plugin = findOrCreatePlugin(id, entry, configuration, plugins);
  // The version is added before "packageMac" is read. If that read throws, the caller catches it
  // and the plug-in keeps the version, but the release gets no data for it.
  plugin->addVersion(release.version);

  PluginVersionData data;
  data.packageFile = utf8ToWide(entry.get<std::string>("packageMac"));
  data.packagePresets = utf8ToWide(entry.get<std::string>("packagePresets", ""));
  if (auto dependencies = entry.get_child_optional("dependencies")) {
    for (const auto& dependency : *dependencies) data.dependencies.push_back(utf8ToWide(dependency.second.data()));
  }
  if (auto formats = entry.get_child_optional("formats")) {
    for (const auto& format : *formats) {
      const std::wstring key = utf8ToWide(format.second.data());
      data.formats.insert(key);
      plugin->addFormat(key);
    }
  }
  // Stored last, so only an entry that was read whole shows up in pluginVersionData.
  release.pluginVersionData[id] = std::move(data);
}

void addDependencies(const pt::ptree& dependencies, Release& release) {
  for (const auto& [name, package] : dependencies) {
    try {
      requirePlainName("dependencies", name);
      requirePlainName(name, package.data());
    } catch (const UnsafeIndexName& e) {
      logWarning(L"Skipping dependency of release " + formatVersion(release.version) + L": " + utf8ToWide(e.what()));
      continue;
    }
    // Unlike plug-in entries, a repeated dependency name overwrites the earlier one: the last one
    // wins.
    release.dependencies[utf8ToWide(name)] = utf8ToWide(package.data());
  }
}

}  // namespace

boost::optional<pt::ptree> parseReleaseIndex(const std::string& document,
                                             const boost::shared_ptr<Configuration>& configuration,
                                             PluginList& plugins, ReleaseList& releases) {
  // Checked before parsing, so an oversized document is never read into a tree.
  checkReleaseIndexSize(document.size());
  pt::ptree tree;
  readJson(document, tree);

  boost::optional<pt::ptree> chosen;
  if (auto releaseNodes = tree.get_child_optional("releases")) {
    // Starting at 0 with a strict comparison means that a release of version 0 is never chosen,
    // and of two equal versions the first is kept.
    PackedVersion bestVersion = 0;
    for (const auto& [unusedKey, node] : *releaseNodes) {
      Release release;
      // An exception from here or from the next two lines leaves the function. Releases pushed so
      // far stay in the list unsorted, because the sort below does not run.
      release.version = readVersion(node);
      release.date = daysSinceEpoch(node.get<std::int64_t>("date"));
      release.notes = utf8ToWide(node.get<std::string>("notes"));
      release.preview = node.get_optional<bool>("preview").value_or(false);

      if (auto entries = node.get_child_optional("plugins")) {
        if (!release.preview && release.version > bestVersion) {
          // The array is chosen before its entries are checked, so entries that are skipped below
          // are still in it.
          chosen = *entries;
          bestVersion = release.version;
        }
        for (const auto& [unusedEntryKey, entry] : *entries) {
          try {
            addPluginEntry(entry, release, configuration, plugins);
          } catch (const UnsafeIndexName& e) {
            logWarning(L"Skipping plugin entry of release " + formatVersion(release.version) + L": " +
                       utf8ToWide(e.what()));
          } catch (const std::runtime_error&) {
            // An incomplete entry: what it did before the failing step stays.
          }
        }
      }
      if (auto dependencies = node.get_child_optional("dependencies")) addDependencies(*dependencies, release);
      releases.push_back(std::move(release));
    }
  }
  // The sort puts the newest first and includes releases that were in the list before. It is
  // stable, so releases with equal versions keep their order of arrival.
  std::stable_sort(releases.begin(), releases.end(),
                   [](const Release& a, const Release& b) { return a.version > b.version; });
  return chosen;
}

void checkReleaseIndexSize(std::uint64_t size) {
  // Exactly kMaxReleaseIndexSize bytes is still accepted.
  if (size > kMaxReleaseIndexSize) {
    throw pt::json_parser_error("release index of " + std::to_string(size) + " bytes is larger than " +
                                    std::to_string(kMaxReleaseIndexSize),
                                "", 0);
  }
}

std::string formatPluginList(const pt::ptree& plugins) {
  pt::ptree tree;
  // With '\0' as the path separator, "plugins" is one literal key and is never split at dots.
  tree.add_child(pt::ptree::path_type("plugins", '\0'), plugins);
  std::ostringstream out;
  pt::write_json(out, tree, false);  // ends with the line feed
  return out.str();
}

void writePluginList(const pt::ptree& plugins) {
  const std::string path = cachedIndexPath();
  const std::string text = formatPluginList(plugins);
  // Mostly the list of the run before: a file that holds it already stays,
  // unwritten and unflushed.
  boost::system::error_code error;
  // A failed read sets the error code, so the file is rewritten instead of being taken as equal.
  if (readRegularFile(path, error) == text && !error) return;
  writeFileAtomically(path, text, kOwnerFileMode);
}

std::string cachedIndexPath() {
  return paths().userCacheFolder + "index.json";
}

}  // namespace corvalynth
