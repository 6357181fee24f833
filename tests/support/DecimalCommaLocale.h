#pragma once

#include <optional>
#include <string>

namespace corvalynth::test {

// The process runs under de_DE.UTF-8 while the object lives, as after GTK's
// start-up in a German desktop session: the decimal mark is a comma and
// letters beyond ASCII are classified by that locale. When the system lacks
// the locale, it is generated once with localedef into the build folder
// (found through LOCPATH), which needs only Debian's "locales" data, no root
// rights. The previous locale comes back at the end.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale();
  ~DecimalCommaLocale();
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  // Whether the locale is in effect; otherwise why it could not be set.
  bool active() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }

 private:
  std::string savedLocale_;
  std::optional<std::string> savedLocalePath_;
  bool localePathSet_ = false;
  std::string problem_;
};

}  // namespace corvalynth::test
