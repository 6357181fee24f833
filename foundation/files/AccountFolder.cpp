/*
 * Gives the account's own folder and prepares it, answering failures as readable text instead of
 * throwing.
 */
#include "foundation/files/AccountFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstring>

#include "foundation/files/Paths.h"

namespace corvalynth {

std::string accountFolder() {
  return paths().userDataFolder;
}

std::string prepareAccountFolder() {
  const std::string folder = withoutClosingSlashes(accountFolder());
  boost::system::error_code ignored;
  // Parent errors are ignored; mkdir and lstat below report what matters.
  boost::filesystem::create_directories(boost::filesystem::path(folder).parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return "Could not make the folder " + folder + ": " + std::strerror(errno);
  }
  struct stat info {};
  // lstat reports a link at the folder's name as no folder instead of following it.
  if (::lstat(folder.c_str(), &info) != 0) return "Could not open the folder " + folder + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "The folder " + folder + " is not a folder";
  if (info.st_uid != ::geteuid()) return "The folder " + folder + " belongs to another account";
  const mode_t othersWrite = S_IWGRP | S_IWOTH;
  // 07777 keeps the permission and special bits and drops the type bits, so 0775 becomes 0755.
  if ((info.st_mode & othersWrite) != 0 && ::chmod(folder.c_str(), info.st_mode & 07777 & ~othersWrite) != 0) {
    return "Could not keep others from changing the folder " + folder + ": " + std::strerror(errno);
  }
  return {};
}

}  // namespace corvalynth
