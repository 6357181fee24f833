#pragma once

#include <string>

namespace corvalynth {

// Numbers as the "C" locale writes them ("2.5" is two and a half), read
// whatever locale the process runs under: GTK's start-up takes the locale
// from the environment, where the decimal mark may be a comma.

// strtod and strtof of the "C" locale.
double strtodC(const char* text, char** end);
float strtofC(const char* text, char** end);
// std::stof of the "C" locale: leading blanks skipped, std::invalid_argument
// when no number starts the text, std::out_of_range when it does not fit.
float stofC(const std::string& text);

}  // namespace corvalynth
