#include "repository/ZipExtraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "foundation/Paths.h"
#include "foundation/SafeFiles.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

constexpr std::uint32_t kTypeMask = 0xF0000000u;
constexpr std::uint32_t kSymbolicLinkType = 0xA0000000u;
constexpr std::uint32_t kDosFolderBit = 0x10u;
constexpr std::size_t kMaxLinkTargetSize = 4096;

// Messages are built as wide text and carried as UTF-8.
std::string narrow(const std::wstring& text) {
  return wideToUtf8(text);
}

std::runtime_error entryError(const std::string& name, const std::string& target) {
  return std::runtime_error(narrow(L"Unknown error unzipping '" + utf8ToWide(name) + L"' from '" + utf8ToWide(target) + L"'"));
}

[[noreturn]] void throwFileSystemError(const std::string& what, const std::string& path, int code) {
  throw boost::filesystem::filesystem_error(what, path, boost::system::error_code(code, boost::system::system_category()));
}

bool hasParentElement(const std::string& remainder) {
  std::size_t start = 0;
  while (start <= remainder.size()) {
    std::size_t end = remainder.find('/', start);
    if (end == std::string::npos) end = remainder.size();
    if (remainder.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// The remainder of `name` after `prefix`, when the prefix takes it: the name
// is the prefix itself or continues with "/".
bool takeRemainder(const std::string& name, const std::string& prefix, std::string& remainder) {
  if (prefix.empty()) {
    remainder = name;
    return true;
  }
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.size() > prefix.size() && prefix.back() != '/' && name[prefix.size()] != '/') return false;
  remainder = name.substr(prefix.size());
  return true;
}

// Creates the folders between the target and the output file, refusing to go
// through a symbolic link below the target.
bool prepareParents(const std::string& target, const std::string& remainder) {
  boost::filesystem::create_directories(target);
  std::string path = target;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = remainder.find('/', start);
    if (slash == std::string::npos) break;
    std::string element = remainder.substr(start, slash - start);
    start = slash + 1;
    if (element.empty() || element == ".") continue;
    path = joinPath(path, element);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
      if (S_ISLNK(info.st_mode)) return false;
      if (!S_ISDIR(info.st_mode)) throwFileSystemError("create_directories", path, ENOTDIR);
      continue;
    }
    if (errno != ENOENT) throwFileSystemError("create_directories", path, errno);
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) throwFileSystemError("create_directories", path, errno);
  }
  return true;
}

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Streams one entry's data to `sink`; false when the data cannot be read
// (damaged, wrong checksum, unsupported method) or the sink refuses it.
template <typename Sink>
bool readEntry(zip_t* archive, zip_uint64_t index, Sink&& sink) {
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return false;
  std::array<char, 1 << 16> buffer{};
  while (true) {
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    if (!sink(buffer.data(), static_cast<std::size_t>(n))) return false;
  }
}

void extractLink(zip_t* archive, zip_uint64_t index, const std::string& name, const std::string& output,
                 const std::string& target) {
  std::string linkTarget;
  bool ok = readEntry(archive, index, [&](const char* data, std::size_t size) {
    linkTarget.append(data, size);
    return linkTarget.size() <= kMaxLinkTargetSize;
  });
  if (!ok || linkTarget.empty() || linkTarget.find('\0') != std::string::npos) throw entryError(name, target);
  if (::symlink(linkTarget.c_str(), output.c_str()) != 0) throwFileSystemError("create_symlink", output, errno);
}

