/*
 * A forwarded command line is encoded by joining its arguments with single NULs and converting to
 * UTF-8, and decoded by splitting on NUL; installIdOf strips the brackets of an "[id]" argument.
 */
#include "screens/installer/ForwardedArguments.h"

#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth::ui {

std::string encodeForwardedArguments(const std::vector<std::wstring>& arguments) {
  // A one-character view is needed here, since the literal L"\0" read as a C string would be
  // empty.
  return wideToUtf8(join(arguments, std::wstring_view(L"\0", 1)));
}

std::vector<std::wstring> decodeForwardedArguments(const std::string& message) {
  return split(utf8ToWide(message), L'\0', false, false);
}

std::optional<std::wstring> installIdOf(const std::wstring& argument) {
  if (argument.size() < 4 || argument.front() != L'[' || argument.back() != L']') return std::nullopt;
  return argument.substr(1, argument.size() - 2);
}

}  // namespace corvalynth::ui
