#pragma once

#include <boost/weak_ptr.hpp>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace corvalynth::ui {

// How two values of a style are compared; a weak reference is equal to
// another that refers to the same object.
template <typename V>
struct StyleValueEquality {
  static bool equal(const V& a, const V& b) { return a == b; }
};
template <typename V>
struct StyleValueEquality<boost::weak_ptr<V>> {
  static bool equal(const boost::weak_ptr<V>& a, const boost::weak_ptr<V>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
  }
};

// The change key of a style type: the address of its type record.
template <typename T>
const void* styleKey() {
  return &typeid(T);
}

// Typed style values by style type. A style type is a small class with a
// `Value` type and a static `fallback()` (the value when nothing is set).
class StyleCollection {
 public:
  // One style's value: an explicit value with its set flag, and an inherited
  // value. The effective value is the explicit one when set, else the
  // inherited one.
  class StyleValue {
   public:
    virtual ~StyleValue() = default;
    virtual void* mutableValue() = 0;
    virtual void* mutableInheritedValue() = 0;
    virtual const void* value() const = 0;
    virtual const void* inheritedValue() const = 0;
    virtual const std::type_info& type() const = 0;
    // Takes the other's effective value as inherited value; true when that
    // changed the effective value (no explicit value, and it differed).
    virtual bool inherit(const StyleValue& other) = 0;
    // Takes the other's effective value as explicit value; true when the
    // flag was clear or the value differed.
    virtual bool assign(const StyleValue& other) = 0;
    // A new value holding this one's effective value, as inherited value
    // (flag clear) or as explicit value (flag set).
    virtual std::unique_ptr<StyleValue> clone(bool asInherited) const = 0;

    bool isSet() const { return set_; }
    void setFlag(bool set) { set_ = set; }

   protected:
    bool set_ = false;
  };

  template <typename T>
  class StyleValueImpl final : public StyleValue {
   public:
    using Value = typename T::Value;

    StyleValueImpl() : explicit_(T::fallback()), inherited_(explicit_) {}

    const Value& get() const { return set_ ? explicit_ : inherited_; }
    const Value& explicitValue() const { return explicit_; }
    const Value& inherited() const { return inherited_; }

    // Makes v the explicit value unless it already is; true when it changed.
    bool setExplicit(const Value& v) {
      if (set_ && equal(explicit_, v)) return false;
      explicit_ = v;
      set_ = true;
      return true;
    }
    // The inherited value becomes effective again; true when it was set.
    bool clearExplicit() {
      const bool was = set_;
      set_ = false;
      return was;
    }

    void* mutableValue() override { return &explicit_; }
    void* mutableInheritedValue() override { return &inherited_; }
    const void* value() const override { return &explicit_; }
    const void* inheritedValue() const override { return &inherited_; }
    const std::type_info& type() const override { return typeid(T); }

    bool inherit(const StyleValue& other) override {
      const Value& v = cast(other).get();
      const bool differs = !equal(inherited_, v);
      inherited_ = v;
      return differs && !set_;
    }
    bool assign(const StyleValue& other) override { return setExplicit(cast(other).get()); }
    std::unique_ptr<StyleValue> clone(bool asInherited) const override {
      auto copy = std::make_unique<StyleValueImpl>();
      if (asInherited) {
        copy->inherited_ = get();
      } else {
        copy->explicit_ = get();
        copy->set_ = true;
      }
      return copy;
    }

   private:
    static bool equal(const Value& a, const Value& b) { return StyleValueEquality<Value>::equal(a, b); }
    static const StyleValueImpl& cast(const StyleValue& other) {
      return static_cast<const StyleValueImpl&>(other);
    }

    Value explicit_;
    Value inherited_;
  };

  // The values sorted by style type: a long list holds thousands of
  // collections of a few dozen values each, and a sorted vector costs a
  // fraction of a tree's nodes.
  using Entry = std::pair<std::type_index, std::unique_ptr<StyleValue>>;
  using Map = std::vector<Entry>;

  StyleCollection() = default;
  // A copy holds every value with its effective value, explicit values as
  // explicit and the others as inherited.
  StyleCollection(const StyleCollection& other);
  StyleCollection& operator=(const StyleCollection& other);
  StyleCollection(StyleCollection&&) = default;
  StyleCollection& operator=(StyleCollection&&) = default;

  // T's value, created unset (holding T's fallback) when missing.
  template <typename T>
  StyleValueImpl<T>& get() {
    std::unique_ptr<StyleValue>& slot = slotFor(std::type_index(typeid(T)));
    if (!slot) slot = std::make_unique<StyleValueImpl<T>>();
    return static_cast<StyleValueImpl<T>&>(*slot);
  }

  // Makes v T's explicit value unless it already is; true when it changed.
  template <typename T>
  bool set(const typename T::Value& v) {
    return get<T>().setExplicit(v);
  }

  template <typename T>
  const StyleValueImpl<T>* find() const {
    return static_cast<const StyleValueImpl<T>*>(findValue(std::type_index(typeid(T))));
  }
  template <typename T>
  StyleValueImpl<T>* find() {
    return static_cast<StyleValueImpl<T>*>(findValue(std::type_index(typeid(T))));
  }

  // T's effective value, or T's fallback when the collection holds none;
  // creates nothing.
  template <typename T>
  typename T::Value valueOf() const {
    const StyleValueImpl<T>* v = find<T>();
    return v ? v->get() : T::fallback();
  }

  template <typename T>
  bool contains() const {
    return find<T>() != nullptr;
  }

  // Every value of the source becomes an explicit value here (assigned when
  // present, cloned when missing); true when anything changed.
  bool merge(const StyleCollection& source);

  // The values of the parent become inherited values here (assigned when
  // present, cloned as inherited when missing). Calls changed(type) for each
  // style type whose effective value changed or that was new; true when any.
  template <typename OnChange>
  bool inheritFrom(const StyleCollection& parent, OnChange changed) {
    bool any = false;
    if (values_.capacity() < parent.values_.size()) values_.reserve(values_.size() + parent.values_.size());
    // Both lists are sorted by type: a child mostly holds the parent's types
    // in the same places, found without a search.
    std::size_t next = 0;
    for (const auto& [type, value] : parent.values_) {
      const bool inStep = next < values_.size() && values_[next].first == type;
      const std::size_t at = inStep ? next : slotIndex(type);
      next = at + 1;
      std::unique_ptr<StyleValue>& mine = values_[at].second;
      bool differs;
      if (mine) {
        differs = mine->inherit(*value);
      } else {
        mine = value->clone(true);
        differs = true;
      }
      if (differs) {
        changed(mine->type());
        any = true;
      }
    }
    return any;
  }

  const Map& values() const { return values_; }
  bool empty() const { return values_.empty(); }
  std::size_t size() const { return values_.size(); }
  void clear() { values_.clear(); }

 private:
  // The type's value, or null when the collection holds none.
  StyleValue* findValue(std::type_index type) const;
  // The type's slot, inserted empty in order when missing; valid until the
  // next insertion.
  std::unique_ptr<StyleValue>& slotFor(std::type_index type) { return values_[slotIndex(type)].second; }
  // The index of that slot.
  std::size_t slotIndex(std::type_index type);

  Map values_;
};

// A value of style type T handed to the style-link operations of a component.
template <typename T>
struct StyleLink {
  typename T::Value value;
};

}  // namespace corvalynth::ui
