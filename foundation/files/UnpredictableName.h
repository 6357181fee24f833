#pragma once

#include <cstddef>
#include <string>

namespace corvalynth {

// A part of a file name that no other process can predict, and so cannot
// take first in a folder every account may write to: `count` lowercase
// hexadecimal digits from the kernel's random source (getrandom).
std::string unpredictableHexDigits(std::size_t count);

}  // namespace corvalynth
