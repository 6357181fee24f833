/*
 * Keeps the installable formats, whether each is on and into which folder, and turns them to and
 * from a JSON file of flat keys. The default constructor builds the six formats with this
 * platform's folders. fromText starts from those defaults and overrides each selectable format
 * from the file, reading the older layout and moving stored former defaults onto the current ones.
 * text writes back only the selectable formats and the start-menu flag. load accepts only a file
 * that isTrustedFile passes.
 */
#include "repository/Configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/SystemError.h"
#include "foundation/settings/JsonReader.h"
#include "privileged/RootOwnedFile.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace pt = boost::property_tree;

namespace {

// Booleans are written as strings; the property tree's conversion reads them
// back, JSON literals too. Anything else is no boolean.
boost::optional<bool> readBoolean(const pt::ptree& tree, const std::string& key) {
  // The separator '\0' makes the whole key a single name, so a key holding a dot is never split
  // into a path.
  return tree.get_optional<bool>(pt::ptree::path_type(key, '\0'));
}

// The folder of older files: HOME, or paths().homeFolder when HOME is unset, joined with
// libraryFolder, then with the stored sub-folder when that key is present and not empty.
std::string legacyFolder(const char* libraryFolder, const pt::ptree& tree, const std::string& subFolderKey) {
  const char* home = std::getenv("HOME");
  std::string folder = joinPath(home ? home : paths().homeFolder, libraryFolder);
  std::string subFolder = tree.get<std::string>(pt::ptree::path_type(subFolderKey, '\0'), "");
  return subFolder.empty() ? folder : joinPath(folder, subFolder);
}

// Earlier builds' default folders were the macOS ones: a stored folder that is
// exactly such a default (under the same sandbox root) was never the user's
// choice and moves to this platform's default. A format the window no longer
// offers goes off with it, as in the defaults.
void moveOffPreviousDefault(PluginFormat& format) {
  // A fresh default Configuration supplies the current folder and on-state for the same type; a
  // format still offered keeps the flag the file gave it.
  const Configuration defaults;
  const PluginFolderDefault& entry = pluginFolderDefault(wideToUtf8(format.key));
  if (format.folder != systemPath(entry.previousFolder)) return;
  for (const PluginFormat& fresh : defaults.formats) {
    if (fresh.type != format.type) continue;
    format.folder = fresh.folder;
    if (!format.offered) format.enabled = fresh.enabled;
  }
}

}  // namespace

// Selectable formats start off and offered; the two that are not (the core bundle and banks) start
// on and not offered.
PluginFormat::PluginFormat(PluginFormatType formatType, bool isSelectable, std::wstring formatKey, std::wstring name,
                           std::wstring package, std::wstring installed, std::string formatFolder)
    : type(formatType),
      selectable(isSelectable),
      valid(true),
      key(std::move(formatKey)),
      displayName(std::move(name)),
      packageExtension(std::move(package)),
      installedExtension(std::move(installed)),
      folder(std::move(formatFolder)),
      enabled(!isSelectable),
      offered(isSelectable) {
}

Configuration::Configuration() {
  const Paths& p = paths();
  using T = PluginFormatType;
  formats.emplace_back(T::au, true, L"au", L"AU", L"component", L"component", auFolder(p));
  formats.emplace_back(T::vst2, true, L"vst2", L"VST", L"vst", L"vst", vst2Folder(p));
  formats.emplace_back(T::vst3, true, L"vst3", L"VST3", L"vst3", L"vst3", vst3Folder(p));
  formats.emplace_back(T::aax, true, L"aax", L"AAX", L"aaxplugin", L"aaxplugin", aaxFolder(p));
  formats.emplace_back(T::driftcell, false, L"driftcell", L"Driftcell", L"core", L"core", p.dataFolder);
  formats.emplace_back(T::bank, false, L"bank", L"Bank", L"bank", L"bank", banksFolder(p));
  for (PluginFormat& format : formats) {
    // A format no host of this platform loads is neither offered nor on.
    if (format.selectable) format.offered = pluginFolderDefault(wideToUtf8(format.key)).offered;
    // Of the offered formats only VST3 and AU are on by default; AAX, for example, stays off until
    // the file or setFormatFolder turns it on.
    if ((format.type == T::vst3 || format.type == T::au) && format.offered) format.enabled = true;
  }
}

