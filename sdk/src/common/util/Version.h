#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvalynth {

// A packed version: (major << 16) | (minor << 8) | patch; 0 is "no version".
using PackedVersion = std::uint32_t;

// Splits at ASCII punctuation; fewer than three fields give 0. The fields are
// combined without masking, so a minor or patch above 255 spills upwards.
PackedVersion parseVersion(std::wstring_view text);
std::wstring formatVersion(PackedVersion version);

}  // namespace corvalynth
