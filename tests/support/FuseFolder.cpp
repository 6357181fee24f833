/*
 * Serves the FUSE protocol by hand. The constructor mounts a "fuse" file system on a freshly
 * opened /dev/fuse, inside the thread's private mount namespace. It then starts a thread that
 * reads requests from that device and writes the replies. Each request names a node id, which
 * Nodes turns back into a path under the backing folder, and the answer comes from an lstat of
 * that path. The destructor unmounts first, which makes the server's reads fail so that it
 * returns, and only then joins the thread and closes the device.
 */
#include "tests/support/FuseFolder.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "tests/support/NeedsRoot.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::test {

namespace {

// The calling thread's own mount namespace whose mounts the machine's do not
// share, made once per thread; why it could not be made, or empty.
const std::string& privateMountNamespace() {
  // thread_local runs the lambda once per thread, so a failure is remembered and never retried.
  // unshare gives only the calling thread a copy of the mount namespace.
  thread_local const std::string reason = [] {
    if (::unshare(CLONE_NEWNS) != 0) return "cannot make a mount namespace: " + std::string(std::strerror(errno));
    // Without this, the new mount could still spread to the machine's namespace through mounts
    // that are shared.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return "cannot make the mounts private: " + std::string(std::strerror(errno));
    }
    return std::string();
  }();
  return reason;
}

fuse_attr attributesOf(const struct stat& info) {
  fuse_attr attr{};
  attr.ino = info.st_ino;
  attr.size = static_cast<std::uint64_t>(info.st_size);
  attr.blocks = static_cast<std::uint64_t>(info.st_blocks);
  attr.atime = static_cast<std::uint64_t>(info.st_atim.tv_sec);
  attr.mtime = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
  attr.ctime = static_cast<std::uint64_t>(info.st_ctim.tv_sec);
  attr.atimensec = static_cast<std::uint32_t>(info.st_atim.tv_nsec);
  attr.mtimensec = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  attr.ctimensec = static_cast<std::uint32_t>(info.st_ctim.tv_nsec);
  attr.mode = info.st_mode;
  attr.nlink = static_cast<std::uint32_t>(info.st_nlink);
  attr.uid = info.st_uid;
  attr.gid = info.st_gid;
  attr.rdev = static_cast<std::uint32_t>(info.st_rdev);
  attr.blksize = static_cast<std::uint32_t>(info.st_blksize);
  return attr;
}

// The paths of the nodes the kernel was told of, by node id (1: the
// backing folder itself). Nothing is cached: every answer is a fresh lstat.
class Nodes {
 public:
  // Id 0 is a filler entry so that the backing folder gets id 1, the id the kernel uses for the
  // root of the mount.
  explicit Nodes(std::string backing) : paths_{"", std::move(backing)} {}

  const std::string* pathOf(std::uint64_t node) const { return node < paths_.size() ? &paths_[node] : nullptr; }

  // The same path always gets the same id. Ids are never taken back, because FORGET is ignored, so
  // the table only grows.
  std::uint64_t idOf(const std::string& path) {
    const auto [at, added] = ids_.try_emplace(path, paths_.size());
    if (added) paths_.push_back(path);
    return at->second;
  }

 private:
  std::vector<std::string> paths_;
  std::map<std::string, std::uint64_t> ids_;
};

void reply(int device, std::uint64_t unique, int error, const void* payload = nullptr, std::size_t size = 0) {
  fuse_out_header header{};
  header.len = static_cast<std::uint32_t>(sizeof header + size);
  // The protocol carries errors as negative errno values, and 0 means success.
  header.error = -error;
  header.unique = unique;
  iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(payload), size}};
  // The answer to a request the kernel gave up on (interrupted) fails with
  // ENOENT: nothing is left to do for it.
  (void)::writev(device, parts, size > 0 ? 2 : 1);
}

}  // namespace

std::optional<std::string> FuseFolder::unavailableReason() {
  // The namespace check comes last: it unshares this thread's namespace, which none of the earlier
  // checks do.
  if (!runsAsRoot()) return needsRoot("to mount a FUSE file system");
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "this machine has no /dev/fuse";
  if (readFile("/proc/filesystems").find("\tfuse\n") == std::string::npos) return "this kernel has no FUSE";
  if (const std::string& reason = privateMountNamespace(); !reason.empty()) return reason;
  return std::nullopt;
}

