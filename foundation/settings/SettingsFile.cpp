#include "foundation/settings/SettingsFile.h"

// The JSON parser includes boost/bind.hpp, which otherwise announces its
// deprecated global placeholders.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <fstream>
#include <iterator>
#include <sstream>

#include "foundation/files/AccountFolder.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "foundation/settings/JsonReader.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

using boost::property_tree::ptree;

// False when the file cannot be opened; an unparsable file gives `tree` empty.
bool readTree(const std::string& path, ptree& tree) {
  boost::system::error_code error;
  const std::string text = readWholeFile(path, error);
  if (error) return false;
  tree = detail::parseSettings(text, path);
  return true;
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
  for (const std::string* path : {&path_, &sharedPath_}) {
    ptree tree;
    if (!readTree(*path, tree)) continue;
    if (const boost::optional<bool> value = detail::settingValue(tree, key)) return *value;
  }
  return defaultValue;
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
