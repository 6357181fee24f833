/*
 * Reads numbers with the "C" locale's decimal point under any process locale, by passing one
 * numeric-only locale to the _l variants of strtod and strtof; stofC adds std::stof's exceptions
 * on top.
 */
#include "sdk/src/common/util/CLocaleNumbers.h"

#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace corvalynth {

namespace {

locale_t cNumericLocale() {
  static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

double strtodC(const char* text, char** end) {
  return strtod_l(text, end, cNumericLocale());
}

float strtofC(const char* text, char** end) {
  return strtof_l(text, end, cNumericLocale());
}

float stofC(const std::string& text) {
  char* end = nullptr;
  // The caller's errno is restored afterwards; clearing it first makes only this call's ERANGE
  // count.
  const int savedErrno = errno;
  errno = 0;
  const float value = strtofC(text.c_str(), &end);
  const bool outOfRange = errno == ERANGE;
  errno = savedErrno;
  if (end == text.c_str()) throw std::invalid_argument("stof");
  if (outOfRange) throw std::out_of_range("stof");
  return value;
}

}  // namespace corvalynth
