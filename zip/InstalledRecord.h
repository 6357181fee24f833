#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace corvalynth {

// One item of a package as unpacking puts it below its target: a regular
// file of a size, mode and CRC-32, or a symbolic link to a text.
struct PackagedItem {
  bool link = false;
  std::uint64_t size = 0;
  mode_t mode = 0;
  std::uint32_t crc = 0;
  std::string linkTarget;

  bool operator==(const PackagedItem&) const = default;
};

// What a file's or folder's status says about it and that nobody can keep
// unchanged while changing it: a write, a chmod, a chown, or an entry made,
// removed or renamed in a folder gives it another change time (which no
// ordinary account can set back); a rename onto its name another inode.
struct ItemStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::int64_t changeSeconds = 0;
  std::int64_t changeNanoseconds = 0;

  static ItemStatus of(const struct stat& info);
  bool operator==(const ItemStatus&) const = default;
};

// What this account last saw of an installed copy (a bundle, a presets
// folder) when it found, or had just made, that copy to be what its package
// holds: the package file (its status, the prefix taken from it, the
// top-level folder left out, whether modes were relaxed), every file and link below the copy with the packaged
// item and the item's status then, and the status of every folder. An item
// whose status is still the recorded one still holds what was recorded; a
// folder whose status is still the recorded one still holds the same names;
// a package file whose status is still the recorded one still holds the
// recorded items.
//
// Each account keeps its own records, in its cache folder and keyed by the
// copy's path, never in the copy (which holds exactly what its package
// holds). A record that is missing, unreadable, of another account, open to
// others' writes or not one at all loads empty: every item is read again.
class InstalledRecord {
 public:
  struct Package {
    std::string prefix;
    std::string leftOutFolder;
    bool relaxedModes = false;
    ItemStatus status;

    bool operator==(const Package&) const = default;
  };
  struct Entry {
    PackagedItem packaged;
    ItemStatus status;

    bool operator==(const Entry&) const = default;
  };
  // Relative paths below the copy; the copy's own folder is "".
  using Entries = std::unordered_map<std::string, Entry>;
  using Folders = std::unordered_map<std::string, ItemStatus>;

  // The record of the copy at `targetFolder` (an absolute path); empty when
  // there is no usable one.
  static InstalledRecord load(const std::string& targetFolder);
  // Replaces the stored record of the copy at `targetFolder` (mode 0600);
  // false when it cannot be written.
  bool save(const std::string& targetFolder) const;
  // Where the record of the copy at `targetFolder` is kept, in folder().
  static std::string pathFor(const std::string& targetFolder);
  static std::string folder();

  // The stored form, and back; parse gives an empty record for anything but
  // a well-formed record of `targetFolder` whose paths stay inside it.
  std::string serialize(const std::string& targetFolder) const;
  static InstalledRecord parse(const std::string& text, const std::string& targetFolder);

  bool empty() const { return entries_.empty(); }
  const Package& package() const { return package_; }
  const Entries& entries() const { return entries_; }

  void setPackage(Package package) { package_ = std::move(package); }
  void add(const std::string& relative, const PackagedItem& packaged, const ItemStatus& status);
  void addFolder(const std::string& relative, const ItemStatus& status);

  // Whether the record holds `packaged` with `status` at `relative`.
  bool vouchesFor(const std::string& relative, const PackagedItem& packaged, const ItemStatus& status) const;
  // Whether the record holds the folder at `relative` with `status`.
  bool holdsFolder(const std::string& relative, const ItemStatus& status) const;

  bool operator==(const InstalledRecord&) const = default;

 private:
  Package package_;
  Entries entries_;
  Folders folders_;
};

}  // namespace corvalynth
