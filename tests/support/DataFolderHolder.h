#pragma once

#include <sys/types.h>

namespace corvalynth::test {

// Another process that holds the data folder's lock (as another run of the
// installer would) until it is released or the object goes.
class DataFolderHolder {
 public:
  DataFolderHolder();
  ~DataFolderHolder();
  DataFolderHolder(const DataFolderHolder&) = delete;
  DataFolderHolder& operator=(const DataFolderHolder&) = delete;

  // Whether the process took the lock.
  bool locked() const { return locked_; }
  // Ends the process, which lets go of the lock.
  void release();

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

}  // namespace corvalynth::test
