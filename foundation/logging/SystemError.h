#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace corvalynth {

// The system's error for an errno value, and for the last failed call.
boost::system::error_code systemError(int code);
boost::system::error_code lastSystemError();

// The system's text for an error, as messages and logs show it.
std::wstring systemErrorText(int code);
std::wstring systemErrorText(const boost::system::error_code& error);

// Whether an error is a write refused for lack of space (ENOSPC, EDQUOT).
bool isDiskFull(int code);
// For such an error, the sentence that tells the user so, for example
// "The disk is full (No space left on device)."; empty for any other error.
std::wstring diskFullText(int code);

}  // namespace corvalynth
