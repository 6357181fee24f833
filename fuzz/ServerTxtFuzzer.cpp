// "server.txt" of the shared data folder: its first line names the server.

#include "foundation/files/Paths.h"
#include "fuzz/FuzzSupport.h"

using namespace corvalynth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz::sandbox().dataFolder + "server.txt";
  fuzz::writeFile(file, fuzz::bytesOf(data, size));
  const std::wstring url = detail::readServerUrl(file, L"https://fallback.invalid/");
  if (!url.empty() && url.back() != L'/') fuzz::fail("a server URL that does not end in /");
  return 0;
}