Configuration Configuration::load(const std::string& path) {
  if (!boost::filesystem::exists(path)) return Configuration();  // throws when the status cannot be read

  // The file decides where every account's installs go: it counts only when
  // no other account may have written it.
  boost::system::error_code error;
  const FileDescriptor file(openRegularFile(path, O_RDONLY, error));
  if (!file) throw boost::filesystem::filesystem_error("Could not open the configuration", path, error);
  if (!isTrustedFile(file.get())) {
    throw std::runtime_error("it belongs to another account or others may change it");
  }
  // The size from fstat of the open descriptor bounds the read, so bytes appended after the check
  // are not taken.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw boost::filesystem::filesystem_error("fstat", path, lastSystemError());
  return fromText(readUpTo(file.get(), static_cast<std::size_t>(info.st_size)), path);
}

Configuration Configuration::fromText(const std::string& text, const std::string& path) {
  Configuration configuration;
  pt::ptree tree;
  readJson(text, tree, path);

  const auto has = [&](const std::string& key) { return tree.find(key) != tree.not_found(); };
  // AU's package extension is "component", so a file with component_enabled but no component_path
  // is taken as the older layout, whose VST2 and AU folders were sub-folders of library folders.
  const bool legacy = has("component_enabled") && !has("component_path");
  configuration.configured = true;
  for (PluginFormat& format : configuration.formats) {
    if (!format.selectable) continue;
    const std::string prefix = wideToUtf8(format.packageExtension);
    // Keys are the package extension plus a suffix, e.g. VST2's "vst_enabled" and "vst_path"; a
    // missing or non-boolean flag reads as off, unlike the defaults.
    format.enabled = readBoolean(tree, prefix + "_enabled").value_or(false);
    if (legacy && format.type == PluginFormatType::vst2) {
      format.folder = legacyFolder(folders::kLegacyUserVst2, tree, "vst_subFolder");
    } else if (legacy && format.type == PluginFormatType::au) {
      format.folder = legacyFolder(folders::kLegacyUserAu, tree, "component_subFolder");
    } else {
      // A missing path key keeps the default folder.
      format.folder = tree.get<std::string>(pt::ptree::path_type(prefix + "_path", '\0'), format.folder);
      moveOffPreviousDefault(format);
    }
  }
  configuration.startMenu = readBoolean(tree, "startMenu").value_or(true);
  return configuration;
}

std::string Configuration::text() const {
  pt::ptree tree;
  const auto put = [&](const std::string& key, const std::string& value) {
    tree.put(pt::ptree::path_type(key, '\0'), value);
  };
  // Only selectable formats are written, so the others always come from the defaults on reading;
  // flags are strings that readBoolean reads back.
  for (const PluginFormat& format : formats) {
    if (!format.selectable) continue;
    const std::string prefix = wideToUtf8(format.packageExtension);
    put(prefix + "_enabled", format.enabled ? "true" : "false");
    put(prefix + "_path", format.folder);
  }
  put("startMenu", startMenu ? "true" : "false");
  std::ostringstream out;
  pt::write_json(out, tree, true);
  return out.str();
}

void Configuration::save(const std::string& path) const {
  writeFileAtomically(path, text(), kOwnerFileMode);
}

void Configuration::setFormatFolder(PluginFormatType type, const std::string& folder) {
  for (PluginFormat& format : formats) {
    if (format.type != type) continue;
    // An empty folder turns the format off and keeps the stored folder, which text() still writes.
    format.enabled = !folder.empty();
    if (!folder.empty()) format.folder = folder;
  }
}

// The pointer points into formats and lasts only while the vector is not resized; nullptr when no
// format has the type.
const PluginFormat* Configuration::findFormat(PluginFormatType type) const {
  for (const PluginFormat& format : formats) {
    if (format.type == type) return &format;
  }
  return nullptr;
}

void saveConfigurationFile(const Configuration& configuration, CommandClient& client, const std::string& path) {
  writeRootOwnedFile(client, path, configuration.text());
}

std::string configurationFilePath() {
  return paths().dataFolder + "corvaLynth.conf";
}

}  // namespace corvalynth
