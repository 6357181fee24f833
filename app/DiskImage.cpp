/*
 * Finds the disk image the installer runs from and turns its file name into extra command-line
 * words. listMountedImages reads the loop devices under /sys/block, each with its backing file and
 * device numbers. mountedImagesFrom pairs those numbers with mount points from
 * /proc/self/mountinfo. diskImageArguments matches the bundle's parent folder against the images'
 * mount points and splits the matching image's stem into words. Read errors are ignored.
 */
#include "app/DiskImage.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <map>
#include <sstream>

#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

constexpr char kSpecialEditionImage[] = "Corvalynth Installer (vj).dmg";

// The file's text; what could be read of it when it cannot be read whole.
std::string readSmallFile(const std::string& path) {
  boost::system::error_code ignored;
  return readWholeFile(path, ignored);
}

std::string withoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Mount points in the mount table escape blanks, tabs, line feeds and
// backslashes as three octal digits.
std::string unescapeMountPoint(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash counts as an escape only when three octal digits follow it; otherwise it is
    // copied as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        // For example, \040 gives character 32, a blank, and i skips past the three digits.
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool samePath(const std::string& a, const std::string& b) {
  // Compares element by element as boost paths, not as raw strings.
  return boost::filesystem::path(a).compare(boost::filesystem::path(b)) == 0;
}

}  // namespace

std::vector<std::wstring> imageNameWords(const std::string& imagePath) {
  // For example, "/x/Corvalynth Installer.dmg" gives Corvalynth and Installer; the folder and
  // extension are dropped.
  return split(utf8ToWide(boost::filesystem::path(imagePath).stem().string()), L' ', false, true);
}

std::string findMountedImagePath(const std::string& mountPoint, const std::vector<MountedImage>& images) {
  if (mountPoint.empty()) return {};
  for (const MountedImage& image : images) {
    // Only an image's first mount point is matched; one with no mount point is compared as an
    // empty path.
    const std::string first = image.mountPoints.empty() ? std::string() : image.mountPoints.front();
    if (samePath(first, mountPoint) && !image.imagePath.empty()) return image.imagePath;
  }
  logInfo(L"Installer not run from a mount from what we can tell.");
  // The fallback logs each attached image and takes the first one whose file name equals
  // kSpecialEditionImage.
  for (const MountedImage& image : images) {
    if (image.imagePath.empty()) continue;
    logInfo(utf8ToWide(quotedPath(image.imagePath)));
    if (boost::filesystem::path(image.imagePath).filename() == kSpecialEditionImage) {
      logInfo(L"Found mounted VJ DMG. Assuming we run from it.");
      return image.imagePath;
    }
  }
  return {};
}

namespace detail {

std::vector<MountedImage> mountedImagesFrom(const std::string& mountInfo,
                                            const std::vector<std::pair<std::string, std::string>>& devices) {
  // Device numbers to mount points, in the order of the mount table.
  std::multimap<std::string, std::string> mounts;
  std::vector<std::pair<std::string, std::string>> ordered;
  std::istringstream lines(mountInfo);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    // The first five mountinfo fields are ID, parent ID, major:minor, root and mount point. For
    // example, "36 25 7:1 / /media/a\040b" gives ("7:1", "/media/a b"). Lines with fewer fields
    // are skipped.
    if (fields >> id >> parent >> device >> root >> mountPoint) {
      ordered.emplace_back(device, unescapeMountPoint(mountPoint));
    }
  }
  std::vector<MountedImage> images;
  // Each device pair yields one image, even one with no mount point, with its points in
  // mount-table order.
  for (const auto& [deviceNumbers, backingFile] : devices) {
    MountedImage image{backingFile, {}};
    for (const auto& [device, mountPoint] : ordered) {
      if (device == deviceNumbers) image.mountPoints.push_back(mountPoint);
    }
    images.push_back(std::move(image));
  }
  return images;
}

}  // namespace detail

std::vector<MountedImage> listMountedImages() {
  std::vector<std::pair<std::string, std::string>> devices;
  boost::system::error_code error;
  for (boost::filesystem::directory_iterator it("/sys/block", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Only entries whose names begin with "loop" are taken, and one without a backing file is
    // skipped.
    if (name.rfind("loop", 0) != 0) continue;
    const std::string backing = withoutLineEnd(readSmallFile(it->path().string() + "/loop/backing_file"));
    if (backing.empty()) continue;
    // The whole device and each of its partitions.
    devices.emplace_back(withoutLineEnd(readSmallFile(it->path().string() + "/dev")), backing);
    boost::system::error_code partError;
    for (boost::filesystem::directory_iterator part(it->path(), partError), partEnd; !partError && part != partEnd;
         part.increment(partError)) {
      // Partitions are subfolders named after the device plus "p", for example loop3p1 under
      // loop3.
      if (part->path().filename().string().rfind(name + "p", 0) == 0) {
        devices.emplace_back(withoutLineEnd(readSmallFile(part->path().string() + "/dev")), backing);
      }
    }
  }
  std::vector<MountedImage> images = detail::mountedImagesFrom(readSmallFile("/proc/self/mountinfo"), devices);
  // One entry per image file, its mount points gathered.
  std::vector<MountedImage> merged;
  // A whole device and its partitions share a backing file, so their mount points are folded into
  // the first image with that path.
  for (MountedImage& image : images) {
    auto same = std::find_if(merged.begin(), merged.end(),
                             [&](const MountedImage& m) { return m.imagePath == image.imagePath; });
    if (same == merged.end()) {
      merged.push_back(std::move(image));
    } else {
      same->mountPoints.insert(same->mountPoints.end(), image.mountPoints.begin(), image.mountPoints.end());
    }
  }
  return merged;
}

std::vector<std::wstring> diskImageArguments() {
  const std::string bundle = paths().bundlePath;
  logInfo(L"Module path: " + utf8ToWide(bundle));
  const std::string mountPoint = boost::filesystem::path(bundle).parent_path().string();
  logInfo(L"Mount point: " + utf8ToWide(mountPoint));
  const std::string image = findMountedImagePath(mountPoint, listMountedImages());
  if (image.empty()) return {};
  return imageNameWords(image);
}

}  // namespace corvalynth
