/*
 * Maps a local name into the download cache folder and checks that it is one plain file name,
 * giving an Error that quotes the name when it is not.
 */
#include "server/DataLoader.h"

#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

std::string cacheFilePath(const std::wstring& localName) {
  return joinPath(downloadCacheFolder(), wideToUtf8(localName));
}

std::optional<Error> detail::checkLocalName(const std::wstring& localName) {
  if (isPlainFileName(wideToUtf8(localName))) return std::nullopt;
  return Error(L"Invalid file name '" + localName + L"'.");
}

}  // namespace corvalynth
