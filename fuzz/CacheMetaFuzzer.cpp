// A ".meta" file of the download cache (shared data folder): the validators
// of a cached file, sent back in conditional requests, and its length.

#include <sstream>

#include "fuzz/FuzzSupport.h"
#include "server/DownloadTask.h"

using namespace corvalynth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(fuzz::bytesOf(data, size));
  const detail::CacheMeta meta = detail::readMetaLines(in);
  for (const std::wstring& value : {meta.lastModified, meta.eTag}) {
    if (value.find_first_of(L"\r\n") != std::wstring::npos) fuzz::fail("a line break in a header value");
  }
  return 0;
}
