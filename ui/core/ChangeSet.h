#pragma once

#include <algorithm>
#include <vector>

namespace corvalynth::ui {

// The change keys of a component since its last update step. Keys are
// addresses compared by identity (member addresses, style type records, the
// component's styles, the static layout/bounds/size keys). A new set is in the
// everything-changed state.
class ChangeSet {
 public:
  ChangeSet() = default;

  void add(const void* key) {
    if (all_ || contains(key)) return;
    if (keys_.empty()) keys_.reserve(8);
    keys_.push_back(key);
  }
  bool contains(const void* key) const { return all_ || std::find(keys_.begin(), keys_.end(), key) != keys_.end(); }
  bool any() const { return all_ || !keys_.empty(); }
  void clear() {
    all_ = false;
    keys_.clear();
  }

 private:
  bool all_ = true;
  // A component changes a few keys between steps: a short list searched
  // through costs less than a hashed set that allocates for every key.
  std::vector<const void*> keys_;
};

}  // namespace corvalynth::ui
