#include "foundation/files/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string_view>

#include "foundation/files/AccountIdentity.h"
#include "foundation/files/FolderWalk.h"
#include "foundation/files/Paths.h"
#include "foundation/files/Permissions.h"
#include "foundation/files/RemoveTree.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/files/UnpredictableName.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

constexpr std::size_t kCopyBuffer = std::size_t{1} << 16;

// A folder that stood in the target before a copy, and the entries the copy
// made in it (what they hold is new as well).
struct MadeInFolder {
  std::string path;  // from the folder the copy's target is in, "" for that folder
  dev_t device;
  ino_t inode;
  std::vector<std::string> names;
};

// One copy of a tree: its options, where it failed, and what it made.
struct TreeCopy {
  const CopyOptions& options;
  boost::system::error_code& error;
  std::optional<std::string>* unreadable;
  std::string top;  // the target's name in its folder
  std::vector<MadeInFolder> made;

  // Each returns false, for the copy's steps to return.
  bool fail(const boost::system::error_code& code) {
    error = code;
    return false;
  }
  bool fail(int code) { return fail(systemError(code)); }
  bool failReading(const std::string& entry, int code) {
    if (unreadable) *unreadable = entry;
    return fail(code);
  }
  // Where the entry `relative` of the source goes, from the folder that holds the target.
  std::string targetPathOf(const std::string& relative) const {
    return relative.empty() ? top : top + "/" + relative;
  }
  // Notes that the entries `names` were made in the open folder `folder`,
  // which stood at `path` before.
  void madeIn(int folder, const std::string& path, std::vector<std::string> names) {
    struct stat info {};
    if (names.empty() || ::fstat(folder, &info) != 0) return;
    made.push_back({path, info.st_dev, info.st_ino, std::move(names)});
  }
  // Removes what the copy made, from the folder that holds its target, by
  // descriptors: each folder it made in is reached again without a link
  // and only when it is still the one it was.
  void undo(int targetFolder) const {
    for (const MadeInFolder& entries : made) {
      FileDescriptor reached;
      int folder = targetFolder;
      for (const std::string& element : pathElements(entries.path)) {
        reached.reset(::openat(folder, element.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        folder = reached.get();
        if (folder < 0) break;
      }
      struct stat info {};
      if (folder < 0 || ::fstat(folder, &info) != 0 || info.st_dev != entries.device || info.st_ino != entries.inode) {
        continue;
      }
      for (const std::string& name : entries.names) {
        boost::system::error_code ignored;
        removeTree(folder, name, ignored);
      }
    }
  }
  // The plan for the entry `relative` (CopyOptions::entryPlan); a refused
  // entry ends the copy.
  CopiedEntry planFor(const std::string& relative, const struct stat* existing) {
    const CopiedEntry plan = options.entryPlan ? options.entryPlan(relative, existing) : CopiedEntry{};
    if (plan.choice == CopiedEntry::refuse) fail(EPERM);
    return plan;
  }
  // Whether the entry `relative`, to be written as `name` of `targetFolder`, is copied at all.
  bool admits(int targetFolder, const std::string& name, const std::string& relative) {
    if (!options.entryPlan) return true;
    struct stat to {};
    const bool exists = ::fstatat(targetFolder, name.c_str(), &to, AT_SYMLINK_NOFOLLOW) == 0;
    return planFor(relative, exists ? &to : nullptr).choice == CopiedEntry::copy;
  }
};

std::string childOf(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : relative + "/" + name;
}

// Copies the data segments of `in` to the same places of `out` (what lies
// between stays a hole) and gives `out` the size of `in`; false on failure.
bool copyFileData(TreeCopy& copy, int in, int out, const std::string& relative) {
  std::vector<char> buffer(kCopyBuffer);
  off_t at = 0;
  while (true) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // no data after `at`
    const off_t hole = data < 0 ? -1 : ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) return copy.failReading(relative, errno);
    for (at = data; at < hole;) {
      const ssize_t n = ::pread(in, buffer.data(), std::min<off_t>(hole - at, kCopyBuffer), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return copy.failReading(relative, errno);
      if (n == 0) break;  // the file got shorter meanwhile
      for (ssize_t done = 0; done < n;) {
        const ssize_t written = ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(n - done), at + done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return copy.fail(written < 0 ? errno : EIO);
        done += written;
      }
      at += n;
    }
    at = std::max(at, hole);
  }
  const off_t size = ::lseek(in, 0, SEEK_END);
  if (size < 0) return copy.failReading(relative, errno);
  return ::ftruncate(out, size) == 0 || copy.fail(errno);
}

bool copyEntry(TreeCopy& copy, int source, const struct stat& from, int targetFolder, const std::string& name,
               const std::string& relative, int depth);

// Copies the entry `name` of the source folder `folder`, opened with the
// served account's rights. What is neither a regular file, a folder nor a
// link is refused before it is opened (an open could wait for a device); it
// is looked at again once open. True when the copy made the entry (it was
// not there), whether or not everything below it was copied.
bool copyChild(TreeCopy& copy, int folder, const std::string& name, int targetFolder, const std::string& relative,
               int depth) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return copy.failReading(relative, errno);
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) return copy.fail(ENOTSUP);
  boost::system::error_code openError;
  const int flags = S_ISLNK(info.st_mode) ? O_PATH | O_NOFOLLOW | O_CLOEXEC : kReadFlags;
  const FileDescriptor entry(openAsAccount(folder, name, flags, openError));
  if (!entry) return copy.failReading(relative, openError.value());
  if (::fstat(entry.get(), &info) != 0) return copy.failReading(relative, errno);
  if (!S_ISLNK(info.st_mode)) return copyEntry(copy, entry.get(), info, targetFolder, name, relative, depth);
  if (!copy.admits(targetFolder, name, relative)) return false;

  std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
  const ssize_t length = ::readlinkat(entry.get(), "", target.data(), target.size());
  if (length < 0) return copy.failReading(relative, errno);
  target.resize(static_cast<std::size_t>(length));
  if (copy.options.linkAllowed && !copy.options.linkAllowed(relative, target)) return copy.fail(EPERM);
  if (::symlinkat(target.c_str(), targetFolder, name.c_str()) == 0) return true;
  if (errno != EEXIST || !copy.options.skipExisting) copy.fail(errno);
  return false;
}

