#include "foundation/logging/Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/FolderWalk.h"
#include "foundation/files/InstallationOwner.h"
#include "foundation/files/Paths.h"
#include "foundation/files/Permissions.h"
#include "foundation/files/RemoveTree.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/SystemError.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

std::atomic<std::int32_t> logLevel{2};

namespace {

constexpr off_t kLogSizeLimit = 10'000'000;

const std::string& logLabel() {
  static const std::string label = [] {
    std::string name = boost::filesystem::path(paths().bundlePath).filename().string();
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name + " " + std::to_string(getpid());
  }();
  return label;
}

class LogFile;
LogFile& logFile();

// The shared log file, opened on first use and again after a failed write.
// Nothing here logs: a failure only loses the line for the file. Whether the
// process wrote no line to the file is known at its end: only then does it
// say so on standard error, with the first reason that was more than a
// missing data folder.
class LogFile {
 public:
  void write(const std::string& line) {
    // A line logged while the file is being opened (by the calls that set
    // aside what stood at its name) goes to the system log only.
    if (insideWrite_) return;
    const InsideWrite inside;
    std::lock_guard lock(mutex_);
    const std::string path = logFilePath();
    if (fd_ && path != openPath_) fd_.reset();
    if (!fd_ && !open(path)) return;
    if (writeAll(fd_.get(), line.data(), line.size()) == 0) {
      wroteAny_ = true;
    } else {
      fd_.reset();
    }
  }

  // Says on standard error, once, that this process wrote no line to the
  // file, when it did not and found a reason.
  void sayWhenNothingWasWritten() {
    std::lock_guard lock(mutex_);
    if (wroteAny_ || notWrittenReason_.empty() || toldNotWritten_) return;
    toldNotWritten_ = true;
    std::fprintf(stderr, "Not writing to the log file '%s': %s.\n", notWrittenPath_.c_str(),
                 notWrittenReason_.c_str());
  }

 private:
  bool open(const std::string& path) {
    boost::system::error_code error;
    std::string refusedAt;
    const FileDescriptor folder(openDataFolder(error, refusedAt));
    if (!folder) {
      if (isNotRootsAlone(error)) {
        noteNotWritten(path, "'" + refusedAt + "' on its way is not root's alone");
      } else if (error.value() != ENOENT) {
        noteNotWritten(path, error.message());
      }
      // A data folder that is not there yet is no failure to tell.
      return false;
    }
    // Never follows a link, never blocks on a FIFO planted at the log's name.
    const std::string name = boost::filesystem::path(path).filename().string();
    struct stat info {};
    FileDescriptor fd(openRegularFileAt(folder.get(), name, O_WRONLY | O_APPEND | O_CREAT, error, info));
    if (!fd) {
      if (!isOtherEntry(error.value())) {
        noteNotWritten(path, error.message());
        return false;
      }
      return putFreshFile(folder.get(), path, kNotAFile);
    }
    if (!isOwnLogFile(info)) return putFreshFile(folder.get(), path, kNotOwnFile);
    // The size limit is looked at only here, once per process: the next
    // process to open a log that grew too large starts it afresh.
    if (info.st_size > kLogSizeLimit && ftruncate(fd.get(), 0) != 0) return false;
    // Every process of the program shares the file, whichever account runs
    // it: read and write for everybody, and nothing more.
    if ((info.st_mode & 07777) != kLogFileMode) (void)fchmod(fd.get(), kLogFileMode);
    fd_ = std::move(fd);
    openPath_ = path;
    return true;
  }

