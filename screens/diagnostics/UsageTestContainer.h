#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

class UsageTester;
class WarningContainer;

// The warning strip that names the running programs holding the maker's
// files, as the usage tester finds them. It opens with a list and closes
// when the list is empty or the owner suppresses it.
class UsageTestContainer : public UIComponent {
 public:
  // An empty tester gives an empty component that never shows anything.
  explicit UsageTestContainer(boost::shared_ptr<UsageTester> tester);
  ~UsageTestContainer() override;

  // Takes effect in the next update step.
  void setSuppressed(bool value);
  bool isSuppressed() const { return suppressed; }
  // The tester's handler: copies the list and rebuilds the warning at once.
  void setPrograms(const std::vector<std::wstring>& list);

  const boost::shared_ptr<WarningContainer>& getWarning() const { return warning; }

 private:
  void rebuild();

  bool suppressed = false;
  boost::shared_ptr<WarningContainer> warning;
  std::vector<std::wstring> programs;
};

// The warning's text for a list of programs; empty for none.
std::wstring usageWarningText(const std::vector<std::wstring>& programs);

}  // namespace corvalynth::ui
