/*
 * Wraps errno values as Boost system error codes and turns them into wide text, with a ready
 * sentence for the two out-of-space errors.
 */
#include "foundation/logging/SystemError.h"

#include <cerrno>

#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

boost::system::error_code systemError(int code) {
  return {code, boost::system::system_category()};
}

boost::system::error_code lastSystemError() {
  return systemError(errno);
}

std::wstring systemErrorText(int code) {
  return systemErrorText(systemError(code));
}

std::wstring systemErrorText(const boost::system::error_code& error) {
  // The message is decoded as UTF-8, unlike widenBytes, which maps each byte to one character.
  return utf8ToWide(error.message());
}

bool isDiskFull(int code) {
  return code == ENOSPC || code == EDQUOT;
}

std::wstring diskFullText(int code) {
  if (!isDiskFull(code)) return {};
  return L"The disk is full (" + systemErrorText(code) + L").";
}

}  // namespace corvalynth
