#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <forward_list>
#include <string>
#include <utility>

namespace corvalynth {

// A cache of shared objects by exact key: new entries go to the front, a
// lookup searches linearly, and an entry (an empty object included) stays
// until clear(). The cache holds one reference to each object; callers hold
// their own. No lock: main thread only.
template <typename T>
class SharedObjectCache {
 public:
  // The entry of that key, or nothing when there is none.
  const boost::shared_ptr<T>* find(const std::wstring& key) const {
    for (const Entry& entry : entries_) {
      if (entry.first == key) return &entry.second;
    }
    return nullptr;
  }

  void add(std::wstring key, boost::shared_ptr<T> object) {
    entries_.emplace_front(std::move(key), std::move(object));
    ++size_;
  }

  // Drops the cache's reference to every object.
  void clear() {
    entries_.clear();
    size_ = 0;
  }

  std::size_t size() const { return size_; }

 private:
  using Entry = std::pair<std::wstring, boost::shared_ptr<T>>;
  std::forward_list<Entry> entries_;
  std::size_t size_ = 0;
};

}  // namespace corvalynth
