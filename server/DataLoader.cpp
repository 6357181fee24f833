#include "server/DataLoader.h"

#include "foundation/Paths.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

std::string cacheFilePath(const std::wstring& localName) {
  return joinPath(joinPath(paths().dataFolder, "cache"), wideToUtf8(localName));
}

std::optional<Error> detail::checkLocalName(const std::wstring& localName) {
  const bool plain = !localName.empty() && localName != L"." && localName != L".." &&
                     localName.find_first_of(std::wstring(L"/\0", 2)) == std::wstring::npos;
  if (plain) return std::nullopt;
  return Error(L"Invalid file name '" + localName + L"'.");
}

}  // namespace corvalynth
