#pragma once

#include <boost/optional/optional_fwd.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <string>

#include "foundation/files/FileWatcher.h"
#include "foundation/loop/EventSlotHolder.h"
#include "sdk/src/common/util/EventSlot.h"

namespace corvalynth {

// A small store of this account's boolean switches, "<name>.conf" in its own
// data folder: a JSON object whose values are the strings "true" and "false"
// (a key with "." is a path into nested objects). A switch the account never
// set is read from the file of that name in the shared data folder, where
// earlier versions kept it for every account, when that file is the
// installation owner's alone (one name, at most 64 KiB; else it is ignored
// with a line in the log once while it stays so); that file is never written
// (in the sticky data folder only the account that made it may replace it,
// and one account's choice is not another's). Nothing is held in memory:
// every query reads the files, every change rewrites the account's, and
// `changed` fires when the file watcher sees either change, whoever wrote
// it. Main thread only.
class SettingsFile {
  EventTokenProvider tokens_;
  EventSlotHolder<SettingsFile&> changedHolder_;

 public:
  explicit SettingsFile(const std::wstring& name);
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  // The account's value, else the shared file's, else the default (a file
  // that is missing or no JSON holds no value). "1", "0", "true" and "false"
  // are booleans.
  bool getBool(const std::wstring& key, bool defaultValue) const;
  // Writes the account's file (and its folder when missing), keeping its
  // other members; a file that is no JSON object is replaced by one holding
  // only this switch. An existing file that cannot be read is left alone.
  void setBool(const std::wstring& key, bool value);

  // The account's file, and the shared one read for what it does not hold.
  const std::string& path() const { return path_; }
  const std::string& sharedPath() const { return sharedPath_; }

  EventSlot<SettingsFile&>& changed;

 private:
  std::string path_;
  std::string sharedPath_;
  FileWatcher watcher_;
  FileWatcher sharedWatcher_;
  mutable bool sharedFileIgnored_ = false;
};

namespace detail {
// The tree of a settings file's text; empty for a text that is no JSON.
boost::property_tree::ptree parseSettings(const std::string& text, const std::string& source = "");
// The boolean at a key ("." separates nested objects), if there is one.
boost::optional<bool> settingValue(const boost::property_tree::ptree& tree, const std::wstring& key);
// The file's new text with one switch set; a tree that is no JSON object
// gives way to one holding only the switch. Throws the property tree's
// error when the key cannot be written as JSON.
std::string settingsWithSwitch(boost::property_tree::ptree tree, const std::wstring& key, bool value);
}  // namespace detail

}  // namespace corvalynth
