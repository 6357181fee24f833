#include "foundation/process/Process.h"

#include "foundation/files/BundleInfo.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

std::string resolveBundleExecutable(const std::string& bundlePath) {
  const BundleInfo info = readBundleInfo(bundlePath);
  const std::string name = wideToUtf8(info.executable.empty() ? info.name : info.executable);
  if (name.empty()) return bundlePath;
  // Only a file of the bundle's own folder, never one elsewhere.
  if (!isPlainFileName(name)) return {};
  return joinPath(joinPath(joinPath(bundlePath, "Contents"), "MacOS"), name);
}

}  // namespace corvalynth
