/*
 * Builds the instance channel's path in the account's folder, and looks up options in the argument
 * list by exact match.
 */
#include "foundation/process/StartupInfo.h"

#include <algorithm>

#include "foundation/files/AccountFolder.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

std::string instanceChannelPath() {
  prepareAccountFolder();
  return accountFolder() + "." + wideToUtf8(kInstanceChannelName);
}

bool hasArgument(const std::vector<std::wstring>& arguments, const std::wstring& option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

std::wstring argumentValue(const std::vector<std::wstring>& arguments, const std::wstring& option) {
  auto found = std::find(arguments.begin(), arguments.end(), option);
  // An option given last has no value and reads as empty, like an absent one.
  if (found == arguments.end() || found + 1 == arguments.end()) return {};
  return *(found + 1);
}

}  // namespace corvalynth
