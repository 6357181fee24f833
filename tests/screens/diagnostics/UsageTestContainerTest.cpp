#include "screens/diagnostics/UsageTestContainer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "screens/diagnostics/UsageTester.h"
#include "tests/screens/diagnostics/ScreenTestSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"
#include "ui/widgets/WarningContainer.h"

namespace corvalynth::ui {
namespace {

const std::wstring kSentence =
    L"The following programs seem to be currently using Corvalynth files and may cause installation issues if they "
    L"are not closed:\n";

TEST(UsageTestContainer, WithoutATesterItStaysEmpty) {
  auto container = boost::make_shared<UsageTestContainer>(nullptr);
  EXPECT_TRUE(container->getChildren().empty());
  EXPECT_FALSE(container->getWarning());
}

TEST(UsageTestContainer, NamesTheProgramsUnlessSuppressed) {
  EXPECT_EQ(kSentence.size(), 125u);
  test::TempRoot root;
  test::ScreenBench bench;
  auto tester = boost::make_shared<UsageTester>(
      [](const std::string&) { return std::vector<std::wstring>{L"A", L"B"}; }, std::chrono::milliseconds(5));
  auto container = boost::make_shared<UsageTestContainer>(tester);
  container->setHorizontalSizing(SizingFill);
  bench.show(container);
  const auto& warning = *container->getWarning();
  EXPECT_FALSE(warning.isExpanded());  // nothing before the first test

  int tests = 0;
  tester->programsChanged.then(container, [&] { ++tests; });
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return tests > 0; }));
  EXPECT_TRUE(warning.isExpanded());
  EXPECT_EQ(test::ScreenBench::texts(*container), std::vector<std::wstring>{kSentence + L"A, B"});
  for (int frame = 0; frame < 30; ++frame) bench.driver.step();
  bench.screenshot("usage-warning");

  container->setSuppressed(true);
  EXPECT_TRUE(warning.isExpanded());  // in the next update step
  bench.driver.step();
  EXPECT_FALSE(warning.isExpanded());
  container->setPrograms(tester->getPrograms());
  EXPECT_FALSE(warning.isExpanded());
  container->setSuppressed(false);
  bench.driver.step();
  EXPECT_TRUE(warning.isExpanded());

  container->setPrograms({});
  EXPECT_FALSE(warning.isExpanded());
}

}  // namespace
}  // namespace corvalynth::ui
