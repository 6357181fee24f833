#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <map>

#include "ui/core/StyleCollection.h"

namespace corvalynth::ui {

// A component's styles: its own style values over the values it inherits
// from its parent, and its style links (a property or a style that follows
// another style until it is set explicitly). Each link is held by a token:
// the watcher that keeps the linked value up to date lives as long as its
// token, so dropping the token ends the link.
class ComponentStyles {
 public:
  StyleCollection& collection() { return styles; }
  const StyleCollection& collection() const { return styles; }
  // The change key marked when any style of the component changed.
  const void* changeKey() const { return &styles; }

  // Sets one value explicitly; true when it changed.
  template <typename T>
  bool set(const typename T::Value& value) {
    return styles.set<T>(value);
  }
  // Drops T's link and explicit value so the inherited value applies again;
  // true when an explicit value was dropped.
  template <typename T>
  bool reset() {
    unlink(styleKey<T>());
    auto* value = styles.find<T>();
    return value && value->clearExplicit();
  }
  // Merges the collection as explicit values; true when anything changed.
  bool merge(const StyleCollection& collection) { return styles.merge(collection); }
  // Takes the parent's values as inherited values; calls changed(type) for
  // each style type whose value changed, true when any did.
  template <typename OnChange>
  bool inheritFrom(const ComponentStyles& parent, OnChange changed) {
    return styles.inheritFrom(parent.styles, changed);
  }

  // A new link for the key (a style key or a property's address), ending the
  // one it had; the returned token keeps the link's watcher connected.
  boost::shared_ptr<int> link(const void* key) {
    auto token = boost::make_shared<int>(0);
    links[key] = token;
    return token;
  }
  void unlink(const void* key) { links.erase(key); }

 private:
  StyleCollection styles;
  std::map<const void*, boost::shared_ptr<int>> links;
};

}  // namespace corvalynth::ui
