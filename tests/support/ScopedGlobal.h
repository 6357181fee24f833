#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace corvalynth::test {

// Puts a process-wide setting back as it was when the scope ends, whatever
// way the test leaves it.
class ScopedRestore {
 public:
  explicit ScopedRestore(std::function<void()> restore) : restore_(std::move(restore)) {}
  ~ScopedRestore() {
    if (restore_) restore_();
  }
  ScopedRestore(const ScopedRestore&) = delete;
  ScopedRestore& operator=(const ScopedRestore&) = delete;

 private:
  std::function<void()> restore_;
};

// A global variable's value is restored at the end of the scope.
template <typename T>
ScopedRestore restoringValueOf(std::atomic<T>& variable) {
  return ScopedRestore([&variable, saved = variable.load()] { variable = saved; });
}
template <typename T>
ScopedRestore restoringValueOf(T& variable) {
  return ScopedRestore([&variable, saved = variable] { variable = saved; });
}

// Sets an environment variable (or removes it, for a null value) for the
// scope; the previous value, or its absence, comes back at the end.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value);
  ScopedEnvironment(const char* name, const std::string& value) : ScopedEnvironment(name, value.c_str()) {}
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace corvalynth::test