// Copies the open source folder `source` into the folder `name` of
// `targetFolder`, made with `mode` unless `targetExists`. True when it made
// the folder.
bool copyFolder(TreeCopy& copy, int source, int targetFolder, const std::string& name, const std::string& relative,
                int depth, mode_t mode, bool targetExists) {
  if (depth >= kMaxFolderTreeDepth) return copy.fail(folderTreeTooDeep());
  if (!targetExists && ::mkdirat(targetFolder, name.c_str(), mode) != 0) return copy.fail(errno);
  const bool made = !targetExists;
  const int access = made ? O_RDONLY : O_PATH;
  const FileDescriptor into(::openat(targetFolder, name.c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!into) {
    copy.fail(errno);
    return made;
  }
  if (made && ::fchmod(into.get(), mode) != 0) {
    copy.fail(errno);  // the umask may have cut bits
    return made;
  }
  std::vector<std::string> names;
  boost::system::error_code listError;
  if (!listFolderAt(source, names, listError)) {
    copy.failReading(relative, listError.value());
    return made;
  }
  // What a made folder holds goes with it; in a folder that was there, the
  // copy notes what it made.
  std::vector<std::string> madeInside;
  for (const std::string& child : names) {
    if (copyChild(copy, source, child, into.get(), childOf(relative, child), depth + 1) && !made) {
      madeInside.push_back(child);
    }
    if (copy.error) break;
  }
  if (!made) copy.madeIn(into.get(), copy.targetPathOf(relative), std::move(madeInside));
  return made;
}

// Copies the open source `source` to the entry `name` of `targetFolder`.
// True when it made the entry (see copyChild).
bool copyEntry(TreeCopy& copy, int source, const struct stat& from, int targetFolder, const std::string& name,
               const std::string& relative, int depth) {
  struct stat to {};
  const bool targetExists = ::fstatat(targetFolder, name.c_str(), &to, AT_SYMLINK_NOFOLLOW) == 0;
  if (!targetExists && errno != ENOENT) return copy.fail(errno);
  const CopiedEntry plan = copy.planFor(relative, targetExists ? &to : nullptr);
  if (plan.choice != CopiedEntry::copy) return false;
  const mode_t mode = from.st_mode & 0777 & ~plan.withoutModeBits;
  if (targetExists && !(S_ISDIR(from.st_mode) && S_ISDIR(to.st_mode))) {
    if (!copy.options.skipExisting) copy.fail(EEXIST);
    return false;
  }
  if (S_ISDIR(from.st_mode)) return copyFolder(copy, source, targetFolder, name, relative, depth, mode, targetExists);
  if (!S_ISREG(from.st_mode)) return copy.fail(ENOTSUP);  // devices, sockets and pipes are not copied
  FileDescriptor out(::openat(targetFolder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return copy.fail(errno);
  if (copyFileData(copy, source, out.get(), relative) && ::fchmod(out.get(), mode) != 0) {
    copy.fail(errno);  // the umask may have cut bits
  }
  if (const int failure = out.close(); failure != 0 && !copy.error) copy.fail(failure);
  return true;
}

}  // namespace

void writeFileAtomically(const std::string& path, const std::string& content, mode_t mode, bool durable) {
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
  boost::system::error_code error;
  writeFileReplacing(path, content, mode, error, durable);
  if (error) throw boost::filesystem::filesystem_error("writeFileAtomically", path, error);
}

void copyOpenSource(int source, int targetFolder, const std::string& name, const CopyOptions& options,
                    boost::system::error_code& error, std::optional<std::string>* unreadable) {
  error.clear();
  TreeCopy copy{options, error, unreadable, name, {}};
  struct stat info {};
  if (::fstat(source, &info) != 0) {
    copy.failReading({}, errno);
    return;
  }
  if (copyEntry(copy, source, info, targetFolder, name, {}, 0)) copy.madeIn(targetFolder, "", {name});
  if (error && !options.skipExisting) copy.undo(targetFolder);
}

void copyPath(const std::string& source, const std::string& target, boost::system::error_code& error,
              bool skipExisting) {
  const FileDescriptor in(openAsAccount(AT_FDCWD, source, kReadFlags & ~O_NOFOLLOW, error));
  if (!in) return;
  const boost::filesystem::path written(withoutClosingSlashes(target));
  const FileDescriptor folder(openFolderPath(written.parent_path().string(), LinksOnTheWay::follow, error));
  if (!folder) return;
  copyOpenSource(in.get(), folder.get(), written.filename().string(), CopyOptions{skipExisting}, error);
}

unsigned countPathElements(const std::string& path) {
  unsigned count = 0;
  bool inElement = false;
  for (const char c : path) {
    if (c != '/' && !inElement) ++count;
    inElement = c != '/';
  }
  return count;
}

std::string relativePath(std::string base, std::string path, bool refuseOutside) {
  try {
    boost::system::error_code error;
    boost::filesystem::path result = boost::filesystem::relative(boost::filesystem::path(path).lexically_normal(),
                                                                 boost::filesystem::path(base).lexically_normal(),
                                                                 error);
    if (error) return {};
    if (refuseOutside && (result.empty() || *result.begin() == "..")) return {};
    return result.string();
  } catch (...) {
    return {};
  }
}

void relaxPermissions(const std::string& path) {
  boost::system::error_code error;
  tryRelaxPermissions(path, error);
  if (error) {
    logWarning(L"Could not set permissions on '" + utf8ToWide(path) + L"': " + utf8ToWide(error.message()));
  }
}

namespace {

// The new files of writeFileReplacing: ".tmp-<pid>-<random hexadecimal digits>".
constexpr char kTemporaryPrefix[] = ".tmp-";
constexpr std::size_t kTemporaryDigits = 16;
// The most digits of a process id.
constexpr std::size_t kMaxPidDigits = 10;
// How long a left-over stays after its last change although no process of
// its number is seen here: its run may go on in another PID namespace that
// shares the folder (a container), where the number means another process.
constexpr std::chrono::hours kLeftOverQuietTime{1};

// What newHeldName adds to a newTemporaryName.
constexpr std::string_view kHeldSuffix = ".held";

// A name of the program's own: the process id it holds (0 for any other
// name), and whether it is a held name.
struct TemporaryName {
  long owner = 0;
  bool held = false;
};

TemporaryName parseTemporaryName(std::string_view name) {
  const std::string_view prefix = kTemporaryPrefix;
  if (!name.starts_with(prefix)) return {};
  const bool held = name.ends_with(kHeldSuffix);
  if (held) name.remove_suffix(kHeldSuffix.size());
  const std::string_view rest = name.substr(prefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > kMaxPidDigits) return {};
  const std::string_view pid = rest.substr(0, dash);
  const std::string_view digits = rest.substr(dash + 1);
  if (pid.find_first_not_of("0123456789") != std::string_view::npos || pid.front() == '0' ||
      digits.size() != kTemporaryDigits || digits.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return {};
  }
  return {std::stol(std::string(pid)), held};
}

// Whether another process that runs now may have made an entry and be
// working on it still (of any account, or one this process cannot tell
// from a live one: another account's, or one that runs in another PID
// namespace under a number that is live here).
bool processMayRun(long owner) {
  return ::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH;
}

// Whether the entry changed within kLeftOverQuietTime (or claims a time to come).
bool changedLately(const struct stat& info) {
  const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
  return std::chrono::system_clock::now() - changed < kLeftOverQuietTime;
}

}  // namespace

std::string newTemporaryName() {
  return kTemporaryPrefix + std::to_string(::getpid()) + "-" + unpredictableHexDigits(kTemporaryDigits);
}

std::string newHeldName() {
  return newTemporaryName() + std::string(kHeldSuffix);
}

bool markInUse(int fd) {
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

void writeFileReplacing(const std::string& path, const std::string& bytes, mode_t mode,
                        boost::system::error_code& error, bool durable) {
  error.clear();
  const boost::filesystem::path target(path);
  std::string folder = target.parent_path().string();
  if (folder.empty()) folder = ".";
  if (!checkLinksOnPath(folder, error)) return;
  const FileDescriptor into(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!into) {
    error = lastSystemError();
    return;
  }
  std::string temporary;
  FileDescriptor out;
  for (int attempt = 0; !out && attempt < 8; ++attempt) {
    // A name no other account can take first in a folder it may write to.
    temporary = newTemporaryName();
    out.reset(::openat(into.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out && errno != EEXIST) break;
  }
  if (!out) {
    error = lastSystemError();
    return;
  }
  if (::fchmod(out.get(), mode) != 0) error = lastSystemError();
  if (!error) {
    if (const int failure = writeAll(out.get(), bytes.data(), bytes.size())) error = systemError(failure);
  }
  if (!error && durable && ::fsync(out.get()) != 0) error = lastSystemError();
  if (const int failure = out.close(); failure != 0 && !error) error = systemError(failure);
  if (!error) {
    const int failure =
        renameSettingAsideForeignEntry(into.get(), temporary, into.get(), target.filename().string(), folder);
    if (failure != 0) error = systemError(failure);
  }
  if (error) ::unlinkat(into.get(), temporary.c_str(), 0);
}

void removeStaleTemporaryFiles(const std::string& folder) {
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) removeStaleTemporaryFiles(fd.get(), folder);
}

void removeStaleTemporaryFiles(int folder, const std::string& folderShown) {
  // Listed through a descriptor of its own (`folder` may be an O_PATH one).
  const FileDescriptor listed(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> names;
  boost::system::error_code ignored;
  if (!listed || !listFolderAt(listed.get(), names, ignored)) return;
  const pid_t self = ::getpid();
  const uid_t account = ::geteuid();
  for (const std::string& name : names) {
    // Only the names this program makes: another program's work in a
    // folder it shares (a host's plug-in folder) is never touched.
    const TemporaryName temporary = parseTemporaryName(name);
    if (temporary.owner <= 0 || (!temporary.held && temporary.owner == self)) continue;
    // A file of that name is a new file's, a folder an unpacking's
    // (unzipIntoNewFolder) or a copy's that ended before it was done: removed
    // when this account made it (root's process: root's), never when another
    // account's (looked at first: another account's names cost no more
    // here). A held name goes once its lock is free, whatever its age or
    // number says: its run holds it for as long as it works on it. One that
    // is never held goes only once it has not changed for a while and its
    // process is not seen here: a process not seen here may run in another
    // PID namespace.
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != account) continue;
    if (!temporary.held && (changedLately(info) || processMayRun(temporary.owner))) continue;
    // Locked here while it is removed, unless its run holds it.
    FileDescriptor held;
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
      held.reset(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    if (held ? ::flock(held.get(), LOCK_EX | LOCK_NB) != 0 : temporary.held) continue;
    if (!S_ISDIR(info.st_mode)) {
      // By name within the opened folder.
      ::unlinkat(folder, name.c_str(), 0);
      continue;
    }
    boost::system::error_code error;
    removeTree(folder, name, error, folderShown);
    if (error) {
      logWarning(L"Could not remove '" + utf8ToWide(joinPath(folderShown, name)) +
                 L"', left by a process that ended before it was done: " + systemErrorText(error));
    } else {
      logInfo(L"Removed '" + utf8ToWide(joinPath(folderShown, name)) +
              L"', left by a process that ended before it was done.");
    }
  }
}

std::string readWholeFile(const std::string& path, boost::system::error_code& error) {
  return readRegularFile(path, error, true);
}

namespace {
template <typename Text>
Text quotedWithEscapes(const Text& path) {
  using Char = typename Text::value_type;
  Text result(1, Char('"'));
  for (Char c : path) {
    if (c == Char('"') || c == Char('&')) result += Char('&');
    result += c;
  }
  return result + Char('"');
}
}  // namespace

std::string quotedPath(const std::string& path) {
  return quotedWithEscapes(path);
}

std::wstring quotedPath(const std::wstring& path) {
  return quotedWithEscapes(path);
}

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool pathExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool isMissing(const std::string& path) {
  boost::system::error_code error;
  return boost::filesystem::symlink_status(path, error).type() == boost::filesystem::file_not_found;
}

bool isSameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace corvalynth
