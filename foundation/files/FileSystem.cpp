#include "foundation/files/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <memory>

#include "foundation/files/Permissions.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

bool lstatPath(const std::string& path, struct stat& info, boost::system::error_code& error) {
  if (::lstat(path.c_str(), &info) == 0) return true;
  error = lastSystemError();
  return false;
}


bool listFolder(const std::string& path, std::vector<std::string>& names, boost::system::error_code& error) {
  const FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    error = lastSystemError();
    return false;
  }
  return listFolderAt(folder.get(), names, error);
}

void copyFileContents(const std::string& source, const std::string& target, mode_t mode,
                      boost::system::error_code& error) {
  const FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) {
    error = lastSystemError();
    return;
  }
  FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) {
    error = lastSystemError();
    return;
  }
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = lastSystemError();
      break;
    }
    if (n == 0) break;
    if (const int failure = writeAll(out.get(), buffer, static_cast<std::size_t>(n))) {
      error = systemError(failure);
      break;
    }
  }
  if (!error && ::fchmod(out.get(), mode) != 0) error = lastSystemError();  // the creation mask may have cut bits
  if (const int failure = out.close(); failure != 0 && !error) error = systemError(failure);
}

void copyEntry(const std::string& source, const std::string& target, boost::system::error_code& error,
               bool skipExisting, bool top) {
  // The two top paths are taken as given (they may be links to folders); below
  // them nothing is followed.
  struct stat from {};
  if (top ? ::stat(source.c_str(), &from) != 0 : !lstatPath(source, from, error)) {
    if (!error) error = lastSystemError();
    return;
  }
  const mode_t mode = from.st_mode & 0777;

  struct stat to {};
  bool targetExists = (top ? ::stat(target.c_str(), &to) : ::lstat(target.c_str(), &to)) == 0;
  if (!targetExists && errno != ENOENT) {
    error = lastSystemError();
    return;
  }

  if (S_ISDIR(from.st_mode)) {
    if (targetExists && !S_ISDIR(to.st_mode)) {
      if (!skipExisting) error = systemError(EEXIST);
      return;
    }
    if (!targetExists && ::mkdir(target.c_str(), mode) != 0) {
      error = lastSystemError();
      return;
    }
    std::vector<std::string> names;
    if (!listFolder(source, names, error)) return;
    for (const std::string& name : names) {
      copyEntry(source + "/" + name, target + "/" + name, error, skipExisting, false);
      if (error) return;
    }
    return;
  }

  if (targetExists) {
    if (!skipExisting) error = systemError(EEXIST);
    return;
  }
  if (S_ISLNK(from.st_mode)) {
    std::string link(static_cast<std::size_t>(from.st_size > 0 ? from.st_size : 4096) + 1, '\0');
    ssize_t length = ::readlink(source.c_str(), link.data(), link.size());
    if (length < 0) {
      error = lastSystemError();
      return;
    }
    link.resize(static_cast<std::size_t>(length));
    if (::symlink(link.c_str(), target.c_str()) != 0) error = lastSystemError();
    return;
  }
  if (!S_ISREG(from.st_mode)) {
    error = systemError(ENOTSUP);  // devices, sockets and pipes are not copied
    return;
  }
  copyFileContents(source, target, mode, error);
}

}  // namespace

void writeFileAtomically(const std::string& path, const std::string& content, mode_t mode, bool durable) {
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
  boost::system::error_code error;
  writeFileReplacing(path, content, mode, error, durable);
  if (error) throw boost::filesystem::filesystem_error("writeFileAtomically", path, error);
}

void copyPath(const std::string& source, const std::string& target, boost::system::error_code& error,
              bool skipExisting) {
  error.clear();
  copyEntry(source, target, error, skipExisting, true);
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
constexpr char kTemporaryPrefix[] = ".tmp-";
}  // namespace

void writeFileReplacing(const std::string& path, const std::string& bytes, mode_t mode,
                        boost::system::error_code& error, bool durable) {
  error.clear();
  static std::atomic<unsigned> counter{0};
  std::string folder = boost::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  if (!checkLinksOnPath(folder, error)) return;
  std::string temporary;
  FileDescriptor out;
  for (int attempt = 0; !out && attempt < 100; ++attempt) {
    temporary = folder + "/" + kTemporaryPrefix + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    out.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = lastSystemError();
  if (error) ::unlink(temporary.c_str());
}

void removeStaleTemporaryFiles(const std::string& folder) {
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::vector<std::string> names;
  boost::system::error_code ignored;
  if (!fd || !listFolderAt(fd.get(), names, ignored)) return;
  const std::string_view prefix = kTemporaryPrefix;
  for (const std::string& name : names) {
    if (std::string_view(name).substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) continue;
    const std::string_view pid = rest.substr(0, dash);
    const std::string_view number = rest.substr(dash + 1);
    auto digitsOnly = [](std::string_view text) {
      return text.size() <= 10 && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digitsOnly(pid) || !digitsOnly(number)) continue;
    const long owner = std::stol(std::string(pid));
    // A process that still runs (of any account) may be writing it now.
    if (owner <= 0 || owner == ::getpid() || ::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
    // Files only (a folder of that name is not ours), by name within the
    // opened folder.
    ::unlinkat(fd.get(), name.c_str(), 0);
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
