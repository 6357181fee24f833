#pragma once

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvalynth {

// The plug-in folders of the configuration file as the privileged copy takes
// them before every command (setConfiguredFoldersReader): only from a file
// that root owns and that neither its group nor others may change, opened
// without following a link or blocking, of at most kMaxConfigurationFileSize
// bytes; the defaults' folders when there is no file. The file is read and
// parsed again only when it changed (device, inode, size, modification or
// change time). A file that is refused or cannot be parsed gives no folders,
// and says why in the log once.
class ConfiguredFoldersReader {
 public:
  explicit ConfiguredFoldersReader(std::string path);

  std::vector<std::string> folders();

  // The plug-in folders of the configuration whose file holds `text` (every
  // format's, as folders() gives them); throws when the text is none.
  static std::vector<std::string> foldersOfText(const std::string& text);

 private:
  // What tells one version of the file from another.
  struct Version {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;
    bool operator==(const Version& other) const;
  };

  std::vector<std::string> read(int fd, const struct stat& info);
  void ignore(const std::wstring& why);

  std::mutex lock_;
  const std::string path_;
  std::optional<Version> version_;
  std::vector<std::string> folders_;
  std::wstring lastReason_;
};

}  // namespace corvalynth
