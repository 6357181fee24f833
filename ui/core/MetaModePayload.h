#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <string>
#include <typeinfo>
#include <vector>

#include "ui/core/StyleCollection.h"
#include "ui/core/StyleKeys.h"

namespace corvalynth::ui {

// What a meta mode (a drag) carries in every mouse event: the payload
// object's class, the object, and the test that tells which components take
// part. The default value is empty.
class MetaModePayload {
 public:
  class FilterTester {
   public:
    virtual bool test(const StyleCollection& styles) const = 0;

   protected:
    ~FilterTester() = default;  // owned by a shared pointer of its own class
  };

  // Takes part when the component's own filter for P is set to true, else as
  // its (possibly inherited) inherited-filter value says.
  template <typename P>
  class FilterTesterImpl final : public FilterTester {
   public:
    bool test(const StyleCollection& styles) const override {
      if (const auto* own = styles.find<styles::MetaModeFilter<P>>(); own && own->isSet() && own->get()) {
        return true;
      }
      if (const auto* inherited = styles.find<styles::InheritedMetaModeFilter<P>>()) {
        return inherited->isSet() ? inherited->explicitValue() : inherited->inherited();
      }
      return false;
    }
  };

  MetaModePayload() = default;
  template <typename P>
  explicit MetaModePayload(boost::shared_ptr<P> payload)
      : kind(&typeid(P)), data(std::move(payload)), tester(boost::shared_ptr<FilterTesterImpl<P>>(new FilterTesterImpl<P>)) {}

  bool empty() const { return kind == nullptr; }

  const std::type_info* kind = nullptr;
  boost::shared_ptr<void> data;
  boost::shared_ptr<FilterTester> tester;
};

class DropTarget;

// The record of a drag and drop: marks set by the components that take part,
// the object to call at the drop, and the dragged files (UTF-8 paths).
struct DragDropMetaModePayload {
  bool dropTarget = false;
  bool dropTaken = false;
  bool dropEnabled = false;
  boost::weak_ptr<DropTarget> target;
  std::vector<std::string> files;
};

// A drag that comes from outside the program.
struct OSDragDropMetaModePayload : DragDropMetaModePayload {};

}  // namespace corvalynth::ui
