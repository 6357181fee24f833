/*
 * Copying, merging and lookup for a style collection whose values sit in a vector sorted by type
 * index. Lookups and slot creation both use lower_bound over that order, so every insertion keeps
 * the vector sorted.
 */
#include "ui/core/StyleCollection.h"

#include <algorithm>

namespace corvalynth::ui {

StyleCollection::StyleCollection(const StyleCollection& other) {
  *this = other;
}

StyleCollection& StyleCollection::operator=(const StyleCollection& other) {
  if (this == &other) return *this;
  Map copy;
  copy.reserve(other.values_.size());
  // Set values are copied as explicit, and unset values as inherited. Each copy holds the source's
  // effective value.
  for (const auto& [type, value] : other.values_) copy.emplace_back(type, value->clone(!value->isSet()));
  values_ = std::move(copy);
  return *this;
}

bool StyleCollection::merge(const StyleCollection& source) {
  bool changed = false;
  for (const auto& [type, value] : source.values_) {
    std::unique_ptr<StyleValue>& mine = slotFor(type);
    if (mine) {
      // The assign call comes before the `||`, so every value is assigned even after an earlier
      // change was found.
      changed = mine->assign(*value) || changed;
    } else {
      mine = value->clone(false);
      changed = true;
    }
  }
  return changed;
}

namespace {

bool typeBefore(const StyleCollection::Entry& entry, std::type_index type) {
  return entry.first < type;
}

}  // namespace

StyleCollection::StyleValue* StyleCollection::findValue(std::type_index type) const {
  const auto it = std::lower_bound(values_.begin(), values_.end(), type, typeBefore);
  return it != values_.end() && it->first == type ? it->second.get() : nullptr;
}

std::size_t StyleCollection::slotIndex(std::type_index type) {
  auto it = std::lower_bound(values_.begin(), values_.end(), type, typeBefore);
  // A missing type is inserted empty at its sorted place. This can invalidate slot references
  // taken before the call.
  if (it == values_.end() || it->first != type) it = values_.emplace(it, type, nullptr);
  return static_cast<std::size_t>(it - values_.begin());
}

}  // namespace corvalynth::ui
