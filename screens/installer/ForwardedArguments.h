#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvalynth::ui {

// The message a second instance sends over the instance channel: its
// arguments joined by one NUL, in UTF-8.
std::string encodeForwardedArguments(const std::vector<std::wstring>& arguments);
// The arguments of one message; an empty message gives one empty argument.
std::vector<std::wstring> decodeForwardedArguments(const std::string& message);

// The install id of an argument written "[id]" (at least two characters
// between the brackets, compared exactly); nothing for any other argument.
std::optional<std::wstring> installIdOf(const std::wstring& argument);

}  // namespace corvalynth::ui
