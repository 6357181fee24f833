// A package (zip archive) unpacked into a folder: whatever the archive holds,
// nothing may be written outside that folder.
//
// Input: one byte of options (bit 0: only the entries below "Echo.vst",
// bit 1: remove meta files), then the archive.

#include <fcntl.h>

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <stdexcept>

#include "foundation/files/SafeFiles.h"
#include "fuzz/FuzzSupport.h"
#include "zip/ZipExtraction.h"

using namespace corvalynth;
namespace fs = boost::filesystem;

namespace {

// Everything below `folder` that is not `inside` or below it.
void checkNothingOutside(const fs::path& folder, const fs::path& inside) {
  boost::system::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (error) fuzz::fail("cannot walk " + folder.string() + ": " + error.message());
    const fs::path& path = it->path();
    if (path == inside) {
      it.disable_recursion_pending();
      continue;
    }
    // Only the folders that lead to `inside` may exist beside it.
    const std::string text = path.string();
    const std::string target = inside.string();
    if (target.compare(0, text.size() + 1, text + "/") != 0) fuzz::fail("written outside the target: " + text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const fuzz::Sandbox& sandbox = fuzz::sandbox();
  const fs::path area = sandbox.base + "/unzip";
  // Deep enough that a name climbing out of the target still lands in `area`.
  const fs::path target = area / "1/2/3/4/5/6/7/8/target";
  boost::system::error_code ignored;
  fs::remove_all(area, ignored);
  fs::create_directories(target);

  // Read through the archive source the program uses, from a file beside the target.
  const std::string archivePath = (area / "archive.zip").string();
  {
    std::ofstream out(archivePath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  const FileDescriptor fd(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
  try {
    unzipOpenFile(fd.get(), archivePath, (data[0] & 1) ? L"Echo.vst" : L"", target.string(), (data[0] & 2) != 0);
  } catch (const std::runtime_error&) {
    // not an archive, a refused or broken entry (system and file-system errors included)
  }
  fs::remove(archivePath, ignored);
  checkNothingOutside(area, target);
  for (const fs::directory_entry& entry : fs::directory_iterator(sandbox.base)) {
    const std::string name = entry.path().filename().string();
    if (name != "root" && name != "home" && name != "unzip") fuzz::fail("written outside the target: " + name);
  }
  fs::remove_all(area, ignored);
  return 0;
}
