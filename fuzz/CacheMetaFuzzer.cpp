// A ".meta" file of the download cache (shared data folder): the validators
// of a cached file, sent back in conditional requests.

#include <sstream>

#include "fuzz/FuzzSupport.h"
#include "server/DownloadTask.h"

using namespace corvalynth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(fuzz::bytesOf(data, size));
  std::wstring lastModified;
  std::wstring eTag;
  detail::readMetaLines(in, lastModified, eTag);
  for (const std::wstring& value : {lastModified, eTag}) {
    if (value.find_first_of(L"\r\n") != std::wstring::npos) fuzz::fail("a line break in a header value");
  }
  return 0;
}