FuseFolder::FuseFolder(std::string backing, std::string mountPoint)
    : backing_(std::move(backing)), mountPoint_(std::move(mountPoint)) {
  if (const auto reason = unavailableReason()) throw std::runtime_error(*reason);
  device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device_ < 0) throw std::runtime_error("cannot open /dev/fuse: " + std::string(std::strerror(errno)));
  // rootmode 40000 (octal) is the directory type bits, which tell the kernel that the mount's root
  // is a folder. The user and group are the effective ids of this process.
  const std::string options = "fd=" + std::to_string(device_) + ",rootmode=40000,user_id=" +
                              std::to_string(::geteuid()) + ",group_id=" + std::to_string(::getegid());
  if (::mount("corvalynth-test", mountPoint_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    const int error = errno;
    ::close(device_);
    throw std::runtime_error("cannot mount FUSE at " + mountPoint_ + ": " + std::strerror(error));
  }
  // Requests the kernel puts on the device once the mount is made, FUSE_INIT first, wait there
  // until this thread reads them.
  server_ = std::thread([this] { serve(); });
}

FuseFolder::~FuseFolder() {
  // The unmount ends the connection, and with it the server's reads.
  if (::umount2(mountPoint_.c_str(), 0) != 0) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  server_.join();
  ::close(device_);
}

void FuseFolder::serve() {
  Nodes nodes(backing_);
  // The kernel refuses reads of /dev/fuse into a buffer smaller than FUSE_MIN_READ_BUFFER. The
  // extra 64 KiB leaves room for larger requests.
  std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 16));
  for (;;) {
    const ssize_t size = ::read(device_, buffer.data(), buffer.size());
    if (size < 0) {
      // These three errors are taken as passing and retried. Any other error ends the server.
      if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
      return;  // ENODEV: unmounted
    }
    if (static_cast<std::size_t>(size) < sizeof(fuse_in_header)) continue;
    fuse_in_header header{};
    std::memcpy(&header, buffer.data(), sizeof header);
    const char* argument = buffer.data() + sizeof header;
    // A null path means an id this server never handed out, and requests on it get ENOENT.
    const std::string* path = nodes.pathOf(header.nodeid);

    switch (header.opcode) {
      case FUSE_INIT: {
        fuse_init_in in{};
        std::memcpy(&in, argument, std::min(sizeof in, static_cast<std::size_t>(size) - sizeof header));
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        // The lower of the two minor versions is agreed, so the kernel never expects a feature
        // newer than these headers know.
        out.minor = std::min<std::uint32_t>(in.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = in.max_readahead;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.max_write = 4096;
        out.time_gran = 1;
        reply(device_, header.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_LOOKUP: {
        struct stat info {};
        // The argument of a lookup is the entry's name, null-terminated after the header. Its path
        // is the parent's path, a slash, then that name.
        if (!path || ::lstat((*path + "/" + argument).c_str(), &info) != 0) {
          reply(device_, header.unique, path ? errno : ENOENT);
          break;
        }
        fuse_entry_out out{};  // valid for no time: every query asks again
        // Looking up the same name again gives back the same node id.
        out.nodeid = nodes.idOf(*path + "/" + argument);
        out.generation = 1;
        out.attr = attributesOf(info);
        reply(device_, header.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_GETATTR: {
        struct stat info {};
        if (!path || ::lstat(path->c_str(), &info) != 0) {
          reply(device_, header.unique, path ? errno : ENOENT);
          break;
        }
        fuse_attr_out out{};
        out.attr = attributesOf(info);
        reply(device_, header.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_STATFS: {
        // Only sizes are given here; the block and file counts stay zero.
        fuse_statfs_out out{};
        out.st.bsize = 4096;
        out.st.frsize = 4096;
        out.st.namelen = 255;
        reply(device_, header.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT: break;  // no answer is awaited
      case FUSE_DESTROY: reply(device_, header.unique, 0); return;
      // Every other operation fails with ENOSYS, opens and reads included.
      default: reply(device_, header.unique, ENOSYS); break;
    }
  }
}

}  // namespace corvalynth::test
