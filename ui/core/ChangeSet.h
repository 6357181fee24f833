#pragma once

#include <unordered_set>

namespace corvalynth::ui {

// The change keys of a component since its last update step. Keys are
// addresses compared by identity (member addresses, style type records, the
// component's styles, the static layout/bounds/size keys). A new set is in the
// everything-changed state.
class ChangeSet {
 public:
  ChangeSet() = default;

  void add(const void* key) {
    if (!all_) keys_.insert(key);
  }
  bool contains(const void* key) const { return all_ || keys_.count(key) != 0; }
  bool any() const { return all_ || !keys_.empty(); }
  void clear() {
    all_ = false;
    keys_.clear();
  }

 private:
  bool all_ = true;
  std::unordered_set<const void*> keys_;
};

}  // namespace corvalynth::ui
