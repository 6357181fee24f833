#pragma once

#include <utility>

namespace corvalynth {

// Owns one handle of a C library (a descriptor, a libcurl handle, a Cairo
// surface, ...) and frees it with `Free` when it goes, unless it was given
// up with release(). `Invalid` is the value that holds nothing.
template <typename Handle, auto Free, Handle Invalid = Handle{}>
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(Handle handle) : handle_(handle) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != Invalid; }

  // Gives the handle up without freeing it.
  Handle release() { return std::exchange(handle_, Invalid); }
  // Frees the handle held (if any) and holds `handle` instead.
  void reset(Handle handle = Invalid) {
    const Handle old = std::exchange(handle_, handle);
    if (old != Invalid) Free(old);
  }

 private:
  Handle handle_ = Invalid;
};

}  // namespace corvalynth
