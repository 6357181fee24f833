#pragma once

#include <cairo.h>
#include <glib-object.h>

#include <memory>

#include "sdk/src/common/util/ScopedHandle.h"

namespace corvalynth::platform {

// Owners of what GLib, GIO and GTK hand out, so that no exit path frees by
// hand: a GObject reference, a g_malloc'ed string, a GError out-value and a
// Cairo surface.

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

class GErrorHolder {
 public:
  GErrorHolder() = default;
  ~GErrorHolder() {
    if (error_) g_error_free(error_);
  }
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;

  // Where a GLib call stores its error; holds none yet.
  GError** out() { return &error_; }
  const GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

using CairoSurfaceHandle = ScopedHandle<cairo_surface_t*, cairo_surface_destroy>;

}  // namespace corvalynth::platform
