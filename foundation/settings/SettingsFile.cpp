#include "foundation/settings/SettingsFile.h"

#include <sys/stat.h>

// The JSON parser includes boost/bind.hpp, which otherwise announces its
// deprecated global placeholders.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "foundation/files/AccountFolder.h"
#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/FolderTrust.h"
#include "foundation/files/InstallationOwner.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "foundation/settings/JsonReader.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

using boost::property_tree::ptree;

// The largest shared settings file of earlier versions that is read: a few
// switches take some bytes.
constexpr std::size_t kMaxSharedSettingsBytes = 64 * 1024;

// False when the file cannot be opened; an unparsable file gives `tree` empty.
bool readTree(const std::string& path, ptree& tree) {
  boost::system::error_code error;
  const std::string text = readWholeFile(path, error);
  if (error) return false;
  tree = detail::parseSettings(text, path);
  return true;
}

// Why the shared file of earlier versions holds no defaults, or empty when
// it does; `tree` gets its settings. It counts only as the installation
// owner's (root's; the sandbox owner's in a sandbox root): a regular file
// of one name that nobody else may change, opened without following a
// link, and small. Any account may put a file of its own at that name in
// the data folder, open to every account.
std::string readSharedTree(const std::string& path, ptree& tree) {
  boost::system::error_code error;
  struct stat info {};
  const FileDescriptor file(openRegularFile(path, O_RDONLY, error, info));
  if (!file) {
    if (error == boost::system::errc::no_such_file_or_directory) return {};
    return error.message();
  }
  if (!isChangeableOnlyBy(file.get(), info, {installationOwner()})) {
    return "another account owns it or may change it";
  }
  if (info.st_nlink != 1) return "it has more than one name";
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxSharedSettingsBytes) {
    return "it is larger than " + std::to_string(kMaxSharedSettingsBytes) + " bytes";
  }
  tree = detail::parseSettings(readUpTo(file.get(), kMaxSharedSettingsBytes), path);
  return {};
}

}  // namespace

namespace detail {

ptree parseSettings(const std::string& text, const std::string& source) {
  ptree tree;
  try {
    readJson(text, tree, source);
  } catch (const boost::property_tree::json_parser_error&) {
    tree.clear();
  }
  return tree;
}

boost::optional<bool> settingValue(const ptree& tree, const std::wstring& key) {
  return tree.get_optional<bool>(wideToUtf8(key));
}

std::string settingsWithSwitch(ptree tree, const std::wstring& key, bool value) {
  // A JSON text that is no object (a bare string or number) is as unusable
  // as a broken one.
  if (!tree.data().empty()) tree.clear();
  tree.put(wideToUtf8(key), std::string(value ? "true" : "false"));
  std::ostringstream text;
  boost::property_tree::write_json(text, tree, true);
  return text.str();
}

}  // namespace detail

SettingsFile::SettingsFile(const std::wstring& name)
    : changed(changedHolder_.slot()),
      path_(joinPath(accountFolder(), wideToUtf8(name) + ".conf")),
      sharedPath_(joinPath(paths().dataFolder, wideToUtf8(name) + ".conf")) {
  for (FileWatcher* watcher : {&watcher_, &sharedWatcher_}) {
    watcher->changed.then(tokens_.getToken(), [this] { changedHolder_.emit(*this); });
  }
  watcher_.watch(path_);
  sharedWatcher_.watch(sharedPath_);
}

bool SettingsFile::getBool(const std::wstring& key, bool defaultValue) const {
  ptree tree;
  if (readTree(path_, tree)) {
    if (const boost::optional<bool> value = detail::settingValue(tree, key)) return *value;
  }
  ptree shared;
  if (const std::string refusal = readSharedTree(sharedPath_, shared); !refusal.empty()) {
    if (!sharedFileIgnored_) {
      logWarning(L"Ignoring the shared settings file '" + utf8ToWide(sharedPath_) + L"': " + utf8ToWide(refusal) +
                 L".");
    }
    sharedFileIgnored_ = true;
    return defaultValue;
  }
  sharedFileIgnored_ = false;
  return detail::settingValue(shared, key).value_or(defaultValue);
}

void SettingsFile::setBool(const std::wstring& key, bool value) {
  ptree tree;
  if (boost::filesystem::exists(boost::filesystem::status(path_))) {
    if (!readTree(path_, tree)) return;
  }
  // Formatting may fail (a key path through a member holding a value) before
  // the file is touched.
  const std::string text = detail::settingsWithSwitch(std::move(tree), key, value);
  std::string failure = prepareAccountFolder();
  if (failure.empty()) {
    boost::system::error_code error;
    writeFileReplacing(path_, text, kOwnerFileMode, error);
    if (error) failure = error.message();
  }
  if (!failure.empty()) {
    logWarning(L"Could not write settings file '" + utf8ToWide(path_) + L"': " + utf8ToWide(failure));
  }
}

}  // namespace corvalynth
