#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace corvalynth::test {

// A sandbox for one test: a fresh folder tree at least three folders deep,
// with CORVALYNTH_ROOT pointing at "<base>/sandbox/root" and HOME at
// "<base>/sandbox/home". The environment is restored and the tree removed when
// the object goes.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& base() const { return base_; }
  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }

  // A path below the root: root() + "/" + relative.
  std::string path(const std::string& relative) const;

 private:
  std::string base_;
  std::string root_;
  std::string home_;
  std::string savedRoot_;
  std::string savedHome_;
  bool hadRoot_ = false;
  bool hadHome_ = false;
};

// Writes a whole file, creating its folders.
void writeFile(const std::string& path, const std::string& bytes);
// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
// The inode of a path, not followed; 0 when it cannot be read.
ino_t inodeOf(const std::string& path);
// The paths in `folder` of what was set aside from the entry `name` there,
// sorted: "." + name (without a leading ".") + ".foreign-" + 16 lowercase
// hexadecimal digits, the names nobody can predict.
std::vector<std::string> foreignAsidesOf(const std::string& folder, const std::string& name);
// The one such path; empty when there is none, or more than one.
std::string foreignAsideOf(const std::string& folder, const std::string& name);

// Every entry below `folder` (the folder itself included), sorted: its path
// relative to the folder, owner, mode and inode, with a file's bytes and a
// link's target, so that two listings are the same only when nothing of the
// tree was replaced or changed. Empty when the folder is missing.
std::vector<std::string> treeBelow(const std::string& folder);

// Flips one bit of the byte in the middle of a file, where it lies: the file
// keeps its size, mode and inode. False when the file cannot be changed.
bool changeMiddleByte(const std::string& path);

// A file held open, so that its inode cannot go to a file made later: the
// path names the held file only while that file was kept, never replaced.
class HeldFile {
 public:
  explicit HeldFile(std::string path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool stillAtItsPath() const;

 private:
  std::string path_;
  int fd_;
};

}  // namespace corvalynth::test
