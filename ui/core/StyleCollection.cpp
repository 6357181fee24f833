#include "ui/core/StyleCollection.h"

namespace corvalynth::ui {

StyleCollection::StyleCollection(const StyleCollection& other) {
  *this = other;
}

StyleCollection& StyleCollection::operator=(const StyleCollection& other) {
  if (this == &other) return *this;
  Map copy;
  for (const auto& [type, value] : other.values_) copy[type] = value->clone(!value->isSet());
  values_ = std::move(copy);
  return *this;
}

bool StyleCollection::merge(const StyleCollection& source) {
  bool changed = false;
  for (const auto& [type, value] : source.values_) {
    std::unique_ptr<StyleValue>& mine = values_[type];
    if (mine) {
      changed = mine->assign(*value) || changed;
    } else {
      mine = value->clone(false);
      changed = true;
    }
  }
  return changed;
}

}  // namespace corvalynth::ui