void extractFile(zip_t* archive, zip_uint64_t index, const std::string& name, const std::string& output,
                 const std::string& target, std::uint32_t attributes, bool ownerWritesOnly) {
  // A file already there is replaced by a new one of this account, never
  // written through: it may be another account's, or a FIFO.
  int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    struct stat info {};
    if (::lstat(output.c_str(), &info) == 0) {
      if (S_ISLNK(info.st_mode)) {
        errno = ELOOP;
      } else if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
      } else if (::unlink(output.c_str()) == 0) {
        fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      }
    }
  }
  if (fd < 0) {
    if (errno == ELOOP) throw entryError(name, target);  // a link stands where the file goes
    throw std::system_error(errno, std::generic_category(), output);
  }
  int writeError = 0;
  bool ok = readEntry(archive, index, [&](const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        writeError = errno;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  });
  if (ok) {
    const mode_t stored = static_cast<mode_t>((attributes >> 16) & 0777);
    (void)::fchmod(fd, (stored != 0 ? stored : 0666) & (ownerWritesOnly ? ~mode_t{022} : ~mode_t{0}));
  }
  if (::close(fd) != 0 && ok && writeError == 0) writeError = errno;
  if (writeError != 0) throw std::system_error(writeError, std::generic_category(), output);
  if (!ok) throw entryError(name, target);
}

void removeMetaFile(const std::string& output) {
  const std::string meta = output + ".meta";
  if (::unlink(meta.c_str()) != 0 && errno != ENOENT) throwFileSystemError("remove", meta, errno);
}

}  // namespace

void extractZip(zip_t* archive, const std::wstring& prefix, const std::string& targetFolder, bool removeMetaFiles,
                bool ownerWritesOnly) {
  const std::string prefixBytes = wideToUtf8(prefix);
  const std::string target = wideToUtf8(utf8ToWide(targetFolder));
  boost::system::error_code linkError;
  if (!checkLinksOnPath(target, linkError)) throw boost::filesystem::filesystem_error("unzip", target, linkError);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (!rawName || zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
      throw std::runtime_error(narrow(L"Unknown error unzipping '" + utf8ToWide(target) + L"'"));
    }
    const std::string name = rawName;
    if ((!name.empty() && name.back() == '/') || (attributes & kDosFolderBit) != 0) continue;

    std::string remainder;
    if (!takeRemainder(name, prefixBytes, remainder)) continue;
    if (hasParentElement(remainder)) throw entryError(name, target);
    const std::string output = joinPath(target, remainder);
    if (!prepareParents(target, remainder)) throw entryError(name, target);

    const bool isLink = (attributes & kTypeMask) == kSymbolicLinkType;
    if (isLink) {
      extractLink(archive, index, name, output, target);
    } else {
      extractFile(archive, index, name, output, target, attributes, ownerWritesOnly);
    }
    if (removeMetaFiles) removeMetaFile(output);
  }
}

zip_t* openZipArchive(int fd) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0 || ::lseek(own, 0, SEEK_SET) != 0) {
    if (own >= 0) ::close(own);
    return nullptr;
  }
  int error = 0;
  zip_t* archive = zip_fdopen(own, ZIP_RDONLY, &error);
  if (!archive) ::close(own);
  return archive;
}

void unzipOpenFile(int fd, const std::string& zipPath, const std::wstring& prefix, const std::string& targetFolder,
                   bool removeMetaFiles, bool ownerWritesOnly) {
  zip_t* archive = openZipArchive(fd);
  if (!archive) throw std::runtime_error(narrow(L"Unable to read zip file: '" + utf8ToWide(zipPath) + L"'"));
  std::unique_ptr<zip_t, decltype(&zip_discard)> closer(archive, zip_discard);
  extractZip(archive, prefix, targetFolder, removeMetaFiles, ownerWritesOnly);
}

void unzipFile(const std::string& zipPath, const std::wstring& prefix, const std::string& targetFolder,
               bool removeMetaFiles, bool ownerWritesOnly) {
  boost::system::error_code error;
  const FileDescriptor fd(openRegularFile(zipPath, O_RDONLY, error, 0, true));
  if (!fd) throw std::runtime_error(narrow(L"Unable to read zip file: '" + utf8ToWide(zipPath) + L"'"));
  unzipOpenFile(fd.get(), zipPath, prefix, targetFolder, removeMetaFiles, ownerWritesOnly);
}

}  // namespace corvalynth
