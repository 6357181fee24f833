/*
 * Tests of `UsageTestContainer`, the warning that names the programs holding the tested file open.
 * It stays empty without a tester and expands once the tester first publishes. Suppression is
 * followed one update step late, and a process name is shown verbatim rather than read as mark-up.
 * Testers run with a 5 ms pause, and the tests pump the main loop until results arrive.
 */
#include "screens/diagnostics/UsageTestContainer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "screens/diagnostics/UsageTester.h"
#include "tests/screens/diagnostics/ScreenTestSupport.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/WarningContainer.h"

namespace corvalynth::ui {
namespace {

// The fixed warning text that comes before the comma-separated program names.
const std::wstring kSentence =
    L"The following programs seem to be currently using Corvalynth files and may cause installation issues if they "
    L"are not closed:\n";

TEST(UsageTestContainer, WithoutATesterItStaysEmpty) {
  auto container = boost::make_shared<UsageTestContainer>(nullptr);
  EXPECT_TRUE(container->getChildren().empty());
  EXPECT_FALSE(container->getWarning());
}

TEST(UsageTestContainer, NamesTheProgramsUnlessSuppressed) {
  // Checks the sentence's exact length: 125 characters, including the trailing newline.
  EXPECT_EQ(kSentence.size(), 125u);
  test::TempRoot root;
  test::ScreenBench bench;
  // A lister that always reports A and B, so the container should show "A, B" after the sentence.
  auto tester = boost::make_shared<UsageTester>(
      [](const std::string&) { return std::vector<std::wstring>{L"A", L"B"}; }, std::chrono::milliseconds(5));
  auto container = boost::make_shared<UsageTestContainer>(tester);
  container->setHorizontalSizing(SizingFill);
  bench.show(container);
  const auto& warning = *container->getWarning();
  EXPECT_FALSE(warning.isExpanded());  // nothing before the first test

  int tests = 0;
  // The handler only counts publications, so the wait below ends after the tester's first result.
  tester->programsChanged.then(container, [&] { ++tests; });
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return tests > 0; }));
  EXPECT_TRUE(warning.isExpanded());
  EXPECT_EQ(test::ScreenBench::texts(*container), std::vector<std::wstring>{kSentence + L"A, B"});
  for (int frame = 0; frame < 30; ++frame) bench.driver.step();
  bench.screenshot("usage-warning");

  // Suppression is applied on the next driver step, and while suppressed a new program list keeps
  // the warning collapsed. Clearing suppression expands it again after one step.
  container->setSuppressed(true);
  EXPECT_TRUE(warning.isExpanded());  // in the next update step
  bench.driver.step();
  EXPECT_FALSE(warning.isExpanded());
  container->setPrograms(tester->getPrograms());
  EXPECT_FALSE(warning.isExpanded());
  container->setSuppressed(false);
  bench.driver.step();
  EXPECT_TRUE(warning.isExpanded());

  // An empty list collapses the warning at once, without a step.
  container->setPrograms({});
  EXPECT_FALSE(warning.isExpanded());
}

// A process names itself: a host that holds the core open under a name
// that looks like mark-up is named as it is, with no style or link.
TEST(UsageTestContainer, ProgramNamesShowAsTyped) {
  test::TempRoot root;
  // The tested file must exist so the child process can open it and keep it open.
  test::writeFile(usageTestedFile(), "core");
  const std::string name = "[b|Dawn][c=a|b]";  // the 15 characters a process name holds
  // The child holds the file open, renames itself through /proc/self/comm, prints ready, then
  // waits for a signal. It therefore stays listed as a user of the file while the test runs.
  test::ChildProcess host({"python3", "-c",
                           "import signal, sys\n"
                           "held = open(sys.argv[1], 'rb')\n"
                           "open('/proc/self/comm', 'w').write(sys.argv[2])\n"
                           "print('ready', flush=True)\n"
                           "signal.pause()\n",
                           usageTestedFile(), name},
                          true);
  ASSERT_EQ(host.readLine(), "ready");
  test::ScreenBench bench;
  // The real process lister is used here, so the child is found by scanning the system's
  // processes.
  auto tester = boost::make_shared<UsageTester>(ProcessLister(), std::chrono::milliseconds(5));
  auto container = boost::make_shared<UsageTestContainer>(tester);
  container->setHorizontalSizing(SizingFill);
  bench.show(container);
  const Label& label = *container->getWarning()->getLabel();
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return !tester->getPrograms().empty(); }));
  // One step lets the label take in the published list.
  bench.driver.step();
  EXPECT_EQ(label.displayText, kSentence + utf8ToWide(name));
  // The brackets and bars in the name must not produce bold, underline or a link in any run of any
  // paragraph.
  for (const auto& paragraph : label.paragraphs) {
    for (const auto& run : paragraph.runs) EXPECT_TRUE(!run.bold && !run.underline && run.link.empty());
  }
  for (int frame = 0; frame < 30; ++frame) bench.driver.step();
  bench.screenshot("usage-warning-marked-up-name");
}

}  // namespace
}  // namespace corvalynth::ui
