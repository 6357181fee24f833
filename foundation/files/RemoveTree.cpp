#include "foundation/files/RemoveTree.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/FolderWalk.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/files/UnpredictableName.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

constexpr char kForeignInfix[] = ".foreign-";
// How often one name is looked at again when it changed under the removal
// (a folder swapped for a link, entries added while it was emptied).
constexpr int kMaxRounds = 8;
// The random part of an aside name: 64 bits.
constexpr std::size_t kAsideDigits = 16;
// Aside names are tried again only when one is taken, which no account can
// bring about on purpose.
constexpr int kMaxAsideAttempts = 8;

// One removal: where another account's folders go aside, and how paths are
// shown in the log (only shown, never used to reach a file).
struct Removal {
  int top;
  std::string topShown;
};

void keepFirst(boost::system::error_code& error, int code) {
  if (!error) error = systemError(code);
}

std::string shownChild(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A folder that this process may go into: made by root, this process's
// account or the account that started it.
bool isTrustedFolder(const struct stat& info) {
  return isTrustedAccount(info.st_uid);
}

// Renames another account's folder, unentered, into the removal's top
// folder under a new aside name.
void moveAside(const Removal& removal, int parent, const std::string& name, const std::string& shown,
               boost::system::error_code& error) {
  boost::system::error_code moveError;
  const std::string aside = moveAsideUnentered(parent, name, removal.top, moveError);
  if (!aside.empty()) {
    logWarning(L"Moved aside, unentered, a folder that another account made: " + utf8ToWide(shown) + L" is now " +
               utf8ToWide(shownChild(removal.topShown, aside)));
  } else if (moveError) {
    logWarning(L"Refusing to delete a folder that another account made, and could not move it aside: " +
               utf8ToWide(shown) + L": " + systemErrorText(moveError));
    if (!error) error = moveError;
  }
}

}  // namespace

