/*
 * Checks the support-report screen against a report gathered directly from the same repository and
 * configuration. The rows must match the report's non-empty shown lines, the copy button must put
 * the whole report text on the clipboard on every click, and Done must fire the screen's done
 * signal once.
 */
#include "screens/diagnostics/DiagScreen.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "foundation/files/Paths.h"
#include "platform/Clipboard.h"
#include "screens/diagnostics/SupportReport.h"
#include "server/Session.h"
#include "tests/screens/diagnostics/DiagnosticsTestSupport.h"
#include "tests/screens/diagnostics/ScreenTestSupport.h"
#include "tests/support/Fixtures.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth::ui {
namespace {

using T = PluginFormatType;

class DiagScreenTest : public test::DiagnosticsTest {
 protected:
  test::ScreenBench bench;
};

TEST_F(DiagScreenTest, ShowsTheReportLineByLineAndCopiesItWhole) {
  writeBundle(bundle(T::au, "EchoLane"), "1.2.3");
  // The second log line carries a session id; the check for "abc" below proves the gathered report
  // leaves that value out.
  test::writeFile(paths().dataFolder + "corvaLynth.log", "[WARN] a [b] line\nsession_id=abc&x\n");
  loadRepository();
  auto screen = boost::make_shared<DiagScreen>(boost::make_shared<Session>(), repository, configuration);
  bench.show(screen);

  const SupportReport expected = gatherSupportReport(repository, configuration);
  EXPECT_EQ(screen->getReport(), expected.text);
  EXPECT_EQ(expected.text.find(L"abc"), std::wstring::npos);
  const auto texts = test::ScreenBench::texts(*screen);
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], L"Need help?");
  EXPECT_EQ(texts[1], L"Please contact " + test::licenceSupportAddress() +
                          L".\nTo help diagnose your problem, we've gathered some "
                          L"information below that you can paste in your email.");
  EXPECT_EQ(texts[2], L"Copy info to clipboard.");
  std::vector<std::wstring> shown;
  // Empty report lines get no row on the screen, so they are dropped here; the Done button's text
  // is the last row.
  for (const std::wstring& line : expected.shownLines) {
    if (!line.empty()) shown.push_back(line);
  }
  shown.push_back(L"Done");
  EXPECT_EQ(std::vector<std::wstring>(texts.begin() + 3, texts.end()), shown);
  bench.screenshot("support-report");

  // Each round first puts other text on the clipboard, so the second round shows the button copies
  // again and not only on the first click.
  for (int copy = 0; copy < 2; ++copy) {
    platform::setClipboardText(L"something else");
    bench.click(*test::ScreenBench::buttons(*screen, L"Copy info to clipboard.").at(0));
    EXPECT_EQ(platform::getClipboardText(), expected.text);
  }

  int doneCount = 0;
  screen->done.then(screen, [&] { ++doneCount; });
  bench.click(*test::ScreenBench::buttons(*screen, L"Done").at(0));
  EXPECT_EQ(doneCount, 1);
}

}  // namespace
}  // namespace corvalynth::ui
