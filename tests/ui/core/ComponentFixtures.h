/*
 * Shared helpers for UI component tests: makeUI builds a UI held by a shared pointer,
 * CountingComponent records what each propertiesChanged step and afterUpdate call saw, and addTo
 * creates a child of a given type and adds it to a parent.
 */
#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui::test {

inline boost::shared_ptr<UI> makeUI() {
  return boost::shared_ptr<UI>(new UI);
}

// Counts its update steps and afterUpdate calls; can mark itself again in
// every step.
class CountingComponent : public UIComponent {
 public:
  void propertiesChanged(ChangeSet& set) override {
    UIComponent::propertiesChanged(set);
    ++steps;
    last = set;
    if (remarkEveryStep) markChanged(&steps);
  }
  void afterUpdate() override { ++afterUpdates; }

  int steps = 0;
  int afterUpdates = 0;
  bool remarkEveryStep = false;
  ChangeSet last;
};

template <typename T = UIComponent>
boost::shared_ptr<T> addTo(UIComponent& parent) {
  auto child = boost::make_shared<T>();
  parent.addChild(child);
  return child;
}

}  // namespace corvalynth::ui::test
