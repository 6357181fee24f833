/*
 * Hosts a warning strip, starting collapsed, whose text follows the usage tester. The constructor
 * takes the tester's current list and subscribes to its updates. It also rebuilds the text
 * whenever the suppressed property changes. Without a tester no warning exists and rebuild does
 * nothing.
 */
#include "screens/diagnostics/UsageTestContainer.h"

#include <boost/make_shared.hpp>

#include "screens/diagnostics/UsageTester.h"
#include "sdk/src/common/util/TextUtils.h"
#include "ui/core/Property.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/WarningContainer.h"

namespace corvalynth::ui {

UsageTestContainer::UsageTestContainer(boost::shared_ptr<UsageTester> tester) {
  if (!tester) return;
  warning = boost::make_shared<WarningContainer>();
  warning->setHorizontalSizing(SizingFill);
  warning->setVisibility(Collapsed);
  warning->setContentWidth(123.0f);
  // Any account names its processes as it likes: the names show as typed.
  warning->getLabel()->setMarkupEnabled(false);
  addChild(warning);
  tester->programsChanged.then(self(), this, &UsageTestContainer::setPrograms);
  programs = tester->getPrograms();
  rebuild();
  watch(&suppressed).then(self(), this, &UsageTestContainer::rebuild);
}

UsageTestContainer::~UsageTestContainer() = default;

void UsageTestContainer::setSuppressed(bool value) {
  writeProperty(*this, suppressed, value);
}

void UsageTestContainer::setPrograms(const std::vector<std::wstring>& list) {
  // The identity check skips the copy when the call passes the container's own list.
  if (&list != &programs) programs = list;
  rebuild();
}

void UsageTestContainer::rebuild() {
  if (!warning) return;
  // Either suppression or an empty program list gives the warning an empty text.
  warning->setText(suppressed ? std::wstring() : usageWarningText(programs));
}

std::wstring usageWarningText(const std::vector<std::wstring>& programs) {
  // Example: for {a, b} the result is the heading sentence, a line break, then "a, b".
  if (programs.empty()) return {};
  return L"The following programs seem to be currently using Corvalynth files and may cause installation issues if "
         L"they are not closed:\n" +
         join(programs, L", ");
}

}  // namespace corvalynth::ui
