#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace corvalynth::test {

// Plays the user of a modal dialog: once a dialog is on screen, lets the test
// look at it, then gives it keyboard focus and presses `key` through the X
// server. A dialog still open long after that is closed by hand and counted
// as a failure.
class DialogDriver {
 public:
  DialogDriver(std::string key, std::function<void(GtkDialog*)> inspect);
  ~DialogDriver();
  DialogDriver(const DialogDriver&) = delete;
  DialogDriver& operator=(const DialogDriver&) = delete;

  bool pressed() const { return pressed_; }

 private:
  static gboolean poll(gpointer data);
  GtkDialog* visibleDialog() const;

  std::string key_;
  std::function<void(GtkDialog*)> inspect_;
  guint source_ = 0;
  bool pressed_ = false;
  gint64 deadline_ = 0;
};

}  // namespace corvalynth::test
