#pragma once

#include <optional>
#include <string>
#include <thread>

namespace corvalynth::test {

// A folder shown at a mount point through a FUSE file system that this
// process serves itself over /dev/fuse (no FUSE library): every entry of the
// backing folder, looked up afresh at each query, as a network file system
// shows the server's disk. What another process changes in the backing
// folder is what another machine changes on such a file system: the kernel
// learns of it only when asked, and this machine's notifications (inotify)
// on the mount never hear of it. Read-only: it answers lookups, attributes
// and file-system statistics, nothing else.
//
// Mounted in a mount namespace of the calling thread's own, made by its
// first object (the mount points of that thread's namespace stop being
// shared with the machine's), so that nothing outside the test sees the
// mount; the object unmounts it and ends its server when it goes.
class FuseFolder {
 public:
  // Why no FUSE file system can be mounted here (not root, no /dev/fuse, no
  // namespace), or nothing.
  static std::optional<std::string> unavailableReason();

  // Throws std::runtime_error when the mount fails.
  FuseFolder(std::string backing, std::string mountPoint);
  ~FuseFolder();
  FuseFolder(const FuseFolder&) = delete;
  FuseFolder& operator=(const FuseFolder&) = delete;

 private:
  void serve();

  std::string backing_;
  std::string mountPoint_;
  int device_ = -1;
  std::thread server_;
};

}  // namespace corvalynth::test
