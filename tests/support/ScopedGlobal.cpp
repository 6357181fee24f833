/*
 * Saves the variable's value, or its absence, before setting or removing it, so that the
 * destructor can set it back or unset it.
 */
#include "tests/support/ScopedGlobal.h"

#include <cstdlib>

namespace corvalynth::test {

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace corvalynth::test
