#pragma once

#include <string>

namespace corvalynth::test {

// The superuser reads and writes anything, so a test of a refused permission
// needs an ordinary account: while the object lives, a process that runs as
// root acts as "nobody" (its effective user id), after opening the folders
// above `path`, up to and including `top`, to everyone (0755) so that the
// account reaches it. A process of an ordinary account stays as it is.
class ScopedOrdinaryAccount {
 public:
  ScopedOrdinaryAccount(const std::string& path, const std::string& top);
  ~ScopedOrdinaryAccount();
  ScopedOrdinaryAccount(const ScopedOrdinaryAccount&) = delete;
  ScopedOrdinaryAccount& operator=(const ScopedOrdinaryAccount&) = delete;

 private:
  const bool wasRoot_;
};

}  // namespace corvalynth::test