namespace {

// moveAsideUnentered, under an aside name of `nameShown` (the name the entry
// stood at, where it differs from the one it has now).
std::string moveAsideUnenteredAs(int parent, const std::string& name, int asideFolder, const std::string& nameShown,
                                 boost::system::error_code& error) {
  error.clear();
  for (int attempt = 0; attempt < kMaxAsideAttempts; ++attempt) {
    std::string aside;
    try {
      aside = foreignAsideName(nameShown);
    } catch (const std::system_error& e) {
      error = systemError(e.code().value());
      return {};
    }
    int result = ::renameat2(parent, name.c_str(), asideFolder, aside.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without RENAME_NOREPLACE: look first.
      struct stat existing {};
      if (::fstatat(asideFolder, aside.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) continue;
      result = ::renameat(parent, name.c_str(), asideFolder, aside.c_str());
    }
    if (result == 0) return aside;
    if (errno == EEXIST || errno == ENOTEMPTY) continue;
    if (errno != ENOENT) error = lastSystemError();  // gone meanwhile is no failure
    return {};
  }
  error = systemError(EEXIST);
  return {};
}

}  // namespace

std::string moveAsideUnentered(int parent, const std::string& name, int asideFolder,
                               boost::system::error_code& error) {
  return moveAsideUnenteredAs(parent, name, asideFolder, name, error);
}

int renameInPlaceOf(int fromFolder, const std::string& from, int toFolder, const std::string& to, bool somethingThere,
                    std::string& aside) {
  aside.clear();
  if (!somethingThere) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without RENAME_NOREPLACE: look first.
    struct stat there {};
    if (::fstatat(toFolder, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
  }
  boost::system::error_code error;
  if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot swap two entries: what stands there goes
    // aside first.
    aside = moveAsideUnentered(toFolder, to, toFolder, error);
    if (error) return error.value();
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
  }
  // What stood at `to` stands at `from` now.
  aside = moveAsideUnenteredAs(fromFolder, from, toFolder, to, error);
  if (error) {
    logWarning(L"Could not move aside what stood at " + utf8ToWide(to) + L", which is now at " + utf8ToWide(from) +
               L": " + systemErrorText(error));
  }
  return 0;
}

int putNewEntry(int folder, const std::string& name, NewEntry kind, mode_t mode, bool somethingThere,
                std::string& aside) {
  aside.clear();
  const std::string made = newTemporaryName();
  if (kind == NewEntry::folder) {
    if (::mkdirat(folder, made.c_str(), 0700) != 0) return errno;
  } else {
    const FileDescriptor file(::openat(folder, made.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return errno;
  }
  int failure = ::fchmodat(folder, made.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  if (failure == 0) failure = renameInPlaceOf(folder, made, folder, name, somethingThere, aside);
  if (failure != 0) ::unlinkat(folder, made.c_str(), kind == NewEntry::folder ? AT_REMOVEDIR : 0);
  return failure;
}

void removeUnfinished(int folder, const std::string& made, const std::string& madeFor) {
  boost::system::error_code error;
  removeTree(folder, made, error);
  if (error) {
    logWarning(L"Could not remove \"" + utf8ToWide(made) + L"\", made for " + utf8ToWide(madeFor) + L": " +
               systemErrorText(error));
  }
}

int renameSettingAsideForeignEntry(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                                   const std::string& toShown) {
  int code = 0;
  for (int round = 0; round < kMaxRounds; ++round) {
    struct stat there {};
    const bool found = ::fstatat(toFolder, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found || !isTrustedEntry(toFolder, to, there)) {
      std::string aside;
      code = renameInPlaceOf(fromFolder, from, toFolder, to, found, aside);
      if (!aside.empty()) {
        logWarning(L"Moved aside, unentered, what another account put at " + utf8ToWide(shownChild(toShown, to)) +
                   L": it is now " + utf8ToWide(shownChild(toShown, aside)) + L".");
      }
      if (code != EEXIST && code != ENOENT) return code;
      continue;
    }
    if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0) return 0;
    code = errno;
    // Only something that took the name meanwhile is looked at again.
    if (code != EISDIR && code != ENOTDIR && code != ENOTEMPTY && code != EEXIST) return code;
    if (::fstatat(toFolder, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && isTrustedEntry(toFolder, to, there)) {
      return code;
    }
  }
  return code;
}

namespace {

void removeEntry(const Removal& removal, int parent, const std::string& name, const std::string& shown, int depth,
                 boost::system::error_code& error);

// Removes every entry of the open folder `folder`.
void removeContents(const Removal& removal, int folder, const std::string& shown, int depth,
                    boost::system::error_code& error) {
  if (depth > kMaxFolderTreeDepth) {
    if (!error) error = folderTreeTooDeep();
    return;
  }
  std::vector<std::string> names;
  boost::system::error_code listError;
  if (!listFolderAt(folder, names, listError)) {
    if (!error) error = listError;
    return;
  }
  for (const std::string& name : names) removeEntry(removal, folder, name, shownChild(shown, name), depth, error);
}

void removeEntry(const Removal& removal, int parent, const std::string& name, const std::string& shown, int depth,
                 boost::system::error_code& error) {
  int lastCode = ENOTEMPTY;
  for (int round = 0; round < kMaxRounds; ++round) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) keepFirst(error, errno);
      return;
    }
    if (!S_ISDIR(info.st_mode)) {
      // A file, a link (never followed) or a special file: only its name goes.
      if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return;
      if (errno == EISDIR || errno == EPERM) {
        // A folder took its place since it was looked at (Linux says EISDIR,
        // POSIX allows EPERM): look again; a real EPERM comes back each round.
        lastCode = errno;
        continue;
      }
      keepFirst(error, errno);
      return;
    }
    if (!isTrustedFolder(info)) {
      moveAside(removal, parent, name, shown, error);
      return;
    }
    FileDescriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
      // ENOTDIR, ELOOP: a file or a link took the folder's place since it was
      // looked at; ENOENT: it went away.
      if (errno == ENOTDIR || errno == ELOOP || errno == ENOENT) {
        lastCode = errno;
        continue;
      }
      keepFirst(error, errno);
      return;
    }
    struct stat opened {};
    if (::fstat(folder.get(), &opened) != 0) {
      keepFirst(error, errno);
      return;
    }
    if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
      lastCode = ENOTEMPTY;
      continue;  // another folder was swapped in between: look at it again
    }
    boost::system::error_code contentsError;
    removeContents(removal, folder.get(), shown, depth + 1, contentsError);
    folder.close();
    if (contentsError) {
      if (!error) error = contentsError;
      return;
    }
    // The name may meanwhile stand for something else: a link or file is
    // refused here (ENOTDIR) and removed by itself in the next round, a
    // folder that another account swapped in is looked at again.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return;
    if (errno == ENOTDIR || errno == ENOTEMPTY || errno == EEXIST) {
      lastCode = errno;
      continue;
    }
    keepFirst(error, errno);
    return;
  }
  keepFirst(error, lastCode);
}

}  // namespace

std::string foreignAsideName(const std::string& name) {
  const std::string base = !name.empty() && name.front() == '.' ? name : "." + name;
  return base + kForeignInfix + unpredictableHexDigits(kAsideDigits);
}

void removeTree(int parent, const std::string& name, boost::system::error_code& error,
                const std::string& parentShown) {
  error.clear();
  if (!isPlainFileName(name)) {
    error = systemError(EINVAL);
    return;
  }
  removeEntry(Removal{parent, parentShown}, parent, name, shownChild(parentShown, name), 0, error);
}

void removeTree(const std::string& path, boost::system::error_code& error) {
  error.clear();
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  const std::string folder =
      slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : trimmed.substr(0, slash);
  if (name.empty() || name == "." || name == "..") {
    error = systemError(EINVAL);
    return;
  }
  const FileDescriptor parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) {
    // No folder there: nothing to remove either.
    if (errno != ENOENT && errno != ENOTDIR) error = lastSystemError();
    return;
  }
  removeEntry(Removal{parent.get(), folder}, parent.get(), name, trimmed, 0, error);
}

}  // namespace corvalynth
