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

}  // namespace corvalynth
