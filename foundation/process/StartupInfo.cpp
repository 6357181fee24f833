#include "foundation/process/StartupInfo.h"

#include <algorithm>

namespace corvalynth {

bool hasArgument(const std::vector<std::wstring>& arguments, const std::wstring& option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

std::wstring argumentValue(const std::vector<std::wstring>& arguments, const std::wstring& option) {
  auto found = std::find(arguments.begin(), arguments.end(), option);
  if (found == arguments.end() || found + 1 == arguments.end()) return {};
  return *(found + 1);
}

}  // namespace corvalynth
