// A bundle's "Contents/Info.plist" (XML or binary property list).

#include <boost/filesystem/operations.hpp>

#include "foundation/files/BundleInfo.h"
#include "fuzz/FuzzSupport.h"

using namespace corvalynth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Made once per process: the sandbox and an empty bundle folder whose Contents the input fills
  // on each run.
  static const std::string bundle = [] {
    const std::string folder = fuzz::sandbox().root + "/Fuzz.vst3";
    boost::filesystem::create_directories(folder + "/Contents");
    return folder;
  }();
  // Overwrites the same Info.plist each time, so every input is read on its own.
  fuzz::writeFile(bundle + "/Contents/Info.plist", fuzz::bytesOf(data, size));
  readBundleInfo(bundle);  // never throws
  return 0;
}
