/*
 * Gives each test its own sandbox under a fresh temporary folder, and provides file helpers that
 * tests use to build and compare trees. The constructor saves the current CORVALYNTH_ROOT and HOME
 * before pointing them into the sandbox, then reloads the paths. The destructor works in the
 * reverse order: it waits for pending flushes, restores both variables, reloads the paths, and
 * only then deletes the tree. foreignAsideOf is built on foreignAsidesOf. treeBelow uses readFile,
 * so a file it cannot read is listed with empty contents.
 */
#include "tests/support/TempRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/files/DurableWrites.h"
#include "foundation/files/Paths.h"

namespace corvalynth::test {

namespace {

// The flag tells an unset variable apart from one set to an empty value, so that restoreEnv can
// unset the variable again instead of leaving it set to "".
std::string getEnv(const char* name, bool& present) {
  const char* value = std::getenv(name);
  present = value != nullptr;
  return value ? value : "";
}

void restoreEnv(const char* name, bool present, const std::string& value) {
  if (present) {
    setenv(name, value.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

TempRoot::TempRoot() {
  // mkdtemp replaces the trailing six X's in place, so the string's own buffer is handed to it and
  // then holds the folder's real name.
  std::string pattern = (boost::filesystem::temp_directory_path() / "corvalynth-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  base_ = pattern;
  root_ = base_ + "/sandbox/root";
  home_ = base_ + "/sandbox/home";
  boost::filesystem::create_directories(root_);
  boost::filesystem::create_directories(home_);
  // Both old values are taken before either setenv below; the destructor restores exactly these.
  savedRoot_ = getEnv("CORVALYNTH_ROOT", hadRoot_);
  savedHome_ = getEnv("HOME", hadHome_);
  setenv("CORVALYNTH_ROOT", root_.c_str(), 1);
  setenv("HOME", home_.c_str(), 1);
  // Called after both variables point into the sandbox, so the reload picks up the sandbox values.
  detail::reloadPaths();
}

TempRoot::~TempRoot() {
  // What a test's downloads write once flushed lands here, before the paths
  // of this sandbox go.
  durable::awaitAfterFlushes();
  // The environment and the paths go back before the tree is deleted, so nothing resolved
  // afterwards points into a folder that is gone.
  restoreEnv("CORVALYNTH_ROOT", hadRoot_, savedRoot_);
  restoreEnv("HOME", hadHome_, savedHome_);
  detail::reloadPaths();
  boost::system::error_code ignored;
  // Tests may leave read-only folders behind; make them removable first.
  for (boost::filesystem::recursive_directory_iterator it(base_, ignored), end; it != end; it.increment(ignored)) {
    if (it->symlink_status(ignored).type() == boost::filesystem::directory_file) {
      boost::filesystem::permissions(it->path(), boost::filesystem::owner_all | boost::filesystem::add_perms, ignored);
    }
  }
  boost::filesystem::remove_all(base_, ignored);
}

std::string TempRoot::path(const std::string& relative) const {
  // Nothing is normalised: a relative path that starts with "/" gives a doubled slash, and ".." is
  // kept as it is.
  return root_ + "/" + relative;
}

void writeFile(const std::string& path, const std::string& bytes) {
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened also leaves the stream failed, so a failed open and a failed
  // write both end in this throw.
  if (!out) throw std::runtime_error("could not write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // If the file did not open, nothing is inserted and the result stays empty; this is the empty
  // result the header promises.
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> foreignAsidesOf(const std::string& folder, const std::string& name) {
  // A name with or without its leading dot gives the same prefix: both "cache" and ".cache" give
  // ".cache.foreign-".
  const std::string prefix = (name.rfind('.', 0) == 0 ? name : "." + name) + ".foreign-";
  std::vector<std::string> found;
  boost::system::error_code error;
  // An error opening or reading the folder ends the walk; a missing folder therefore gives an
  // empty list.
  for (boost::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    // Exactly 16 characters must follow the prefix, all of them lowercase hex. For example,
    // ".cache.foreign-00ff12ab34cd56ef" matches, while an uppercase digit or a 15-digit suffix
    // does not.
    if (entry.size() == prefix.size() + 16 && entry.rfind(prefix, 0) == 0 &&
        entry.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos) {
      found.push_back(it->path().string());
    }
  }
  // Sorted so that the result does not depend on the order in which the directory lists its
  // entries.
  std::sort(found.begin(), found.end());
  return found;
}

std::string foreignAsideOf(const std::string& folder, const std::string& name) {
  const std::vector<std::string> found = foreignAsidesOf(folder, name);
  return found.size() == 1 ? found.front() : std::string();
}

ino_t inodeOf(const std::string& path) {
  struct stat info {};
  // lstat reports a symlink's own inode, not its target's.
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// fd_ is -1 when the open fails, and stillAtItsPath then always answers false.
HeldFile::HeldFile(std::string path) : path_(std::move(path)), fd_(::open(path_.c_str(), O_RDONLY | O_CLOEXEC)) {}

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool HeldFile::stillAtItsPath() const {
  struct stat held {};
  struct stat there {};
  // The path is still the held file only if lstat finds the same device and inode there. A rename
  // over the path, a removal, or the path becoming a symlink gives a different inode or a failed
  // lstat, and the answer is false.
  return fd_ >= 0 && ::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &there) == 0 &&
         held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

std::vector<std::string> treeBelow(const std::string& folder) {
  namespace fs = boost::filesystem;
  std::vector<std::string> entries;
  const auto describe = [&](const fs::path& path, const std::string& relative) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    std::ostringstream entry;
    // Each line reads as path, uid, octal mode, inode. For example, "sub/a 1000 644 5321
    // file:hello" describes a regular file holding "hello".
    entry << relative << " " << info.st_uid << " " << std::oct << (info.st_mode & 07777) << std::dec << " "
          << info.st_ino;
    if (S_ISREG(info.st_mode)) entry << " file:" << readFile(path.string());
    if (S_ISLNK(info.st_mode)) entry << " link:" << fs::read_symlink(path).string();
    entries.push_back(entry.str());
  };
  boost::system::error_code error;
  // symlink_status is used so that a symlink to a folder counts as no folder, which gives an empty
  // listing.
  if (!fs::is_directory(fs::symlink_status(folder, error))) return entries;
  describe(folder, ".");
  // An error part-way through ends the walk quietly, leaving a partial listing.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    describe(it->path(), it->path().lexically_relative(folder).string());
  }
  // Sorting makes two listings comparable line by line, whatever order the walk used.
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool changeMiddleByte(const std::string& path) {
  const std::string original = readFile(path);
  if (original.empty()) return false;
  const std::size_t middle = original.size() / 2;
  // XOR with 1 flips the lowest bit. For a 5-byte file, the middle index is 2, so byte 2 changes,
  // for example from 'c' to 'b'.
  const char changed = static_cast<char>(original[middle] ^ 1);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // pwrite at an offset, on a descriptor opened without O_TRUNC, changes the byte in place, so the
  // size and inode stay the same.
  const bool written = ::pwrite(fd, &changed, 1, static_cast<off_t>(middle)) == 1;
  // The descriptor is closed whether or not the write worked, and a failed close also counts as
  // failure.
  return ::close(fd) == 0 && written;
}

}  // namespace corvalynth::test
