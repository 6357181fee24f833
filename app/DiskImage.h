#pragma once

#include <string>
#include <vector>

namespace corvalynth {

// One attached disk image: the image file and where its file systems are mounted.
struct MountedImage {
  std::string imagePath;
  std::vector<std::string> mountPoints;
};

// The words of the file name of the disk image the application runs from,
// e.g. "Corvalynth Installer (tag) [id].dmg" gives Corvalynth, Installer,
// (tag) and [id]; empty when it does not run from an image.
std::vector<std::wstring> diskImageArguments();

// The image mounted at `mountPoint`, else an attached image named exactly
// "Corvalynth Installer (vj).dmg", else empty.
std::string findMountedImagePath(const std::string& mountPoint, const std::vector<MountedImage>& images);

// The words of an image file's stem, split at blanks, without empty words.
std::vector<std::wstring> imageNameWords(const std::string& imagePath);

// The attached images: loop devices with a backing file, and the mount points
// of the device and its partitions from the mount table.
std::vector<MountedImage> listMountedImages();

namespace detail {
// The same from given texts: the mount table in /proc/self/mountinfo form and
// the loop devices as (device numbers "major:minor", backing file) pairs.
std::vector<MountedImage> mountedImagesFrom(const std::string& mountInfo,
                                            const std::vector<std::pair<std::string, std::string>>& devices);
}  // namespace detail

}  // namespace corvalynth