  // The data folder, reached as this process's file commands reach the
  // folders of root's: the folder that holds it through what root alone can
  // change (LinksOnTheWay::rootsOnly; in its own sandbox the owner stands for
  // root), never through another account's link or folder, and the data
  // folder itself without following a link. The installation's owner makes
  // them when they are missing and opens the data folder to every account
  // when it is its own (or root's), through its descriptor; another
  // account's process only opens it. `refusedAt` names what the walk refused.
  static FileDescriptor openDataFolder(boost::system::error_code& error, std::string& refusedAt) {
    boost::filesystem::path folder(withoutClosingSlashes(paths().dataFolder));
    if (folder.is_relative()) folder = boost::filesystem::current_path(error) / folder;
    if (error) return FileDescriptor();
    const std::string name = folder.filename().string();
    constexpr FolderMaking kMade{0755, true};
    const bool owner = runsAsInstallationOwner();
    const std::string holder = folder.parent_path().string();
    const FileDescriptor parent(owner ? makeFolderPath(holder, LinksOnTheWay::rootsOnly, kMade, error, &refusedAt)
                                      : openFolderPath(holder, LinksOnTheWay::rootsOnly, error, &refusedAt));
    if (!parent) return FileDescriptor();
    if (!owner) {
      FileDescriptor found(::openat(parent.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!found) error = lastSystemError();
      return found;
    }
    FileDescriptor made(makeFolderAt(parent.get(), name, kMade, error));
    const FileDescriptor opened(made ? ::openat(made.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    struct stat info {};
    boost::system::error_code ignored;
    if (opened && ::fstat(opened.get(), &info) == 0 && isInstallationOwner(info.st_uid)) {
      tryRelaxPermissions(opened.get(), ignored);
    }
    return made;
  }

  // The data folder is shared by every account: a file another account
  // made, or a second name of another file (a hard link to root's script,
  // or to the log itself), is not the log, and is neither written to nor
  // widened.
  static bool isOwnLogFile(const struct stat& info) {
    return info.st_nlink == 1 && (info.st_uid == 0 || info.st_uid == ::geteuid());
  }

  // How openRegularFile refuses a link, a folder, a FIFO or a device.
  static bool isOtherEntry(int code) { return code == ELOOP || code == EISDIR || code == EINVAL || code == ENXIO; }

  // What stands at the log's name is not the log (`reason`). Root's process
  // puts a new file of its own at the name, in a data folder of root's, and
  // what stood there goes aside unentered (renameInPlaceOf, RemoveTree.h),
  // which the new file's first line tells; another account's process
  // leaves it as it is.
  bool putFreshFile(int folder, const std::string& path, const char* reason) {
    std::string aside;
    FileDescriptor fd = ::geteuid() == 0 ? newFileAt(folder, path, aside) : FileDescriptor();
    if (!fd) {
      noteNotWritten(path, reason);
      return false;
    }
    fd_ = std::move(fd);
    openPath_ = path;
    if (!aside.empty()) {
      const std::string line = detail::logLineHeader(true) + "Moved aside, unentered, what stood at the log's name (" +
                               reason + "): it is now " + aside + ".\n";
      (void)writeAll(fd_.get(), line.data(), line.size());
    }
    return true;
  }

  // A new empty file (0666, one name) put in place of what stands at
  // `path`, in the open `folder`; none when the folder is not root's or the
  // name changed meanwhile.
  static FileDescriptor newFileAt(int folder, const std::string& path, std::string& aside) {
    const std::string name = boost::filesystem::path(path).filename().string();
    struct stat info {};
    if (::fstat(folder, &info) != 0 || info.st_uid != 0) return FileDescriptor();
    const std::string made = newTemporaryName();
    FileDescriptor fd(
        ::openat(folder, made.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return FileDescriptor();
    if (::fchmod(fd.get(), kLogFileMode) != 0 || renameInPlaceOf(folder, made, folder, name, true, aside) != 0) {
      ::unlinkat(folder, made.c_str(), 0);
      return FileDescriptor();
    }
    return fd;
  }

  // Keeps the first reason for the end of the process (sayWhenNothingWasWritten).
  void noteNotWritten(const std::string& path, const std::string& reason) {
    if (!notWrittenReason_.empty()) return;
    notWrittenPath_ = path;
    notWrittenReason_ = reason;
    std::atexit([] { logFile().sayWhenNothingWasWritten(); });
  }

  static constexpr const char* kNotAFile = "something other than a file stands at its name";
  static constexpr const char* kNotOwnFile =
      "the file there belongs to another account or has another name as well";
  static constexpr mode_t kLogFileMode = 0666;

  std::mutex mutex_;
  FileDescriptor fd_;
  std::string openPath_;
  bool wroteAny_ = false;
  std::string notWrittenPath_;
  std::string notWrittenReason_;
  bool toldNotWritten_ = false;
  // Whether this thread is inside write().
  static thread_local bool insideWrite_;
  struct InsideWrite {
    InsideWrite() { insideWrite_ = true; }
    ~InsideWrite() { insideWrite_ = false; }
  };
};

thread_local bool LogFile::insideWrite_ = false;

LogFile& logFile() {
  static LogFile* file = new LogFile;  // lives until exit, usable by late loggers
  return *file;
}

// Whether a system log listens at /dev/log. Without one, syslog would open
// and connect a socket for every line in vain; looked for again once a second.
bool systemLogListens() {
  static std::atomic<bool> listens{::access("/dev/log", F_OK) == 0};
  static std::atomic<std::time_t> lookedAt{std::time(nullptr)};
  const std::time_t now = std::time(nullptr);
  if (lookedAt.exchange(now) != now) listens = ::access("/dev/log", F_OK) == 0;
  return listens;
}

// The text as it goes into a line: control characters other than line feed
// and tab written as "\\xNN", and a continuation line that starts with "["
// (which only a line header does) moved in by one blank.
std::wstring escapeLogText(const std::wstring& text) {
  static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring escaped;
  escaped.reserve(text.size());
  for (const wchar_t c : text) {
    if (c == L'\n') {
      escaped += c;
      continue;
    }
    if (c == L'[' && !escaped.empty() && escaped.back() == L'\n') escaped += L' ';
    if ((c < 0x20 && c != L'\t') || c == 0x7F) {
      escaped += L"\\x";
      escaped += kHex[(c >> 4) & 0xF];
      escaped += kHex[c & 0xF];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void writeLine(bool warning, const std::wstring& text) {
  try {
    // The paths' record is built (and logs its own warnings) before the
    // line's header needs it: built first from inside the header's label, its
    // warning would re-enter the label's own initialisation.
    (void)paths();
    std::string line = detail::logLineHeader(warning) + wideToUtf8(escapeLogText(text)) + "\n";
    if (systemLogListens()) syslog(warning ? LOG_WARNING : LOG_INFO, "%s", line.c_str());
    logFile().write(line);
  } catch (...) {
    // Logging never fails its caller.
  }
}

}  // namespace

namespace detail {

std::string logLineHeader(bool warning) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%F %T", &local);
  // Asked once per thread: a busy run logs thousands of lines.
  thread_local const std::string thread = std::to_string(static_cast<std::uint64_t>(gettid()));
  return std::string("[") + stamp + ":" + logLabel() + "~" + thread + (warning ? ":WARN] " : ":INFO] ");
}

}  // namespace detail

void logInfo(const std::wstring& text) {
  if (logLevel.load() > 1) writeLine(false, text);
}

void logWarning(const std::wstring& text) {
  if (logLevel.load() > 0) writeLine(true, text);
}

void logInfoText(const char* prefix, const std::wstring& text) {
  logInfo(widenBytes(prefix) + text);
}

std::string logFilePath() {
  return paths().dataFolder + "corvaLynth.log";
}

std::wstring widenBytes(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (const unsigned char byte : text) wide += static_cast<wchar_t>(byte);
  return wide;
}

std::wstring readLogFile() {
  boost::system::error_code ignored;
  const FileDescriptor fd(openRegularFile(logFilePath(), O_RDONLY, ignored));
  if (!fd) return {};
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return {};
  // A file that shrank meanwhile gives only what was read.
  return utf8ToWide(readUpTo(fd.get(), static_cast<std::size_t>(info.st_size)));
}

}  // namespace corvalynth
