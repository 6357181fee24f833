#pragma once

#include <string>
#include <vector>

namespace corvalynth {

// The affiliate tag: given once as a start-up argument in parentheses, e.g.
// "(summer)", and remembered in the account's file "affiliate" (a
// 4-byte little-endian length, then the tag in UTF-8) for later starts.
// Failures are logged as warnings and never stop the start-up. Main thread.
class AffiliateManager {
 public:
  // The first argument in parentheses gives the tag, which is saved;
  // otherwise the tag is loaded from the file, or saved empty when there is
  // no file.
  void detect(const std::vector<std::wstring>& arguments);
  void save();
  // An unreadable or bad file gives the empty tag, and so does one that
  // another account owns or others may change.
  void load();

  const std::wstring& tag() const { return tag_; }

 private:
  std::wstring tag_;
};

}  // namespace corvalynth
